#pragma once

// The best time of every case and side ("ours", "peer") of a benchmark that compares with a
// peer, kept until the process ends for the ratios it prints there.

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

using BenchBestTimes = std::map<std::string, std::map<std::string, double>>;

inline BenchBestTimes& benchBestTimes() {
    static auto* table = new BenchBestTimes();
    return *table;
}

// Times every iteration of run() as the iteration's manual time and keeps the best under name
// and side. run() giving false ends the case with `failure`, and false is returned.
template <typename F>
bool timeBest(benchmark::State& state, const std::string& name, const char* side, F&& run,
              const char* failure) {
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!run()) {
            state.SkipWithError(failure);
            return false;
        }
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        double& b = benchBestTimes()[name][side];
        if (b == 0 || s < b) b = s;
    }
    return true;
}
