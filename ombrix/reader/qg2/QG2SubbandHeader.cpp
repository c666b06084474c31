/*
 * Reads the start of a stored subband, checking the FF AC marker before it fills m_dither and
 * m_numBlocks, so a wrong marker leaves both unchanged.
 */
#include "QG2SubbandHeader.h"

#include "QG2Status.h"
#include "QNIOStreamReader.h"

namespace Quenlo {

QNStatus QG2SubbandHeader::read(QNIOStreamInf& stream) {
    QNIOStreamReader<true> in(stream);
    uint8_t marker[2];
    if (in.readBytes(marker, 2)) return qg2Refuse(QN_STS_QG2_READ, "qg2 subband header");
    if (marker[0] != 0xFF || marker[1] != 0xAC)
        return qg2Refuse(QN_STS_QG2_BAD_MARKER, "qg2 subband header");
    if (in.readBytes(m_dither, 2) || in.read(m_numBlocks))
        return qg2Refuse(QN_STS_QG2_READ, "qg2 subband header");
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
