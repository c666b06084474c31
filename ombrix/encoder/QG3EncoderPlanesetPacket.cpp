/*
 * Drives the encode pipe through the passes the optimisation algorithm asks for, between the
 * algorithm's start and done.
 */
#include "QG3EncoderPlanesetPacket.h"

#include "EncodePipe.h"
#include "QG3OptAlg.h"
#include "QG3PlaneWriter.h"

namespace Quenlo {

QG3EncoderPlanesetPacket::QG3EncoderPlanesetPacket(const QG3PacketType& type, EncodePipe& pipe,
                                                   QG3PlaneWriter& writer)
    : QG3PlanesetPacket(type), m_pipe(pipe) {
    setPlaneWriter(&writer);
    setOrder(writer.getOrder());
    setStyle(writer.getStyle());
}

QNStatus QG3EncoderPlanesetPacket::writePlanes(int64_t position) {
    QG3OptAlg& alg = m_pipe.getOptimizationAlgorithm();
    if (QNStatus status = alg.start(position)) return status;
    const int passes = alg.getNumPasses();
    for (int pass = 1; pass <= passes; ++pass) {
        const bool last = pass == passes;
        alg.setLastPass(last);
        // Has to come before the last encode, which runs with the truncation point known. When
        // there is a single pass, it comes before any encoding.
        if (last) alg.calculateTruncationPoint();
        alg.resetComponentCounter();
        // A failed pass returns at once, without calling done.
        if (QNStatus status = m_pipe.encode()) return status;
    }
    return alg.done();
}

}  // namespace Quenlo
