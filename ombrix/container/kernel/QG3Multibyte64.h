#pragma once

#include <cstdint>

#include "QNStatus.h"

namespace Quenlo {

// The planeset's variable-length number: up to eight bytes of seven value bits each, lowest bits
// first, the top bit of each byte saying another follows; the first byte gives its top
// m_flagBits bits to the caller.
struct QG3Multibyte64 {
    static constexpr uint32_t kMaxBytes = 8;

    explicit QG3Multibyte64(int32_t flagBits = 0) : m_flagBits(flagBits) {}

    // Decodes one code from memory that ends at `end`, moving the cursor past it.
    // QN_STS_QG3_BAD_CONTEXT when the eighth byte still continues (the cursor then stands after
    // eight bytes); QN_STS_QG3_FORMAT when the code runs past `end` (the cursor then stands
    // at `end`).
    QNStatus read(unsigned char*& cursor, const unsigned char* end);

    // The caller's flag bits of the first byte read, in their places.
    uint8_t getFlags() const {
        return m_flagBits ? uint8_t(m_bytes[0] & ~(0xFFu >> m_flagBits)) : 0;
    }

    int32_t m_flagBits;
    uint8_t m_bytes[kMaxBytes] = {};
    uint32_t m_byteCount = 0;
    uint64_t m_value = 0;
};

}  // namespace Quenlo
