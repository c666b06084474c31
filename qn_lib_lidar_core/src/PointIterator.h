#pragma once

#include <cstddef>

#include "Base.h"
#include "PointData.h"

namespace Quenlo {

class ProgressDelegate;

// Delivers the points of a query batch by batch.
class PointIterator : public Object {
public:
    // Writes the next points into `data` from its first usable sample; 0 when there are no more.
    virtual size_t getNextPoints(PointData& data) = 0;
};

// Moves each axis of `bounds` out by half the absolute quantum of the layout's "X", "Y" or "Z"
// channel, so points whose quantised values lie on the box edge are included.
void fixupBounds(Bounds& bounds, const PointInfo& layout);

// Base of a reader's iterators: a bounded query thinned to a fraction of the points.
class PointReaderIterator : public PointIterator {
public:
    // Clamps the fraction to [0, 1]; the keep rule then keeps the first in-bounds point and one
    // point per 1 / fraction after it.
    void init(const Bounds& bounds, double fraction, const PointInfo& layout,
              ProgressDelegate* delegate);

    const Bounds& getBounds() const { return m_bounds; }
    double getFraction() const { return m_fraction; }
    double getAccumulator() const { return m_accumulator; }
    double getThreshold() const { return m_threshold; }

protected:
    // The keep rule for one in-bounds point.
    bool keepNext() {
        m_accumulator += m_fraction;
        if (m_accumulator > m_threshold) {
            m_accumulator -= 1;
            return true;
        }
        return false;
    }

    ProgressDelegate* m_delegate = nullptr;
    Bounds m_bounds;
    double m_fraction = 0;
    double m_accumulator = 0;
    double m_threshold = 0;
};

// Base of bounded iterators without thinning.
class PointFilterIterator : public PointIterator {
public:
    void init(const Bounds& bounds, const PointInfo& layout, ProgressDelegate* delegate);

protected:
    ProgressDelegate* m_delegate = nullptr;
    Bounds m_bounds;
};

}  // namespace Quenlo
