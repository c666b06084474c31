/*
 * Holds the geometry of one image and translates rectangles between its resolution levels. init()
 * sets the sizes and an empty slot per subband, setSubbandInfo() fills the slots, and
 * setVirtualSupport() can replace the whole image by a window with its own level offset. Questions
 * about a scale go through levelSupport(), which computes in 64 bits and fails when the support
 * leaves 32 bits. The static helpers use no image state. Rectangles have inclusive corners, and
 * {0, 1, -1, 0} stands for an empty one.
 */
#include "QG2DBInfo.h"

#include <algorithm>

#include "QG2Status.h"
#include "QG2SubbandInfo.h"

namespace Quenlo {

namespace {

// Shifts by a level: right (arithmetic) for a reduction, left for an enlargement. Enlargements
// beyond 2^31 cannot be represented and clear `ok`.
int64_t shiftByLevel(int64_t value, int64_t level, bool& ok) {
    // A shift by 64 or more is undefined, so large levels directly give what repeated halving ends
    // at: 0, or -1 for a negative value.
    if (level >= 0) return level > 62 ? (value < 0 ? -1 : 0) : value >> level;
    if (level < -31) {
        ok = false;
        return 0;
    }
    return value * (int64_t(1) << -level);
}

bool fitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Rounds the halved difference up, for either sign.
int64_t ceilHalf(int64_t v) { return v >= 0 ? (v + 1) / 2 : -((-v) / 2); }

// Maps samples p0..p1 of a signal of n samples to those needed from its low or high half. For n =
// 100 and 10..20 the low half has m = 50 samples and gives 4..11, the high half 3..11. A half
// without samples, such as the high one for n = 1, ends with c1 = -1 below c0, which
// getChildSupport() turns into the empty rectangle.
void childAxis(int p0, int p1, int n, bool high, int& c0, int& c1) {
    const int64_t m = high ? n / 2 : (int64_t(n) + 1) / 2;
    const int64_t c0p = ceilHalf(int64_t(p0) - (high ? 5 : 3));
    int64_t lo = std::max<int64_t>(c0p, 0);
    int64_t hi = (int64_t(p1) + 3) / 2;
    // The range spans at least five samples, counted from the start before it was cut to 0: p0 =
    // p1 = 0 on the low side has c0p = -1 and gets hi = 3. The cut to m - 1 comes later and wins
    // for short signals.
    if (hi < c0p + 4) hi = c0p + 4;
    if (hi >= m) hi = m - 1;
    c0 = static_cast<int>(lo);
    c1 = static_cast<int>(hi);
}

}  // namespace

struct QG2DBInfo::LevelSupport {
    int64_t sx0, sy0, sx1, sy1, limx, limy, level;
};

QG2DBInfo::QG2DBInfo(Encryption* cipher, bool serialiseDecodes, bool dithered)
    : m_cipher(cipher), m_dithered(dithered), m_serialiseDecodes(serialiseDecodes) {}

QG2DBInfo::~QG2DBInfo() = default;

QNStatus QG2DBInfo::beginDecodeX() { return m_serialiseDecodes ? lockX() : QN_STS_SUCCESS; }
QNStatus QG2DBInfo::endDecodeX() { return m_serialiseDecodes ? unlockX() : QN_STS_SUCCESS; }
QNStatus QG2DBInfo::lockX() { return m_mutex.lock(); }
QNStatus QG2DBInfo::unlockX() { return m_mutex.unlock(); }

QNStatus QG2DBInfo::init(uint32_t width, uint32_t height, uint32_t levels, uint32_t bands,
                         const uint8_t version[3]) {
    m_width = width;
    m_height = height;
    m_numLevels = levels;
    m_numBands = bands;
    std::copy(version, version + 3, m_version);
    m_hasVirtualSupport = false;
    m_virtualSupport = {0, 0, static_cast<int>(width - 1), static_cast<int>(height - 1)};
    m_virtualLevel = 0;
    m_subbands.clear();
    m_subbands.resize(3 * size_t(levels) + 1);
    return QN_STS_SUCCESS;
}

// Takes ownership of info in either case: an index above 3 * levels deletes it, so the caller must
// not use it after a failure.
QNStatus QG2DBInfo::setSubbandInfo(uint32_t index, QG2SubbandInfo* info) {
    if (index >= m_subbands.size()) {
        delete info;
        return QN_STS_QG2D_BAND_OUTSIDE;
    }
    m_subbands[index].reset(info);
    return QN_STS_SUCCESS;
}

void QG2DBInfo::setVirtualSupport(const QNIGeomRect<int, true>& rect, int32_t level) {
    m_hasVirtualSupport = true;
    m_virtualSupport = rect;
    m_virtualLevel = level;
}

QNStatus QG2DBInfo::checkVersion(const uint8_t version[3]) {
    if (version[0] > 1 || (version[0] == 1 && version[1] > 1))
        return QN_STS_QG2_UNSUPPORTED_VERSION;
    return QN_STS_SUCCESS;
}

bool QG2DBInfo::levelSupport(int level, LevelSupport& s) const {
    bool ok = true;
    const QNIGeomRect<int, true>& v = m_virtualSupport;
    // Reductions shift the extent and not the last coordinate, so the number of samples does not
    // depend on where the support starts: 5..12 at level 1 ends at 2 + (7 >> 1) = 5, while 12 >> 1
    // would be 6. Enlargements scale the count: 5..12 at level -1 gives 10..25.
    if (level >= 0) {
        s.sx0 = shiftByLevel(v.x0, level, ok);
        s.sx1 = s.sx0 + shiftByLevel(int64_t(v.x1) - v.x0, level, ok);
        s.sy0 = shiftByLevel(v.y0, level, ok);
        s.sy1 = s.sy0 + shiftByLevel(int64_t(v.y1) - v.y0, level, ok);
    } else {
        s.sx0 = shiftByLevel(v.x0, level, ok);
        s.sx1 = s.sx0 + shiftByLevel(int64_t(v.x1) - v.x0 + 1, level, ok) - 1;
        s.sy0 = shiftByLevel(v.y0, level, ok);
        s.sy1 = s.sy0 + shiftByLevel(int64_t(v.y1) - v.y0 + 1, level, ok) - 1;
    }
    s.level = int64_t(level) + m_virtualLevel;
    if (s.level >= 0) {
        s.limx = std::min(s.sx1, shiftByLevel(int64_t(m_width) - 1, -s.level, ok));
        s.limy = std::min(s.sy1, shiftByLevel(int64_t(m_height) - 1, -s.level, ok));
    } else {
        s.limx = std::min(s.sx1, shiftByLevel(m_width, s.level, ok) - 1);
        s.limy = std::min(s.sy1, shiftByLevel(m_height, s.level, ok) - 1);
    }
    return ok && fitsInt32(s.sx0) && fitsInt32(s.sy0) && fitsInt32(s.sx1) && fitsInt32(s.sy1) &&
           fitsInt32(s.level);
}

QNStatus QG2DBInfo::getRealSupport(const QNIGeomRect<int, true>& scene, int level,
                                   QNIGeomRect<int, true>& outRect, int& outLevel) const {
    LevelSupport s;
    if (!levelSupport(level, s)) return qg2Refuse(QN_STS_QG2_SUPPORT_TOO_LARGE, "qg2 level");
    // Scene coordinates are relative to the support's corner at this level, so only that corner is
    // added. The results are stored before the inside test and are set even when it fails.
    const int64_t x0 = int64_t(scene.x0) + s.sx0, x1 = int64_t(scene.x1) + s.sx0;
    const int64_t y0 = int64_t(scene.y0) + s.sy0, y1 = int64_t(scene.y1) + s.sy0;
    if (!fitsInt32(x0) || !fitsInt32(x1) || !fitsInt32(y0) || !fitsInt32(y1))
        return qg2Refuse(QN_STS_QG2_SUPPORT_TOO_LARGE, "qg2 scene");
    outRect = {int(x0), int(y0), int(x1), int(y1)};
    outLevel = static_cast<int>(s.level);
    const bool inside =
        x0 <= x1 && y0 <= y1 && x0 >= s.sx0 && y0 >= s.sy0 && x1 <= s.limx && y1 <= s.limy;
    return inside ? QN_STS_SUCCESS : QN_STS_QG2_SUPPORT_TOO_LARGE;
}

void QG2DBInfo::getDimsAtScale(int level, uint32_t& width, uint32_t& height) const {
    LevelSupport s;
    if (!levelSupport(level, s)) {
        width = height = 0;
        return;
    }
    const int64_t w = std::min(s.sx1, s.limx) - s.sx0 + 1;
    const int64_t h = std::min(s.sy1, s.limy) - s.sy0 + 1;
    width = static_cast<uint32_t>(std::clamp<int64_t>(w, 0, UINT32_MAX));
    height = static_cast<uint32_t>(std::clamp<int64_t>(h, 0, UINT32_MAX));
}

QNIGeomRect<int, true> QG2DBInfo::getVirtualSupport(int level) const {
    LevelSupport s;
    if (!levelSupport(level, s)) return {0, 1, -1, 0};
    return {int(s.sx0), int(s.sy0), int(std::min(s.sx1, s.limx)), int(std::min(s.sy1, s.limy))};
}

QNIGeomRect<int, true> QG2DBInfo::getChildSupport(const QNIGeomRect<int, true>& rect, int fullWidth,
                                                  int fullHeight, int kx, int ky) {
    QNIGeomRect<int, true> child;
    childAxis(rect.x0, rect.x1, fullWidth, kx != 0, child.x0, child.x1);
    childAxis(rect.y0, rect.y1, fullHeight, ky != 0, child.y0, child.y1);
    if (child.x1 < child.x0 || child.y1 < child.y0) return {0, 1, -1, 0};
    return child;
}

void QG2DBInfo::getSubbandSize(uint32_t width, uint32_t height, uint32_t levels, uint32_t index,
                               uint32_t& subbandWidth, uint32_t& subbandHeight) {
    // Index 0 is the low-pass remainder; after it come groups of three, coarsest first. With 2
    // levels and a width of 100, index 0 has (99 >> 2) + 1 = 25 columns, indices 1 to 3 split a
    // signal of width 50 and 4 to 6 the full 100.
    const uint32_t level = index == 0 ? 0 : (index - 1) / 3 + 1;
    const uint32_t s = levels >= level ? levels - level : 0;
    const uint32_t w = width == 0 ? 0 : ((width - 1) >> s) + 1;
    const uint32_t h = height == 0 ? 0 : ((height - 1) >> s) + 1;
    if (index == 0) {
        subbandWidth = w;
        subbandHeight = h;
        return;
    }
    switch ((index - 1) % 3) {
        case 0:
            subbandWidth = w / 2;
            subbandHeight = (h + 1) / 2;
            break;
        case 1:
            subbandWidth = (w + 1) / 2;
            subbandHeight = h / 2;
            break;
        default:
            subbandWidth = w / 2;
            subbandHeight = h / 2;
            break;
    }
}

uint64_t QG2DBInfo::getNumRecords(const QNIGeomRect<int, true>& block, uint32_t recordWidth,
                                  uint32_t recordHeight) {
    if (recordWidth == 0 || recordHeight == 0) return 0;
    const uint64_t w = uint64_t(int64_t(block.x1) - block.x0 + 1);
    const uint64_t h = uint64_t(int64_t(block.y1) - block.y0 + 1);
    // Partial records at the right and bottom edges count as whole ones: a 65 x 64 block with 32 x
    // 32 records has 3 * 2 = 6.
    return ((w + recordWidth - 1) / recordWidth) * ((h + recordHeight - 1) / recordHeight);
}

}  // namespace Quenlo
