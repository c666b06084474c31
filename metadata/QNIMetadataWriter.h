#pragma once

#include "QNStatus.h"

namespace Quenlo {

class QNIMetadataDatabase;

// Serialises a database without changing it.
class QNIMetadataWriter {
public:
    explicit QNIMetadataWriter(const QNIMetadataDatabase& database) : m_database(database) {}
    virtual ~QNIMetadataWriter() = default;

    virtual QNStatus write() const = 0;

protected:
    const QNIMetadataDatabase& m_database;
};

}  // namespace Quenlo
