// JPEG 2000 decode speed of our reader against OpenJPEG called directly as opj_decompress does
// (same area, reduction and one thread), on one image encoded untiled, in 1024 × 1024 tiles and
// in 256 × 256 tiles: a full decode, and 512 × 512 regions at reductions 0 and 3. Then the peak
// memory of a
// full read of each (a forked child's peak resident set above its start): ours reads strip by
// strip, so its memory follows the band, OpenJPEG's the image. Set QN_BENCH_J2K_IMAGE to an RGB
// image GDAL reads, else a photo-like 3072 × 2048 image is made (QN_BENCH_J2K_SIZE=WxH).
// The run ends with each of our times as a ratio to OpenJPEG's on the same case.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BenchImageFile.h"
#include "BenchPeakMemory.h"
#include "J2KImageReader.h"
#include "OpenJpegPeer.h"
#include "QNIOMemStream.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "QNMath.h"

using namespace Quenlo;

namespace {

constexpr int kLevels = 5;
constexpr uint32_t kRegion = 512;
constexpr uint32_t kStripRows = 256;
// The tile sides of the encodings (0: one tile).
constexpr uint32_t kTileSides[] = {0, 1024, 256};
constexpr int kEncodings = 3;

struct Setup {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> encoded[kEncodings];
};

void makePhoto(uint32_t w, uint32_t h, std::vector<uint8_t> (&planes)[3]) {
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.f, 6.f);
    for (auto& p : planes) p.resize(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const float fx = float(x) / w, fy = float(y) / h, t = noise(rng);
            const float sky = 80 + 120 * fy + 30 * std::sin(fx * 9.f) +
                              ((x / 700 + y / 500) % 2 == 0 ? 25.f : -15.f);
            for (int b = 0; b < 3; ++b) {
                const float v = sky * (0.7f + 0.15f * b) + t + 10 * std::cos(fy * 13.f + b);
                planes[b][size_t(y) * w + x] = uint8_t(std::clamp(v, 0.f, 255.f));
            }
        }
}

const Setup& setup() {
    static const Setup s = [] {
        Setup r;
        std::vector<uint8_t> planes[3];
        const char* path = std::getenv("QN_BENCH_J2K_IMAGE");
        if (path == nullptr || !loadRgb8WithGdal(path, r.width, r.height, planes)) {
            r.width = 3072;
            r.height = 2048;
            if (const char* size = std::getenv("QN_BENCH_J2K_SIZE"))
                std::sscanf(size, "%ux%u", &r.width, &r.height);
            makePhoto(r.width, r.height, planes);
        }
        for (int e = 0; e < kEncodings; ++e) {
            r.encoded[e] =
                OpenJpegPeer::encode(r.width, r.height, planes, kLevels, 1, 0, kTileSides[e]).bytes;
        }
        return r;
    }();
    return s;
}

// The scene of a case (0 full, 1 region at reduction 0, 2 region at reduction 3), centred.
QNIScene scene(int which, int& level) {
    const Setup& s = setup();
    level = which == 2 ? 3 : 0;
    if (which == 0) return QNIScene(0, 0, s.width, s.height, 1.0);
    const uint32_t w = uint32_t(QNMath::projectImageDimension(int(s.width), level));
    const uint32_t h = uint32_t(QNMath::projectImageDimension(int(s.height), level));
    const uint32_t cols = std::min(kRegion, w), rows = std::min(kRegion, h);
    return QNIScene((w - cols) / 2, (h - rows) / 2, cols, rows, QNMath::levelToMag(level));
}

// Our read of a scene, strip by strip through one strip buffer.
bool readOurs(const std::vector<uint8_t>& bytes, const QNIScene& scene) {
    QNIOMemStream stream;
    if (stream.initialize(const_cast<uint8_t*>(bytes.data()), bytes.size()) != 0) return false;
    J2KImageReader* reader = J2KImageReader::create();
    bool ok = reader != nullptr && reader->initialize(stream, true, -1.0f, false) == 0 &&
              reader->setStripHeight(kStripRows) == 0;
    if (ok) {
        const QNIPixel& pixel = reader->getPixelProps();
        QNISceneBuffer strip(pixel, scene.getNumCols(), kStripRows);
        ok = reader->readBegin(pixel, scene) == 0;
        for (uint32_t i = 0; ok && i < reader->getNumStrips(); ++i) {
            const QNIScene s = reader->getStripScene(i);
            ok = reader->readStrip(strip, s) == 0;
        }
        ok = reader->readEnd() == 0 && ok;
    }
    if (reader != nullptr) reader->release();
    return ok;
}

bool readPeer(const std::vector<uint8_t>& bytes, const QNIScene& scene, int level) {
    const Setup& s = setup();
    const int x0 = scene.getUpperLeftCol() << level, y0 = scene.getUpperLeftRow() << level;
    const OpenJpegPeer::Area area{
        x0, y0, std::min(int(s.width), int(scene.getUpperLeftCol() + scene.getNumCols()) << level),
        std::min(int(s.height), int(scene.getUpperLeftRow() + scene.getNumRows()) << level)};
    return OpenJpegPeer::decode(bytes, 1, level, &area) != nullptr;
}

void run(benchmark::State& state, bool ours) {
    const Setup& s = setup();
    const std::vector<uint8_t>& bytes = s.encoded[state.range(0)];
    int level = 0;
    const QNIScene sc = scene(int(state.range(1)), level);
    for (auto _ : state) {
        if (!(ours ? readOurs(bytes, sc) : readPeer(bytes, sc, level))) {
            state.SkipWithError("decode failed");
            return;
        }
    }
    state.counters["Mpixel/s"] = benchmark::Counter(double(sc.getNumCols()) * sc.getNumRows() / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Ours(benchmark::State& state) { run(state, true); }
void BM_OpenJPEG(benchmark::State& state) { run(state, false); }

// Args: encoding (0 untiled, 1 1024-tiles, 2 256-tiles), scene (0 full, 1 region at reduction
// 0, 2 region at reduction 3).
#define J2K_CASES                                                                               \
    ->Args({0, 0})->Args({0, 1})->Args({0, 2})->Args({1, 0})->Args({1, 1})->Args({1, 2})->Args( \
        {2, 0})->Args({2, 1})->Args({2, 2})->Unit(benchmark::kMillisecond)
// The CPU column is the whole process's, so it counts the thread OpenJPEG decodes in and stays
// a fair measure on a loaded machine, where a thread that waits often (OpenJPEG's) gets more of
// the wall time than one that never does (ours).
BENCHMARK(BM_Ours) J2K_CASES->MeasureProcessCPUTime();
BENCHMARK(BM_OpenJPEG) J2K_CASES->MeasureProcessCPUTime();

// Peak resident memory a full read adds.
long fullReadPeakKb(bool ours, int tiled) {
    int level = 0;
    const QNIScene sc = scene(0, level);
    return childPeakKb([] {},
                       [&] {
                           if (ours)
                               readOurs(setup().encoded[tiled], sc);
                           else
                               readPeer(setup().encoded[tiled], sc, level);
                       });
}

void prepare() {
    const Setup& s = setup();
    std::fprintf(stderr, "image %u x %u, %zu bytes untiled, %zu in 1024-tiles, %zu in 256-tiles\n",
                 s.width, s.height, s.encoded[0].size(), s.encoded[1].size(), s.encoded[2].size());
    for (int e = 0; e < kEncodings; ++e) {
        const long ours = fullReadPeakKb(true, e), peer = fullReadPeakKb(false, e);
        std::fprintf(stderr,
                     "full read peak memory (tiles %u): ours %ld KiB, OpenJPEG %ld KiB (%.3f)\n",
                     kTileSides[e], ours, peer, peer > 0 ? double(ours) / double(peer) : 0.0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    OpenJpegPeer::RatioReporter reporter("BM_Ours", "BM_OpenJPEG");
    return OpenJpegPeer::runWithRatios(argc, argv, reporter, prepare);
}
