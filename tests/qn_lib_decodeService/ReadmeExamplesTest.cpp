/*
 * Extracts the JSON jobs and shell lines from one README section and runs them against the worker
 * program. The text helpers cut out the section, its fenced blocks and single commands; a shared
 * folder supplies the images and replaces /data in the examples. Jobs run one at a time as child
 * processes, while the curl lines go to a server child that is stopped at the end with the
 * README's own quit command. Changing the section's heading, fences or command layout therefore
 * affects these tests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ServerTestSupport.h"
#include "Utils.h"

namespace readmeexamplestest {

using json = nlohmann::json;
using workertest::frame;
using workertest::run;
using workertest::slurp;

// The README's reference for running the worker is run as a user would: every job it shows
// through the real program, every curl line against the real server on loopback. The examples
// are read from the README itself, so they cannot drift from what the worker does.

namespace {

// The macro must expand to a string literal, because the compiler joins it to the text that
// follows.
const std::string kRoot = QN_TEST_SOURCE_DIR "/../..";

// The section "Running the worker", up to the next section.
std::string workerSection() {
    const std::string readme = slurp(kRoot + "/README.md");
    // The newlines on both sides make this match only a complete heading line, not a mention of it
    // in running text.
    const size_t begin = readme.find("\n## Running the worker\n");
    if (begin == std::string::npos) return {};
    // The search for the next heading starts one character later, or it would find this same
    // heading again. Without a next heading, substr simply stops at the end of the file.
    return readme.substr(begin, readme.find("\n## ", begin + 1) - begin);
}

// The bodies of the section's fenced blocks of one language.
std::vector<std::string> blocks(const std::string& language) {
    const std::string text = workerSection();
    std::vector<std::string> found;
    const std::string open = "```" + language + "\n";
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        // Moving past the opening fence gives the start of the body and also keeps the loop from
        // finding the same fence again.
        at += open.size();
        const size_t end = text.find("```", at);
        found.push_back(text.substr(at, end - at));
    }
    return found;
}

// The shell lines that start with the word.
std::vector<std::string> shellLines(const std::string& word) {
    // Only a line that starts with the word and a space counts, so an indented command is not
    // found and one split over several lines yields just its first line.
    std::vector<std::string> lines;
    for (const std::string& block : blocks("sh")) {
        std::istringstream in(block);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(word + " ", 0) == 0) lines.push_back(line);
    }
    return lines;
}

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// text, such as a folder with /data in its path, is not replaced again. The searched text must not
// be empty, or the loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The README's folder /data, with the images its examples name.
struct DataFolder : workertest::WorkerFolder {
    // The photo has to be copied first, since the other three files are made from it. The map gets
    // UTM corners that span 3200 by 2400 metres, the mark is a quarter of the photo on each side,
    // and the last file is written by the worker itself.
    DataFolder() : WorkerFolder("readme") {
        run("cp '" + kRoot + "/examples/example.jpg' '" + path("photo.jpg") + "'");
        run("gdal_translate -q -of GTiff -a_srs EPSG:32633 -a_ullr 500000 5600000 503200 5597600 "
            "'" +
            path("photo.jpg") + "' '" + path("map.tif") + "'");
        run("gdal_translate -q -of PNG -outsize 25% 25% '" + path("photo.jpg") + "' '" +
            path("mark.png") + "'");
        const json qg4 = {{"image", path("photo.jpg")},
                          {"outputfile", path("photo.qg4")},
                          {"outputformat", "ombrix"},
                          {"mag", 1}};
        // The temporary stream closes at the end of this statement, so the job is completely on
        // disk before the program reads it.
        std::ofstream(path("qg4.json")) << qg4.dump();
        run("'" + program + "' transcoder '" + path("qg4.json") + "'");
    }
    std::string paths(const std::string& text) const { return replaced(text, "/data", dir); }
};

const DataFolder& folder() {
    // Built on first use and then shared by the tests in this process, so the images are prepared
    // once and files written by one job remain for the next.
    static const DataFolder f;
    return f;
}

}  // namespace

TEST(ReadmeExamples, EveryJobSucceeds) {
    const std::vector<std::string> jobs = blocks("json");
    // Without a lower bound, a renamed section or changed fence would leave the list empty and the
    // loop would pass without running anything.
    ASSERT_GE(jobs.size(), 15u);
    for (const std::string& text : jobs) {
        // The folder is swapped in the raw text before parsing, so paths at any depth of the job
        // are covered, including outputfile checked below.
        const json job = json::parse(folder().paths(text));
        const std::string jobFile = folder().path("job.json");
        std::ofstream(jobFile) << job.dump();
        workertest::WorkerChild child({folder().program, "transcoder", jobFile},
                                      folder().path("stderr.txt"));
        const workertest::Outcome o = child.finish();
        EXPECT_EQ(o.exitCode, 0) << text << o.err;
        const std::vector<json> messages = o.messages();
        ASSERT_FALSE(messages.empty()) << text;
        // Only the last message decides, as a job may report others before it.
        EXPECT_EQ(messages.back()["type"], "success") << text << messages.back();
        EXPECT_TRUE(std::filesystem::is_regular_file(job["outputfile"].get<std::string>())) << text;
    }
}

// The canvas example writes the size the README states for it.
TEST(ReadmeExamples, CanvasExampleWritesTheSizeItStates) {
    const std::string text = workerSection();
    std::smatch size;
    // The match refers to characters inside text, so text has to stay unchanged until the sizes
    // are compared at the end.
    ASSERT_TRUE(std::regex_search(text, size, std::regex("writes ([0-9]+) x ([0-9]+) pixels")));
    std::string job;
    for (const std::string& b : blocks("json"))
        if (b.find("\"forwatermark\"") != std::string::npos) job = b;
    ASSERT_NE(job, "");
    const json parsed = json::parse(folder().paths(job));
    const std::string jobFile = folder().path("canvas.json");
    std::ofstream(jobFile) << parsed.dump();
    workertest::WorkerChild child({folder().program, "transcoder", jobFile},
                                  folder().path("stderr.txt"));
    ASSERT_EQ(child.finish().exitCode, 0);
    const Quenlo::Utils::OpenedImage out = Quenlo::Utils::openImage(
        Quenlo::QNFileSpec(parsed["outputfile"].get<std::string>().c_str()), false, nullptr);
    EXPECT_EQ(std::to_string(out.stage->getWidth()), size[1].str());
    EXPECT_EQ(std::to_string(out.stage->getHeight()), size[2].str());
}

TEST(ReadmeExamples, EveryCurlLineAnswers) {
    const std::vector<std::string> servers = shellLines("morwick-worker");
    ASSERT_EQ(servers.size(), 1u);
    // morwick-worker server <port> <data path> '<options>'
    std::istringstream words(servers[0]);
    std::string program, mode, readmePort, dataPath;
    words >> program >> mode >> readmePort >> dataPath;
    const size_t open = servers[0].find('\''), close = servers[0].rfind('\'');
    ASSERT_EQ(mode, "server");
    // This also covers a line with one quote or none, where both positions are equal.
    ASSERT_LT(open, close);
    const std::string options = servers[0].substr(open + 1, close - open - 1);
    // A free port replaces the README's, so the test does not depend on that one being unused.
    const uint16_t port = httptest::freePort();
    workertest::WorkerChild child(
        {folder().program, "server", std::to_string(port), dataPath, folder().paths(options)},
        folder().path("server-stderr.txt"));
    bool listening = false;
    // Up to 6000 tries with 5 ms pauses allow about 30 seconds for startup, and the loop ends
    // early if the server exits.
    for (int i = 0; i < 6000 && !listening && !child.ended(); ++i) {
        listening = httptest::listening(port);
        if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(listening);

    const std::vector<std::string> curls = shellLines("curl");
    EXPECT_EQ(curls.size(), 4u);
    const std::string readmeHost = "http://127.0.0.1:" + readmePort;
    for (const std::string& line : curls) {
        const size_t from = line.find("'http://");
        ASSERT_NE(from, std::string::npos) << line;
        const std::string url = line.substr(from + 1, line.find('\'', from + 1) - from - 1);
        const std::string target =
            replaced(folder().paths(url), readmeHost, "http://127.0.0.1:" + std::to_string(port));
        // curl discards the body and prints only the status code; the time limit keeps a server
        // that hangs from blocking the test.
        FILE* curl = popen(
            ("curl -s --max-time 60 -o /dev/null -w '%{http_code}' '" + target + "'").c_str(), "r");
        ASSERT_NE(curl, nullptr);
        char code[16] = {};
        const size_t got = std::fread(code, 1, sizeof code - 1, curl);
        pclose(curl);
        EXPECT_EQ(std::string(code, got), "200") << line;
    }

    // The README's way of stopping the server is the "quit" frame.
    const std::vector<std::string> stops = shellLines("printf");
    ASSERT_EQ(stops.size(), 1u);
    FILE* shell = popen(stops[0].c_str(), "r");
    ASSERT_NE(shell, nullptr);
    char bytes[64];
    // The byte count goes into the string, so a zero byte in the frame would not cut it short.
    const std::string quit(bytes, std::fread(bytes, 1, sizeof bytes, shell));
    pclose(shell);
    EXPECT_EQ(quit, frame("quit"));
    ASSERT_TRUE(child.send(quit));
    // The remaining output is read before waiting for the exit, and it must hold just the one
    // closing message.
    const std::vector<json> messages = child.rest();
    EXPECT_EQ(child.wait(), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["message"], "server stopped");
}

}  // namespace readmeexamplestest
