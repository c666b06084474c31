/*
 * Holds the code table and record layout of one band, either set directly through setHuffman and
 * setRecords or parsed from a stream by read. The parser checks the symbol and record counts
 * against the bytes available before it allocates for them, so an oversized count is refused
 * early.
 */
#include "QG2BandData.h"

#include <algorithm>

#include "Encryption.h"
#include "QG2Status.h"
#include "QNIOStreamReader.h"
#include "QNUtilException.h"

namespace Quenlo {

void QG2BandData::setHuffman(const uint8_t counts[16], const uint8_t* symbols, uint32_t count) {
    std::copy(counts, counts + 16, m_bits);
    m_huffval.assign(symbols, symbols + count);
}

void QG2BandData::setRecords(int32_t width, int32_t height, uint32_t count) {
    m_recordWidth = width;
    m_recordHeight = height;
    m_numRecords = count;
    m_recordOffsets.assign(count, 0);
}

QNStatus QG2BandData::read(QNIOStreamInf& stream, uint32_t blockWidth, uint32_t blockHeight,
                           Encryption* cipher, uint64_t available) {
    QNIOStreamReader<true> in(stream);
    uint8_t marker[2];
    if (in.readBytes(marker, 2)) return qg2Refuse(QN_STS_QG2_READ, "qg2 band data");
    if (marker[0] != 0xFF || marker[1] != 0xAA)
        return qg2Refuse(QN_STS_QG2_BAD_MARKER, "qg2 band data");
    if (in.readBytes(m_bits, 16)) return qg2Refuse(QN_STS_QG2_READ, "qg2 huffman counts");
    // Counts and symbols of a locked image are enciphered, each on its own.
    try {
        if (cipher) cipher->decrypt(m_bits, 16);
    } catch (const QNUtilException& e) {
        return e.status;
    }
    // Has to follow the deciphering: the sum of the 16 counts, at most 16 * 255 = 4080, decides
    // how many symbol bytes are read.
    uint32_t symbols = 0;
    for (uint8_t c : m_bits) symbols += c;
    // The 18 bytes are marker and counts, the 12 are the bin width and record size behind the
    // symbols; 162 symbols need 192 bytes.
    if (18 + uint64_t(symbols) + 12 > available)
        return qg2Refuse(QN_STS_QG2_CORRUPT, "qg2 huffman table");
    m_huffval.assign(symbols, 0);
    if (symbols && in.readBytes(m_huffval.data(), symbols))
        return qg2Refuse(QN_STS_QG2_READ, "qg2 huffman symbols");
    try {
        if (cipher && symbols) cipher->decrypt(m_huffval.data(), symbols);
    } catch (const QNUtilException& e) {
        return e.status;
    }
    if (in.read(m_binWidth) || in.read(m_recordWidth) || in.read(m_recordHeight))
        return qg2Refuse(QN_STS_QG2_READ, "qg2 band data");
    if (m_recordWidth <= 0 || m_recordHeight <= 0)
        return qg2Refuse(QN_STS_QG2_CORRUPT, "qg2 record size");
    // Rounded up in both directions: a block of 100 by 50 with records of 32 by 32 has 4 * 2 = 8
    // records, those at the right and bottom edges reaching past the block.
    const uint64_t count = ((uint64_t(blockWidth) + m_recordWidth - 1) / m_recordWidth) *
                           ((uint64_t(blockHeight) + m_recordHeight - 1) / m_recordHeight);
    // The offset table has to lie inside the band before anything is allocated for it.
    if (30 + uint64_t(symbols) + 4 * count > available)
        return qg2Refuse(QN_STS_QG2_CORRUPT, "qg2 record offset table");
    m_numRecords = static_cast<uint32_t>(count);
    m_recordOffsets.assign(m_numRecords, 0);
    for (uint32_t& offset : m_recordOffsets)
        if (in.read(offset)) return qg2Refuse(QN_STS_QG2_READ, "qg2 record offsets");
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
