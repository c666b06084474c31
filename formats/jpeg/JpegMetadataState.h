#pragma once

#include <cstdint>
#include <map>

#include "QNIOStreamUtils.h"
#include "QNStatus.h"

namespace Quenlo {

class QNIOStreamInf;

// Where the metadata blobs of a JPEG stream lie, found while its header is parsed: one ordered
// map per kind, from a key (0, or an ICC chunk's sequence number) to the blob's offset and
// length. The first entry under a key wins.
class JpegMetadataState {
public:
    enum Kind { ICC = 0, XMP = 1, EXIF = 2, NUM_KINDS = 3 };
    struct Location {
        int64_t offset;
        uint32_t length;
    };

    void add(Kind kind, int32_t key, int64_t offset, uint32_t length);
    bool has(Kind kind) const { return !m_maps[kind].empty(); }
    // A new open stream over the blob, owned by the caller; null with 0 when there is none. One
    // location is a window onto a duplicate of the stream; several (ICC chunks) are joined in key
    // order into memory.
    QNStatus load(Kind kind, QNIOStreamInf& stream, QNIOStreamPtr& out) const;

private:
    std::map<int32_t, Location> m_maps[NUM_KINDS];
};

}  // namespace Quenlo
