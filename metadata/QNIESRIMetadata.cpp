#include "QNIESRIMetadata.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal_frmts.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <memory>
#include <string>

#include "AuxXmlDataset.h"
#include "QNIGDALThreadOption.h"
#include "QNIGeoMetadataGuard.h"
#include "QNIGeoSpatialRef.h"
#include "QNIUtils.h"

namespace Quenlo {

namespace {

struct Close {
    void operator()(GDALDataset* dataset) const {
        if (dataset) GDALClose(GDALDataset::ToHandle(dataset));
    }
};
using AuxXmlPtr = std::unique_ptr<AuxXmlDataset, Close>;

// The coordinate system in ESRI's dialect; false when it does not parse, validate or export.
bool toESRI(const char* wkt, std::string& esri) {
    QNIGeoSpatialRef::Ptr srs = QNIGeoSpatialRef::fromWKT(wkt);
    if (!srs || srs->Validate() != OGRERR_NONE) return false;
    const char* const options[] = {"FORMAT=WKT1_ESRI", nullptr};
    char* text = nullptr;
    OGRErr err = srs->exportToWkt(&text, options);
    bool ok = err == OGRERR_NONE && text && *text;
    if (ok) esri = text;
    CPLFree(text);
    return ok;
}

// The geo coordinate holds the centre of the upper-left pixel, GDAL's geotransform its corner.
bool setGeoCoord(GDALDataset& dataset, const QNIGeoCoord& geo) {
    double gt[6] = {geo.getX() - 0.5 * geo.getXRes(), geo.getXRes(), geo.getXRot(),
                    geo.getY() - 0.5 * geo.getYRes(), geo.getYRot(), geo.getYRes()};
    if (dataset.SetGeoTransform(gt) != CE_None) return false;
    if (!geo.getWKT()) return true;
    std::string esri;
    return toESRI(geo.getWKT(), esri) && dataset.SetProjection(esri.c_str()) == CE_None;
}

void setNoData(GDALDataset& dataset, const QNIPixel& noData) {
    int bands = dataset.GetRasterCount();
    if (noData.getNumBands() == 1) {
        if (bands >= 1)
            dataset.GetRasterBand(1)->SetNoDataValue(noData.getSample(0).getValueAsDouble());
        return;
    }
    // Integer bands of several get none: one value per band does not fit GDAL's integer model.
    for (int band = 1; band <= std::min<int>(bands, noData.getNumBands()); ++band) {
        const QNISample& sample = noData.getSample(static_cast<uint16_t>(band - 1));
        if (QNIUtils::isFloatingPoint(sample.getDataType()))
            dataset.GetRasterBand(band)->SetNoDataValue(sample.getValueAsDouble());
    }
}

void setStatistics(GDALDataset& dataset, const QNIPixel& minimum, const QNIPixel& maximum) {
    int bands = std::min<int>(dataset.GetRasterCount(),
                              std::min(minimum.getNumBands(), maximum.getNumBands()));
    for (int band = 1; band <= bands; ++band) {
        GDALRasterBand* raster = dataset.GetRasterBand(band);
        auto i = static_cast<uint16_t>(band - 1);
        raster->SetMetadataItem("STATISTICS_MINIMUM",
                                CPLSPrintf("%.16g", minimum.getSample(i).getValueAsDouble()));
        raster->SetMetadataItem("STATISTICS_MAXIMUM",
                                CPLSPrintf("%.16g", maximum.getSample(i).getValueAsDouble()));
    }
}

}  // namespace

QNStatus QNIESRIMetadata::readAuxXmlFile(const Image& image, const QNFileSpec& path,
                                         QNIGeoCoord& geo, bool& found) {
    found = false;
    try {
        QNIGeoMetadataGuard guard;
        const QNIGDALThreadOption pam("GDAL_PAM_ENABLED", "YES");
        AuxXmlPtr dataset(new AuxXmlDataset());
        dataset->init(image.width, image.height, image.bands, image.dataType, path, false);
        QNIGeoCoord result(image.geoCoord);
        double gt[6] = {};
        bool hasGeoTransform = dataset->hasGeoTransform(gt);
        if (hasGeoTransform)
            result.set(gt[0] + 0.5 * gt[1], gt[3] + 0.5 * gt[5], gt[1], gt[5], gt[2], gt[4]);
        // GDAL's PAM reads the projection text, ESRI's dialect included, into the reference.
        const OGRSpatialReference* srs = dataset->GetSpatialRef();
        bool hasProjection = srs && !srs->IsEmpty();
        if (hasProjection) {
            QNIGeoSpatialRef::Ptr copy(srs->Clone());
            std::string wkt;
            if (copy) QNIGeoSpatialRef::useTraditionalOrder(*copy);
            if (copy && QNIGeoSpatialRef::toWKT(*copy, wkt) && !wkt.empty())
                result.setWKT(wkt.c_str());
        }
        dataset.reset();
        if (hasGeoTransform || hasProjection) {
            geo = result;
            found = true;
        }
        return QN_STS_SUCCESS;
    } catch (...) {
        found = false;
        return QN_STS_FAILURE;
    }
}

QNStatus QNIESRIMetadata::writeAuxXmlFile(const Image& image, const QNFileSpec& path) {
    try {
        QNIGeoMetadataGuard guard;
        const QNIGDALThreadOption pam("GDAL_PAM_ENABLED", "YES");
        AuxXmlPtr dataset(new AuxXmlDataset());
        dataset->init(image.width, image.height, image.bands, image.dataType, path, true);
        bool failed = !setGeoCoord(*dataset, image.geoCoord);
        if (image.noData) setNoData(*dataset, *image.noData);
        if (image.minimum && image.maximum) setStatistics(*dataset, *image.minimum, *image.maximum);
        if (dataset->isPamDirty() && dataset->savePam() != CE_None) failed = true;
        return failed ? QN_STS_FAILURE : QN_STS_SUCCESS;
    } catch (...) {
        return QN_STS_FAILURE;
    }
}

QNStatus QNIESRIMetadata::writeAuxFile(const Image& image, const QNFileSpec& file) {
    try {
        QNIGeoMetadataGuard guard;
        GDALRegister_HFA();
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("HFA");
        if (!driver || !file.utf8()) return QN_STS_FAILURE;
        const char* const options[] = {"AUX=YES", "FORCETOPESTRING=YES", nullptr};
        std::unique_ptr<GDALDataset, Close> dataset(driver->Create(
            file.utf8(), static_cast<int>(image.width), static_cast<int>(image.height),
            static_cast<int>(image.bands), AuxXmlDataset::toGDALDataType(image.dataType),
            const_cast<char**>(options)));
        if (!dataset) return QN_STS_FAILURE;
        bool ok = setGeoCoord(*dataset, image.geoCoord);
        return ok ? QN_STS_SUCCESS : QN_STS_FAILURE;
    } catch (...) {
        return QN_STS_FAILURE;
    }
}

}  // namespace Quenlo
