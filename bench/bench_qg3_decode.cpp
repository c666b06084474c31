// Decode speed of QG4 against OpenJPEG 2.5 on the same image, both lossless with the same number
// of levels: our file from the QG4 writer with its defaults (colour transform included), the J2K
// with 64 × 64 blocks and the colour transform. A full decode and 512 × 512 regions at full
// resolution and at 1/8, at 1 and N threads; then the peak memory of a region decode and of a full
// decode at 1 and N threads of each (a forked child's peak resident set above its start).
// --image=PATH (or QN_BENCH_QG3_IMAGE) names an 8-bit RGB image GDAL reads, else a photo-like 7200
// × 4800 image is made (QN_BENCH_QG3_SIZE=WxH overrides the size); --threads=N sets N (8 by
// default). The run ends with each of our times as a ratio to OpenJPEG's on the same case and the
// speed-up of each from one thread to N.
#include <benchmark/benchmark.h>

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

#include "BenchImage.h"
#include "BenchPeakMemory.h"
#include "DecodeBase.h"
#include "OpenJpegPeer.h"
#include "QG3FileSimpleContainer.h"
#include "QG3FileSimpleDecoderTool.h"
#include "QG3FileSimpleImageSource.h"
#include "QG3FileSimplePlaneSource.h"
#include "QG4ImageWriter.h"
#include "QG4WriterParams.h"
#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"
#include "QNIOStreamUtils.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "QNMath.h"

using namespace Quenlo;

namespace {

BenchOptions g_options;

// ---- The image ----
BenchImage makePhoto(uint32_t w, uint32_t h) {
    BenchImage image;
    image.width = w;
    image.height = h;
    for (auto& p : image.planes) p.resize(size_t(w) * h);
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
                image.planes[b][size_t(y) * w + x] = uint8_t(std::clamp(v, 0.f, 255.f));
            }
        }
    return image;
}

struct Setup {
    BenchImage image;
    std::vector<uint8_t> qg4;
    std::vector<uint8_t> j2k;
};

Setup& setup() {
    static Setup* s = [] {
        auto* s = new Setup;
        if (!loadBenchImage(g_options.image, s->image)) {
            unsigned w = 7200, h = 4800;
            if (const char* size = std::getenv("QN_BENCH_QG3_SIZE"))
                std::sscanf(size, "%ux%u", &w, &h);
            s->image = makePhoto(w, h);
        }
        // Ours: lossless through the writer, with its default levels and colour transform.
        BenchMemoryStage* stage = BenchMemoryStage::create(s->image);
        {
            QG4ImageWriter writer;
            QNIODynamicMemStream out;
            out.initialize(1 << 20, 1.6f);
            out.open();
            if (writer.initialize(stage, nullptr) ||
                writer.setEncodingApplication("bench", "1", nullptr) ||
                writer.setOutputStream(&out) ||
                writer.write(QNIScene(0, 0, s->image.width, s->image.height, 1.0)))
                std::exit(2);
            s->qg4.assign(out.getBuffer(), out.getBuffer() + out.getLength());
        }
        stage->release();
        // OpenJPEG: lossless 5/3, 64 × 64 code blocks, the same number of levels.
        const int levels = QG4WriterParams::getDefaultZoomLevels(s->image.width, s->image.height);
        s->j2k =
            OpenJpegPeer::encode(s->image.width, s->image.height, s->image.planes, levels, 8).bytes;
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
    // Returns an FNV-1a hash of the decoded samples.
    uint64_t decode(int x0, int y0, int w, int h, int level, bool hash = false) {
        // The colour bands only: OpenJPEG's file has no alpha.
        const QNIPixel pixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
        QNISceneBuffer buffer(pixel, uint32_t(w), uint32_t(h));
        if (tool->read(QNIScene(QNIGeomRect<int, true>{x0, y0, x0 + w - 1, y0 + h - 1},
                                QNMath::levelToMag(level)),
                       buffer) != 0)
            std::exit(5);
        benchmark::DoNotOptimize(buffer.getBandData(0));
        uint64_t sum = 0xcbf29ce484222325ull;
        for (uint16_t b = 0; hash && b < 3; ++b) {
            const auto* p = static_cast<const uint8_t*>(buffer.getBandData(b));
            for (uint64_t i = 0; i < uint64_t(w) * h; ++i) sum = (sum ^ p[i]) * 0x100000001b3ull;
        }
        return sum;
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

// Peak resident memory a decode adds (scene kind as in scene()).
long peakKb(bool ours, int kind, int threads) {
    int x0, y0, w, h, level;
    scene(kind, x0, y0, w, h, level);
    std::unique_ptr<Ours> decoder;
    return childPeakKb(
        [&] {
            if (ours) decoder = std::make_unique<Ours>(setup().qg4, threads);
        },
        [&] {
            if (ours) {
                decoder->decode(x0, y0, w, h, level);
                // What the decoder keeps of it: the subblock rows in use and decoded ahead.
                const DecodeBase* base = decoder->tool->getDecodeBase();
                std::fprintf(
                    stderr, "  (scene %d, %d threads: coefficient rows kept %llu KiB)\n", kind,
                    threads,
                    base ? (unsigned long long)(base->getCacheCapacityBytes() >> 10) : 0ull);
            } else {
                decodeOpj(setup().j2k, threads, x0, y0, w, h, level);
            }
        });
}

// With QN_BENCH_QG3_CHECKSUMS set: hashes of full and partial decodes at several levels and
// thread counts, to show that a change of the decoder leaves every sample as it was.
void printChecksums() {
    const Setup& s = setup();
    const int iw = int(s.image.width), ih = int(s.image.height);
    for (int level : {0, 1, 3, 5}) {
        const int lw = (iw + (1 << level) - 1) >> level, lh = (ih + (1 << level) - 1) >> level;
        const int areas[][4] = {
            {0, 0, lw, lh},
            {lw / 3 | 1, lh / 5 | 1, std::min(301, lw / 2), std::min(257, lh / 2)},
            {lw / 2, lh / 2, lw - lw / 2, lh - lh / 2}};
        for (const auto& a : areas)
            for (int threads : {1, 2, 8}) {
                Ours ours(setup().qg4, threads);
                std::fprintf(stderr, "checksum level %d area %d,%d %dx%d threads %d: %016llx\n",
                             level, a[0], a[1], a[2], a[3], threads,
                             (unsigned long long)ours.decode(a[0], a[1], a[2], a[3], level, true));
            }
    }
}

void prepare() {
    setup();
    if (std::getenv("QN_BENCH_QG3_CHECKSUMS")) printChecksums();
    const long ours = peakKb(true, 1, 1), peer = peakKb(false, 1, 1);
    std::fprintf(stderr, "region decode peak memory: ours %ld KiB, OpenJPEG %ld KiB (%.3f)\n", ours,
                 peer, peer > 0 ? double(ours) / double(peer) : 0.0);
    // The full decode, whose rows decoded ahead grow with the thread count's window.
    for (int threads : {1, g_options.threads}) {
        const long o = peakKb(true, 0, threads), p = peakKb(false, 0, threads);
        std::fprintf(stderr,
                     "full decode peak memory, %d threads: ours %ld KiB, OpenJPEG %ld KiB (%.3f)\n",
                     threads, o, p, p > 0 ? double(o) / double(p) : 0.0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    g_options = takeBenchOptions(argc, argv, "QN_BENCH_QG3_IMAGE");
    // scene: 0 full, 1 region at level 0, 2 region at 1/8.
    using Case = std::pair<const char*, void (*)(benchmark::State&)>;
    for (const auto& [name, fn] : {Case{"BM_Ours", BM_Ours}, Case{"BM_OpenJPEG", BM_OpenJPEG}}) {
        benchmark::RegisterBenchmark(name, fn)
            ->ArgsProduct({{0, 1, 2}, {1, g_options.threads}})
            ->ArgNames({"scene", "threads"})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    OpenJpegPeer::RatioReporter reporter("BM_Ours", "BM_OpenJPEG");
    return OpenJpegPeer::runWithRatios(argc, argv, reporter, prepare);
}
