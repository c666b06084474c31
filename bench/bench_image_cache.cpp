// Image-cache hits against opening the same files without the cache, in one run: each
// benchmark times both in the same iteration and reports hits and openings per second and the
// time of a hit as a fraction of an opening (aim: at most 0.01).
#include <benchmark/benchmark.h>
#include <gdal.h>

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
        GDALDatasetH mem = GDALCreate(GDALGetDriverByName("MEM"), "", 256, 256, 3, GDT_Byte, nullptr);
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

void BM_CacheHit_vs_Open(benchmark::State& state) {
    const std::vector<QNUrl>& urls = images();
    if (state.thread_index() == 0)
        for (const QNUrl& url : urls) cache().getImageReader(url, false, true);
    double hitTime = 0, openTime = 0;
    int64_t hits = 0, opens = 0;
    size_t i = size_t(state.thread_index()) * 7;
    for (auto _ : state) {
        const QNUrl& url = urls[i++ % urls.size()];
        auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < 100; ++n) benchmark::DoNotOptimize(cache().getImageReader(url, true, true));
        hitTime += seconds(start);
        hits += 100;
        QNFileSpec file;
        url.getFileSpec(file, true);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Utils::openImage(file, true, nullptr));
        openTime += seconds(start);
        ++opens;
    }
    state.counters["hits/s"] = benchmark::Counter(double(hits) / hitTime);
    state.counters["opens/s"] = benchmark::Counter(double(opens) / openTime);
    state.counters["hit/open"] = benchmark::Counter(
        (hitTime / double(hits)) / (openTime / double(opens)), benchmark::Counter::kAvgThreads);
}

}  // namespace

BENCHMARK(BM_CacheHit_vs_Open)->Threads(1)->Threads(16)->Iterations(64)->UseRealTime();
