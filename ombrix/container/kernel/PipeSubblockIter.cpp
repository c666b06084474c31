/*
 * Turns a running position in pipe order into a subband and subblock number by having an
 * OrderingPipe invert it. init must come first; without an ordering a step marks the descriptor
 * invalid.
 */
#include "PipeSubblockIter.h"

#include "QG3ImageInfo.h"

namespace Quenlo {

bool PipeSubblockIter::init(const QG3ImageInfo& info) {
    m_info = &info;
    if (info.getSubbands() == nullptr) return false;
    m_ordering.reset(OrderingPipe::create(info.getSubblockSize(), info.getNumLevels(),
                                          info.getHeight(), info.getWidth()));
    return m_ordering != nullptr;
}

void PipeSubblockIter::begin() {
    m_position = 0;
    // Stepping by zero resolves position 0 through the usual path, so an image without subblocks
    // is at its end at once.
    m_desc = QG3PlaneDesc(0, 0, 0, 0);
    *this += 0;
}

void PipeSubblockIter::operator+=(unsigned steps) {
    m_position += steps;
    if (!m_ordering || m_position >= m_info->getTotalNumSubblocks()) {
        m_desc.setInvalid();
        return;
    }
    uint8_t subband;
    uint16_t row, column;
    m_ordering->invert_ordering(uint32_t(m_position), subband, row, column);
    m_desc.m_subband = subband;
    // Subblocks count row by row: row 2, column 3 of a subband with 5 columns is number 13.
    m_desc.m_subblock = uint32_t(row) * m_info->getSubband(subband).subblockColumns + column;
}

}  // namespace Quenlo
