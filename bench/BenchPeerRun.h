#pragma once

// What the benchmarks that time peer programs share: a scratch folder in memory, a peer run
// quietly through the shell, and the decoded megabytes a second of a case's wall-clock time
// (the peers' work is in other processes).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

// A folder of this process under /dev/shm, created; the caller removes it at the end.
inline std::string benchWorkFolder(const std::string& name) {
    const std::string dir = "/dev/shm/qn_" + name + "_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    return dir;
}

// Runs a shell command with its output dropped; whether it succeeded.
inline bool benchRun(const std::string& command) {
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

inline void setMegabytesPerSecond(benchmark::State& state, uint64_t bytes,
                                  std::chrono::steady_clock::time_point start) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["MB/s"] = seconds > 0 ? double(bytes) / 1e6 / seconds : 0;
}
