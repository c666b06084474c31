// The geo coordinate's reading and writing of metadata, which goes through the metadata
// accessor and editor and so lives with them rather than with the raster values.

#include "QNIGeoCoord.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataEditor.h"
#include "QNIMetadataStatus.h"

namespace Quenlo {

QNStatus QNIGeoCoord::writeMetadata(QNIMetadataDatabase& db) const {
    return QNIMetadataEditor(db).setGeoCoord(*this);
}

QNStatus QNIGeoCoord::readMetadata(const QNIMetadataDatabase& db, bool& found) {
    const QNStatus status = QNIMetadataAcc(db).getGeoCoord(*this);
    if (status == QN_STS_SUCCESS) {
        found = true;
    } else if (status == QN_STS_METADATA_TAG_NOT_FOUND) {
        // No georeference stored: this coordinate stays as it is.
        found = false;
        return QN_STS_SUCCESS;
    }
    return status;
}

}  // namespace Quenlo
