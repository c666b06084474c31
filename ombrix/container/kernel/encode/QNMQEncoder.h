#pragma once

#include <array>
#include <cstdint>

#include "QG3MQStateTable.h"
#include "QNStatus.h"

namespace Quenlo {

class QNBacData;

// The MQ encoder of one band of a subblock. Its context states carry over from one call to the
// next, and each call of encode yields one self-contained codeword (one plane), so planes are
// coded from the most significant down, as they are decoded.
class QNMQEncoder {
public:
    QNMQEncoder();

    // Codes `count` decisions (0 or 1) in their contexts (0 to 18) and appends the codeword to
    // `out`. The codeword is never empty and carries no trailing bytes the decoder supplies by
    // itself. QN_STS_QG3_OUT_OF_MEMORY when the work area cannot be had; QNUtilException(8)
    // when `out` cannot grow.
    QNStatus encode(const uint8_t* decisions, const uint8_t* contexts, uint32_t count,
                    QNBacData& out);

    // The context's state index (0 to 46) and MPS.
    int getState(int context) const { return m_contexts[context] >> 1; }
    int getMps(int context) const { return m_contexts[context] & 1; }

private:
    std::array<uint8_t, QG3MQStateTable::kContexts> m_contexts;
};

}  // namespace Quenlo
