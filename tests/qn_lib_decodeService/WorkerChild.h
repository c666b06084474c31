#pragma once

// Shared by the tests that run the built worker as a child process: a folder holding the
// executable with its configuration beside it, the child over two pipes with its messages read
// as they come or its whole output collected at its end, and the pixels of the files the tests
// compare.

#include <fcntl.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace workertest {

using json = nlohmann::json;

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What `body` writes to the descriptor `fd` (1 or 2) of this process. The file is named by the
// process: CTest runs the cases of one test file side by side.
template <typename Body>
std::string writtenTo(int fd, Body body) {
    std::FILE* stream = fd == 2 ? stderr : stdout;
    std::fflush(stream);
    const std::string path = std::filesystem::temp_directory_path().string() + "/qn-captured-" +
                             std::to_string(fd) + "-" + std::to_string(getpid());
    const int saved = dup(fd);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, fd);
    close(file);
    body();
    std::fflush(stream);
    dup2(saved, fd);
    close(saved);
    std::string written = slurp(path);
    std::remove(path.c_str());
    return written;
}

// A shell command on paths the test made, its output dropped; its exit status.
inline int run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// A frame of the host protocol: the payload's length in native byte order, then the payload.
inline std::string frame(const std::string& payload) {
    const uint32_t n = static_cast<uint32_t>(payload.size());
    return std::string(reinterpret_cast<const char*>(&n), 4) + payload;
}

// A temporary folder holding a copy of the worker and its configuration, as an installed
// worker has; removed with the object.
class WorkerFolder {
public:
    explicit WorkerFolder(const char* name) {
        std::string pattern = std::string("/tmp/qn_") + name + "_XXXXXX";
        dir = mkdtemp(pattern.data());
        program = dir + "/morwick-worker";
        run("ln '" QN_WORKER_PATH "' '" + program + "' || cp '" QN_WORKER_PATH "' '" + program +
            "'");
        writeConfig("datadirectory = /usr/share\n");
    }
    ~WorkerFolder() { std::filesystem::remove_all(dir); }
    WorkerFolder(const WorkerFolder&) = delete;
    WorkerFolder& operator=(const WorkerFolder&) = delete;

    void writeConfig(const std::string& text) const {
        std::ofstream(dir + "/morwick-worker.config") << text;
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Names in the folder that start with the prefix.
    std::vector<std::string> namesStartingWith(const std::string& prefix) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0) names.push_back(name);
        }
        return names;
    }

    std::string dir;
    std::string program;
};

// What a worker left when it ended: its exit code (-1 for one that did not exit by itself), its
// standard output and its standard error.
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;

    // Every message of the output, in order.
    std::vector<json> messages() const {
        std::vector<json> all;
        size_t at = 0;
        while (at + 4 <= out.size()) {
            uint32_t n = 0;
            std::memcpy(&n, out.data() + at, 4);
            all.push_back(json::parse(out.substr(at + 4, n)));
            at += 4 + n;
        }
        return all;
    }
    // The one message of a run that writes a single final message: null for none, a text for
    // more than one.
    json message() const {
        if (out.size() < 4) return nullptr;
        uint32_t n = 0;
        std::memcpy(&n, out.data(), 4);
        if (out.size() != 4 + size_t(n)) return "more than one message";
        return json::parse(out.substr(4));
    }
};

// The worker started with its standard input and output on pipes (or its standard output
// closed) and its standard error in a file. The test writes to it when it likes and reads its
// messages one at a time or all of its output at its end; every read has a deadline, so a
// worker that hangs fails the test instead of stopping the suite.
class WorkerChild {
public:
    static constexpr int kDeadlineMs = 120000;

    WorkerChild(const std::vector<std::string>& args, const std::string& errPath,
                bool closeOutput = false)
        : m_errPath(errPath) {
        int in[2], out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            // Opened before standard output may be closed, so it cannot take its number.
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            if (closeOutput)
                close(1);
            else
                dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1], err}) close(fd);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
        // A worker that ended leaves a closed pipe: writing to it fails instead of killing us.
        signal(SIGPIPE, SIG_IGN);
    }
    ~WorkerChild() {
        closeInput();
        if (m_out >= 0) close(m_out);
        if (m_pid > 0 && m_exitCode == kRunning) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    WorkerChild(const WorkerChild&) = delete;
    WorkerChild& operator=(const WorkerChild&) = delete;

    bool send(const std::string& bytes) {
        return m_in >= 0 && write(m_in, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    }
    void closeInput() {
        if (m_in >= 0) close(m_in);
        m_in = -1;
    }
    // Closes the test's end of the worker's output, as a host that went away does.
    void closeOutput() {
        if (m_out >= 0) close(m_out);
        m_out = -1;
    }
    bool sendSignal(int number) { return m_exitCode == kRunning && kill(m_pid, number) == 0; }

    // The next message; none at the end of the output or when the deadline passes.
    std::optional<json> next() {
        std::string length, payload;
        if (!readExactly(4, length)) return std::nullopt;
        uint32_t n = 0;
        std::memcpy(&n, length.data(), 4);
        if (!readExactly(n, payload)) return std::nullopt;
        return json::parse(payload);
    }

    // The messages up to the end of the output, then the exit code (-1 for a worker that did
    // not exit by itself).
    std::vector<json> rest() {
        std::vector<json> all;
        while (auto message = next()) all.push_back(*message);
        return all;
    }
    int wait() {
        if (m_exitCode != kRunning) return m_exitCode;
        closeInput();
        if (m_out < 0) {
            for (int ms = 0; ms < kDeadlineMs; ms += 10) {
                if (reap(WNOHANG)) return m_exitCode;
                usleep(10000);
            }
        } else {
            pollfd p{m_out, POLLIN, 0};
            // The output closes when the worker exits; a worker still running past the deadline
            // is stopped.
            if (poll(&p, 1, kDeadlineMs) != 0) reap(0);
        }
        if (m_exitCode == kRunning) {
            kill(m_pid, SIGKILL);
            reap(0);
        }
        return m_exitCode;
    }

    // Whether the worker has ended, without waiting for it.
    bool ended() { return m_exitCode != kRunning || reap(WNOHANG); }

    // Closes its standard input, then collects what it wrote until it ended.
    Outcome finish() {
        closeInput();
        Outcome outcome;
        outcome.out = drain();
        outcome.exitCode = wait();
        outcome.err = slurp(m_errPath);
        return outcome;
    }

private:
    static constexpr int kRunning = -2;

    bool reap(int options) {
        int status = 0;
        if (waitpid(m_pid, &status, options) != m_pid) return false;
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }

    // The output up to its end.
    std::string drain() {
        std::string bytes;
        char block[4096];
        while (true) {
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, kDeadlineMs) <= 0) {
                ADD_FAILURE() << "the worker's output did not end within the deadline";
                return bytes;
            }
            const ssize_t got = read(m_out, block, sizeof block);
            if (got <= 0) return bytes;
            bytes.append(block, size_t(got));
        }
    }

    bool readExactly(size_t n, std::string& bytes) {
        bytes.clear();
        while (bytes.size() < n) {
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, kDeadlineMs) <= 0) {
                ADD_FAILURE() << "no output from the worker within the deadline";
                return false;
            }
            char block[4096];
            const ssize_t got = read(m_out, block, std::min(sizeof block, n - bytes.size()));
            if (got <= 0) return false;
            bytes.append(block, size_t(got));
        }
        return true;
    }

    std::string m_errPath;
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_exitCode = kRunning;
};

// The pixels of an image file as GDAL reads them: bands one after the other, 8 bits a sample.
struct Raster {
    int width = 0, height = 0, bands = 0;
    std::vector<uint8_t> samples;
    double gt[6] = {0, 1, 0, 0, 0, 1};
    // The first band's no-data value as GDAL reads it (a PNG's tRNS colour).
    std::optional<double> noData;
};

inline std::optional<Raster> readRaster(const std::string& path) {
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (ds == nullptr) return std::nullopt;
    Raster r;
    r.width = GDALGetRasterXSize(ds);
    r.height = GDALGetRasterYSize(ds);
    r.bands = GDALGetRasterCount(ds);
    GDALGetGeoTransform(ds, r.gt);
    int hasNoData = 0;
    const double noData =
        r.bands > 0 ? GDALGetRasterNoDataValue(GDALGetRasterBand(ds, 1), &hasNoData) : 0;
    if (hasNoData) r.noData = noData;
    r.samples.resize(size_t(r.width) * r.height * r.bands);
    const CPLErr err = GDALDatasetRasterIO(ds, GF_Read, 0, 0, r.width, r.height, r.samples.data(),
                                           r.width, r.height, GDT_Byte, r.bands, nullptr, 0, 0, 0);
    GDALClose(ds);
    if (err != CE_None) return std::nullopt;
    return r;
}

// How far two rasters of the same size and bands are apart.
struct Difference {
    int worst = 0;
    double mean = 0;
};

inline std::optional<Difference> difference(const Raster& a, const Raster& b) {
    if (a.width != b.width || a.height != b.height || a.bands != b.bands) return std::nullopt;
    Difference d;
    double sum = 0;
    for (size_t i = 0; i < a.samples.size(); ++i) {
        const int e = std::abs(int(a.samples[i]) - int(b.samples[i]));
        d.worst = std::max(d.worst, e);
        sum += e;
    }
    d.mean = a.samples.empty() ? 0 : sum / double(a.samples.size());
    return d;
}

}  // namespace workertest
