#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ServerTestSupport.h"

namespace workerservertest {

using json = nlohmann::json;
using workertest::frame;
using workertest::Outcome;
using workertest::run;
using workertest::slurp;

// The worker's server mode, run as a child process the way a host runs it: commands framed on
// its standard input, HTTP on loopback, one final message on its standard output.

namespace {

std::string command(const std::string& name, const std::string& payload) {
    return frame(name) + frame(payload);
}

// A private folder holding the worker, its configuration and a small JPEG.
struct ServerFolder : workertest::WorkerFolder {
    ServerFolder() : WorkerFolder("server") {
        std::string ppm = "P6\n64 48\n255\n";
        for (int i = 0; i < 64 * 48; ++i) ppm += {char(i % 64 * 4), char(i / 64 * 5), char(i % 7)};
        std::ofstream(dir + "/in.ppm", std::ios::binary) << ppm;
        run("cjpeg -outfile '" + jpeg() + "' '" + dir + "/in.ppm'");
    }
    std::string jpeg() const { return dir + "/in.jpg"; }
};

// A worker in server mode.
class ServerChild : public workertest::WorkerChild {
public:
    // `launcher` is a command line the worker is run under.
    ServerChild(const ServerFolder& folder, const std::string& port, const std::string& dataPath,
                const std::string& options, std::vector<std::string> launcher = {})
        : WorkerChild(withLauncher(std::move(launcher),
                                   {folder.program, "server", port, dataPath, options}),
                      folder.path("stderr.txt")) {}

    void send(const std::string& bytes) { EXPECT_TRUE(WorkerChild::send(bytes)); }

    // Waits until the port accepts connections; false when the worker ended first.
    bool awaitListening(uint16_t port) {
        for (int i = 0; i < 6000; ++i) {
            if (httptest::listening(port)) return true;
            if (ended()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    static std::vector<std::string> withLauncher(std::vector<std::string> launcher,
                                                 const std::vector<std::string>& args) {
        launcher.insert(launcher.end(), args.begin(), args.end());
        return launcher;
    }
};

const json kStopped = {{"message", "server stopped"}, {"type", "success"}};

Outcome serve(const ServerFolder& folder, const std::string& input,
              const std::string& options = "{}", const std::string& dataPath = "nope") {
    const uint16_t port = httptest::freePort();
    ServerChild child(folder, std::to_string(port), dataPath, options);
    child.send(input);
    return child.finish();
}

}  // namespace

TEST(WorkerServer, PortsOutsideTheUsableRangeAreRefused) {
    ServerFolder folder;
    std::remove((folder.dir + "/morwick-worker.config").c_str());
    // The whole text is the port: "8888abc" is not port 8888.
    for (const char* port : {"1024", "abc", "0x9000", "8888abc", "65536", "99999999999999999999"}) {
        ServerChild child(folder, port, "nope", "{}");
        const Outcome e = child.finish();
        EXPECT_EQ(e.exitCode, 1) << port;
        EXPECT_EQ(e.out, "") << port;
        // The configuration is not even looked for.
        EXPECT_EQ(e.err,
                  std::string("port must be a whole number from 1025 to 65535 (") + port + ")\n")
            << port;
    }
}

TEST(WorkerServer, QuitStopsServingAndReadsNoPayload) {
    ServerFolder folder;
    const uint16_t port = httptest::freePort();
    ServerChild child(folder, std::to_string(port), "nope", R"({"port": 1, "threads": 2})");
    ASSERT_TRUE(child.awaitListening(port));
    // Loopback only.
    FILE* ss = popen(("ss -ltnH 'sport = :" + std::to_string(port) + "'").c_str(), "r");
    ASSERT_NE(ss, nullptr);
    // Local addresses (the fourth column) of the listening sockets on the port.
    std::vector<std::string> local;
    char line[512];
    while (fgets(line, sizeof line, ss)) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 4; ++i) fields >> field;
        local.push_back(field);
    }
    pclose(ss);
    EXPECT_EQ(local, std::vector<std::string>{"127.0.0.1:" + std::to_string(port)});

    const httptest::Reply r =
        httptest::request(port, "/decode?mag=1&outputformat=png&image=" + folder.jpeg());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "image/png");
    child.send(frame("quit") + frame("update-config") + frame("not json"));
    const Outcome e = child.finish();
    EXPECT_EQ(e.exitCode, 0);
    EXPECT_EQ(e.message(), kStopped);
    EXPECT_EQ(e.err, "");
    EXPECT_FALSE(httptest::listening(port));
}

// Command streams written whole, then standard input closed (which stops the server).
struct CommandCase {
    const char* name;
    std::string input;
    std::string options;
    int exitCode;
    std::string err;
    std::string messageStart;     // of the final message's text; empty: "server stopped"
    uint32_t code = 1;            // of a final error message
    std::string config = "";      // lines of the configuration file after its first; none: ""
    std::string messageEnd = "";  // of the final message's text
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class WorkerServerCommands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(WorkerServerCommands, EndAsExpected) {
    const CommandCase& c = GetParam();
    ServerFolder folder;
    if (!c.config.empty()) folder.writeConfig("datadirectory = /usr/share\n" + c.config);
    const Outcome e = serve(folder, c.input, c.options);
    EXPECT_EQ(e.exitCode, c.exitCode);
    EXPECT_EQ(e.err, c.err);
    const json message = e.message();
    if (c.messageStart.empty()) {
        EXPECT_EQ(message, kStopped);
    } else {
        ASSERT_TRUE(message.is_object()) << e.out;
        EXPECT_EQ(message.at("type"), "error");
        EXPECT_EQ(message.at("code"), c.code);
        const std::string text = message.at("message");
        EXPECT_EQ(text.rfind(c.messageStart, 0), 0u) << text;
        const std::string& end = c.messageEnd;
        EXPECT_TRUE(text.size() >= end.size() &&
                    text.compare(text.size() - end.size(), end.size(), end) == 0)
            << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WorkerServerCommands,
    ::testing::Values(
        CommandCase{"EndOfInput", "", "{}", 0, "", ""},
        CommandCase{"CutShortCommand", frame("quit").substr(0, 6), "{}", 0, "", ""},
        CommandCase{"UnknownCommand", command("hello", "x") + frame("quit"), "{}", 0,
                    "unknown command 'hello'\n", ""},
        CommandCase{"NameUpToItsNul", command(std::string("debug-log\0x", 11), "text"), "{}", 0, "",
                    ""},
        CommandCase{"MissingPayload", frame("close-image"), "{}", 0, "missing payload\n", ""},
        CommandCase{"CloseImageNotCached", command("close-image", "/nothing/here.jpg"), "{}", 0, "",
                    ""},
        CommandCase{"DebugLogWithoutLog", command("debug-log", "hello"), "{}", 0, "", ""},
        CommandCase{"RtiEventWhileOff", command("rti-event", R"({"category":"ui","name":"o"})"),
                    "{}", 0, "", ""},
        CommandCase{"BadRtiEvent", command("rti-event", "{") + frame("quit"), "{}", 1, "",
                    "[json.exception.parse_error"},
        CommandCase{"BadUpdate", command("update-config", "nope") + frame("quit"), "{}", 1, "",
                    "[json.exception.parse_error"},
        CommandCase{"UpdateNotAnObject", command("update-config", "[1]"), "{}", 1, "",
                    "[json.exception.type_error"},
        CommandCase{"OptionsNotAnObject", "", "[1]", 1, "", "[json.exception.type_error"},
        CommandCase{"OptionsNotJson", "", "{", 1, "", "[json.exception.parse_error"},
        // Values the server could not use end it at start, as those of the options or of the
        // configuration file, which names the line.
        CommandCase{"OptionsThreadsZero", "", R"({"threads": 0})", 1, "",
                    "could not parse threads : 0 (a whole number of threads from 1 to 4096)", 3},
        CommandCase{"OptionsThreadsWithWords", "", R"({"threads": "4 cores"})", 1, "",
                    "could not parse threads : \"4 cores\" (a whole number of threads from 1 to "
                    "4096)",
                    3},
        CommandCase{"OptionsRootMissing", "", R"({"imageroots": ["/tmp", "/nonexistent/images"]})",
                    1, "",
                    R"(could not parse imageroots : ["/tmp","/nonexistent/images"] )"
                    R"(('/nonexistent/images' is not an existing folder; absolute paths of )"
                    R"(existing folders, as a JSON array or separated by ':'))",
                    3},
        CommandCase{"OptionsLogLevelUnknown", "", R"({"loglevel": "loud"})", 1, "",
                    "could not parse loglevel : \"loud\" (error, warning, info, debug", 3},
        CommandCase{"ConfigurationLineNamed", "", "{}", 1, "",
                    "could not parse openimages : \"lots\" (a whole number of images", 3,
                    "openimages = lots\n", "/morwick-worker.config' line 2"}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST(WorkerServer, APortInUseCannotServe) {
    ServerFolder folder;
    const uint16_t port = httptest::freePort();
    ServerChild first(folder, std::to_string(port), "nope", "{}");
    ASSERT_TRUE(first.awaitListening(port));
    ServerChild second(folder, std::to_string(port), "nope", "{}");
    const Outcome e = second.finish();
    EXPECT_EQ(e.exitCode, 1);
    EXPECT_EQ(
        e.message(),
        json({{"code", 1}, {"message", "could not start the http server"}, {"type", "error"}}));
    EXPECT_EQ(first.finish().message(), kStopped);
}

// Commands while requests arrive: a configuration change reaches the next requests, a closed
// image is dropped from the cache, log lines land in the log.
TEST(WorkerServer, CommandsReachTheRunningServer) {
    ServerFolder folder;
    const std::string log = folder.dir + "/worker.log";
    const uint16_t port = httptest::freePort();
    const json options = {{"logfile", log}, {"loglevel", "debug"}};
    ServerChild child(folder, std::to_string(port), "nope", options.dump());
    ASSERT_TRUE(child.awaitListening(port));
    const std::string decode = "/decode?mag=1&outputformat=png&image=" + folder.jpeg();
    EXPECT_EQ(httptest::request(port, decode).status, 200);
    const httptest::Reply ombrix =
        httptest::request(port, "/decode?mag=0.25&outputformat=ombrix&image=" + folder.jpeg());
    EXPECT_EQ(ombrix.status, 400);
    EXPECT_NE(ombrix.body.find("could not setup encoding application"), std::string::npos)
        << ombrix.body;

    child.send(command("update-config", R"({"maxdecodepixels": 100})"));
    // The command loop and the requests run apart: ask until the change shows.
    httptest::Reply refused;
    for (int i = 0; i < 2000 && refused.status != 400; ++i)
        refused = httptest::request(port, decode);
    EXPECT_EQ(
        refused.body,
        R"x({"error":{"code":3,"details":"bad function parameter [3]","message":"scene too large (64 x 48)"}})x");

    // Another spelling of the cached image's path.
    child.send(command("close-image", folder.dir + "/./in.jpg"));
    child.send(command("debug-log", "after the close"));
    const Outcome e = child.finish();
    EXPECT_EQ(e.exitCode, 0);
    EXPECT_EQ(e.message(), kStopped);
    const std::string text = slurp(log);
    const size_t removed = text.find("removed cached image 'file://" + folder.jpeg());
    const size_t marker = text.find("[debug] after the close");
    EXPECT_NE(removed, std::string::npos) << text;
    EXPECT_NE(marker, std::string::npos) << text;
    EXPECT_LT(removed, marker);
    EXPECT_NE(text.find("color correct images: yes"), std::string::npos);
    EXPECT_NE(text.find("stopped morwick-worker"), std::string::npos);
}

// A file the worker may not read is refused with the system's reason. Root reads any file, so
// as root the worker runs without the capabilities that let it.
TEST(WorkerServer, AnUnreadableFileGetsTheSystemsReason) {
    ServerFolder folder;
    const std::string locked = folder.dir + "/locked.jpg";
    ASSERT_EQ(run("cp '" + folder.jpeg() + "' '" + locked + "'"), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    std::vector<std::string> launcher;
    if (geteuid() == 0) {
        if (run("setpriv --bounding-set -dac_override,-dac_read_search true") != 0)
            GTEST_SKIP() << "as root, and setpriv cannot drop the file capabilities";
        launcher = {"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search"};
    }
    const uint16_t port = httptest::freePort();
    ServerChild child(folder, std::to_string(port), "nope", "{}", launcher);
    ASSERT_TRUE(child.awaitListening(port));
    const httptest::Reply r = httptest::request(port, "/info?image=" + locked);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body,
              json({{"error",
                     {{"code", 7012},
                      {"details", "cannot open file - " + locked + " [7012] (Permission denied)"},
                      {"message", "could not open '" + locked + "': Permission denied"}}}})
                  .dump());
    EXPECT_EQ(child.finish().message(), kStopped);
}

// An update with a value the server could not use is refused whole, with an error message
// naming the key and the value; the configuration stays, so the next requests are served.
TEST(WorkerServer, UnusableUpdatesAreRefusedWhole) {
    ServerFolder folder;
    const uint16_t port = httptest::freePort();
    ServerChild child(folder, std::to_string(port), "nope", "{}");
    ASSERT_TRUE(child.awaitListening(port));
    const std::string decode = "/decode?mag=1&outputformat=png&image=" + folder.jpeg();
    const struct {
        const char* update;
        const char* refusal;  // the start of the message
    } cases[] = {
        {R"({"maxdecodepixels": "abc"})", R"(could not parse maxdecodepixels : "abc" ()"},
        {R"({"maxdecodepixels": -5})", "could not parse maxdecodepixels : -5 ("},
        {R"({"maxdecodepixels": 1e30})", "could not parse maxdecodepixels : 1e+30 ("},
        {R"({"maxdecodepixels": 2000.5})", "could not parse maxdecodepixels : 2000.5 ("},
        {R"({"maxdecodepixels": "1e3"})", R"(could not parse maxdecodepixels : "1e3" ()"},
        {R"({"maxdecodepixels": "99999999999999999999999"})",
         R"(could not parse maxdecodepixels : "99999999999999999999999" ()"},
        {R"({"maxdecodepixels": 0})",
         "could not parse maxdecodepixels : 0 (a whole number of "
         "pixels, 1 or more; 0 and null are refused)"},
        {R"({"maxdecodepixels": null})", "could not parse maxdecodepixels : null ("},
        {R"({"threads": 0})", "could not parse threads : 0 (a whole number of threads from 1"},
        {R"({"loglevel": "bogus"})", R"(could not parse loglevel : "bogus" (error, warning)"},
        {R"({"openimages": -1})", "could not parse openimages : -1 ("},
        {R"({"maxmemory": "lots"})", R"(could not parse maxmemory : "lots" ()"},
        {R"({"imageroots": ["/nonexistent/images"]})",
         R"(could not parse imageroots : ["/nonexistent/images"] ('/nonexistent/images' is not )"
         "an existing folder"},
        // A default of a job key is read as a job would read it.
        {R"({"quality": "abc"})", R"(could not parse quality : "abc" (a whole number from )"},
        {R"({"outputformat": "gif"})", "unsupported output file format: outputformat \"gif\""},
        {R"({"tile": "-1,0,0"})", R"(could not parse tile : "-1,0,0" ()"},
        // The usable value of the same update is not taken either.
        {R"({"maxdecodepixels": 100, "rtiOptIn": "maybe"})",
         R"(could not parse rtiOptIn : "maybe" (true, false, yes or no))"},
    };
    for (const auto& c : cases) {
        child.send(command("update-config", c.update));
        const std::optional<json> refused = child.next();
        ASSERT_TRUE(refused) << c.update;
        EXPECT_EQ(refused->at("type"), "error") << c.update;
        EXPECT_EQ(refused->at("code"), 3) << c.update;
        const std::string text = refused->at("message");
        EXPECT_EQ(text.rfind(c.refusal, 0), 0u) << text;
        EXPECT_NE(text.find("; the update is refused, the configuration stays as it was"),
                  std::string::npos)
            << text;
        EXPECT_EQ(httptest::request(port, decode).status, 200) << c.update;
    }
    const Outcome e = child.finish();
    EXPECT_EQ(e.exitCode, 0);
    EXPECT_EQ(e.message(), kStopped);
}

// Analytics: off unless opted in, restarted only when the opt-in changes, never with "nope".
TEST(WorkerServer, AnalyticsFollowTheOptIn) {
    ServerFolder folder;
    const std::string data = folder.dir + "/rti", log = folder.dir + "/worker.log";
    const std::string events = data + "/rui-events.jsonl";
    const json options = {{"logfile", log}, {"loglevel", "info"}};
    const std::string event = command("rti-event", R"({"category":"ui","name":"open"})");
    const std::string optIn = command("update-config", R"({"rtiOptIn": true})");

    Outcome e = serve(folder, event + optIn + optIn + event, options.dump(), data);
    EXPECT_EQ(e.message(), kStopped);
    std::string text = slurp(log);
    const size_t restart = text.find("restarting rti...");
    EXPECT_NE(restart, std::string::npos) << text;
    EXPECT_EQ(text.find("restarting rti...", restart + 1), std::string::npos) << text;
    // Only the event after the opt-in is recorded.
    const std::string recorded = slurp(events);
    EXPECT_NE(recorded.find("open"), std::string::npos) << recorded;
    EXPECT_EQ(recorded.find("open"), recorded.rfind("open")) << recorded;

    std::remove(log.c_str());
    run("rm -rf '" + data + "'");
    e = serve(folder, optIn + event, options.dump(), "nope");
    EXPECT_EQ(e.message(), kStopped);
    text = slurp(log);
    EXPECT_EQ(text.find("restarting rti"), std::string::npos) << text;
    EXPECT_EQ(text.find("started rti"), std::string::npos) << text;
}

}  // namespace workerservertest
