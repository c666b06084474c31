/*
 * Locates and loads the blocks of one subband. init walks the block headers once, checks their
 * band data offsets and derives where each block's data ends, since the headers give only starts.
 * getBlock later rereads a single header and uses those ends to bound every band it loads, and
 * fillData supplies record bytes on request. All of them move the position of the one shared
 * stream, so each seeks before it reads.
 */
#include "QG2FileSubbandInfo.h"

#include "FileBand.h"
#include "QG2BlockHeader.h"
#include "QG2DBInfo.h"
#include "QG2Status.h"

namespace Quenlo {

QG2FileSubbandInfo::QG2FileSubbandInfo(uint32_t index, const QG2DBInfo& database,
                                       QNIOStreamInf& stream, uint32_t offset)
    : QG2SubbandInfo(index, database), m_stream(stream), m_offset(offset) {}

QG2FileSubbandInfo::~QG2FileSubbandInfo() = default;

QNStatus QG2FileSubbandInfo::readBlockHeader(uint32_t index, QG2BlockHeader& header) {
    const uint64_t at =
        m_offset + QG2SubbandHeader::getBlockOffset(m_database.getNumBands(), index);
    if (m_stream.seek(int64_t(at), QN_IO_SEEK_DIR_BEG))
        return qg2Refuse(QN_STS_QG2_IO, "qg2 block header");
    return header.read(m_stream, m_width, m_height);
}

QNStatus QG2FileSubbandInfo::init(bool cacheBlocks, uint32_t end, const QG2SubbandHeader& header,
                                  std::vector<QNIGeomRect<int, true>>& rects) {
    const uint32_t bands = m_database.getNumBands();
    const uint32_t count = header.m_numBlocks;
    // The offset of the block after the last one is the end of the header table. Testing it
    // against end also bounds count before the vectors below are sized from it.
    const uint64_t tableEnd = m_offset + QG2SubbandHeader::getBlockOffset(bands, count);
    if (end < m_offset || tableEnd > end) return qg2Refuse(QN_STS_QG2_CORRUPT, "qg2 block table");
    m_blockStart.assign(size_t(count) + 1, 0);
    rects.assign(count, {0, 1, -1, 0});
    QG2BlockHeader block(bands);
    for (uint32_t i = 0; i < count; ++i) {
        if (QNStatus s = readBlockHeader(i, block)) return s;
        rects[i] = block.m_rect;
        for (uint32_t offset : block.m_offsets) {
            if (offset == 0) continue;
            // Band data must lie behind the header table and inside the subband; an offset of 0
            // means the band has no data in this block.
            if (offset < tableEnd || offset >= end)
                return qg2Refuse(QN_STS_QG2_CORRUPT, "qg2 band data offset");
            if (m_blockStart[i] == 0) m_blockStart[i] = offset;
        }
    }
    m_blockStart[count] = end;
    m_blockEnd.assign(count, end);
    uint32_t next = end;
    // Going backwards carries the nearest later start along, so a block without data does not cut
    // its predecessor short. Starts {500, 0, 800} with end 1000 give the ends {800, 800, 1000}.
    // This relies on block data lying in index order.
    for (uint32_t i = count; i-- > 0;) {
        m_blockEnd[i] = next;
        if (m_blockStart[i] != 0) next = m_blockStart[i];
    }
    if (QNStatus s = QG2SubbandInfo::init(header.m_dither, count, rects.data())) return s;
    m_caching = cacheBlocks;
    if (m_caching) {
        // Clearing first drops any earlier blocks, so that resize leaves every slot empty.
        m_cache.clear();
        m_cache.resize(count);
    }
    return QN_STS_SUCCESS;
}

QNStatus QG2FileSubbandInfo::getBlock(uint32_t index, QG2Block*& block, bool& owned) {
    block = nullptr;
    owned = false;
    if (index >= m_numBlocks) return qg2Refuse(QN_STS_QG2_CORRUPT, "qg2 block index");
    if (m_caching && m_cache[index]) {
        block = m_cache[index].get();
        return QN_STS_SUCCESS;
    }
    const uint32_t bands = m_database.getNumBands();
    QG2BlockHeader header(bands);
    if (QNStatus s = readBlockHeader(index, header)) return s;
    block = new QG2Block(bands);
    // From here the caller owns the block, also when a later step fails, until the cache takes it
    // over at the end.
    owned = true;
    block->set(index, header.m_rect);
    const uint32_t width = uint32_t(header.m_rect.x1 - header.m_rect.x0 + 1);
    const uint32_t height = uint32_t(header.m_rect.y1 - header.m_rect.y0 + 1);
    for (uint32_t j = 0; j < bands; ++j) {
        const uint32_t offset = header.m_offsets[j];
        if (offset == 0) continue;
        // A band ends at the next band with data, or at the block's end if there is none. Offsets
        // {500, 0, 620} in a block ending at 800 give band 0 120 bytes and band 2 180 bytes.
        uint32_t bandEnd = m_blockEnd[index];
        for (uint32_t k = j + 1; k < bands; ++k)
            if (header.m_offsets[k] != 0) {
                bandEnd = header.m_offsets[k];
                break;
            }
        if (bandEnd < offset) return qg2Refuse(QN_STS_QG2_CORRUPT, "qg2 band data offsets");
        auto band = std::make_unique<FileBand>(*this, bandEnd);
        if (m_stream.seek(offset, QN_IO_SEEK_DIR_BEG))
            return qg2Refuse(QN_STS_QG2_IO, "qg2 band data");
        if (QNStatus s = band->getData().read(m_stream, width, height, m_database.getCipher(),
                                              bandEnd - offset))
            return s;
        block->setBand(j, band.release());
    }
    // Only a completely loaded block enters the cache, so a failed load is tried afresh next time.
    // The cache then owns it and the caller must not delete it.
    if (m_caching) {
        m_cache[index].reset(block);
        owned = false;
    }
    return QN_STS_SUCCESS;
}

QNStatus QG2FileSubbandInfo::fillData(uint32_t offset, uint32_t length, const uint8_t*& data) {
    if (m_stream.seek(offset, QN_IO_SEEK_DIR_BEG)) return qg2Refuse(QN_STS_QG2_IO, "qg2 record");
    // Bytes the stream holds in memory are decoded where they lie: the record is used up before
    // the stream is touched again.
    if (QNIOReadWindow* window = m_stream.readWindow();
        window && window->active() && window->available() >= length) {
        data = window->m_cursor;
        // Moves the stream on just as a read of length bytes would.
        window->m_cursor += length;
        return QN_STS_SUCCESS;
    }
    // Growing may move the buffer, and the read overwrites it in any case, so data from an earlier
    // call must no longer be in use.
    if (m_recordBuffer.size() < length) m_recordBuffer.resize(length);
    if (m_stream.read(m_recordBuffer.data(), length) != length)
        return qg2Refuse(QN_STS_QG2_READ, "qg2 record");
    data = m_recordBuffer.data();
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
