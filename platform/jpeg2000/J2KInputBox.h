#pragma once

#include <cstdint>

#include "J2KByteSource.h"

namespace J2KKit {

// Four-character box types as big-endian numbers.
constexpr uint32_t boxType(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 |
           uint32_t(uint8_t(t[2])) << 8 | uint32_t(uint8_t(t[3]));
}

// One box of a JP2-family file being read: its header is parsed when it is opened, and reads
// stay within its content. A top-level box lies within [0, file length); a sub-box within its
// parent's content, opened at the parent's read position (which its close moves past it).
class J2KInputBox {
public:
    // Why an open found no box.
    enum class Fault {
        none,
        end,        // no further box: the range ends where the box would start
        truncated,  // the header or a read stops short of what the box claims
        length,     // a length below its header, or a box passing its parent or the file
        tooLarge,   // content of 2 GiB or more
    };

    J2KInputBox() = default;
    ~J2KInputBox() { close(); }
    J2KInputBox(const J2KInputBox&) = delete;
    J2KInputBox& operator=(const J2KInputBox&) = delete;

    // The top-level box at `pos` of a source whose bytes end at `limit`.
    bool open(J2KByteSource* source, int64_t pos, int64_t limit);
    // The next sub-box of an open parent.
    bool open(J2KInputBox* parent);
    // The box after this one at the same level (this box is closed first).
    bool open_next();
    void close();

    bool exists() const { return m_open; }
    Fault fault() const { return m_fault; }
    uint32_t get_box_type() const { return m_type; }
    // The box's start (its header; after a failed open, where the box was looked for) and the
    // range of its content, absolute in the source.
    int64_t get_locator() const { return m_start; }
    int64_t get_content_start() const { return m_contentStart; }
    int64_t get_content_end() const { return m_contentEnd; }
    int64_t get_remaining_bytes() const { return m_open ? m_contentEnd - m_pos : 0; }
    // Content bytes delivered, 0 at the end of the content, -1 when the source fails.
    int read(uint8_t* buffer, int count);
    bool seek(int64_t contentOffset);

private:
    bool openAt(int64_t pos);

    J2KByteSource* m_source = nullptr;
    J2KInputBox* m_parent = nullptr;
    int64_t m_limit = 0;
    bool m_open = false;
    Fault m_fault = Fault::none;
    uint32_t m_type = 0;
    int64_t m_start = 0;
    int64_t m_contentStart = 0;
    int64_t m_contentEnd = 0;
    int64_t m_pos = 0;
};

}  // namespace J2KKit
