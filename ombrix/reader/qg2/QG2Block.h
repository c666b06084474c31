#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QG2Band.h"
#include "QNIGeomRect.h"

namespace Quenlo {

// One block of a subband: its index, rectangle and bands (null for a band without data).
class QG2Block {
public:
    explicit QG2Block(uint32_t bands) : m_numBands(bands), m_bands(bands) {}

    void set(uint32_t index, const QNIGeomRect<int, true>& rect) {
        m_index = index;
        m_rect = rect;
    }
    // Takes the band, deleting the one held before.
    void setBand(uint32_t band, QG2Band* data) { m_bands[band].reset(data); }

    uint32_t getNumBands() const { return m_numBands; }
    uint32_t getIndex() const { return m_index; }
    const QNIGeomRect<int, true>& getRect() const { return m_rect; }
    QG2Band* getBand(uint32_t band) const { return m_bands[band].get(); }

private:
    uint32_t m_numBands;
    uint32_t m_index = 0;
    QNIGeomRect<int, true> m_rect{0, 1, -1, 0};
    std::vector<std::unique_ptr<QG2Band>> m_bands;
};

}  // namespace Quenlo
