/*
 * Supplies the warp filter's transformers from a source and a destination georeference, and works
 * out a destination grid for callers that have none. There are two cases: both sides carry a WKT
 * system and the image is reprojected, or neither does and a rotated source is only turned
 * upright. guessDestGeoCoord bounds the source's corners in the destination system, picks a
 * resolution and lets setupGeoCoord turn both into an origin and a size. initialize then takes
 * such a grid, keeps the source side here and leaves the rest to the base class.
 */
#include "QNIGDALWarpFilter.h"

#include <cmath>
#include <new>
#include <string>

#include "QNICoreStatus.h"
#include "QNIGeoMetadataGuard.h"
#include "QNIGeoMetadataUtils.h"
#include "QNIGeoTIFFMetadata.h"
#include "QNIImageWarpUtils.h"
#include "QNIMetadataDatabase.h"
#include "QNIWarpStatus.h"

namespace Quenlo {

namespace {

bool hasWKT(const QNIGeoCoord& geo) { return geo.getWKT() != nullptr && geo.getWKT()[0] != '\0'; }

bool hasText(const char* text) { return text != nullptr && text[0] != '\0'; }

// The source system with the grid-shift files attached, when there are any.
QNStatus sourceWKT(const QNIGeoCoord& source, const char* gridShiftFiles, std::string& wkt) {
    if (!hasText(gridShiftFiles)) {
        wkt = source.getWKT();
        return QN_STS_SUCCESS;
    }
    QNIGeoMetadataGuard guard;
    return QNIGeoMetadataUtils::addGridShitfFilesToWKT(wkt, source.getWKT(), gridShiftFiles);
}

}  // namespace

// Returns null when memory runs out, and the filter still needs initialize before use.
QNIGDALWarpFilter* QNIGDALWarpFilter::create() { return new (std::nothrow) QNIGDALWarpFilter(); }

QNIGDALWarpFilter::QNIGDALWarpFilter() = default;

// The held pair must go here, while this class's destroyTransformer can still be reached by a
// virtual call, and it goes before the stage it was made against.
QNIGDALWarpFilter::~QNIGDALWarpFilter() {
    destroyHeldTransformer();
    releasePreviousStageNow();
}

QNStatus QNIGDALWarpFilter::initialize(QNIImageStage* stage, const QNIGeoCoord& source,
                                       const QNIGeoCoord& destination, uint32_t width,
                                       uint32_t height, QNIResampleMethod method, double maxError,
                                       const char* gridShiftFiles, bool sourceValidity,
                                       double octaveBias) {
    // This and m_source are set before init, which may already call createTransformer to move the
    // areas of interest.
    m_maxError = maxError;
    // The case without systems: the grid-shift files are not used, and the georeferencing records
    // are not replaced as they are below. An unrotated source without systems falls through to the
    // errors.
    if (!hasWKT(source) && !hasWKT(destination) && source.hasRotation()) {
        m_source = source;
        return init(stage, destination, width, height, method, octaveBias, sourceValidity);
    }
    if (!hasWKT(destination)) return QN_STS_WARP_DEST_WKT_NOT_SET;
    if (!hasWKT(source)) return QN_STS_WARP_SOURCE_WKT_NOT_SET;

    m_source = source;
    // The shift files become part of the stored source system, so each transformer made later
    // includes them.
    if (hasText(gridShiftFiles)) {
        std::string wkt;
        const QNStatus status = sourceWKT(source, gridShiftFiles, wkt);
        if (status != QN_STS_SUCCESS) return status;
        m_source.setWKT(wkt.c_str());
    }
    // Has to precede the record changes, since init creates the metadata they edit.
    QNStatus status = init(stage, destination, width, height, method, octaveBias, sourceValidity);
    if (status != QN_STS_SUCCESS) return status;
    // The filter's georeferencing records describe the destination system.
    status = QNIGeoMetadataUtils::removeGeoMetadataTags(*m_metadata);
    if (status != QN_STS_SUCCESS) return status;
    return QNIGeoTIFFMetadata::putWKT(destination.getWKT(), *m_metadata);
}

// Needs a connected previous stage, which it dereferences. The library function takes each
// function before its argument, the reverse of the order here.
QNStatus QNIGDALWarpFilter::createTransformer(double magnification, void*& exactArg,
                                              GDALTransformerFunc& exactFunc, void*& fastArg,
                                              GDALTransformerFunc& fastFunc,
                                              double& sourceMagnification) const {
    return QNIImageWarpUtils::createTransformerWKT(
        m_source, getDestinationGeoCoord(), magnification, *getPreviousStage(), getOctaveBias(),
        m_maxError, exactFunc, exactArg, fastFunc, fastArg, sourceMagnification);
}

QNStatus QNIGDALWarpFilter::destroyTransformer(void*& exactArg, GDALTransformerFunc& exactFunc,
                                               void*& fastArg,
                                               GDALTransformerFunc& fastFunc) const {
    QNIImageWarpUtils::destroyTransformerWKT(exactFunc, exactArg, fastFunc, fastArg);
    return QN_STS_SUCCESS;
}

void QNIGDALWarpFilter::setupGeoCoord(QNIGeoCoord& geo, uint32_t& width, uint32_t& height,
                                      QNIGeomBBox<double> box, bool snap, double xRes,
                                      double yRes) {
    // Steps are counted with positive sizes, while the signed resolutions go into the georeference
    // unchanged. When snapping with a step of 0.5, an xMin of 3.2 becomes 3.0 and an xMax of 9.9
    // becomes 10.0.
    const double ax = std::fabs(xRes);
    const double ay = std::fabs(yRes);
    if (snap) {
        // Outward on both axes, whatever the signs of the resolutions.
        box.xMin = std::floor(box.xMin / ax) * ax;
        box.yMin = std::floor(box.yMin / ay) * ay;
        box.xMax = std::ceil(box.xMax / ax) * ax;
        box.yMax = std::ceil(box.yMax / ay) * ay;
    }
    // The box holds pixel centres: the first at its upper-left corner, the last on its far
    // sides.
    width = uint32_t(std::floor((box.xMax - box.xMin) / ax + 0.5)) + 1;
    // Rounds to the nearest whole number of steps and adds one, because n steps join n + 1
    // centres. A box 10 high at a step of 0.5 gives floor(20.5) + 1 = 21 rows.
    height = uint32_t(std::floor((box.yMax - box.yMin) / ay + 0.5)) + 1;
    geo.set(box.xMin, box.yMax, xRes, yRes, 0, 0);
}

// The destination is both input and output: its WKT is read, and its resolution too when
// useDestinationResolution is set; then its origin and resolution are written. It and the two
// sizes stay untouched on failure.
QNStatus QNIGDALWarpFilter::guessDestGeoCoord(uint32_t width, uint32_t height,
                                              const QNIGeoCoord& source, const char* gridShiftFiles,
                                              QNIGeoCoord& destination,
                                              bool useDestinationResolution, double aspect,
                                              bool snap, uint32_t& outWidth, uint32_t& outHeight) {
    QNStatus status = QNIGeoMetadataUtils::isGDALEnvValid();
    if (status != QN_STS_SUCCESS) return status;
    if (width == 0 || height == 0) return QN_STS_BAD_PARAMETER;

    // The area of one source pixel, as the determinant of the geotransform, so rotation does not
    // distort it. With resolutions 0.6 and -0.6 and both rotations 0.8 it is |-0.36 - 0.64| = 1.
    const double area =
        std::fabs(source.getXRes() * source.getYRes() - source.getXRot() * source.getYRot());
    // Centres of the four corner pixels, hence the minus one; setupGeoCoord expects a box of
    // centres. A zero size was refused above.
    const double corners[4][2] = {{0, 0},
                                  {0, double(height) - 1},
                                  {double(width) - 1, double(height) - 1},
                                  {double(width) - 1, 0}};
    QNIGeomBBox<double> sourceBox;
    for (int i = 0; i < 4; ++i) {
        double x = 0, y = 0;
        source.pixelToGeo(corners[i][0], corners[i][1], 1.0, x, y);
        // The first corner starts the box, so its default value cannot widen the result.
        if (i == 0)
            sourceBox = QNIGeomBBox<double>::fromPoint(x, y);
        else
            sourceBox.unionWith(QNIGeomBBox<double>::fromPoint(x, y));
    }

    // Splits the aspect over both axes, so that the ratio of the resolutions equals it and the
    // pixel area stays the same. For an aspect of 4 and a pixel side of 1, e is 2 and the
    // resolutions are 2 and -0.5. An aspect of 0 gives an x resolution of 0, which the check near
    // the end refuses.
    const double e = std::sqrt(std::fabs(aspect));
    double xRes = destination.getXRes();
    double yRes = destination.getYRes();
    QNIGeomBBox<double> outputBox = sourceBox;
    // The same condition as in initialize. No reprojection takes place, so the output box stays
    // the source's own.
    if (!hasWKT(source) && !hasWKT(destination) && source.hasRotation()) {
        if (!useDestinationResolution) {
            xRes = std::sqrt(area) * e;
            yRes = -std::sqrt(area) / e;
        }
    } else {
        if (!hasWKT(destination)) return QN_STS_WARP_DEST_WKT_NOT_SET;
        if (!hasWKT(source)) return QN_STS_WARP_SOURCE_WKT_NOT_SET;
        std::string wkt;
        status = sourceWKT(source, gridShiftFiles, wkt);
        if (status != QN_STS_SUCCESS) return status;
        QNIGeomPoint<double> centre;
        status = QNIImageWarpUtils::transformBounds(sourceBox, wkt.c_str(), outputBox, centre,
                                                    destination.getWKT());
        if (status != QN_STS_SUCCESS) return status;
        if (!useDestinationResolution) {
            double scale = 1;
            status = QNIImageWarpUtils::getScaleFactor(sourceBox, wkt.c_str(), outputBox, centre,
                                                       destination.getWKT(), scale);
            if (status != QN_STS_SUCCESS) return status;
            // The side of a square with the source pixel's area, brought into destination units by
            // the scale between the two systems.
            const double d = std::sqrt(area) * scale;
            xRes = d * e;
            yRes = -d / e;
        }
    }
    // A grid of no extent or beyond the 32-bit sizes cannot be read.
    if (!(xRes != 0 && yRes != 0 && std::isfinite(xRes) && std::isfinite(yRes)) ||
        !((outputBox.xMax - outputBox.xMin) / std::fabs(xRes) < 2147483646.0) ||
        !((outputBox.yMax - outputBox.yMin) / std::fabs(yRes) < 2147483646.0)) {
        // The tests are negated so that a NaN extent ends here as well. The limit leaves room for
        // the steps added by snapping and the final plus one, so both sizes fit in 32 bits.
        return QN_STS_WARP_UNABLE_TO_COMPUTE_BOUNDS;
    }
    setupGeoCoord(destination, outWidth, outHeight, outputBox, snap, xRes, yRes);
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
