/*
 * Tests the helpers that gather image statistics for colour balancing. A stage is decoded at a
 * reduced icon size and counted into a histogram, which is kept in a side file and loaded again
 * while it still describes the image. Most side-file tests plant a histogram of three samples of
 * value 7, unlike what counting gives, so the result shows whether the file was used or the image
 * counted again. The last test checks the arithmetic that merges tile statistics and derives
 * offsets and gains from them. Where side files go is a process-wide setting, which one test
 * changes and puts back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <memory>

#include "../raster/pipeline/PipelineTestSupport.h"
#include "FilterTestStages.h"
#include "MosaicTestSupport.h"
#include "QNFileSpec.h"
#include "QNFileUtils.h"
#include "QNIColorBalanceUtils.h"
#include "QNIHistogram.h"
#include "QNIOStreamWriter.h"
#include "QNISceneBuffer.h"
#include "QNSideFiles.h"

namespace colorbalanceutilstest {

using namespace Quenlo;
using namespace Quenlo::test;

namespace {

// The one layout used for histograms here, matching the stages from grayReader, so that loaded and
// counted histograms can be compared.
const QNIPixel kGray8(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8);

// A new, empty folder for the life of the object. Cases that count files or plant siblings declare
// one each so they cannot see one another's files.
struct TempDir {
    TempDir() {
        // mkdtemp writes the generated name over the X characters, so this must be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/colour-balance-XXXXXX";
        EXPECT_NE(mkdtemp(name), nullptr);
        path = QNFileSpec(name);
    }
    ~TempDir() { QNFileUtils::deleteDir(path, true); }
    // Counts files only; subfolders are listed separately and left out.
    size_t fileCount() const {
        std::vector<QNFileSpec> files, dirs;
        QNFileUtils::getContents(path, files, dirs);
        return files.size();
    }
    QNFileSpec path;
};

// An existing file is truncated and replaced. The bytes are filler, because the tests take pixels
// from a stage and need the image file just for its name, size and times.
void writeFile(const QNFileSpec& spec, size_t bytes, uint8_t value) {
    FILE* f = std::fopen(spec.utf8(), "wb");
    ASSERT_NE(f, nullptr);
    const std::vector<uint8_t> data(bytes, value);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

// Sets access and modification time in whole seconds. The status-change time cannot be set this
// way; the system moves it to the present.
void setModificationTime(const QNFileSpec& spec, time_t when) {
    struct utimbuf times = {when, when};
    ASSERT_EQ(utime(spec.utf8(), &times), 0);
}

// minMag is the smallest magnification the reader offers; 1 means it can be read at full size
// only.
RC<QNIImageStage> grayReader(uint32_t w, uint32_t h, double minMag) {
    RC<QNIImageStage> stage;
    stage = makeReader(w, h, QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, true, nullptr, minMag,
                       1.0);
    stage->release();
    return stage;
}

// A histogram of `n` samples of each value.
std::unique_ptr<QNIHistogram> samples(std::vector<std::pair<double, int>> values) {
    std::unique_ptr<QNIHistogram> h(QNIHistogram::create(kGray8));
    for (const auto& [v, n] : values) {
        // Band and combined histogram are filled alike, as one gray band makes them equal.
        // Comparisons of whole histograms and statistics for band -1 rely on both.
        for (int i = 0; i < n; ++i) {
            h->getBandHistogram(0).addSample(v);
            h->getCombinedHistogram().addSample(v);
        }
    }
    return h;
}

}  // namespace

TEST(ColorBalanceUtils, DecodeAtIconSize) {
    struct Case {
        const char* name;
        uint32_t width, height;
        double minMag;
        uint32_t iconWidth, iconHeight;
        double readMag;  // the magnification the stage was read at
    };
    // Sides are halved while the longer one stays at 256 or more: 3000 stops at 375, since another
    // halving gives 187.5, and 200 by 300 is not reduced. The reader does the reduction if its
    // minMag allows. In the last row it cannot, so 1024 is read at full size and brought down to
    // 256 afterwards.
    const Case cases[] = {
        {"4096 square at 1/16", 4096, 4096, 1.0 / 16, 256, 256, 1.0 / 16},
        {"3000 square at 1/8", 3000, 3000, 1.0 / 8, 375, 375, 1.0 / 8},
        {"small at full size", 200, 300, 1, 200, 300, 1},
        {"through a multi-resolution filter", 1024, 1024, 1, 256, 256, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // adopt takes over the reference that create returns, so no release follows here.
        RC<InstrumentedStage> stage =
            adopt(InstrumentedStage::create(grayReader(c.width, c.height, c.minMag)));
        QNISceneBuffer* raw = nullptr;
        ASSERT_EQ(QNIColorBalanceUtils::decodeAtIcon(stage.get(), raw), QN_STS_SUCCESS);
        // The decoded buffer belongs to the caller.
        std::unique_ptr<QNISceneBuffer> buffer(raw);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->getNumCols(), c.iconWidth);
        EXPECT_EQ(buffer->getNumRows(), c.iconHeight);
        const std::vector<double> mags = stage->magnifications();
        ASSERT_FALSE(mags.empty());
        // A read at any other magnification would mean that more pixels were decoded than needed,
        // or too few.
        for (double m : mags) EXPECT_EQ(m, c.readMag);
    }
}

namespace {

// What getHistogram gives for the image, owned: the histogram it counted or loaded and the strip
// buffer it decoded (null when a side file answered).
struct Counted {
    QNStatus status;
    std::unique_ptr<QNIHistogram> histogram;
    std::unique_ptr<QNISceneBuffer> decoded;
};
// Both pointers go in as null, which asks getHistogram for a new histogram; one passed in would be
// kept if no side file loads. What comes back is owned by the result whatever the status.
Counted histogramOf(QNIImageStage& stage, const QNFileSpec& image) {
    QNISceneBuffer* buffer = nullptr;
    QNIHistogram* histogram = nullptr;
    const QNStatus status = QNIColorBalanceUtils::getHistogram(&stage, buffer, image, histogram);
    return {status, std::unique_ptr<QNIHistogram>(histogram),
            std::unique_ptr<QNISceneBuffer>(buffer)};
}

}  // namespace

// Counts once, loads once, then spoils the side file or the image in several ways and expects a
// recount and a repaired file each time.
TEST(ColorBalanceUtils, HistogramSideFile) {
    TempDir dir;
    const QNFileSpec image(dir.path, "image.omb");
    // The side file's name is the full image name with a further suffix, so image.omb and
    // image.png do not share one.
    const QNFileSpec side(dir.path, "image.omb.histogram");
    writeFile(image, 10, 0);
    RC<QNIImageStage> stage = grayReader(64, 48, 1);

    // First call counts and writes the side file.
    Counted first = histogramOf(*stage, image);
    ASSERT_EQ(first.status, QN_STS_SUCCESS);
    // Refers into first, which stays in scope as the reference result for the rest of the test.
    const std::unique_ptr<QNIHistogram>& counted = first.histogram;
    ASSERT_TRUE(counted && first.decoded);
    // The stage is smaller than the icon size, so all 3072 pixels are counted and none are skipped
    // by a reduction.
    EXPECT_EQ(counted->getCombinedHistogram().getStats().count, 64 * 48);
    // The histogram file of an 8-bit grey image, then the identity of the image it describes.
    EXPECT_EQ(QNFileUtils::getFileSize(side), 2055 + 45);

    // The second loads it and decodes nothing.
    const Counted loaded = histogramOf(*stage, image);
    ASSERT_EQ(loaded.status, QN_STS_SUCCESS);
    // No decoded buffer is the sign that the side file answered.
    EXPECT_EQ(loaded.decoded, nullptr);
    EXPECT_TRUE(*loaded.histogram == *counted);

    struct Damage {
        const char* name;
        std::function<void()> make;
    };
    // The cases run in order, each on the side file that the recount before it wrote. They cover
    // damage to the content as well as a valid file that no longer belongs to the image.
    const Damage damages[] = {
        {"truncated", [&] { writeFile(side, 100, 0); }},
        {"other band count", [&] { writeFile(side, 2055, 0); }},
        {"older than the image",
         [&] {
             // A well-formed histogram with wrong counts, saved without an identity. Here the
             // times alone must show that the image is newer.
             ASSERT_EQ(samples({{7, 3}})->save(side), QN_STS_SUCCESS);
             setModificationTime(side, 1000000);
             setModificationTime(image, 2000000);
         }},
        {"image replaced by one of an older time",
         [&] {
             // The new file has the same size and a time older than the side file, so comparing
             // the two ages would accept it. The stored identity is what gives it away.
             writeFile(image, 10, 0);
             setModificationTime(image, 1000);
         }},
        {"something after the identity",
         [&] {
             // A single extra byte is enough to reject the file, even though the histogram and
             // identity before it are intact.
             FILE* f = std::fopen(side.utf8(), "ab");
             ASSERT_NE(f, nullptr);
             std::fputc(0, f);
             std::fclose(f);
         }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        d.make();
        const Counted recounted = histogramOf(*stage, image);
        ASSERT_EQ(recounted.status, QN_STS_SUCCESS);
        EXPECT_NE(recounted.decoded, nullptr);
        EXPECT_TRUE(*recounted.histogram == *counted);
        // Loads the file directly, bypassing getHistogram, to prove that the recount also replaced
        // what was on disk.
        std::unique_ptr<QNIHistogram> rewritten(QNIHistogram::create(kGray8));
        ASSERT_EQ(rewritten->load(side), QN_STS_SUCCESS);
        EXPECT_TRUE(*rewritten == *counted);
    }
    // Just the image and its side file remain; the rewrites leave no extra files in the folder.
    EXPECT_EQ(dir.fileCount(), 2u);
}

// Side files of the layout before the identity held device and inode (size, then modification
// and status-change times as seconds and nanoseconds) are still read, judged by those three.
TEST(ColorBalanceUtils, SideFileOfTheFormerLayoutIsRead) {
    TempDir dir;
    const QNFileSpec image(dir.path, "image.omb");
    const QNFileSpec side(dir.path, "image.omb.histogram");
    writeFile(image, 10, 0);
    // The identity below is built from the real size and times of the file, so the image must not
    // be touched after this point.
    struct stat st;
    ASSERT_EQ(stat(image.utf8(), &st), 0);
    RC<QNIImageStage> stage = grayReader(64, 48, 1);
    std::unique_ptr<QNIHistogram> sevens = samples({{7, 3}});
    // The second case differs from the first by one second in the status-change time, and that
    // alone must make the file stale.
    const struct {
        const char* name;
        int64_t changedSeconds;
        bool read;
    } cases[] = {
        {"of_the_image", int64_t(st.st_ctim.tv_sec), true},
        {"of_an_image_changed_since", int64_t(st.st_ctim.tv_sec) - 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The callback appends to the stream after the histogram, which is how an identity gets
        // behind the counts in one file.
        ASSERT_EQ(sevens->save(side,
                               [&](QNIOStreamInf& stream) {
                                   // Five bytes mark the start of the identity: four letters and a
                                   // zero.
                                   const uint8_t tag[5] = {'I', 'D', 'N', 'T', 0};
                                   QNStatus status =
                                       stream.write(tag, 5) == 5 ? QN_STS_SUCCESS : QN_STS_FAILURE;
                                   QNIOStreamWriter<true> out(stream);
                                   for (const int64_t v :
                                        {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec),
                                         int64_t(st.st_mtim.tv_nsec), c.changedSeconds,
                                         int64_t(st.st_ctim.tv_nsec)}) {
                                       // After a failed write the remaining values are skipped and
                                       // the first error is what save gets back.
                                       if (status == QN_STS_SUCCESS) status = out.write(v);
                                   }
                                   return status;
                               }),
                  QN_STS_SUCCESS);
        const Counted got = histogramOf(*stage, image);
        ASSERT_EQ(got.status, QN_STS_SUCCESS);
        // The planted histogram has 3 samples and a count gives 3072, so equality can only come
        // from reading the file.
        EXPECT_EQ(*got.histogram == *sevens, c.read);
        EXPECT_EQ(got.decoded == nullptr, c.read);
    }
}

// A side file under the plain name (the suffix replaced) is read only while no other file of
// the folder could claim it, and then copied to the image's own name.
TEST(ColorBalanceUtils, PlainSideFileAnswersOnlyWhereItIsTheImagesOwn) {
    // A sibling matters if it could own image.histogram: image.png would under the plain rule, and
    // a file called image would under the full-name rule. The name other.png leads to neither.
    struct Case {
        const char* name;
        const char* sibling;  // another file of the folder; null for none
        bool read;
    } cases[] = {
        {"alone", nullptr, true},
        {"image_of_the_same_stem", "image.png", false},
        {"file_named_as_the_stem", "image", false},
        {"unrelated_file", "other.png", true},
    };
    RC<QNIImageStage> stage = grayReader(64, 48, 1);
    std::unique_ptr<QNIHistogram> sevens = samples({{7, 3}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QNFileSpec image(dir.path, "image.omb");
        writeFile(image, 10, 0);
        if (c.sibling) writeFile(QNFileSpec(dir.path, c.sibling), 10, 0);
        ASSERT_EQ(sevens->save(QNFileSpec(dir.path, "image.histogram")), QN_STS_SUCCESS);
        // Written after the image, also where the clock's tick has not moved on.
        setModificationTime(QNFileSpec(dir.path, "image.histogram"), time(nullptr) + 60);
        const Counted got = histogramOf(*stage, image);
        ASSERT_EQ(got.status, QN_STS_SUCCESS);
        EXPECT_EQ(*got.histogram == *sevens, c.read);
        EXPECT_EQ(got.decoded == nullptr, c.read);
        std::unique_ptr<QNIHistogram> own(QNIHistogram::create(kGray8));
        // The file under the image's own name exists in both outcomes, as a copy of the plain file
        // or with new counts.
        ASSERT_EQ(own->load(QNFileSpec(dir.path, "image.omb.histogram")), QN_STS_SUCCESS);
        EXPECT_TRUE(*own == *got.histogram);
    }
}

// The counts go where the process keeps side files: beside the image, in one folder (where a
// plain side file beside the image is not read), or nowhere, where each call counts again.
TEST(ColorBalanceUtils, HistogramSideFileWhereTheSettingSays) {
    // The image and the planted plain file make two files beside the image in all cases. BESIDE
    // adds a third under the image's own name, FOLDER puts one in the other folder, and NONE
    // writes nothing.
    const struct {
        const char* name;
        QNSideFiles::Place place;
        size_t beside, inFolder;
        bool countedAgain;
    } cases[] = {
        {"beside", QNSideFiles::Place::BESIDE, 3, 0, false},
        {"folder", QNSideFiles::Place::FOLDER, 2, 1, false},
        {"none", QNSideFiles::Place::NONE, 2, 0, true},
    };
    RC<QNIImageStage> stage = grayReader(64, 48, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, folder;
        // The folder is passed for each place, but files are expected in it for FOLDER alone.
        QNSideFiles::setPlace(c.place, folder.path);
        const QNFileSpec image(dir.path, "image.omb");
        writeFile(image, 10, 0);
        // Beside the image under the plain name, as an earlier version wrote it.
        ASSERT_EQ(samples({{7, 3}})->save(QNFileSpec(dir.path, "image.histogram")), QN_STS_SUCCESS);
        setModificationTime(QNFileSpec(dir.path, "image.histogram"), time(nullptr) + 60);
        const Counted first = histogramOf(*stage, image);
        ASSERT_EQ(first.status, QN_STS_SUCCESS);
        // Only BESIDE looks at the plain file next to the image; the other places have to count on
        // the first call.
        EXPECT_EQ(first.decoded == nullptr, c.place == QNSideFiles::Place::BESIDE);
        const Counted second = histogramOf(*stage, image);
        ASSERT_EQ(second.status, QN_STS_SUCCESS);
        EXPECT_EQ(second.decoded != nullptr, c.countedAgain);
        // Both calls agree even where the planted counts are used, since the second then loads the
        // copy made by the first.
        EXPECT_TRUE(*second.histogram == *first.histogram);
        EXPECT_EQ(dir.fileCount(), c.beside);
        EXPECT_EQ(folder.fileCount(), c.inFolder);
    }
    // The setting holds for the whole process, and the other tests expect side files beside the
    // image.
    QNSideFiles::setPlace(QNSideFiles::Place::BESIDE);
}

TEST(ColorBalanceUtils, HistogramWithoutSideFile) {
    TempDir dir;
    RC<QNIImageStage> stage = grayReader(20, 10, 1);
    struct Case {
        const char* name;
        QNFileSpec spec;
    };
    // Neither case has a place to save to. That must not count as an error, because the histogram
    // itself is still complete: 20 * 10 = 200 samples.
    const Case cases[] = {
        {"empty spec", QNFileSpec()},
        {"unwritable place", QNFileSpec(dir.path, "missing/dir/image.omb")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Counted got = histogramOf(*stage, c.spec);
        ASSERT_EQ(got.status, QN_STS_SUCCESS);
        ASSERT_TRUE(got.histogram);
        EXPECT_EQ(got.histogram->getBandHistogram(0).getStats().count, 200);
        EXPECT_EQ(dir.fileCount(), 0u);
    }
    // A histogram the caller holds stays when no side file loads.
    std::unique_ptr<QNIHistogram> mine = samples({{1, 1}});
    // A histogram passed in is kept as it is: without a side file the call succeeds, decodes
    // nothing and leaves the counts to the caller.
    QNIHistogram* held = mine.get();
    QNISceneBuffer* buffer = nullptr;
    EXPECT_EQ(QNIColorBalanceUtils::getHistogram(stage.get(), buffer, QNFileSpec(), held),
              QN_STS_SUCCESS);
    EXPECT_EQ(held, mine.get());
    EXPECT_EQ(buffer, nullptr);
}

TEST(ColorBalanceUtils, TileStatistics) {
    std::unique_ptr<QNIHistogram> tens = samples({{10, 100}});
    std::unique_ptr<QNIHistogram> twenties = samples({{20, 100}});
    std::unique_ptr<QNIHistogram> empty = samples({});
    QNIColorBalanceUtilsTileInfo tiles[2];
    // The tiles hold plain pointers, so the histograms above must outlive them.
    tiles[0].histogram = tens.get();
    tiles[1].histogram = twenties.get();
    // Each tile is flat, so the variance comes entirely from the distance between their means: 10
    // and 20 both lie 5 from the common mean 15, giving 25.
    for (int band : {0, -1}) {
        const QNIBandHistogramStats s = QNIColorBalanceUtils::getStats(tiles, 2, band);
        EXPECT_EQ(s.count, 200);
        EXPECT_DOUBLE_EQ(s.mean, 15);
        EXPECT_DOUBLE_EQ(s.variance, 25);
        EXPECT_DOUBLE_EQ(s.standardDeviation, 5);
        EXPECT_EQ(s.minimum, 10);
        EXPECT_EQ(s.maximum, 20);
    }
    EXPECT_EQ(QNIColorBalanceUtils::getStats(tiles, 2, 1).count, 0);  // no such band
    // With no samples the mean must be 0 and not the result of dividing zero by zero.
    QNIColorBalanceUtilsTileInfo none;
    none.histogram = empty.get();
    const QNIBandHistogramStats e = QNIColorBalanceUtils::getStats(&none, 1, 0);
    EXPECT_EQ(e.count, 0);
    EXPECT_EQ(e.mean, 0);

    struct Match {
        const char* name;
        QNIBandHistogramStats target, source;
        double offset, gain;
    };
    // The gain is the ratio of standard deviations and the offset moves the scaled mean onto the
    // target: 20 / 10 = 2 and 100 - 2 * 50 = 0. A flat source has deviation 0, so the gain stays 1
    // and the offset is 100 - 30 = 70.
    const Match matches[] = {
        {"scaled", {1, 100, 400, 20, 0, 0}, {1, 50, 100, 10, 0, 0}, 0, 2},
        {"flat source", {1, 100, 400, 20, 0, 0}, {1, 30, 0, 0, 30, 30}, 70, 1},
    };
    for (const Match& m : matches) {
        SCOPED_TRACE(m.name);
        // Neither value is an expected result, so an output left unset is noticed.
        double offset = -1, gain = -1;
        EXPECT_EQ(QNIColorBalanceUtils::matchMeanAndVariance(m.target, m.source, offset, gain),
                  QN_STS_SUCCESS);
        EXPECT_DOUBLE_EQ(offset, m.offset);
        EXPECT_DOUBLE_EQ(gain, m.gain);
    }
    const QNIBandHistogramStats target{1, 30, 0, 0, 30, 30};
    // Band -1 fills all three offsets and gains of each tile from one set of statistics, though
    // these histograms have a single band. The flat target 30 needs +20 for the tile at 10 and +10
    // for the tile at 20.
    EXPECT_EQ(QNIColorBalanceUtils::matchMeanAndVariance(tiles, 2, target, -1), QN_STS_SUCCESS);
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(tiles[0].offsets[b], 20);
        EXPECT_EQ(tiles[1].offsets[b], 10);
        EXPECT_EQ(tiles[1].gains[b], 1);
    }
    // A tile has entries for bands 0 to 2, so 3 is out of range whatever the histogram holds.
    EXPECT_EQ(QNIColorBalanceUtils::matchMeanAndVariance(tiles[0], target, 3),
              QN_STS_BAD_PARAMETER);
    EXPECT_EQ(QNIColorBalanceUtils::matchMeanAndVariance(tiles[0], target, 2),
              QN_STS_BAD_PARAMETER);  // the gray histogram has one band

    std::unique_ptr<QNIHistogram> two = samples({{10, 1}, {20, 1}});
    // Contrast is applied before brightness: 10 and 20 become 2 * 10 + 5 = 25 and 2 * 20 + 5 = 45.
    // The mean moves from 15 to 35, and the variance grows by the square of the contrast, from 25
    // to 100.
    const QNIBandHistogramStats after =
        QNIColorBalanceUtils::applyBrightnessAndContrast(*two, 5, 2, 0);
    EXPECT_EQ(after.count, 2);
    EXPECT_DOUBLE_EQ(after.mean, 35);
    EXPECT_DOUBLE_EQ(after.variance, 100);
    EXPECT_DOUBLE_EQ(after.standardDeviation, 10);
    EXPECT_EQ(after.minimum, 25);
    EXPECT_EQ(after.maximum, 45);
    const QNIBandHistogramStats nothing =
        QNIColorBalanceUtils::applyBrightnessAndContrast(*empty, 5, 2, -1);
    EXPECT_EQ(nothing.count, 0);
    // With no sample to lower it, the minimum keeps its starting value of infinity, which the
    // scaling leaves unchanged.
    EXPECT_EQ(nothing.minimum, std::numeric_limits<double>::infinity());
}

}  // namespace colorbalanceutilstest
