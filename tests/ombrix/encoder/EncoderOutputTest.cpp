// The bytes the QG4 writer produces for a fixed table of images and settings, at 1 and 8
// threads and with the second pass coded again or taken from the planes the first pass kept.
// The digests were taken from the encoder as it was before the schedule of the encode changed,
// those of the rows with a target size again when the target came to cover the whole file (its
// packets and skip runs), and that of noise_rgba_default_6 when a target too small for the
// coarsest level came to keep that level whole, and all of them again when an image without
// georeferencing stopped storing the implicit default one; those of photo_default_8 (the colour
// bands' budget no longer holds back an estimate of the skip runs it already counts) and
// noise_rgba_default_6 (a target below the smallest file writes the first run of every band of
// the coarsest level, not that level whole) again when small targets came to give the smallest
// file; any change in them means the file format's output moved.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "QG4WriterStatus.h"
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

// Small images a target size cannot hold beside the headers: a colour ramp, a logo of flat
// shapes with hard edges and a 16-bit elevation model of smooth hills.
class ShapeStage : public QNIImageReader {
public:
    enum Kind { Ramp, Logo, Hills };
    static ShapeStage* create(Kind kind, uint32_t width, uint32_t height) {
        auto* stage = new ShapeStage();
        stage->m_kind = kind;
        stage->init(nullptr);
        stage->setDimensions(width, height);
        stage->setPixelProps(kind == Hills
                                 ? QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT16)
                                 : QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8));
        stage->setMagnification(1, 1);
        stage->setDefaultGeoCoord(*stage);
        return stage;
    }
    const char* getSourceName() const override { return "shape"; }
    double sample(uint32_t x, uint32_t y, uint16_t band) const {
        const double u = getWidth() > 1 ? double(x) / (getWidth() - 1) : 0.5;
        const double v = getHeight() > 1 ? double(y) / (getHeight() - 1) : 0.5;
        switch (m_kind) {
            case Ramp:
                return std::floor(band == 0 ? 255 * u : band == 1 ? 255 * v : 127.5 * (u + v));
            case Logo: {
                const double dx = u - 0.35, dy = v - 0.5;
                if (dx * dx + dy * dy < 0.06) return band == 2 ? 160 : 20;
                if (u > 0.6 && u < 0.85 && v > 0.2 && v < 0.8) return band == 0 ? 210 : 30;
                return 250;
            }
            case Hills:
                return std::floor(1000 + 800 * std::sin(x / 9.0) * std::cos(y / 11.0) + 12.0 * x);
        }
        return 0;
    }

protected:
    QNStatus decodeBegin(const QNIPixel&, const QNIScene&) override { return QN_STS_SUCCESS; }
    QNStatus decodeEnd() override { return QN_STS_SUCCESS; }
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& scene) override {
        for (uint32_t r = 0; r < scene.getNumRows(); ++r) {
            for (uint32_t c = 0; c < scene.getNumCols(); ++c) {
                for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
                    const double s =
                        sample(uint32_t(scene.getUpperLeftCol()) + c,
                               uint32_t(scene.getUpperLeftRow()) + r, buffer.getSourceBandIndex(b));
                    if (m_kind == Hills) {
                        *static_cast<uint16_t*>(buffer.getSample(c, r, b)) = uint16_t(s);
                    } else {
                        *static_cast<uint8_t*>(buffer.getSample(c, r, b)) = uint8_t(s);
                    }
                }
            }
        }
        return QN_STS_SUCCESS;
    }

private:
    ShapeStage() : QNIImageReader(true) {}
    Kind m_kind = Ramp;
};

enum class Image {
    Photo,
    NoiseRgb,
    NoiseGray16,
    NoiseRgba,
    Ramp60,
    Logo,
    Hills16,
    Pixel,
    Ramp8,
    Strip,
};
enum class Rate { Lossless, Default, OnePass, TwoPass };

struct Case {
    const char* name;
    Image image;
    Rate rate;
    // Of the raw size; 0 for lossless.
    int ratio;
    uint64_t digest;
    // A target in bytes, in place of the ratio, when above 0.
    int64_t filesize = 0;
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
        case Image::Ramp60:
            return ShapeStage::create(ShapeStage::Ramp, 60, 60);
        case Image::Logo:
            return ShapeStage::create(ShapeStage::Logo, 101, 77);
        case Image::Hills16:
            return ShapeStage::create(ShapeStage::Hills, 95, 90);
        case Image::Pixel:
            return ShapeStage::create(ShapeStage::Ramp, 1, 1);
        case Image::Ramp8:
            return ShapeStage::create(ShapeStage::Ramp, 8, 8);
        case Image::Strip:
            return ShapeStage::create(ShapeStage::Ramp, 200, 10);
    }
    return nullptr;
}

// Counts its polls; answers 99 from the poll numbered `from` on.
struct CountingInterrupt : QNIInterruptDelegate {
    QNStatus getInterruptStatus() override { return ++calls >= from ? 99 : 0; }
    int calls = 0;
    int from = 1 << 30;
};

// The case's target in bytes; 0 for lossless.
int64_t targetOf(const Case& c) {
    if (c.filesize > 0) return c.filesize;
    if (c.ratio <= 0) return 0;
    QNIImageStage* stage = makeImage(c.image);
    const uint64_t raw =
        uint64_t(stage->getWidth()) * stage->getHeight() * stage->getPixelProps().getNumBytes();
    stage->release();
    return int64_t(raw / uint64_t(c.ratio));
}

// Writes the case at the thread count; keptBudget < 0 leaves the writer's own budget. `notice`
// receives what the writer has to tell about the file.
std::vector<uint8_t> encode(const Case& c, int threads, int64_t keptBudget,
                            QNIInterruptDelegate* interrupt = nullptr,
                            QNStatus expected = QN_STS_SUCCESS, bool statistics = false,
                            std::string* notice = nullptr) {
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
        const int64_t target = targetOf(c);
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
        if (notice != nullptr) *notice = writer.getNotice();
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
    const int64_t target = targetOf(c);
    std::string notice;
    const std::vector<uint8_t> bytes =
        encode(c, 8, -1, nullptr, QN_STS_SUCCESS, s.statistics, &notice);
    ASSERT_FALSE(bytes.empty());
    EXPECT_LE(int64_t(bytes.size()), target);
    EXPECT_GE(double(bytes.size()), 0.9 * double(target));
    EXPECT_EQ(notice, "");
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

// A target that leaves too little for the planes beside the headers (and a lossless alpha
// band) gives the smallest file that still holds every band: the first run of every band of the
// coarsest level, the same file for every target below it, with a notice that says so. A larger
// target is met, and the image comes within 10% of the range. Images whose smaller side is
// below 5 pixels have no room for a level and are refused.
class EncoderSmallImage : public testing::TestWithParam<Case> {};

double sourceSample(const QNIImageStage& stage, uint32_t x, uint32_t y, uint16_t band) {
    if (auto* shape = dynamic_cast<const ShapeStage*>(&stage)) return shape->sample(x, y, band);
    return static_cast<const NoiseStage&>(stage).sample(x, y, band);
}

TEST_P(EncoderSmallImage, MeetsItsTargetOrWritesTheSmallestFile) {
    const Case& c = GetParam();
    if (c.image == Image::Pixel) {
        QNIImageStage* stage = makeImage(c.image);
        {
            QG4ImageWriter writer;
            EXPECT_EQ(writer.initialize(stage, nullptr), QN_STS_OMBRIX_WRITER_INVALID_NUM_LEVELS);
        }
        stage->release();
        return;
    }
    std::string notice;
    const std::vector<uint8_t> bytes = encode(c, 8, -1, nullptr, QN_STS_SUCCESS, false, &notice);
    const Case oneByte{c.name, c.image, c.rate, 0, 0, 1};
    const std::vector<uint8_t> smallest = encode(oneByte, 1, 0);
    const int64_t target = targetOf(c);
    std::vector<std::vector<double>> decoded;
    ASSERT_EQ(test::decodeFile(bytes, decoded), 0u);
    QNIImageStage* stage = makeImage(c.image);
    const uint32_t w = stage->getWidth(), h = stage->getHeight();
    const QNIPixel& pixel = stage->getPixelProps();
    const uint16_t colours = pixel.getNumBands() - (pixel.hasAlphaBand() ? 1 : 0);
    ASSERT_EQ(decoded.size(), size_t(colours) + 1);
    double lo = 1e300, hi = -1e300, difference = 0;
    std::vector<double> bandDifference(colours, 0.0), emptyDifference(colours, 0.0);
    bool flat = true;
    for (uint16_t b = 0; b < colours; ++b) {
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const double s = sourceSample(*stage, x, y, b), d = decoded[b][size_t(y) * w + x];
                lo = std::min(lo, s);
                hi = std::max(hi, s);
                bandDifference[b] += std::fabs(s - d);
                emptyDifference[b] += std::fabs(s);
                flat = flat && d == decoded[0][0];
            }
        }
        difference += bandDifference[b];
    }
    stage->release();
    difference /= double(w) * h * colours;
    EXPECT_FALSE(flat);
    if (target >= int64_t(smallest.size())) {
        EXPECT_LE(int64_t(bytes.size()), target);
        EXPECT_EQ(notice, "");
        EXPECT_LE(difference, 0.1 * (hi - lo)) << bytes.size() << " bytes";
        return;
    }
    EXPECT_TRUE(bytes == smallest) << bytes.size() << " bytes, the smallest " << smallest.size();
    const std::string head = "the file is " + std::to_string(bytes.size()) +
                             " bytes, more than its target of " + std::to_string(target) +
                             " bytes: ";
    if (c.image == Image::NoiseRgba) {
        // Its lossless alpha of noise alone takes the target, and most of the file.
        const std::string alpha = head + "the alpha band, coded lossless, takes ";
        const std::string tail =
            " bytes alone; no smaller file holds it with the coarsest level of every other band";
        ASSERT_GT(notice.size(), alpha.size() + tail.size()) << notice;
        EXPECT_EQ(notice.substr(0, alpha.size()), alpha);
        EXPECT_EQ(notice.substr(notice.size() - tail.size()), tail);
        const uint64_t alphaBytes = std::stoull(notice.substr(alpha.size()));
        EXPECT_GE(alphaBytes, uint64_t(target));
        EXPECT_GT(2 * alphaBytes, bytes.size());
    } else {
        EXPECT_EQ(notice, head + "no smaller file holds the coarsest level of every band");
    }
    // An empty band is off by its mean; the first runs of the coarsest level come within half
    // of it on these images.
    for (uint16_t b = 0; b < colours; ++b)
        EXPECT_LE(bandDifference[b], 0.5 * emptyDifference[b]) << "band " << b;
}

const Case kSmallCases[] = {
    {"pixel_default_20", Image::Pixel, Rate::Default, 20, 0},
    {"ramp8_default_20", Image::Ramp8, Rate::Default, 20, 0},
    {"ramp8_default_10", Image::Ramp8, Rate::Default, 10, 0},
    {"ramp8_filesize_100", Image::Ramp8, Rate::Default, 0, 0, 100},
    {"ramp60_default_20", Image::Ramp60, Rate::Default, 20, 0},
    {"ramp60_default_5", Image::Ramp60, Rate::Default, 5, 0},
    {"ramp60_default_10", Image::Ramp60, Rate::Default, 10, 0},
    {"ramp60_default_50", Image::Ramp60, Rate::Default, 50, 0},
    {"ramp60_filesize_100", Image::Ramp60, Rate::Default, 0, 0, 100},
    {"ramp60_onepass_20", Image::Ramp60, Rate::OnePass, 20, 0},
    {"ramp60_twopass_20", Image::Ramp60, Rate::TwoPass, 20, 0},
    {"logo_default_20", Image::Logo, Rate::Default, 20, 0},
    {"logo_default_5", Image::Logo, Rate::Default, 5, 0},
    {"logo_default_10", Image::Logo, Rate::Default, 10, 0},
    {"logo_default_50", Image::Logo, Rate::Default, 50, 0},
    {"logo_filesize_100", Image::Logo, Rate::Default, 0, 0, 100},
    // Just above the smallest file (the first run of its coarsest level and the next planes),
    // and just below it.
    {"hills16_default_20", Image::Hills16, Rate::Default, 20, 0},
    {"hills16_default_25", Image::Hills16, Rate::Default, 25, 0},
    {"hills16_default_5", Image::Hills16, Rate::Default, 5, 0},
    {"hills16_default_10", Image::Hills16, Rate::Default, 10, 0},
    {"hills16_default_50", Image::Hills16, Rate::Default, 50, 0},
    {"hills16_filesize_100", Image::Hills16, Rate::Default, 0, 0, 100},
    {"hills16_onepass_50", Image::Hills16, Rate::OnePass, 50, 0},
    {"strip_default_20", Image::Strip, Rate::Default, 20, 0},
    {"strip_default_50", Image::Strip, Rate::Default, 50, 0},
    {"strip_filesize_100", Image::Strip, Rate::Default, 0, 0, 100},
    {"strip_twopass_50", Image::Strip, Rate::TwoPass, 50, 0},
    // The lossless alpha band of noise takes more than the whole target.
    {"noise_rgba_default_6", Image::NoiseRgba, Rate::Default, 6, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, EncoderSmallImage, testing::ValuesIn(kSmallCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// Targets falling from where the file holds the picture well to below the smallest file: the
// file meets each target (or, below the smallest file, is that file) and its PSNR never rises as
// the target falls.
struct FallingCase {
    const char* name;
    Image image;
    Rate rate;
    std::vector<int64_t> targets;
};

class EncoderFallingTargets : public testing::TestWithParam<FallingCase> {};

double psnr(const std::vector<std::vector<double>>& reference,
            const std::vector<std::vector<double>>& decoded, uint16_t bands) {
    double squares = 0;
    size_t n = 0;
    for (uint16_t b = 0; b < bands; ++b) {
        for (size_t i = 0; i < reference[b].size(); ++i, ++n) {
            const double e = reference[b][i] - decoded[b][i];
            squares += e * e;
        }
    }
    return 10 * std::log10(255.0 * 255.0 * double(n) / std::max(squares, 1e-9));
}

TEST_P(EncoderFallingTargets, FilesMeetTheirTargetsAndQualityNeverRises) {
    const FallingCase& f = GetParam();
    std::vector<std::vector<double>> reference;
    ASSERT_EQ(
        test::decodeFile(encode(Case{f.name, f.image, Rate::Lossless, 0, 0}, 1, 0), reference), 0u);
    const uint16_t colours = uint16_t(reference.size() - 1);
    const std::vector<uint8_t> smallest = encode(Case{f.name, f.image, f.rate, 0, 0, 1}, 1, 0);
    double last = HUGE_VAL;
    for (int64_t target : f.targets) {
        SCOPED_TRACE(testing::Message() << "target " << target);
        std::string notice;
        const std::vector<uint8_t> bytes = encode(Case{f.name, f.image, f.rate, 0, 0, target}, 8,
                                                  -1, nullptr, QN_STS_SUCCESS, false, &notice);
        if (int64_t(bytes.size()) > target) {
            EXPECT_TRUE(bytes == smallest) << bytes.size() << " bytes";
            EXPECT_NE(notice, "");
        } else {
            EXPECT_EQ(notice, "");
        }
        std::vector<std::vector<double>> decoded;
        ASSERT_EQ(test::decodeFile(bytes, decoded), 0u);
        const double quality = psnr(reference, decoded, colours);
        EXPECT_LE(quality, last) << bytes.size() << " bytes";
        last = quality;
    }
}

const std::vector<int64_t> kPhotoTargets = {5000, 3000, 2000, 1500, 1200, 1000, 900,
                                            850,  800,  750,  700,  500,  100};

const FallingCase kFallingCases[] = {
    {"photo_default", Image::Photo, Rate::Default, kPhotoTargets},
    {"photo_onepass", Image::Photo, Rate::OnePass, kPhotoTargets},
    {"photo_twopass", Image::Photo, Rate::TwoPass, kPhotoTargets},
    {"hills16_default", Image::Hills16, Rate::Default, {1500, 1200, 1000, 900, 855, 800, 750, 600}},
};

INSTANTIATE_TEST_SUITE_P(Table, EncoderFallingTargets, testing::ValuesIn(kFallingCases),
                         [](const testing::TestParamInfo<FallingCase>& info) {
                             return std::string(info.param.name);
                         });

const Case kCases[] = {
    {"photo_lossless", Image::Photo, Rate::Lossless, 0, 0xff5bea7698c1a3a4ull},
    {"photo_default_20", Image::Photo, Rate::Default, 20, 0xa550938f268b5d78ull},
    {"photo_default_8", Image::Photo, Rate::Default, 8, 0xa572788a8e11ecbdull},
    {"photo_onepass_20", Image::Photo, Rate::OnePass, 20, 0x5cae5b8eb34ed598ull},
    {"photo_twopass_20", Image::Photo, Rate::TwoPass, 20, 0xa550938f268b5d78ull},
    {"noise_rgb_lossless", Image::NoiseRgb, Rate::Lossless, 0, 0xedfe33c566a92691ull},
    {"noise_rgb_default_20", Image::NoiseRgb, Rate::Default, 20, 0x3fd9b7a46b6b1c32ull},
    {"noise_rgb_twopass_10", Image::NoiseRgb, Rate::TwoPass, 10, 0x63f5fec10c855759ull},
    {"noise_gray16_default_12", Image::NoiseGray16, Rate::Default, 12, 0xaa4f897cb7ab92a6ull},
    {"noise_gray16_onepass_12", Image::NoiseGray16, Rate::OnePass, 12, 0xe02dfd3d590db663ull},
    // Its lossless alpha band takes the whole target: the smallest file, with the first run of
    // every band of the coarsest level (the colour bands were left empty once, then carried that
    // level whole).
    {"noise_rgba_default_6", Image::NoiseRgba, Rate::Default, 6, 0x4099024e39d2af9full},
    {"noise_rgba_lossless", Image::NoiseRgba, Rate::Lossless, 0, 0xd66dd23fefa4b2fcull},
};

INSTANTIATE_TEST_SUITE_P(Table, EncoderOutput, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Quenlo
