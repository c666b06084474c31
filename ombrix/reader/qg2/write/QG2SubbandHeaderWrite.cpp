/*
 * Writes the subband header, 2 + 2 + 4 bytes to match Size, and the filler for the block headers
 * that follow it.
 */
#include <vector>

#include "QG2Status.h"
#include "QG2SubbandHeader.h"
#include "QNIOStreamWriter.h"

namespace Quenlo {

QNStatus QG2SubbandHeader::write(QNIOStreamInf& stream) const {
    QNIOStreamWriter<true> out(stream);
    const uint8_t marker[2] = {0xFF, 0xAC};
    const QNStatus s =
        out.writeBytes(marker, 2) | out.writeBytes(m_dither, 2) | out.write(m_numBlocks);
    return s ? qg2Refuse(QN_STS_QG2_WRITE, "qg2 subband header") : QN_STS_SUCCESS;
}

QNStatus QG2SubbandHeader::writeFakeBlocks(uint32_t bands, uint32_t count, QNIOStreamInf& stream) {
    // Must keep the stride of getBlockOffset so real headers fit in place: three bands give 4 * 3
    // + 16 = 28 bytes.
    const std::vector<uint8_t> block(4 * size_t(bands) + 16, 0xFF);
    QNIOStreamWriter<true> out(stream);
    for (uint32_t i = 0; i < count; ++i)
        if (out.writeBytes(block.data(), uint32_t(block.size())))
            return qg2Refuse(QN_STS_QG2_WRITE, "qg2 block headers");
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
