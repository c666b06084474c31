/*
 * Stores the description of a point file for the readers derived from it, owning its own copy of
 * the layout and the WKT text.
 */
#include "PointReader.h"

#include <cstring>

namespace Quenlo {

PointReader::~PointReader() { XDEALLOC(m_wkt); }

void PointReader::setPointInfo(const PointInfo& layout) {
    if (!layout.hasValidXYZ()) throw QN_ERROR(LIDAR_BAD_ARGUMENT)("must have x, y, and z channels");
    m_pointInfo.init(layout);
}

void PointReader::setWKT(const char* text) {
    // Copied before the old text is freed, so `text` may be the stored string itself.
    char* copy = text && *text ? STRDUP(text) : nullptr;
    XDEALLOC(m_wkt);
    m_wkt = copy;
}

void PointReader::overrideWKT(const char* text) {
    setWKT(text);
    // Stays set even when a later setWKT replaces the text.
    m_wktOverridden = true;
}

void PointReader::setQuantization(const double* scales, const double* offsets) {
    for (int i = 0; i < 3; ++i) {
        m_scale[i] = scales ? scales[i] : 0;
        m_offset[i] = offsets ? offsets[i] : 0;
    }
}

// A NaN scale counts as set.
bool PointReader::hasQuantization() const {
    // One zero scale makes getScale and getOffset both return null.
    return m_scale[0] != 0 && m_scale[1] != 0 && m_scale[2] != 0;
}

const double* PointReader::getScale() const { return hasQuantization() ? m_scale : nullptr; }

const double* PointReader::getOffset() const { return hasQuantization() ? m_offset : nullptr; }

}  // namespace Quenlo
