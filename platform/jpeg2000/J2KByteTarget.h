#pragma once

#include <cstdint>

namespace J2KKit {

// Where written boxes go.
class J2KByteTarget {
public:
    virtual ~J2KByteTarget() = default;
    virtual bool close() { return true; }
    virtual int get_capabilities() { return 1; }
    // Goes back `backtrack` bytes to overwrite them; end_rewrite returns to where it was.
    virtual bool start_rewrite(int64_t) { return false; }
    virtual bool end_rewrite() { return false; }
    virtual bool write(const uint8_t* data, int count) = 0;
    virtual void set_target_size(int64_t) {}
};

}  // namespace J2KKit
