// Mosaic reads at 1/8 of tiles that decode natively at 1/8: Mpixel/s, tiles opened per strip and
// time per strip. A mosaic of 10,000 tiles (100 x 100 tiles of 128 x 128 pixels, one row of
// tiles a 16-row strip) beside one of 100 tiles (one row of 128 x 12,800 tiles) whose strips
// meet as many tiles: the strip's cost should not grow with the number of tiles.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "../tests/filters/MosaicTestSupport.h"
#include "QNIMosaicFilter.h"

using namespace Quenlo;
using namespace Quenlo::test;

namespace {

constexpr double kMag = 0.125;
constexpr uint32_t kStripHeight = 16;

// cols x rows tiles of tileW x tileH pixels, decoding natively from 1/8 to 1.
RC<CountingTileManager> tiles(uint32_t cols, uint32_t rows, uint32_t tileW, uint32_t tileH) {
    RC<CountingTileManager> m =
        adopt(new CountingTileManager(QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8)));
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            TileSpec& spec = m->addTile(tileW, tileH, double(c) * tileW, double(r) * tileH,
                                        {double((r * cols + c) % 251)});
            spec.minMag = kMag;
        }
    }
    return m;
}

void readMosaic(benchmark::State& state, uint32_t cols, uint32_t rows, uint32_t tileW,
                uint32_t tileH) {
    RC<CountingTileManager> m = tiles(cols, rows, tileW, tileH);
    m->tiles.record = false;
    RC<QNIMosaicFilter> mosaic = adopt(QNIMosaicFilter::create());
    if (mosaic->initialize(m, nullptr, true, true, QNIMosaicFilter::AlphaWhenTilesHaveIt) !=
        QN_STS_SUCCESS) {
        state.SkipWithError("mosaic set-up failed");
        return;
    }
    mosaic->setStripHeight(kStripHeight);
    const QNIPixel& pixel = mosaic->getPixelProps();
    uint32_t width = 0, height = 0;
    mosaic->getDimsAtMag(kMag, width, height);
    const QNIScene scene(0, 0, width, height, kMag);
    QNISceneBuffer strip(pixel, width, kStripHeight);

    uint64_t strips = 0;
    const int opensBefore = m->opens;
    const int tileStripsBefore = m->tiles.strips;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QNStatus status = mosaic->readBegin(pixel, scene);
        for (uint32_t i = 0; status == QN_STS_SUCCESS && i < mosaic->getNumStrips(); ++i) {
            status = mosaic->readStrip(strip, mosaic->getStripScene(i));
        }
        strips += mosaic->getNumStrips();
        const QNStatus end = mosaic->readEnd();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (status != QN_STS_SUCCESS || end != QN_STS_SUCCESS) {
            state.SkipWithError("read failed");
            return;
        }
        benchmark::DoNotOptimize(strip.getBandData(0));
    }
    const double pixels = double(width) * height * double(state.iterations());
    state.counters["Mpixel/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
    state.counters["tiles"] = double(cols) * rows;
    state.counters["opened/strip"] = double(m->opens - opensBefore) / double(strips);
    state.counters["read/strip"] = double(m->tiles.strips - tileStripsBefore) / double(strips);
    state.counters["us/strip"] = seconds * 1e6 / double(strips);
}

void BM_Mosaic10000Tiles(benchmark::State& state) { readMosaic(state, 100, 100, 128, 128); }
void BM_Mosaic100Tiles(benchmark::State& state) { readMosaic(state, 100, 1, 128, 12800); }

}  // namespace

BENCHMARK(BM_Mosaic10000Tiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mosaic100Tiles)->Unit(benchmark::kMillisecond);
