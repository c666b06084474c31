#include "QNIDOQMetadata.h"

#include <ogr_spatialref.h>

#include <cstdint>
#include <string>

#include "QNIGeoMetadataGuard.h"
#include "QNIGeoMetadataUtils.h"
#include "QNIGeoSpatialRef.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataDatabase.h"

namespace Quenlo {

namespace {

const QNIMetadataTag kDOQTags[] = {QNI_TAG_GEO_ProjectedCSTypeGeoKey, QNI_TAG_GEO_HORIZONTAL_DATUM,
                                   QNI_TAG_IMAGE_HORIZONTAL_UNITS};

}  // namespace

bool QNIDOQMetadata::hasDOQTags(const QNIMetadataDatabase& db) {
    for (QNIMetadataTag tag : kDOQTags)
        if (db.has(tag)) return true;
    return false;
}

QNStatus QNIDOQMetadata::removeDOQTags(QNIMetadataDatabase& db) {
    for (QNIMetadataTag tag : kDOQTags) {
        if (!db.has(tag)) continue;
        QNStatus status = db.remove(tag);
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIDOQMetadata::getWKT(const QNIMetadataDatabase& db, char*& wkt) {
    QNIMetadataAcc acc(db);
    uint16_t code = 0, datum = 0, units = 0;
    if (acc.get_pcs(code) != QN_STS_SUCCESS || acc.get_datum(datum) != QN_STS_SUCCESS ||
        acc.get_units(units) != QN_STS_SUCCESS)
        return QN_STS_SUCCESS;
    return getWKT(code, datum, units, wkt);
}

QNStatus QNIDOQMetadata::getWKT(unsigned short code, unsigned short, unsigned short, char*& wkt) {
    wkt = nullptr;
    QNStatus status = QNIGeoMetadataUtils::isGDALEnvValid();
    if (status != QN_STS_SUCCESS) return status;
    QNIGeoMetadataGuard guard;
    QNIGeoSpatialRef::Ptr reference = QNIGeoSpatialRef::fromEPSG(code);
    std::string text;
    if (!reference || reference->Validate() != OGRERR_NONE ||
        !QNIGeoSpatialRef::toWKT(*reference, text) || text.empty())
        return QNIGDALErrorHandler::withGDALContext(QN_STS_GEO_INVALID_DOQ_METADATA);
    wkt = QNIGeoSpatialRef::copyText(text);
    return wkt ? QN_STS_SUCCESS : QN_STS_OUT_OF_MEMORY;
}

}  // namespace Quenlo
