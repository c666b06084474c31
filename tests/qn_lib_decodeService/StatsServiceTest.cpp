#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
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
    std::remove(QNFileSpec(path.c_str()).replaceSuffix("histogram").n_str());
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
    return histogram && histogram->load(QNFileSpec(image.c_str()).replaceSuffix("histogram")) == 0;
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

TEST(StatsService, FailedDecodeIsAnError) {
    const std::string image = freshImageFile("failing");
    RC<test::InstrumentedStage> stage = watchedGrey(-1);
    stage->failStrip = 0;
    stage->stripStatus = 7;
    try {
        statsOf(image, stage.get());
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.error(), 7);
        EXPECT_STREQ(e.what(), "could not get histogram");
    }
}

TEST(StatsService, ConcurrentRequestsAgreeAndLeaveAWholeSideFile) {
    const std::string path = testPath("photo.jpg");
    RC<QNIImageStage> picture = test::rgbPicture(64, 48);
    test::writeImage(*picture, {{"outputformat", "jpeg"}}, path);
    std::remove(QNFileSpec(path.c_str()).replaceSuffix("histogram").n_str());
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
