#pragma once

#include <cstdint>
#include <vector>

#include "J2KByteTarget.h"

namespace J2KKit {

// The top level of a JP2-family file being written.
class J2KFamilyTarget {
public:
    void open(J2KByteTarget* target) { m_target = target; }
    void close() { m_target = nullptr; }
    J2KByteTarget* target() const { return m_target; }

private:
    J2KByteTarget* m_target = nullptr;
};

// One box being written: its content is gathered until close, which writes the header (with an
// extended length when the box needs one) and the content to the target or into the parent.
class J2KOutputBox {
public:
    J2KOutputBox() = default;
    J2KOutputBox(const J2KOutputBox&) = delete;
    J2KOutputBox& operator=(const J2KOutputBox&) = delete;

    bool open(J2KFamilyTarget* target, uint32_t type);
    bool open(J2KOutputBox* parent, uint32_t type);
    bool exists() const { return m_open; }
    bool write(const uint8_t* data, int count);
    bool write(uint32_t bigEndianValue);
    // False when the target refused the bytes.
    bool close();

private:
    J2KFamilyTarget* m_target = nullptr;
    J2KOutputBox* m_parent = nullptr;
    uint32_t m_type = 0;
    bool m_open = false;
    std::vector<uint8_t> m_content;
};

}  // namespace J2KKit
