/*
 * Writes the file header: fixed fields, then the offsets, then up to two optional sections that
 * each open with their own marker. Failures are gathered by OR and reported once at the end.
 */
#include "QG2FileHeader.h"
#include "QG2Status.h"
#include "QNIOStreamWriter.h"

namespace Quenlo {

QNStatus QG2FileHeader::write(QNIOStreamInf& stream) const {
    QNIOStreamWriter<true> out(stream);
    QNStatus s = out.writeBytes("ombx", 4) | out.writeBytes(m_version, 3) | out.write(m_numBands) |
                 out.write(m_numLevels) | out.write(m_width) | out.write(m_height);
    for (uint32_t offset : m_offsets) s |= out.write(offset);
    // An offset of zero means no metadata, and the marker is then left out as well.
    if (m_metadataOffset != 0) {
        const uint8_t marker[2] = {0xFF, 0xD0};
        s |= out.writeBytes(marker, 2) | out.write(m_metadataOffset);
    }
    if (m_hasVirtualSupport) {
        const uint8_t marker[2] = {0xFF, 0xD2};
        s |= out.writeBytes(marker, 2) | out.write(int32_t(m_virtualSupport.x0)) |
             out.write(int32_t(m_virtualSupport.y0)) | out.write(int32_t(m_virtualSupport.x1)) |
             out.write(int32_t(m_virtualSupport.y1)) | out.write(m_virtualLevel);
    }
    return s ? qg2Refuse(QN_STS_QG2_WRITE, "qg2 header") : QN_STS_SUCCESS;
}

}  // namespace Quenlo
