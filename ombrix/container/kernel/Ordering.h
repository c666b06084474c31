#pragma once

#include <cstdint>

namespace Quenlo {

// A bijection between positions 0 … N − 1 and the subblocks (subband, row, column) of an image,
// N being the subblock count over all subbands.
class Ordering {
public:
    Ordering(uint16_t subblockSize, uint8_t levels, uint32_t height, uint32_t width)
        : m_subblockSize(subblockSize), m_levels(levels), m_height(height), m_width(width) {}
    virtual ~Ordering() = default;

    virtual uint32_t get_ordering(uint8_t subband, uint16_t row, uint16_t column) = 0;
    // `position` must be below N.
    virtual void invert_ordering(uint32_t position, uint8_t& subband, uint16_t& row,
                                 uint16_t& column) = 0;

protected:
    uint16_t m_subblockSize;
    uint8_t m_levels;
    uint32_t m_height;
    uint32_t m_width;
};

}  // namespace Quenlo
