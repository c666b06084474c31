#pragma once

#include "QNIMetadataReader.h"
#include "QNStatus.h"

namespace Quenlo {

class QNIMetadataDatabase;
class QNIOStreamInf;

// Parses one classical metadata block (big-endian self-describing records, closed by
// "IMAGE::EOM" or a record with an empty name) from the stream's position into the database.
// A block record replaces a database record of the same name; records read before a failure
// stay. Counts and lengths are checked against what the stream holds before anything is
// allocated, so a corrupt block gives a status, never a huge allocation.
class QNIMetadataClassicalReader : public QNIMetadataReader {
public:
    // The stream must be open and stand at the version word.
    QNIMetadataClassicalReader(QNIMetadataDatabase& database, QNIOStreamInf& stream);
    ~QNIMetadataClassicalReader() override = default;

    // QN_STS_METADATA_COULD_NOT_READ on a short read, QN_STS_METADATA_CORRUPT for malformed counts
    // or types, QN_STS_METADATA_VERSION_UNSUPPORTED for a version above 1, 8 when memory runs out,
    // a stream's own error (above 1) when a text cannot be read.
    QNStatus read() override;

private:
    QNIOStreamInf& m_stream;
};

}  // namespace Quenlo
