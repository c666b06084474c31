/*
 * Turns a pixel mask into one coefficient mask per subband and answers subblock queries from those
 * masks. setMask has to succeed first: it fetches the mask for the first level and halves it level
 * by level, each low-low result feeding the next coarser level. The queries and the zero and merge
 * calls then walk the mask rows that lie under a subblock's rectangle. A row is a list of
 * inclusive column runs in ascending order, and a null row means no coverage.
 */
#include "QG3SubblockMaskLocator.h"

#include <algorithm>
#include <new>

#include "QG3ImageInfo.h"
#include "QG3Status.h"
#include "QNIMaskHelper.h"
#include "QNIMaskSource.h"
#include "QNIScene.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

using Rect = QG3SubblockLocator::Rect;
using Run = QNIMask::Run;

// Calls `visit(start, end)` for each run piece of a row clipped to [x0, x1].
template <typename Visit>
void forClippedRuns(const QNIMask::Row* row, int x0, int x1, Visit visit) {
    if (row == nullptr) return;
    // Stopping at the first run that starts beyond x1 relies on the ascending order of the runs.
    for (const Run* r = row->begin(x0); r != row->end() && r->start <= x1; ++r)
        visit(std::max(r->start, x0), std::min(r->end, x1));
}

}  // namespace

QNStatus QG3SubblockMaskLocator::Mask::init(const QNIMask& source, int64_t w, int64_t h, bool xLow,
                                            bool yLow) {
    // An odd height gives the low side the extra row: 5 source rows make 3 low rows and 2 high
    // ones.
    const int64_t rows = (h + (yLow ? 1 : 0)) / 2;
    QNStatus status = mask.init(uint32_t(std::max<int64_t>(rows, 0)));
    if (status != QN_STS_SUCCESS) return QN_STS_QG3_OUT_OF_MEMORY;
    try {
        QNIMaskHelper united, mapped;
        // The source mask may have fewer rows than h, so reading stops at whichever ends first.
        const int64_t lastSource = std::min<int64_t>(h - 1, int64_t(source.getNumRows()) - 1);
        for (int64_t r = 0; r < rows; ++r) {
            united.beginRow();
            const int64_t from = std::max<int64_t>(0, 2 * r - 1);
            // This is the row rule of lowRange and highRange turned around: it asks which source
            // rows reach coefficient row r. Row 2 collects source rows 3 to 5 on the low side and
            // 3 to 7 on the high side. A change to either range function has to be matched here,
            // or rows and columns would follow different support rules.
            const int64_t to = std::min(yLow ? 2 * r + 1 : 2 * r + 3, lastSource);
            for (int64_t y = from; y <= to; ++y)
                united.addRowUnion(source.getRow(uint32_t(y)), nullptr);
            QNIMask::Row* work = united.getRow();
            // The runs come from several source rows, so they are put in order of start before
            // colUnion goes over them.
            std::sort(work->runs(), work->runs() + work->getNumRuns(),
                      [](const Run& a, const Run& b) { return a.start < b.start; });
            united.colUnion();
            mapped.beginRow();
            for (int32_t i = 0; i < work->getNumRuns(); ++i) {
                int a0, a1;
                if (xLow)
                    lowRange(work->runs()[i].start, work->runs()[i].end, w, a0, a1);
                else
                    highRange(work->runs()[i].start, work->runs()[i].end, w, a0, a1);
                // The range can be empty: in a level one column wide, the high side has no
                // coefficients and run 0..0 maps to 0..-1.
                if (a0 <= a1) mapped.addRun(a0, a1);
            }
            // Separate runs can meet once halved: 0..3 and 5..6 become 0..2 and 2..3 on the low
            // side. Both range functions keep the order of starts, so no second sort is needed.
            mapped.colUnion();
            mask.setRow(uint32_t(r), mapped.endRow());
        }
    } catch (const QNUtilException&) {
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    support = mask.getSupport();
    return QN_STS_SUCCESS;
}

bool QG3SubblockMaskLocator::valid(uint8_t subband) const {
    return m_masks && subband < m_info.getNumSubbands();
}

QNStatus QG3SubblockMaskLocator::setMask(QNIMaskSource& source, uint8_t firstLevel,
                                         uint8_t endLevel) {
    // Dropping the old masks first means that after any failure below, the queries answer as if no
    // mask had been set.
    m_masks.reset();
    if (m_info.getSubbands() == nullptr) return QN_STS_QG3_BAD_ARGUMENT;
    Rect s1, s2;
    QNStatus status = m_info.getSupportAtScale(int8_t(firstLevel), true, true, s1);
    if (status != QN_STS_SUCCESS) return status;
    status = m_info.getSupportAtScale(int8_t(firstLevel), true, false, s2);
    if (status != QN_STS_SUCCESS) return status;
    const int64_t w = int64_t(s2.x1) - s2.x0 + 1, h = int64_t(s2.y1) - s2.y0 + 1;

    Mask top;
    status = source.getMask(QNIScene(-s1.x0, -s1.y0, double(w), double(h), 1.0), top.mask);
    if (status != QN_STS_SUCCESS) return status;
    // From here on m_firstLevel includes the image's support scale and can differ from the
    // firstLevel argument used above.
    status = setLevels(firstLevel, endLevel);
    if (status != QN_STS_SUCCESS) return status;
    top.support = top.mask.getSupport();
    m_region = top.support;

    const int L = m_info.getNumLevels();
    // One entry for subband 0 and four per level. Entries that the loop does not reach keep their
    // empty support, so intersects rejects them.
    std::unique_ptr<Mask[]> masks(new (std::nothrow) Mask[4 * L + 1]);
    if (!masks) return QN_STS_QG3_OUT_OF_MEMORY;
    const Mask* current = &top;
    int64_t cw = w, ch = h;
    // j is the last subband of the group being filled. With L = 3 and first level 1 it starts at
    // 8, fills 8 down to 5, then moves to 4.
    int j = 4 * L - 4 * m_firstLevel;
    for (int i = m_firstLevel; i < m_endLevel; ++i, j -= 4) {
        const struct {
            int subband;
            bool xLow, yLow;
        } parts[] = {
            {j, false, false}, {j - 1, true, false}, {j - 2, false, true}, {j - 3, true, true}};
        for (const auto& part : parts) {
            status = masks[part.subband].init(current->mask, cw, ch, part.xLow, part.yLow);
            if (status != QN_STS_SUCCESS) return status;
        }
        // The next level takes the low-low mask as input, so its size must be halved the same way,
        // rounding up: 5 becomes 3.
        current = &masks[j - 3];
        cw = (cw + 1) / 2;
        ch = (ch + 1) / 2;
    }
    // j reaches 0 only when the end level is L. Subband 0 then takes the last low-low mask, or the
    // top mask itself if the loop never ran.
    if (j == 0) {
        if (masks[0].mask.copy(current->mask) != QN_STS_SUCCESS) return QN_STS_QG3_OUT_OF_MEMORY;
        masks[0].support = current->support;
    }
    m_masks = std::move(masks);
    return QN_STS_SUCCESS;
}

bool QG3SubblockMaskLocator::subblockSupportsScene(uint8_t subband, uint32_t subblock) const {
    if (!valid(subband) || !isSubbandUsedToDecode(subband)) return false;
    const Mask& m = m_masks[subband];
    const Rect r = subblockRect(subband, subblock);
    // The bounding rectangle is only a quick rejection; the mask may have holes, so the rows still
    // decide.
    if (!intersects(r, m.support)) return false;
    for (int y = r.y0; y <= r.y1; ++y) {
        const QNIMask::Row* row = m.mask.getRow(uint32_t(y));
        if (row == nullptr) continue;
        const Run* run = row->begin(r.x0);
        if (run != row->end() && run->start <= r.x1) return true;
    }
    return false;
}

// Partial: some coefficient of the subblock is covered and some is not. A row of the subblock
// without any coverage counts as uncovered, so a rectangular mask answers as the rectangle does.
bool QG3SubblockMaskLocator::subblockPartiallySupportsScene(uint8_t subband,
                                                            uint32_t subblock) const {
    if (!valid(subband) || !isSubbandUsedToDecode(subband)) return false;
    const Mask& m = m_masks[subband];
    const Rect r = subblockRect(subband, subblock);
    if (!intersects(r, m.support)) return false;
    bool covered = false, uncovered = false;
    for (int y = r.y0; y <= r.y1 && !(covered && uncovered); ++y) {
        const QNIMask::Row* row = m.mask.getRow(uint32_t(y));
        const Run* run = row ? row->begin(r.x0) : nullptr;
        if (run == nullptr || run == row->end() || run->start > r.x1) {
            uncovered = true;
            continue;
        }
        covered = true;
        // Testing the first run is enough when touching runs are merged: with columns 0..7 and
        // runs 0..3 and 5..7, the first ends at 3, which already reveals the gap.
        if (run->start > r.x0 || run->end < r.x1) uncovered = true;
    }
    return covered && uncovered;
}

// The weight is the covered share of the subblock's area: 1024 covered coefficients in a 64 × 64
// subblock give 0.25.
float QG3SubblockMaskLocator::subblockLocalWeight(uint8_t subband, uint32_t subblock) const {
    if (!valid(subband)) return 0.0f;
    const Mask& m = m_masks[subband];
    const Rect r = subblockRect(subband, subblock);
    double covered = 0;
    for (int y = r.y0; y <= r.y1; ++y)
        forClippedRuns(m.mask.getRow(uint32_t(y)), r.x0, r.x1,
                       [&](int a, int b) { covered += b - a + 1; });
    return float(covered) / (float(r.getWidth()) * float(r.getHeight()));
}

QNStatus QG3SubblockMaskLocator::subblockZeroCoef(uint8_t subband, uint32_t subblock,
                                                  int** coefficients, uint16_t bands) const {
    if (!valid(subband)) return QN_STS_QG3_BAD_CONTEXT;
    const Mask& m = m_masks[subband];
    const Rect r = subblockRect(subband, subblock);
    const int width = r.getWidth();
    for (int y = r.y0; y <= r.y1; ++y) {
        const int base = (y - r.y0) * width;
        for (uint16_t b = 0; b < bands; ++b) {
            int* row = coefficients[b] + base;
            int next = r.x0;  // first column not yet known covered
            // Zeroes the gap before each run, then the tail after the last one. For columns 8..15
            // and run 10..12, offsets 0..1 and 5..7 are cleared. A row without runs leaves next at
            // r.x0, so the tail fill clears all of it.
            forClippedRuns(m.mask.getRow(uint32_t(y)), r.x0, r.x1, [&](int a, int e) {
                std::fill(row + (next - r.x0), row + (a - r.x0), 0);
                next = e + 1;
            });
            std::fill(row + (next - r.x0), row + width, 0);
        }
    }
    return QN_STS_SUCCESS;
}

QNStatus QG3SubblockMaskLocator::subblockMergeCoef(uint8_t subband, uint32_t subblock,
                                                   int** destination, int, int, int, int,
                                                   int** source, int, int, int, int,
                                                   uint16_t bands) const {
    if (!valid(subband)) return QN_STS_QG3_BAD_CONTEXT;
    const Mask& m = m_masks[subband];
    const Rect r = subblockRect(subband, subblock);
    const int width = r.getWidth();
    for (int y = r.y0; y <= r.y1; ++y) {
        // Subtracting r.x0 lets subband columns index the buffers directly: with r.x0 = 8 and
        // width 8, the second row has base 0 and column 10 lands at index 10. Source and
        // destination must both be laid out as the whole subblock, since the unnamed position
        // arguments are not used.
        const int base = (y - r.y0) * width - r.x0;
        forClippedRuns(m.mask.getRow(uint32_t(y)), r.x0, r.x1, [&](int a, int e) {
            for (uint16_t b = 0; b < bands; ++b)
                std::copy(source[b] + base + a, source[b] + base + e + 1,
                          destination[b] + base + a);
        });
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
