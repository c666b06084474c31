// The bytes the QG4 writer produces for a fixed table of images and settings, at 1 and 8
// threads and with the second pass coded again or taken from the planes the first pass kept.
// The digests were taken from the encoder as it was before the schedule of the encode changed,
// those of the rows with a target size again when the target came to cover the whole file (its
// packets and skip runs); any change in them means the file format's output moved.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EncoderTestStreams.h"
#include "EncoderTestSupport.h"
#include "EncoderToolTestSupport.h"
#include "QG4ImageWriter.h"
#include "QNIImageReader.h"
#include "QNIInterruptDelegate.h"
#include "QNISceneBuffer.h"

namespace Quenlo {
namespace {

using test::NoiseStage;

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    return x ^ (x >> 16);
}

// Sky-like gradients, a hard-edged disc, a woven texture and a little sensor noise: planes
// that the rate allocation cuts at very different depths, unlike pure noise.
class PhotoStage : public QNIImageReader {
public:
    static PhotoStage* create(uint32_t width, uint32_t height) {
        auto* stage = new PhotoStage();
        stage->init(nullptr);
        stage->setDimensions(width, height);
        stage->setPixelProps(QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8));
        stage->setMagnification(1, 1);
        stage->setDefaultGeoCoord(*stage);
        return stage;
    }
    const char* getSourceName() const override { return "photo"; }
    // The reads begun, over every photo stage.
    static inline int reads = 0;

protected:
    QNStatus decodeBegin(const QNIPixel&, const QNIScene&) override {
        ++reads;
        return QN_STS_SUCCESS;
    }
    QNStatus decodeEnd() override { return QN_STS_SUCCESS; }
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& scene) override {
        const uint32_t w = getWidth(), h = getHeight();
        for (uint32_t r = 0; r < scene.getNumRows(); ++r) {
            const uint32_t y = uint32_t(scene.getUpperLeftRow()) + r;
            for (uint32_t c = 0; c < scene.getNumCols(); ++c) {
                const uint32_t x = uint32_t(scene.getUpperLeftCol()) + c;
                const double u = double(x) / w, v = double(y) / h;
                double rgb[3] = {90 + 80 * v + 30 * std::sin(6 * u), 120 + 60 * std::cos(4 * v + u),
                                 170 - 70 * v + 20 * std::sin(9 * u * v)};
                const double dx = double(x) - 0.35 * w, dy = double(y) - 0.55 * h;
                if (dx * dx + dy * dy < 0.04 * w * w) {
                    rgb[0] = 200, rgb[1] = 70, rgb[2] = 40;
                } else if (x > 0.6 * w && y < 0.5 * h) {
                    const double t = 40 * std::sin(x * 0.35) * std::sin(y * 0.27);
                    rgb[0] = 110 + t, rgb[1] = 90 + t, rgb[2] = 70 + t;
                }
                const uint32_t n = mix(y * 7919u + x);
                for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
                    const uint16_t s = buffer.getSourceBandIndex(b);
                    const double noisy = rgb[s] + double(int((n >> (8 * s)) & 7) - 4);
                    *static_cast<uint8_t*>(buffer.getSample(c, r, b)) =
                        uint8_t(std::min(255.0, std::max(0.0, noisy)));
                }
            }
        }
        return QN_STS_SUCCESS;
    }

private:
    PhotoStage() : QNIImageReader(true) {}
};

enum class Image { Photo, NoiseRgb, NoiseGray16, NoiseRgba };
enum class Rate { Lossless, Default, OnePass, TwoPass };

struct Case {
    const char* name;
    Image image;
    Rate rate;
    // Of the raw size; 0 for lossless.
    int ratio;
    uint64_t digest;
};

QNIImageStage* makeImage(Image image) {
    switch (image) {
        case Image::Photo:
            return PhotoStage::create(333, 250);
        case Image::NoiseRgb:
            return NoiseStage::create(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 203, 151, 3);
        case Image::NoiseGray16:
            return NoiseStage::create(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT16, 150, 97, 5);
        case Image::NoiseRgba:
            return NoiseStage::create(QNIColorSpace::RGBA, 4, QNIDataType::UINT8, 96, 80, 2);
    }
    return nullptr;
}

// Counts its polls; answers 99 from the poll numbered `from` on.
struct CountingInterrupt : QNIInterruptDelegate {
    QNStatus getInterruptStatus() override { return ++calls >= from ? 99 : 0; }
    int calls = 0;
    int from = 1 << 30;
};

// Writes the case at the thread count; keptBudget < 0 leaves the writer's own budget.
std::vector<uint8_t> encode(const Case& c, int threads, int64_t keptBudget,
                            QNIInterruptDelegate* interrupt = nullptr,
                            QNStatus expected = QN_STS_SUCCESS, bool statistics = false) {
    QNIImageStage* stage = makeImage(c.image);
    std::vector<uint8_t> bytes;
    {
        QG4ImageWriter writer;
        EXPECT_EQ(writer.initialize(stage, nullptr), 0u);
        EXPECT_EQ(writer.setEncodingApplication("outputtest", "1", nullptr), 0u);
        writer.setMaxWorkerThreads(threads);
        if (keptBudget >= 0) writer.setKeptPlaneBudget(uint64_t(keptBudget));
        if (interrupt != nullptr) writer.setInterruptDelegate(interrupt);
        if (statistics) {
            EXPECT_EQ(writer.params()->setGenerateStats(true), 0u);
            EXPECT_EQ(writer.params()->setGenerateDynamicRange(QG4WriterParams::DYNAMIC_RANGE_ON),
                      0u);
        }
        const uint64_t raw =
            uint64_t(stage->getWidth()) * stage->getHeight() * stage->getPixelProps().getNumBytes();
        const int64_t target = c.ratio > 0 ? int64_t(raw / uint64_t(c.ratio)) : 0;
        switch (c.rate) {
            case Rate::Lossless:
                break;
            case Rate::Default:
                EXPECT_EQ(writer.params()->setTargetFilesize(target, true), 0u);
                break;
            case Rate::OnePass:
                EXPECT_EQ(writer.params()->setTargetFilesize(target, false), 0u);
                break;
            case Rate::TwoPass:
                EXPECT_EQ(writer.params()->setTargetFilesize(target, false), 0u);
                EXPECT_EQ(writer.params()->setTwoPassOptimizer(true), 0u);
                break;
        }
        std::unique_ptr<QNIODynamicMemStream> out(test::newMemStream());
        EXPECT_EQ(writer.setOutputStream(out.get()), 0u);
        EXPECT_EQ(writer.write(QNIScene(0, 0, stage->getWidth(), stage->getHeight(), 1.0)),
                  expected);
        bytes = test::bytesOf(*out);
    }
    stage->release();
    return bytes;
}

class EncoderOutput : public testing::TestWithParam<Case> {};

TEST_P(EncoderOutput, BytesMatchTheirDigestAtEveryThreadCountAndSchedule) {
    const Case& c = GetParam();
    const std::vector<uint8_t> reference = encode(c, 1, 0);
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(fnv1a(reference), c.digest) << std::hex << "0x" << fnv1a(reference);
    for (int threads : {1, 8}) {
        for (int64_t budget : {int64_t(0), int64_t(-1)}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, budget " << budget);
            EXPECT_TRUE(encode(c, threads, budget) == reference);
        }
    }
}

// A budget too small for every kept plane keeps some of them: the first subblocks come from
// memory, the others are coded again, and the bytes do not change.
TEST(EncoderOutput, KeptPlanesCutByTheBudgetLeaveTheBytes) {
    const Case c{"photo_default_20", Image::Photo, Rate::Default, 20, 0};
    PhotoStage::reads = 0;
    const std::vector<uint8_t> reference = encode(c, 1, 0);
    EXPECT_EQ(PhotoStage::reads, 2);
    for (int64_t budget : {int64_t(1), int64_t(30000)}) {
        for (int threads : {1, 8}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, budget " << budget);
            PhotoStage::reads = 0;
            EXPECT_TRUE(encode(c, threads, budget) == reference);
            EXPECT_EQ(PhotoStage::reads, 2);
        }
    }
    // Everything kept: the second pass does not read the image again.
    for (int threads : {1, 8}) {
        PhotoStage::reads = 0;
        EXPECT_TRUE(encode(c, threads, -1) == reference);
        EXPECT_EQ(PhotoStage::reads, 1);
    }
}

// The second pass from kept planes polls the interrupt as often as one that codes again, and an
// interrupt there ends the write with its status.
TEST(EncoderOutput, KeptPlanesAreHandedOverWithTheInterruptPolled) {
    const Case c{"photo_twopass_20", Image::Photo, Rate::TwoPass, 20, 0};
    CountingInterrupt recoded, kept;
    encode(c, 8, 0, &recoded);
    encode(c, 8, -1, &kept);
    EXPECT_GT(kept.calls, 10);
    EXPECT_EQ(kept.calls, recoded.calls);
    for (int64_t budget : {int64_t(0), int64_t(-1)}) {
        CountingInterrupt late;
        late.from = recoded.calls - 3;
        encode(c, 8, budget, &late, 99);
        EXPECT_EQ(late.calls, late.from) << budget;
    }
}

// A target size is the size of the whole file: packets, skip runs and the lossless alpha band
// included. The file reaches close to it without passing it and decodes; on images this small a
// plane is a few percent of the file, so the last one that does not fit leaves a visible gap.
struct SizeCase {
    const char* name;
    Image image;
    Rate rate;
    int ratio;
    // Statistics and dynamic range gathered into the metadata written after the planes.
    bool statistics = false;
};

class EncoderTargetSize : public testing::TestWithParam<SizeCase> {};

TEST_P(EncoderTargetSize, FileIsAtOrJustBelowTheTarget) {
    const SizeCase& s = GetParam();
    const Case c{s.name, s.image, s.rate, s.ratio, 0};
    QNIImageStage* stage = makeImage(s.image);
    const uint64_t raw =
        uint64_t(stage->getWidth()) * stage->getHeight() * stage->getPixelProps().getNumBytes();
    stage->release();
    const int64_t target = int64_t(raw / uint64_t(s.ratio));
    const std::vector<uint8_t> bytes = encode(c, 8, -1, nullptr, QN_STS_SUCCESS, s.statistics);
    ASSERT_FALSE(bytes.empty());
    EXPECT_LE(int64_t(bytes.size()), target);
    EXPECT_GE(double(bytes.size()), 0.9 * double(target));
    // Still a file every reader opens and decodes whole.
    std::vector<std::vector<double>> decoded;
    EXPECT_EQ(test::decodeFile(bytes, decoded), 0u);
}

const SizeCase kSizeCases[] = {
    {"photo_default_4", Image::Photo, Rate::Default, 4},
    {"photo_default_20", Image::Photo, Rate::Default, 20},
    {"photo_default_60", Image::Photo, Rate::Default, 60},
    {"photo_default_60_statistics", Image::Photo, Rate::Default, 60, true},
    {"noise_gray16_default_12_statistics", Image::NoiseGray16, Rate::Default, 12, true},
    {"photo_onepass_20", Image::Photo, Rate::OnePass, 20},
    {"photo_onepass_60", Image::Photo, Rate::OnePass, 60},
    {"photo_twopass_20", Image::Photo, Rate::TwoPass, 20},
    {"photo_twopass_60", Image::Photo, Rate::TwoPass, 60},
    {"noise_rgb_default_10", Image::NoiseRgb, Rate::Default, 10},
    {"noise_gray16_default_12", Image::NoiseGray16, Rate::Default, 12},
    // The alpha band of noise, always lossless, takes half the target here.
    {"noise_rgba_default_2", Image::NoiseRgba, Rate::Default, 2},
};

INSTANTIATE_TEST_SUITE_P(Table, EncoderTargetSize, testing::ValuesIn(kSizeCases),
                         [](const testing::TestParamInfo<SizeCase>& info) {
                             return std::string(info.param.name);
                         });

const Case kCases[] = {
    {"photo_lossless", Image::Photo, Rate::Lossless, 0, 0x9e7f531eb4d127faull},
    {"photo_default_20", Image::Photo, Rate::Default, 20, 0x738edd7165a792eeull},
    {"photo_default_8", Image::Photo, Rate::Default, 8, 0x7bac75c286231898ull},
    {"photo_onepass_20", Image::Photo, Rate::OnePass, 20, 0xe5b22d51514fe804ull},
    {"photo_twopass_20", Image::Photo, Rate::TwoPass, 20, 0x738edd7165a792eeull},
    {"noise_rgb_lossless", Image::NoiseRgb, Rate::Lossless, 0, 0x1a2e6929e302780bull},
    {"noise_rgb_default_20", Image::NoiseRgb, Rate::Default, 20, 0xc27afd2832a30d7cull},
    {"noise_rgb_twopass_10", Image::NoiseRgb, Rate::TwoPass, 10, 0x7835abde0cd2ce03ull},
    {"noise_gray16_default_12", Image::NoiseGray16, Rate::Default, 12, 0xb1f861c73edb807bull},
    {"noise_gray16_onepass_12", Image::NoiseGray16, Rate::OnePass, 12, 0x7608773bf04a70afull},
    {"noise_rgba_default_6", Image::NoiseRgba, Rate::Default, 6, 0xdc634b504a648556ull},
    {"noise_rgba_lossless", Image::NoiseRgba, Rate::Lossless, 0, 0x5138d99b3a822883ull},
};

INSTANTIATE_TEST_SUITE_P(Table, EncoderOutput, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Quenlo
