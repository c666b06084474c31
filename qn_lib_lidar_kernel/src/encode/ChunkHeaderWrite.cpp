/*
 * Writes a chunk's id and length, first ahead of the payload and again, with rewrite set, once the
 * payload's end is known.
 */
#include "ChunkHeader.h"
#include "Stream.h"

namespace Quenlo {

int64_t ChunkHeader::write(StreamWriter& writer, bool rewrite) {
    int64_t back = 0;
    if (rewrite) {
        back = writer.tell();
        // Counts the payload only, so the stream must stand at its end.
        length = back - start - kSize;
        writer.seek(start);
    } else {
        start = writer.tell();
    }
    if (writer.put(id) != 4) throw QN_ERROR(LIDAR_CHUNK_WRITE)("bad write -- chunk id");
    if (writer.put(uint64_t(length)) != 8)
        throw QN_ERROR(LIDAR_CHUNK_WRITE)("bad write -- chunk length");
    if (rewrite) writer.seek(back);
    return kSize;
}

}  // namespace Quenlo
