/*
 * Codes a list of decisions into a temporary area, then appends the finished codeword to the
 * caller's buffer.
 */
#include "QNMQEncoder.h"

#include <memory>
#include <new>

#include "QG3Status.h"
#include "QNBacData.h"

namespace Quenlo {

QNMQEncoder::QNMQEncoder() : m_contexts(QG3MQStateTable::initialContexts()) {}

QNStatus QNMQEncoder::encode(const uint8_t* decisions, const uint8_t* contexts, uint32_t count,
                             QNBacData& out) {
    std::unique_ptr<uint8_t[]> area(new (std::nothrow) uint8_t[QNMQCoder::maxBytes(count)]);
    if (!area) return QN_STS_QG3_OUT_OF_MEMORY;
    QNMQCoder coder(area.get());
    // Each decision updates its context in place, so the states have already moved on if the
    // append below throws.
    for (uint32_t i = 0; i < count; ++i) coder.code(decisions[i], m_contexts[contexts[i]]);
    coder.flush();
    const uint32_t length =
        QNMQCoder::finish(area.get() + 1, uint32_t(coder.next - area.get() - 1));
    out.append(area.get() + 1, length);
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
