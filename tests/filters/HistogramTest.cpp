/*
 * Exercises pixel histograms: how samples are binned, how statistics are kept and merged, and how
 * a histogram survives storing and loading. filled() builds a histogram with known samples,
 * saveBytes() turns it into its stored bytes and loadBytes() reads bytes back, so the storage
 * tests can measure, compare or damage them in between. Single bands are tested first, then whole
 * histograms, which add a combined one to their bands. The expected lengths and offsets follow one
 * layout: a 3-byte header, a record per band and a last record for the combined histogram.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "QNFileSpec.h"
#include "QNFileUtils.h"
#include "QNIFilterStatus.h"
#include "QNIHistogram.h"
#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"

namespace histogramtest {

using namespace Quenlo;

namespace {

using Bytes = std::vector<uint8_t>;
// The extremes of an empty histogram are +infinity for the minimum and -infinity for the maximum,
// so the first sample replaces both and merging an empty set changes neither.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Returns a copy of the stored bytes, since the stream ends with this call. EXPECT is used because
// a failing ASSERT returns without a value and so needs a void function.
Bytes saveBytes(const QNIHistogram& h) {
    QNIODynamicMemStream stream;
    EXPECT_EQ(stream.initialize(4096, 2.0f), QN_STS_SUCCESS);
    EXPECT_EQ(stream.open(), QN_STS_SUCCESS);
    EXPECT_EQ(h.save(stream), QN_STS_SUCCESS);
    return Bytes(stream.getBuffer(), stream.getBuffer() + stream.getLength());
}

// Checks that the stream opens but hands the load status back unchecked, as the damage tests
// expect particular errors.
QNStatus loadBytes(QNIHistogram& h, Bytes bytes) {
    QNIOMemStream stream;
    uint8_t dummy = 0;
    // An empty vector may have a null data(), so a dummy byte gives the stream a real address with
    // length 0.
    EXPECT_EQ(stream.initialize(bytes.empty() ? &dummy : bytes.data(), bytes.size()),
              QN_STS_SUCCESS);
    EXPECT_EQ(stream.open(), QN_STS_SUCCESS);
    return h.load(stream);
}

// A histogram of the pixel with a few samples in every band and in the combined one.
std::unique_ptr<QNIHistogram> filled(const QNIPixel& pixel) {
    std::unique_ptr<QNIHistogram> h(QNIHistogram::create(pixel));
    if (!h) return h;
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
        // Band b gets 5 + b samples, three apart from b upwards: band 0 holds 0, 3, 6, 9, 12 and
        // band 1 holds 1, 4, 7, 10, 13, 16. Differing counts and values make a mix-up of bands
        // visible.
        for (int v = 0; v < 5 + b; ++v) h->getBandHistogram(b).addSample(v * 3 + b);
    }
    h->getCombinedHistogram().addSample(7);
    // -1 lies outside the unsigned ranges: there it falls into bin 0 while the exact minimum stays
    // -1. SavesAndLoadsBack relies on this difference.
    h->getCombinedHistogram().addSample(-1);
    return h;
}

// One pixel layout and the exact length of its stored histogram. The name becomes part of the test
// name, so it must keep to letters, digits and underscores.
struct FileCase {
    const char* name;
    QNIPixel pixel;
    size_t bytes;
};

std::string fileCaseName(const testing::TestParamInfo<FileCase>& info) { return info.param.name; }

class HistogramFile : public testing::TestWithParam<FileCase> {};

}  // namespace

// 32-bit integers and NONE give no histogram, which create() reports with null. The form for a
// whole pixel also refuses bands of differing types.
TEST(BandHistogram, CreateRefusesTypesWithoutRange) {
    for (QNIDataType type : {QNIDataType::UINT32, QNIDataType::SINT32, QNIDataType::NONE}) {
        EXPECT_EQ(QNIBandHistogram::create(type), nullptr) << int(type);
    }
    const QNISample mixed[] = {QNISample(0, QNIColor::RED, QNIDataType::UINT8),
                               QNISample(1, QNIColor::GREEN, QNIDataType::UINT16),
                               QNISample(2, QNIColor::BLUE, QNIDataType::UINT8)};
    EXPECT_EQ(QNIHistogram::create(QNIPixel(mixed, 3, QNIColorSpace::RGB)), nullptr);
    EXPECT_EQ(QNIHistogram::create(QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::SINT32)), nullptr);
}

// Rounding and clamping touch the bin only, while the statistics take the value as given: 300 in
// an 8-bit histogram counts in bin 255, yet gives a mean, minimum and maximum of 300 and a sum of
// squares of 90000.
TEST(BandHistogram, AddSampleBinsClampedKeepsExactSums) {
    struct Case {
        const char* name;
        QNIDataType type;
        double value;
        // The sample value the bin stands for, not an array index, so it is negative for some
        // signed samples.
        int32_t bin;
    };
    const Case cases[] = {
        {"above 8-bit range", QNIDataType::UINT8, 300, 255},
        {"below 8-bit range", QNIDataType::UINT8, -4, 0},
        {"signed 8-bit", QNIDataType::SINT8, -100, -100},
        {"float below half", QNIDataType::FLOAT32, 0.49, 0},
        {"float at half", QNIDataType::FLOAT32, 0.5, 1},
        {"double far below", QNIDataType::FLOAT64, -40000.5, -32768},
        {"16-bit top", QNIDataType::UINT16, 65535, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QNIBandHistogram> h(QNIBandHistogram::create(c.type));
        ASSERT_TRUE(h);
        h->addSample(c.value);
        EXPECT_EQ(h->getBin(c.bin), 1u);
        const QNIBandHistogramStats s = h->getStats();
        EXPECT_EQ(s.count, 1);
        EXPECT_EQ(s.mean, c.value);
        EXPECT_EQ(s.minimum, c.value);
        EXPECT_EQ(s.maximum, c.value);
        EXPECT_EQ(h->getSumSquares(), c.value * c.value);
    }
}

// A NaN added to the running sums would turn the mean into NaN for good, so it must reach neither
// the sums nor the bins.
TEST(BandHistogram, NotANumberIsSkipped) {
    std::unique_ptr<QNIBandHistogram> h(QNIBandHistogram::create(QNIDataType::FLOAT32));
    h->addSample(std::nan(""));
    h->addSample(1.0);
    const QNIBandHistogramStats s = h->getStats();
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.mean, 1);
    EXPECT_EQ(h->getBin(1), 1u);
    uint64_t total = 0;
    // Adding up the bins catches a NaN counted in some other bin, which a look at bin 1 alone
    // would miss.
    for (uint32_t i = 0; i < h->getNumBins(); ++i) total += h->getBins()[i];
    EXPECT_EQ(total, 1u);
}

TEST(BandHistogram, EmptyStatsAndMerge) {
    std::unique_ptr<QNIBandHistogram> h(QNIBandHistogram::create(QNIDataType::UINT8));
    const QNIBandHistogramStats empty = h->getStats();
    EXPECT_EQ(empty.count, 0);
    EXPECT_EQ(empty.mean, 0);
    EXPECT_EQ(empty.variance, 0);
    EXPECT_EQ(empty.standardDeviation, 0);
    EXPECT_EQ(empty.minimum, kInf);
    EXPECT_EQ(empty.maximum, -kInf);

    // A mean weighted by two counts of zero would be 0 / 0, hence the check for NaN.
    QNIBandHistogramStats both = empty;
    both.merge(empty);
    EXPECT_EQ(both.count, 0);
    EXPECT_FALSE(std::isnan(both.mean));
    EXPECT_EQ(both.minimum, kInf);

    // 100 samples of 10 merged with 100 samples of 20 have the mean 15, and each lies 5 away from
    // it. The variance is therefore 25 and the deviation 5, although both inputs had 0.
    QNIBandHistogramStats a{100, 10, 0, 0, 10, 10};
    const QNIBandHistogramStats b{100, 20, 0, 0, 20, 20};
    a.merge(b);
    EXPECT_EQ(a.count, 200);
    EXPECT_DOUBLE_EQ(a.mean, 15);
    EXPECT_DOUBLE_EQ(a.variance, 25);
    EXPECT_DOUBLE_EQ(a.standardDeviation, 5);
    EXPECT_EQ(a.minimum, 10);
    EXPECT_EQ(a.maximum, 20);
    QNIBandHistogramStats e = empty;
    e.merge(b);
    EXPECT_EQ(e.count, 100);
    EXPECT_EQ(e.mean, 20);
}

TEST(BandHistogram, UpdateCombinesAndResetClears) {
    std::unique_ptr<QNIBandHistogram> a(QNIBandHistogram::create(QNIDataType::UINT8));
    std::unique_ptr<QNIBandHistogram> b(QNIBandHistogram::create(QNIDataType::UINT8));
    std::unique_ptr<QNIBandHistogram> other(QNIBandHistogram::create(QNIDataType::UINT16));
    a->addSample(10);
    b->addSample(20);
    b->addSample(20);
    other->addSample(1000);
    *a += *b;
    a->update(*other);  // another range: nothing
    EXPECT_EQ(a->getBin(10), 1u);
    EXPECT_EQ(a->getBin(20), 2u);
    const QNIBandHistogramStats s = a->getStats();
    EXPECT_EQ(s.count, 3);
    EXPECT_EQ(s.minimum, 10);
    EXPECT_EQ(s.maximum, 20);
    a->reset();
    EXPECT_EQ(a->getBin(20), 0u);
    EXPECT_EQ(a->getStats().count, 0);
    EXPECT_EQ(a->getStats().minimum, kInf);
    // If the old maximum of 20 had outlived the reset, the sample 5 would not become the new one.
    a->addSample(5);
    EXPECT_EQ(a->getStats().maximum, 5);
}

TEST(Histogram, UpdateAcrossBandCounts) {
    const QNIPixel rgb(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
    const QNIPixel rgba(QNIColorSpace::RGBA, 4, QNIDataType::UINT8);
    std::unique_ptr<QNIHistogram> three(filled(rgb));
    std::unique_ptr<QNIHistogram> four(filled(rgba));
    // Only the bands both histograms have are added: bands 0 to 2 double to 10, 12 and 14 samples,
    // the alpha band finds no partner, and the combined histograms are added as well.
    three->update(*four);
    EXPECT_EQ(three->getCombinedHistogram().getBin(7), 2u);
    for (uint16_t b = 0; b < 3; ++b) {
        EXPECT_EQ(three->getBandHistogram(b).getStats().count, 2 * (5 + b)) << b;
    }
    std::unique_ptr<QNIHistogram> copy(three->copy());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(*copy == *three);
    // Resetting the copy must not reach the source, so the two differ from here on.
    copy->reset();
    EXPECT_TRUE(*copy != *three);
}

TEST_P(HistogramFile, SavesAndLoadsBack) {
    const FileCase& c = GetParam();
    std::unique_ptr<QNIHistogram> h(filled(c.pixel));
    ASSERT_TRUE(h);
    const Bytes bytes = saveBytes(*h);
    EXPECT_EQ(bytes.size(), c.bytes);
    // A version byte, the band count with its high byte first, then the first record, which starts
    // with its data type.
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1] << 8 | bytes[2], c.pixel.getNumBands());
    EXPECT_EQ(bytes[3], uint8_t(c.pixel.getSample(0).getDataType()));

    std::unique_ptr<QNIHistogram> back(QNIHistogram::create(c.pixel));
    ASSERT_EQ(loadBytes(*back, bytes), QN_STS_SUCCESS);
    EXPECT_TRUE(*back == *h);
    for (uint16_t b = 0; b < c.pixel.getNumBands(); ++b) {
        EXPECT_EQ(back->getBandHistogram(b).getStats().count,
                  h->getBandHistogram(b).getStats().count);
    }
    const QNIBandHistogramStats combined = back->getCombinedHistogram().getStats();
    EXPECT_EQ(combined.count, 2);
    // Loaded extremes follow the bins: for unsigned types -1 was clamped, so 0 comes back, while
    // signed and float types have a bin for -1. The histograms compared equal above all the same,
    // so equality does not depend on the exact minimum.
    EXPECT_EQ(combined.minimum, c.pixel.getSample(0).getDataType() == QNIDataType::UINT8 ||
                                        c.pixel.getSample(0).getDataType() == QNIDataType::UINT16
                                    ? 0
                                    : -1);
    EXPECT_EQ(combined.maximum, 7);
}

// The length is 3 + (bands + 1) * (2 + 4 * bins), as a record holds a type byte, a version byte
// and 4-byte bins. RGB8 gives 3 + 4 * 1026 = 4107. The 16-bit and float types have 65536 bins, so
// SignedGray16 gives 3 + 2 * 262146 = 524295.
INSTANTIATE_TEST_SUITE_P(
    Layouts, HistogramFile,
    testing::Values(
        FileCase{"Gray8", QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8), 2055},
        FileCase{"RGB8", QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8), 4107},
        FileCase{"RGBA8", QNIPixel(QNIColorSpace::RGBA, 4, QNIDataType::UINT8), 5133},
        FileCase{"SignedRGB8", QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::SINT8), 4107},
        FileCase{"RGB16", QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT16), 1048587},
        FileCase{"SignedGray16", QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::SINT16),
                 524295},
        FileCase{"GrayFloat", QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::FLOAT32), 524295},
        FileCase{"GrayDouble", QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::FLOAT64),
                 524295}),
    fileCaseName);

TEST(HistogramFile, RefusesDamagedFiles) {
    const QNIPixel rgb(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
    const QNIPixel gray(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8);
    std::unique_ptr<QNIHistogram> h(filled(rgb));
    const Bytes good = saveBytes(*h);
    // Offset 1029: the header, then the first record's type byte, version byte and 256 bins of 4
    // bytes.
    const size_t secondType = 3 + 1 + 1 + 1024;
    struct Case {
        const char* name;
        const QNIPixel* pixel;
        std::function<void(Bytes&)> damage;
        QNStatus status;
    };
    // good.size() - 1026 is 3081, where the combined record starts: cutting there drops it whole,
    // writing there changes its type. The gray reader meets a wrong band count and a wrong version
    // at once and must report the band count, which pins the order of the checks.
    const Case cases[] = {
        {"empty", &rgb, [](Bytes& b) { b.clear(); }, QN_STS_FILTER_ERROR_READING_STREAM},
        {"cut in band count", &rgb, [](Bytes& b) { b.resize(2); },
         QN_STS_FILTER_ERROR_READING_STREAM},
        {"cut in first bins", &rgb, [](Bytes& b) { b.resize(500); },
         QN_STS_FILTER_ERROR_READING_STREAM},
        {"cut before combined", &rgb, [&](Bytes& b) { b.resize(good.size() - 1026); },
         QN_STS_FILTER_ERROR_READING_STREAM},
        {"cut in combined", &rgb, [](Bytes& b) { b.pop_back(); },
         QN_STS_FILTER_ERROR_READING_STREAM},
        {"wrong version", &rgb, [](Bytes& b) { b[0] = 1; },
         QN_STS_FILTER_UNSUPPORTED_HISTOGRAM_VERSION},
        {"wrong record version", &rgb, [](Bytes& b) { b[4] = 2; },
         QN_STS_FILTER_UNSUPPORTED_HISTOGRAM_VERSION},
        {"band count before version", &gray, [](Bytes& b) { b[0] = 9; },
         QN_STS_FILTER_NUM_BANDS_MISMATCH},
        {"second band type", &rgb, [&](Bytes& b) { b[secondType] = 3; },
         QN_STS_FILTER_UNSUPPORTED_DATATYPE_TRANSFORM},
        {"combined type", &rgb, [&](Bytes& b) { b[good.size() - 1026] = 2; },
         QN_STS_FILTER_UNSUPPORTED_DATATYPE_TRANSFORM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = good;
        c.damage(bytes);
        std::unique_ptr<QNIHistogram> back(QNIHistogram::create(*c.pixel));
        EXPECT_EQ(loadBytes(*back, bytes), c.status);
    }
}

TEST(HistogramFile, ShortStreamGivesWriteError) {
    std::unique_ptr<QNIHistogram> h(filled(QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8)));
    // The sizes end the stream before the header, inside it, inside the first record and one byte
    // short of the full 4107.
    for (size_t size : {size_t(0), size_t(2), size_t(100), size_t(4106)}) {
        // The extra byte keeps data() non-null when the size is 0.
        std::vector<uint8_t> block(size + 1);
        QNIOMemStream stream;
        ASSERT_EQ(stream.initialize(block.data(), size), QN_STS_SUCCESS);
        ASSERT_EQ(stream.open(), QN_STS_SUCCESS);
        EXPECT_EQ(h->save(stream), QN_STS_FILTER_ERROR_WRITING_STREAM) << size;
    }
}

TEST(HistogramFile, FileSaveReplacesWholeAndLoads) {
    // mkdtemp writes the chosen name over the X characters, so the template must be a writable
    // array.
    char dirTemplate[] = "/tmp/histogram-test-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const QNFileSpec dir(dirTemplate);
    const QNFileSpec image(dir, "scene.b.omb");
    // Only the last suffix is exchanged; the .b before it stays part of the name.
    const QNFileSpec side = image.replaceSuffix("histogram");
    EXPECT_EQ(std::string(side.basename()), "scene.b.histogram");

    const QNIPixel rgb(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
    std::unique_ptr<QNIHistogram> h(filled(rgb));
    // A longer file already there is replaced, not overwritten in place.
    FILE* old = std::fopen(side.utf8(), "wb");
    ASSERT_NE(old, nullptr);
    const std::vector<uint8_t> junk(9000, 0x11);
    std::fwrite(junk.data(), 1, junk.size(), old);
    std::fclose(old);
    ASSERT_EQ(h->save(side), QN_STS_SUCCESS);
    // Writing over the old bytes in place would have left the size at 9000.
    EXPECT_EQ(QNFileUtils::getFileSize(side), 4107);
    std::vector<QNFileSpec> files, dirs;
    ASSERT_EQ(QNFileUtils::getContents(dir, files, dirs), QN_STS_SUCCESS);
    EXPECT_EQ(files.size(), 1u);  // no temporary left behind

    std::unique_ptr<QNIHistogram> back(QNIHistogram::create(rgb));
    ASSERT_EQ(back->load(side), QN_STS_SUCCESS);
    EXPECT_TRUE(*back == *h);

    const QNFileSpec missing(dir, "none.histogram");
    EXPECT_EQ(back->load(missing), QN_STS_FILTER_CANNOT_OPEN_HISTOGRAM_FILE);
    const QNFileSpec noDir(dir, "no/such/dir.histogram");
    EXPECT_EQ(h->save(noDir), QN_STS_FILTER_CANNOT_OPEN_HISTOGRAM_FILE);
    EXPECT_EQ(QNFileUtils::deleteDir(dir, true), QN_STS_SUCCESS);
}

}  // namespace histogramtest
