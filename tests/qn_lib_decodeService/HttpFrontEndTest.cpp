#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HttpFrontEnd.h"
#include "ImageCache.h"
#include "JpegImageReader.h"
#include "LoggerService.h"
#include "PersistentImageStageWriter.h"
#include "QNMemoryBudget.h"
#include "QNUrl.h"
#include "RequestPaths.h"
#include "ServerTestSupport.h"
#include "Utils.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QN_TEST_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QN_TEST_SANITIZER_HEAP 1
#endif
#endif
#if defined(QN_TEST_SANITIZER_HEAP)
// The sanitizer runtime's count of the heap's live bytes (its headers are not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace httpfrontendtest {
using namespace Quenlo;
using json = nlohmann::json;
using httptest::Reply;
using httptest::run;
using httptest::slurp;
using httptest::spit;

namespace {

// A cache that counts its openings and can hold them until released, so that a test can keep
// requests running.
class GateCache : public ImageCache {
public:
    GateCache() : ImageCache(1, 1048576) {}
    std::atomic<int> opens{0};

    void close() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_open = false;
    }
    void open() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }
    // Waits until `count` openings are held at the gate.
    void awaitHeld(int count) {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [&] { return m_held >= count; });
    }

protected:
    Utils::OpenedImage createImageReader(const QNUrl& url) override {
        ++opens;
        {
            std::unique_lock<std::mutex> hold(m_lock);
            ++m_held;
            m_changed.notify_all();
            m_changed.wait(hold, [&] { return m_open; });
        }
        return ImageCache::createImageReader(url);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = true;
    int m_held = 0;
};

// Keeps every log line while installed, at every level.
class LogRecorder : public QNIOLogWriterInf {
public:
    LogRecorder() { LoggerService::start(this); }
    ~LogRecorder() override { LoggerService::stop(); }
    void setPriority(uint32_t) override {}
    uint32_t getPriority() const override { return 99; }
    void logEntry(uint32_t, const char* text) const override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines += text;
        m_lines += '\n';
    }
    bool has(const std::string& text) const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines.find(text) != std::string::npos;
    }

private:
    mutable std::mutex m_lock;
    mutable std::string m_lines;
};

std::string errorBody(int code, const std::string& details, const std::string& message) {
    json error = {{"code", code}, {"message", message}};
    if (!details.empty()) error["details"] = details;
    return json{{"error", error}}.dump();
}

const std::string kBadParameter = "bad function parameter [3]";

// The refusal of a path a request gives as `key`.
std::string refusedPath(const std::string& key, const std::string& path, bool roots) {
    return errorBody(3, kBadParameter,
                     "refused path: " + key + " '" + path +
                         "' (an absolute path of a regular file" +
                         (roots ? " under the imageroots" : "") + ")");
}

// How often the file is opened, by any process, while `step` runs.
int opensOf(const std::string& path, const std::function<void()>& step) {
    const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(events, 0);
    // Closings are watched too, so that two openings are never merged into one event.
    EXPECT_GE(inotify_add_watch(events, path.c_str(), IN_OPEN | IN_CLOSE), 0);
    step();
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = read(events, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN) ++opens;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    close(events);
    return opens;
}

// The bytes the process's heap holds for live blocks.
int64_t liveHeapBytes() {
#if defined(QN_TEST_SANITIZER_HEAP)
    return int64_t(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 heap = mallinfo2();
    return int64_t(heap.uordblks + heap.hblkhd);
#endif
}

// The names a folder holds besides "." and "..".
int entriesOf(const std::string& folder) {
    DIR* listing = opendir(folder.c_str());
    if (!listing) return -1;
    int count = 0;
    while (const dirent* entry = readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
    closedir(listing);
    return count;
}

// A client that takes its answer slowly: a small receive window, and the head read alone.
struct SlowClient {
    int fd = -1;
    std::string raw;
    size_t bodyStart = 0;
    httptest::Reply head;

    SlowClient(uint16_t port, const std::string& target) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int window = 16 << 10;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        const std::string text = httptest::requestText(port, target);
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        while ((head = httptest::parseHead(raw, bodyStart)).status == 0 && take(60)) {
        }
    }
    ~SlowClient() { ::close(fd); }
    // Reads what comes within `seconds`; false once the connection has ended or nothing came.
    bool take(int seconds) {
        pollfd wait = {fd, POLLIN, 0};
        if (::poll(&wait, 1, seconds * 1000) <= 0) return false;
        char block[65536];
        const ssize_t got = ::recv(fd, block, sizeof block, 0);
        if (got <= 0) return false;
        raw.append(block, size_t(got));
        return true;
    }
    // The body as far as it came before the connection ended.
    std::string rest(int seconds) {
        while (take(seconds)) {
        }
        return raw.substr(bodyStart);
    }
    size_t length() const { return size_t(std::stoull("0" + head.header("content-length"))); }
};

class HttpFrontEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qn_http_XXXXXX";
        dir = mkdtemp(pattern);
        // A photo-like picture: smooth gradients with some texture.
        const int w = 97, h = 61;
        std::string ppm = "P6\n97 61\n255\n";
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                ppm += static_cast<char>(x * 255 / w);
                ppm += static_cast<char>(y * 255 / h);
                ppm += static_cast<char>((x * y) % 251);
            }
        spit(dir + "/in.ppm", ppm);
        ASSERT_EQ(run("cjpeg -quality 90 -outfile '" + jpeg() + "' '" + dir + "/in.ppm'"), 0);
        auto owned = std::make_unique<GateCache>();
        cache = owned.get();
        front = std::make_unique<HttpFrontEnd>(std::move(owned));
    }
    void TearDown() override {
        front.reset();
        run("rm -rf '" + dir + "'");
    }

    void start(const json& config = json::object()) {
        ParameterBag& bag = front->initialConfiguration();
        bag.insert({{"port", 0}, {"threads", 3}});
        bag.insert(config);
        ASSERT_TRUE(front->start());
        port = front->port();
        ASSERT_NE(port, 0);
    }

    std::string jpeg() const { return dir + "/in.jpg"; }
    Reply get(const std::string& target, const std::string& method = "GET",
              const std::string& host = "") const {
        return httptest::request(port, target, method, host);
    }
    std::string decodeTarget(const std::string& image, const std::string& rest) const {
        return "/decode?image=" + httptest::percentEncoded(image) + rest;
    }

    std::string dir;
    GateCache* cache = nullptr;
    std::unique_ptr<HttpFrontEnd> front;
    uint16_t port = 0;
};

}  // namespace

TEST_F(HttpFrontEndTest, DecodesAJpegToAPngThatPassesPngcheckWithLibjpegsPixels) {
    start();
    const Reply r = get(decodeTarget(jpeg(), "&mag=1&outputformat=png"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "image/png");
    spit(dir + "/out.png", r.body);
    EXPECT_EQ(run("pngcheck '" + dir + "/out.png'"), 0);
    ASSERT_EQ(run("gdal_translate -q -of PNM '" + dir + "/out.png' '" + dir + "/ours.ppm'"), 0);
    ASSERT_EQ(run("djpeg -pnm -outfile '" + dir + "/theirs.ppm' '" + jpeg() + "'"), 0);
    EXPECT_EQ(slurp(dir + "/ours.ppm"), slurp(dir + "/theirs.ppm"));
    // No page of another origin may read the answers.
    for (const auto& [name, value] : r.headers)
        EXPECT_EQ(name.find("access-control"), std::string::npos);
}

// The answer for a lossless QG4 is what the transcoder's reader gives for the same scene.
TEST_F(HttpFrontEndTest, DecodesALosslessQG4AsTheReaderDoes) {
    const std::string qg4 = dir + "/in.qg4";
    const auto transcode = [&](const json& job) {
        spit(dir + "/job.json", job.dump());
        return run("'" QN_WORKER_PATH "' transcoder '" + dir + "/job.json'");
    };
    ASSERT_EQ(
        transcode({{"image", jpeg()}, {"outputfile", qg4}, {"outputformat", "ombrix"}, {"mag", 1}}),
        0);
    ASSERT_EQ(transcode({{"image", qg4},
                         {"outputfile", dir + "/theirs.png"},
                         {"outputformat", "png"},
                         {"scene", "8,4,64,40,1"}}),
              0);
    start();
    const Reply r = get(decodeTarget(qg4, "&scene=8,4,64,40,1&outputformat=png"));
    ASSERT_EQ(r.status, 200) << r.body;
    spit(dir + "/ours.png", r.body);
    ASSERT_EQ(run("gdal_translate -q -of PNM '" + dir + "/ours.png' '" + dir + "/ours.ppm'"), 0);
    ASSERT_EQ(run("gdal_translate -q -of PNM '" + dir + "/theirs.png' '" + dir + "/theirs.ppm'"),
              0);
    const std::string ours = slurp(dir + "/ours.ppm"), theirs = slurp(dir + "/theirs.ppm");
    EXPECT_EQ(ours.size(), 13 + 64 * 40 * 3u);
    EXPECT_TRUE(ours == theirs);
}

TEST_F(HttpFrontEndTest, JpegAndTiffTilesPassTheirTools) {
    start();
    const struct {
        const char* format;
        const char* mime;
        const char* tool;
    } cases[] = {{"jpeg", "image/jpeg", "djpeg -outfile /dev/null"},
                 {"tiff", "image/tiff", "tiffinfo -D"}};
    for (const auto& c : cases) {
        const Reply r =
            get(decodeTarget(jpeg(), std::string("&tile=0,0,0&outputformat=") + c.format));
        ASSERT_EQ(r.status, 200) << c.format << r.body;
        EXPECT_EQ(r.header("content-type"), c.mime);
        const std::string out = dir + "/tile." + c.format;
        spit(out, r.body);
        EXPECT_EQ(run(std::string(c.tool) + " '" + out + "'"), 0) << c.format;
    }
}

TEST_F(HttpFrontEndTest, InfoAndStatsAnswerJson) {
    start();
    const std::string query = "?image=" + httptest::percentEncoded(jpeg());
    const Reply info = get("/info" + query);
    ASSERT_EQ(info.status, 200) << info.body;
    EXPECT_EQ(info.header("content-type"), "application/json");
    const json image = json::parse(info.body).at("image");
    EXPECT_EQ(image.at("width"), 97);
    EXPECT_EQ(image.at("height"), 61);
    const Reply stats = get("/stats" + query);
    ASSERT_EQ(stats.status, 200) << stats.body;
    EXPECT_EQ(stats.header("content-type"), "application/json");
    EXPECT_EQ(json::parse(stats.body).at("intensity").at("count"), 97 * 61);
}

// Answers that never reach a service: byte-exact error bodies.
TEST_F(HttpFrontEndTest, RequestsRefusedBeforeAnyService) {
    // A default of the configuration file, named with its line when a request is refused for it.
    const std::string file = dir + "/morwick-worker.config";
    spit(file, "# defaults of every request\nmag = half\n");
    front->initialConfiguration().load(QNFileSpec(file.c_str()));
    start();
    const std::string self = "127.0.0.1:" + std::to_string(port);
    const std::string endpoint = errorBody(3, kBadParameter, "unsupported endpoint");
    const std::string method = errorBody(3, kBadParameter, "unsupported method");
    const std::string host = errorBody(3, kBadParameter, "forbidden host");
    const std::string noImage =
        errorBody(4, "bad calling context [4]", "missing 'image' parameter");
    const struct {
        const char* name;
        std::string target, method, host;
        int status;
        std::string body;
    } cases[] = {
        {"missing image", "/decode?mag=1", "GET", "", 400,
         errorBody(4, "bad calling context [4]", "missing 'image' parameter")},
        {"trailing slash", "/info/", "GET", "", 400, endpoint},
        {"capitals", "/INFO", "GET", "", 400, endpoint},
        {"root", "/", "GET", "", 400, endpoint},
        {"POST", "/decode", "POST", "", 405, method},
        {"DELETE", "/info", "DELETE", "", 405, method},
        {"HEAD", "/decode", "HEAD", "", 405, ""},
        {"foreign host", "/decode", "GET", "evil.example:" + std::to_string(port), 403, host},
        {"other port", "/decode", "GET", "127.0.0.1:1", 403, host},
        {"foreign host, no port", "/decode", "GET", "evil.example", 403, host},
        {"empty port", "/decode", "GET", "localhost:", 403, host},
        {"no host", "/decode", "GET", "-", 400,
         errorBody(3, kBadParameter, "missing Host header (one Host header)")},
        {"localhost", "/decode?mag=1", "GET", "LocalHost:" + std::to_string(port), 400, noImage},
        // Without a port the default one is meant, as a local proxy may send it.
        {"localhost, no port", "/decode?mag=1", "GET", "localhost", 400, noImage},
        {"address, no port", "/decode?mag=1", "GET", "127.0.0.1", 400, noImage},
        {"empty image", "/decode?=nameless&mag=1&image", "GET", self, 400,
         refusedPath("image", "", false)},
        {"default of the file", "/decode?image=" + httptest::percentEncoded(jpeg()), "GET", "", 400,
         errorBody(3, kBadParameter,
                   R"(could not parse mag : "half" (a number) at ')" + file + "' line 2")},
        // Numbers are decimal.
        {"hexadecimal mag", "/decode?mag=0x0.8&image=" + httptest::percentEncoded(jpeg()), "GET",
         "", 400, errorBody(3, kBadParameter, R"(could not parse mag : "0x0.8" (a number))")},
        {"hexadecimal bounds",
         "/decode?bounds=0x61B80,0,1,1&size=8&image=" + httptest::percentEncoded(jpeg()), "GET", "",
         400,
         errorBody(3, kBadParameter,
                   R"(could not parse bounds : "0x61B80,0,1,1" (number,number,number,number; )"
                   R"("x61B80,0,1,1" is left over))")},
        {"NaN in bounds",
         "/decode?bounds=0,0,nan(1),1&size=8&image=" + httptest::percentEncoded(jpeg()), "GET", "",
         400,
         errorBody(3, kBadParameter,
                   R"(could not parse bounds : "0,0,nan(1),1" (number,number,number,number; )"
                   R"(",nan(1),1" is left over))")},
        // Tile levels, rows and columns count from 0.
        {"negative tile level", "/decode?tile=-1,0,0&image=" + httptest::percentEncoded(jpeg()),
         "GET", "", 400,
         errorBody(3, kBadParameter,
                   R"(could not parse tile : "-1,0,0" (level,row,column, each a whole number )"
                   "from 0)")},
        {"negative tile column", "/decode?tile=0,0,-2&image=" + httptest::percentEncoded(jpeg()),
         "GET", "", 400,
         errorBody(3, kBadParameter,
                   R"(could not parse tile : "0,0,-2" (level,row,column, each a whole number )"
                   "from 0)")},
        // A target in absolute form names the server in place of the Host header.
        {"absolute form", "http://" + self + "/decode?mag=1", "GET", "evil.example", 400,
         errorBody(4, "bad calling context [4]", "missing 'image' parameter")},
        {"absolute form, scheme in capitals", "HTTP://localhost:" + std::to_string(port) + "/nope",
         "GET", "", 400, endpoint},
        {"absolute form, no path", "http://" + self, "GET", "", 400, endpoint},
        {"absolute form, no port", "http://127.0.0.1/decode?mag=1", "GET", "evil.example", 400,
         noImage},
        {"absolute form, foreign authority",
         "http://evil.example:" + std::to_string(port) + "/info", "GET", "", 403, host},
        {"absolute form, other scheme", "https://" + self + "/info", "GET", "", 400, endpoint},
    };
    for (const auto& c : cases) {
        const Reply r = get(c.target, c.method, c.host);
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.method != "HEAD") {
            EXPECT_EQ(r.body, c.body) << c.name;
        }
        EXPECT_EQ(r.header("content-type"), "application/json") << c.name;
        if (c.status == 405) {
            EXPECT_EQ(r.header("allow"), "GET") << c.name;
        }
    }
    // A request names its server once, whatever its target's form.
    const std::string head = "Host: " + self + "\r\n";
    const std::string twoHosts = "more than one Host header: Host " + self;
    const struct {
        const char* name;
        std::string text, body;
    } hosts[] = {
        {"two Host headers", "GET /info HTTP/1.1\r\n" + head + "Host: evil.example\r\n",
         errorBody(3, kBadParameter, twoHosts + ", evil.example (one Host header)")},
        {"the same Host twice", "GET /info HTTP/1.1\r\n" + head + "host: " + self + "\r\n",
         errorBody(3, kBadParameter, twoHosts + ", " + self + " (one Host header)")},
        {"absolute form, two Host headers",
         "GET http://" + self + "/info HTTP/1.1\r\n" + head + head,
         errorBody(3, kBadParameter, twoHosts + ", " + self + " (one Host header)")},
        // The library frames the body by the first length; a proxy may take the other.
        {"two Content-Length headers",
         "GET /info HTTP/1.1\r\n" + head + "Content-Length: 0\r\nContent-Length: 3\r\n",
         errorBody(3, kBadParameter,
                   "more than one Content-Length header: Content-Length 0, 3 (one Content-Length "
                   "header)")},
    };
    for (const auto& c : hosts) {
        const Reply r = httptest::sendAndReadAll(port, c.text + "Connection: close\r\n\r\n");
        EXPECT_EQ(r.status, 400) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
        EXPECT_EQ(r.header("content-type"), "application/json") << c.name;
    }
    // HTTP/1.0 may leave its Host header out: it is then refused as a foreign host is.
    const Reply old = httptest::sendAndReadAll(port, "GET /info HTTP/1.0\r\n\r\n");
    EXPECT_EQ(old.status, 403);
    EXPECT_EQ(old.body, host);
    // What the HTTP library answers itself, before a request reaches the server: short HTML
    // pages (as the README says), the connection closed after them. For a Content-Length it
    // cannot read, libmicrohttpd 0.9.75 sends its head twice, the second inside the first's
    // body (the README says so too).
    std::string manyHeaders;
    for (int i = 0; i < 3000; ++i)
        manyHeaders += "X-" + std::to_string(i) + ": " + std::string(100, 'b') + "\r\n";
    const auto withLength = [&](const std::string& length) {
        return "GET /info HTTP/1.1\r\n" + head + "Content-Length: " + length + "\r\n\r\n";
    };
    const struct {
        const char* name;
        std::string text;
        int status;
        int heads;
    } library[] = {
        {"HTTP/0.9 line", "GET /info\r\n\r\n", 400, 1},
        {"not a request line", "\x01\x02 junk\r\n\r\n", 400, 1},
        {"HTTP/2.0", "GET /info HTTP/2.0\r\n" + head + "\r\n", 505, 1},
        {"headers beyond the connection's memory",
         "GET /info HTTP/1.1\r\n" + head + manyHeaders + "\r\n", 431, 1},
        {"negative Content-Length", withLength("-5"), 400, 2},
        {"Content-Length not a number", withLength("abc"), 400, 2},
        {"Content-Length beyond 64 bits", withLength("99999999999999999999999"), 413, 2},
    };
    for (const auto& c : library) {
        const Reply r = httptest::sendAndReadAll(port, c.text);
        EXPECT_EQ(r.status, c.status) << c.name;
        std::string page = r.body;
        for (int more = 1; more < c.heads; ++more) {
            EXPECT_EQ(page.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << c.name;
            const size_t end = page.find("\r\n\r\n");
            page = end == std::string::npos ? "" : page.substr(end + 4);
        }
        EXPECT_EQ(page.rfind("<html>", 0), 0u) << c.name << ": " << r.body;
        EXPECT_EQ(r.header("connection"), "close") << c.name;
    }
    EXPECT_EQ(cache->opens.load(), 0);
}

TEST_F(HttpFrontEndTest, RefusedPathsNeverReachTheOpener) {
    const std::string root = dir + "/root", outside = dir + "/outside";
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    ASSERT_EQ(run("cp '" + jpeg() + "' '" + root + "/in.jpg'"), 0);
    ASSERT_EQ(run("cp '" + jpeg() + "' '" + outside + "/in.jpg'"), 0);
    ASSERT_EQ(symlink((outside + "/in.jpg").c_str(), (root + "/out.jpg").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/none.jpg").c_str(), (root + "/dangling.jpg").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/out").c_str()), 0);
    ASSERT_EQ(symlink((root + "/in.jpg").c_str(), (root + "/alias.jpg").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/fifo.jpg").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((root + "/folder.jpg").c_str(), 0700), 0);
    start({{"imageroots", json::array({root})}});

    const struct {
        const char* name;
        std::string path;
        std::string extra;
    } refused[] = {
        {"relative", "in.jpg", ""},
        {"dot relative", "./root/in.jpg", ""},
        {"url", "file://" + root + "/in.jpg", ""},
        {"vsicurl", "/vsicurl/http://127.0.0.1:1/in.jpg", ""},
        {"vsimem", "/vsimem/in.jpg", ""},
        {"directory", root + "/folder.jpg", ""},
        {"fifo", root + "/fifo.jpg", ""},
        {"device", "/dev/zero", ""},
        {"relative out of the roots", "../outside/in.jpg", ""},
        {"outside the roots", outside + "/in.jpg", ""},
        {"link out of the roots", root + "/out.jpg", ""},
        {"dots out of the roots", root + "/../outside/in.jpg", ""},
        // A missing file outside gets the same answer as one that exists there.
        {"missing outside the roots", outside + "/none.jpg", ""},
        {"dangling link out of the roots", root + "/dangling.jpg", ""},
        {"missing beyond a link out of the roots", root + "/out/none.jpg", ""},
        {"missing, then dots", root + "/none/../in.jpg", ""},
    };
    // The mark image of a watermark is read under the same rules as the image.
    const auto watermark = [](const std::string& path) {
        return "&watermark=" +
               httptest::percentEncoded(json{{"filepath", path}, {"transparency", 1}}.dump());
    };
    for (const auto& c : refused) {
        const Reply r = get(decodeTarget(c.path, "&mag=1"));
        EXPECT_EQ(r.status, 400) << c.name;
        EXPECT_EQ(r.body, refusedPath("image", c.path, true)) << c.name;
        const Reply mark = get(decodeTarget(root + "/in.jpg", "&mag=1" + watermark(c.path)));
        EXPECT_EQ(mark.status, 400) << c.name;
        EXPECT_EQ(mark.body, refusedPath("watermark.filepath", c.path, true)) << c.name;
    }
    // Under the roots a missing file is named so.
    for (const std::string& path : {root + "/none.jpg", root + "/none/deeper/in.jpg"}) {
        const std::string body =
            errorBody(3035, "The file was not found [3035]", "no such file '" + path + "'");
        EXPECT_EQ(get(decodeTarget(path, "&mag=1")).body, body) << path;
        EXPECT_EQ(get(decodeTarget(root + "/in.jpg", "&mag=1" + watermark(path))).body, body)
            << path;
    }
    // The colour profiles a request names follow the same rules.
    for (const char* key :
         {"colorprofile", "sourcecolorprofile", "rgbcolorprofile", "cmykcolorprofile"}) {
        const Reply r =
            get(decodeTarget(root + "/in.jpg", std::string("&mag=1&") + key + "=/etc/passwd"));
        EXPECT_EQ(r.body, refusedPath(key, "/etc/passwd", true)) << key;
    }
    // A NUL byte would cut the path short for every file call.
    const Reply nul = get(decodeTarget(root + "/in.jpg" + std::string(1, '\0') + ".txt", "&mag=1"));
    EXPECT_EQ(nul.body, refusedPath("image", root + "/in.jpg%00.txt", true));
    EXPECT_EQ(cache->opens.load(), 0);

    // A link inside the roots is opened under its target's name, once for both names.
    for (const char* name : {"/alias.jpg", "/in.jpg", "/./in.jpg"})
        EXPECT_EQ(get(decodeTarget(root + name, "&mag=1&outputformat=png")).status, 200) << name;
    EXPECT_EQ(cache->opens.load(), 1);
    EXPECT_NE(cache->isImageReaderCached(QNUrl(QNFileSpec((root + "/in.jpg").c_str()))), ~0u);

    // A mark inside the roots is laid over the image, under either of its names.
    ASSERT_EQ(run("gdal_translate -q -of JPEG -outsize 20 10 -scale 0 255 255 255 '" + jpeg() +
                  "' '" + root + "/mark.jpg'"),
              0);
    ASSERT_EQ(symlink((root + "/mark.jpg").c_str(), (root + "/mark-alias.jpg").c_str()), 0);
    const std::string plain = get(decodeTarget(root + "/in.jpg", "&mag=1&outputformat=png")).body;
    for (const char* name : {"/mark.jpg", "/mark-alias.jpg"}) {
        const Reply r =
            get(decodeTarget(root + "/in.jpg", "&mag=1&outputformat=png" + watermark(root + name)));
        EXPECT_EQ(r.status, 200) << name << r.body;
        EXPECT_NE(r.body, plain) << name;
    }
}

TEST_F(HttpFrontEndTest, RootsGivenAsTextAndRootsThatDoNotExist) {
    const std::string a = dir + "/a", b = dir + "/b";
    ASSERT_EQ(mkdir(a.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(b.c_str(), 0700), 0);
    ParameterBag config;
    config.insert("imageroots", "relative:" + dir + "/none:" + b);
    const RequestPaths paths(config);
    EXPECT_EQ(paths.roots(), std::vector<std::string>{b});
    spit(a + "/f", "x");
    spit(b + "/f", "x");
    EXPECT_EQ(paths.canonical("image", b + "/../b/f"), b + "/f");
    EXPECT_THROW(paths.canonical("image", a + "/f"), Error);
    // Without roots any regular file passes.
    EXPECT_EQ(RequestPaths(ParameterBag()).canonical("image", a + "/./f"), a + "/f");
    // close-image names a file the same way, even once it is gone.
    EXPECT_EQ(RequestPaths::resolved(b + "/../b/f"), b + "/f");
    EXPECT_EQ(RequestPaths::resolved(b + "/../b/gone"), b + "/gone");
    EXPECT_EQ(RequestPaths::resolved("relative"), "relative");
}

// A request opens its image once to test that it can be read, besides what the reader opens as
// it would alone; with the reader cached, the test is all. Opening an image (as the transcoder
// does) adds no test.
TEST_F(HttpFrontEndTest, ARequestTestsItsImageOnce) {
    start();
    const QNFileSpec file(jpeg().c_str());
    const int reader = opensOf(jpeg(), [&] {
        RC<JpegImageReader> alone = adopt(JpegImageReader::create());
        EXPECT_EQ(alone->initialize(file, true), 0u);
    });
    EXPECT_GE(reader, 1);
    EXPECT_EQ(opensOf(jpeg(), [&] { Utils::openImage(file, true, nullptr); }), reader);
    const std::string target = "/info?image=" + httptest::percentEncoded(jpeg());
    EXPECT_EQ(opensOf(jpeg(), [&] { EXPECT_EQ(get(target).status, 200); }), reader + 1);
    EXPECT_EQ(opensOf(jpeg(), [&] { EXPECT_EQ(get(target).status, 200); }), 1);
}

TEST_F(HttpFrontEndTest, MosaicTilesOutsideTheRootsAreRefused) {
    const std::string root = dir + "/root", tiles = dir + "/tiles";
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(tiles.c_str(), 0700), 0);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(run("gdal_translate -q -of GTiff -a_srs EPSG:32633 -a_ullr " +
                      std::to_string(500000 + 2910 * i) + " 5000000 " +
                      std::to_string(500000 + 2910 * (i + 1)) + " 4998170 '" + dir + "/in.ppm' '" +
                      tiles + "/" + std::to_string(i) + ".tif'"),
                  0);
    const std::string index = root + "/tiles.index";
    {
        ImageCache scratch(16, 1ul << 30);
        RC<Utils::FileOpener> opener = Utils::FileOpener::create(&scratch);
        opener->release();
        RC<PersistentImageStageWriter> writer = PersistentImageStageWriter::create();
        writer->release();
        ASSERT_EQ(writer->initialize(nullptr, QNFileSpec(root.c_str()), opener.get()), 0u);
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(writer->add(QNFileSpec((tiles + "/" + std::to_string(i) + ".tif").c_str())),
                      0u);
        ASSERT_EQ(writer->write(QNFileSpec(index.c_str())), 0u);
    }
    start({{"imageroots", json::array({root})}});
    const Reply refused = get(decodeTarget(index, "&mag=1&outputformat=png"));
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(cache->opens.load(), 1);  // the index alone

    front->updateConfiguration({{"imageroots", json::array({root, tiles})}});
    front->cache().removeImageReader(QNUrl(QNFileSpec(index.c_str())));
    const Reply served = get(decodeTarget(index, "&mag=1&outputformat=png"));
    EXPECT_EQ(served.status, 200) << served.body;
}

TEST_F(HttpFrontEndTest, SceneLimitComesFromTheConfigurationOnly) {
    start({{"maxdecodepixels", 5000}});
    const std::string tooLarge = errorBody(3, kBadParameter, "scene too large (97 x 61)");
    EXPECT_EQ(get(decodeTarget(jpeg(), "&mag=1")).body, tooLarge);
    EXPECT_EQ(get(decodeTarget(jpeg(), "&mag=1&maxdecodepixels=100000")).body, tooLarge);
    EXPECT_EQ(get(decodeTarget(jpeg(), "&mag=0.5&outputformat=png")).status, 200);
    front->updateConfiguration({{"maxdecodepixels", 100000}});
    EXPECT_EQ(get(decodeTarget(jpeg(), "&mag=1&outputformat=png")).status, 200);
}

TEST_F(HttpFrontEndTest, DefaultSceneLimit) {
    start();
    EXPECT_EQ(get(decodeTarget(jpeg(), "&mag=1024")).body,
              errorBody(3, kBadParameter, "scene too large (99328 x 62464)"));
}

TEST_F(HttpFrontEndTest, ParametersOfTheQuery) {
    start();
    const std::string missing = dir + "/none.jpg";
    const std::string last =
        "/decode?image=" + missing + "&image=" + jpeg() + "&mag=1&outputformat=png";
    EXPECT_EQ(get(last).status, 200);
    const std::string first =
        "/decode?image=" + jpeg() + "&image=" + missing + "&mag=1&outputformat=png";
    EXPECT_EQ(get(first).body,
              errorBody(3035, "The file was not found [3035]", "no such file '" + missing + "'"));
    // The server records no encoding application, so it writes no Ombrix files.
    for (const char* format : {"ombrix", "Image/Ombrix"}) {
        const Reply ombrix =
            get(decodeTarget(jpeg(), std::string("&mag=1&outputformat=") + format));
        EXPECT_EQ(ombrix.status, 400);
        EXPECT_EQ(ombrix.body,
                  errorBody(3, kBadParameter,
                            std::string("could not setup encoding application: outputformat '") +
                                format + "' (the server does not write QG4; the transcoder does)"));
    }
    for (const char* mag : {"0", "-1", "abc"}) {
        const Reply r = get(decodeTarget(jpeg(), std::string("&mag=") + mag));
        EXPECT_EQ(r.status, 400) << mag;
        EXPECT_EQ(json::parse(r.body).at("error").at("code").is_number(), true) << mag;
    }
}

// A key that takes JSON means the same as a query argument, where it is the JSON's text; a
// value that is no such JSON is refused with the key and the reason.
TEST_F(HttpFrontEndTest, JsonKeysAsQueryArguments) {
    start();
    const auto decode = [&](const std::string& rest) {
        return get(decodeTarget(jpeg(), "&mag=1&outputformat=png" + rest));
    };
    const auto arg = [](const char* key, const std::string& value) {
        return std::string("&") + key + "=" + httptest::percentEncoded(value);
    };
    const Reply plain = decode("");
    const Reply sepia = decode(arg("filter", R"([{"sepia": 1}])"));
    ASSERT_EQ(plain.status, 200);
    ASSERT_EQ(sepia.status, 200) << sepia.body;
    EXPECT_NE(sepia.body, plain.body);
    const struct {
        const char* name;
        std::string json, text;  // the two forms of one value
    } same[] = {
        {"bandmap", arg("bandmap", "[2, 1, 0]"), arg("bandmap", "2,1,0")},
        {"crop", arg("crop", R"({"x": 3, "y": 4, "width": 20, "height": 10})"),
         arg("crop", "3,4,20,10")},
        {"forwatermark", arg("forwatermark", "[120, 70]"), arg("forwatermark", "120,70")},
    };
    for (const auto& c : same) {
        const Reply a = decode(c.json), b = decode(c.text);
        EXPECT_EQ(a.status, 200) << c.name << a.body;
        EXPECT_EQ(a.body, b.body) << c.name;
        EXPECT_NE(a.body, plain.body) << c.name;
    }
    const std::string filters =
        "the filters are saturate, hue-rotate, sepia, brightness with contrast, box-blur and "
        "unsharp-mask";
    const struct {
        const char* name;
        std::string query, message;
    } refused[] = {
        {"unknown filter", arg("filter", R"([{"nosuch": 1}])"),
         "could not parse filter[0] : {\"nosuch\":1} (unknown filter \"nosuch\"; " + filters + ")"},
        {"brightness alone", arg("filter", R"([{"brightness": 1.5}])"),
         "could not parse filter[0] : {\"brightness\":1.5} (brightness and contrast go "
         "together)"},
        {"filter a number", arg("filter", "5"),
         "could not parse filter : \"5\" (a list of filters such as [{\"sepia\": 1}])"},
        {"string for an object", arg("filter", R"(["sepia"])"),
         "could not parse filter[0] : \"sepia\" (a filter is an object such as {\"sepia\": 1})"},
        {"not JSON", arg("filter", "[{sepia:1}]"),
         "could not parse filter : \"[{sepia:1}]\" (not JSON: a syntax error at byte 3)"},
        {"watermark member", arg("watermark", R"({"filepath": 1, "transparency": 0.5})"),
         "could not parse watermark.filepath : {\"filepath\":1,\"transparency\":0.5} (the path "
         "of the mark image)"},
    };
    for (const auto& c : refused) {
        const Reply r = decode(c.query);
        EXPECT_EQ(r.status, 400) << c.name;
        EXPECT_EQ(r.body, errorBody(3, kBadParameter, c.message)) << c.name;
    }
    // A number of the JSON beyond a double is the key's refusal too.
    for (const char* key : {"filter", "scene", "bounds", "bandmap", "size", "crop", "watermark"}) {
        const Reply r = decode(arg(key, "[1e400]"));
        EXPECT_EQ(r.status, 400) << key;
        EXPECT_EQ(r.body, errorBody(3, kBadParameter,
                                    std::string("could not parse ") + key +
                                        R"( : "[1e400]" (a number beyond the range of a double: )"
                                        "'1e400')"))
            << key;
    }
}

// Clients mixing the endpoints while the host closes the image and changes the configuration.
TEST_F(HttpFrontEndTest, ManyParallelRequestsAgree) {
    start();
    const std::string png = decodeTarget(jpeg(), "&tile=0,0,0&outputformat=png");
    const std::string reference = get(png).body;
    ASSERT_FALSE(reference.empty());
    const std::string targets[] = {png, "/info?image=" + jpeg(), "/stats?image=" + jpeg(),
                                   "/decode?mag=1", "/nothing"};
    const int statuses[] = {200, 200, 200, 400, 400};
    constexpr int kClients = 64, kEach = 3;
    std::vector<Reply> replies(kClients * kEach);
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int i = 0; !done.load(); ++i) {
            front->cache().removeImageReader(QNUrl(QNFileSpec(jpeg().c_str())));
            front->updateConfiguration({{"colorcorrect", i % 2 == 0}});
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            for (int k = 0; k < kEach; ++k)
                replies[size_t(i * kEach + k)] = get(targets[(i + k) % 5]);
        });
    for (std::thread& t : clients) t.join();
    done = true;
    host.join();
    for (int i = 0; i < kClients; ++i)
        for (int k = 0; k < kEach; ++k) {
            const Reply& r = replies[size_t(i * kEach + k)];
            EXPECT_EQ(r.status, statuses[(i + k) % 5]) << i << " " << k << r.body;
            if ((i + k) % 5 == 0) {
                EXPECT_EQ(r.body, reference) << i << " " << k;
            }
        }
}

// Stopping while requests run: each running request still gets its whole answer, and nothing
// is accepted once the stop has begun.
TEST_F(HttpFrontEndTest, StopFinishesRunningRequests) {
    start({{"threads", 4}});
    cache->close();
    const std::string target = decodeTarget(jpeg(), "&mag=1&outputformat=png&cache-reader=false");
    Reply replies[4];
    std::vector<std::thread> clients;
    for (Reply& reply : replies) clients.emplace_back([&] { reply = get(target); });
    // Private readers: every request opens its own, so all four are held at once.
    cache->awaitHeld(4);
    std::thread stopper([&] { front->stop(); });
    while (httptest::listening(port)) std::this_thread::yield();
    cache->open();
    stopper.join();
    for (std::thread& t : clients) t.join();
    for (const Reply& reply : replies) {
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("content-type"), "image/png");
    }
    EXPECT_EQ(front->port(), 0);
}

TEST_F(HttpFrontEndTest, ConfigurationUpdatesReachLaterRequestsOnly) {
    start();
    cache->close();
    const std::string target = decodeTarget(jpeg(), "&mag=1&outputformat=png");
    Reply early;
    std::thread client([&] { early = get(target); });
    cache->awaitHeld(1);
    // The held request keeps the configuration it arrived under.
    front->updateConfiguration({{"maxdecodepixels", 10}});
    cache->open();
    client.join();
    EXPECT_EQ(early.status, 200) << early.body;
    EXPECT_EQ(get(target).body, errorBody(3, kBadParameter, "scene too large (97 x 61)"));
    EXPECT_THROW(front->updateConfiguration(json::array({1})), std::exception);
    EXPECT_EQ(front->configuration()->getValue("maxdecodepixels"), 10);
}

// The profiles CMYK is converted through come from the configuration a request arrives under,
// or from its own query, for the delegate and for the chain alike: a "filter" array (a default
// of the configuration here) converts CMYK to RGB and back through them.
TEST_F(HttpFrontEndTest, ProfilesOfAnUpdateReachTheNextRequest) {
    const std::string icc = "/usr/share/color/icc/ghostscript/";
    const std::string cmyk = dir + "/cmyk.jpg";
    ASSERT_EQ(run("vips icc_export '" + dir + "/in.ppm' '" + cmyk + "[Q=95]' --output-profile " +
                  icc + "default_cmyk.icc"),
              0);
    start({{"filter", json::array({{{"saturate", 1}}})}});
    const std::string target = decodeTarget(cmyk, "&mag=1&outputformat=png");
    const auto pixels = [&](const Reply& reply, const char* name) {
        EXPECT_EQ(reply.status, 200) << name << ": " << reply.body;
        const std::string path = dir + "/" + name + ".png";
        spit(path, reply.body);
        EXPECT_EQ(run("pngcheck -q '" + path + "'"), 0) << name;
        std::string raw;
        if (run("vips rawsave '" + path + "' '" + path + ".raw'") == 0) raw = slurp(path + ".raw");
        EXPECT_FALSE(raw.empty()) << name;
        return raw;
    };
    const std::string shipped = pixels(get(target), "shipped");
    front->updateConfiguration(
        {{"rgbcolorprofile", icc + "a98.icc"}, {"cmykcolorprofile", icc + "default_cmyk.icc"}});
    const std::string wide = pixels(get(target), "wide");
    EXPECT_NE(wide, shipped);
    // The query's own profile wins over the configuration's, in the chain as in the delegate.
    const std::string own = pixels(
        get(target + "&rgbcolorprofile=" + httptest::percentEncoded(icc + "default_rgb.icc")),
        "own");
    EXPECT_EQ(own, shipped);
    front->updateConfiguration({{"rgbcolorprofile", icc + "default_rgb.icc"}});
    EXPECT_EQ(pixels(get(target), "back"), shipped);
}

// The request log line must not change an answer: query texts and file names need not be UTF-8.
TEST_F(HttpFrontEndTest, LoggingNeverChangesAnAnswer) {
    const std::string latin1 = dir + "/caf\xe9.jpg";
    ASSERT_EQ(run("cp '" + jpeg() + "' '" + latin1 + "'"), 0);
    const LogRecorder log;
    start();
    EXPECT_EQ(get("/info?image=" + httptest::percentEncoded(jpeg()) + "&note=%ff").status, 200);
    EXPECT_EQ(get("/info?image=" + httptest::percentEncoded(latin1)).status, 200);
    EXPECT_TRUE(log.has("/info => "));
}

// Every request head that does not fit the connection's memory gets an answer, never silence.
TEST_F(HttpFrontEndTest, LongQueriesAreAnswered) {
    start();
    const auto arguments = [](int count) {
        std::string query = "/decode?mag=1";
        for (int i = 0; i < count; ++i) query += "&a" + std::to_string(i) + "=1";
        return query;
    };
    const std::string missing =
        errorBody(4, "bad calling context [4]", "missing 'image' parameter");
    for (const int count : {476, 478, 2000}) {
        const Reply r = get(arguments(count));
        EXPECT_EQ(r.status, 400) << count;
        EXPECT_EQ(r.body, missing) << count;
    }
    for (const int count : {5000, 20000}) {
        const Reply r = get(arguments(count));
        EXPECT_EQ(r.status, 431) << count;
        EXPECT_EQ(r.body, errorBody(3, kBadParameter, "too many query arguments")) << count;
    }
    // Longer than the connection's memory: the library's own answer.
    EXPECT_EQ(get(arguments(60000)).status, 414);
    // A target that leaves too little memory for the rest of the head is refused, with or
    // without a query, and the server goes on serving.
    const std::string tooLong =
        errorBody(3, kBadParameter, "request target too long (at most 196608 bytes)");
    const std::string unsupported = errorBody(3, kBadParameter, "unsupported endpoint");
    const struct {
        const char* name;
        std::string target;
        int status;
        std::string body;
    } targets[] = {
        {"path of the most bytes", "/" + std::string(196607, 'a'), 400, unsupported},
        {"path one byte longer", "/" + std::string(196608, 'a'), 414, tooLong},
        {"path of twice the most bytes", "/" + std::string(2 * 196608, 'a'), 414, ""},
        {"long path, short query", "/" + std::string(196608, 'a') + "?mag=1", 414, tooLong},
        {"long path, empty query", "/" + std::string(196608, 'a') + "?", 414, tooLong},
    };
    for (const auto& c : targets) {
        const Reply r = get(c.target);
        EXPECT_EQ(r.status, c.status) << c.name;
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body) << c.name;
        }
        EXPECT_EQ(get("/info?image=" + httptest::percentEncoded(jpeg())).status, 200) << c.name;
    }
}

// Connections that never finish their request head are closed after the head time, so that a
// normal client is served while the others hold every slot.
TEST_F(HttpFrontEndTest, SlowAndIdleConnectionsDoNotStarveOthers) {
    constexpr int kSlots = 8;
    HttpFrontEnd::ConnectionLimits limits;
    limits.connections = kSlots;
    limits.head = std::chrono::milliseconds(800);
    front->setConnectionLimits(limits);
    start();
    const std::string target = "/info?image=" + httptest::percentEncoded(jpeg());
    // The bound is on top of what the request takes alone, which a sanitizer build stretches.
    const auto alone = std::chrono::steady_clock::now();
    ASSERT_EQ(get(target).status, 200);
    const auto bound = std::chrono::steady_clock::now() - alone + std::chrono::seconds(5);
    for (const bool trickle : {false, true}) {
        std::vector<int> hogs;
        for (int i = 0; i < kSlots; ++i) hogs.push_back(httptest::connectTo(port));
        std::atomic<bool> done{false};
        // One byte every 100 ms keeps the daemon's own timeout from ever ending them.
        std::thread dripper([&] {
            const std::string head = "GET " + target + " HTTP/1.1\r\n";
            for (size_t k = 0; trickle && !done && k < head.size(); ++k) {
                for (const int fd : hogs) ::send(fd, &head[k], 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto begun = std::chrono::steady_clock::now();
        const Reply r = get(target);
        const auto took = std::chrono::steady_clock::now() - begun;
        done = true;
        dripper.join();
        EXPECT_EQ(r.status, 200) << trickle;
        EXPECT_LT(took, bound) << trickle;
        for (const int fd : hogs) ::close(fd);
    }
}

// A decode whose client has gone is stopped rather than run for nobody.
TEST_F(HttpFrontEndTest, AbandonedDecodeIsInterrupted) {
    const LogRecorder log;
    start();
    // A scene of 6208 x 3904 pixels takes seconds to encode.
    const std::string target = decodeTarget(jpeg(), "&mag=64&outputformat=png");
    const int fd = httptest::connectTo(port);
    ASSERT_GE(fd, 0);
    const std::string text =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::close(fd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!log.has("[50031] could not decode scene") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(log.has("[50031] could not decode scene"));
}

// A large answer waits for its slow client in the spool folder, not in memory, and leaves no
// file there; its bytes are the transcoder's.
TEST_F(HttpFrontEndTest, AnAnswerWaitingForASlowClientHoldsNoMemory) {
    const std::string spool = dir + "/spool";
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    start({{"spoolfolder", spool}});
    // 3104 x 1952 RGB pixels, uncompressed: an answer of 18 MB.
    const std::string target = decodeTarget(jpeg(), "&mag=32&outputformat=tiff");
    const std::string theirs = dir + "/theirs.tif";
    spit(dir + "/job.json",
         json{{"image", jpeg()}, {"outputfile", theirs}, {"outputformat", "tiff"}, {"mag", 32}}
             .dump());
    ASSERT_EQ(run("'" QN_WORKER_PATH "' transcoder '" + dir + "/job.json'"), 0);
    const std::string expected = slurp(theirs);
    ASSERT_GT(expected.size(), 18000000u);
    // The reader is cached and the pool's threads have run once.
    ASSERT_EQ(get(target).status, 200);

    const int64_t before = liveHeapBytes();
    SlowClient client(port, target);
    ASSERT_EQ(client.head.status, 200) << client.raw;
    EXPECT_EQ(client.length(), expected.size());
    // The task has finished with the answer once its head has come.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(liveHeapBytes() - before, int64_t(4) << 20);
    EXPECT_EQ(entriesOf(spool), 0);
    EXPECT_TRUE(client.rest(30) == expected);
}

// A client that stops reading its answer is dropped after `connectiontimeout`.
TEST_F(HttpFrontEndTest, AClientThatStopsReadingIsDropped) {
    start({{"connectiontimeout", 1}});
    SlowClient client(port, decodeTarget(jpeg(), "&mag=32&outputformat=tiff"));
    ASSERT_EQ(client.head.status, 200) << client.raw;
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const size_t got = client.rest(20).size();
    EXPECT_LT(got, client.length());
    EXPECT_FALSE(client.take(1));
}

// A spool folder that has gone fails the answers that need it, naming it, as a fault of the
// server; answers small enough for memory are still given.
TEST_F(HttpFrontEndTest, AnswersNeedingAMissingSpoolFolderNameIt) {
    const std::string spool = dir + "/spool";
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    start({{"spoolfolder", spool}});
    ASSERT_EQ(rmdir(spool.c_str()), 0);
    const Reply large = get(decodeTarget(jpeg(), "&mag=16&outputformat=tiff"));
    ASSERT_EQ(large.status, 500);
    EXPECT_EQ(large.body, errorBody(1, "",
                                    "could not spool the answer in the spool folder '" + spool +
                                        "' (spoolfolder): No such file or directory"));
    EXPECT_EQ(get(decodeTarget(jpeg(), "&tile=0,0,0&outputformat=png")).status, 200);
}

// A request whose memory others hold waits in line for it and is answered once it is given back;
// one that does not get it within `memorywait` is answered 503 with Retry-After, naming what it
// needed and the budget, and reads nothing again for want of it.
TEST_F(HttpFrontEndTest, RequestsWaitForMemoryOrAreAnswered503) {
    // Turned, 2400 x 2400 RGB pixels take more than a strip: the turned band is held.
    std::string ppm = "P6\n2400 2400\n255\n";
    ppm.resize(ppm.size() + 2400 * 2400 * 3, '\x60');
    spit(dir + "/big.ppm", ppm);
    const std::string big = dir + "/big.jpg";
    ASSERT_EQ(run("cjpeg -outfile '" + big + "' '" + dir + "/big.ppm'"), 0);
    const std::string target = decodeTarget(big, "&mag=1&rotate=90&outputformat=jpeg");
    QNMemoryBudget& budget = QNMemoryBudget::process();
    const uint64_t limit = budget.getLimit();

    start({{"memorywait", 0}});
    {
        const QNMemoryBudget::Grant others = budget.take(limit, limit);
        const Reply refused = get(target);
        EXPECT_EQ(refused.status, 503) << refused.body;
        EXPECT_EQ(refused.header("retry-after"), "5");
        EXPECT_NE(refused.body.find("a turned band: "), std::string::npos) << refused.body;
        EXPECT_NE(refused.body.find(std::to_string(limit) + " of the " + std::to_string(limit) +
                                    " bytes of the memory budget are held"),
                  std::string::npos)
            << refused.body;
    }
    EXPECT_EQ(budget.getHeld(), 0u);

    front->stop();
    start({{"memorywait", 600}});
    QNMemoryBudget::Grant others = budget.take(limit, limit);
    Reply answered;
    std::atomic<bool> done{false};
    std::thread client([&] {
        answered = get(target);
        done = true;
    });
    // Only its place in the line is awaited, never a time.
    while (budget.getWaiting() == 0 && !done)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    others = QNMemoryBudget::Grant();
    client.join();
    EXPECT_EQ(answered.status, 200) << answered.body;
    EXPECT_EQ(answered.header("content-type"), "image/jpeg");
    EXPECT_EQ(budget.getHeld(), 0u);
}

// Heavy requests beyond the places of the memory line, set aside without a thread.
class SetAsideTest : public HttpFrontEndTest {
protected:
    void SetUp() override {
        HttpFrontEndTest::SetUp();
        // Turned, 2400 x 2400 RGB pixels take more than a strip: the turned band is held.
        std::string ppm = "P6\n2400 2400\n255\n";
        ppm.resize(ppm.size() + 2400 * 2400 * 3, '\x60');
        spit(dir + "/big.ppm", ppm);
        ASSERT_EQ(run("cjpeg -outfile '" + dir + "/big.jpg' '" + dir + "/big.ppm'"), 0);
        heavy = decodeTarget(dir + "/big.jpg", "&mag=1&rotate=90&outputformat=jpeg");
    }
    void TearDown() override {
        HttpFrontEndTest::TearDown();
        budget.setLimit(limit);
    }

    // Sends `count` heavy requests at once, each on its own thread.
    void send(size_t count) {
        replies.resize(count);
        for (size_t i = 0; i < count; ++i)
            clients.emplace_back([this, i] {
                const auto sent = std::chrono::steady_clock::now();
                replies[i].reply = get(heavy);
                replies[i].took = std::chrono::steady_clock::now() - sent;
                ++answered;
            });
    }
    // Waits until as many wait in the line (two places with three threads) as may, and the
    // rest of `count` are set aside, or until one is answered.
    void awaitLineFull(size_t count) const {
        while ((budget.getWaiting() < 2 || budget.getSetAside() < count - 2) && answered == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void join() {
        for (std::thread& client : clients) client.join();
        clients.clear();
    }

    struct Answer {
        Reply reply;
        std::chrono::steady_clock::duration took{};
    };
    QNMemoryBudget& budget = QNMemoryBudget::process();
    const uint64_t limit = budget.getLimit();
    std::string heavy;
    std::vector<Answer> replies;
    std::vector<std::thread> clients;
    std::atomic<size_t> answered{0};
};

// Many more heavy requests than the line has places, whose holdings fit one at a time, all wait
// their turn and are answered; a light request meanwhile is answered before them.
TEST_F(SetAsideTest, HeavyRequestsBeyondTheLineWaitTheirTurn) {
    // Room for one whole turned scene (17,280,000 bytes) and a little.
    budget.setLimit(20000000);
    start({{"memorywait", 600}});
    QNMemoryBudget::Grant others = budget.take(budget.getLimit(), budget.getLimit());
    send(8);
    awaitLineFull(8);
    EXPECT_EQ(answered, 0u);
    const Reply tile = get(decodeTarget(jpeg(), "&tile=0,0,0&outputformat=png"));
    EXPECT_EQ(tile.status, 200) << tile.body;
    const Reply info = get("/info?image=" + httptest::percentEncoded(jpeg()));
    EXPECT_EQ(info.status, 200) << info.body;
    EXPECT_EQ(answered, 0u);
    others = QNMemoryBudget::Grant();
    join();
    for (const Answer& a : replies) {
        EXPECT_EQ(a.reply.status, 200) << a.reply.body;
        EXPECT_EQ(a.reply.header("content-type"), "image/jpeg");
    }
    EXPECT_EQ(budget.getHeld(), 0u);
    EXPECT_EQ(budget.getSetAside(), 0u);
}

// Set-aside requests whose memory does not come within `memorywait`, counted from their first
// try, are answered 503 with Retry-After once it is over, naming what they needed, the budget
// and the wait.
TEST_F(SetAsideTest, SetAsideRequestsAreAnswered503AfterTheirWait) {
    start({{"memorywait", 1}});
    const QNMemoryBudget::Grant others = budget.take(budget.getLimit(), budget.getLimit());
    send(6);
    join();
    for (const Answer& a : replies) {
        EXPECT_EQ(a.reply.status, 503) << a.reply.body;
        EXPECT_EQ(a.reply.header("retry-after"), "5");
        EXPECT_NE(a.reply.body.find("a turned band: "), std::string::npos) << a.reply.body;
        EXPECT_NE(a.reply.body.find(" bytes of the memory budget are held: not given back by "
                                    "other work within the wait of 1 s"),
                  std::string::npos)
            << a.reply.body;
        EXPECT_GE(a.took, std::chrono::milliseconds(950));
    }
    EXPECT_EQ(budget.getSetAside(), 0u);
}

// A set-aside request whose client has gone is ended without waiting out its turn.
TEST_F(SetAsideTest, ASetAsideRequestWhoseClientGoesEnds) {
    start({{"memorywait", 600}});
    QNMemoryBudget::Grant others = budget.take(budget.getLimit(), budget.getLimit());
    send(2);
    awaitLineFull(2);
    const int fd = httptest::connectTo(port);
    ASSERT_GE(fd, 0);
    const std::string text = httptest::requestText(port, heavy);
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
    awaitLineFull(3);
    ::close(fd);
    while (budget.getSetAside() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(answered, 0u);
    others = QNMemoryBudget::Grant();
    join();
    for (const Answer& a : replies) EXPECT_EQ(a.reply.status, 200) << a.reply.body;
}

// Stopping answers the set-aside requests at once; those in the line go on to their answer.
TEST_F(SetAsideTest, StopAnswersSetAsideRequests) {
    start({{"memorywait", 600}});
    QNMemoryBudget::Grant others = budget.take(budget.getLimit(), budget.getLimit());
    send(6);
    awaitLineFull(6);
    std::thread stopping([&] { front->stop(); });
    while (answered < 4) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    others = QNMemoryBudget::Grant();
    stopping.join();
    join();
    size_t refused = 0;
    for (const Answer& a : replies) {
        if (a.reply.status == 503) {
            ++refused;
            EXPECT_NE(a.reply.body.find("the server is stopping"), std::string::npos)
                << a.reply.body;
        } else {
            EXPECT_EQ(a.reply.status, 200) << a.reply.body;
        }
    }
    EXPECT_EQ(refused, 4u);
    EXPECT_EQ(budget.getSetAside(), 0u);
}

// One connection carries many requests, each answered in order, whether the client waits for
// each answer or sends a batch at once.
TEST_F(HttpFrontEndTest, KeptAliveConnectionsAnswerEveryRequestInOrder) {
    const std::string other = dir + "/other.jpg";
    spit(dir + "/other.ppm", "P6\n49 30\n255\n" + std::string(49 * 30 * 3, '\x60'));
    ASSERT_EQ(run("cjpeg -outfile '" + other + "' '" + dir + "/other.ppm'"), 0);
    start();
    const struct {
        std::string target;
        int status;
        int width;  // of the /info answer
    } kinds[] = {
        {"/info?image=" + httptest::percentEncoded(jpeg()), 200, 97},
        {"/info?image=" + httptest::percentEncoded(other), 200, 49},
        {"/decode?mag=1", 400, 0},
        {decodeTarget(jpeg(), "&tile=0,0,0&outputformat=png"), 200, 0},
        {"/nowhere", 400, 0},
    };
    const auto check = [&](const Reply& r, size_t i, const char* how) {
        const auto& kind = kinds[i % std::size(kinds)];
        ASSERT_EQ(r.status, kind.status) << how << " request " << i << ": " << r.body;
        EXPECT_NE(r.header("connection"), "close") << how << " request " << i;
        if (kind.width) {
            EXPECT_EQ(json::parse(r.body).at("image").at("width"), kind.width)
                << how << " request " << i;
        }
    };
    const auto text = [&](size_t i) {
        return httptest::requestText(port, kinds[i % std::size(kinds)].target, "GET", "", false);
    };

    const int fd = httptest::connectTo(port);
    ASSERT_GE(fd, 0);
    std::string pending;
    for (size_t i = 0; i < 100; ++i) {
        const std::string request = text(i);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  ssize_t(request.size()));
        check(httptest::nextReply(fd, pending), i, "kept-alive");
    }
    std::string batch;
    for (size_t i = 0; i < 20; ++i) batch += text(i);
    ASSERT_EQ(::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL), ssize_t(batch.size()));
    for (size_t i = 0; i < 20; ++i) check(httptest::nextReply(fd, pending), i, "pipelined");
    EXPECT_TRUE(pending.empty());
    ::close(fd);
}

// Image files deleted, or replaced by a rename, while they are decoded: the reader reopens its
// file between its input blocks. Each request answers soon, with an error or with the image the
// file held when the decode began, never with an image of two files' bytes; requests that meet
// deleted files leave the server's threads free.
TEST_F(HttpFrontEndTest, FilesChangedDuringTheirDecodeAreAnsweredSoonAndWhole) {
    // Noise compresses badly, so the file spans many of the reader's input blocks, and the
    // scene is larger than one strip of a request: the second strip is read once the first is
    // encoded.
    const auto noisy = [&](const std::string& path, unsigned seed) {
        std::string ppm = "P6\n3000 2000\n255\n";
        for (int i = 0; i < 3000 * 2000 * 3; ++i) {
            seed = seed * 1103515245u + 12345u;
            ppm += static_cast<char>(seed >> 24);
        }
        spit(dir + "/big.ppm", ppm);
        ASSERT_EQ(run("cjpeg -quality 95 -outfile '" + path + "' '" + dir + "/big.ppm'"), 0);
    };
    const std::string big = dir + "/big.jpg", other = dir + "/other.jpg";
    noisy(big, 7);
    noisy(other, 8);
    start();
    const std::string png = "&mag=1&outputformat=png";
    const auto alone = std::chrono::steady_clock::now();
    const Reply whole = get(decodeTarget(big, png));
    ASSERT_EQ(whole.status, 200) << whole.body;
    // A hang check, on top of what the decode takes alone (a sanitizer build stretches it): a
    // retry that waited for a deleted file would hold its request for minutes.
    const int bound = 5 + int(std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::steady_clock::now() - alone)
                                  .count());

    const auto copyOf = [&](const std::string& from, const std::string& name) {
        const std::string copy = dir + "/" + name;
        EXPECT_EQ(run("cp '" + from + "' '" + copy + "'"), 0);
        return copy;
    };
    // Sends the decodes, changes their files after half a second, and waits for the answers.
    const auto decodeAndChange = [&](const std::vector<std::string>& images,
                                     const std::function<void(const std::string&)>& change) {
        std::vector<int> fds;
        for (const std::string& image : images) {
            fds.push_back(httptest::connectTo(port));
            const std::string text =
                httptest::requestText(port, decodeTarget(image, png), "GET", "", false);
            ::send(fds.back(), text.data(), text.size(), MSG_NOSIGNAL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (const std::string& image : images) change(image);
        std::vector<Reply> replies;
        for (const int fd : fds) {
            std::string pending;
            replies.push_back(httptest::nextReply(fd, pending, bound));
            ::close(fd);
        }
        return replies;
    };
    const auto remove = [](const std::string& image) { std::remove(image.c_str()); };
    const auto replace = [&](const std::string& image) {
        const std::string replacement = copyOf(other, "replacement.jpg");
        ASSERT_EQ(std::rename(replacement.c_str(), image.c_str()), 0);
    };
    // An error names the file and what became of it.
    const struct {
        const char* name;
        std::function<void(const std::string&)> change;
        const char* reason;
    } cases[] = {{"deleted", remove, ": No such file or directory"},
                 {"replaced by a rename", replace, ": the file changed since it was first opened"}};
    for (const auto& c : cases) {
        const std::string image = copyOf(big, "changed.jpg");
        const Reply r = decodeAndChange({image}, c.change).at(0);
        if (r.status == 0) {
            ADD_FAILURE() << c.name << ": no answer";
        } else if (r.status == 200) {
            EXPECT_TRUE(r.body == whole.body) << c.name << ": an image of two files";
        } else {
            EXPECT_GE(r.status, 400) << c.name;
            EXPECT_EQ(r.header("content-type"), "application/json") << c.name;
            EXPECT_NE(r.body.find(image + c.reason), std::string::npos) << c.name << ": " << r.body;
        }
    }

    // More such requests than the server has threads.
    std::vector<std::string> copies;
    for (int i = 0; i < 4; ++i) copies.push_back(copyOf(big, "copy" + std::to_string(i) + ".jpg"));
    for (const Reply& r : decodeAndChange(copies, remove)) EXPECT_NE(r.status, 0);
    const int fd = httptest::connectTo(port);
    const std::string text = httptest::requestText(
        port, "/info?image=" + httptest::percentEncoded(jpeg()), "GET", "", false);
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string pending;
    EXPECT_EQ(httptest::nextReply(fd, pending, bound).status, 200);
    ::close(fd);
}

// Files that would end the process inside a library are refused, and serving goes on.
TEST_F(HttpFrontEndTest, FilesThatWouldEndTheProcessAreRefused) {
    start();
    const struct {
        const char* name;
        std::string file;
        const char* says;
    } cases[] = {
        // High-throughput code-blocks whose MEL segment fails an assertion of the library.
        {"high-throughput JPEG 2000",
         QN_TEST_SOURCE_DIR "/../formats/jpeg2000/files/ht-mel-assert.jp2",
         "high-throughput (HTJ2K) code-blocks are not read"},
    };
    for (const auto& c : cases) {
        for (const char* endpoint : {"/decode?image=", "/info?image="}) {
            const Reply r = get(endpoint + httptest::percentEncoded(c.file) + "&mag=1");
            EXPECT_EQ(r.status, 400) << c.name << ", " << endpoint;
            EXPECT_NE(r.body.find(c.says), std::string::npos) << c.name << ": " << r.body;
            EXPECT_EQ(get(decodeTarget(jpeg(), "&mag=1")).status, 200) << c.name;
        }
    }
}

TEST(HttpFrontEnd, HostHeaders) {
    const struct {
        const char* host;
        bool local;
    } cases[] = {{"127.0.0.1:8888", true},       {"localhost:8888", true},
                 {"LOCALHOST:8888", true},       {"127.0.0.1:08888", true},
                 {"127.0.0.1:8889", false},      {"127.0.0.1", true},
                 {"127.0.0.1:", false},          {"127.0.0.1:+8888", false},
                 {"[::1]:8888", false},          {"127.0.0.2:8888", false},
                 {"localhost.evil:8888", false}, {"127.0.0.1:8888:8888", false},
                 {"127.0.0.1:9999999", false},   {"localhost", true},
                 {"127.0.0.2", false},           {"localhost.evil", false}};
    for (const auto& c : cases)
        EXPECT_EQ(HttpFrontEnd::isLocalHost(c.host, 8888), c.local) << c.host;
    EXPECT_FALSE(HttpFrontEnd::isLocalHost(nullptr, 8888));
}

TEST(HttpFrontEnd, ArgumentsWithoutNameOrValue) {
    ParameterBag bag;
    const auto insert = [&](const char* key, const char* value, size_t valueSize) {
        return HttpFrontEnd::insertArgsIntoBag(&bag, MHD_GET_ARGUMENT_KIND, key,
                                               key ? std::strlen(key) : 0, value, valueSize);
    };
    EXPECT_EQ(insert("", "x", 1), MHD_YES);
    EXPECT_EQ(insert(nullptr, "x", 1), MHD_YES);
    EXPECT_EQ(insert("image", nullptr, 0), MHD_YES);
    EXPECT_EQ(insert("mag", "2", 1), MHD_YES);
    EXPECT_EQ(insert("note", "a\0b\xff", 4), MHD_YES);
    std::ostringstream own;
    bag.dump(own, false);
    EXPECT_EQ(own.str(), "{\"image\":\"\",\"mag\":\"2\",\"note\":\"a\\u0000b\xef\xbf\xbd\"}");
}

TEST(HttpFrontEnd, StartFailsOnAPortInUse) {
    HttpFrontEnd first, second;
    first.initialConfiguration().insert({{"port", 0}, {"threads", 1}});
    ASSERT_TRUE(first.start());
    second.initialConfiguration().insert({{"port", first.port()}, {"threads", 1}});
    EXPECT_FALSE(second.start());
    second.stop();
    first.stop();
    first.stop();
}

}  // namespace httpfrontendtest
