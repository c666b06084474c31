// The colour filters on one 4096 x 4096 image against their peers, in the same run: the ICC
// filter (8-bit RGB to CMYK through the installed profiles) against cmsDoTransform alone on the
// same interleaved pixels; the dynamic-range filter (16-bit to 8-bit) against libvips'
// vips_linear with vips_cast; orientation 6 against vips_rot; the histogram filter (8-bit RGB,
// band and combined histograms with their sums and extremes) against vips_hist_find (the band
// bins only), all at one thread. BM_Histogram_Bands counts the band bins alone, the part
// vips_hist_find does, and BM_Histogram_Counts the band and combined bins without the combined
// histogram's ordered sums and extremes, so the cost of the full combined result shows. The run
// prints digests of the ICC and histogram outputs, to compare two builds, and ends
// with ours/peer time ratios and the peak memory of one orientation-6 read of each side
// (children forked for the measure, their resident peak above an idle child's).
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QNIApplyColorProfileFilter.h"
#include "QNIApplyOrientationFilter.h"
#include "QNIDynamicRangeFilter.h"
#include "QNIHistogramFilter.h"
#include "QNIImageReader.h"
#include "QNIOStreamUtils.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"

using namespace Quenlo;

namespace {

constexpr uint32_t kSide = 4096;
constexpr uint32_t kStrip = 64;
const std::string kRGBProfile = "/usr/share/color/icc/ghostscript/default_rgb.icc";
const std::string kCMYKProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// An image held in memory, band-sequential; strips are row copies of the requested bands.
class MemoryReader : public QNIImageReader {
public:
    static MemoryReader* make(const QNIPixel& pixel, uint32_t w, uint32_t h) {
        auto* reader = new MemoryReader();
        reader->init(nullptr);
        reader->setDimensions(w, h);
        reader->setPixelProps(pixel);
        reader->setMagnification(1, 1);
        reader->setDefaultGeoCoord(*reader);
        reader->m_image = std::make_unique<QNISceneBuffer>(pixel, w, h);
        uint32_t seed = 12345;
        for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
            auto* bytes = static_cast<uint8_t*>(reader->m_image->getBandData(b));
            const size_t n = size_t(w) * h * pixel.getSample(b).getNumBytes();
            for (size_t i = 0; i < n; ++i) {
                seed = seed * 1103515245u + 12345u;
                bytes[i] = uint8_t(seed >> 16);
            }
        }
        return reader;
    }
    const char* getSourceName() const override { return "memory image"; }
    const QNISceneBuffer& image() const { return *m_image; }

protected:
    MemoryReader() : QNIImageReader(true) {}
    QNStatus decodeBegin(const QNIPixel&, const QNIScene&) override { return QN_STS_SUCCESS; }
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& strip) override {
        const uint32_t x = strip.getUpperLeftCol(), y = strip.getUpperLeftRow();
        for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
            const uint16_t s = buffer.getSourceBandIndex(b);
            const size_t bytes =
                size_t(strip.getNumCols()) * buffer.getPixelProps().getSample(b).getNumBytes();
            for (uint32_t r = 0; r < strip.getNumRows(); ++r) {
                std::memcpy(buffer.getSample(0, r, b), m_image->getSample(x, y + r, s), bytes);
            }
        }
        return QN_STS_SUCCESS;
    }
    QNStatus decodeEnd() override { return QN_STS_SUCCESS; }

private:
    std::unique_ptr<QNISceneBuffer> m_image;
};

MemoryReader* rgb8() {
    static MemoryReader* image =
        MemoryReader::make(QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8), kSide, kSide);
    return image;
}

MemoryReader* rgb16() {
    static MemoryReader* image =
        MemoryReader::make(QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT16), kSide, kSide);
    return image;
}

// The whole image read strip by strip into one buffer.
bool readWhole(QNIImageStage& stage, QNISceneBuffer& out, uint32_t stripHeight) {
    const QNIScene scene(0, 0, stage.getWidth(), stage.getHeight(), 1);
    if (stage.setStripHeight(stripHeight) != 0 || stage.readBegin(out.getPixelProps(), scene) != 0)
        return false;
    bool ok = true;
    for (uint32_t s = 0; ok && s < stage.getNumStrips(); ++s) {
        const QNIScene strip = stage.getStripScene(s);
        QNISceneBuffer window(out, 0, uint32_t(strip.getUpperLeftRow()), strip.getNumCols(),
                              strip.getNumRows());
        ok = stage.readStrip(window, strip) == 0;
    }
    return stage.readEnd() == 0 && ok;
}

// The output's pages faulted in before the timing, as the peers' outputs are.
void touch(QNISceneBuffer& out) {
    for (uint16_t b = 0; b < out.getNumBands(); ++b) {
        std::memset(out.getBandData(b), 1,
                    size_t(out.getTotalNumCols()) * out.getNumRows() *
                        out.getPixelProps().getSample(b).getNumBytes());
    }
}

void pixelRate(benchmark::State& state) {
    state.counters["Mpixel"] = benchmark::Counter(double(kSide) * kSide * state.iterations() / 1e6,
                                                  benchmark::Counter::kIsRate);
}

QNIOStreamInf* openProfile(const std::string& path) {
    return QNIOStreamUtils::openFileStream(path.c_str(), "rb");
}

void BM_Icc_Ours(benchmark::State& state) {
    QNIApplyColorProfileFilter* filter = QNIApplyColorProfileFilter::create();
    if (filter->initialize(rgb8(), openProfile(kRGBProfile), openProfile(kCMYKProfile), false)) {
        state.SkipWithError("no filter");
        return;
    }
    QNISceneBuffer out(filter->getPixelProps(), kSide, kSide);
    touch(out);
    for (auto _ : state) {
        if (!readWhole(*filter, out, kStrip)) state.SkipWithError("read failed");
        benchmark::ClobberMemory();
    }
    filter->release();
    pixelRate(state);
}

void BM_Icc_Lcms(benchmark::State& state) {
    std::ifstream a(kRGBProfile, std::ios::binary), b(kCMYKProfile, std::ios::binary);
    const std::vector<char> src{std::istreambuf_iterator<char>(a), {}};
    const std::vector<char> dst{std::istreambuf_iterator<char>(b), {}};
    cmsHPROFILE in = cmsOpenProfileFromMem(src.data(), cmsUInt32Number(src.size()));
    cmsHPROFILE out = cmsOpenProfileFromMem(dst.data(), cmsUInt32Number(dst.size()));
    cmsHTRANSFORM transform =
        cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
    std::vector<uint8_t> pixels(size_t(kSide) * kSide * 3), result(size_t(kSide) * kSide * 4);
    rgb8()->image().exportDataBIP(pixels.data(), 3);
    const size_t strip = size_t(kSide) * kStrip;
    for (auto _ : state) {
        for (size_t first = 0; first < size_t(kSide) * kSide; first += strip) {
            cmsDoTransform(transform, pixels.data() + first * 3, result.data() + first * 4,
                           cmsUInt32Number(strip));
        }
        benchmark::ClobberMemory();
    }
    cmsDeleteTransform(transform);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    pixelRate(state);
}

QNIPixel rangePixel(double v) {
    QNIPixel p(QNIColorSpace::RGB, 3, QNIDataType::UINT16);
    p.setSampleValuesFromDouble(v);
    return p;
}

void BM_Range_Ours(benchmark::State& state) {
    QNIDynamicRangeFilter* filter = QNIDynamicRangeFilter::create();
    const QNIPixel lo = rangePixel(1000), hi = rangePixel(60000);
    if (filter->initialize(rgb16(), &lo, &hi, QNIDataType::UINT8)) {
        state.SkipWithError("no filter");
        return;
    }
    QNISceneBuffer out(filter->getPixelProps(), kSide, kSide);
    touch(out);
    for (auto _ : state) {
        if (!readWhole(*filter, out, kStrip)) state.SkipWithError("read failed");
        benchmark::ClobberMemory();
    }
    filter->release();
    pixelRate(state);
}

// The 16-bit image as libvips sees it, pixel-interleaved.
VipsImage* vipsImage(MemoryReader* reader, VipsBandFormat format, std::vector<uint8_t>& bytes) {
    const QNISceneBuffer& image = reader->image();
    const size_t sample = image.getPixelProps().getSample(0).getNumBytes();
    bytes.resize(size_t(kSide) * kSide * image.getNumBands() * sample);
    image.exportDataBIP(bytes.data(), image.getNumBands());
    return vips_image_new_from_memory(bytes.data(), bytes.size(), int(kSide), int(kSide),
                                      image.getNumBands(), format);
}

void BM_Range_Vips(benchmark::State& state) {
    std::vector<uint8_t> bytes;
    VipsImage* in = vipsImage(rgb16(), VIPS_FORMAT_USHORT, bytes);
    const double scale = 255.0 / 59000.0, offset = -1000.0 * scale;
    for (auto _ : state) {
        VipsImage* linear = nullptr;
        VipsImage* cast = nullptr;
        vips_linear1(in, &linear, scale, offset + 0.5, nullptr);
        vips_cast(linear, &cast, VIPS_FORMAT_UCHAR, nullptr);
        size_t size = 0;
        void* out = vips_image_write_to_memory(cast, &size);
        g_free(out);
        g_object_unref(cast);
        g_object_unref(linear);
    }
    g_object_unref(in);
    pixelRate(state);
}

QNIApplyOrientationFilter* turned() {
    QNIApplyOrientationFilter* filter = QNIApplyOrientationFilter::create();
    filter->initialize(rgb8(), 6);
    return filter;
}

void BM_Rotate_Ours(benchmark::State& state) {
    QNIApplyOrientationFilter* filter = turned();
    QNISceneBuffer out(filter->getPixelProps(), kSide, kSide);
    touch(out);
    for (auto _ : state) {
        if (!readWhole(*filter, out, filter->getStripHeight())) state.SkipWithError("read failed");
        benchmark::ClobberMemory();
    }
    filter->release();
    pixelRate(state);
}

// Runs a libvips operation over the RGB image and writes its result to memory, as a caller that
// wants the pixels does.
template <typename Operation>
void vipsPeer(benchmark::State& state, Operation operation) {
    std::vector<uint8_t> bytes;
    VipsImage* in = vipsImage(rgb8(), VIPS_FORMAT_UCHAR, bytes);
    for (auto _ : state) {
        VipsImage* out = nullptr;
        operation(in, &out);
        size_t size = 0;
        g_free(vips_image_write_to_memory(out, &size));
        g_object_unref(out);
    }
    g_object_unref(in);
    pixelRate(state);
}

void BM_Rotate_Vips(benchmark::State& state) {
    vipsPeer(state,
             [](VipsImage* in, VipsImage** out) { vips_rot(in, out, VIPS_ANGLE_D90, nullptr); });
}

void BM_Histogram_Ours(benchmark::State& state) {
    QNIHistogramFilter* filter = QNIHistogramFilter::create();
    if (filter->initialize(rgb8())) {
        state.SkipWithError("no filter");
        return;
    }
    QNISceneBuffer out(filter->getPixelProps(), kSide, kSide);
    touch(out);
    for (auto _ : state) {
        filter->resetHistogram();
        if (!readWhole(*filter, out, kStrip)) state.SkipWithError("read failed");
        benchmark::ClobberMemory();
    }
    filter->release();
    pixelRate(state);
}

// The band bins alone over the image in memory: the work vips_hist_find does.
void BM_Histogram_Bands(benchmark::State& state) {
    const QNISceneBuffer& image = rgb8()->image();
    for (auto _ : state) {
        uint32_t counts[3][256] = {};
        for (uint16_t b = 0; b < 3; ++b) {
            const auto* p = static_cast<const uint8_t*>(image.getBandData(b));
            for (size_t i = 0; i < size_t(kSide) * kSide; ++i) ++counts[b][p[i]];
        }
        benchmark::DoNotOptimize(counts);
    }
    pixelRate(state);
}

// The band bins and the combined histogram's bins, without its ordered sums and extremes: what
// the full combined result costs over counting alone.
void BM_Histogram_Counts(benchmark::State& state) {
    const QNISceneBuffer& image = rgb8()->image();
    const auto* r = static_cast<const uint8_t*>(image.getBandData(0));
    const auto* g = static_cast<const uint8_t*>(image.getBandData(1));
    const auto* b = static_cast<const uint8_t*>(image.getBandData(2));
    double weighted[3][256];
    for (int i = 0; i < 256; ++i) {
        weighted[0][i] = i * 0.3;
        weighted[1][i] = i * 0.6;
        weighted[2][i] = i * 0.1;
    }
    for (auto _ : state) {
        uint32_t counts[4][256] = {};
        for (size_t i = 0; i < size_t(kSide) * kSide; ++i) {
            ++counts[0][r[i]];
            ++counts[1][g[i]];
            ++counts[2][b[i]];
            ++counts[3][int(weighted[0][r[i]] + weighted[1][g[i]] + weighted[2][b[i]] + 0.5)];
        }
        benchmark::DoNotOptimize(counts);
    }
    pixelRate(state);
}

void BM_Histogram_Vips(benchmark::State& state) {
    vipsPeer(state, [](VipsImage* in, VipsImage** out) { vips_hist_find(in, out, nullptr); });
}

// Medians of 3; the CPU time is the whole process's, so a peer's worker threads count and time
// spent waiting for a busy machine's cores does not.
void repeated(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
    b->MeasureProcessCPUTime();
}

BENCHMARK(BM_Icc_Ours)->Apply(repeated);
BENCHMARK(BM_Icc_Lcms)->Apply(repeated);
BENCHMARK(BM_Range_Ours)->Apply(repeated);
BENCHMARK(BM_Range_Vips)->Apply(repeated);
BENCHMARK(BM_Rotate_Ours)->Apply(repeated);
BENCHMARK(BM_Rotate_Vips)->Apply(repeated);
BENCHMARK(BM_Histogram_Ours)->Apply(repeated);
BENCHMARK(BM_Histogram_Bands)->Apply(repeated);
BENCHMARK(BM_Histogram_Counts)->Apply(repeated);
BENCHMARK(BM_Histogram_Vips)->Apply(repeated);

// The console output, then ours/peer of the median real and process CPU times of each pair.
class PairReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.aggregate_name == "median") {
                m_median[run.run_name.function_name] = {run.GetAdjustedRealTime(),
                                                        run.GetAdjustedCPUTime()};
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf(
            "\nours/peer, median of 3, real time and process CPU time (a shared machine: expect "
            "noise in real time):\n");
        for (const auto& [ours, peer] : {std::pair{"BM_Icc_Ours", "BM_Icc_Lcms"},
                                         {"BM_Range_Ours", "BM_Range_Vips"},
                                         {"BM_Rotate_Ours", "BM_Rotate_Vips"},
                                         {"BM_Histogram_Ours", "BM_Histogram_Vips"},
                                         {"BM_Histogram_Bands", "BM_Histogram_Vips"},
                                         {"BM_Histogram_Counts", "BM_Histogram_Vips"}}) {
            if (m_median.count(ours) && m_median.count(peer) && m_median[peer].real > 0 &&
                m_median[peer].cpu > 0) {
                std::printf("  %-19s / %-17s real %.3f  cpu %.3f\n", ours, peer,
                            m_median[ours].real / m_median[peer].real,
                            m_median[ours].cpu / m_median[peer].cpu);
            }
        }
        std::fflush(stdout);
    }

private:
    struct Times {
        double real = 0;
        double cpu = 0;
    };
    std::map<std::string, Times> m_median;
};

// Resident peak of a child that runs `work` once, in megabytes.
template <typename Work>
double childPeakMB(Work work) {
    const pid_t pid = fork();
    if (pid == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// FNV-1a over bytes, to compare the outputs of two builds.
uint64_t digest(const void* data, size_t n, uint64_t h = 1469598103934665603ull) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Digests of one read of the ICC and histogram filters: the converted samples, and every bin,
// count, sum, sum of squares and extreme of the histogram.
void reportDigests() {
    QNIApplyColorProfileFilter* icc = QNIApplyColorProfileFilter::create();
    uint64_t iccDigest = 0;
    if (icc->initialize(rgb8(), openProfile(kRGBProfile), openProfile(kCMYKProfile), false) == 0) {
        QNISceneBuffer out(icc->getPixelProps(), kSide, kSide);
        if (readWhole(*icc, out, kStrip)) {
            iccDigest = 1469598103934665603ull;
            for (uint16_t b = 0; b < out.getNumBands(); ++b)
                iccDigest = digest(out.getBandData(b), size_t(kSide) * kSide, iccDigest);
        }
    }
    icc->release();
    QNIHistogramFilter* hist = QNIHistogramFilter::create();
    uint64_t histDigest = 0;
    if (hist->initialize(rgb8()) == 0) {
        QNISceneBuffer out(hist->getPixelProps(), kSide, kSide);
        if (readWhole(*hist, out, kStrip)) {
            const QNIHistogram& h = *hist->getHistogram();
            histDigest = 1469598103934665603ull;
            for (uint16_t b = 0; b <= h.getNumBands(); ++b) {
                const QNIBandHistogram& band =
                    b < h.getNumBands() ? h.getBandHistogram(b) : h.getCombinedHistogram();
                const QNIBandHistogramStats stats = band.getStats();
                const double values[] = {band.getCount(), band.getSum(), band.getSumSquares(),
                                         stats.minimum, stats.maximum};
                histDigest = digest(band.getBins(), size_t(band.getNumBins()) * 4, histDigest);
                histDigest = digest(values, sizeof(values), histDigest);
            }
        }
    }
    hist->release();
    std::printf("output digests: icc %016llx, histogram %016llx\n",
                static_cast<unsigned long long>(iccDigest),
                static_cast<unsigned long long>(histDigest));
}

void reportPeakMemory() {
    rgb8();
    std::vector<uint8_t> bytes;
    VipsImage* in = vipsImage(rgb8(), VIPS_FORMAT_UCHAR, bytes);
    const double idle = childPeakMB([] {});
    const double ours = childPeakMB([] {
        QNIApplyOrientationFilter* filter = turned();
        QNISceneBuffer out(filter->getPixelProps(), kSide, kSide);
        readWhole(*filter, out, filter->getStripHeight());
    });
    const double vips = childPeakMB([in] {
        VipsImage* out = nullptr;
        vips_rot(in, &out, VIPS_ANGLE_D90, nullptr);
        size_t size = 0;
        g_free(vips_image_write_to_memory(out, &size));
    });
    g_object_unref(in);
    std::printf(
        "orientation 6 peak memory above an idle child: ours %.0f MB, vips %.0f MB "
        "(output buffer of %.0f MB included in both)\n",
        ours - idle, vips - idle, double(kSide) * kSide * 3 / 1048576.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0])) return 1;
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    PairReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Profiling one benchmark alone leaves the digests and the forked measures out.
    if (std::getenv("QN_BENCH_NO_PEAK") == nullptr) {
        reportDigests();
        reportPeakMemory();
    }
    benchmark::Shutdown();
    vips_shutdown();
    return 0;
}
