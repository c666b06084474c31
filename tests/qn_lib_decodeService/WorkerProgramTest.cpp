#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "WorkerChild.h"

namespace workerprogramtest {

using json = nlohmann::json;
using workertest::frame;
using workertest::Outcome;
using workertest::run;
using workertest::slurp;
using workertest::WorkerChild;
using workertest::WorkerFolder;

namespace {

WorkerFolder& folder() {
    static WorkerFolder f("worker");
    return f;
}

// Runs the worker with the bytes on its standard input (then closed) and collects its output.
Outcome runWorker(const std::vector<std::string>& args, const std::string& input = "",
                  bool closeOutput = false) {
    WorkerChild child(args, folder().path("stderr.txt"), closeOutput);
    if (!input.empty()) {
        EXPECT_TRUE(child.send(input));
    }
    return child.finish();
}

Outcome runJob(const json& job) {
    const std::string path = folder().dir + "/job.json";
    std::ofstream(path) << job.dump();
    return runWorker({folder().program, "transcoder", path});
}

// A photo-like picture: smooth gradients with some texture.
std::string makeImages() {
    const std::string dir = folder().dir;
    const int w = 97, h = 61;
    std::ofstream ppm(dir + "/in.ppm", std::ios::binary);
    ppm << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char rgb[3] = {static_cast<unsigned char>(x * 255 / w),
                                          static_cast<unsigned char>(y * 255 / h),
                                          static_cast<unsigned char>((x * y) % 251)};
            ppm.write(reinterpret_cast<const char*>(rgb), 3);
        }
    ppm.close();
    run("cjpeg -quality 90 -outfile '" + dir + "/in.jpg' '" + dir + "/in.ppm'");
    run("gdal_translate -of BMP '" + dir + "/in.ppm' '" + dir + "/in.bmp'");
    run("gdal_translate -of PNG '" + dir + "/in.ppm' '" + dir + "/in.png'");
    run("gdal_translate -of GTiff -a_srs EPSG:4326 -a_ullr 10 50 11 49 '" + dir + "/in.ppm' '" +
        dir + "/in.tif'");
    return dir;
}

const std::string& images() {
    static const std::string dir = makeImages();
    return dir;
}

// Where a user finds the job keys, queries and messages.
const std::string kUsagePointer = "jobs, queries and messages: README.md, \"Running the worker\"\n";

std::string usageText(const std::string& program) {
    return "usage : " + program +
           " server <port> <rti-data-path> <options-json>\nusage : " + program +
           " transcoder <job.json>\n" + kUsagePointer;
}

}  // namespace

TEST(WorkerProgram, BadCommandLinesPrintUsage) {
    const std::string p = folder().program;
    const std::vector<std::vector<std::string>> lines = {{p},
                                                         {p, "transcoder"},
                                                         {p, "Transcoder", "x"},
                                                         {p, "server", "2000", "x"},
                                                         {p, "transcoder", "a", "b"},
                                                         {p, "--help"}};
    for (const auto& line : lines) {
        const Outcome o = runWorker(line);
        EXPECT_EQ(o.exitCode, 1) << line.size();
        EXPECT_EQ(o.out, "morwick-worker: version 1.0.0.5158\n");
        EXPECT_EQ(o.err, usageText(p));
    }
}

TEST(WorkerProgram, FinalMessagesAreByteExact) {
    const std::string p = folder().program;
    const std::string missing = folder().dir + "/nothing.json";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int exitCode;
        std::string body;
    } cases[] = {
        {"stdin closed", {p, "transcoder", "-"}, "", 1, R"({"code":4,"details":)"},
        {"no image", {p, "transcoder", "-"}, frame("{}"), 1, R"({"code":4,"details":)"},
        {"not an object",
         {p, "transcoder", "-"},
         frame("[1]"),
         1,
         R"({"code":1,"message":"[json.exception.type_error)"},
        {"cut short",
         {p, "transcoder", "-"},
         frame("{\"image\":1}").substr(0, 8),
         1,
         R"({"code":4,"details":)"},
        {"no job file",
         {p, "transcoder", missing},
         "",
         1,
         R"({"code":1,"message":"[json.exception.parse_error)"},
    };
    for (const auto& c : cases) {
        const Outcome o = runWorker(c.args, c.input);
        EXPECT_EQ(o.exitCode, c.exitCode) << c.name;
        ASSERT_GE(o.out.size(), 4u) << c.name;
        uint32_t n = 0;
        std::memcpy(&n, o.out.data(), 4);
        EXPECT_EQ(n + 4, o.out.size()) << c.name;
        EXPECT_EQ(o.out.substr(4, c.body.size()), c.body) << c.name;
        if (c.body.find("\"code\":4") != std::string::npos) {
            EXPECT_NE(o.out.find(R"("message":"missing 'image' parameter","type":"error"})"),
                      std::string::npos)
                << c.name;
        }
    }
}

TEST(WorkerProgram, MissingConfigurationIsReported) {
    WorkerFolder bare("worker_bare");
    std::remove(bare.path("morwick-worker.config").c_str());
    const Outcome o = runWorker({bare.program, "transcoder", "-"}, frame("{}"));
    EXPECT_EQ(o.err.rfind("could not read '" + bare.dir + "/morwick-worker.config'\n", 0), 0u)
        << o.err;
    EXPECT_EQ(o.exitCode, 1);
}

TEST(WorkerProgram, ClosedOutputKeepsTheExitCode) {
    const Outcome o = runWorker({folder().program, "transcoder", "-"}, "", true);
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.err, "could not write message");
}

struct JobCase {
    const char* name;
    const char* input;
    const char* format;
    const char* output;
    const char* check;  // a Debian tool that must accept the output
};

class WorkerJob : public testing::TestWithParam<JobCase> {};

// Runs one job, checks its messages, and returns the output path.
std::string convert(const std::string& input, const char* format, const char* output) {
    const std::string dir = images();
    const std::string out = dir + "/" + output;
    const Outcome o = runJob({{"image", dir + "/" + input},
                              {"outputfile", out},
                              {"outputformat", format},
                              {"cr", "lossless"},
                              {"mag", 1}});
    EXPECT_EQ(o.exitCode, 0) << output << o.err;
    const std::vector<json> messages = o.messages();
    EXPECT_GE(messages.size(), 3u) << output << o.out.substr(4) << o.err;
    if (messages.size() < 3) return out;
    EXPECT_EQ(messages.back(), json({{"message", "transcode complete"}, {"type", "success"}}));
    EXPECT_EQ(messages.front()["type"], "progress");
    EXPECT_EQ(messages[messages.size() - 2]["complete"], 1.0) << output;
    // The temporary file never stays beside the output.
    EXPECT_NE(run("ls '" + out + "'.??????"), 0) << output;
    return out;
}

TEST_P(WorkerJob, Converts) {
    const JobCase& c = GetParam();
    const std::string out = convert(c.input, c.format, c.output);
    if (c.check) {
        EXPECT_EQ(run(std::string(c.check) + " '" + out + "'"), 0) << c.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, WorkerJob,
    testing::Values(JobCase{"JpegToPng", "in.jpg", "PNG", "a.png", "pngcheck -q"},
                    JobCase{"PngToJpeg", "in.png", "JPEG", "a.jpg", "djpeg -outfile /dev/null"},
                    JobCase{"GeoTiffToTiff", "in.tif", "TIFF", "a.tif", "tiffinfo"}),
    [](const testing::TestParamInfo<JobCase>& info) { return std::string(info.param.name); });

TEST(WorkerProgram, GeoreferencingKept) {
    const std::string out = convert("in.tif", "TIFF", "geo.tif");
    EXPECT_EQ(run("gdalinfo '" + out + "' | grep -q 'WGS 84'"), 0);
}

// PNG to QG4 and back keeps every pixel.
TEST(WorkerProgram, LosslessQG4RoundTrip) {
    const std::string dir = images();
    convert("in.png", "ombrix", "r.qg4");
    convert("r.qg4", "PNG", "r.png");
    EXPECT_EQ(run("gdal_translate -q -of ENVI '" + dir + "/in.png' '" + dir +
                  "/p.raw' && gdal_translate -q -of ENVI '" + dir + "/r.png' '" + dir +
                  "/q.raw' && cmp '" + dir + "/p.raw' '" + dir + "/q.raw'"),
              0);
}

TEST(WorkerProgram, FailedJobsLeaveTheOldOutput) {
    const std::string dir = images();
    const std::string out = dir + "/kept.png";
    std::ofstream(out) << "old";
    const struct {
        const char* name;
        json job;
        uint32_t code;
    } cases[] = {
        {"bmp", {{"image", dir + "/in.bmp"}, {"outputfile", out}, {"mag", 1}}, 3},
        {"unwritable",
         {{"image", dir + "/in.png"}, {"outputfile", dir + "/no/such/dir.png"}, {"mag", 1}},
         0},
        {"same file", {{"image", out}, {"outputfile", out}}, 3},
        {"other spelling", {{"image", dir + "/./kept.png"}, {"outputfile", out}}, 3},
    };
    for (const auto& c : cases) {
        const Outcome o = runJob(c.job);
        EXPECT_EQ(o.exitCode, 1) << c.name;
        const json last = o.messages().back();
        EXPECT_EQ(last["type"], "error") << c.name;
        if (c.code) {
            EXPECT_EQ(last["code"], c.code) << c.name;
        }
        EXPECT_EQ(slurp(out), "old") << c.name;
    }
}

// Another spelling of the output, through a symbolic or a hard link, is the input still.
TEST(WorkerProgram, OutputThroughLinksIsRefused) {
    const std::string dir = images();
    const std::string out = dir + "/linked.png";
    std::ofstream(out) << "old";
    symlink(out.c_str(), (dir + "/link.png").c_str());
    link(out.c_str(), (dir + "/hard.png").c_str());
    for (const char* spelling : {"/link.png", "/hard.png"}) {
        const Outcome o = runJob({{"image", dir + spelling}, {"outputfile", out}});
        EXPECT_EQ(o.messages().back()["message"], "the output file is the input file");
        EXPECT_EQ(slurp(out), "old");
    }
}

// A folder whose configuration logs at debug level, so the decode's steps can be read back.
TEST(WorkerProgram, ReprojectionOnlyWhenTheCrsDiffers) {
    const std::string dir = images();
    const std::string log = dir + "/worker.log";
    folder().writeConfig("datadirectory = /usr/share\nlogfile = " + log + "\nloglevel = debug\n");
    const struct {
        const char* crs;
        bool reprojects;
    } cases[] = {{"EPSG:3857", true}, {"EPSG:4326", false}};
    for (const auto& c : cases) {
        std::remove(log.c_str());
        const std::string out = dir + "/warp.tif";
        const Outcome o = runJob({{"image", dir + "/in.tif"},
                                  {"outputfile", out},
                                  {"outputformat", "TIFF"},
                                  {"crs", c.crs},
                                  {"mag", 1}});
        EXPECT_EQ(o.exitCode, 0) << c.crs << o.err;
        EXPECT_EQ(slurp(log).find("reprojecting to '") != std::string::npos, c.reprojects) << c.crs;
        // The warped output is a valid georeferenced image in the new system.
        if (c.reprojects) {
            EXPECT_EQ(run("gdalinfo '" + out + "' | grep -q 'Pseudo-Mercator'"), 0);
        }
    }
    folder().writeConfig("datadirectory = /usr/share\n");
}

}  // namespace workerprogramtest
