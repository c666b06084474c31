/*
 * Decodes small synthetic images through Pipe and compares each sample with an independently
 * computed array. A case is turned into coefficients by forward(), which a memory store and its
 * client supply to a DecodeBase; decode() then creates a pipe for one scale and region and fills
 * it strip by strip from the top, and expectRect() checks the result against expected(). Other
 * tests cover refused geometry, the order in which rows must be requested, and the 32-bit
 * arithmetic of the lifting steps.
 */
#include <gtest/gtest.h>

#include <memory>

#include "DecodeBase.h"
#include "DecodeTestSupport.h"
#include "Pipe.h"
#include "QG3Lifting.h"
#include "QG3Status.h"
#include "QNMath.h"

namespace pipetest {

using namespace Quenlo;
using namespace Quenlo::decodetest;

namespace {

struct Case {
    uint32_t w, h;
    uint8_t levels;
    uint16_t S;
    uint16_t bands;
    int64_t clip;  // low-pass values beyond ±clip go to the overflow bands
    bool yiq;
};

// The image at scale z as the pipe must give it.
Array expected(const Coded& coded, const Image& image, const Case& c, uint16_t b, int z) {
    // At the coarsest scale no level is synthesised, so the clipped low-pass values come out as
    // they are: with a clip of 40, a value of 75 is expected as 40. One scale finer the overflow
    // bands have been added back, and the full values are expected.
    if (z == int(c.levels)) {
        Array a = coded.lowpass[b][z];
        for (auto& v : a.v) v = std::clamp<int64_t>(v, -c.clip, c.clip);
        return a;
    }
    if (z >= 0) return coded.lowpass[b][z];
    // Negative scales enlarge the original: each step synthesises one level with all detail bands
    // zero, so a 13 by 9 image becomes 26 by 18 at z = -1. One zero array can serve as two bands
    // because their sizes agree.
    Array cur{c.w, c.h, std::vector<int64_t>(image[b].begin(), image[b].end())};
    for (int k = 0; k < -z; ++k) {
        const uint32_t w = cur.w * 2, h = cur.h * 2;
        Array zl{cur.w, cur.h, std::vector<int64_t>(cur.v.size())};
        Array hl{cur.w, cur.h, std::vector<int64_t>(cur.v.size())};
        cur = synthesiseLevel(cur, hl, zl, hl, w, h);
    }
    return cur;
}

struct Decoded {
    QNStatus status = 0;
    std::vector<std::vector<int>> bands;
};

// Strip heights are used in turn and repeated: {1, 2, 5} from row 0 asks for rows 0, 1 to 2, 3 to
// 7, then 8. The first failure ends the decode, leaving the remaining rows at zero.
Decoded decode(DecodeBase& base, const Case& c, int z, const QNIGeomRect<int, true>& rect,
               std::vector<int> strips) {
    Decoded out;
    const uint32_t w = uint32_t(QNMath::projectImageDimension(int(c.w), z));
    const uint32_t h = uint32_t(QNMath::projectImageDimension(int(c.h), z));
    // The second form takes the number of levels to synthesise, 4 for three levels at z = -1, and
    // refuses 0; the coarsest scale therefore needs the first form.
    std::unique_ptr<Pipe> pipe(
        z == int(c.levels) ? Pipe::create(h, w, int8_t(z), c.bands, rect)
                           : Pipe::create(uint8_t(c.levels - z), h, w, c.bands, rect, int8_t(z)));
    if (!pipe) {
        out.status = QN_STS_QG3_BAD_ARGUMENT;
        return out;
    }
    const uint32_t rw = uint32_t(rect.getWidth());
    out.bands.assign(c.bands, std::vector<int>(uint64_t(rw) * rect.getHeight()));
    int y = rect.y0;
    size_t k = 0;
    while (y <= rect.y1) {
        const int n = strips[k % strips.size()];
        ++k;
        // Rectangles include their last row and column, hence the - 1, and the last strip is cut
        // at the region's end.
        const QNIGeomRect<int, true> rows{rect.x0, y, rect.x1, std::min(rect.y1, y + n - 1)};
        std::vector<int*> p;
        for (auto& band : out.bands) p.push_back(band.data() + uint64_t(y - rect.y0) * rw);
        out.status = pipe->fillPipe(rows, p.data(), rw, base);
        if (out.status != 0) return out;
        y = rows.y1 + 1;
    }
    return out;
}

// Output is indexed from the region's corner, the expected array from the image's corner, so an
// offset error in a partial region shows up as a mismatch.
void expectRect(const Decoded& d, const Coded& coded, const Image& image, const Case& c, int z,
                const QNIGeomRect<int, true>& rect) {
    ASSERT_EQ(d.status, 0u);
    const uint32_t rw = uint32_t(rect.getWidth());
    for (uint16_t b = 0; b < c.bands; ++b) {
        const Array want = expected(coded, image, c, b, z);
        for (int y = rect.y0; y <= rect.y1; ++y)
            for (int x = rect.x0; x <= rect.x1; ++x)
                ASSERT_EQ(d.bands[b][uint64_t(y - rect.y0) * rw + (x - rect.x0)],
                          want.at(uint32_t(x), uint32_t(y)))
                    << "band " << b << " z " << z << " at " << x << "," << y;
    }
}

// The two 37 by 21 cases differ only in the clip, which makes the second one depend on the
// overflow bands. The thin and the deep cases reach scales with a side under three samples, which
// the pipe refuses.
const Case kCases[] = {
    {16, 16, 2, 8, 1, 1 << 20, false}, {13, 9, 2, 4, 1, 1 << 20, false},
    {37, 21, 3, 8, 3, 1 << 20, true},  {37, 21, 3, 8, 3, 40, true},
    {21, 6, 2, 4, 4, 100, false},      {40, 3, 1, 16, 1, 1 << 20, false},
    {7, 30, 4, 4, 1, 30, false},       {24, 17, 5, 8, 3, 1 << 20, false},
    {9, 9, 6, 4, 1, 10, false},
};

TEST(Pipe, RoundTripAtEveryScaleAndRegion) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " L" << int(c.levels) << " S" << c.S
                                        << " bands " << c.bands << " clip " << c.clip);
        const Image image = makeImage(c.w, c.h, c.bands, 0, 255, c.w * 31 + c.h);
        const Coded coded = forward(image, c.w, c.h, c.levels, c.clip, c.yiq);
        QG3ImageInfo info = makeInfo(c.w, c.h, c.levels, c.S, c.bands, c.yiq);
        MemoryPlaneStore store(info);
        MemoryPlaneStoreClient client(store, coded);
        for (int threads : {1, 3}) {
            DecodeBase base(info, client, nullptr, threads);
            ASSERT_EQ(base.getConstructionStatus(), 0u);
            for (int z = -1; z <= int(c.levels); ++z) {
                const int w = QNMath::projectImageDimension(int(c.w), z);
                const int h = QNMath::projectImageDimension(int(c.h), z);
                const QNIGeomRect<int, true> full{0, 0, w - 1, h - 1};
                if (w < 3 || h < 3) {
                    EXPECT_EQ(decode(base, c, z, full, {4}).status, QN_STS_QG3_BAD_ARGUMENT);
                    continue;
                }
                expectRect(decode(base, c, z, full, {1, 2, 5}), coded, image, c, z, full);
                // The | 1 makes both starting offsets odd. For 37 by 21 the region runs from
                // column 13 to 29 and row 5 to 19; at a height of 3 both arguments of max are 1
                // and one row is left.
                const QNIGeomRect<int, true> part{w / 3 | 1, h / 4 | 1, w - 1 - w / 5,
                                                  std::max(h / 4 | 1, h - 2)};
                expectRect(decode(base, c, z, part, {3}), coded, image, c, z, part);
                // The partial decode runs on the cache the full one left behind; the next scale
                // starts without it.
                base.invalidateCache();
            }
        }
    }
}

TEST(Pipe, RefusesBadGeometryAndRows) {
    const QNIGeomRect<int, true> r{0, 0, 9, 9};
    // Height comes before width. The rectangle fits the two rows, so it is the height below three
    // that is refused. The next calls have no bands, a last column of 10 where 9 is the limit, a
    // reversed rectangle and no levels.
    EXPECT_EQ(Pipe::create(1, 2, 10, 1, {0, 0, 9, 1}, 0), nullptr);
    EXPECT_EQ(Pipe::create(1, 10, 10, 0, r, 0), nullptr);
    EXPECT_EQ(Pipe::create(1, 10, 10, 1, {0, 0, 10, 9}, 0), nullptr);
    EXPECT_EQ(Pipe::create(1, 10, 10, 1, {3, 0, 2, 9}, 0), nullptr);
    EXPECT_EQ(Pipe::create(0, 10, 10, 1, r, 0), nullptr);

    const Case c{10, 10, 1, 8, 1, 1 << 20, false};
    const Image image = makeImage(c.w, c.h, 1, 0, 255, 1);
    const Coded coded = forward(image, c.w, c.h, 1, c.clip, false);
    QG3ImageInfo info = makeInfo(c.w, c.h, 1, c.S, 1, false);
    MemoryPlaneStore store(info);
    MemoryPlaneStoreClient client(store, coded);
    DecodeBase base(info, client, nullptr, 1);
    std::unique_ptr<Pipe> pipe(Pipe::create(1, 10, 10, 1, r, 0));
    ASSERT_NE(pipe, nullptr);
    std::vector<int> row(10 * 10);
    int* out[1] = {row.data()};
    EXPECT_EQ(pipe->fillPipe({0, 3, 9, 2}, out, 10, base), QN_STS_QG3_BAD_ARGUMENT);
    EXPECT_EQ(pipe->fillPipe({0, 0, 9, 4}, out, 10, base), 0u);
    // Rows 0 to 4 are already delivered, so a request starting at row 2 is refused, and so is one
    // that runs to row 10. Neither moves the pipe: the request for rows 5 to 9 still continues
    // where the good one ended.
    EXPECT_EQ(pipe->fillPipe({0, 2, 9, 5}, out, 10, base), QN_STS_QG3_BAD_ARGUMENT);
    EXPECT_EQ(pipe->fillPipe({0, 5, 9, 10}, out, 10, base), QN_STS_QG3_BAD_ARGUMENT);
    EXPECT_EQ(pipe->fillPipe({0, 5, 9, 9}, out, 10, base), 0u);
}

}  // namespace

// The 32-bit forms of the rounded halves and quarters of a sum give the 64-bit results for every
// remainder and sign, up to the ends of the range where the sum itself would overflow 32 bits.
TEST(Pipe, SplitSumsRoundAsWideSums) {
    std::vector<int> values;
    for (int v = -70; v <= 70; ++v) values.push_back(v);
    // Twice 2^30 is 2^31, one more than a 32-bit int holds, and the last value doubled falls just
    // below the negative end.
    for (int64_t v :
         {int64_t(INT32_MIN), int64_t(INT32_MIN) + 1, int64_t(INT32_MIN) + 2,
          int64_t(INT32_MIN) + 3, int64_t(INT32_MAX) - 3, int64_t(INT32_MAX) - 2,
          int64_t(INT32_MAX) - 1, int64_t(INT32_MAX), int64_t(1) << 30, -(int64_t(1) << 30) - 1})
        values.push_back(int(v));
    for (int a : values)
        for (int b : values) {
            ASSERT_EQ(QG3Lifting::rhe4Sum(a, b), QG3Lifting::rhe4(int64_t(a) + b)) << a << " " << b;
            ASSERT_EQ(QG3Lifting::rhe2Sum(a, b), QG3Lifting::rhe2(int64_t(a) + b)) << a << " " << b;
            // A difference such as INT32_MIN - 1 does not fit in 32 bits; sub must then agree with
            // whatever narrow makes of the wide result.
            ASSERT_EQ(QG3Lifting::sub(a, b), QG3Lifting::narrow(int64_t(a) - b));
        }
}

}  // namespace pipetest
