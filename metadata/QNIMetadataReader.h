#pragma once

#include "QNStatus.h"

namespace Quenlo {

class QNIMetadataDatabase;

// Fills a database from one serialisation.
class QNIMetadataReader {
public:
    explicit QNIMetadataReader(QNIMetadataDatabase& database) : m_database(database) {}
    virtual ~QNIMetadataReader() = default;

    virtual QNStatus read() = 0;

protected:
    QNIMetadataDatabase& m_database;
};

}  // namespace Quenlo
