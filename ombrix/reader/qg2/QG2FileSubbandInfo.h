#pragma once

#include <memory>
#include <vector>

#include "QG2Block.h"
#include "QG2BlockHeader.h"
#include "QG2SubbandHeader.h"
#include "QG2SubbandInfo.h"
#include "QNIOStreamInf.h"

namespace Quenlo {

// A subband read from a QG2 stream: block headers at init, blocks and records on demand,
// blocks optionally cached, records read into one growing buffer.
class QG2FileSubbandInfo : public QG2SubbandInfo {
public:
    QG2FileSubbandInfo(uint32_t index, const QG2DBInfo& database, QNIOStreamInf& stream,
                       uint32_t offset);
    ~QG2FileSubbandInfo() override;

    // Reads every block header; rects receives their rectangles. 8103 seek, 8101, 8119, and 8120
    // for a block table or band data offsets outside [offset, end).
    QNStatus init(bool cacheBlocks, uint32_t end, const QG2SubbandHeader& header,
                  std::vector<QNIGeomRect<int, true>>& rects);
    QNStatus getBlock(uint32_t index, QG2Block*& block, bool& owned) override;
    // The length bytes at an offset: where the stream holds them in memory, else copied into the
    // record buffer. Valid until the stream is used again.
    QNStatus fillData(uint32_t offset, uint32_t length, const uint8_t*& data);

    uint32_t getOffset() const { return m_offset; }
    uint32_t getEnd() const { return m_blockStart.empty() ? m_offset : m_blockStart.back(); }

private:
    QNStatus readBlockHeader(uint32_t index, QG2BlockHeader& header);

    QNIOStreamInf& m_stream;
    uint32_t m_offset;
    // Per block its first band data offset (0: none), then the subband end.
    std::vector<uint32_t> m_blockStart;
    // Per block the end of its last band: the next non-zero block start.
    std::vector<uint32_t> m_blockEnd;
    bool m_caching = false;
    std::vector<std::unique_ptr<QG2Block>> m_cache;
    std::vector<uint8_t> m_recordBuffer;
};

}  // namespace Quenlo
