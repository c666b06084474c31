/*
 * Serves as a cursor over a byte source: opening parses a box header, checks its length against
 * the enclosing range and fixes the content range that reads and seeks stay within. A sibling is
 * found at the end of the current content, a sub-box at the parent's read position, and closing a
 * sub-box moves the parent past it. Each read seeks the source first, so parent and child can
 * share one source wherever the other left it.
 */
#include "J2KInputBox.h"

#include <algorithm>

namespace J2KKit {
namespace {

constexpr int64_t kMaxContent = int64_t(1) << 31;

// The source may deliver fewer bytes than asked, so reading goes on until the count is met; zero
// or a negative result is a failure.
bool readFully(J2KByteSource& source, int64_t pos, uint8_t* buffer, int count) {
    if (!source.seek(pos)) return false;
    int got = 0;
    while (got < count) {
        const int n = source.read(buffer + got, count - got);
        if (n <= 0) return false;
        got += n;
    }
    return true;
}

uint64_t bigEndian(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

}  // namespace

bool J2KInputBox::open(J2KByteSource* source, int64_t pos, int64_t limit) {
    close();
    m_source = source;
    m_parent = nullptr;
    m_limit = limit;
    return openAt(pos);
}

bool J2KInputBox::open(J2KInputBox* parent) {
    close();
    if (parent == nullptr || !parent->m_open) {
        m_fault = Fault::end;
        return false;
    }
    m_source = parent->m_source;
    m_parent = parent;
    m_limit = parent->m_contentEnd;
    return openAt(parent->m_pos);
}

bool J2KInputBox::open_next() {
    if (!m_open) return false;
    const int64_t next = m_contentEnd;
    close();
    return openAt(next);
}

void J2KInputBox::close() {
    if (!m_open) return;
    m_open = false;
    // The maximum keeps a parent that has already moved further on from being set back.
    if (m_parent != nullptr) m_parent->m_pos = std::max(m_parent->m_pos, m_contentEnd);
}

bool J2KInputBox::openAt(int64_t pos) {
    m_fault = Fault::none;
    m_start = pos;
    if (m_source == nullptr || pos >= m_limit) {
        m_fault = Fault::end;
        return false;
    }
    uint8_t header[16];
    // One to seven bytes left before the limit are a cut header, whereas none left is the plain
    // end.
    if (m_limit - pos < 8 || !readFully(*m_source, pos, header, 8)) {
        m_fault = Fault::truncated;
        return false;
    }
    const uint64_t lbox = bigEndian(header, 4);
    m_type = uint32_t(bigEndian(header + 4, 4));
    int64_t headerLength = 8;
    int64_t end = 0;
    // A length of 1 announces a 64-bit length after the type, and 0 lets the box run to the limit.
    // Otherwise the length counts the header: 20 at position 100 gives content from 108 to 120.
    if (lbox == 1) {
        if (m_limit - pos < 16 || !readFully(*m_source, pos + 8, header + 8, 8)) {
            m_fault = Fault::truncated;
            return false;
        }
        const uint64_t xl = bigEndian(header + 8, 8);
        headerLength = 16;
        // Compared unsigned before the cast, so a length beyond the int64_t range is refused and
        // cannot turn negative.
        if (xl < 16 || xl > uint64_t(m_limit - pos)) {
            m_fault = Fault::length;
            return false;
        }
        end = pos + int64_t(xl);
    } else if (lbox == 0) {
        end = m_limit;
    } else {
        if (lbox < 8 || int64_t(lbox) > m_limit - pos) {
            m_fault = Fault::length;
            return false;
        }
        end = pos + int64_t(lbox);
    }
    if (end - pos - headerLength >= kMaxContent) {
        m_fault = Fault::tooLarge;
        return false;
    }
    m_start = pos;
    m_contentStart = pos + headerLength;
    m_contentEnd = end;
    m_pos = m_contentStart;
    m_open = true;
    return true;
}

int J2KInputBox::read(uint8_t* buffer, int count) {
    if (!m_open || count <= 0) return 0;
    const int64_t n = std::min<int64_t>(count, m_contentEnd - m_pos);
    if (n <= 0) return 0;
    if (!m_source->seek(m_pos)) return -1;
    int got = 0;
    while (got < n) {
        const int r = m_source->read(buffer + got, int(n - got));
        if (r <= 0) break;
        got += r;
    }
    // The read position stays where it was on failure, although part of the buffer may have been
    // filled.
    if (got < n) {
        m_fault = Fault::truncated;
        return -1;
    }
    m_pos += got;
    return got;
}

bool J2KInputBox::seek(int64_t contentOffset) {
    // An offset equal to the content length is allowed and leaves nothing to read.
    if (!m_open || contentOffset < 0 || contentOffset > m_contentEnd - m_contentStart) return false;
    m_pos = m_contentStart + contentOffset;
    return true;
}

}  // namespace J2KKit
