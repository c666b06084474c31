#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Error.h"
#include "FilterTestStages.h"
#include "ImageCache.h"
#include "LidarTestWriter.h"
#include "PipelineParams.h"
#include "QNFileSpec.h"
#include "QNIColorBalanceUtils.h"
#include "QNIHistogram.h"
#include "QNISceneBuffer.h"
#include "QNUrl.h"
#include "ServiceFixtures.h"
#include "StatsService.h"
#include "Utils.h"

namespace statsservicetest {
using namespace Quenlo;
using json = nlohmann::json;

namespace {

std::string testPath(const std::string& name) {
    return std::string(QN_TEST_BINARY_DIR) + "/stats-" + name;
}

// A file to stand for the image, with no side file yet.
std::string freshImageFile(const std::string& name) {
    const std::string path = testPath(name + ".png");
    std::remove((path + ".histogram").c_str());
    std::ofstream(path) << "x";
    return path;
}

// A grey image whose samples are all `value`, or a ramp of 0 to 63 when negative, watched for
// reads.
RC<test::InstrumentedStage> watchedGrey(int value) {
    RC<QNIImageStage> grey =
        test::BufferImageReader::create(QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8),
                                        8, 8, [value](uint32_t c, uint32_t r, uint16_t) {
                                            return value < 0 ? double(r * 8 + c) : value;
                                        });
    grey->release();
    RC<test::InstrumentedStage> watched(test::InstrumentedStage::create(grey.get()));
    watched->release();
    return watched;
}

std::string statsOf(const std::string& file, QNIImageStage* stage) {
    return StatsService::stats(QNFileSpec(file.c_str()), stage);
}

bool sideFileLoads(const std::string& image, const QNIPixel& pixel) {
    std::unique_ptr<QNIHistogram> histogram(QNIHistogram::create(pixel));
    return histogram && histogram->load(QNFileSpec((image + ".histogram").c_str())) == 0;
}

}  // namespace

TEST(StatsService, CountsOnceThenAnswersFromTheSideFile) {
    const std::string image = freshImageFile("ramp");
    RC<test::InstrumentedStage> stage = watchedGrey(-1);
    const std::string first = statsOf(image, stage.get());
    // 64 samples 0..63: mean 31.5, population variance (64^2 - 1) / 12.
    EXPECT_EQ(json::parse(first), json::parse(R"({"intensity":{"count":64.0,"max":63.0,)"
                                              R"("mean":31.5,"min":0.0,)"
                                              R"("stdev":18.472953201911167,)"
                                              R"("variance":341.25}})"));
    EXPECT_EQ(stage->reads.size(), 1u);
    EXPECT_TRUE(sideFileLoads(image, stage->getPixelProps()));

    EXPECT_EQ(statsOf(image, stage.get()), first);
    EXPECT_EQ(stage->reads.size(), 1u);
}

TEST(StatsService, FreshCountAnswersAsItsSideFileWill) {
    // The combined band of colour weighs the bands into fractions, which the file's bins round.
    const std::string image = freshImageFile("colour");
    RC<test::InstrumentedStage> stage(
        test::InstrumentedStage::create(test::rgbPicture(40, 30).get()));
    stage->release();
    const std::string first = statsOf(image, stage.get());
    EXPECT_EQ(statsOf(image, stage.get()), first);
    EXPECT_EQ(stage->reads.size(), 1u);
}

TEST(StatsService, ExistingSideFileAnswersWithoutDecoding) {
    const std::string image = freshImageFile("side");
    // The side file describes an image of 100s; the stage holds a ramp.
    {
        RC<test::InstrumentedStage> constant = watchedGrey(100);
        QNISceneBuffer* buffer = nullptr;
        QNIHistogram* histogram = nullptr;
        ASSERT_EQ(QNIColorBalanceUtils::getHistogram(constant.get(), buffer,
                                                     QNFileSpec(image.c_str()), histogram),
                  0u);
        delete buffer;
        delete histogram;
    }
    RC<test::InstrumentedStage> stage = watchedGrey(-1);
    EXPECT_EQ(statsOf(image, stage.get()),
              R"({"intensity":{"count":64.0,"max":100.0,"mean":100.0,"min":100.0,)"
              R"("stdev":0.0,"variance":0.0}})");
    EXPECT_TRUE(stage->reads.empty());
}

// Two images that differ only in their suffix keep apart side files, whichever is asked first,
// and a side file under the plain name answers for neither.
TEST(StatsService, ImagesSharingTheirStemAnswerTheirOwnStatistics) {
    const std::string jpg = testPath("same.jpg"), png = testPath("same.png");
    const std::string plain = testPath("same.histogram");
    struct Case {
        const char* name;
        bool pngFirst;
        bool plainFile;  // a side file of the plain name, of a third picture, is there
    };
    const Case cases[] = {
        {"jpeg_first", false, false},
        {"png_first", true, false},
        {"plain_side_file_of_another_picture", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& f : {jpg, png, plain, jpg + ".histogram", png + ".histogram"})
            std::remove(f.c_str());
        std::ofstream(jpg) << "x";
        std::ofstream(png) << "x";
        if (c.plainFile) {
            RC<test::InstrumentedStage> other = watchedGrey(7);
            std::unique_ptr<QNIHistogram> h(QNIHistogram::create(other->getPixelProps()));
            h->getBandHistogram(0).addSample(7);
            h->getCombinedHistogram().addSample(7);
            ASSERT_EQ(h->save(QNFileSpec(plain.c_str())), 0u);
        }
        RC<test::InstrumentedStage> jpgStage = watchedGrey(200), pngStage = watchedGrey(60);
        auto meanOf = [](const std::string& file, QNIImageStage* stage) {
            return json::parse(statsOf(file, stage))["intensity"]["mean"].get<double>();
        };
        for (int round = 0; round < 2; ++round) {
            const double first = c.pngFirst ? meanOf(png, pngStage.get()) : 60;
            EXPECT_EQ(meanOf(jpg, jpgStage.get()), 200);
            const double second = c.pngFirst ? 60 : meanOf(png, pngStage.get());
            EXPECT_EQ(first, 60);
            EXPECT_EQ(second, 60);
        }
        // Each counted once; the second round came from its own side file.
        EXPECT_EQ(jpgStage->reads.size(), 1u);
        EXPECT_EQ(pngStage->reads.size(), 1u);
    }
}

// A cache that runs a step once, right after it opened an image: the image changes between
// the opening and the counting.
class ChangingCache : public ImageCache {
public:
    using ImageCache::ImageCache;
    std::function<void()> afterOpening;

protected:
    Utils::OpenedImage createImageReader(const QNUrl& url) override {
        Utils::OpenedImage opened = ImageCache::createImageReader(url);
        if (afterOpening) std::exchange(afterOpening, nullptr)();
        return opened;
    }
};

// An image replaced by a copy made in the second its side file was written, by a copy that keeps
// an older modification time or the very time the image had (in place: only the status-change
// time differs), while the worker was down, or between the opening and the counting of a
// request, answers for the file now there.
TEST(StatsService, ReplacedImageAnswersForTheNewFile) {
    const std::string dark = testPath("dark.png"), bright = testPath("bright.png");
    test::writeImage(*watchedGrey(40), {{"outputformat", "png"}}, dark);
    test::writeImage(*watchedGrey(220), {{"outputformat", "png"}}, bright);
    const std::string image = testPath("replaced.png"), side = image + ".histogram";
    const auto setTimes = [](const std::string& path, timespec when) {
        const timespec times[2] = {when, when};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    };
    const auto copy = [](const std::string& options, const std::string& from,
                         const std::string& to) {
        ASSERT_EQ(std::system(("cp " + options + " '" + from + "' '" + to + "'").c_str()), 0);
    };
    const auto sizeOf = [](const std::string& path) {
        struct stat st = {};
        return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : int64_t(-1);
    };
    // Same size, so that nothing but the times tells the two files apart.
    ASSERT_EQ(sizeOf(dark), sizeOf(bright));
    enum When { LATER, LATER_AFTER_A_RESTART, WHILE_COUNTING };
    const struct {
        const char* name;
        bool keepsTimes;  // cp -p (rsync -a and tar do the same)
        long copyTime;    // the time the copy is given, 0 for the one it gets
        When when;
    } cases[] = {
        {"copy_in_the_same_second", false, 0, LATER},
        {"copy_keeping_an_older_time", true, 1000000, LATER},
        {"copy_while_the_worker_was_down", true, 1000000, LATER_AFTER_A_RESTART},
        {"copy_in_place_keeping_the_same_time", true, 2000000, LATER},
        {"copy_renamed_over_it_between_opening_and_counting", false, 0, WHILE_COUNTING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(side.c_str());
        copy("", dark, image);
        setTimes(image, {2000000, 0});
        auto cache = std::make_unique<ChangingCache>(4, 1u << 30);
        auto service = std::make_unique<StatsService>(*cache);
        const QNUrl url(QNFileSpec(image.c_str()));
        const auto meanNow = [&] {
            return json::parse(service->stats(url, PipelineParams()))["intensity"]["mean"];
        };
        const auto replace = [&] {
            if (c.when == WHILE_COUNTING) {
                // The reader keeps the file it opened; another one takes its name.
                copy("", bright, image + ".new");
                ASSERT_EQ(std::rename((image + ".new").c_str(), image.c_str()), 0);
                return;
            }
            struct stat written;
            ASSERT_EQ(stat(side.c_str(), &written), 0);
            if (c.keepsTimes) {
                setTimes(bright, {c.copyTime, 0});
                copy("-p", bright, image);
            } else {
                copy("", bright, image);
                setTimes(image, {written.st_mtim.tv_sec, 0});
            }
        };
        if (c.when == WHILE_COUNTING) cache->afterOpening = replace;
        EXPECT_EQ(meanNow(), 40.0);
        if (c.when != WHILE_COUNTING) replace();
        if (c.when == LATER_AFTER_A_RESTART) {
            service.reset();
            cache = std::make_unique<ChangingCache>(4, 1u << 30);
            service = std::make_unique<StatsService>(*cache);
        }
        EXPECT_EQ(meanNow(), 220.0);
        EXPECT_EQ(meanNow(), 220.0);
    }
}

// A failing decode is an error with its status; samples without histograms are refused with
// their type before anything is decoded.
TEST(StatsService, FailedDecodeIsAnError) {
    const std::string image = freshImageFile("failing");
    RC<test::InstrumentedStage> failing = watchedGrey(-1);
    failing->failStrip = 0;
    failing->stripStatus = 7;
    RC<QNIImageStage> int32 = test::BufferImageReader::create(
        QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::SINT32), 8, 8,
        [](uint32_t c, uint32_t, uint16_t) { return -100000.0 * c; });
    int32->release();
    RC<test::InstrumentedStage> wide(test::InstrumentedStage::create(int32.get()));
    wide->release();
    const struct {
        const char* name;
        test::InstrumentedStage* stage;
        QNStatus status;
        std::string message;
        uint64_t rows;  // decoded before the refusal
    } cases[] = {
        {"failing strip", failing.get(), 7, "could not get histogram", 0},
        {"32-bit integers", wide.get(), 50201,
         "could not get histogram: '" + image +
             "' has S32 samples; statistics are counted for 8- and 16-bit integer and float "
             "samples",
         0},
    };
    for (const auto& c : cases) {
        try {
            statsOf(image, c.stage);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.error(), int32_t(c.status)) << c.name;
            EXPECT_EQ(e.what(), c.message) << c.name;
        }
        EXPECT_EQ(c.stage->rowsDelivered(), c.rows) << c.name;
    }
}

TEST(StatsService, ConcurrentRequestsAgreeAndLeaveAWholeSideFile) {
    const std::string path = testPath("photo.jpg");
    RC<QNIImageStage> picture = test::rgbPicture(64, 48);
    test::writeImage(*picture, {{"outputformat", "jpeg"}}, path);
    std::remove((path + ".histogram").c_str());
    // A side file under the older name, left by an earlier build in this folder, is not ours.
    std::remove(testPath("photo.histogram").c_str());
    ImageCache cache(16, 1u << 30);
    StatsService service(cache);
    const QNUrl url(QNFileSpec(path.c_str()));
    const PipelineParams params;
    std::vector<std::string> answers(8);
    std::vector<std::thread> threads;
    for (auto& answer : answers)
        threads.emplace_back([&] {
            try {
                answer = service.stats(url, params);
            } catch (const std::exception& e) {
                answer = e.what();
            }
        });
    for (auto& t : threads) t.join();
    for (const auto& answer : answers) EXPECT_EQ(answer, answers[0]);
    EXPECT_EQ(json::parse(answers[0])["intensity"]["count"], 64.0 * 48);
    EXPECT_TRUE(sideFileLoads(path, picture->getPixelProps()));
    // Only the side file remains: no temporary beside it.
    FILE* pipe = popen(("ls " + testPath("photo") + ".* | wc -l").c_str(), "r");
    int files = 0;
    ASSERT_TRUE(pipe);
    EXPECT_EQ(std::fscanf(pipe, "%d", &files), 1);
    pclose(pipe);
    EXPECT_EQ(files, 2);
}

TEST(StatsService, LidarFileIsRefused) {
    const std::string path = testPath("points.qg4");
    const std::string bytes = lidartest::writeFile(lidartest::sampleFile(4));
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    ImageCache cache(4, 1u << 30);
    try {
        StatsService(cache).stats(QNUrl(QNFileSpec(path.c_str())), PipelineParams());
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.error(), 1);
        EXPECT_EQ(std::string(e.what()), "could not open '" + path + "' because its a lidar file");
    }
}

}  // namespace statsservicetest
