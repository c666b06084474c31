/*
 * Prepares the state of bounded point queries: the box is widened by half a quantum per axis, and
 * the reader variant also sets up its thinning counter.
 */
#include "PointIterator.h"

#include <cmath>

namespace Quenlo {

void fixupBounds(Bounds& bounds, const PointInfo& layout) {
    if (!layout.hasValidXYZ()) throw QN_ERROR(LIDAR_BAD_ARGUMENT)("must have x, y, and z channels");
    const double hx = std::fabs(layout.getChannel("X")->getQuantization()) / 2;
    const double hy = std::fabs(layout.getChannel("Y")->getQuantization()) / 2;
    const double hz = std::fabs(layout.getChannel("Z")->getQuantization()) / 2;
    bounds.xmin -= hx;
    bounds.xmax += hx;
    bounds.ymin -= hy;
    bounds.ymax += hy;
    bounds.zmin -= hz;
    bounds.zmax += hz;
}

void PointReaderIterator::init(const Bounds& bounds, double fraction, const PointInfo& layout,
                               ProgressDelegate* delegate) {
    m_bounds = bounds;
    m_delegate = delegate;
    m_fraction = fraction > 1 ? 1 : fraction >= 0 ? fraction : 0;  // NaN keeps nothing
    // With fraction 0.5 the accumulator starts at 0.5 and the threshold is 0.75, so points 1, 3
    // and 5 are kept. Fraction 0 starts at 1 with threshold 1, which is never exceeded.
    m_accumulator = 1 - m_fraction;
    m_threshold = 1 - m_fraction / 2;
    fixupBounds(m_bounds, layout);
}

void PointFilterIterator::init(const Bounds& bounds, const PointInfo& layout,
                               ProgressDelegate* delegate) {
    m_bounds = bounds;
    m_delegate = delegate;
    fixupBounds(m_bounds, layout);
}

}  // namespace Quenlo
