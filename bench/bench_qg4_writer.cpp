// The QG4 writer against OpenJPEG 2.5 on one in-memory 8-bit RGB image: lossless (5/3 with the
// reversible colour transform) and at 1/20 of the raw size (9/7, one layer; and the 5/3 at the
// same size, as our transform is), one tile of 64 x 64 code blocks, at 1 and N threads; and
// against GDAL's JP2OpenJPEG driver with its defaults (1024-pixel tiles) on the same pixels,
// from a MEM dataset to a /vsimem/ file. Each run counts the process's CPU time of the encode
// (cpu_s), steadier than the clock on a shared machine.
// --image=PATH (or QG4_BENCH_IMAGE) names an RGB image GDAL reads, otherwise a photo-like image
// is generated; --threads=N sets the thread count compared with one (8 by default); --search
// runs instead a lossless encode for each of the format's free choices (levels, subblock size,
// colour transform) at N threads, with size and time as ratios to OpenJPEG's lossless file. The run
// ends with each of our times and sizes as a ratio to OpenJPEG's on the same case and the speed-up
// of each from one thread to N. The allocation counters below pair malloc with free behind operator
// new and delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "BenchImage.h"
#include "OpenJpegPeer.h"
#include "QG3FileSimpleContainer.h"
#include "QG3FileSimpleDecoderTool.h"
#include "QG3FileSimpleImageSource.h"
#include "QG3FileSimplePlaneSource.h"
#include "QG3MetadataDesc.h"
#include "QG3PlaneInfoTool.h"
#include "QG4ImageWriter.h"
#include "QNIImageReader.h"
#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"
#include "QNISceneBuffer.h"

// Live and peak bytes of C++ allocations, for the writer's working memory.
namespace {
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void* tracked(size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) return nullptr;
    const int64_t now =
        g_live.fetch_add(int64_t(malloc_usable_size(p))) + int64_t(malloc_usable_size(p));
    int64_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void untracked(void* p) {
    if (p == nullptr) return;
    g_live.fetch_sub(int64_t(malloc_usable_size(p)));
    std::free(p);
}
}  // namespace

void* operator new(size_t n) {
    if (void* p = tracked(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    if (void* p = tracked(n)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return tracked(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return tracked(n); }
void operator delete(void* p) noexcept { untracked(p); }
void operator delete[](void* p) noexcept { untracked(p); }
void operator delete(void* p, size_t) noexcept { untracked(p); }
void operator delete[](void* p, size_t) noexcept { untracked(p); }

using namespace Quenlo;

namespace {

using Image = BenchImage;
BenchOptions g_options;

uint32_t hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352d;
    x ^= x >> 15;
    x *= 0x846ca68b;
    return x ^ (x >> 16);
}

// Smooth sky-like gradients, hard-edged shapes, a woven texture and sensor noise.
Image generate(uint32_t w, uint32_t h) {
    Image img;
    img.width = w;
    img.height = h;
    for (auto& p : img.planes) p.resize(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            double rgb[3] = {90 + 80 * v + 30 * std::sin(6 * u), 120 + 60 * std::cos(4 * v + u),
                             170 - 70 * v + 20 * std::sin(9 * u * v)};
            const uint32_t cx = x / 700, cy = y / 600;
            const double dx = double(x % 700) - 350, dy = double(y % 600) - 300;
            if ((cx + cy) % 3 == 0 && dx * dx + dy * dy < 220 * 220) {
                rgb[0] = 200, rgb[1] = 60 + (hash(cx * 31 + cy) % 80), rgb[2] = 40;
            } else if ((cx + cy) % 3 == 1 && std::fabs(dx) < 250 && std::fabs(dy) < 180) {
                const double t = 40 * std::sin(x * 0.35) * std::sin(y * 0.27);
                rgb[0] = 110 + t, rgb[1] = 90 + t, rgb[2] = 70 + t;
            }
            const uint32_t n = hash(y * 7919u + x);
            for (int b = 0; b < 3; ++b) {
                const double noisy = rgb[b] + double(int((n >> (8 * b)) & 15) - 8);
                img.planes[b][size_t(y) * w + x] = uint8_t(std::clamp(noisy, 0.0, 255.0));
            }
        }
    }
    return img;
}

const Image& image() {
    static const Image img = [] {
        Image i;
        if (loadBenchImage(g_options.image, i)) return i;
        return generate(7200, 4800);
    }();
    return img;
}

using MemoryStage = BenchMemoryStage;

// 32 bits of an FNV-1a digest of the file, exact in a counter: runs that must write the same
// bytes (thread counts, schedules, before and after a change) show the same value.
double digest(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return double(uint32_t(h ^ (h >> 32)));
}

struct OurResult {
    std::vector<uint8_t> bytes;
    double seconds = 0;
    double cpuSeconds = 0;
    int64_t peak = 0;
    uint64_t estimate = 0;
    uint8_t levels = 0;
};

// The lossy cases' ratio to the raw size (QG4_BENCH_RATIO, 20 by default) and, for the quality
// study, the writer's optimiser weights when QG4_BENCH_WEIGHT, QG4_BENCH_FREQUENCY_BALANCE or
// QG4_BENCH_SHARPNESS are set, the YIQ choice with QG4_BENCH_YIQ (0 or 1) and the subblock size
// with QG4_BENCH_BLOCK (the writer's defaults otherwise).
double envNumber(const char* name, double fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != 0 ? std::atof(v) : fallback;
}

double lossyRatio() { return envNumber("QG4_BENCH_RATIO", 20.0); }

// The format's free choices for one encode; below 0 leaves the writer's default.
struct Choices {
    int levels = -1;
    int block = -1;
    int yiq = -1;
};

OurResult encodeOurs(int threads, int64_t target, const Choices& choices = {}) {
    const Image& img = image();
    OurResult r;
    MemoryStage* stage = MemoryStage::create(img);
    {
        QG4ImageWriter writer;
        writer.initialize(stage, nullptr);
        writer.setEncodingApplication("bench", "1", nullptr);
        writer.setMaxWorkerThreads(threads);
        // QG4_BENCH_ALPHA_RULE=0 puts the target on all bands (one budget, not band groups);
        // QG4_BENCH_TWO_PASS=1 then asks for the two-pass optimiser.
        if (target > 0)
            writer.params()->setTargetFilesize(target, envNumber("QG4_BENCH_ALPHA_RULE", 1) != 0);
        if (std::getenv("QG4_BENCH_TWO_PASS"))
            writer.params()->setTwoPassOptimizer(envNumber("QG4_BENCH_TWO_PASS", 0) != 0);
        if (std::getenv("QG4_BENCH_WEIGHT"))
            writer.params()->setWeight(float(envNumber("QG4_BENCH_WEIGHT", 2.0)));
        if (std::getenv("QG4_BENCH_FREQUENCY_BALANCE"))
            writer.params()->setFrequencyBalance(
                float(envNumber("QG4_BENCH_FREQUENCY_BALANCE", 2.0)));
        if (std::getenv("QG4_BENCH_YIQ"))
            writer.params()->setUseYIQ(envNumber("QG4_BENCH_YIQ", 1.0) != 0);
        if (std::getenv("QG4_BENCH_BLOCK"))
            writer.params()->setBlockSize(uint16_t(envNumber("QG4_BENCH_BLOCK", 64)));
        // QG4_BENCH_KEPT=0 codes the second pass again instead of keeping the first pass's
        // planes.
        if (std::getenv("QG4_BENCH_KEPT"))
            writer.setKeptPlaneBudget(uint64_t(envNumber("QG4_BENCH_KEPT", 0)));
        if (choices.levels >= 0) writer.params()->setZoomLevels(uint8_t(choices.levels));
        if (choices.block >= 0) writer.params()->setBlockSize(uint16_t(choices.block));
        if (choices.yiq >= 0) writer.params()->setUseYIQ(choices.yiq != 0);
        if (std::getenv("QG4_BENCH_SHARPNESS"))
            writer.params()->setSharpness(float(envNumber("QG4_BENCH_SHARPNESS", 0.0)));
        QNIODynamicMemStream out;
        // Room for the whole file from the start: the peak below is the writer's, not that of a
        // growing output buffer.
        out.initialize(uint32_t(img.raw() + (1 << 20)), 1.6f);
        out.open();
        writer.setOutputStream(&out);
        const QNIScene scene(0, 0, img.width, img.height, 1.0);
        r.estimate = writer.calculateMemoryUsage(scene, false);
        r.levels = std::min(writer.params()->getZoomLevels(),
                            QG4WriterParams::getMaxZoomLevels(img.width, img.height));
        const int64_t base = g_live.load();
        g_peak.store(base);
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = OpenJpegPeer::processCpuSeconds();
        const QNStatus sts = writer.write(scene);
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.cpuSeconds = OpenJpegPeer::processCpuSeconds() - cpu0;
        r.peak = g_peak.load() - base;
        if (sts == 0) r.bytes.assign(out.getBuffer(), out.getBuffer() + out.getLength());
    }
    stage->release();
    return r;
}

// The stored planes and their coded bytes: the rest of the planeset is per-plane overhead
// (length fields, distortion values, skip runs).
struct PlaneCounter : QG3PlaneInfoTool::PlaneVisitor {
    uint64_t planes = 0, bytes = 0;
    QNStatus invoke(const QG3PlaneDesc&, const QG3PlaneData& data) override {
        if (data.isPresent()) ++planes, bytes += data.m_length;
        return QN_STS_SUCCESS;
    }
};

// The decoded bands of our file and the bytes of its alpha planes and metadata packets.
bool decodeOurs(std::vector<uint8_t> bytes, std::vector<std::vector<uint8_t>>& rgb,
                uint64_t& alphaBytes, uint64_t& metadataBytes, PlaneCounter& counter) {
    QNIOMemStream stream;
    stream.initialize(bytes.data(), bytes.size());
    stream.open();
    QG3FileSimpleContainer container(stream, true);
    if (container.initialize()) return false;
    metadataBytes = 0;
    for (uint32_t sub : {1u, 3u, 4u, 5u, 6u, 7u}) {
        int64_t offset = 0, length = 0;
        if (container.getMetadataReader().getFileOffset(QG3MetadataDesc(sub, 0, 0), offset,
                                                        length) == 0)
            metadataBytes += uint64_t(length);
    }
    QG3FileSimpleImageSource src(container, 0);
    if (src.initialize()) return false;
    QG3FileSimplePlaneSource planes(src, QG3_MEMORY_MODEL_DEFAULT);
    if (planes.initialize()) return false;
    unsigned long long sizes[8] = {};
    QG3PlaneInfoTool::getComponentSizes(planes, sizes);
    alphaBytes = sizes[3];
    {
        QG3PlaneInfoTool info;
        if (info.initialize(planes) || info.visitPlanes(counter, false)) return false;
    }
    QG3FileSimpleDecoderTool* tool = QG3FileSimpleDecoderTool::create();
    bool ok = tool->initialize(planes, 8) == 0;
    if (ok) {
        const uint32_t w = tool->getWidth(), h = tool->getHeight();
        const QNIPixel pixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
        QNISceneBuffer buffer(pixel, w, 64);
        rgb.assign(3, std::vector<uint8_t>(size_t(w) * h));
        for (uint32_t y = 0; ok && y < h; y += 64) {
            const uint32_t rows = std::min(64u, h - y);
            QNISceneBuffer window(buffer, 0, 0, w, rows);
            ok = tool->read(QNIScene(0, y, w, rows, 1.0), window) == 0;
            for (int b = 0; ok && b < 3; ++b)
                for (uint32_t r = 0; r < rows; ++r)
                    std::memcpy(&rgb[b][size_t(y + r) * w], window.getSample(0, r, uint16_t(b)), w);
        }
    }
    tool->release();
    return ok;
}

double psnr(const std::vector<std::vector<uint8_t>>& rgb) {
    const Image& img = image();
    double sum = 0;
    for (int b = 0; b < 3; ++b)
        for (size_t i = 0; i < img.planes[b].size(); ++i) {
            const double d = double(rgb[b][i]) - img.planes[b][i];
            sum += d * d;
        }
    const double mse = sum / double(img.raw());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

double psnrOpenJpeg(const std::vector<uint8_t>& bytes) {
    const OpenJpegPeer::ImagePtr im = OpenJpegPeer::decode(bytes, 8);
    if (!im) return 0;
    std::vector<std::vector<uint8_t>> rgb(3);
    for (int b = 0; b < 3; ++b) {
        rgb[b].resize(image().planes[b].size());
        for (size_t i = 0; i < rgb[b].size(); ++i)
            rgb[b][i] = uint8_t(std::clamp(im->comps[b].data[i], 0, 255));
    }
    return psnr(rgb);
}

// The counters every peer run shows.
void peerCounters(benchmark::State& state, const OpenJpegPeer::Encoded& r, bool lossless) {
    state.counters["bytes"] = double(r.bytes.size());
    state.counters["ratio_to_raw"] = double(image().raw()) / double(r.bytes.size());
    if (!lossless) state.counters["psnr_rgb"] = psnrOpenJpeg(r.bytes);
    state.counters["Mpix_per_s"] = double(image().width) * image().height / r.seconds / 1e6;
    state.counters["cpu_s"] = r.cpuSeconds;
}

// OpenJPEG in one tile: lossless, or at the ratio with its 9/7 or, with `reversible`, its 5/3.
void openJpegCase(benchmark::State& state, bool reversible) {
    const int threads = int(state.range(0));
    const bool lossless = state.range(1) == 1;
    const int levels = QG4WriterParams::getDefaultZoomLevels(image().width, image().height);
    for (auto _ : state) {
        const Image& img = image();
        OpenJpegPeer::Encoded r =
            OpenJpegPeer::encode(img.width, img.height, img.planes, levels, threads,
                                 lossless ? 0.0f : float(lossyRatio()), 0, reversible);
        state.SetIterationTime(r.seconds);
        if (r.bytes.empty()) {
            state.SkipWithError("OpenJPEG encode failed");
            return;
        }
        peerCounters(state, r, lossless);
    }
}

void BM_OpenJPEG(benchmark::State& state) { openJpegCase(state, false); }
void BM_OpenJPEG53(benchmark::State& state) { openJpegCase(state, true); }

// The image as a GDAL MEM dataset, made once, outside the timed encodes.
GDALDatasetH gdalSource() {
    static GDALDatasetH ds = [] {
        GDALAllRegister();
        const Image& img = image();
        GDALDatasetH d = GDALCreate(GDALGetDriverByName("MEM"), "", int(img.width), int(img.height),
                                    3, GDT_Byte, nullptr);
        for (int b = 0; d != nullptr && b < 3; ++b) {
            if (GDALRasterIO(GDALGetRasterBand(d, b + 1), GF_Write, 0, 0, int(img.width),
                             int(img.height), const_cast<uint8_t*>(img.planes[b].data()),
                             int(img.width), int(img.height), GDT_Byte, 0, 0) != CE_None) {
                GDALClose(d);
                d = nullptr;
            }
        }
        return d;
    }();
    return ds;
}

// GDAL's JP2OpenJPEG driver as a user of it would call it: its default tiles, code blocks and
// levels, lossless (REVERSIBLE=YES, QUALITY=100) or at the ratio (its 9/7 at QUALITY 100 /
// ratio percent of the raw size), GDAL_NUM_THREADS on this thread only.
void BM_GDALJP2OpenJPEG(benchmark::State& state) {
    const int threads = int(state.range(0));
    const bool lossless = state.range(1) == 1;
    GDALDatasetH src = gdalSource();  // registers the drivers first
    GDALDriverH driver = GDALGetDriverByName("JP2OpenJPEG");
    if (driver == nullptr || src == nullptr) {
        state.SkipWithError("no GDAL JP2OpenJPEG driver or MEM dataset");
        return;
    }
    const std::string quality =
        "QUALITY=" + std::to_string(lossless ? 100.0 : 100.0 / lossyRatio());
    std::vector<const char*> options = {quality.c_str()};
    if (lossless) options.push_back("REVERSIBLE=YES");
    options.push_back(nullptr);
    const char* path = "/vsimem/bench_qg4_writer.j2k";
    CPLSetThreadLocalConfigOption("GDAL_NUM_THREADS", std::to_string(threads).c_str());
    for (auto _ : state) {
        OpenJpegPeer::Encoded r;
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = OpenJpegPeer::processCpuSeconds();
        GDALDatasetH out = GDALCreateCopy(driver, path, src, FALSE,
                                          const_cast<char**>(options.data()), nullptr, nullptr);
        const bool made = out != nullptr;
        if (made) GDALClose(out);
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.cpuSeconds = OpenJpegPeer::processCpuSeconds() - cpu0;
        vsi_l_offset length = 0;
        GByte* bytes = made ? VSIGetMemFileBuffer(path, &length, FALSE) : nullptr;
        if (bytes != nullptr) r.bytes.assign(bytes, bytes + length);
        VSIUnlink(path);
        state.SetIterationTime(r.seconds);
        if (r.bytes.empty()) {
            state.SkipWithError("GDAL JP2OpenJPEG encode failed");
            break;
        }
        peerCounters(state, r, lossless);
    }
    CPLSetThreadLocalConfigOption("GDAL_NUM_THREADS", nullptr);
}

void BM_QG4Writer(benchmark::State& state) {
    const int threads = int(state.range(0));
    const bool lossless = state.range(1) == 1;
    const int64_t target = lossless ? 0 : int64_t(double(image().raw()) / lossyRatio());
    for (auto _ : state) {
        OurResult r = encodeOurs(threads, target);
        state.SetIterationTime(r.seconds);
        if (r.bytes.empty()) {
            state.SkipWithError("QG4 write failed");
            return;
        }
        std::vector<std::vector<uint8_t>> rgb;
        uint64_t alpha = 0, metadata = 0;
        PlaneCounter counter;
        if (!decodeOurs(r.bytes, rgb, alpha, metadata, counter)) {
            state.SkipWithError("QG4 decode failed");
            return;
        }
        state.counters["bytes"] = double(r.bytes.size());
        if (target > 0) state.counters["over_target"] = double(int64_t(r.bytes.size()) - target);
        state.counters["digest"] = digest(r.bytes);
        state.counters["alpha_bytes"] = double(alpha);
        state.counters["planes"] = double(counter.planes);
        state.counters["plane_bytes"] = double(counter.bytes);
        state.counters["metadata_bytes"] = double(metadata);
        state.counters["levels"] = r.levels;
        state.counters["ratio_to_raw"] = double(image().raw()) / double(r.bytes.size());
        state.counters["psnr_rgb"] = psnr(rgb);
        state.counters["peak_MB"] = double(r.peak) / 1e6;
        state.counters["estimate_MB"] = double(r.estimate) / 1e6;
        state.counters["Mpix_per_s"] = double(image().width) * image().height / r.seconds / 1e6;
        state.counters["cpu_s"] = r.cpuSeconds;
    }
}

// OpenJPEG's lossless file at the run's thread count, once: the yardstick of the search.
const OpenJpegPeer::Encoded& openJpegLossless() {
    static const OpenJpegPeer::Encoded r = [] {
        const Image& img = image();
        return OpenJpegPeer::encode(img.width, img.height, img.planes,
                                    QG4WriterParams::getDefaultZoomLevels(img.width, img.height),
                                    g_options.threads, 0.0f);
    }();
    return r;
}

// --search: a lossless encode with each setting of the format's free choices (levels, subblock
// size, colour transform), its size and time as ratios to OpenJPEG's lossless encode. The writer
// takes block sizes below its encoder's default of 64 only, so larger ones are not tried.
void BM_QG4LosslessChoice(benchmark::State& state) {
    const Choices choices{int(state.range(0)), int(state.range(1)), int(state.range(2))};
    const OpenJpegPeer::Encoded& peer = openJpegLossless();
    if (peer.bytes.empty()) {
        state.SkipWithError("OpenJPEG encode failed");
        return;
    }
    for (auto _ : state) {
        OurResult r = encodeOurs(g_options.threads, 0, choices);
        state.SetIterationTime(r.seconds);
        if (r.bytes.empty()) {
            state.SkipWithError("QG4 write failed");
            return;
        }
        state.counters["bytes"] = double(r.bytes.size());
        state.counters["levels"] = r.levels;
        state.counters["size_vs_openjpeg"] = double(r.bytes.size()) / double(peer.bytes.size());
        state.counters["time_vs_openjpeg"] = r.seconds / peer.seconds;
        // 99 when the decoded image equals the source.
        std::vector<std::vector<uint8_t>> rgb;
        uint64_t alpha = 0, metadata = 0;
        PlaneCounter counter;
        state.counters["psnr_rgb"] =
            decodeOurs(r.bytes, rgb, alpha, metadata, counter) ? psnr(rgb) : 0.0;
    }
}

bool takeFlag(int& argc, char** argv, const char* flag) {
    bool found = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], flag) == 0)
            found = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    g_options = takeBenchOptions(argc, argv, "QG4_BENCH_IMAGE");
    if (takeFlag(argc, argv, "--search")) {
        const int top = QG4WriterParams::getMaxZoomLevels(image().width, image().height);
        std::vector<int64_t> levels;
        for (int l = std::max(1, top - 6); l <= top; ++l) levels.push_back(l);
        benchmark::RegisterBenchmark("BM_QG4LosslessChoice", BM_QG4LosslessChoice)
            ->ArgsProduct({levels, {16, 32, 64}, {1, 0}})
            ->ArgNames({"levels", "block", "yiq"})
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    struct Case {
        const char* name;
        void (*fn)(benchmark::State&);
        std::vector<int64_t> lossless;
    };
    // OpenJPEG's 5/3 at the ratio only: lossless it is BM_OpenJPEG's lossless case.
    for (const Case& c :
         {Case{"BM_OpenJPEG", BM_OpenJPEG, {1, 0}}, Case{"BM_OpenJPEG53", BM_OpenJPEG53, {0}},
          Case{"BM_GDALJP2OpenJPEG", BM_GDALJP2OpenJPEG, {1, 0}},
          Case{"BM_QG4Writer", BM_QG4Writer, {1, 0}}}) {
        benchmark::RegisterBenchmark(c.name, c.fn)
            ->ArgsProduct({{1, g_options.threads}, c.lossless})
            ->ArgNames({"threads", "lossless"})
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    OpenJpegPeer::RatioReporter reporter(
        "BM_QG4Writer", {"BM_OpenJPEG", "BM_OpenJPEG53", "BM_GDALJP2OpenJPEG"}, {"bytes", "cpu_s"});
    return OpenJpegPeer::runWithRatios(argc, argv, reporter);
}
