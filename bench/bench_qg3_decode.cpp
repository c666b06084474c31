// Decode speed of QG4 against OpenJPEG 2.5 on the same image, both lossless with the same number
// of levels and 64 × 64 blocks: a full decode and 512 × 512 regions at full resolution and at
// 1/8, at 1 and 8 threads; then the peak memory of a region decode of each (a forked child's
// peak resident set above its start). Set QN_BENCH_QG3_IMAGE to an 8-bit RGB image GDAL reads,
// else a photo-like 7200 × 4800 image is made (QN_BENCH_QG3_SIZE=WxH overrides the size).
// The run ends with each of our times as a ratio to OpenJPEG's on the same case.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../tests/ombrix/container/QG4TestWriter.cpp"
#include "BenchImageFile.h"
#include "BenchPeakMemory.h"
#include "OpenJpegPeer.h"
#include "QG3FileSimpleContainer.h"
#include "QG3FileSimpleDecoderTool.h"
#include "QG3FileSimpleImageSource.h"
#include "QG3FileSimplePlaneSource.h"
#include "QNIOMemStream.h"
#include "QNIOStreamUtils.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "QNMath.h"

using namespace Quenlo;

namespace {

constexpr int kLevels = 5;

// ---- The image ----
QG4Test::Image makePhoto(uint32_t w, uint32_t h) {
    QG4Test::Image image;
    image.width = w;
    image.height = h;
    image.bands = 3;
    image.colorSpace = QG3_COLORSPACE_RGB;
    image.samples.assign(3, std::vector<int32_t>(size_t(w) * h));
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.f, 6.f);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const float fx = float(x) / w, fy = float(y) / h;
            const float texture = noise(rng);
            const bool edge = (x / 700 + y / 500) % 2 == 0;
            const float sky = 80 + 120 * fy + 30 * std::sin(fx * 9.f) + (edge ? 25.f : -15.f);
            for (int b = 0; b < 3; ++b) {
                const float v = sky * (0.7f + 0.15f * b) + texture + 10 * std::cos(fy * 13.f + b);
                image.samples[b][size_t(y) * w + x] = int32_t(std::clamp(v, 0.f, 255.f));
            }
        }
    return image;
}

bool loadImage(const char* path, QG4Test::Image& image) {
    std::vector<uint8_t> planes[3];
    if (!loadRgb8WithGdal(path, image.width, image.height, planes)) return false;
    image.bands = 3;
    image.colorSpace = QG3_COLORSPACE_RGB;
    image.samples.assign(3, {});
    for (int b = 0; b < 3; ++b) image.samples[b].assign(planes[b].begin(), planes[b].end());
    return true;
}

struct Setup {
    QG4Test::Image image;
    std::vector<uint8_t> qg4;
    std::vector<uint8_t> j2k;
};

Setup& setup() {
    static Setup* s = [] {
        auto* s = new Setup;
        const char* path = std::getenv("QN_BENCH_QG3_IMAGE");
        if (!path || !loadImage(path, s->image)) {
            unsigned w = 7200, h = 4800;
            if (const char* size = std::getenv("QN_BENCH_QG3_SIZE"))
                std::sscanf(size, "%ux%u", &w, &h);
            s->image = makePhoto(w, h);
        }
        // Ours: lossless through the test writer.
        QG4Test::Options options;
        options.levels = kLevels;
        options.subblockSize = 64;
        QNIOStreamInf* out = QNIOStreamUtils::openTempStream();
        if (QG4Test::write(s->image, options, *out) != 0) std::exit(2);
        const int64_t end = QNIOStreamUtils::getEndPos(*out);
        s->qg4.resize(size_t(end));
        out->seek(0, QN_IO_SEEK_DIR_BEG);
        out->read(s->qg4.data(), uint32_t(end));
        QNIOStreamUtils::closeStream(out);
        // OpenJPEG: lossless 5/3, 64 × 64 code blocks, the same number of levels.
        s->j2k = OpenJpegPeer::encode(s->image.width, s->image.height, s->image.samples.data(),
                                      kLevels, 8)
                     .bytes;
        if (s->j2k.empty()) std::exit(3);
        std::fprintf(stderr, "image %ux%u: QG4 %zu bytes, J2K %zu bytes\n", s->image.width,
                     s->image.height, s->qg4.size(), s->j2k.size());
        return s;
    }();
    return *s;
}

// ---- Decoding ----
struct Ours {
    QNIOMemStream stream;
    std::unique_ptr<QG3FileSimpleContainer> container;
    std::unique_ptr<QG3FileSimpleImageSource> image;
    std::unique_ptr<QG3FileSimplePlaneSource> planes;
    QG3FileSimpleDecoderTool* tool = nullptr;
    explicit Ours(std::vector<uint8_t>& bytes, int threads) {
        stream.initialize(bytes.data(), bytes.size());
        stream.open();
        container = std::make_unique<QG3FileSimpleContainer>(stream, true);
        image = std::make_unique<QG3FileSimpleImageSource>(*container, 0);
        planes = std::make_unique<QG3FileSimplePlaneSource>(*image, QG3_MEMORY_MODEL_DEFAULT);
        tool = QG3FileSimpleDecoderTool::create();
        if (container->initialize() || image->initialize() || planes->initialize() ||
            tool->initialize(*planes, threads))
            std::exit(4);
    }
    ~Ours() { tool->release(); }
    void decode(int x0, int y0, int w, int h, int level) {
        const QNIPixel& pixel = tool->getPixelProps();
        QNISceneBuffer buffer(pixel, uint32_t(w), uint32_t(h));
        if (tool->read(QNIScene(QNIGeomRect<int, true>{x0, y0, x0 + w - 1, y0 + h - 1},
                                QNMath::levelToMag(level)),
                       buffer) != 0)
            std::exit(5);
        benchmark::DoNotOptimize(buffer.getBandData(0));
    }
};

void decodeOpj(const std::vector<uint8_t>& bytes, int threads, int x0, int y0, int w, int h,
               int level) {
    // The area is given in full-resolution coordinates.
    const OpenJpegPeer::Area area{x0 << level, y0 << level, (x0 + w) << level, (y0 + h) << level};
    const OpenJpegPeer::ImagePtr image = OpenJpegPeer::decode(bytes, threads, level, &area);
    if (!image) std::exit(6);
    benchmark::DoNotOptimize(image->comps[0].data);
}

// Scene of a case: full image, or a 512 × 512 region in the middle at level 0 or 3.
void scene(int kind, int& x0, int& y0, int& w, int& h, int& level) {
    const Setup& s = setup();
    level = kind == 2 ? 3 : 0;
    const int iw = int((s.image.width + (1u << level) - 1) >> level);
    const int ih = int((s.image.height + (1u << level) - 1) >> level);
    if (kind == 0) {
        x0 = y0 = 0;
        w = iw;
        h = ih;
        return;
    }
    w = std::min(512, iw);
    h = std::min(512, ih);
    x0 = (iw - w) / 2;
    y0 = (ih - h) / 2;
}

void BM_Ours(benchmark::State& state) {
    int x0, y0, w, h, level;
    scene(int(state.range(0)), x0, y0, w, h, level);
    Ours ours(setup().qg4, int(state.range(1)));
    for (auto _ : state) ours.decode(x0, y0, w, h, level);
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(w) * h * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_OpenJPEG(benchmark::State& state) {
    int x0, y0, w, h, level;
    scene(int(state.range(0)), x0, y0, w, h, level);
    for (auto _ : state) decodeOpj(setup().j2k, int(state.range(1)), x0, y0, w, h, level);
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(w) * h * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

// Args: scene (0 full, 1 region at level 0, 2 region at 1/8), threads.
#define QG3_CASES                       \
    ->Args({0, 1})                      \
        ->Args({0, 8})                  \
        ->Args({1, 1})                  \
        ->Args({1, 8})                  \
        ->Args({2, 1})                  \
        ->Args({2, 8})                  \
        ->Unit(benchmark::kMillisecond) \
        ->UseRealTime()
BENCHMARK(BM_Ours) QG3_CASES;
BENCHMARK(BM_OpenJPEG) QG3_CASES;

// Peak resident memory a region decode adds.
long regionPeakKb(bool ours) {
    int x0, y0, w, h, level;
    scene(1, x0, y0, w, h, level);
    std::unique_ptr<Ours> decoder;
    return childPeakKb(
        [&] {
            if (ours) decoder = std::make_unique<Ours>(setup().qg4, 1);
        },
        [&] {
            if (ours)
                decoder->decode(x0, y0, w, h, level);
            else
                decodeOpj(setup().j2k, 1, x0, y0, w, h, level);
        });
}

void prepare() {
    setup();
    const long ours = regionPeakKb(true), peer = regionPeakKb(false);
    std::fprintf(stderr, "region decode peak memory: ours %ld KiB, OpenJPEG %ld KiB (%.3f)\n", ours,
                 peer, peer > 0 ? double(ours) / double(peer) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    OpenJpegPeer::RatioReporter reporter("BM_Ours", "BM_OpenJPEG");
    return OpenJpegPeer::runWithRatios(argc, argv, reporter, prepare);
}
