#pragma once

// The LiDAR kernel's MQ decoder over a caller's bytes: the shared decoder with a byte of 0x90 or
// more after 0xFF taken as a marker and decisions from masks, and its 64 contexts, all in state 0
// at every begin. It counts the bytes it read, so the raw bits behind an MQ segment can be found.
//
// Everything is inline: a decoder on the caller's stack then keeps its registers in machine
// registers across a whole pass instead of in memory.

#include "MQBase.h"
#include "QNMQDecoder.h"

namespace Quenlo {

class MQDecoder {
public:
    void begin(const void* data, size_t length) {
        for (const QNMQState*& cx : m_contexts) cx = QNMQState::entry(0);
        m_mq.init(static_cast<const uint8_t*>(data), length);
    }
    void end() {}

    int decode(int context) { return int(m_mq.decode(m_contexts[context])); }

    // Bytes read so far.
    size_t getReadCount() const { return m_mq.readCount(); }

private:
    QNMQDecoder<QNMQStuffing::markers, QNMQDecision::masks> m_mq;
    const QNMQState* m_contexts[MQBase::kContexts];
};

}  // namespace Quenlo
