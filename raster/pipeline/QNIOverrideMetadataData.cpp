/*
 * Creates the database on the first call and refills that same object afterwards, so references to
 * it survive later calls.
 */
#include "QNIOverrideMetadataData.h"

#include "QNIMakeNoThrow.h"
#include "QNIMetadataDatabase.h"

namespace Quenlo {

QNIOverrideMetadataData::QNIOverrideMetadataData() = default;

QNIOverrideMetadataData::~QNIOverrideMetadataData() = default;

const QNIMetadataDatabase& QNIOverrideMetadataData::unsetMetadata() {
    static const QNIMetadataDatabase db;
    return db;
}

QNStatus QNIOverrideMetadataData::createMetadata(const QNIMetadataDatabase* db) {
    if (!m_metadata) {
        m_metadata.reset(db ? qniMakeNoThrow<QNIMetadataDatabase>(*db)
                            : qniMakeNoThrow<QNIMetadataDatabase>());
        return m_metadata ? QN_STS_SUCCESS : QN_STS_OUT_OF_MEMORY;
    }
    // Without this exit, removeAll would empty the source before add could copy it.
    if (db == m_metadata.get()) return QN_STS_SUCCESS;
    const QNStatus status = m_metadata->removeAll();
    // A null source stops here, leaving the database empty.
    if (status != QN_STS_SUCCESS || db == nullptr) return status;
    return m_metadata->add(*db);
}

}  // namespace Quenlo
