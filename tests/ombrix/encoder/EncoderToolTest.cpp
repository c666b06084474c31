/*
 * Encodes seeded noise images with QG3EncoderTool and checks the outcome from outside, through the
 * decoder or through recorded plane calls. A typical test puts a stage in a StageRef, runs it
 * through encode with a settings lambda, and looks at the status before it touches bytes, calls or
 * info. The stage computes its samples from position and seed, so one stage can be encoded several
 * times and its samples recomputed as the expected values. Lossless runs are compared sample by
 * sample, while runs with a size target are judged by size, by error, or against another run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "../reader/locks/LockTestSupport.h"
#include "EncoderTestSupport.h"
#include "EncoderToolTestSupport.h"
#include "QG3EncoderTool.h"
#include "QG3FilePacketWriter.h"
#include "QG3FileSimpleContainer.h"
#include "QG3FileSimpleDecoderTool.h"
#include "QG3FileSimpleImageSource.h"
#include "QG3FileSimplePlaneSource.h"
#include "QG3ImageInfo.h"
#include "QG3MetadataAdderDelegate.h"
#include "QG3MetadataDesc.h"
#include "QG3Status.h"
#include "QG3SubblockData.h"
#include "QNIInterruptDelegate.h"
#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"
#include "QNISample.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"

namespace Quenlo::test {

namespace {

// Whether the file decodes to exactly the stage's samples in every band.
testing::AssertionResult decodesExactly(NoiseStage& stage, const std::vector<uint8_t>& bytes) {
    std::vector<std::vector<double>> decoded;
    if (QNStatus s = decodeFile(bytes, decoded))
        return testing::AssertionFailure() << "status " << s;
    // Checked before the loop, so that samplesOf is asked only for bands the stage has.
    if (decoded.size() != stage.getPixelProps().getNumBands()) {
        return testing::AssertionFailure() << decoded.size() << " bands";
    }
    for (uint16_t b = 0; b < decoded.size(); ++b) {
        const std::vector<int32_t> expected = samplesOf(stage, b);
        for (size_t i = 0; i < expected.size(); ++i) {
            // An int32_t converts to double without loss, so this comparison is exact and needs no
            // tolerance.
            if (decoded[b][i] != expected[i]) {
                return testing::AssertionFailure() << "band " << b << " sample " << i << ": "
                                                   << decoded[b][i] << " for " << expected[i];
            }
        }
    }
    return testing::AssertionSuccess();
}

// The sizes are mostly no multiples of 16, so strips and subblocks at the right and bottom edges
// are partly filled. The 31 x 1000 case is narrow and tall, which leaves the width as the tight
// side.
TEST(EncoderToolTest, LosslessFilesDecodeBitExact) {
    struct Case {
        QNIColorSpace space;
        uint16_t bands;
        QNIDataType type;
        uint32_t width, height;
        int levels;  // 0: default, -1: maximum
    } cases[] = {
        {QNIColorSpace::RGB, 3, QNIDataType::UINT8, 77, 65, 0},
        {QNIColorSpace::RGBA, 4, QNIDataType::UINT8, 64, 50, -1},
        {QNIColorSpace::GRAYSCALE, 1, QNIDataType::SINT16, 41, 39, 1},
        {QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT16, 100, 70, -1},
        {QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, 31, 1000, 0},
        {QNIColorSpace::RGB, 3, QNIDataType::UINT8, 200, 140, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        StageRef ref(NoiseStage::create(c.space, c.bands, c.type, c.width, c.height, 11));
        Encoded e = encode(
            ref.stage,
            [&](QG3EncoderTool& tool) {
                // The cast is reached only for levels of 0 or more, since -1 is replaced by the
                // tool's own maximum for this image. A result of 0 skips setNLev, because the tool
                // refuses 0 as an explicit setting.
                const uint8_t n = c.levels == -1 ? tool.getMaxNLev() : uint8_t(c.levels);
                if (n > 0) {
                    // A fatal assertion in a lambda returns from the lambda only; the encode still
                    // runs, but the test is marked as failed.
                    ASSERT_TRUE(tool.setNLev(n));
                }
            },
            2, false);
        ASSERT_EQ(e.status, 0);
        // Even a run that leaves the level count at its default must end up with at least one
        // level.
        ASSERT_GE(e.info->getNumLevels(), 1);
        EXPECT_TRUE(decodesExactly(*ref.stage, e.bytes));
    }
}

// Quantized float samples can't come back exactly, so this test bounds the error instead. Column 7
// holds the planted no-data value and must come back as one fixed value of its own.
TEST(EncoderToolTest, FloatFilesDecodeWithinHalfAStep) {
    StageRef ref(NoiseStage::create(QNIColorSpace::GRAYSCALE, 1, QNIDataType::FLOAT32, 50, 45, 8));
    ref.stage->planted = 3.0;
    ref.stage->plantedColumn = 7;
    QuantizationInfo q;
    q.minimum = -80.0f;
    q.maximum = 90.0f;
    // Equal to the planted value, which ties column 7 to the special result checked below.
    q.third = 3.0f;
    q.step = 0.125f;
    const Encoded e = encode(ref.stage, nullptr, 1, false, &q);
    ASSERT_EQ(e.status, 0);
    std::vector<std::vector<double>> decoded;
    ASSERT_EQ(decodeFile(e.bytes, decoded), 0);
    for (uint32_t y = 0; y < 45; ++y) {
        for (uint32_t x = 0; x < 50; ++x) {
            const double got = decoded[0][size_t(y) * 50 + x];
            if (x == 7) {
                // With these numbers the result is -80 - 42 * 0.125 = -85.25. That lies below the
                // minimum, so it can't be mistaken for a clamped sample, which stays near -80 or
                // above.
                ASSERT_DOUBLE_EQ(got, double(q.minimum) - 42 * double(q.step));
                continue;
            }
            // The noise reaches from -100 to 100 but the quantizer covers -80 to 90 only, so a
            // sample of -95 is expected as -80.
            const double want = std::clamp(ref.stage->sample(x, y, 0), -80.0, 90.0);
            // Rounding to the nearest step is off by at most half of 0.125, that is 0.0625. The
            // extra 1e-4 leaves room for float rounding.
            ASSERT_LE(std::abs(got - want), q.step / 2 + 1e-4) << x << "," << y;
        }
    }
}

// Output must not depend on how the work is spread over threads. The single-threaded run is the
// reference, once for the default settings and once for a two-pass run that has to choose which
// planes to drop.
TEST(EncoderToolTest, BytesAreTheSameAtEveryThreadCount) {
    StageRef ref(NoiseStage::create(QNIColorSpace::RGBA, 4, QNIDataType::UINT8, 90, 75, 5));
    const Settings settings[] = {
        nullptr,
        [](QG3EncoderTool& t) {
            t.setOptimizerType(QG3_OPTIMIZER_TWO_PASS);
            t.setTargetFilesize(9000, true);
        },
    };
    for (const Settings& s : settings) {
        const Encoded one = encode(ref.stage, s, 1, false);
        ASSERT_EQ(one.status, 0);
        // Guards against a hollow pass in which every run writes next to nothing and the outputs
        // match for that reason.
        ASSERT_GT(one.bytes.size(), 100u);
        for (int threads : {2, 8}) {
            const Encoded other = encode(ref.stage, s, threads, false);
            ASSERT_EQ(other.status, 0);
            EXPECT_EQ(other.bytes, one.bytes) << threads << " threads";
        }
    }
}

// The raw image is 60 * 44 * 3 = 7920 bytes, so a target of ten million never forces a cut. Both
// optimizers must then hand over the same planes and skips, in the same order, as the lossless
// run.
TEST(EncoderToolTest, TwoPassWithRoomToSpareWritesTheLosslessPlanes) {
    StageRef ref(NoiseStage::create(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 60, 44, 9));
    const Encoded lossless = encode(ref.stage, nullptr, 1, true);
    ASSERT_EQ(lossless.status, 0);
    for (QG3OptimizerType type : {QG3_OPTIMIZER_TWO_PASS, QG3_OPTIMIZER_ONE_PASS}) {
        const Encoded big = encode(
            ref.stage,
            [&](QG3EncoderTool& t) {
                t.setOptimizerType(type);
                t.setTargetFilesize(10000000, true);
            },
            1, true);
        ASSERT_EQ(big.status, 0);
        // Call equality covers kind, skip count, bytes, distortion and, for records, the plane's
        // index; the flags take no part.
        EXPECT_TRUE(big.calls == lossless.calls) << type;
    }
}

// Signal-to-noise ratio in decibels over all bands together. The peak of 255 makes it meaningful
// for 8-bit stages only: a mean squared error of 1 gives 10 * log10(65025), about 48.1.
double psnrOf(NoiseStage& stage, const std::vector<uint8_t>& bytes) {
    std::vector<std::vector<double>> decoded;
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(decodeFile(bytes, decoded), 0);
    double sum = 0;
    size_t n = 0;
    for (uint16_t b = 0; b < decoded.size(); ++b) {
        const std::vector<int32_t> expected = samplesOf(stage, b);
        for (size_t i = 0; i < expected.size(); ++i, ++n) {
            const double d = decoded[b][i] - expected[i];
            sum += d * d;
        }
    }
    // A perfect match would divide by zero, so it returns a huge number that still compares as
    // better than any real ratio.
    return sum == 0 ? 1e9 : 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

// For each optimizer the targets rise, and neither file size nor quality may fall from one target
// to the next. Every target has to stay below the lossless size, or the upper bound inside the
// loop would not hold.
TEST(EncoderToolTest, TargetSizesAreMetAndGrowWithTheTarget) {
    StageRef ref(NoiseStage::create(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 128, 96, 4));
    const Encoded lossless = encode(ref.stage, nullptr, 1, false);
    ASSERT_EQ(lossless.status, 0);
    for (QG3OptimizerType type : {QG3_OPTIMIZER_ONE_PASS, QG3_OPTIMIZER_TWO_PASS}) {
        size_t previous = 0;
        double previousPsnr = 0;
        for (int64_t target : {1500, 3000, 6000, 12000, 24000}) {
            const Encoded e = encode(
                ref.stage,
                [&](QG3EncoderTool& t) {
                    t.setOptimizerType(type);
                    t.setTargetFilesize(target, true);
                },
                1, false);
            ASSERT_EQ(e.status, 0);
            // The target may be passed by 64 bytes at most, so a target of 1500 allows a file of
            // 1564.
            EXPECT_LE(int64_t(e.bytes.size()), target + 64) << type << " " << target;
            EXPECT_GE(e.bytes.size(), previous) << type << " " << target;
            EXPECT_LT(e.bytes.size(), lossless.bytes.size());
            const double psnr = psnrOf(*ref.stage, e.bytes);
            EXPECT_GE(psnr, previousPsnr) << type << " " << target;
            previous = e.bytes.size();
            previousPsnr = psnr;
        }
        // Checks the largest target, the last one run. 20 dB stands for a mean squared error of
        // about 650.
        EXPECT_GT(previousPsnr, 20.0);
    }
}

TEST(EncoderToolTest, LosslessGroupKeepsItsBandsWhileTheOtherIsCut) {
    StageRef ref(NoiseStage::create(QNIColorSpace::RGBA, 4, QNIDataType::UINT8, 96, 80, 2));
    const Encoded lossless = encode(ref.stage, nullptr, 1, true);
    ASSERT_EQ(lossless.status, 0);
    // Bands 0 to 2 share group 0 with a budget of 3000 bytes. Band 3 is alone in group 1, whose
    // size of 0 sets no limit, so its planes must all survive.
    const uint16_t map[4] = {0, 0, 0, 1};
    const int64_t sizes[2] = {3000, 0};
    const Encoded grouped = encode(
        ref.stage, [&](QG3EncoderTool& t) { ASSERT_EQ(t.setTargetGroupsizes(2, map, sizes), 0); },
        1, true);
    ASSERT_EQ(grouped.status, 0);
    // Splits a recorded run into the records of band 3 and the byte total of the other bands.
    // Skips are left out because they are kept as bare counts that name no band.
    auto alpha = [](const Encoded& e) {
        std::vector<RecordingPlaneWriter::Call> out;
        uint64_t colour = 0;
        for (const auto& c : e.calls) {
            if (!c.record) continue;
            if (c.desc.m_component == 3) {
                out.push_back(c);
            } else {
                colour += c.bytes.size();
            }
        }
        return std::make_pair(out, colour);
    };
    const auto [alphaLossless, colourLossless] = alpha(lossless);
    const auto [alphaGrouped, colourGrouped] = alpha(grouped);
    // Band 3 must match record for record, so cutting the colour bands may not change its planes
    // or their order.
    EXPECT_TRUE(alphaGrouped == alphaLossless);
    // The recording run stores no planes to decode, so the same settings are encoded once more
    // into a real file.
    const Encoded file = encode(
        ref.stage, [&](QG3EncoderTool& t) { ASSERT_EQ(t.setTargetGroupsizes(2, map, sizes), 0); },
        1, false);
    std::vector<std::vector<double>> decoded;
    ASSERT_EQ(decodeFile(file.bytes, decoded), 0);
    const std::vector<int32_t> alphaSamples = samplesOf(*ref.stage, 3);
    for (size_t i = 0; i < alphaSamples.size(); ++i) ASSERT_EQ(decoded[3][i], alphaSamples[i]);
    // This total counts plane bytes alone, without the bytes a file spends around them.
    EXPECT_LE(colourGrouped, 3000u);
    EXPECT_LT(colourGrouped, colourLossless);
}

// Walks through the setters with values on both sides of their limits. The stages differ in sample
// type and size because the limits and the output version depend on the image.
TEST(EncoderToolTest, SettingsAreRefusedAsDocumented) {
    StageRef u16(NoiseStage::create(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT16, 31, 1000, 1));
    QG3EncoderTool tool;
    ASSERT_EQ(tool.initialize(u16.stage, nullptr, nullptr, 1), 0);
    // The default is reported as 0 while the level count in force is 1, so the two getters can't
    // be swapped for each other.
    EXPECT_EQ(tool.getDefaultNLev(), 0);
    EXPECT_EQ(tool.getNLev(), 1);
    EXPECT_EQ(tool.getMaxNLev(), 3);
    EXPECT_TRUE(tool.setNLev(1));
    EXPECT_FALSE(tool.setNLev(4));
    EXPECT_FALSE(tool.setNLev(0));
    EXPECT_FALSE(tool.setStripHeight(5));
    EXPECT_TRUE(tool.setStripHeight(8));
    EXPECT_FALSE(tool.setPlanesetOrder(QG3PlanesetOrder(5)));
    EXPECT_FALSE(tool.setPlanesetStyle(QG3PlanesetStyle(1)));
    EXPECT_TRUE(tool.setPlanesetStyle(QG3_PLANESET_STYLE_INTERLEAVED));
    EXPECT_TRUE(tool.setDynamicRange(0, 65535));
    // One past the largest 16-bit value; the line after it has its minimum above its maximum.
    EXPECT_FALSE(tool.setDynamicRange(0, 65536));
    EXPECT_FALSE(tool.setDynamicRange(5, 4));
    EXPECT_FALSE(tool.setSubblockSize(4));
    // A lossless encode comes from setting no target, not from choosing this type.
    EXPECT_FALSE(tool.setOptimizerType(QG3_OPTIMIZER_LOSSLESS));
    EXPECT_EQ(tool.getOutputVersion(), QG3Version::getSingleVersion());
    tool.setWriteQG4(true);
    EXPECT_EQ(tool.getOutputVersion(), QG3Version::getQG4Version());
    // Sends the only band to group 2, while two groups are numbered 0 and 1. The refused call must
    // leave no groups behind.
    const uint16_t badMap[1] = {2};
    const int64_t sizes[2] = {10, 20};
    EXPECT_EQ(tool.setTargetGroupsizes(2, badMap, sizes), QN_STS_QG3_BAD_ARGUMENT);
    EXPECT_EQ(tool.getDriver()->getNumGroups(), 0);

    StageRef s16(NoiseStage::create(QNIColorSpace::GRAYSCALEA, 2, QNIDataType::SINT16, 40, 40, 1));
    QG3EncoderTool signedTool;
    ASSERT_EQ(signedTool.initialize(s16.stage, nullptr, nullptr, 1), 0);
    EXPECT_EQ(signedTool.getOutputVersion(), QG3Version::getAlphaVersion());

    StageRef tiny(NoiseStage::create(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, 4, 100, 1));
    QG3EncoderTool tinyTool;
    // An image only 4 samples wide is refused when the tool is initialized, before any setting is
    // made.
    EXPECT_EQ(tinyTool.initialize(tiny.stage, nullptr, nullptr, 1), QN_STS_QG3_BAD_ARGUMENT);

    StageRef f32(NoiseStage::create(QNIColorSpace::GRAYSCALE, 1, QNIDataType::FLOAT32, 40, 40, 1));
    QG3EncoderTool floatTool;
    EXPECT_EQ(floatTool.initialize(f32.stage, nullptr, nullptr, 1),
              QN_STS_QG3_FP_NEEDS_QUANTIZATION);
    QuantizationInfo q;
    q.minimum = -100;
    q.maximum = 100;
    q.step = 1.0f / 64;
    QG3EncoderTool floatTool2;
    ASSERT_EQ(floatTool2.initialize(f32.stage, &q, nullptr, nullptr, 1), 0);
    // 16777215 is 2^24 - 1, so a float image takes a dynamic range of up to 24 bits, one value
    // more being refused.
    EXPECT_TRUE(floatTool2.setDynamicRange(0, 16777215));
    EXPECT_FALSE(floatTool2.setDynamicRange(0, 16777216));
}

// Counts how many levels a sample range allows before values could leave a window of 2^26 values
// around its middle. The wider the range, the fewer the levels.
TEST(EncoderToolTest, SafeLevelsOfCommonRanges) {
    auto safe = [](int mn, int mx) {
        // Summed in 64 bits so that large limits can't overflow. For 0 and 255 the middle rounds
        // up to 128, and the window runs from -33554304 to 33554559.
        const int64_t s = int64_t(mn) + mx;
        const int64_t c = (s + 1) / 2;
        return QG3EncoderTool::safeLevels(mn, mx, int(c - 33554432), int(c + 33554431));
    };
    EXPECT_EQ(safe(0, 255), 15);
    EXPECT_EQ(safe(0, 65535), 8);
    EXPECT_EQ(safe(7, 7), 206);
}

TEST(EncoderToolTest, InterruptEndsTheEncodeWithItsStatus) {
    StageRef ref(NoiseStage::create(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 80, 80, 3));
    // Three polls are answered with success and the fourth with the interrupt status, so the
    // encode is stopped after it has begun polling.
    StopAfter stop(3);
    const Encoded e = encode(ref.stage, nullptr, 2, false, nullptr, &stop);
    EXPECT_EQ(e.status, QN_STS_QG3_INTERRUPT);
}

}  // namespace
}  // namespace Quenlo::test

namespace Quenlo::test {
namespace {

// Writes a fixed text that the test can search for in the finished file, and reports a short write
// as an error.
class MarkerDelegate : public QG3MetadataAdderDelegate {
public:
    QNStatus invoke(const QG3MetadataDesc&, QNIOStreamInf& out) override {
        // An array, not a pointer, so sizeof gives the length of the text plus its closing zero.
        // The zero is left off, which makes 21 bytes.
        static const char kMarker[] = "<marker-of-the-test/>";
        return out.write(kMarker, sizeof kMarker - 1) == sizeof kMarker - 1 ? 0 : QN_STS_QG3_WRITE;
    }
};

TEST(EncoderToolTest, MetadataAndGeoreferencingFollowThePlanes) {
    StageRef ref(NoiseStage::create(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 70, 60, 6));
    // Declared outside the settings lambda, so it is still alive when the tool executes after the
    // lambda has returned.
    MarkerDelegate marker;
    const Encoded e = encode(
        ref.stage,
        [&](QG3EncoderTool& t) {
            t.enableGeoSupport();
            ASSERT_EQ(t.addMetadata(QG3MetadataDesc(4, 0, 0), marker), 0);
            // A second entry with the same description is refused.
            EXPECT_EQ(t.addMetadata(QG3MetadataDesc(4, 0, 0), marker), QN_STS_QG3_BAD_ARGUMENT);
        },
        2, false);
    ASSERT_EQ(e.status, 0);
    const Encoded plain = encode(ref.stage, nullptr, 2, false);
    ASSERT_EQ(plain.status, 0);
    // The planes come first, unchanged; the metadata and georeferencing packets follow them.
    ASSERT_GT(e.bytes.size(), plain.bytes.size());
    // Built from a range, so zero bytes in the file don't end the string and the search covers all
    // of it.
    const std::string text(e.bytes.begin(), e.bytes.end());
    const size_t at = text.find("<marker-of-the-test/>");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(at, plain.bytes.size() - 8);
    // The first 8 bytes may differ between the two files and are left out. The size check above
    // keeps this comparison inside the longer file.
    EXPECT_TRUE(std::equal(plain.bytes.begin() + 8, plain.bytes.end(), e.bytes.begin() + 8));
    std::vector<std::vector<double>> decoded;
    EXPECT_EQ(decodeFile(e.bytes, decoded), 0);
    // One sample is enough here, since the plane bytes were already compared with those of the
    // plain file.
    EXPECT_EQ(decoded[0][0], ref.stage->sample(0, 0, 0));
}

}  // namespace
}  // namespace Quenlo::test

namespace Quenlo::test {
namespace {

// Encodes with a key provider at hand, checks that the output differs from an unlocked encode, and
// decodes it again to the exact samples.
TEST(EncoderToolTest, LockedFilesCarryASecurityPacketAndDecipher) {
    using namespace LockTest;
    StageRef ref(NoiseStage::create(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 48, 40, 12));
    Encoded locked;
    {
        Registered provider(new ScriptedProvider("secret"));
        locked = encode(
            ref.stage,
            [](QG3EncoderTool& t) {
                EXPECT_TRUE(t.setKeyProviderType(KeyProvider::TYPE_PASSWORD));
            },
            1, false);
    }
    ASSERT_EQ(locked.status, 0);
    EXPECT_TRUE(locked.info->arePlanesLocked());
    const Encoded plain = encode(ref.stage, nullptr, 1, false);
    EXPECT_NE(locked.bytes, plain.bytes);
    // Needed before decoding: decodeFile passes no key of its own, so the key has to come from a
    // provider. The one used for encoding ended with its block.
    Registered provider(new ScriptedProvider("secret"));
    EXPECT_TRUE(decodesExactly(*ref.stage, locked.bytes));
}

}  // namespace
}  // namespace Quenlo::test

namespace Quenlo::test {
namespace {

// The image of 57 x 43 samples fits neither subblocks of 8 nor of 16, so each layout also has to
// deal with partial blocks.
TEST(EncoderToolTest, OtherLayoutsAndGenerationsDecode) {
    StageRef ref(NoiseStage::create(QNIColorSpace::RGBA, 4, QNIDataType::UINT8, 57, 43, 13));
    const Settings settings[] = {
        [](QG3EncoderTool& t) { EXPECT_TRUE(t.setPlanesetStyle(QG3_PLANESET_STYLE_INTERLEAVED)); },
        [](QG3EncoderTool& t) {
            // Takes effect because encode turns this on before it calls the settings, so a setting
            // made here is the last word.
            t.setWriteQG4(false);
            t.enableGeoSupport();
        },
        [](QG3EncoderTool& t) {
            EXPECT_TRUE(t.setStripHeight(16));
            EXPECT_TRUE(t.setSubblockSize(8));
            EXPECT_TRUE(t.setMSEStorage(false));
        },
    };
    for (const Settings& s : settings) {
        const Encoded e = encode(ref.stage, s, 2, false);
        ASSERT_EQ(e.status, 0);
        EXPECT_TRUE(decodesExactly(*ref.stage, e.bytes));
    }
}

}  // namespace
}  // namespace Quenlo::test
