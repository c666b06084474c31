#pragma once

#include <cstdint>

#include "QNIOStreamInf.h"
#include "QNStatus.h"

namespace Quenlo {

// The older planeset's number code: as QG3Multibyte64, but at most four bytes, the fourth
// carrying eight value bits and no continuation bit.
struct QG3Multibyte32 {
    static constexpr uint32_t kMaxBytes = 4;

    explicit QG3Multibyte32(int32_t flagBits = 0) : m_flagBits(flagBits) {}

    // Reads one code byte by byte; a byte that cannot be read fails with the stream's error
    // (QN_STS_QG3_READ when the stream names none).
    QNStatus read(QNIOStreamInf& stream);

    uint8_t getFlags() const {
        return m_flagBits ? uint8_t(m_bytes[0] & ~(0xFFu >> m_flagBits)) : 0;
    }

    int32_t m_flagBits;
    uint8_t m_bytes[kMaxBytes] = {};
    uint32_t m_byteCount = 0;
    uint32_t m_value = 0;
};

}  // namespace Quenlo
