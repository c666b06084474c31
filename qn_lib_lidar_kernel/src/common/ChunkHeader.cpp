#include "ChunkHeader.h"

#include "Stream.h"

namespace Quenlo {

int64_t ChunkHeader::read(StreamReader& reader) {
    start = reader.tell();
    if (reader.get(id) != 4) throw QN_ERROR(LIDAR_CHUNK_READ)("bad read -- chunk id");
    uint64_t stored;
    if (reader.get(stored) != 8) throw QN_ERROR(LIDAR_CHUNK_READ)("bad read -- chunk length");
    // A length past INT64_MAX is no real chunk: it fails every budget check as the largest.
    length = stored > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(stored);
    return kSize;
}

void ChunkHeader::save(IO* io, IO::Location& location) const {
    location.set(io, start, length + kSize);
}

}  // namespace Quenlo
