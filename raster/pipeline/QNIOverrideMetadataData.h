#pragma once

#include <memory>

#include "QNStatus.h"

namespace Quenlo {

class QNIMetadataDatabase;

// Metadata database of a stage built on QNIOverrideMetadata.
class QNIOverrideMetadataData {
public:
    QNIOverrideMetadataData();
    ~QNIOverrideMetadataData();
    QNIOverrideMetadataData(const QNIOverrideMetadataData&) = delete;
    QNIOverrideMetadataData& operator=(const QNIOverrideMetadataData&) = delete;

    // Makes the held database a copy of db (empty for null); the held database itself is left
    // as it is. 8 when none can be created.
    QNStatus createMetadata(const QNIMetadataDatabase* db);

protected:
    static const QNIMetadataDatabase& unsetMetadata();

    std::unique_ptr<QNIMetadataDatabase> m_metadata;
};

}  // namespace Quenlo
