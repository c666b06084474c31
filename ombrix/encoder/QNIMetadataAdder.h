#pragma once

#include "QG3MetadataAdderDelegate.h"

namespace Quenlo {

class QNIMetadataDatabase;

// Writes a database as the body of a classical metadata packet.
class QNIMetadataAdder : public QG3MetadataAdderDelegate {
public:
    explicit QNIMetadataAdder(const QNIMetadataDatabase& database) : m_database(&database) {}

    QNStatus invoke(const QG3MetadataDesc& desc, QNIOStreamInf& out) override;

    // The classical block with its trailing end word, as every metadata packet body ends.
    static QNStatus writeBody(const QNIMetadataDatabase& database, QNIOStreamInf& out);

private:
    const QNIMetadataDatabase* m_database;
};

}  // namespace Quenlo
