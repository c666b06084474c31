/*
 * Writes one block header, the offsets followed by four 32-bit corners, which fills the 4 * bands
 * + 16 stride of getBlockOffset when there is one offset per band.
 */
#include "QG2BlockHeader.h"
#include "QG2Status.h"
#include "QNIOStreamWriter.h"

namespace Quenlo {

QNStatus QG2BlockHeader::write(QNIOStreamInf& stream) const {
    QNIOStreamWriter<true> out(stream);
    QNStatus s = QN_STS_SUCCESS;
    for (uint32_t offset : m_offsets) s |= out.write(offset);
    s |= out.write(int32_t(m_rect.x0)) | out.write(int32_t(m_rect.y0)) |
         out.write(int32_t(m_rect.x1)) | out.write(int32_t(m_rect.y1));
    return s ? qg2Refuse(QN_STS_QG2_WRITE, "qg2 block header") : QN_STS_SUCCESS;
}

}  // namespace Quenlo
