/*
 * Checks the numeric rules of QG2 decoding on small inputs with known answers: wavelet constants
 * and synthesis, subband numbering and weights, dequantisation, colour conversion, support
 * mapping, block lookup and plane ownership. No QG2 file is read; a database description filled in
 * by hand stands in wherever a class needs one. The tests share no state, so they can run in any
 * order. Expected values are compared bit for bit or exactly where rounding is part of the rule,
 * and with a tolerance elsewhere.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Array2D.h"
#include "QG2Block.h"
#include "QG2BlockIter.h"
#include "QG2DBInfo.h"
#include "QG2Decoder.h"
#include "QG2DitherTable.h"
#include "QG2HuffmanDecode.h"
#include "QG2ScalarQuantizer.h"
#include "QG2Subband.h"
#include "QG2SubbandInfo.h"
#include "QG2TestWriter.h"
#include "QNIPixel.h"
#include "QNISceneBuffer.h"
#include "QNUtilException.h"

namespace Quenlo {
namespace {

using Rect = QNIGeomRect<int, true>;

// Copying the bytes with memcpy is defined behaviour, where reading the float through an integer
// pointer would not be. Comparing bits catches a change in the last place of a constant.
uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

TEST(QG2Rules, LiftingConstantsHaveTheirBits) {
    EXPECT_EQ(bitsOf(QG2Subband::Lift1), 0xBEE31354u);
    EXPECT_EQ(bitsOf(QG2Subband::Lift2), 0xBF620676u);
    EXPECT_EQ(bitsOf(QG2Subband::Lift3), 0x3D5901AEu);
    EXPECT_EQ(bitsOf(QG2Subband::Lift4), 0x3FCB0674u);
    EXPECT_EQ(bitsOf(QG2Subband::K2f), 0x3FA929E0u);
    // In K the low 29 bits are zero, so this double holds a value of float precision; LevelGain
    // uses the full double mantissa. Writing either constant with more or fewer digits changes
    // these bits.
    uint64_t k;
    std::memcpy(&k, &QG2Subband::K, 8);
    EXPECT_EQ(k, 0x3FF264C7A0000000ull);
    std::memcpy(&k, &QG2Subband::LevelGain, 8);
    EXPECT_EQ(k, 0x3FF8369795E545DDull);
}

// Forward transform of a whole signal, the four steps undone in double precision.
std::vector<float> analyse(const std::vector<double>& signal, std::vector<float>& high) {
    std::vector<double> x = signal;
    const int n = int(x.size());
    // Mirrors an index at both ends without repeating the end sample. With n = 5 the period is 8:
    // index -1 becomes 7 and then 1, and index 5 becomes 3.
    auto at = [&](int i) {
        if (n == 1) return x[0];
        const int p = 2 * (n - 1);
        i %= p;
        if (i < 0) i += p;
        return x[size_t(i >= n ? p - i : i)];
    };
    const double c[4] = {QG2Subband::Lift1, QG2Subband::Lift2, QG2Subband::Lift3,
                         QG2Subband::Lift4};
    // The steps run from last to first, 3 and 1 on odd samples, 2 and 0 on even ones. The period
    // is even, so mirroring keeps parity: a step reads only samples it does not write, and can
    // work in place. A single sample has no neighbours and passes through unchanged.
    if (n > 1)
        for (int s = 3; s >= 0; --s)
            for (int i = s % 2; i < n; i += 2) x[size_t(i)] -= (at(i - 1) + at(i + 1)) * c[s];
    std::vector<float> low;
    high.clear();
    // Even positions are low-pass and odd ones high-pass, so an odd length gives the extra sample
    // to the low half: n = 5 yields 3 and 2.
    for (int i = 0; i < n; ++i) (i % 2 ? high : low).push_back(float(x[size_t(i)]));
    return low;
}

// Feeds a constant into one half at a time, which isolates the gain of each filter, then checks
// round trips and single-sample windows.
TEST(QG2Rules, OneDimensionalSynthesis) {
    std::vector<float> low(5, 1.0f), high(5, 0.0f), out(10);
    // The output bounds are inclusive: 0 to 9 asks for ten samples, built from five low and five
    // high ones.
    QG2Subband::us_conv(out.data(), 0, 9, low.data(), high.data(), 1, 5, 5);
    for (float v : out) EXPECT_NEAR(v, 0.812893f, 1e-6f);
    EXPECT_EQ(out[0], 0.81289303f);
    std::fill(low.begin(), low.end(), 0.0f);
    std::fill(high.begin(), high.end(), 1.0f);
    QG2Subband::us_conv(out.data(), 0, 9, low.data(), high.data(), 1, 5, 5);
    // A constant high band comes out as an alternating signal, negative at even positions and
    // positive at odd ones.
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(out[size_t(i)], i % 2 ? 0.615087f : -0.615087f, 1e-6f);

    // Every length, short signals included, gives the analysed signal back; a part of the output
    // equals the same part of the whole.
    for (int n = 1; n <= 12; ++n) {
        SCOPED_TRACE(n);
        std::vector<double> x;
        // The ramp added to the sine keeps the signal from being symmetric, so a wrong mirror or a
        // swapped sample shows up.
        for (int i = 0; i < n; ++i) x.push_back(std::sin(1.7 * i) * 50 + i);
        std::vector<float> h;
        const std::vector<float> l = analyse(x, h);
        std::vector<float> whole(static_cast<size_t>(n));
        QG2Subband::us_conv(whole.data(), 0, n - 1, l.data(), h.data(), 1, int(l.size()),
                            int(h.size()));
        for (int i = 0; i < n; ++i) EXPECT_NEAR(whole[size_t(i)], x[size_t(i)], 1e-3);
        // Asks for each sample alone. The result must equal the one from the whole line exactly,
        // so the arithmetic for a sample may not depend on where the window starts.
        for (int a0 = 0; a0 < n; ++a0) {
            // The child supports of [a0, a0] start at ceil((a0 - 3) / 2) and ceil((a0 - 5) / 2).
            const int lowStart = a0 > 3 ? (a0 - 2) / 2 : 0;
            // Adding one before the integer division rounds up, and the guard keeps the start at 0
            // near the left end. For a0 = 7 the low start is 2 and the high start is 1.
            const int highStart = a0 > 5 ? (a0 - 4) / 2 : 0;
            float part;
            // The pointers are moved to the first sample needed, but the counts stay those of the
            // full halves, because the mirror at the far end depends on them. With n = 1 there is
            // no high half and null is passed.
            QG2Subband::us_conv(&part, a0, a0, l.data() + lowStart,
                                h.empty() ? nullptr : h.data() + highStart, 1, int(l.size()),
                                int(h.size()));
            EXPECT_EQ(part, whole[size_t(a0)]) << a0;
        }
    }
}

TEST(QG2Rules, ChildSupports) {
    struct Case {
        Rect parent;
        int full, kx;
        Rect child;
    } cases[] = {
        {{0, 0, 0, 0}, 100, 0, {0, 0, 3, 3}},
        {{0, 0, 0, 0}, 100, 1, {0, 0, 2, 2}},
        {{20, 20, 30, 30}, 100, 0, {9, 9, 16, 16}},
        {{20, 20, 30, 30}, 100, 1, {8, 8, 16, 16}},
        {{95, 95, 99, 99}, 100, 0, {46, 46, 49, 49}},
        {{0, 0, 0, 0}, 1, 1, {0, 1, -1, 0}},  // no high-pass samples: empty
    };
    // For the parent 20 to 30 the low child starts at ceil(17 / 2) = 9 and the high child at
    // ceil(15 / 2) = 8. For 95 to 99 the low child ends at 49, the last of its 50 samples. An
    // empty range has its end one below its start.
    for (const Case& c : cases) {
        EXPECT_EQ(QG2DBInfo::getChildSupport(c.parent, c.full, c.full, c.kx, c.kx), c.child)
            << c.parent.x0 << " " << c.kx;
    }
}

// Walks depth first and visits the low-low child before its three siblings, so leaves of the
// deepest level come first. The numbering test relies on this order matching the leaf index.
void collectLeaves(const QG2Subband* node, std::vector<const QG2Subband*>& out) {
    if (node->isLeaf()) {
        out.push_back(node);
        return;
    }
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}})
        collectLeaves(node->getChild(x, y), out);
}

// Stands in for a database read from a file: the size, level count and band count go straight to
// init().
class TestDB : public QG2DBInfo {
public:
    TestDB(uint32_t w, uint32_t h, uint32_t levels, uint32_t bands)
        : QG2DBInfo(nullptr, false, false) {
        const uint8_t version[3] = {1, 0, 1};
        init(w, h, levels, bands, version);
    }
    QG2DBInfo* clone() override { return nullptr; }
};

// A root at level L of a three-level image has 3 - L levels below it and so 3 * (3 - L) + 1
// leaves: 10 at level 0, 7 at level 1. Level -1 adds one more split, hence 13. The root's own
// three detail leaves come last, so the first of them has index leaves - 3.
TEST(QG2Rules, LeafNumberingAndWeights) {
    const TestDB db(64, 64, 3, 1);
    struct Case {
        int level, leaves, rootHL;
    } cases[] = {{0, 10, 7}, {1, 7, 4}, {-1, 13, 10}, {3, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        std::unique_ptr<QG2Subband> root(QG2Subband::subband_init(db, {0, 0, 3, 3}, c.level));
        std::vector<const QG2Subband*> leaves;
        collectLeaves(root.get(), leaves);
        ASSERT_EQ(int(leaves.size()), c.leaves);
        for (size_t i = 0; i < leaves.size(); ++i) EXPECT_EQ(leaves[i]->getLeafIndex(), int(i));
        // At level 3 the root is itself the only leaf and has no children to ask, so the 0 in that
        // case is not compared.
        if (!root->isLeaf()) {
            EXPECT_EQ(root->getChild(1, 0)->getLeafIndex(), c.rootHL);
        }
    }
    std::unique_ptr<QG2Subband> root(QG2Subband::subband_init(db, {0, 0, 3, 3}, 0));
    EXPECT_EQ(root->getWeight(), 1.0f);
    // A high direction contributes InvK and a low one K. The product is formed in double and
    // rounded to float once; rounding the factors first could change the last bit.
    EXPECT_EQ(root->getChild(1, 0)->getWeight(), float(QG2Subband::K * QG2Subband::InvK));
    EXPECT_EQ(root->getChild(1, 1)->getWeight(), float(QG2Subband::InvK * QG2Subband::InvK));
    // The image has columns 0 to 63, so a right edge of 64 must be refused with 8008. FAIL() is
    // reached only when nothing was thrown.
    try {
        QG2Subband::subband_init(db, {0, 0, 64, 3}, 0);
        FAIL();
    } catch (const QNUtilException& e) {
        EXPECT_EQ(e.status, 8008u);
    }
    // Level 4 lies beyond the three levels of this image, which has its own status, 8009.
    try {
        QG2Subband::subband_init(db, {0, 0, 0, 0}, 4);
        FAIL();
    } catch (const QNUtilException& e) {
        EXPECT_EQ(e.status, 8009u);
    }
}

TEST(QG2Rules, Dequantisation) {
    const Rect rect{0, 0, 4, 0};
    const int32_t in[5] = {1, -1, 46, 0, -46};
    float out[5];
    QG2ScalarQuantizer(rect, nullptr).decode(out, in, 2.0f);
    // A non-zero index moves 0.06 away from zero before scaling: 1 gives (1 + 0.06) * 2 = 2.12 and
    // -46 gives -92.12. Zero stays exactly zero without dither.
    const float expect[5] = {2.12f, -2.12f, 92.12f, 0.0f, -92.12f};
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(out[i], expect[i]);
    // With a bin width of 0 the dither must vanish as well, since it is scaled by the bin width.
    const uint8_t dither[2] = {5, 7};
    QG2ScalarQuantizer(rect, dither).decode(out, in, 0.0f);
    for (float v : out) EXPECT_EQ(v, 0.0f);

    // Dither: rectangle corner (124, 121) with offsets (5, 7) starts at table row 0, column 1.
    const Rect wide{124, 121, 124 + 129, 122};
    // The rectangle is 130 columns by 2 rows, two columns more than the table's 128, so each row
    // has to wrap.
    std::vector<int32_t> zeros(260, 0);
    std::vector<float> values(260);
    QG2ScalarQuantizer(wide, dither).decode(values.data(), zeros.data(), 1.0f);
    // A zero index under dither yields minus the table entry. Column (124 + 5) mod 128 = 1 comes
    // first, and 127 samples later the column has wrapped to 0; the second row moves on to table
    // row 1.
    EXPECT_EQ(values[0], -dither_table[0][1]);
    EXPECT_EQ(values[127], -dither_table[0][0]);
    EXPECT_EQ(values[130 + 127], -dither_table[1][0]);
    EXPECT_EQ(dither_table[0][0], -0.164586f);
    EXPECT_EQ(dither_table[127][127], 0.188835f);
    // The last row lies above the first, so there is nothing to decode; the call only has to
    // return.
    const Rect noRows{0, 1, 4, 0};
    QG2ScalarQuantizer(noRows, dither).decode(out, in, 1.0f);
}

// One pixel of stored planes and the bands expected from it. Values left out are zero, and out is
// ignored when status is not 0.
struct ColourCase {
    uint32_t bands;
    QNIDataType type;
    float in[4];
    float out[4];
    QNStatus status;
};

// Half is added to each result, then integer types clamp and truncate. For Y = 100, I = 10, red is
// 100 + 9.45 + 0.5 = 109.95 and gives 109; green is 97.6 and gives 97. Float output keeps the
// half, so 10.25 becomes 10.75, but negative results still end at 0.
TEST(QG2Rules, ColourConversion) {
    const ColourCase cases[] = {
        {3, QNIDataType::UINT8, {100, 0, 0}, {100, 100, 100}, 0},
        {3, QNIDataType::UINT8, {300, 0, 0}, {255, 255, 255}, 0},
        {3, QNIDataType::UINT8, {-5, 0, 0}, {0, 0, 0}, 0},
        {3, QNIDataType::UINT8, {254.6f, 0, 0}, {255, 255, 255}, 0},
        {3, QNIDataType::FLOAT32, {10.25f, 0, 0}, {10.75f, 10.75f, 10.75f}, 0},
        {3, QNIDataType::UINT16, {70000, 0, 0}, {65535, 65535, 65535}, 0},
        {3, QNIDataType::UINT8, {100, 10, 0}, {109, 97, 89}, 0},
        {1, QNIDataType::UINT8, {41.7f}, {42}, 0},
        {1, QNIDataType::FLOAT32, {-3}, {0}, 0},
        {4, QNIDataType::UINT8, {255, 0, 0, 0}, {0, 0, 0, 0}, 0},
        {4, QNIDataType::UINT8, {0, 0, 0, 0}, {0, 0, 0, 255}, 0},
        {4, QNIDataType::UINT8, {0, 0, 0, 600}, {255, 255, 255, 0}, 0},
        {4, QNIDataType::FLOAT32, {0, 0, 0, 0}, {}, 8118},
        {3, QNIDataType::SINT16, {0, 0, 0}, {}, 50001},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bands << " " << c.in[0] << " " << int(c.type));
        TestDB db(1, 1, 0, c.bands);
        QG2DBInfo* database = &db;
        QG2Decoder decoder(database, nullptr);
        QNISceneBuffer buffer(QNIPixel(qg2TestColorSpace(c.bands), uint16_t(c.bands), c.type), 1,
                              1);
        float planes[4][1] = {{c.in[0]}, {c.in[1]}, {c.in[2]}, {c.in[3]}};
        float* p[4] = {planes[0], planes[1], planes[2], planes[3]};
        ASSERT_EQ(decoder.extractFromYIQFloats(buffer, 1, 1, p), c.status);
        // A refused combination leaves no pixel to compare.
        if (c.status) continue;
        for (uint32_t b = 0; b < c.bands; ++b) {
            const void* d = buffer.getBandData(uint16_t(b));
            const float v = c.type == QNIDataType::FLOAT32  ? *static_cast<const float*>(d)
                            : c.type == QNIDataType::UINT16 ? *static_cast<const uint16_t*>(d)
                                                            : *static_cast<const uint8_t*>(d);
            EXPECT_EQ(v, c.out[b]) << b;
        }
    }
}

// A row of bytes is converted many pixels at a time: each pixel comes out as it does alone,
// edge values (NaN, infinities, negative zero, just below and above the ends) included.
TEST(QG2Rules, ColourConversionOfARowAsOfEachPixel) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float values[] = {0.0f,  -0.0f, 0.49f, 0.5f, 254.49f, 254.5f, 255.0f, 300.0f,
                            -1.0f, nan,   inf,   -inf, 1e30f,   127.3f, -0.6f,  17.0f};
    // 37 is not a multiple of 4, 8, 16 or 32, so a loop over groups of pixels also has leftovers
    // to handle.
    const uint32_t width = 37;
    float planes[3][width];
    // The first plane cycles through the sixteen values; the other two step by 5, which shares no
    // factor with 16, so edge values meet in differing combinations.
    for (uint32_t c = 0; c < width; ++c)
        for (uint32_t b = 0; b < 3; ++b)
            planes[b][c] = b == 0 ? values[c % 16] : values[(5 * c + 7 * b) % 16] * 0.5f;
    TestDB db(width, 1, 0, 3);
    QG2DBInfo* database = &db;
    QG2Decoder decoder(database, nullptr);
    const QNIPixel pixel(qg2TestColorSpace(3), 3, QNIDataType::UINT8);
    QNISceneBuffer row(pixel, width, 1), one(pixel, 1, 1);
    float* p[4] = {planes[0], planes[1], planes[2], nullptr};
    ASSERT_EQ(decoder.extractFromYIQFloats(row, width, 1, p), 0u);
    for (uint32_t c = 0; c < width; ++c) {
        SCOPED_TRACE(c);
        // The single pixel is read from the same planes at column c, so the row conversion must
        // have left them unchanged.
        float* q[4] = {planes[0] + c, planes[1] + c, planes[2] + c, nullptr};
        ASSERT_EQ(decoder.extractFromYIQFloats(one, 1, 1, q), 0u);
        for (uint16_t b = 0; b < 3; ++b)
            EXPECT_EQ(static_cast<const uint8_t*>(row.getBandData(b))[c],
                      *static_cast<const uint8_t*>(one.getBandData(b)));
    }
}

// Level L halves the 100 x 60 image L times and a negative level doubles it, so level 1 accepts
// columns up to 49 and level -1 up to 199. A rectangle one past the edge gives 8117, and so does
// level -40.
TEST(QG2Rules, SupportMapping) {
    TestDB db(100, 60, 3, 1);
    Rect out;
    int level;
    EXPECT_EQ(db.getRealSupport({0, 0, 99, 59}, 0, out, level), 0u);
    EXPECT_EQ(out, (Rect{0, 0, 99, 59}));
    EXPECT_EQ(db.getRealSupport({0, 0, 100, 59}, 0, out, level), 8117u);
    EXPECT_EQ(db.getRealSupport({10, 5, 49, 29}, 1, out, level), 0u);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(db.getRealSupport({0, 0, 50, 29}, 1, out, level), 8117u);
    EXPECT_EQ(db.getRealSupport({0, 0, 199, 119}, -1, out, level), 0u);
    EXPECT_EQ(db.getRealSupport({0, 0, 0, 0}, -40, out, level), 8117u);
    uint32_t w, h;
    db.getDimsAtScale(2, w, h);
    EXPECT_EQ(w, 25u);
    EXPECT_EQ(h, 15u);
    db.getDimsAtScale(-20, w, h);
    // 100 << 20 still fits in 32 bits, so a large enlargement has to come out exact.
    EXPECT_EQ(w, 100u << 20);
    // From here requests count from the corner of the window: (0, 0) maps to (10, 20), and column
    // 50 lies outside although the image itself goes on.
    db.setVirtualSupport({10, 20, 59, 49}, 0);
    EXPECT_EQ(db.getRealSupport({0, 0, 49, 29}, 0, out, level), 0u);
    EXPECT_EQ(out, (Rect{10, 20, 59, 49}));
    EXPECT_EQ(db.getRealSupport({0, 0, 50, 29}, 0, out, level), 8117u);
}

// Blocks handed out by index, so an iteration shows which blocks it visits.
class GridInfo : public QG2SubbandInfo {
public:
    explicit GridInfo(const QG2DBInfo& db) : QG2SubbandInfo(0, db) {}
    // Each call makes a new block that carries only its index; owned = true hands it to the caller
    // to delete.
    QNStatus getBlock(uint32_t index, QG2Block*& block, bool& owned) override {
        block = new QG2Block(1);
        block->set(index, {0, 0, 0, 0});
        owned = true;
        return 0;
    }
};

// Returns block indices in the order visited. The iteration is over when getBlock() gives null,
// which for a rectangle outside the grid is right after begin().
std::vector<uint32_t> visit(QG2SubbandInfo& info, const Rect& rect) {
    std::vector<uint32_t> seen;
    QG2BlockIter it(info);
    EXPECT_EQ(it.begin(rect), 0u);
    while (it.getBlock()) {
        seen.push_back(it.getBlock()->getIndex());
        EXPECT_EQ(it.next(), 0u);
    }
    return seen;
}

// A block is found from every grid cell it covers, once; a regular grid visits the same blocks
// as the same tiling given by rectangles.
TEST(QG2Rules, BlockGrid) {
    const TestDB db(10, 10, 0, 1);
    const uint8_t dither[2] = {0, 0};
    // A spans the top; B and C split the rows below it.
    const Rect irregular[] = {{0, 0, 9, 3}, {0, 4, 4, 9}, {5, 4, 9, 9}};
    GridInfo grid(db);
    ASSERT_EQ(grid.init(dither, 3, irregular), 0u);
    // Rows 2 to 5 at columns 6 to 9 touch A above row 4 and C below it, hence {0, 2}. The whole
    // area crosses A in both grid columns and must still report it once.
    struct Case {
        Rect rect;
        std::vector<uint32_t> blocks;
    } cases[] = {{{6, 0, 9, 2}, {0}},
                 {{0, 0, 9, 9}, {0, 1, 2}},
                 {{6, 2, 9, 5}, {0, 2}},
                 {{4, 9, 5, 9}, {1, 2}},
                 {{10, 10, 12, 12}, {}}};
    for (const Case& c : cases)
        EXPECT_EQ(visit(grid, c.rect), c.blocks) << c.rect.x0 << "," << c.rect.y0;

    const uint32_t heights[] = {4, 4, 2}, widths[] = {3, 7};
    // Tiles are listed row by row, so the tile in row r and column k has index 2 * r + k; the
    // regular grid must number its blocks the same way for the visits to agree.
    std::vector<Rect> tiles;
    for (uint32_t r = 0, y = 0; r < 3; y += heights[r++])
        for (uint32_t k = 0, x = 0; k < 2; x += widths[k++])
            tiles.push_back({int(x), int(y), int(x + widths[k]) - 1, int(y + heights[r]) - 1});
    GridInfo regular(db), listed(db);
    ASSERT_EQ(regular.init(dither, 3, heights, 2, widths), 0u);
    ASSERT_EQ(listed.init(dither, uint32_t(tiles.size()), tiles.data()), 0u);
    for (const Rect& r : {Rect{0, 0, 9, 9}, Rect{2, 3, 3, 8}, Rect{5, 9, 9, 9}, Rect{0, 0, 0, 0}})
        EXPECT_EQ(visit(regular, r), visit(listed, r));
    // Column 1 spans 3 to 9 after a width of 3, and row 1 spans 4 to 7 after a height of 4.
    EXPECT_EQ(regular.getBlockSupport(1, 1), (Rect{3, 4, 9, 7}));
}

// A plane taken from another array moves with its owner: the one it replaces is freed, the
// source keeps none, and copying out frees the taker's planes (the leak check sees a slip).
TEST(QG2Rules, ArrayPlanesMoveWithTheirOwners) {
    Array2D<float> stack(2, 3, 2), single(1, 3, 2), target(2, 3, 2);
    ASSERT_TRUE(stack.memalloc());
    ASSERT_TRUE(single.memalloc());
    // Six values fill the whole 3 x 2 plane, so any element of the moved plane can be recognised
    // later.
    std::fill_n(single.plane(0), 6, 4.0f);
    float* const taken = single.plane(0);
    stack.set_band(single, 1);
    EXPECT_EQ(stack.plane(1), taken);
    EXPECT_EQ(single.plane(0), nullptr);
    EXPECT_THROW(stack.set_band(single, 0), QNUtilException);  // nothing left to take
    ASSERT_TRUE(target.memalloc());
    stack.insert(target, 0, 0);
    EXPECT_FALSE(stack.hasPlanes());
    EXPECT_EQ(target.row(1, 1)[2], 4.0f);
    // Band 0 was not written in either array, so this expects freshly allocated planes to hold
    // zeros.
    EXPECT_EQ(target.row(0, 1)[2], 0.0f);
}

}  // namespace
}  // namespace Quenlo
