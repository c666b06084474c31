/*
 * Checks where a scene's samples land in the subbands, and which part of a subblock they touch,
 * against answers worked out another way. walk follows the inverse lifting along one axis and
 * bruteForce chains it from level to level; its rectangles are compared with those of
 * QG3SubblockRectLocator. That locator then becomes the reference itself, for
 * QG3SubblockMaskLocator fed by RectMaskSource and for the relevant ranges of QG3SubblockData, so
 * a failure in the first test casts doubt on the later ones. A locator has to get its scene or
 * mask before its queries mean anything. Random cases run from fixed seeds, so a failing one comes
 * back on the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "KernelTestSupport.h"
#include "QG3ImageInfo.h"
#include "QG3Status.h"
#include "QG3SubblockData.h"
#include "QG3SubblockMaskLocator.h"
#include "QG3SubblockRectLocator.h"
#include "QNIMask.h"
#include "QNIMaskSource.h"
#include "QNIScene.h"

namespace qg3subblocklocatortest {

using namespace Quenlo;

namespace {

using Rect = QNIGeomRect<int, true>;

// Inclusive range of coefficient indices along one axis, with lo > hi as the empty state. add
// widens it to the hull of what it has seen, so indices between two added values count as read.
struct Range {
    int lo = 1, hi = 0;  // empty
    void add(int v) {
        if (lo > hi) {
            lo = hi = v;
        } else {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    bool empty() const { return lo > hi; }
};

// Which low-pass (s) and high-pass (d) coefficients the one-dimensional inverse 5/3 of n samples
// reads for samples a0 … a1, walking the lifting steps with their symmetric extension.
struct Dependencies {
    // high can stay empty while low is filled: a single sample has no high-pass partner.
    Range low, high;
};

// Records what sample x[2k] needs: its own low-pass coefficient and the high-pass ones on both
// sides. With n = 5 there are two high-pass coefficients, so k = 2 finds no d[2] and takes d[1]
// for both sides.
void addEven(int k, int n, Dependencies& dep) {
    dep.low.add(k);
    const int highCount = n / 2;
    // With n = 1 the lookups below would name d[0] or d[−1], which do not exist.
    if (highCount == 0) return;
    dep.high.add(k == 0 ? 0 : k - 1);         // d[k − 1], d[−1] = d[0]
    dep.high.add(k < highCount ? k : k - 1);  // d[k], mirrored at an odd end
}

// Collects the needs of all samples from a0 to a1, both inclusive. For a0 = 40, a1 = 120, n = 256,
// sample 40 reads s[20], d[19] and d[20], and sample 120 reads s[60], d[59] and d[60], so low
// becomes 20 … 60 and high 19 … 60.
Dependencies walk(int a0, int a1, int n) {
    Dependencies dep;
    for (int i = a0; i <= a1; ++i) {
        if (i % 2 == 0) {
            addEven(i / 2, n, dep);
        } else {
            // An odd sample is d[k] plus a prediction from its two even neighbours, so it inherits
            // everything these need.
            const int k = i / 2;
            dep.high.add(k);
            addEven(k, n, dep);
            // The right neighbour of the last sample of an even-sized signal lies outside and is
            // mirrored onto the left one: for n = 8 and i = 7, k + 1 = 4 would be x[8], so k = 3
            // is used again.
            addEven(2 * k + 2 < n ? k + 1 : k, n, dep);  // x[n] = x[n − 2]
        }
    }
    return dep;
}

// The expected rectangle of every subband: the walk per axis, level after level, with the whole
// image below the first level and the whole low-pass image from the end level on.
std::vector<Rect> bruteForce(const QG3ImageInfo& info, const Rect& region, int first, int end) {
    const int L = info.getNumLevels();
    // Slots start out empty on both axes. Slot 0 is filled after the loop, also when L is 0 and
    // the loop never runs.
    std::vector<Rect> rects(4 * L + 1, Rect{0, 1, -1, 0});
    int w = int(info.getWidth()), h = int(info.getHeight());
    Rect current{0, 0, w - 1, h - 1};
    for (int level = 0; level < L; ++level) {
        // Level 0 is the finest. The region is given in samples of level first; on coarser levels
        // the input is the low-pass rectangle the level before has produced.
        Rect in = level < first ? Rect{0, 0, w - 1, h - 1} : (level == first ? region : current);
        // Comes after the choice above on purpose: with first == end the region would otherwise
        // still be walked at that level.
        if (level >= end) in = Rect{0, 0, w - 1, h - 1};
        const Dependencies x = walk(in.x0, in.x1, w), y = walk(in.y0, in.y1, h);
        // Subbands are numbered from the coarsest up, four to a level, so the finest level of L =
        // 3 owns slots 9 … 12 and the coarsest 1 … 4.
        const int last = 4 * (L - level);
        auto rect = [](const Range& rx, const Range& ry) {
            return Rect{rx.lo, ry.lo, rx.hi, ry.hi};
        };
        // x.high selects columns and y.high rows; the last slot of a group is high-pass on both
        // axes and the first low-pass on both.
        rects[last] = rect(x.high, y.high);
        rects[last - 1] = rect(x.low, y.high);
        rects[last - 2] = rect(x.high, y.low);
        rects[last - 3] = rect(x.low, y.low);
        current = rects[last - 3];
        // Rounds up because the low-pass half keeps the extra sample of an odd size: 5 becomes 3.
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    // When the scene already lies at the lowest resolution no level is walked for it, and the
    // region itself is the expected rectangle of subband 0.
    rects[0] = first == L ? region : current;
    return rects;
}

// One empty axis is enough. Empty rectangles have many spellings, which is why the tests ask for
// emptiness instead of comparing corners.
bool emptyRect(const Rect& r) { return r.x0 > r.x1 || r.y0 > r.y1; }

// Rectangular masks of any scene.
class RectMaskSource : public QNIMaskSource {
public:
    explicit RectMaskSource(const Rect& rect) : m_rect(rect) {}
    // Builds one run per covered row, in coordinates relative to the scene's corner. The level of
    // the scene is not consulted, so the rectangle has to be given in the same resolution the
    // locator asks for.
    QNStatus getMask(const QNIScene& scene, QNIMask& mask) override {
        const int sx = int(scene.getX()), sy = int(scene.getY());
        const int rows = int(scene.getHeight());
        if (mask.init(uint32_t(rows)) != 0) return 1;
        for (int r = 0; r < rows; ++r) {
            const int y = r + sy;
            // Rows outside the rectangle get no row object at all, which is how the mask says that
            // nothing is covered there.
            if (y < m_rect.y0 || y > m_rect.y1) continue;
            QNIMask::Row* row = QNIMask::Row::alloc(1);
            row->setNumRuns(1);
            // Both ends of the run are inclusive. They are not clipped to the scene, so a scene
            // starting to the right of m_rect.x0 gets a negative first column.
            row->head() = {m_rect.x0 - sx, m_rect.x1 - sx};
            mask.setRow(uint32_t(r), row);
        }
        return 0;
    }
    QNStatus getArea(const QNIScene&, double& area) override {
        // The first factor is made a double so that the product is not computed in int.
        area = double(m_rect.getWidth()) * m_rect.getHeight();
        return 0;
    }
    // Hands back the whole scene instead of a tight box around the rectangle.
    QNStatus getBBoxScene(const QNIScene& scene, QNIScene& box) const override {
        box = scene;
        return 0;
    }
    const char* getName() const override { return "rectangle"; }
    int32_t getLayer() const override { return 0; }

private:
    Rect m_rect;
};

// Gives a rectangle of at least one sample inside w × h; both sizes must be at least 1. With w =
// 10 and x0 = 7 the last column is 7 + (0 … 2), so it stays at or below 9.
Rect randomRect(std::mt19937& rng, int w, int h) {
    Rect r;
    r.x0 = int(rng() % w);
    r.x1 = r.x0 + int(rng() % (w - r.x0));
    r.y0 = int(rng() % h);
    r.y1 = r.y0 + int(rng() % (h - r.y0));
    return r;
}

}  // namespace

TEST(QG3SubblockRectLocator, SupportEqualsDependencyWalk) {
    std::mt19937 rng(31);
    for (int rep = 0; rep < 300; ++rep) {
        const uint32_t W = 3 + rng() % 300, H = 3 + rng() % 300;
        // The level count is capped by what the image size allows, and 0 levels is among the cases
        // drawn.
        const uint8_t L = uint8_t(rng() % (std::min<int>(5, QG3ImageInfo::calcMaxNLev(W, H)) + 1));
        const QG3ImageInfo info = makeImageInfo(W, H, L, uint16_t(4 << (rng() % 3)));
        const int first = int(rng() % (L + 1));
        const int end = first + int(rng() % (L - first + 1));
        // The scene is in samples of level first, whose size is the image's divided by 2^first and
        // rounded up: W = 5 at level 1 gives (5 + 1) >> 1 = 3 columns.
        const int w = int((W + (1u << first) - 1) >> first),
                  h = int((H + (1u << first) - 1) >> first);
        const Rect scene = randomRect(rng, w, h);
        SCOPED_TRACE(testing::Message() << W << "x" << H << " L" << int(L) << " levels " << first
                                        << "-" << end << " scene " << scene.x0 << "," << scene.y0
                                        << "-" << scene.x1 << "," << scene.y1);
        QG3SubblockRectLocator locator(info);
        ASSERT_EQ(locator.setScene(scene, uint8_t(first), uint8_t(end)), 0u);
        const std::vector<Rect> expected = bruteForce(info, scene, first, end);
        for (int s = 0; s <= 4 * L; ++s) {
            const Rect& got = *locator.getSubbandRect(uint8_t(s));
            if (emptyRect(expected[s])) {
                EXPECT_TRUE(emptyRect(got)) << "subband " << s;
            } else {
                EXPECT_EQ(got, expected[s]) << "subband " << s;
            }
        }
    }
}

TEST(QG3SubblockRectLocator, LevelsQueriesAndRefusals) {
    const QG3ImageInfo info = makeImageInfo(256, 256, 3, 16);
    QG3SubblockRectLocator locator(info);
    // Before a scene: nothing is supported and merging has nothing to go by.
    EXPECT_FALSE(locator.subblockSupportsScene(5, 0));
    EXPECT_EQ(locator.subblockLocalWeight(5, 0), 0.0f);
    EXPECT_EQ(locator.subblockMergeCoef(5, 0, nullptr, 0, 0, 0, 0, nullptr, 0, -1, 0, -1, 0),
              QN_STS_QG3_BAD_CONTEXT);

    // The limits follow the first level: at level 1 the 256-pixel image is 128 wide, so column 127
    // is accepted and 128 refused. The last two rows exceed the three levels, once with end and
    // once with both values.
    const struct {
        Rect scene;
        uint8_t first, end;
        QNStatus status;
    } refusals[] = {{{-1, 0, 10, 10}, 0, 3, QN_STS_QG3_BAD_ARGUMENT},
                    {{0, 0, 256, 10}, 0, 3, QN_STS_QG3_BAD_ARGUMENT},
                    {{0, 0, 127, 127}, 1, 3, 0},
                    {{0, 0, 128, 127}, 1, 3, QN_STS_QG3_BAD_ARGUMENT},
                    {{0, 0, 10, 10}, 0, 4, QN_STS_QG3_BAD_ARGUMENT},
                    {{0, 0, 10, 10}, 4, 4, QN_STS_QG3_BAD_ARGUMENT}};
    for (const auto& r : refusals) EXPECT_EQ(locator.setScene(r.scene, r.first, r.end), r.status);

    // Levels: 0 coarsest band at 3, overflow bands one above their group, the finest's at 0.
    const int levels[13] = {3, 3, 2, 2, 2, 2, 1, 1, 1, 0, 0, 0, 0};
    for (int s = 0; s < 13; ++s)
        EXPECT_EQ(QG3SubblockLocator::subbandLevel(uint8_t(s), 3), levels[s]);

    ASSERT_EQ(locator.setScene({0, 0, 127, 127}, 1, 1), 0u);  // first == end < L: nothing used
    for (int s = 0; s < 13; ++s) EXPECT_FALSE(locator.isSubbandUsedToDecode(uint8_t(s)));
    ASSERT_EQ(locator.setScene({5, 6, 20, 30}, 3, 3), 0u);  // both at L: the icon and its overflow
    EXPECT_TRUE(locator.isSubbandUsedToDecode(0));
    EXPECT_TRUE(locator.isSubbandUsedToDecode(1));
    EXPECT_FALSE(locator.isSubbandUsedToDecode(2));
    EXPECT_EQ(*locator.getSubbandRect(0), (Rect{5, 6, 20, 30}));

    // Subband 12 (128 × 128, 16-pixel blocks): a block inside the scene's range weighs 1, one
    // touching it in a corner is partial.
    ASSERT_EQ(locator.setScene({40, 40, 120, 120}, 0, 3), 0u);
    const Rect q = *locator.getSubbandRect(12);
    // The first column 40 needs d[19] and the last column 120 needs d[60], and rows behave the
    // same way.
    EXPECT_EQ(q, (Rect{19, 19, 60, 60}));
    // Subblocks are numbered row by row, eight to a row (128 / 16). Block (2, 2) spans 32 … 47 and
    // lies within 19 … 60, block (1, 1) spans 16 … 31, and block (7, 7) starts at 112.
    const uint32_t inside = 2 * 8 + 2, corner = 1 * 8 + 1, outside = 7 * 8 + 7;
    EXPECT_TRUE(locator.subblockSupportsScene(12, inside));
    EXPECT_FALSE(locator.subblockPartiallySupportsScene(12, inside));
    EXPECT_EQ(locator.subblockLocalWeight(12, inside), 1.0f);
    EXPECT_TRUE(locator.subblockPartiallySupportsScene(12, corner));
    // Of 16 … 31 the part 19 … 31 is used, 13 columns by 13 rows out of 256 coefficients.
    EXPECT_FLOAT_EQ(locator.subblockLocalWeight(12, corner), 13.0f * 13 / 256);
    EXPECT_FALSE(locator.subblockSupportsScene(12, outside));
    EXPECT_EQ(locator.subblockLocalWeight(12, outside), 0.0f);

    std::vector<int> src(256), dst(256, 0);
    // Values start at 1 so that no copied coefficient can be mistaken for the zeros in dst.
    for (int i = 0; i < 256; ++i) src[i] = i + 1;
    int* s = src.data();
    int* d = dst.data();
    // Columns 2 … 3 of row 1 are merged, indices 1 · 16 + 2 and + 3. Subblock 0 lies outside the
    // scene's 19 … 60, yet the copy happens: here the ranges passed in decide.
    ASSERT_EQ(locator.subblockMergeCoef(12, 0, &d, 0, 0, 0, 0, &s, 2, 3, 1, 1, 1), 0u);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(dst[i], (i == 18 || i == 19) ? i + 1 : 0) << i;
}

// Over all levels of an image without support, a rectangular mask answers as the rectangle.
TEST(QG3SubblockMaskLocator, RectangularMaskAnswersAsRectangle) {
    std::mt19937 rng(8);
    for (int rep = 0; rep < 40; ++rep) {
        const uint32_t W = 8 + rng() % 200, H = 8 + rng() % 200;
        const uint8_t L = uint8_t(rng() % (std::min<int>(4, QG3ImageInfo::calcMaxNLev(W, H)) + 1));
        const QG3ImageInfo info = makeImageInfo(W, H, L, 8);
        const Rect scene = randomRect(rng, int(W), int(H));
        SCOPED_TRACE(testing::Message() << W << "x" << H << " L" << int(L));
        QG3SubblockRectLocator rect(info);
        ASSERT_EQ(rect.setScene(scene, 0, L), 0u);
        RectMaskSource source(scene);
        QG3SubblockMaskLocator mask(info);
        ASSERT_EQ(mask.setMask(source, 0, L), 0u);
        for (uint8_t s = 0; s < info.getNumSubbands(); ++s) {
            EXPECT_EQ(mask.getSubbandMask(s)->support, *rect.getSubbandRect(s)) << int(s);
            const auto& sb = info.getSubband(s);
            for (uint32_t b = 0; b < uint32_t(sb.subblockRows) * sb.subblockColumns; ++b) {
                ASSERT_EQ(mask.subblockSupportsScene(s, b), rect.subblockSupportsScene(s, b));
                ASSERT_EQ(mask.subblockPartiallySupportsScene(s, b),
                          rect.subblockPartiallySupportsScene(s, b));
                // Support is compared for all subbands, weights just for those the rectangle
                // locator uses in decoding.
                if (rect.isSubbandUsedToDecode(s)) {
                    ASSERT_FLOAT_EQ(mask.subblockLocalWeight(s, b), rect.subblockLocalWeight(s, b));
                }
            }
        }
    }
}

TEST(QG3SubblockMaskLocator, ZeroAndMerge) {
    const QG3ImageInfo info = makeImageInfo(64, 64, 0, 16);
    QG3SubblockMaskLocator locator(info);
    int* none = nullptr;
    EXPECT_EQ(locator.subblockZeroCoef(0, 0, &none, 1), QN_STS_QG3_BAD_CONTEXT);
    RectMaskSource source({20, 4, 40, 9});
    ASSERT_EQ(locator.setMask(source, 0, 0), 0u);
    // Subblock 1 covers columns 16 … 31, rows 0 … 15: columns 20 … 31 of rows 4 … 9 stay.
    std::vector<int> c(256, 5), src(256), dst(256, 0);
    // The first covered coefficient is at 4 · 16 + 4 = 68, so the value 0 at index 0 cannot blur
    // the check.
    for (int i = 0; i < 256; ++i) src[i] = i;
    int* cp = c.data();
    int* sp = src.data();
    int* dp = dst.data();
    ASSERT_EQ(locator.subblockZeroCoef(0, 1, &cp, 1), 0u);
    // The ranges passed are 0 … 0 throughout, yet all 72 covered coefficients go over: the mask
    // decides, unlike in the rectangle locator.
    ASSERT_EQ(locator.subblockMergeCoef(0, 1, &dp, 0, 0, 0, 0, &sp, 0, 0, 0, 0, 1), 0u);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool covered = y >= 4 && y <= 9 && x >= 4;
            EXPECT_EQ(c[y * 16 + x], covered ? 5 : 0) << x << "," << y;
            EXPECT_EQ(dst[y * 16 + x], covered ? y * 16 + x : 0) << x << "," << y;
        }
    }
    // Twelve columns by six rows are covered.
    EXPECT_FLOAT_EQ(locator.subblockLocalWeight(0, 1), 72.0f / 256);
}

// The relevant ranges of a subblock are the rectangle locator's ranges of the image's support.
TEST(QG3SubblockData, RelevantRangesFollowTheSupport) {
    std::mt19937 rng(17);
    for (int rep = 0; rep < 60; ++rep) {
        const uint32_t W = 16 + rng() % 300, H = 16 + rng() % 300;
        const uint8_t L = uint8_t(rng() % (std::min<int>(5, QG3ImageInfo::calcMaxNLev(W, H)) + 1));
        QG3ImageInfo info = makeImageInfo(W, H, L, uint16_t(8 << (rng() % 3)));
        // The first round supports the whole image, which lets the loop below also check for full
        // subblocks.
        const Rect support =
            rep == 0 ? Rect{0, 0, int(W) - 1, int(H) - 1} : randomRect(rng, int(W), int(H));
        info.setSupport(support, 0);
        SCOPED_TRACE(testing::Message()
                     << W << "x" << H << " L" << int(L) << " support " << support.x0 << ","
                     << support.y0 << "-" << support.x1 << "," << support.y1);
        QG3SubblockRectLocator locator(info);
        // Scene coordinates count from the corner of the support, so the scene covering all of it
        // starts at 0, 0. The subband rectangles that come back are on the image's own grid and
        // can be intersected with subblock rectangles directly.
        ASSERT_EQ(locator.setScene({0, 0, support.x1 - support.x0, support.y1 - support.y0}, 0, L),
                  0u);
        QG3SubblockData data;
        ASSERT_EQ(data.init(1), 0u);
        for (uint8_t s = 0; s < info.getNumSubbands(); ++s) {
            const Rect q = *locator.getSubbandRect(s);
            const auto& sb = info.getSubband(s);
            for (uint32_t b = 0; b < uint32_t(sb.subblockRows) * sb.subblockColumns; ++b) {
                data.setSubbandSubblockIndex(s, b, info);
                Rect r;
                info.getSubblockSupport(s, b, r);
                // Intersects the two rectangles and moves the result to the subblock's own origin:
                // q from 19 to 60 and r from 16 to 31 give columns 3 … 15.
                int c0 = std::max(q.x0, r.x0) - r.x0, c1 = std::min(q.x1, r.x1) - r.x0;
                int r0 = std::max(q.y0, r.y0) - r.y0, r1 = std::min(q.y1, r.y1) - r.y0;
                // A missed subblock has one agreed spelling, 1 … 0 on that axis. With q from 19
                // and r ending at 15, the raw result 19 … 15 would not compare equal.
                if (c0 > c1) c0 = 1, c1 = 0;
                if (r0 > r1) r0 = 1, r1 = 0;
                ASSERT_EQ(data.getFirstColumn(), c0) << int(s) << "/" << b;
                ASSERT_EQ(data.getLastColumn(), c1) << int(s) << "/" << b;
                ASSERT_EQ(data.getFirstRow(), r0) << int(s) << "/" << b;
                ASSERT_EQ(data.getLastRow(), r1) << int(s) << "/" << b;
                if (rep == 0) {
                    ASSERT_TRUE(c0 == 0 && c1 == int(data.getWidth()) - 1 && r0 == 0);
                }
            }
        }
    }
}

}  // namespace qg3subblocklocatortest
