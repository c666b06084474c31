#pragma once

#include <cstdint>

namespace Quenlo {

// Bytes of a stream at its position that the typed readers take without a call: the stream
// counts what lies before the cursor as read. Empty (both null, or cursor at limit) when the
// stream holds nothing in memory at its position.
struct QNIOReadWindow {
    const uint8_t* m_cursor = nullptr;
    const uint8_t* m_limit = nullptr;

    uint64_t available() const { return static_cast<uint64_t>(m_limit - m_cursor); }
    void clear() { m_cursor = m_limit = nullptr; }
    bool active() const { return m_cursor != nullptr; }
};

}  // namespace Quenlo
