#pragma once

#include <cstdint>

namespace J2KKit {

// Where compressed bytes come from. Positions are absolute within the source.
class J2KByteSource {
public:
    static constexpr int kSequential = 1;
    static constexpr int kSeekable = 2;

    virtual ~J2KByteSource() = default;
    virtual bool close() { return true; }
    virtual int get_capabilities() { return kSequential; }
    // Bytes delivered (0 at the end, below 0 on failure).
    virtual int read(uint8_t* buffer, int count) = 0;
    virtual bool seek(int64_t offset) = 0;
    virtual int64_t get_pos() = 0;
    virtual bool set_tileheader_scope(int, int) { return false; }
    virtual bool set_precinct_scope(uint64_t) { return false; }
};

}  // namespace J2KKit
