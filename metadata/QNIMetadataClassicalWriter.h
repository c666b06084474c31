#pragma once

#include <cstdint>

#include "QNIMetadataWriter.h"
#include "QNStatus.h"

namespace Quenlo {

class QNIMetadataDatabase;
class QNIMetadataRecord;
class QNIOStreamInf;

// Writes a database as one classical metadata block at the stream's position: version word,
// "IMAGE::SOM", the records in ascending byte-wise name order, "IMAGE::EOM", and the markers the
// flags ask for. The database is not changed. The first failure ends the write and leaves the
// bytes written before it in the stream.
class QNIMetadataClassicalWriter : public QNIMetadataWriter {
public:
    // Frame the block with FF D1 ... FF D2.
    static constexpr uint64_t FLAG_MARKERS = 1;
    // Without FLAG_MARKERS, follow the block with FF FF FF FF.
    static constexpr uint64_t FLAG_END_WORD = 2;
    // Keep "IMAGE::INPUT_NAME", which is left out otherwise.
    static constexpr uint64_t FLAG_INPUT_NAME = 4;

    QNIMetadataClassicalWriter(const QNIMetadataDatabase& database, uint64_t flags,
                               QNIOStreamInf& stream);
    ~QNIMetadataClassicalWriter() override = default;

    // QN_STS_METADATA_COULD_NOT_WRITE on a short write or a record the block cannot hold (a data
    // type without a code, more than 10 dimensions, an empty name); 1 when a marker cannot be
    // written; 8 out of memory.
    QNStatus write() const override;

private:
    QNStatus writeRecord(const QNIMetadataRecord& record) const;

    uint64_t m_flags;
    QNIOStreamInf& m_stream;
};

}  // namespace Quenlo
