/*
 * Checks the subband decoder and the wavelet decoder built on it against coefficients whose values
 * are known. A Fixture transforms a generated image and serves the coefficients from memory, so
 * each row that DecodeBase returns can be compared with the array it was coded from. The cache
 * tests depend on the order of their requests, since each request changes which block is held. The
 * last test compares strips of a partial rectangle with one unclamped decode of the whole image.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <new>
#include <stdexcept>

#include "DecodeBase.h"
#include "DecodeTestSupport.h"
#include "PipelinedWaveletDecoder.h"
#include "QG3Status.h"
#include "QNISceneBuffer.h"

namespace decodebasetest {

using namespace Quenlo;
using namespace Quenlo::decodetest;

namespace {

// The members are built in declaration order and each uses earlier ones, so the order must stay.
// The client refers to coded instead of copying it, so a test can change coefficients after
// construction and have them decoded. The clip of 1 << 20 is far above what samples of 0 to 4095
// can produce, which leaves the overflow bands all zero.
struct Fixture {
    Fixture(uint32_t w, uint32_t h, uint8_t levels, uint16_t S)
        : image(makeImage(w, h, 1, 0, 4095, 3)),
          coded(forward(image, w, h, levels, 1 << 20, false)),
          info(makeInfo(w, h, levels, S, 1, false)),
          store(info),
          client(store, coded) {}
    Image image;
    Coded coded;
    QG3ImageInfo info;
    MemoryPlaneStore store;
    MemoryPlaneStoreClient client;
};

// A client whose reads throw, as a key provider may inside an unlock.
class ThrowingClient : public MemoryPlaneStoreClient {
public:
    using MemoryPlaneStoreClient::MemoryPlaneStoreClient;
    // Zero passes the fetch on to the memory client. Tests change it between calls to make the
    // same client fail and then recover.
    int kind = 0;
    QNStatus getSubblockDataInternal(uint8_t subband, uint32_t subblock,
                                     QG3SubblockData& data) const override {
        if (kind == 1) throw QNUtilException(QN_STS_QG3_SECURITY);
        if (kind == 2) throw std::bad_alloc();
        if (kind == 3) throw std::runtime_error("provider");
        return MemoryPlaneStoreClient::getSubblockDataInternal(subband, subblock, data);
    }
};

TEST(DecodeBase, CacheHitsSpansAndBadRequests) {
    Fixture f(40, 24, 1, 8);  // subband 4 (high-high) is 20 × 12: three columns of subblocks
    for (int threads : {1, 4}) {
        DecodeBase base(f.info, f.client, nullptr, threads);
        int* rows[1];
        ASSERT_EQ(base.get_line(rows, 4, 0, 0, 19), 0u);
        EXPECT_EQ(base.getDecodeCount(4), 1u);
        EXPECT_EQ(rows[0][5], f.coded.subbands[0][4].at(5, 0));
        // Row 7 lies in the subblock row 0 to 7 that is already decoded, and columns 9 to 12 are
        // inside its span, so the count stays. The returned pointer starts at the first requested
        // column: rows[0][0] is column 9.
        ASSERT_EQ(base.get_line(rows, 4, 7, 9, 12), 0u);  // narrower, same subblock row
        EXPECT_EQ(base.getDecodeCount(4), 1u);
        EXPECT_EQ(rows[0][0], f.coded.subbands[0][4].at(9, 7));
        // Columns 9 to 12 touch only the subblock of columns 8 to 15, so the new block is 8 wide
        // and, at the bottom of a 12-row subband, 4 high.
        ASSERT_EQ(base.get_line(rows, 4, 8, 9, 12), 0u);  // next subblock row: four rows only
        EXPECT_EQ(base.getDecodeCount(4), 2u);
        EXPECT_EQ(base.getCacheBytes(), 8u * 4 * sizeof(int));  // one subblock, its four rows
        // Row 9 is in the cached subblock row, but columns 0 to 19 reach outside the cached 8 to
        // 15.
        ASSERT_EQ(base.get_line(rows, 4, 9, 0, 19), 0u);        // wider re-decodes
        EXPECT_EQ(base.getDecodeCount(4), 3u);
        EXPECT_EQ(rows[0][19], f.coded.subbands[0][4].at(19, 9));

        // Each of the three requests is one past a limit: one level has subbands 0 to 4, and
        // subband 4 has rows 0 to 11 and columns 0 to 19.
        EXPECT_EQ(base.get_line(rows, 5, 0, 0, 0), QN_STS_QG3_BAD_ARGUMENT);
        EXPECT_EQ(base.get_line(rows, 4, 12, 0, 0), QN_STS_QG3_BAD_ARGUMENT);
        EXPECT_EQ(base.get_line(rows, 4, 0, 0, 20), QN_STS_QG3_BAD_ARGUMENT);
        base.invalidateCache();
        EXPECT_EQ(base.getCacheBytes(), 0u);
    }
}

TEST(DecodeBase, AbsentSubblocksAreZero) {
    Fixture f(40, 24, 1, 8);
    // The keys are subband and subblock; the mapped value is not looked at. With subblocks 0 and 2
    // absent, only columns 8 to 15 of the first subblock row hold stored values.
    f.client.absent = {{{4, 0}, 1}, {{4, 2}, 1}};
    DecodeBase base(f.info, f.client, nullptr, 4);
    int* rows[1];
    ASSERT_EQ(base.get_line(rows, 4, 3, 0, 19), 0u);
    for (int x = 0; x < 20; ++x)
        EXPECT_EQ(rows[0][x], (x >= 8 && x < 16) ? f.coded.subbands[0][4].at(x, 3) : 0) << x;
    f.client.absent = {{{4, 0}, 1}, {{4, 1}, 1}, {{4, 2}, 1}};
    // Row 8 moves the cache to the other subblock row. Without this request, row 3 would be
    // answered from the block decoded before the absent set changed.
    ASSERT_EQ(base.get_line(rows, 4, 8, 0, 19), 0u);
    ASSERT_EQ(base.get_line(rows, 4, 3, 0, 19), 0u);
    for (int x = 0; x < 20; ++x) EXPECT_EQ(rows[0][x], 0);
}

// A block that held decoded coefficients is zeroed again for a subblock row without stored
// subblocks, while one still zero from such a row need not be: rows with and without stored
// subblocks alternate in both subblock rows (8 and 4 rows high) of subband 4.
TEST(DecodeBase, RowsWithoutSubblocksAfterStoredRowsAreZero) {
    Fixture f(40, 24, 1, 8);
    // Three columns by two rows of subblocks: every subblock of subband 4.
    const std::map<std::pair<uint8_t, uint32_t>, int> none = {
        {{4, 0}, 1}, {{4, 1}, 1}, {{4, 2}, 1}, {{4, 3}, 1}, {{4, 4}, 1}, {{4, 5}, 1}};
    const struct {
        uint32_t row;
        // Rows 3 and 8 alternate, so every step leaves the cached subblock row and must decode
        // afresh. Steps without stored subblocks follow both stored and unstored ones.
        bool stored;
    } steps[] = {{3, false}, {8, true}, {3, false}, {8, false}, {3, true}, {8, false},
                 {3, false}, {8, true}, {3, true},  {8, false}, {3, false}};
    for (int threads : {1, 4}) {
        DecodeBase base(f.info, f.client, nullptr, threads);
        int* rows[1];
        for (const auto& step : steps) {
            SCOPED_TRACE(testing::Message() << threads << " threads, row " << step.row);
            f.client.absent = step.stored ? decltype(none){} : none;
            ASSERT_EQ(base.get_line(rows, 4, step.row, 0, 19), 0u);
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(rows[0][x], step.stored ? f.coded.subbands[0][4].at(x, step.row) : 0)
                    << x;
        }
    }
}

TEST(DecodeBase, ThrowsBecomeStatusesOnEveryPath) {
    Fixture f(40, 24, 1, 8);
    ThrowingClient client(f.store, f.coded);
    const struct {
        int kind;
        QNStatus status;
    } cases[] = {{1, QN_STS_QG3_SECURITY}, {2, QN_STS_QG3_OUT_OF_MEMORY}, {3, QN_STS_FAILURE}};
    for (const auto& c : cases) {
        for (int threads : {1, 2, 8}) {
            client.kind = c.kind;
            DecodeBase base(f.info, client, nullptr, threads);
            int* rows[1];
            EXPECT_EQ(base.get_line(rows, 4, 0, 0, 19), c.status) << c.kind << " " << threads;
            // Columns 0 to 5 need a single subblock, while the full row above needs three.
            EXPECT_EQ(base.get_line(rows, 4, 0, 0, 5), c.status) << "one subblock";
            // The same decoder is asked again for the row that just failed, so a failed block must
            // not be kept as an error; only the status is checked, not the samples.
            client.kind = 0;
            ASSERT_EQ(base.get_line(rows, 4, 0, 0, 19), 0u) << "usable after a failure";
        }
    }
}

TEST(PipelinedWaveletDecoder, StripsClampAndFloats) {
    Fixture f(20, 21, 2, 4);
    // Coefficients beyond the range come out clamped to it.
    for (auto& band : f.coded.subbands)
        for (auto& v : band[0].v) v += 3000;
    // The integer pass checks clamping and the float pass checks dequantization, both on the
    // raised coefficients.
    for (bool isFloat : {false, true}) {
        QuantizationInfo q;
        q.minimum = -1.5f;
        q.maximum = 100.f;
        q.step = 0.25f;
        f.info.setQuantizationInfo(isFloat ? &q : nullptr, false);
        DecodeBase base(f.info, f.client, nullptr, 2);
        // The bounds are inclusive: columns 1 to 18 and rows 3 to 20 make the 18 × 18 buffer
        // below.
        const QNIGeomRect<int, true> rect{1, 3, 18, 20};
        std::unique_ptr<PipelinedWaveletDecoder> dec(
            PipelinedWaveletDecoder::create(rect, 2, 21, 20, 1, 0, base));
        ASSERT_TRUE(dec);
        ASSERT_EQ(dec->begin(16, 0, 4095), 0u);
        const QNIPixel pixel(QNIColorSpace::GRAYSCALE, 1,
                             isFloat ? QNIDataType::FLOAT32 : QNIDataType::UINT16);
        QNISceneBuffer all(pixel, 18, 18);
        // Odd first row: one row from begin, the rest in pairs, carried across strips.
        for (int y = 3; y <= 20; y += 5) {
            // The strip is a window into the full buffer, whose row 0 is image row 3. Strips start
            // at rows 3, 8, 13 and 18; the last has 21 - 18 = 3 rows instead of 5.
            QNISceneBuffer strip(all, 0, uint32_t(y - 3), 18, uint32_t(std::min(5, 21 - y)));
            ASSERT_EQ(dec->decodeStrip({1, y, 18, std::min(20, y + 4)}, strip), 0u);
        }
        EXPECT_EQ(dec->end(), 0u);
        // The reference: the true low-pass image plus what was added to the coarsest band.
        Coded again = forward(f.image, 20, 21, 2, 1 << 20, false);
        for (auto& v : again.subbands[0][0].v) v += 3000;
        MemoryPlaneStoreClient client(f.store, again);
        DecodeBase ref(f.info, client, nullptr, 1);
        std::unique_ptr<PipelinedWaveletDecoder> whole(
            PipelinedWaveletDecoder::create({0, 0, 19, 20}, 2, 21, 20, 1, 0, ref));
        // The full int range as limits leaves the reference unclamped, so it can show which
        // samples should have been clamped.
        ASSERT_EQ(whole->begin(16, INT32_MIN, INT32_MAX), 0u);
        const QNIPixel wide(QNIColorSpace::GRAYSCALE, 1, QNIDataType::SINT32);
        QNISceneBuffer raw(wide, 20, 21);
        ASSERT_EQ(whole->decodeStrip({0, 0, 19, 20}, raw), 0u);
        bool clamped = false;
        for (int y = 3; y <= 20; ++y)
            for (int x = 1; x <= 18; ++x) {
                // The raw buffer is indexed by image coordinates, the other one from the
                // rectangle's corner (1, 3).
                const int v = *static_cast<int*>(raw.getSample(x, y, 0));
                if (isFloat) {
                    // Float samples are expected unclamped, even above q.maximum: v = 4100 gives
                    // -1.5 + 0.25 × 4100 = 1023.5. The step and the minimum are exact in binary,
                    // so plain equality works.
                    EXPECT_EQ(*static_cast<float*>(all.getSample(x - 1, y - 3, 0)),
                              q.minimum + q.step * float(v));
                } else {
                    clamped |= v > 4095;
                    EXPECT_EQ(*static_cast<uint16_t*>(all.getSample(x - 1, y - 3, 0)),
                              std::clamp(v, 0, 4095));
                }
            }
        if (!isFloat) {
            // Guards the test itself: without a sample above 4095 the comparisons would pass
            // without any clamping.
            EXPECT_TRUE(clamped);
        }
    }
}

}  // namespace

}  // namespace decodebasetest
