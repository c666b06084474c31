/*
 * Drives the encoder's pipe over synthetic noise images and compares what reaches a recording
 * algorithm with a plain whole-image transform. runPipe fills in the image info, attaches the
 * recorder and encodes; the tests then read the status, the subblock order and the coefficients
 * from the PipeRun it returns. The expected side is built apart from the pipe: bandOf samples the
 * same stage and referenceTransform works on the result, so both sides need the same levels, clamp
 * window and quantisation. Each stage is released only after its last use. The lifting rounding is
 * checked directly, without a pipe.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "EncodePipe.h"
#include "EncoderTestSupport.h"
#include "FPipeSeg.h"
#include "PipeSubblockIter.h"
#include "QG3ImageInfo.h"
#include "QG3Status.h"
#include "QG3StatusDelegate.h"
#include "QG3Type.h"
#include "QNIInterruptDelegate.h"

namespace Quenlo::test {
namespace {

// Ties go to the even neighbour: 1+2 halves to 1.5 and gives 2, while 0+1 halves to 0.5 and gives
// 0. Quarters follow the same rule, so 3+3 gives 1.5 and then 2, but 5+5 gives 2.5 and then 2. In
// the last row the sum wraps to the lowest 32-bit value before the division, which leaves -2^30
// and -2^29.
TEST(FPipeSegTest, LiftingRoundsHalvesToEven) {
    struct Case {
        int32_t a, b, half, quarter;
    } cases[] = {
        {1, 2, 2, 1},
        {0, 1, 0, 0},
        {0, -1, 0, 0},
        {-1, -2, -2, -1},
        {3, 3, 3, 2},
        {1, 1, 1, 0},
        {5, 5, 5, 2},
        {-3, -3, -3, -2},
        {0x7FFFFFFF, 1, int32_t(0xC0000000), int32_t(0xE0000000)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FPipeSeg::roundHalf(c.a, c.b), c.half) << c.a << "+" << c.b;
        EXPECT_EQ(FPipeSeg::roundQuarter(c.a, c.b), c.quarter) << c.a << "+" << c.b;
    }
}

// Keeps the info, the recorder and the writer together after the pipe itself is gone, so that a
// test can still inspect a run that failed or was interrupted.
struct PipeRun {
    std::unique_ptr<QG3ImageInfo> info;
    std::unique_ptr<CoefficientRecorder> alg;
    RecordingPlaneWriter writer;
    QNStatus status = 0;
};

class CountingInterrupt : public QNIInterruptDelegate {
public:
    // The count goes up before the comparison, so stopAt = 4 lets three polls pass and stops on
    // the fourth. The default of 2^30 is out of reach for images of this size.
    QNStatus getInterruptStatus() override { return ++calls >= stopAt ? QN_STS_QG3_INTERRUPT : 0; }
    int calls = 0;
    int stopAt = 1 << 30;
};

// Hands the pipe's status back instead of asserting it, because some tests expect a refusal or an
// interrupt. Failures while setting up the info are reported here.
std::unique_ptr<PipeRun> runPipe(NoiseStage& stage, uint8_t levels, uint16_t size, int stripHeight,
                                 int clampLow, int clampHigh, uint8_t safe,
                                 QNIInterruptDelegate* interrupt = nullptr,
                                 const QuantizationInfo* q = nullptr, int threads = 2) {
    auto run = std::make_unique<PipeRun>();
    run->info = std::make_unique<QG3ImageInfo>();
    QG3ImageInfo& info = *run->info;
    info.setImageNumber(0);
    info.setWidth(stage.getWidth());
    info.setHeight(stage.getHeight());
    info.setNumLevels(levels);
    info.setSubblockSize(size);
    info.setNumBands(stage.getPixelProps().getNumBands());
    info.setPlanesPerBand(32);
    info.setDataType(QG3Type::toQG3(stage.getPixelProps().getSample(0).getDataType()));
    info.setMSEStored(true);
    if (q) {
        EXPECT_EQ(info.setQuantizationInfo(q, true), 0);
    }
    // Comes after the dimensions, levels, subblock size, bands and quantisation are set, and
    // before the recorder and the pipe are built from the info.
    EXPECT_EQ(info.setup_subbands(), 0);
    run->alg = std::make_unique<CoefficientRecorder>(info, run->writer);
    run->alg->setLastPass(true);
    QG3StatusDelegate status(nullptr, interrupt);
    EncodePipe pipe(status, info, *run->alg, stage, stripHeight, clampLow, clampHigh, safe,
                    threads);
    run->status = pipe.encode();
    return run;
}

std::vector<int32_t> bandOf(NoiseStage& stage, uint16_t band, const QuantizationInfo* q) {
    std::vector<int32_t> v(size_t(stage.getWidth()) * stage.getHeight());
    for (uint32_t y = 0; y < stage.getHeight(); ++y) {
        for (uint32_t x = 0; x < stage.getWidth(); ++x) {
            double s = stage.sample(x, y, band);
            if (q) {
                const float f = std::min(std::max(float(s), q->minimum), q->maximum);
                s = std::floor(double((f - q->minimum) / q->step) + 0.5);
            }
            v[size_t(y) * stage.getWidth() + x] = int32_t(s);
        }
    }
    return v;
}

// Every subblock reaches the algorithm once, in the planeset's pipe order, and its planes decode
// to the coefficients of a plain whole-image transform (overflow split included).
TEST(EncodePipeTest, CoefficientsAndOrderMatchTheReference) {
    // The cases mix odd sizes, images narrower or lower than one subblock, and a subblock size
    // that is no power of two. The narrow clamp windows, such as -20 to 20, are there to exercise
    // the overflow split.
    struct Case {
        QNIColorSpace space;
        uint16_t bands;
        QNIDataType type;
        uint32_t width, height;
        uint8_t levels;
        uint16_t size;
        int strip;
        int32_t clampLow, clampHigh;
    } cases[] = {
        {QNIColorSpace::RGB, 3, QNIDataType::UINT8, 37, 29, 2, 8, 4, -33554304, 33554559},
        {QNIColorSpace::RGBA, 4, QNIDataType::UINT8, 64, 64, 3, 16, 6, -200, 200},
        {QNIColorSpace::GRAYSCALE, 1, QNIDataType::SINT16, 45, 70, 1, 8, 2, -100000, 100000},
        {QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT16, 33, 40, 3, 5, 8, -5000, 5000},
        {QNIColorSpace::GRAYSCALE, 1, QNIDataType::SINT8, 9, 300, 1, 7, 10, -20, 20},
        {QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, 130, 7, 1, 64, 4, -1000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " levels " << int(c.levels));
        NoiseStage* stage = NoiseStage::create(c.space, c.bands, c.type, c.width, c.height, 7);
        auto run = runPipe(*stage, c.levels, c.size, c.strip, c.clampLow, c.clampHigh, 0);
        ASSERT_EQ(run->status, 0);
        PipeSubblockIter it;
        ASSERT_TRUE(it.init(*run->info));
        size_t k = 0;
        for (it.begin(); !it.m_desc.isEnd(); it += 1, ++k) {
            // Guards the indexing below when the pipe delivered too few subblocks; the count
            // compared after the loop catches too many.
            ASSERT_LT(k, run->alg->order.size());
            EXPECT_EQ(run->alg->order[k].first, it.m_desc.m_subband);
            EXPECT_EQ(run->alg->order[k].second, it.m_desc.m_subblock);
        }
        EXPECT_EQ(k, run->alg->order.size());
        for (uint16_t b = 0; b < c.bands; ++b) {
            const auto expected = referenceTransform(bandOf(*stage, b, nullptr), c.width, c.height,
                                                     c.levels, c.clampLow, c.clampHigh);
            for (uint8_t s = 0; s < expected.size(); ++s) {
                // An empty entry means the reference has nothing for that subband, so there is
                // nothing to compare.
                if (expected[s].empty()) continue;
                EXPECT_EQ(run->alg->coefficients[s][b], expected[s]) << "subband " << int(s);
            }
        }
        stage->release();
    }
}

TEST(EncodePipeTest, FloatSamplesAreQuantisedAndNoDataBecomesMinus42) {
    NoiseStage* stage =
        NoiseStage::create(QNIColorSpace::GRAYSCALE, 1, QNIDataType::FLOAT32, 40, 36, 3);
    stage->planted = 12.5;
    stage->plantedColumn = 5;
    QuantizationInfo q;
    q.minimum = -50.0f;
    q.maximum = 60.0f;
    q.third = 12.5f;
    q.step = 0.25f;
    auto run = runPipe(*stage, 2, 8, 4, -33554432, 33554431, 0, nullptr, &q);
    ASSERT_EQ(run->status, 0);
    std::vector<int32_t> image = bandOf(*stage, 0, &q);
    // The quantisation formula alone would give 250 for the planted 12.5. That value equals
    // q.third, so the pipe must put -42 in its place before the transform, and the whole column is
    // overwritten here to match. Quantised samples run from 0 to 440, so -42 cannot be mistaken
    // for one.
    for (uint32_t y = 0; y < 36; ++y) image[y * 40 + 5] = -42;
    const auto expected = referenceTransform(image, 40, 36, 2, -33554432, 33554431);
    for (uint8_t s = 0; s < expected.size(); ++s) {
        EXPECT_EQ(run->alg->coefficients[s][0], expected[s]) << int(s);
    }
    stage->release();
}

TEST(EncodePipeTest, SafeOverflowSubbandsAreStoredEmpty) {
    NoiseStage* stage =
        NoiseStage::create(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, 32, 32, 1);
    // A clamp window that the low band leaves, with every level declared safe: the overflow
    // subbands are not coded.
    auto run = runPipe(*stage, 2, 8, 4, 0, 10, 2);
    ASSERT_EQ(run->status, 0);
    for (uint8_t s : {uint8_t(1), uint8_t(5)}) {
        for (int32_t v : run->alg->coefficients[s][0]) ASSERT_EQ(v, 0);
    }
    // The same image and window with no level declared safe. Subband 5 must now hold something, or
    // the zeros checked above would prove nothing.
    auto coded = runPipe(*stage, 2, 8, 4, 0, 10, 0);
    bool any = false;
    for (int32_t v : coded->alg->coefficients[5][0]) any = any || v != 0;
    EXPECT_TRUE(any);
    stage->release();
}

TEST(EncodePipeTest, RefusalsAndInterrupt) {
    NoiseStage* stage =
        NoiseStage::create(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, 40, 40, 1);
    // A strip height of 3 is refused, while the interrupted run below gets as far as coding with a
    // height of 4.
    EXPECT_EQ(runPipe(*stage, 2, 8, 3, -1000, 1000, 0)->status, QN_STS_QG3_BAD_ARGUMENT);
    CountingInterrupt interrupt;
    interrupt.stopAt = 4;
    auto run = runPipe(*stage, 2, 8, 4, -1000, 1000, 0, &interrupt);
    EXPECT_EQ(run->status, QN_STS_QG3_INTERRUPT);
    // Four subblocks have been recorded by the time the fourth poll ends the run, and none
    // follows.
    EXPECT_EQ(run->alg->order.size(), 4u);
    stage->release();

    // 32-bit unsigned samples are refused with settings that work for UINT8.
    NoiseStage* wide =
        NoiseStage::create(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT32, 40, 40, 1);
    EXPECT_EQ(runPipe(*wide, 2, 8, 4, -1000, 1000, 0)->status, QN_STS_QG3_BAD_ARGUMENT);
    wide->release();
}

// With several threads the next strip is read while the last one is transformed: a strip that
// fails is still the failure returned, the source is asked for no strip beyond it, and the
// subblocks handed over before it come in the order of a whole run.
TEST(EncodePipeTest, FailingStripReadIsReturnedAtEveryThreadCount) {
    struct Case {
        const char* name;
        uint32_t failingRow;
        int threads;
    } cases[] = {
        {"first strip, one thread", 0, 1},      {"first strip, eight threads", 3, 8},
        {"middle strip, one thread", 37, 1},    {"middle strip, two threads", 37, 2},
        {"middle strip, eight threads", 37, 8}, {"last strip, eight threads", 79, 8},
    };
    // Same size and seed as the failing stages below, so the pixels agree and the single-threaded
    // order can serve as the reference.
    NoiseStage* whole = NoiseStage::create(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 70, 80, 5);
    const auto reference = runPipe(*whole, 3, 8, 8, -100000, 100000, 0, nullptr, nullptr, 1);
    ASSERT_EQ(reference->status, 0);
    whole->release();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoiseStage* stage =
            NoiseStage::create(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 70, 80, 5);
        stage->failingRow = c.failingRow;
        const auto run = runPipe(*stage, 3, 8, 8, -100000, 100000, 0, nullptr, nullptr, c.threads);
        EXPECT_EQ(run->status, QN_STS_QG3_READ);
        // Strips are 8 rows high: row 37 lies in strip 4, counted from 0, so five strips are asked
        // for, and row 79 lies in the tenth and last. A higher count would mean the read-ahead
        // went past the failure.
        EXPECT_EQ(stage->stripsRead, c.failingRow / 8 + 1);
        // How many subblocks get through before the failure is left open; they only have to be a
        // prefix of the whole run. The check also keeps the reference index in range.
        ASSERT_LE(run->alg->order.size(), reference->alg->order.size());
        for (size_t i = 0; i < run->alg->order.size(); ++i) {
            EXPECT_EQ(run->alg->order[i], reference->alg->order[i]) << i;
        }
        stage->release();
    }
}

}  // namespace
}  // namespace Quenlo::test
