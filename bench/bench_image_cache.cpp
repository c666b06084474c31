// Image-cache hits against opening the same files without the cache, in one run: each
// benchmark times both in the same iteration and reports hits and openings per second and the
// time of a hit as a fraction of an opening ("hit/open", per thread), on 1 and on 16 threads.
#include <benchmark/benchmark.h>
#include <gdal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ImageCache.h"
#include "QNFileSpec.h"
#include "QNUrl.h"
#include "Utils.h"

using namespace Quenlo;

namespace {

constexpr int kImages = 64;

// 64 small PNG files made once with GDAL.
const std::vector<QNUrl>& images() {
    static const std::vector<QNUrl> urls = [] {
        GDALAllRegister();
        GDALDatasetH mem =
            GDALCreate(GDALGetDriverByName("MEM"), "", 256, 256, 3, GDT_Byte, nullptr);
        std::vector<uint8_t> row(256 * 256);
        for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 7);
        for (int b = 1; b <= 3; ++b)
            if (GDALRasterIO(GDALGetRasterBand(mem, b), GF_Write, 0, 0, 256, 256, row.data(), 256,
                             256, GDT_Byte, 0, 0) != CE_None)
                std::abort();
        std::vector<QNUrl> made;
        for (int i = 0; i < kImages; ++i) {
            const std::string path = "/tmp/bench-cache-" + std::to_string(i) + ".png";
            GDALClose(GDALCreateCopy(GDALGetDriverByName("PNG"), path.c_str(), mem, 0, nullptr,
                                     nullptr, nullptr));
            made.emplace_back(QNFileSpec(path.c_str()));
        }
        GDALClose(mem);
        return made;
    }();
    return urls;
}

ImageCache& cache() {
    static ImageCache shared(2 * kImages, 1ul << 34);
    return shared;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Times 100 hits of an image, then one opening of it without the cache, for the images that
// imageOf(thread, i) picks. A hit examines the file (so that a rewritten one is reopened): 100
// bare stat calls of it are timed too, as the part of a hit that no cache can save ("stat/open").
template <typename Pick>
void hitsAgainstOpenings(benchmark::State& state, bool busy, Pick imageOf) {
    const std::vector<QNUrl>& urls = images();
    if (state.thread_index() == 0)
        for (const QNUrl& url : urls) cache().getImageReader(url, false, true);
    double hitTime = 0, statTime = 0, openTime = 0;
    struct stat st;
    int64_t hits = 0, opens = 0;
    size_t i = 0;
    for (auto _ : state) {
        const QNUrl& url = urls[imageOf(size_t(state.thread_index()), i++)];
        auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < 100; ++n)
            benchmark::DoNotOptimize(cache().getImageReader(url, busy, true));
        hitTime += seconds(start);
        hits += 100;
        QNFileSpec file;
        url.getFileSpec(file, true);
        start = std::chrono::steady_clock::now();
        for (int n = 0; n < 100; ++n) benchmark::DoNotOptimize(stat(file.utf8(), &st));
        statTime += seconds(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Utils::openImage(file, true, nullptr));
        openTime += seconds(start);
        ++opens;
    }
    state.counters["hits/s"] = benchmark::Counter(double(hits) / hitTime);
    state.counters["opens/s"] = benchmark::Counter(double(opens) / openTime);
    state.counters["hit/open"] = benchmark::Counter(
        (hitTime / double(hits)) / (openTime / double(opens)), benchmark::Counter::kAvgThreads);
    state.counters["stat/open"] = benchmark::Counter(
        (statTime / double(hits)) / (openTime / double(opens)), benchmark::Counter::kAvgThreads);
}

// Busy hits ("/decode", "/stats"): each thread keeps to its own images, so a hit never finds
// its reader busy with another thread (which would open a copy); the threads share the cache.
void BM_BusyHit_vs_Open(benchmark::State& state) {
    const size_t threads = size_t(state.threads());
    hitsAgainstOpenings(state, true, [threads](size_t thread, size_t i) {
        return (thread + threads * i) % kImages;
    });
}

// Shared hits ("/info"): every thread asks for the same four images without marking them busy,
// so the threads meet on the same readers.
void BM_SharedHit_vs_Open(benchmark::State& state) {
    hitsAgainstOpenings(state, false, [](size_t thread, size_t i) { return (thread + i) % 4; });
}

// Medians of 3 runs; aim: a hit at most 0.01 of an opening on 1 thread, 0.02 on 16.
void hitCases(benchmark::internal::Benchmark* b) {
    b->Threads(1)->Threads(16)->Iterations(64)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(
        true);
}

}  // namespace

BENCHMARK(BM_BusyHit_vs_Open)->Apply(hitCases);
BENCHMARK(BM_SharedHit_vs_Open)->Apply(hitCases);
