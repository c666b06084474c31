#pragma once

// The LiDAR kernel's MQ encoder state: the registers and 64 contexts, each an entry (state x 2 +
// MPS) of the shared probability table, all starting at state 0. The decoder (MQDecoder.h, over
// the shared one) takes only the context count from here.

#include <cstddef>
#include <cstdint>

#include "QG3MQStateTable.h"

namespace Quenlo {

class MQBase {
public:
    static constexpr int kContexts = 64;

protected:
    using Entry = QG3MQStateTable::Entry;
    static const Entry& entry(uint8_t index) { return QG3MQStateTable::kEntries[index]; }
    void resetContexts() {
        for (uint8_t& cx : m_contexts) cx = 0;
    }

    uint32_t m_c = 0;
    uint32_t m_a = 0;
    int m_ct = 0;
    uint8_t m_contexts[kContexts] = {};
};

}  // namespace Quenlo
