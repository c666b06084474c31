/*
 * Pins down the small value types of the container format: version blocks, data type and colour
 * space codes, quantization limits, component bit sets and progress reporting. Most tests walk a
 * table of literal inputs and expected results, so a changed code or limit shows up as a failing
 * row. Failure messages usually carry the row's code or inputs, because the loops share one
 * assertion line. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "FormatTestSupport.h"
#include "QG3ComponentSet.h"
#include "QG3Status.h"
#include "QG3StatusDelegate.h"
#include "QG3Type.h"
#include "QG3Version.h"
#include "QNIInterruptDelegate.h"
#include "QNIOMemStream.h"
#include "QNIProgressDelegate.h"

namespace formatvaluetypestest {

using namespace Quenlo;

namespace {

// Takes the bytes by value because the stream needs a mutable buffer that stays alive until read()
// returns. The status comes back as the result, and whatever was parsed stays in `version`.
QNStatus readVersion(std::vector<uint8_t> bytes, QG3Version& version) {
    QNIOMemStream stream;
    stream.initialize(bytes.data(), bytes.size());
    stream.open();
    return version.read(stream);
}

TEST(QG3VersionTest, ReadAcceptsExactlyTheKnownVersions) {
    struct Case {
        std::vector<uint8_t> bytes;
        QNStatus status;
    };
    // The accepted letters after 3.0.26 are o and q to u, so the table probes the gap at p and the
    // first letter past the end, v. The other rejected rows alter the numbers or the tag. The last
    // row is one byte short and must give a read error, not a version error.
    const Case cases[] = {
        {{'o', 'm', 'b', 'x', 3, 4, 0, 'a'}, 0},
        {{'o', 'm', 'b', 'x', 3, 0, 26, 'o'}, 0},
        {{'o', 'm', 'b', 'x', 3, 0, 26, 'q'}, 0},
        {{'o', 'm', 'b', 'x', 3, 0, 26, 'r'}, 0},
        {{'o', 'm', 'b', 'x', 3, 0, 26, 's'}, 0},
        {{'o', 'm', 'b', 'x', 3, 0, 26, 't'}, 0},
        {{'o', 'm', 'b', 'x', 3, 0, 26, 'u'}, 0},
        {{'o', 'm', 'b', 'x', 3, 0, 26, 'p'}, QN_STS_QG3_BAD_VERSION},
        {{'o', 'm', 'b', 'x', 3, 0, 26, 'v'}, QN_STS_QG3_BAD_VERSION},
        {{'o', 'm', 'b', 'x', 3, 0, 26, 0}, QN_STS_QG3_BAD_VERSION},
        {{'o', 'm', 'b', 'x', 3, 4, 0, 'b'}, QN_STS_QG3_BAD_VERSION},
        {{'o', 'm', 'b', 'x', 3, 4, 1, 'a'}, QN_STS_QG3_BAD_VERSION},
        {{'o', 'm', 'b', 'x', 4, 0, 0, 1}, QN_STS_QG3_BAD_VERSION},
        {{'o', 'm', 'b', 'y', 3, 4, 0, 'a'}, QN_STS_QG3_BAD_VERSION},
        {{'o', 'm', 'b', 'x', 3, 4, 0}, QN_STS_QG3_READ},
    };
    for (const Case& c : cases) {
        QG3Version version(0, 0, 0, 0);
        EXPECT_EQ(readVersion(c.bytes, version), c.status) << int(c.bytes.back());
        EXPECT_EQ(version.isKnown(), c.status == 0);
        // A rejected version is still stored: 3.0.26.v gives QN_STS_QG3_BAD_VERSION, yet the
        // object then equals 3.0.26.v. The wrong tag and the short block are left out, as nothing
        // is promised about the fields there.
        if (c.bytes.size() == 8 && c.bytes[3] == 'x') {
            EXPECT_EQ(version, QG3Version(c.bytes[4], c.bytes[5], c.bytes[6], char(c.bytes[7])));
        }
    }
}

TEST(QG3VersionTest, WritesComparesAndNames) {
    uint8_t block[8];
    QNIOMemStream stream;
    stream.initialize(block, sizeof(block));
    stream.open();
    ASSERT_EQ(QG3Version::getAlphaVersion().write(stream), 0);
    // Compares 8 bytes with memcmp because the block holds a zero byte, where a string compare
    // would stop. The escape \x1a is 26 and ends before the u, which is not a hex digit.
    EXPECT_EQ(std::memcmp(block, "ombx\x03\x00\x1au", 8), 0);
    // The first version filled all 8 bytes of the block, so a second one has no room and must
    // report the write error.
    EXPECT_EQ(QG3Version().write(stream), QN_STS_QG3_WRITE);

    EXPECT_EQ(QG3Version(), QG3Version::getQG4Version());
    // Versions are ordered, so callers can compare them with <. Several names stand for the same
    // version, which the equality checks below fix.
    EXPECT_LT(QG3Version::getSingleVersion(), QG3Version::getTiledVersion2());
    EXPECT_LT(QG3Version::getTiledVersion2(), QG3Version::getQG4Version());
    EXPECT_LT(QG3Version::getSignedDataVersion(), QG3Version::getAlphaVersion());
    EXPECT_EQ(QG3Version::getTiledVersion1(), QG3Version::getSingleVersion());
    EXPECT_EQ(QG3Version::getMultiSpectralVersion(), QG3Version::getTiledVersion2());
    EXPECT_EQ(QG3Version::getTiledMixedOctaveOrAspectRatioVersion(), QG3Version(3, 0, 26, 't'));

    EXPECT_EQ(QG3Version::getAlphaVersion().toImageType(), QG3_IMAGE_TYPE_QG3);
    EXPECT_EQ(QG3Version::getQG4Version().toImageType(), QG3_IMAGE_TYPE_QG4);
    // One letter past the QG4 version is an unknown version and therefore has no image type.
    EXPECT_EQ(QG3Version(3, 4, 0, 'b').toImageType(), QG3_IMAGE_TYPE_NONE);

    char* text = nullptr;
    // toString() allocates the text with new[] and passes it to the caller, who must release it
    // with delete[].
    QG3Version::getSignedDataVersion().toString(text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "3.0.26.s");
    delete[] text;
}

// Codes 0 to 4 have sizes but no precision, 5 to 14 are numeric types, and 15 and 200 stand for
// codes outside the table, which must give zeros and NONE. Signed integers lose one bit of
// precision to the sign, such as 15 of 16 for code 8.
TEST(QG3TypeTest, DataTypeTable) {
    struct Row {
        uint8_t code;
        uint32_t bits, bytes, precision;
        bool isSigned;
        QNIDataType sdk;
    };
    const Row rows[] = {
        {0, 0, 0, 0, false, QNIDataType::NONE},     {1, 8, 1, 0, false, QNIDataType::NONE},
        {2, 16, 2, 0, false, QNIDataType::NONE},    {3, 24, 3, 0, false, QNIDataType::NONE},
        {4, 32, 4, 0, false, QNIDataType::NONE},    {5, 8, 1, 8, false, QNIDataType::UINT8},
        {6, 8, 1, 7, true, QNIDataType::SINT8},     {7, 16, 2, 16, false, QNIDataType::UINT16},
        {8, 16, 2, 15, true, QNIDataType::SINT16},  {9, 32, 4, 32, false, QNIDataType::UINT32},
        {10, 32, 4, 31, true, QNIDataType::SINT32}, {11, 64, 8, 64, false, QNIDataType::NONE},
        {12, 64, 8, 63, true, QNIDataType::NONE},   {13, 32, 4, 24, true, QNIDataType::FLOAT32},
        {14, 64, 8, 48, true, QNIDataType::NONE},   {15, 0, 0, 0, false, QNIDataType::NONE},
        {200, 0, 0, 0, false, QNIDataType::NONE},
    };
    for (const Row& r : rows) {
        const QG3DataType t = static_cast<QG3DataType>(r.code);
        EXPECT_EQ(QG3Type::getNumBits(t), r.bits) << int(r.code);
        EXPECT_EQ(QG3Type::getNumBytes(t), r.bytes) << int(r.code);
        EXPECT_EQ(QG3Type::getNumBitsPrecision(t), r.precision) << int(r.code);
        EXPECT_EQ(QG3Type::isSigned(t), r.isSigned) << int(r.code);
        EXPECT_EQ(QG3Type::toSDK(t), r.sdk) << int(r.code);
        // Several codes map to NONE, so the way back is only defined for rows with a real SDK
        // type.
        if (r.sdk != QNIDataType::NONE) {
            EXPECT_EQ(QG3Type::toQG3(r.sdk), t);
        }
        // Precisions are distinct from code 5 to 14, so each one identifies its type: 24 leads
        // back to code 13, although codes 9, 10 and 13 are all 32 bits wide.
        if (r.code >= 5 && r.code <= 14) {
            EXPECT_EQ(QG3Type::getDataTypeFromBitsPrecision(uint8_t(r.precision)), t);
        }
    }
    // Code 14 has no SDK type, and the SDK's FLOAT64 has no code here either. Precisions without a
    // row, such as 12, give NONE and are not rounded up to the next type.
    EXPECT_EQ(QG3Type::toQG3(QNIDataType::FLOAT64), QG3_DATATYPE_NONE);
    EXPECT_EQ(QG3Type::getDataTypeFromBitsPrecision(0), QG3_DATATYPE_NONE);
    EXPECT_EQ(QG3Type::getDataTypeFromBitsPrecision(12), QG3_DATATYPE_NONE);
}

// Checks the codes in both directions. Codes missing from the table (0, 2 and 77) must give an SDK
// code of 0 and a minimum of 0 bands.
TEST(QG3TypeTest, ColorSpaceTable) {
    struct Row {
        uint8_t code;
        uint32_t sdk;
        uint16_t minBands;
    };
    const Row rows[] = {
        {1, 257, 1},      {4, 66307, 4},    {5, 65281, 1},    {8, 771, 3},      {9, 1027, 4},
        {10, 769, 3},     {11, 1026, 4},    {12, 1025, 4},    {65, 65793, 2},   {69, 130817, 2},
        {72, 66307, 4},   {73, 66563, 5},   {74, 66305, 4},   {75, 66562, 5},   {76, 66561, 5},
        {129, 196865, 2}, {133, 261889, 2}, {136, 197379, 4}, {137, 197635, 5}, {138, 197377, 4},
        {139, 197634, 5}, {140, 197633, 5}, {0, 0, 0},        {2, 0, 0},        {77, 0, 0},
    };
    for (const Row& r : rows) {
        const QG3ColorSpace cs = static_cast<QG3ColorSpace>(r.code);
        EXPECT_EQ(colorSpaceCode(QG3Type::toSDK(cs)), r.sdk) << int(r.code);
        EXPECT_EQ(QG3Type::getMinNumBands(cs), r.minBands) << int(r.code);
        if (r.sdk != 0) {
            // Codes 4 and 72 share the SDK code 66307, so the way back cannot tell them apart and
            // settles on 72.
            EXPECT_EQ(QG3Type::toQG3(colorSpaceFromCode(r.sdk)), r.code == 4 ? 72 : r.code);
        }
        // Alpha is carried by the two top bits and the base space by the low six: 72 and 136 both
        // reduce to 8. This is plain bit arithmetic, so it holds even for 77, which is otherwise
        // unknown.
        EXPECT_EQ(QG3Type::hasAlphaBand(cs), r.code >= 64) << int(r.code);
        EXPECT_EQ(QG3Type::getColorSpaceWithoutAlpha(cs), r.code & 0x3F);
    }
    EXPECT_EQ(QG3Type::toQG3(QNIColorSpace::PALETTE), QG3_COLORSPACE_NONE);
    EXPECT_EQ(QG3Type::toQG3(QNIColorSpace::CMY), QG3_COLORSPACE_NONE);
}

// A quantization fits if the step is finite and positive, the range is ordered and the step count,
// (maximum - minimum) / step, leaves enough spare bits. `extra` tightens the limit: 2^28 steps
// pass without it and fail with it.
TEST(QG3TypeTest, FloatingPointQuantization) {
    struct Case {
        float step, minimum, maximum;
        bool extra, fits;
    };
    // Ordered comparisons with NaN are false, so a check that only rejects step <= 0 would let NaN
    // through. An infinite step gives a count of 0, which would look like a fit, so it has to be
    // refused by itself.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {1.0f, 0.0f, 65535.0f, false, true},
        {1.0f, 0.0f, 65535.0f, true, true},
        {1.0f, 0.0f, 1073741824.0f, false, false},  // 2^30 steps
        {1.0f, 0.0f, 268435456.0f, false, true},    // 2^28 steps: 28 + 4 bits
        {1.0f, 0.0f, 268435456.0f, true, false},
        {1.0f, 5.0f, 5.0f, false, true},  // no steps at all
        {1.0f, 0.0f, 1.0f, true, true},
        {1.0f, 1.0f, 0.0f, false, false},
        {1.0f, nan, 1.0f, false, false},
        {0.0f, 0.0f, 1.0f, false, false},
        {-1.0f, 0.0f, 1.0f, false, false},
        {nan, 0.0f, 1.0f, false, false},
        {inf, 0.0f, 1.0f, false, false},
        {1e-30f, -1e30f, 1e30f, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QG3Type::vaildFPQuantization(c.step, c.minimum, c.maximum, c.extra), c.fits)
            << c.step << " " << c.minimum << " " << c.maximum;
    }
}

// Component i lives in bit i % 8 of byte i / 8, so component 9 is 0x02 in the second byte. The
// selected count is kept in step with the bits: setting a set bit or clearing a clear one must not
// change it.
TEST(QG3ComponentSetTest, SelectsBitsLeastSignificantFirst) {
    QG3ComponentSet set;
    set.setNumComponents(10);
    ASSERT_EQ(set.getNumSelected(), 10);
    EXPECT_EQ(set.getBits()[0], 0xFF);
    // All components start selected. Ten components use two bits of the second byte, and the
    // unused six stay 0, so equal sets have equal bytes.
    EXPECT_EQ(set.getBits()[1], 0x03);
    set.set(3);
    EXPECT_EQ(set.getNumSelected(), 10);
    set.clearAll();
    set.set(9);
    set.set(0);
    set.set(0);
    set.set(10);  // past the last component: ignored
    set.clear(12);
    EXPECT_EQ(set.getNumSelected(), 2);
    EXPECT_EQ(set.getBits()[0], 0x01);
    EXPECT_EQ(set.getBits()[1], 0x02);

    QG3ComponentSet copy(set);
    EXPECT_EQ(copy, set);
    copy.clear(9);
    copy.clear(9);
    EXPECT_EQ(copy.getNumSelected(), 1);
    EXPECT_FALSE(copy == set);
    copy.setAll();
    EXPECT_EQ(copy.getNumSelected(), 10);
    EXPECT_EQ(copy.getBits()[1], 0x03);
    // A set without components ignores even index 0, as there is no byte to hold it.
    QG3ComponentSet empty;
    empty.set(0);
    EXPECT_EQ(empty.getNumSelected(), 0);
}

// Answers with whatever `status` holds at the time of the call, so a test can raise the interrupt
// between two updates. 0 means carry on.
struct FixedInterrupt : QNIInterruptDelegate {
    QNStatus status = 0;
    QNStatus getInterruptStatus() override { return status; }
};

// The first update reports, then `interval` updates pass silently before the next report. With
// interval 3 that gives updates 1, 5 and 9; with 10 the second report would come at update 12,
// beyond this loop. The step is 1, so each reported value is also the number of updates so far.
TEST(QG3StatusDelegateTest, ReportsEveryIntervalPlusOneSteps) {
    struct Case {
        uint32_t interval;
        std::vector<float> reports;  // after 9 updates with step 1
    };
    const Case cases[] = {{0, {1, 2, 3, 4, 5, 6, 7, 8, 9}}, {3, {1, 5, 9}}, {10, {1}}};
    for (const Case& c : cases) {
        RecordingProgress progress;
        FixedInterrupt interrupt;
        QG3StatusDelegate delegate(&progress, &interrupt);
        delegate.setStepSize(1.0);
        delegate.setProgressChock(c.interval);
        for (int i = 0; i < 9; ++i) ASSERT_EQ(delegate.updateStatus(), 0);
        EXPECT_EQ(progress.reports, c.reports) << c.interval;
        // A nonzero interrupt status must come back unchanged from both calls. done() still
        // returns 0 while it is set, and the last report is exactly 1, whatever total the steps
        // reached.
        interrupt.status = 2007;
        EXPECT_EQ(delegate.checkInterrupt(), 2007);
        EXPECT_EQ(delegate.updateStatus(), 2007);
        EXPECT_EQ(delegate.done(), 0);
        EXPECT_EQ(progress.reports.back(), 1.0f);
    }
    // Both delegates are optional; without them the calls succeed and do nothing visible.
    QG3StatusDelegate none(nullptr, nullptr);
    EXPECT_EQ(none.updateStatus(), 0);
    EXPECT_EQ(none.checkInterrupt(), 0);
    EXPECT_EQ(none.done(), 0);
}

}  // namespace

}  // namespace formatvaluetypestest
