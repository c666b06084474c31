/*
 * Gathers each box's content in memory, because the length precedes the content and is known only
 * at close. A sub-box closes into its parent's buffer, so children must be closed before their
 * parent, and only a top-level box writes to the target. A box that is never closed writes
 * nothing.
 */
#include "J2KOutputBox.h"

#include <algorithm>

namespace J2KKit {

bool J2KOutputBox::open(J2KFamilyTarget* target, uint32_t type) {
    if (m_open || target == nullptr || target->target() == nullptr) return false;
    m_target = target;
    m_parent = nullptr;
    m_type = type;
    m_content.clear();
    m_open = true;
    return true;
}

bool J2KOutputBox::open(J2KOutputBox* parent, uint32_t type) {
    if (m_open || parent == nullptr || !parent->m_open) return false;
    m_target = nullptr;
    m_parent = parent;
    m_type = type;
    m_content.clear();
    m_open = true;
    return true;
}

bool J2KOutputBox::write(const uint8_t* data, int count) {
    if (!m_open || count < 0) return false;
    m_content.insert(m_content.end(), data, data + count);
    return true;
}

// Written high byte first whatever the machine's order: 258 becomes 0, 0, 1, 2.
bool J2KOutputBox::write(uint32_t value) {
    const uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                          uint8_t(value)};
    return write(b, 4);
}

bool J2KOutputBox::close() {
    if (!m_open) return false;
    // The box counts as closed even if the writing below fails, and a second close returns false.
    m_open = false;
    std::vector<uint8_t> header;
    const uint64_t length = m_content.size() + 8;
    auto put = [&](uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) header.push_back(uint8_t(v >> (8 * i)));
    };
    // The length includes the header, so 4 content bytes give 12. Past 32 bits, the marker 1 takes
    // its place and the true length follows the type, with 8 more bytes for that field.
    if (length > 0xFFFFFFFFu) {
        put(1, 4);
        put(m_type, 4);
        put(length + 8, 8);
    } else {
        put(length, 4);
        put(m_type, 4);
    }
    if (m_parent != nullptr) {
        return m_parent->write(header.data(), int(header.size())) &&
               m_parent->write(m_content.data(), int(m_content.size()));
    }
    J2KByteTarget* target = m_target->target();
    bool ok = target != nullptr && target->write(header.data(), int(header.size()));
    // Large contents go in pieces, as the target takes int counts.
    for (size_t at = 0; ok && at < m_content.size(); at += 1 << 30) {
        const size_t n = std::min<size_t>(m_content.size() - at, 1 << 30);
        ok = target->write(m_content.data() + at, int(n));
    }
    m_content.clear();
    return ok;
}

}  // namespace J2KKit
