#pragma once

#include <cstdint>
#include <vector>

#include "QNIOStreamInf.h"

namespace Quenlo {

class Encryption;

// The stored data of one band of a block: Huffman table (BITS and HUFFVAL), bin width, record
// size and the absolute offsets of the records.
class QG2BandData {
public:
    // Reads at the stream's position; `available` is the number of bytes up to the band's end.
    // 8101 short read, 8106 wrong marker, 8120 a zero record size or tables past the band.
    QNStatus read(QNIOStreamInf& stream, uint32_t blockWidth, uint32_t blockHeight,
                  Encryption* cipher, uint64_t available);
    QNStatus write(QNIOStreamInf& stream, Encryption* cipher) const;
    // Bytes that write() produces.
    uint64_t getStoredSize() const { return 30 + m_huffval.size() + 4 * m_recordOffsets.size(); }

    void setHuffman(const uint8_t counts[16], const uint8_t* symbols, uint32_t count);
    void setRecords(int32_t width, int32_t height, uint32_t count);
    void setRecordOffset(uint32_t k, uint32_t offset) { m_recordOffsets[k] = offset; }
    void setBinWidth(float w) { m_binWidth = w; }

    int32_t m_recordWidth = 0;
    int32_t m_recordHeight = 0;
    float m_binWidth = 0.0f;
    uint32_t m_numRecords = 0;
    std::vector<uint32_t> m_recordOffsets;
    uint8_t m_bits[16] = {};
    std::vector<uint8_t> m_huffval;
};

}  // namespace Quenlo
