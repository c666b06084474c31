#pragma once

#include "QNFileSpec.h"
#include "QNIDataType.h"
#include "QNIGeoCoord.h"
#include "QNIPixel.h"
#include "QNIScene.h"
#include "QNStatus.h"

namespace Quenlo {

// Georeferencing side files of an image: the ".aux.xml" file (GDAL's PAM form, next to the image
// path) read into and written from an image stage, and an ".aux" file written through GDAL's HFA
// driver. GDAL's PAM stands in for the image without opening it. All GDAL work runs under the
// georeferencing guard.
//
// The stage operations are templates over the stage type so that this module needs none of the
// pipeline classes above it; a stage offers the image queries (width, height, bands, data type,
// geo coordinate, no-data pixel, dynamic range) and overrideGeoCoord.
class QNIESRIMetadata {
public:
    // What the side files need to know of an image.
    struct Image {
        unsigned width = 0;
        unsigned height = 0;
        unsigned bands = 0;
        QNIDataType dataType = QNIDataType::NONE;
        QNIGeoCoord geoCoord;
        const QNIPixel* noData = nullptr;
        // The dynamic range, when it is not the natural one of the data type.
        const QNIPixel* minimum = nullptr;
        const QNIPixel* maximum = nullptr;
    };

    QNIESRIMetadata() = delete;

    // Reads the ".aux.xml" file of the image path into the stage's geo coordinate (through its
    // override); found tells whether it carried a geotransform or a coordinate system. A missing
    // or unreadable side file leaves the stage alone, with 0. 7 for a null stage.
    template <typename Stage>
    static QNStatus readAuxXmlFile(Stage* stage, const QNFileSpec& image, bool& found) {
        found = false;
        if (!stage) return QN_STS_NULL_POINTER;
        try {
            QNIGeoCoord geo;
            QNStatus status = readAuxXmlFile(describe(*stage, false), image, geo, found);
            if (status == QN_STS_SUCCESS && found) status = stage->overrideGeoCoord(geo);
            if (status != QN_STS_SUCCESS) found = false;
            return status;
        } catch (...) {
            found = false;
            return QN_STS_FAILURE;
        }
    }

    // Writes the ".aux.xml" file of the image for a scene of the stage, with `wkt` (when given)
    // as the coordinate system; 0 or 1. 7 for a null stage.
    template <typename Stage>
    static QNStatus writeAuxXmlFile(const Stage* stage, const QNIScene& scene,
                                    const QNFileSpec& image, const char* wkt) {
        if (!stage) return QN_STS_NULL_POINTER;
        try {
            Image info = describe(*stage);
            info.width = scene.getNumCols();
            info.height = scene.getNumRows();
            info.geoCoord = stage->getGeoCoord().getGeoCoordForScene(scene);
            if (wkt) info.geoCoord.setWKT(wkt);
            return writeAuxXmlFile(info, image);
        } catch (...) {
            return QN_STS_FAILURE;
        }
    }

    // Creates an ".aux" file at `file` through the HFA driver; 0 or 1. 7 for a null stage.
    template <typename Stage>
    static QNStatus writeAuxFile(const Stage* stage, const QNFileSpec& file) {
        if (!stage) return QN_STS_NULL_POINTER;
        try {
            return writeAuxFile(describe(*stage), file);
        } catch (...) {
            return QN_STS_FAILURE;
        }
    }

    // The same over a plain description. Any exception inside ends them with 1.
    static QNStatus readAuxXmlFile(const Image& image, const QNFileSpec& path, QNIGeoCoord& geo,
                                   bool& found);
    static QNStatus writeAuxXmlFile(const Image& image, const QNFileSpec& path);
    static QNStatus writeAuxFile(const Image& image, const QNFileSpec& file);

private:
    // Reading leaves the range out: a float image finds its range only when a decode needs it.
    template <typename Stage>
    static Image describe(const Stage& stage, bool withRange = true) {
        Image info;
        info.width = stage.getWidth();
        info.height = stage.getHeight();
        info.bands = stage.getNumBands();
        info.dataType = stage.getDataType();
        info.geoCoord = stage.getGeoCoord();
        info.noData = stage.getNoDataPixel();
        if (withRange && !stage.isNaturalDynamicRange()) {
            info.minimum = &stage.getMinDynamicRange();
            info.maximum = &stage.getMaxDynamicRange();
        }
        return info;
    }
};

}  // namespace Quenlo
