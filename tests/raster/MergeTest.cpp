/*
 * Checks how a scene buffer decides which pixels of another buffer to take over, and how it then
 * copies them. The decision is held as a mask of column runs per row: buildMask weighs a source
 * against a destination, calculateMask looks at one buffer alone, and mergeData imports source
 * pixels by the same rules. No-data pixels, a threshold on squared distances, the magnification
 * and the source alpha steer the outcome. Tables of cases run over tiny buffers, so expected
 * results can be worked out by hand. shiftNoDataValue is checked apart, for finding a replacement
 * value inside a given range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "QNICoreStatus.h"
#include "QNIMask.h"
#include "QNIMaskSource.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "RasterTestSupport.h"

namespace mergetest {

using namespace Quenlo;
using Quenlo::test::get;
using Quenlo::test::putPixel;
using CS = QNIColorSpace;
using DT = QNIDataType;
using FM = QNIPixelFillMethod;

namespace {

using Runs = std::vector<std::pair<int, int>>;

// Flattens one mask row into (first, last) column pairs. Both ends are inclusive, so {1, 2} covers
// two columns. A row without runs is a null pointer in the mask and comes back here as an empty
// list.
Runs runsOf(const QNIMask& mask, uint32_t row) {
    Runs runs;
    if (const QNIMask::Row* r = mask.getRow(row)) {
        for (const QNIMask::Run* run = r->runs(); run != r->end(); ++run) {
            runs.emplace_back(run->start, run->end);
        }
    }
    return runs;
}

QNIPixel rgbValue(DT type, double a, double b, double c) {
    QNIPixel p(CS::RGB, 3, type);
    p.getSample(0).setValueFromDouble(a);
    p.getSample(1).setValueFromDouble(b);
    p.getSample(2).setValueFromDouble(c);
    return p;
}

// A mask source that hands out a fixed mask.
class FixedMaskSource : public QNIMaskSource {
public:
    explicit FixedMaskSource(const QNIMask& mask) { m_mask.copy(mask); }
    // The scene is ignored: the same mask is handed out for any position, size or magnification.
    QNStatus getMask(const QNIScene&, QNIMask& mask) override { return mask.copy(m_mask); }
    QNStatus getArea(const QNIScene&, double& area) override {
        area = m_mask.getArea();
        return 0;
    }
    // Echoes the requested scene, so the bounding box never narrows the merge and only the mask
    // itself does.
    QNStatus getBBoxScene(const QNIScene& scene, QNIScene& bbox) const override {
        bbox = scene;
        return 0;
    }
    const char* getName() const override { return "fixed"; }
    int32_t getLayer() const override { return 0; }

private:
    QNIMask m_mask;
};

}  // namespace

// Exact and fuzzy decisions of single source pixels against single destination pixels
// (UINT8, three bands, threshold 16: t' = 48 at magnification 1).
TEST(Merge, BuildMaskDecisions) {
    // The two no-data colours differ on purpose: a mix-up of source and destination representation
    // would change the results, for instance for a source of 0, 0, 0 over a destination of 100,
    // 100, 100.
    const QNIPixel srcNoData = rgbValue(DT::UINT8, 0, 0, 0);
    const QNIPixel dstNoData = rgbValue(DT::UINT8, 100, 100, 100);
    struct Case {
        const char* name;
        FM method;
        double mag;
        std::vector<double> src, dst;
        bool withDstNoData;
        bool imported;
    };
    // Distances are sums of squared band differences. A source at 7, 0, 0 is 49 from no-data,
    // above 48, and is imported over anything. At 6, 0, 0 it is only 36 away and is imported just
    // where the destination is itself near no-data: 103, 104, 104 gives 9 + 16 + 16 = 41 and
    // counts as near, while 104, 104, 104 gives exactly 48 and does not. At magnification 0.25 the
    // limit grows, so 81 is refused and 100 accepted.
    const Case cases[] = {
        {"exact: no-data", FM::EXACT, 1, {0, 0, 0}, {200, 200, 200}, true, false},
        {"exact: one band off", FM::EXACT, 1, {0, 0, 1}, {200, 200, 200}, true, true},
        {"fuzzy: at no-data never", FM::FUZZY, 1, {0, 0, 0}, {100, 100, 100}, true, false},
        {"fuzzy: 49 over far destination", FM::FUZZY, 1, {7, 0, 0}, {200, 200, 200}, true, true},
        {"fuzzy: 36 over far destination", FM::FUZZY, 1, {6, 0, 0}, {200, 200, 200}, true, false},
        {"fuzzy: over destination no-data", FM::FUZZY, 1, {6, 0, 0}, {100, 100, 100}, true, true},
        {"fuzzy: over destination near no-data",
         FM::FUZZY,
         1,
         {6, 0, 0},
         {103, 104, 104},
         true,
         true},
        {"fuzzy: over destination at 48", FM::FUZZY, 1, {6, 0, 0}, {104, 104, 104}, true, false},
        {"fuzzy: no destination representation", FM::FUZZY, 1, {1, 0, 0}, {9, 9, 9}, false, true},
        {"fuzzy: quarter magnification, 81",
         FM::FUZZY,
         0.25,
         {9, 0, 0},
         {200, 200, 200},
         true,
         false},
        {"fuzzy: quarter magnification, 100",
         FM::FUZZY,
         0.25,
         {10, 0, 0},
         {200, 200, 200},
         true,
         true},
        {"fuzzy: magnification 2 as 1", FM::FUZZY, 2, {7, 0, 0}, {200, 200, 200}, true, true},
        {"fuzzy: destination off its no-data",
         FM::FUZZY,
         1,
         {6, 0, 0},
         {110, 100, 100},
         true,
         false},
    };
    // Each case gets fresh 1 x 1 buffers, so the single mask bit at (0, 0) is the whole decision.
    for (const Case& c : cases) {
        QNISceneBuffer src(QNIPixel(CS::RGB, 3, DT::UINT8), 1, 1);
        QNISceneBuffer dst(QNIPixel(CS::RGB, 3, DT::UINT8), 1, 1);
        putPixel(src, 0, 0, {c.src[0], c.src[1], c.src[2]});
        putPixel(dst, 0, 0, {c.dst[0], c.dst[1], c.dst[2]});
        QNIMask mask;
        // ASSERT rather than EXPECT: after a failed call the mask would say nothing about the
        // decision.
        ASSERT_EQ(QNISceneBuffer::buildMask(c.method, c.mag, QNISceneBuffer::DefaultFuzzyThreshold,
                                            true, dst, c.withDstNoData ? &dstNoData : nullptr, src,
                                            &srcNoData, mask),
                  0u)
            << c.name;
        EXPECT_EQ(mask(0, 0), c.imported) << c.name;
    }
}

TEST(Merge, AlphaCuts) {
    struct Case {
        DT type;
        bool blend;
        double alpha;
        bool imported;
    };
    // Without blending a source pixel needs more than half opacity: 127 of 255 is refused and 128
    // accepted, and for floats exactly 0.5 is still refused. With blending any alpha above the
    // type's minimum counts, which for SINT16 is -32768, so -32767 is already imported. SINT8
    // without blending cuts at the middle of its signed range, between 0 and 1.
    const Case cases[] = {
        {DT::UINT8, false, 127, false},    {DT::UINT8, false, 128, true},
        {DT::UINT8, true, 0, false},       {DT::UINT8, true, 1, true},
        {DT::SINT8, false, 0, false},      {DT::SINT8, false, 1, true},
        {DT::UINT16, false, 32767, false}, {DT::SINT16, true, -32767, true},
        {DT::FLOAT32, false, 0.5, false},  {DT::FLOAT64, false, 0.50001, true},
    };
    for (const Case& c : cases) {
        QNISceneBuffer src(QNIPixel(CS::GRAYSCALEA, 2, c.type), 1, 1);
        QNISceneBuffer dst(QNIPixel(CS::GRAYSCALE, 1, c.type), 1, 1);
        putPixel(src, 0, 0, {0, c.alpha});
        QNIMask mask;
        // Neither no-data pixel is given, so alpha is the only thing that can keep the pixel out.
        ASSERT_EQ(
            QNISceneBuffer::buildMask(FM::EXACT, 1, 16, c.blend, dst, nullptr, src, nullptr, mask),
            0u);
        EXPECT_EQ(mask(0, 0), c.imported) << int(c.type) << " " << c.alpha;
    }
}

TEST(Merge, RunsAndRefusals) {
    // A wide, tall source over a smaller destination: the overlap's rows and columns only.
    QNISceneBuffer src(QNIPixel(CS::GRAYSCALE, 1, DT::UINT16), 8, 4);
    // The overlap is 5 columns by 3 rows, so source columns 5 to 7 and row 3 must not show up in
    // the mask.
    QNISceneBuffer dst(QNIPixel(CS::GRAYSCALE, 1, DT::UINT16), 5, 3);
    QNIPixel noData(CS::GRAYSCALE, 1, DT::UINT16);
    // The zero in column 2 equals the no-data value, since a new pixel's samples start at 0. It
    // splits the row into the runs {0, 1} and {3, 4}; the ones in columns 5 to 7 are cut off by
    // the destination's width.
    const double row1[] = {1, 1, 0, 1, 1, 1, 1, 1};
    for (uint32_t c = 0; c < 8; ++c) {
        putPixel(src, c, 0, {5});
        putPixel(src, c, 1, {row1[c]});
    }
    QNIMask mask;
    ASSERT_EQ(QNISceneBuffer::buildMask(FM::EXACT, 1, 16, true, dst, nullptr, src, &noData, mask),
              0u);
    ASSERT_EQ(mask.getNumRows(), 3u);
    EXPECT_EQ(runsOf(mask, 0), (Runs{{0, 4}}));
    EXPECT_EQ(runsOf(mask, 1), (Runs{{0, 1}, {3, 4}}));
    // Source row 2 is never written and stays at 0, so it holds nothing but no-data and gets no
    // row object at all.
    EXPECT_EQ(mask.getRow(2), nullptr);

    // A refused call must leave the caller's mask alone. The fuzzy method needs a source no-data
    // pixel to measure from and gets none here, so the 7 rows set up beforehand have to survive.
    QNIMask untouched;
    untouched.init(7);
    EXPECT_EQ(
        QNISceneBuffer::buildMask(FM::FUZZY, 1, 16, true, dst, nullptr, src, nullptr, untouched),
        QN_STS_BAD_PARAMETER);
    EXPECT_EQ(untouched.getNumRows(), 7u);
    // 5 names no known fill method, and it is refused even though the other arguments are valid.
    EXPECT_EQ(QNISceneBuffer::buildMask(FM{5}, 1, 16, true, dst, nullptr, src, &noData, mask),
              QN_STS_BAD_PARAMETER);
    // A no-data pixel that does not reach the buffer's source bands, or of another type.
    const QNIPixel byteNoData(CS::GRAYSCALE, 1, DT::UINT8);
    EXPECT_EQ(
        QNISceneBuffer::buildMask(FM::EXACT, 1, 16, true, dst, nullptr, src, &byteNoData, mask),
        QN_STS_BAD_PARAMETER);

    // 32-bit integer buffers are refused by mergeData, although both buffers and the no-data pixel
    // agree in type and band count.
    for (DT type : {DT::UINT32, DT::SINT32}) {
        QNISceneBuffer s(QNIPixel(CS::GRAYSCALE, 1, type), 2, 2),
            d(QNIPixel(CS::GRAYSCALE, 1, type), 2, 2);
        const QNIPixel nd(CS::GRAYSCALE, 1, type);
        EXPECT_EQ(d.mergeData(FM::EXACT, s, &nd, nullptr, 1, 16, true, 1), QN_STS_BAD_PARAMETER);
    }
    // The two mask functions differ in the types they take: calculateMask refuses FLOAT64, while
    // buildMask accepts it with the same no-data pixel.
    QNISceneBuffer f64(QNIPixel(CS::GRAYSCALE, 1, DT::FLOAT64), 2, 2);
    const QNIPixel f64NoData(CS::GRAYSCALE, 1, DT::FLOAT64);
    EXPECT_EQ(f64.calculateMask(FM::EXACT, 1, 16, false, &f64NoData, mask), QN_STS_BAD_PARAMETER);
    EXPECT_EQ(
        QNISceneBuffer::buildMask(FM::EXACT, 1, 16, true, f64, nullptr, f64, &f64NoData, mask), 0u);
}

TEST(Merge, MergeData) {
    const QNIPixel rgb(CS::RGB, 3, DT::UINT8);
    const QNIPixel srcNoData = rgbValue(DT::UINT8, 0, 0, 0);
    // Band 2 tells the three columns apart: 0 is exact no-data, 1 differs from no-data in that
    // band alone, and 9 is plain data.
    auto makeSource = [&] {
        QNISceneBuffer src(rgb, 3, 1);
        putPixel(src, 0, 0, {0, 0, 0});
        putPixel(src, 1, 0, {0, 0, 1});
        putPixel(src, 2, 0, {9, 9, 9});
        return src;
    };
    const QNISceneBuffer src = makeSource();
    struct Case {
        FM method;
        bool withNoData;
        QNStatus status;
        std::vector<double> band2;  // band 2 of the destination afterwards (it starts at 50)
    };
    // UNCONDITIONAL copies column 0 although it is no-data. The unknown method 3 is refused only
    // when a no-data pixel is given, and the destination then keeps its 50s. Without one the whole
    // source is imported and the method makes no difference.
    const Case cases[] = {
        {FM::EXACT, true, 0, {50, 1, 9}},
        {FM::UNCONDITIONAL, true, 0, {0, 1, 9}},
        {FM::EXACT, false, 0, {0, 1, 9}},  // nothing marks no data: everything is imported
        {FM{3}, true, QN_STS_INVALID_ARGUMENT, {50, 50, 50}},
        {FM{3}, false, 0, {0, 1, 9}},
    };
    // The destination is filled with 50, a value absent from the source, so a pixel that was not
    // imported can be told from one that was.
    for (const Case& c : cases) {
        QNISceneBuffer dst(rgb, 3, 1);
        QNIPixel fifty(CS::RGB, 3, DT::UINT8);
        fifty.setSampleValuesUint8(50);
        dst.fill(fifty);
        EXPECT_EQ(dst.mergeData(c.method, src, c.withNoData ? &srcNoData : nullptr, nullptr, 1, 16,
                                true, 1),
                  c.status);
        for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(get(dst, x, 0, 2), c.band2[x]) << x;
    }

    // Only pixels inside both the mask source's mask and the built mask are imported.
    QNIMask given;
    // The given mask has one row with the inclusive run {0, 1}, which admits columns 0 and 1 and
    // shuts out column 2.
    given.init(1);
    QNIMask::Row* row = QNIMask::Row::alloc(1);
    row->runs()[0] = {0, 1};
    given.setRow(0, row);
    FixedMaskSource* source = new FixedMaskSource(given);
    QNISceneBuffer dst(rgb, 3, 1);
    // Column 1 is in both masks and receives 1. Column 2 is data in the source, but the given mask
    // excludes it, so its 9 does not arrive.
    ASSERT_EQ(dst.mergeData(FM::EXACT, src, &srcNoData, nullptr, source, QNIScene(0, 0, 3, 1, 1),
                            16, true, 1),
              0u);
    EXPECT_EQ(get(dst, 1, 0, 2), 1);
    EXPECT_EQ(get(dst, 2, 0, 2), 0);
    // The source was made with new and is given up through release(), not delete, once the merge
    // no longer needs it.
    source->release();

    // A one-band destination cannot take a three-band source; the band counts are compared before
    // anything is imported.
    QNISceneBuffer gray(QNIPixel(CS::GRAYSCALE, 1, DT::UINT8), 3, 1);
    EXPECT_EQ(gray.mergeData(FM::EXACT, src, &srcNoData, nullptr, 1, 16, true, 1),
              QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS);
}

TEST(Merge, CalculateMask) {
    // Values 0, 1, 7, 0 against a no-data value of 0 give squared distances 0, 1, 49, 0, so the
    // outer columns are never data.
    QNISceneBuffer buf(QNIPixel(CS::GRAYSCALE, 1, DT::UINT8), 4, 1);
    putPixel(buf, 0, 0, {0});
    putPixel(buf, 1, 0, {1});
    putPixel(buf, 2, 0, {7});
    putPixel(buf, 3, 0, {0});
    const QNIPixel noData(CS::GRAYSCALE, 1, DT::UINT8);
    struct Case {
        FM method;
        double threshold, mag;
        Runs runs;
    };
    // Fuzzy with one band: t' = threshold x factor; 1 and 49 are the squared distances.
    const Case cases[] = {
        {FM::EXACT, 16, 1, {{1, 2}}},
        {FM::FUZZY, 16, 1, {{2, 2}}},
        {FM::FUZZY, 49, 1, {}},
        {FM::FUZZY, 16, 0.25, {{2, 2}}},
        {FM::FUZZY, 27, 0.25, {}},
        {FM::FUZZY, 70000, 1, {{1, 2}}},  // t' above R²: every pixel off no-data is data
    };
    for (const Case& c : cases) {
        QNIMask mask;
        ASSERT_EQ(buf.calculateMask(c.method, c.mag, c.threshold, false, &noData, mask), 0u);
        EXPECT_EQ(runsOf(mask, 0), c.runs) << c.threshold;
    }
    QNIMask mask;
    // A mask needs something to compare with, so both the unconditional method and a missing
    // no-data pixel are refused.
    EXPECT_EQ(buf.calculateMask(FM::UNCONDITIONAL, 1, 16, false, &noData, mask),
              QN_STS_BAD_PARAMETER);
    EXPECT_EQ(buf.calculateMask(FM::EXACT, 1, 16, false, nullptr, mask), QN_STS_BAD_PARAMETER);
}

TEST(Merge, ShiftNoDataValue) {
    struct Case {
        FM method;
        double lo, hi, noData, expected;
    };
    // The exact method moves by 1 and the fuzzy one by 5, the first step whose square (25) exceeds
    // 16. Moving up is preferred: 0 becomes 5, but 253 + 5 would pass 255, so 253 becomes 248. If
    // neither direction fits, the end of the range farther away is taken: 2 in 0..3 goes to 0, and
    // the tie for 2 in 0..4 goes to 4.
    const Case cases[] = {
        {FM::EXACT, 0, 255, 0, 1},     {FM::EXACT, 0, 255, 255, 254}, {FM::FUZZY, 0, 255, 0, 5},
        {FM::FUZZY, 0, 255, 253, 248}, {FM::FUZZY, 0, 3, 2, 0},       {FM::FUZZY, 0, 4, 2, 4},
    };
    for (const Case& c : cases) {
        QNIPixel lo(CS::GRAYSCALE, 1, DT::UINT8), hi = lo, nd = lo, result = lo;
        lo.setSampleValuesFromDouble(c.lo);
        hi.setSampleValuesFromDouble(c.hi);
        nd.setSampleValuesFromDouble(c.noData);
        // The threshold comes before the magnification here, the reverse of buildMask and
        // calculateMask. Both are plain numbers, so swapping them would still compile.
        QNISceneBuffer::shiftNoDataValue(c.method, 16, 1, lo, hi, nd, result);
        EXPECT_EQ(result.getSample(0).getValueAsDouble(), c.expected) << c.noData << " " << c.hi;
    }
    // 32-bit sums are formed wide: no wrap at the top of the range.
    QNIPixel lo(CS::GRAYSCALE, 1, DT::UINT32), hi = lo, nd = lo, result = lo;
    // The upward candidate is 4294967296, which lies above the range and forces the step down.
    // Wrapped to 32 bits it would be 0 and look like a valid choice.
    hi.setSampleValuesUint32(4294967295u);
    nd.setSampleValuesUint32(4294967295u);
    QNISceneBuffer::shiftNoDataValue(FM::EXACT, 16, 1, lo, hi, nd, result);
    EXPECT_EQ(result.getSampleValueUint32(0), 4294967294u);
}

}  // namespace mergetest
