/*
 * Runs the worker executable as a child process and checks what a caller can observe: its exit
 * code, the messages on standard output, the text on standard error and the files it leaves. Jobs
 * are written as JSON to a file in a scratch folder or sent as a frame on standard input, and the
 * collected Outcome is compared with expected text. The pictures are made by command-line tools
 * the first time they are asked for and lie in the same folder as the shared job and configuration
 * files. Tests that change the configuration use a folder of their own, or put the shared one back
 * before they end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "QNICoreStatus.h"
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

// Built on the first call and kept until the process ends, so its callers see one program path and
// one configuration. A test that needs another configuration makes a WorkerFolder under another
// name, or must write this one back.
WorkerFolder& folder() {
    static WorkerFolder f("worker");
    return f;
}

// Runs the worker with the bytes on its standard input (then closed) and collects its output.
Outcome runWorker(const std::vector<std::string>& args, const std::string& input = "",
                  bool closeOutput = false) {
    WorkerChild child(args, folder().path("stderr.txt"), closeOutput);
    // With no input nothing is sent, and the worker meets the end of its standard input at once;
    // the "stdin closed" case rests on this.
    if (!input.empty()) {
        // An ASSERT would not compile here, because it returns from a void function. A failed send
        // is recorded and the outcome is still collected.
        EXPECT_TRUE(child.send(input));
    }
    return child.finish();
}

// Takes the job-file route, where the last argument is a path, not the frame on standard input
// that - asks for. The same job.json is overwritten by each call.
Outcome runJob(const json& job) {
    const std::string path = folder().dir + "/job.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the worker is started to read it.
    std::ofstream(path) << job.dump();
    return runWorker({folder().program, "transcoder", path});
}

// A photo-like picture: smooth gradients with some texture.
std::string makeImages() {
    const std::string dir = folder().dir;
    // Expected messages further down follow from these two numbers: a box of 4 gives a height of 4
    // * 61 / 97 = 2.5, reported as 3, and a box of 70000 gives 44020.6, reported as 44021. A
    // change here means new expected texts.
    const int w = 97, h = 61;
    std::ofstream ppm(dir + "/in.ppm", std::ios::binary);
    ppm << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Integer arithmetic keeps the samples within a byte: the last column gives 96 * 255 /
            // 97 = 252, the last row 60 * 255 / 61 = 250, and the remainder is at most 250, for
            // example 96 * 60 = 5760 leaves 238.
            const unsigned char rgb[3] = {static_cast<unsigned char>(x * 255 / w),
                                          static_cast<unsigned char>(y * 255 / h),
                                          static_cast<unsigned char>((x * y) % 251)};
            // P6 holds three raw bytes a pixel, row by row from the top, which is why y is the
            // outer loop and nothing is written between pixels.
            ppm.write(reinterpret_cast<const char*>(rgb), 3);
        }
    // Flushes the last samples. Otherwise the stream would close only when the function returns,
    // and the tools below could read a file that is still short.
    ppm.close();
    // The order of these runs matters: in.png is the source of the strip, the column and the GIF,
    // and in.tif of the Float32 and Int32 files, so the sources must be made first.
    run("cjpeg -quality 90 -outfile '" + dir + "/in.jpg' '" + dir + "/in.ppm'");
    run("gdal_translate -of BMP '" + dir + "/in.ppm' '" + dir + "/in.bmp'");
    run("gdal_translate -of PNG '" + dir + "/in.ppm' '" + dir + "/in.png'");
    // Lays the picture over one degree by one degree, longitude 10 to 11 and latitude 49 to 50, in
    // EPSG:4326. The georeferencing and reprojection tests depend on this reference system.
    run("gdal_translate -of GTiff -a_srs EPSG:4326 -a_ullr 10 50 11 49 '" + dir + "/in.ppm' '" +
        dir + "/in.tif'");
    // One pixel high: enlarged to a width of 1000001 it needs 1000.001 rows, which the expected
    // message counts as 1001; at a width of 70000 it has 70.
    run("gdal_translate -q -outsize 1000 1 '" + dir + "/in.png' '" + dir + "/strip.png'");
    // 70000 rows are already over the 65500 pixels a side that the JPEG refusal names, so this
    // picture reaches the limit at mag 1.
    run("gdal_translate -q -outsize 1 70000 '" + dir + "/in.png' '" + dir + "/column.png'");
    // A GIF pixel is an index into one palette, so a single band is taken.
    run("gdal_translate -q -of GIF -b 1 '" + dir + "/in.png' '" + dir + "/in.gif'");
    // Samples of other types over ranges of their own, a different one in each band.
    const auto derive = [&](const std::string& options, const char* name) {
        // The options are pasted without quotes so that the shell splits them into separate
        // arguments, while both paths are quoted.
        run("gdal_translate -q " + options + " '" + dir + "/in.ppm' '" + dir + "/" + name + "'");
    };
    // Each numbered -scale maps 0 to 255 of its band to another range. In the first band a step is
    // 6300 / 255 = 24.7, so the last column's 252 becomes about 26226. Such values need 16 bits,
    // so losing the lower or upper byte would show.
    derive(
        "-ot UInt16 -scale_1 0 255 20000 26300 -scale_2 0 255 20000 23150 -scale_3 0 255 "
        "20000 21575",
        "rgb16.png");
    derive("-b 1 -ot UInt16 -scale 0 255 100 4000", "gray16.png");
    // The range begins below zero: the top row, 0 in the source, becomes -108, so samples taken as
    // unsigned would come out changed.
    derive("-b 2 -ot Int16 -scale 0 255 -108 3000", "gray-s16.tif");
    // The range 20 to 120 stays below 127, so a stored byte means the same number signed or
    // unsigned, and the SIGNEDBYTE mark is what tells the two types apart.
    derive("-b 3 -ot Byte -scale 0 255 20 120 -co PIXELTYPE=SIGNEDBYTE", "gray-s8.tif");
    for (const char* type : {"Float32", "Int32"})
        run(std::string("gdal_translate -q -ot ") + type + " '" + dir + "/in.tif' '" + dir + "/" +
            type + ".tif'");
    return dir;
}

// The static is filled once per process, so the tools run a single time however many tests ask.
// Tests call this instead of relying on an earlier test, so they also work alone or in another
// order.
const std::string& images() {
    static const std::string dir = makeImages();
    return dir;
}

// Where a user finds the job keys, queries and messages.
const std::string kUsagePointer = "jobs, queries and messages: README.md, \"Running the worker\"\n";

// The usage repeats the path the worker was started by, so the text is built from it. It must
// match to the last newline, because the tests compare the whole stream.
std::string usageText(const std::string& program) {
    return "usage : " + program +
           " server <port> <rti-data-path> <options-json>\nusage : " + program +
           " transcoder <job.json>\nthe job - is read from one frame on standard input\n" +
           kUsagePointer;
}

}  // namespace

// Covers a missing command, too few and too many arguments, a command with the wrong capital, and
// --help with a word after it, which does not count as asking for help. The version line still
// goes to standard output while the usage goes to standard error.
TEST(WorkerProgram, BadCommandLinesPrintUsage) {
    const std::string p = folder().program;
    const std::vector<std::vector<std::string>> lines = {{p},
                                                         {p, "transcoder"},
                                                         {p, "Transcoder", "x"},
                                                         {p, "server", "2000", "x"},
                                                         {p, "transcoder", "a", "b"},
                                                         {p, "--help", "x"}};
    for (const auto& line : lines) {
        const Outcome o = runWorker(line);
        EXPECT_EQ(o.exitCode, 1) << line.size();
        EXPECT_EQ(o.out, "morwick-worker: version 1.0.0.5158\n");
        EXPECT_EQ(o.err, usageText(p));
    }
}

// Asked for, the usage is no failure: all of it on standard output, exit code 0.
TEST(WorkerProgram, HelpPrintsUsage) {
    const std::string p = folder().program;
    for (const char* option : {"--help", "-h"}) {
        const Outcome o = runWorker({p, option});
        EXPECT_EQ(o.exitCode, 0) << option;
        EXPECT_EQ(o.out, "morwick-worker: version 1.0.0.5158\n" + usageText(p)) << option;
        EXPECT_EQ(o.err, "") << option;
    }
}

// Begins with a colon because it is appended to "missing 'image' parameter". The three cases whose
// input ends too early share it.
const std::string kNoWholeFrame =
    ": standard input ended before a whole job frame (a 4-byte length in the machine's byte "
    "order, then that many bytes of the job's JSON)";

// Each case expects a single framed message. nlohmann::json writes object keys in alphabetical
// order, so code comes first and details second, and a body may give just the beginning of the
// text. The bodies with code 1 run to the closing brace.
TEST(WorkerProgram, FinalMessagesAreByteExact) {
    const std::string p = folder().program;
    const std::string missing = folder().dir + "/nothing.json";
    const struct {
        const char* name;
        std::vector<std::string> args;
        // Raw bytes, framed by the case where a frame is wanted. In "cut short" the length says 11
        // but 8 bytes in all are kept, so 4 of the 11 arrive. In "not framed" the first four
        // characters of the JSON are read as a length above a billion, and the input ends long
        // before that.
        std::string input;
        int exitCode;
        std::string body;
    } cases[] = {
        {"stdin closed", {p, "transcoder", "-"}, "", 1, R"({"code":4,"details":)"},
        {"no image", {p, "transcoder", "-"}, frame("{}"), 1, R"({"code":4,"details":)"},
        {"empty frame", {p, "transcoder", "-"}, frame(""), 1, R"({"code":4,"details":)"},
        {"not an object",
         {p, "transcoder", "-"},
         frame("[1]"),
         1,
         R"({"code":1,"message":"[json.exception.type_error.312] cannot use update() with array: )"
         R"(a job is a JSON object such as {\"image\": \"in.jpg\", \"outputfile\": )"
         R"(\"out.png\"}","type":"error"})"},
        {"cut short",
         {p, "transcoder", "-"},
         frame("{\"image\":1}").substr(0, 8),
         1,
         R"({"code":4,"details":)"},
        {"not framed",
         {p, "transcoder", "-"},
         "{\"image\": \"in.jpg\"}",
         1,
         R"({"code":4,"details":)"},
        {"no job file",
         {p, "transcoder", missing},
         "",
         1,
         R"({"code":1,"message":"could not read the job file ')" + missing +
             R"(': No such file or directory","type":"error"})"},
        {"job file a folder",
         {p, "transcoder", folder().dir},
         "",
         1,
         R"({"code":1,"message":"could not read the job file ')" + folder().dir +
             R"(': Is a directory","type":"error"})"},
    };
    // Without a job on standard input the refusal says what came instead.
    const std::map<std::string, std::string> why = {
        {"no image", ""},
        {"stdin closed", kNoWholeFrame},
        {"cut short", kNoWholeFrame},
        {"not framed", kNoWholeFrame},
        {"empty frame", ": the job frame on standard input is empty"},
    };
    for (const auto& c : cases) {
        const Outcome o = runWorker(c.args, c.input);
        EXPECT_EQ(o.exitCode, c.exitCode) << c.name;
        // With fewer than 4 bytes the copy below would read past the output, so the test stops
        // here.
        ASSERT_GE(o.out.size(), 4u) << c.name;
        uint32_t n = 0;
        // memcpy, because the bytes in the string need not be aligned for a uint32_t. The length
        // is in the machine's own byte order and needs no swapping.
        std::memcpy(&n, o.out.data(), 4);
        // Equality shows that nothing follows the message, neither a second frame nor stray text.
        EXPECT_EQ(n + 4, o.out.size()) << c.name;
        EXPECT_EQ(o.out.substr(4, c.body.size()), c.body) << c.name;
        // A case with code 4 needs an entry in the table above, as at() throws for a name it does
        // not hold.
        if (c.body.find("\"code\":4") != std::string::npos) {
            EXPECT_EQ(o.message()["message"], "missing 'image' parameter" + why.at(c.name))
                << c.name;
        }
    }
}

TEST(WorkerProgram, MissingConfigurationIsReported) {
    // A folder of its own, because taking the configuration out of the shared one would break the
    // tests that run later.
    WorkerFolder bare("worker_bare");
    std::remove(bare.path("morwick-worker.config").c_str());
    const Outcome o = runWorker({bare.program, "transcoder", "-"}, frame("{}"));
    // rfind with position 0 can match only at the start, so this asks whether the text begins this
    // way and leaves the rest open.
    EXPECT_EQ(o.err.rfind("could not read '" + bare.dir + "/morwick-worker.config'\n", 0), 0u)
        << o.err;
    EXPECT_EQ(o.exitCode, 1);
}

TEST(WorkerProgram, ClosedOutputKeepsTheExitCode) {
    // The empty input makes the job fail with exit code 1 already. The message that cannot be
    // delivered must add its own line on standard error and leave that code as it is.
    const Outcome o = runWorker({folder().program, "transcoder", "-"}, "", true);
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.err, "could not write message\n");
}

// On a terminal the messages are lines a person reads: the progress redrawn on one line, then
// the result below it; a pipe or a file gets the frames (every other test).
TEST(WorkerProgram, TerminalGetsReadableLines) {
    const std::string dir = images();
    const struct {
        const char* name;
        json job;
        int exitCode;
        std::string ending;
    } cases[] = {
        {"success",
         {{"image", dir + "/in.png"}, {"outputfile", dir + "/tty.png"}, {"mag", 1}},
         0,
         "progress 100%\ntranscode complete\n"},
        {"failure",
         {{"image", dir + "/none.png"}, {"outputfile", dir + "/tty.png"}, {"mag", 1}},
         1,
         "error 3035: could not get file stats: '" + dir +
             "/none.png': No such file or directory (The file was not found [3035])\n"},
    };
    for (const auto& c : cases) {
        const std::string path = folder().dir + "/tty.json";
        std::ofstream(path) << c.job.dump();
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process. The test reads this master end, and the slave end becomes the worker's standard
        // output.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        // The slave end cannot be opened until it has been granted and unlocked, so both come
        // before the fork.
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        // ptsname returns a static buffer that a later call may overwrite, so the name is copied.
        const std::string slaveName = ptsname(master);
        const pid_t pid = fork();
        if (pid == 0) {
            const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
            termios raw{};
            // The settings are read first and then altered, so those that cfmakeraw does not touch
            // keep their values. This has to happen before execl, or the worker could write while
            // the terminal still translates its output.
            tcgetattr(slave, &raw);
            cfmakeraw(&raw);  // the lines as written, without the terminal's CR before LF
            tcsetattr(slave, TCSANOW, &raw);
            const int none = open("/dev/null", O_RDWR);
            // Standard output alone goes to the terminal. Input and error go to /dev/null, so that
            // no error text mixes with the lines being compared.
            dup2(none, 0);
            dup2(slave, 1);
            dup2(none, 2);
            execl(folder().program.c_str(), folder().program.c_str(), "transcoder", path.c_str(),
                  static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit ends the child without running the test program's
            // exit handlers or flushing its buffers a second time, and 127 differs from both
            // expected codes.
            _exit(127);
        }
        std::string out;
        char block[4096];
        // The output is drained before waitpid: a worker that had filled the terminal's buffer
        // would wait for a reader and not exit.
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, workertest::WorkerChild::kDeadlineMs) <= 0) break;
            const ssize_t got = read(master, block, sizeof block);
            if (got <= 0) break;  // EIO once the worker has closed the terminal
            out.append(block, size_t(got));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        close(master);
        // -1 matches no expected code, so a worker ended by a signal fails the comparison.
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.exitCode) << c.name;
        // For an output shorter than the ending, the subtraction below would wrap around and
        // substr would throw.
        ASSERT_GE(out.size(), c.ending.size()) << c.name << ": " << out;
        EXPECT_EQ(out.substr(out.size() - c.ending.size()), c.ending) << c.name << ": " << out;
        if (c.exitCode == 0) {
            // The progress starts with a carriage return, not a newline. Redrawing therefore adds
            // no newlines, and the count below stays at 2 however many steps were shown.
            EXPECT_EQ(out.rfind("\rprogress 0%", 0), 0u) << out;
            // One line of progress, one of the result.
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
        }
    }
}

// One conversion and the command that must accept its result. The name becomes part of the test's
// name, where GoogleTest takes letters, digits and underscores.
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
    // mag 1 asks for the input's own pixel size and cr for no loss. The round-trip test depends on
    // both, as it calls this twice and compares the samples.
    const Outcome o = runJob({{"image", dir + "/" + input},
                              {"outputfile", out},
                              {"outputformat", format},
                              {"cr", "lossless"},
                              {"mag", 1}});
    EXPECT_EQ(o.exitCode, 0) << output << o.err;
    const std::vector<json> messages = o.messages();
    // Three is the least a good run gives: a first progress message, one with complete at 1.0, and
    // the final success.
    EXPECT_GE(messages.size(), 3u) << output << o.out.substr(4) << o.err;
    // EXPECT_GE does not leave the function, so this return keeps front(), back() and the index
    // size() - 2 away from a list that is too short.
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
    // With a null check the messages alone are tested.
    if (c.check) {
        EXPECT_EQ(run(std::string(c.check) + " '" + out + "'"), 0) << c.output;
    }
}

// Makes one test per JobCase. The lambda names it, for example Jobs/WorkerJob.Converts/JpegToPng,
// where GoogleTest would otherwise use a number.
INSTANTIATE_TEST_SUITE_P(
    Jobs, WorkerJob,
    testing::Values(JobCase{"JpegToPng", "in.jpg", "PNG", "a.png", "pngcheck -q"},
                    JobCase{"PngToJpeg", "in.png", "JPEG", "a.jpg", "djpeg -outfile /dev/null"},
                    JobCase{"GeoTiffToTiff", "in.tif", "TIFF", "a.tif", "tiffinfo"}),
    [](const testing::TestParamInfo<JobCase>& info) { return std::string(info.param.name); });

TEST(WorkerProgram, GeoreferencingKept) {
    const std::string out = convert("in.tif", "TIFF", "geo.tif");
    // WGS 84 is the name of EPSG:4326, the system given to in.tif. The status of the pipeline is
    // that of grep, so 0 means the name was found.
    EXPECT_EQ(run("gdalinfo '" + out + "' | grep -q 'WGS 84'"), 0);
}

// The way back has to suit the sample type: PNG has no signed samples, so the two signed cases
// return through TIFF.
struct RoundTripCase {
    const char* name;
    const char* input;
    const char* format;  // of the way back, which holds the input's sample type
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RoundTripCase. Without it a failure would show the case as raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class LosslessQG4RoundTrip : public testing::TestWithParam<RoundTripCase> {};

// To QG4 without loss and back to the input's format keeps every sample and its type.
TEST_P(LosslessQG4RoundTrip, KeepsEverySample) {
    const RoundTripCase& c = GetParam();
    const std::string dir = images();
    // The files take the case's name, so cases do not overwrite each other's: the first one gives
    // U8Rgb.qg4 and U8Rgb-back.PNG.
    const std::string name = c.name, back = name + "-back." + c.format;
    convert(c.input, "ombrix", (name + ".qg4").c_str());
    convert((name + ".qg4").c_str(), c.format, back.c_str());
    // The ENVI data file has no header inside it, so cmp sees samples and no differences of
    // compression or metadata. The types go into a second file, because equal bytes do not prove
    // equal types: 100 is the same byte signed and unsigned.
    const auto dump = [&](const std::string& file, const std::string& raw) {
        return "gdal_translate -q -of ENVI '" + dir + "/" + file + "' '" + dir + "/" + raw +
               "' && gdalinfo '" + dir + "/" + file + "' | grep -o 'Type=[A-Za-z0-9]*' > '" + dir +
               "/" + raw + ".type'";
    };
    const std::string p = name + "-p.raw", q = name + "-q.raw";
    // The commands are joined with &&, so one failed tool stops the test before it compares
    // missing or stale files.
    ASSERT_EQ(run("(" + dump(c.input, p) + " && " + dump(back, q) + ")"), 0);
    EXPECT_EQ(slurp(dir + "/" + q + ".type"), slurp(dir + "/" + p + ".type"));
    EXPECT_EQ(run("cmp '" + dir + "/" + p + "' '" + dir + "/" + q + "'"), 0);
}

INSTANTIATE_TEST_SUITE_P(Types, LosslessQG4RoundTrip,
                         testing::Values(RoundTripCase{"U8Rgb", "in.png", "PNG"},
                                         RoundTripCase{"U16Rgb", "rgb16.png", "PNG"},
                                         RoundTripCase{"U16Gray", "gray16.png", "PNG"},
                                         RoundTripCase{"S16Gray", "gray-s16.tif", "TIFF"},
                                         RoundTripCase{"S8Gray", "gray-s8.tif", "TIFF"}),
                         [](const testing::TestParamInfo<RoundTripCase>& info) {
                             return std::string(info.param.name);
                         });

// The reason of an operating-system refusal as the system words it: the error of creating a
// file in the folder.
std::string creationError(const std::string& folderPath) {
    // Tries a real creation, because the reason depends on the folder and on the user. mkstemp
    // replaces the six X in place and so needs a writable string.
    const std::string probe = folderPath + "/probe.XXXXXX";
    std::string name = probe;
    const int fd = mkstemp(name.data());
    if (fd >= 0) {
        // The folder took the file, so there is no reason to report. The probe is removed and the
        // empty string tells the caller so.
        close(fd);
        std::remove(name.c_str());
        return "";
    }
    // errno is read before any other call could change it.
    return std::strerror(errno);
}

// Every refusal names the file or the value it is about and, for a refusal of the system, the
// system's reason; whatever was at the output stays.
TEST(WorkerProgram, FailedJobsLeaveTheOldOutput) {
    // The tail of the message for a file whose format is recognised but not read. The cases put
    // the beginning and the format's name before it, and the bracket closed here is opened there.
    const std::string kNotRead =
        "which is not read here; the formats read are QG4, QG3, QG2, JPEG 2000, PNG, JPEG, TIFF, "
        "camera raw and mosaic indexes)";
    const std::string dir = images();
    const std::string out = dir + "/kept.png";
    // The text compared after each job. It is no picture, so the cases that also name this file as
    // their input must be refused before any decoding.
    std::ofstream(out) << "old";
    // A directory with an image suffix, so the refusal has to come from opening it and not from
    // its name.
    std::filesystem::create_directories(dir + "/folder.png");
    // A TIFF cut short is the TIFF reader's to refuse, not the camera-raw fallback's; libtiff
    // puts the directory after the pixels, so the cut loses it.
    const std::string whole = dir + "/directory-last.tif";
    run("tiffcp '" + dir + "/in.tif' '" + whole + "'");
    const auto cutTo = [&](int percent) {
        const std::string cut = dir + "/cut" + std::to_string(percent) + ".tif";
        // Rounded down to whole bytes. The samples alone take 97 * 61 * 3 = 17751 bytes
        // uncompressed, so even 1% keeps more than the 8 bytes of a TIFF header, and the file can
        // still be recognised as TIFF.
        const auto bytes = std::filesystem::file_size(whole) * percent / 100;
        std::filesystem::copy_file(whole, cut, std::filesystem::copy_options::overwrite_existing);
        // The copy is cut and not the original, since the second call needs the whole file again.
        std::filesystem::resize_file(cut, bytes);
        return std::make_pair(cut, "the file is cut short: it ends at byte " +
                                       std::to_string(bytes) + ", before its first directory");
    };
    const auto [cut1, cutAt1] = cutTo(1);
    const auto [cut10, cutAt10] = cutTo(10);
    // A folder nobody may write in; root may write anywhere but in sysfs.
    std::string readOnly = dir + "/read-only";
    std::filesystem::create_directories(readOnly);
    chmod(readOnly.c_str(), 0555);
    if (geteuid() == 0) readOnly = "/sys";
    const std::string denied = creationError(readOnly);
    // If the folder took the file after all, the read-only case would have no refusal to expect,
    // so the test stops.
    ASSERT_NE(denied, "") << readOnly;
    // A pipe with its reader waiting: writers that seek put nothing into it.
    const std::string pipe = dir + "/pipe.out";
    // mkfifo fails when the name exists, so a pipe left by an earlier run is removed first.
    std::remove(pipe.c_str());
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // O_NONBLOCK lets this open return although nobody writes yet. With a reader present, the
    // worker's open for writing does not wait either.
    const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const auto unseekable = [&pipe](const char* format) {
        return "could not open: '" + pipe + "': outputformat " + format +
               " goes back over what it wrote, and this output cannot seek (a pipe, socket or "
               "terminal); jpeg and png can be written to it";
    };
    // Where a job gives no outputformat, the expected messages speak of a JPEG writer although the
    // file is kept.png: the format follows the key and not the suffix.
    const struct {
        const char* name;
        // The two jobs whose output is their input give no mag either, yet the message is about
        // the file: that check comes before the one for a missing scene.
        json job;
        uint32_t code;  // 0: any
        // Some texts hold computed sizes. For in.png and size 70000, 70000 * 44021 pixels of 3
        // bytes are 9244410000 bytes, over the 4294967296 of 4 GiB. The size 1000001 is one past
        // the limit the PNG message names.
        std::string message;
        // Used by the cut TIFFs, whose message just names the file while the reason stands in the
        // details.
        std::string details = "";  // a part of the status's text; empty: not checked
    } cases[] = {
        // A file no reader opens is named by what it holds.
        {"bmp",
         {{"image", dir + "/in.bmp"}, {"outputfile", out}, {"mag", 1}},
         3,
         "unsupported image format: '" + dir + "/in.bmp' (the file is BMP, " + kNotRead},
        {"gif",
         {{"image", dir + "/in.gif"}, {"outputfile", out}, {"mag", 1}},
         3,
         "unsupported image format: '" + dir + "/in.gif' (the file is GIF, " + kNotRead},
        {"ppm",
         {{"image", dir + "/in.ppm"}, {"outputfile", out}, {"mag", 1}},
         3,
         "unsupported image format: '" + dir + "/in.ppm' (the file is PPM, " + kNotRead},
        {"no scene",
         {{"image", dir + "/in.png"}, {"outputfile", out}},
         3,
         "the output scene is missing: give one of mag (a magnification), size (a box to fit), "
         "scene (x,y,width,height,mag), tile (level,row,column) or bounds with size"},
        {"missing input",
         {{"image", dir + "/none.png"}, {"outputfile", out}, {"mag", 1}},
         3035,
         "could not get file stats: '" + dir + "/none.png': No such file or directory"},
        {"a folder as the image",
         {{"image", dir + "/folder.png"}, {"outputfile", out}, {"mag", 1}},
         3035,
         "could not open: '" + dir + "/folder.png': Is a directory"},
        {"tiff cut to 1%",
         {{"image", cut1}, {"outputfile", out}, {"mag", 1}},
         7349,
         "could not open '" + cut1 + "'",
         cutAt1},
        {"tiff cut to 10%",
         {{"image", cut10}, {"outputfile", out}, {"mag", 1}},
         7349,
         "could not open '" + cut10 + "'",
         cutAt10},
        {"unwritable",
         {{"image", dir + "/in.png"}, {"outputfile", dir + "/no/such/dir.png"}, {"mag", 1}},
         QN_STS_ERROR_OPENING_OUTPUT_FILE,
         "could not open: '" + dir + "/no/such/dir.png': No such file or directory"},
        {"under a file",
         {{"image", dir + "/in.png"}, {"outputfile", dir + "/in.jpg/x.png"}, {"mag", 1}},
         QN_STS_ERROR_OPENING_OUTPUT_FILE,
         "could not open: '" + dir + "/in.jpg/x.png': Not a directory"},
        {"read-only folder",
         {{"image", dir + "/in.png"}, {"outputfile", readOnly + "/x.png"}, {"mag", 1}},
         QN_STS_ERROR_OPENING_OUTPUT_FILE,
         "could not open: '" + readOnly + "/x.png': " + denied},
        {"a folder",
         {{"image", dir + "/in.png"}, {"outputfile", dir}, {"mag", 1}},
         3,
         "could not open: '" + dir + "': Is a directory"},
        {"unknown crs",
         {{"image", dir + "/in.tif"}, {"outputfile", out}, {"crs", "EPSG:999999"}, {"mag", 1}},
         51110,
         "the destination crs is not supported: 'EPSG:999999'"},
        {"alpha to jpeg",
         {{"image", dir + "/in.png"},
          {"outputfile", out},
          {"outputformat", "JPEG"},
          {"alpha", true},
          {"mag", 1}},
         3,
         "alpha : true is not possible: the output format has no alpha band"},
        // A refused value is named with the key, the value and what it may be.
        {"rotate 45",
         {{"image", dir + "/in.png"}, {"outputfile", out}, {"rotate", 45}, {"mag", 1}},
         3,
         "invalid orientation: rotate 45 (0, 90, 180 or 270)"},
        {"mag 0",
         {{"image", dir + "/in.png"}, {"outputfile", out}, {"mag", 0}},
         50015,
         "scene magnification out of range: mag 0 (from 2^-31 to 1024)"},
        {"gif",
         {{"image", dir + "/in.png"}, {"outputfile", out}, {"outputformat", "gif"}, {"mag", 1}},
         3,
         "unsupported output file format: outputformat \"gif\" (jpeg, png, tiff or ombrix, or "
         "image/ and one of them)"},
        {"16 bits to jpeg",
         {{"image", dir + "/in.png"}, {"outputfile", out}, {"datatype", "u16"}, {"mag", 1}},
         3,
         "output format does not support the given datatype: datatype U16 (U8)"},
        {"two bands to png",
         {{"image", dir + "/in.png"},
          {"outputfile", out},
          {"outputformat", "png"},
          {"bandmap", json::array({0, 1})},
          {"mag", 1}},
         3,
         "bad band too small for colorspace: bandmap [0,1] (RGB takes 3 bands)"},
        // What a format cannot hold is refused before anything is decoded.
        {"float to qg4",
         {{"image", dir + "/Float32.tif"},
          {"outputfile", out},
          {"outputformat", "ombrix"},
          {"mag", 1}},
         50733,
         "could not create a Ombrix writer: F32 samples go to QG4 only quantised, for which the "
         "worker has no setting (give \"datatype\": \"U16\", or U8, S8 or S16)"},
        {"int32 to qg4",
         {{"image", dir + "/Int32.tif"},
          {"outputfile", out},
          {"outputformat", "ombrix"},
          {"mag", 1}},
         50701,
         "could not create a Ombrix writer: QG4 holds no S32 samples (give \"datatype\": "
         "\"U16\", or U8, S8 or S16)"},
        {"jpeg too wide",
         {{"image", dir + "/in.png"}, {"outputfile", out}, {"size", 70000}},
         3,
         "could not create a JPEG writer: the scene is 70000 x 44021 pixels; JPEG holds at most "
         "65500 pixels a side (ask for a smaller scene, or PNG, TIFF or QG4 output)"},
        // QG4 needs 5 pixels a side: it is not advised for a scene one pixel wide.
        {"jpeg too tall and narrow",
         {{"image", dir + "/column.png"}, {"outputfile", out}, {"mag", 1}},
         3,
         "could not create a JPEG writer: the scene is 1 x 70000 pixels; JPEG holds at most "
         "65500 pixels a side (ask for a smaller scene, or PNG or TIFF output)"},
        {"png too wide",
         {{"image", dir + "/strip.png"},
          {"outputfile", out},
          {"outputformat", "png"},
          {"size", 1000001}},
         3,
         "could not create a PNG writer: the scene is 1000001 x 1001 pixels; PNG holds at most "
         "1000000 pixels a side (ask for a smaller scene, or TIFF or QG4 output)"},
        {"jpeg tiff too wide",
         {{"image", dir + "/strip.png"},
          {"outputfile", out},
          {"outputformat", "tiff"},
          {"tiffcompression", "jpeg"},
          {"size", 70000}},
         3,
         "could not create a TIFF writer: the scene is 70000 x 70 pixels; tiffcompression jpeg "
         "holds at most 65500 pixels a row (ask for a smaller scene, or tiffcompression lzw or "
         "raw)"},
        {"classic tiff too large",
         {{"image", dir + "/in.png"},
          {"outputfile", out},
          {"outputformat", "tiff"},
          {"bigtiff", false},
          {"size", 70000}},
         50417,
         "could not create a TIFF writer: the scene is 70000 x 44021 pixels of 3 bytes, more than "
         "classic TIFF's 4 GiB holds (bigtiff false; leave it out or give true for BigTIFF)"},
        {"empty crop",
         {{"image", dir + "/in.png"}, {"outputfile", out}, {"crop", "40,30,0,0"}, {"mag", 1}},
         3,
         "could not parse crop : \"40,30,0,0\" (x,y,width,height with a width and a height of 1 "
         "or more)"},
        {"tiny qg4",
         {{"image", dir + "/in.png"}, {"outputfile", out}, {"outputformat", "ombrix"}, {"size", 4}},
         50703,
         "invalid number of levels parameter: the image is 4 x 3 pixels; QG4 holds images of 5 "
         "pixels or more a side"},
        {"missing source profile",
         {{"image", dir + "/in.png"},
          {"outputfile", out},
          {"colorprofile", "/usr/share/color/icc/ghostscript/default_rgb.icc"},
          {"sourcecolorprofile", dir + "/none.icc"},
          {"mag", 1}},
         3035,
         "could not read sourcecolorprofile: '" + dir + "/none.icc': No such file or directory"},
        {"cmyk profile to png",
         {{"image", dir + "/in.png"},
          {"outputfile", out},
          {"outputformat", "png"},
          {"colorprofile", "/usr/share/color/icc/ghostscript/default_cmyk.icc"},
          {"mag", 1}},
         3,
         "could not use colorprofile '/usr/share/color/icc/ghostscript/default_cmyk.icc': a CMYK "
         "profile for an output of RGB (give a profile of the output's colour space, or that of "
         "the profile as colorspace)"},
        {"same file",
         {{"image", out}, {"outputfile", out}},
         3,
         "the output file is the input file"},
        {"other spelling",
         {{"image", dir + "/./kept.png"}, {"outputfile", out}},
         3,
         "the output file is the input file"},
        {"tiff into a pipe",
         {{"image", dir + "/in.png"}, {"outputfile", pipe}, {"outputformat", "tiff"}, {"mag", 1}},
         3,
         unseekable("tiff")},
        {"qg4 into a pipe",
         {{"image", dir + "/in.png"}, {"outputfile", pipe}, {"outputformat", "ombrix"}, {"mag", 1}},
         3,
         unseekable("ombrix")},
        {"empty image",
         {{"image", ""}, {"outputfile", out}, {"mag", 1}},
         3,
         R"(could not parse image : "" (a path; it is empty))"},
        {"empty output",
         {{"image", dir + "/in.png"}, {"outputfile", ""}, {"mag", 1}},
         3,
         R"(could not parse outputfile : "" (a path; it is empty))"},
        {"an array", json::array({{{"image", dir + "/in.png"}, {"outputfile", out}}}), 1,
         "[json.exception.type_error.312] cannot use update() with array: a job is a JSON "
         R"(object such as {"image": "in.jpg", "outputfile": "out.png"})"},
    };
    for (const auto& c : cases) {
        const Outcome o = runJob(c.job);
        EXPECT_EQ(o.exitCode, 1) << c.name;
        // Progress may be reported before the refusal, so the verdict is the last message.
        const json last = o.messages().back();
        EXPECT_EQ(last["type"], "error") << c.name;
        if (c.code) {
            // A missing key yields null here, so the comparison fails and is reported like any
            // other difference.
            EXPECT_EQ(last.value("code", json()), c.code) << c.name;
        }
        EXPECT_EQ(last.value("message", json()), c.message) << c.name;
        if (!c.details.empty()) {
            EXPECT_NE(last.value("details", "").find(c.details), std::string::npos) << c.name;
        }
        // A worker that opened or replaced the output before refusing the job would have lost the
        // old text.
        EXPECT_EQ(slurp(out), "old") << c.name;
    }
    char bytes[65536];
    // read returns 0 on an empty pipe without a writer. Bytes left by the refused TIFF and ombrix
    // jobs would give a larger number.
    EXPECT_EQ(read(reader, bytes, sizeof bytes), 0);
    // PNG and JPEG stream into the pipe.
    for (const char* format : {"png", "jpeg"}) {
        const Outcome o = runJob({{"image", dir + "/in.png"},
                                  {"outputfile", pipe},
                                  {"outputformat", format},
                                  {"mag", 1}});
        EXPECT_EQ(o.messages().back()["type"], "success") << format;
        // The pipe is read after the worker has ended, so the whole output must fit in the pipe's
        // buffer, 65536 bytes by default on Linux. The picture is 17751 bytes of samples, well
        // below that; with a much larger one the worker would block.
        const ssize_t got = read(reader, bytes, sizeof bytes);
        EXPECT_GT(got, 8) << format;
        // The signatures of the formats: a PNG file starts with the byte 89 and the letters PNG, a
        // JPEG file with FF D8 FF. The first letter of the format's name picks the one to expect.
        EXPECT_EQ(std::string(bytes, 3), format[0] == 'p' ? "\x89PN" : "\xFF\xD8\xFF") << format;
    }
    close(reader);
    std::remove(pipe.c_str());
    // Spelled out, because readOnly is /sys when the test runs as root. Write permission is given
    // back so that the folder can be emptied later.
    chmod((dir + "/read-only").c_str(), 0755);
}

// A job default of the configuration file that is refused names the file and its line.
TEST(WorkerProgram, RefusedConfigurationDefaultNamesItsLine) {
    const std::string dir = images();
    WorkerFolder own("worker_defaults");
    // The refused default is on the third line, as the comment line counts too, and the expected
    // ending gives that number.
    own.writeConfig("datadirectory = /usr/share\n# defaults of every job\nmag = half\n");
    const std::string job = own.path("job.json");
    // The job itself leaves mag out, so the value of the configuration applies.
    std::ofstream(job) << json({{"image", dir + "/in.png"}, {"outputfile", own.path("o.png")}});
    WorkerChild child({own.program, "transcoder", job}, own.path("stderr.txt"));
    const Outcome o = child.finish();
    EXPECT_EQ(o.exitCode, 1);
    const std::string text = o.message().value("message", "");
    EXPECT_EQ(text.rfind(R"(could not parse mag : "half")", 0), 0u) << text;
    const std::string where = " at '" + own.path("morwick-worker.config") + "' line 3";
    // Compares the end of the text. The min keeps the start index from wrapping when the text is
    // shorter than the expected ending; the comparison then simply fails.
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), where.size())), where) << text;
}

// `sidefiles` of the configuration puts the range a job finds beside the image, in a folder or
// nowhere; a value it cannot use refuses the job, naming the key.
TEST(WorkerProgram, SideFilesWhereTheConfigurationSays) {
    const std::string dir = images();
    WorkerFolder own("worker_sidefiles");
    const std::string cache = own.path("cache");
    std::filesystem::create_directories(cache);
    // A copy in this folder, so that a range file written beside it does not land among the shared
    // pictures.
    const std::string image = own.path("float.tif");
    std::filesystem::copy_file(dir + "/Float32.tif", image,
                               std::filesystem::copy_options::overwrite_existing);
    const struct {
        std::string setting;
        // Where a range must be found after the run, and whether the job is refused. A refused job
        // leaves it in neither place.
        bool beside, cached, refused;
    } cases[] = {
        {"", true, false, false},
        {"sidefiles = none\n", false, false, false},
        {"sidefiles = " + cache + "\n", false, true, false},
        {"sidefiles = " + own.path("missing") + "\n", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // Leftovers of the case before would count as this one's result, so both places are
        // emptied first.
        std::filesystem::remove(image + ".range");
        for (const auto& entry : std::filesystem::directory_iterator(cache))
            std::filesystem::remove(entry.path());
        // The first case adds no sidefiles line and so checks the default, which is beside the
        // image.
        own.writeConfig("datadirectory = /usr/share\n" + c.setting);
        const std::string job = own.path("job.json");
        std::ofstream(job) << json(
            {{"image", image}, {"outputfile", own.path("o.png")}, {"mag", 1}});
        WorkerChild child({own.program, "transcoder", job}, own.path("stderr.txt"));
        const Outcome o = child.finish();
        EXPECT_EQ(o.exitCode, c.refused ? 1 : 0);
        if (c.refused) {
            const std::string text = o.message().value("message", "");
            EXPECT_EQ(text.rfind("could not parse sidefiles : ", 0), 0u) << text;
        }
        EXPECT_EQ(std::filesystem::exists(image + ".range"), c.beside);
        // The name of the cached file is left open; that something lies in the folder is enough.
        EXPECT_EQ(!std::filesystem::is_empty(cache), c.cached);
    }
}

// An image the worker may not read is refused with the system's reason, whichever reader its
// suffix names. Root reads any file, so as root the worker runs without the capabilities that
// let it.
TEST(WorkerProgram, UnreadableImageGetsTheSystemsReason) {
    const std::string dir = images();
    // Goes in front of the worker's command line. It stays empty for an ordinary user, whom the
    // file mode stops anyway.
    std::vector<std::string> launcher;
    if (geteuid() == 0) {
        // Tried on a trivial command first: where setpriv is missing or may not drop these, root
        // would still read the locked file and the test could not show a refusal.
        if (std::system("setpriv --bounding-set -dac_override,-dac_read_search true") != 0)
            GTEST_SKIP() << "as root, and setpriv cannot drop the file capabilities";
        // A program gets no capability outside the bounding set when it is executed, so the worker
        // is still root but bound by file modes.
        launcher = {"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search"};
    }
    // The content is the same PNG under each name, so only the suffix differs; the last name has
    // none.
    for (const char* suffix : {".png", ".tif", ".qg4", ""}) {
        const std::string locked = dir + "/locked" + suffix;
        std::filesystem::copy_file(dir + "/in.png", locked,
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        const std::string job = folder().path("locked.json");
        std::ofstream(job) << json({{"image", locked},
                                    {"outputfile", dir + "/locked-out.png"},
                                    {"outputformat", "png"},
                                    {"mag", 1}});
        std::vector<std::string> args = launcher;
        for (const std::string& a : {folder().program, std::string("transcoder"), job})
            args.push_back(a);
        const Outcome o = WorkerChild(args, folder().path("stderr.txt")).finish();
        EXPECT_EQ(o.exitCode, 1) << suffix;
        EXPECT_EQ(o.message().value("code", json()), 7012) << suffix;
        EXPECT_EQ(o.message().value("message", ""),
                  "could not open '" + locked + "': Permission denied")
            << suffix;
        // Removing a file needs write permission on its folder and not on the file, so mode 0 is
        // no obstacle.
        std::remove(locked.c_str());
    }
}

// A full disk is told as the system tells it, through every writer. The output is a link to the
// device, which is written in place, never replaced by a file of the worker's.
TEST(WorkerProgram, FullDiskIsNamed) {
    const std::string dir = images();
    const std::string full = dir + "/full.out";
    std::remove(full.c_str());
    // /dev/full can be opened, but writing to it fails for lack of space. Unlike a pipe it accepts
    // seeks, so TIFF and ombrix get as far as writing.
    ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
    for (const char* format : {"PNG", "TIFF", "JPEG", "ombrix"}) {
        const Outcome o = runJob({{"image", dir + "/in.png"},
                                  {"outputfile", full},
                                  {"outputformat", format},
                                  {"mag", 1}});
        EXPECT_EQ(o.exitCode, 1) << format;
        const json last = o.messages().back();
        EXPECT_EQ(last["type"], "error") << format;
        // The message gives the path from the job and not the device behind the link.
        EXPECT_EQ(last["message"], "could not write '" + full + "': No space left on device")
            << format << " " << last;
        struct stat link {};
        // lstat looks at the link itself, where stat would follow it to the device. A worker that
        // renamed a temporary file over the output would leave a regular file here.
        ASSERT_EQ(lstat(full.c_str(), &link), 0);
        EXPECT_TRUE(S_ISLNK(link.st_mode)) << format;
    }
}

// Another spelling of the output, through a symbolic or a hard link, is the input still.
TEST(WorkerProgram, OutputThroughLinksIsRefused) {
    const std::string dir = images();
    const std::string out = dir + "/linked.png";
    std::ofstream(out) << "old";
    symlink(out.c_str(), (dir + "/link.png").c_str());
    // A hard link is a second name with no path leading to the first, so comparing resolved paths
    // would miss it. What the two names share is the file's device and inode.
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
    // This changes the shared folder, so the last statement of the test must write the plain
    // configuration back. The checks in between are EXPECTs, which do not leave the function
    // early.
    folder().writeConfig("datadirectory = /usr/share\nlogfile = " + log + "\nloglevel = debug\n");
    const struct {
        const char* crs;
        // in.tif is in EPSG:4326, so a job asking for that system has nothing to warp, while one
        // asking for EPSG:3857 has.
        bool reprojects;
    } cases[] = {{"EPSG:3857", true}, {"EPSG:4326", false}};
    for (const auto& c : cases) {
        // A log kept from the first case would still hold its reprojection line and make the
        // second case fail.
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
            // EPSG:3857 is named WGS 84 / Pseudo-Mercator. The second part is searched for, since
            // the input's own system is also called WGS 84.
            EXPECT_EQ(run("gdalinfo '" + out + "' | grep -q 'Pseudo-Mercator'"), 0);
        }
    }
    folder().writeConfig("datadirectory = /usr/share\n");
}

}  // namespace workerprogramtest
