// Pixel kernels and the histogram counter against libvips on one 4096 x 4096 8-bit RGB image
// in memory, libvips on one thread with its operation cache off. Each benchmark runs ours and
// libvips' operation in the same iteration and reports both in Mpixel/s and the ratio of our
// time to libvips' (below 1: ours is faster). Ours runs a kernel over the whole image in one
// apply (the padded kernels from a copy with its border replicated); libvips writes its result
// to a memory image (recomb's result is float, as it gives it).
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "QNIHistogram.h"
#include "QNIHistogramFilter.h"
#include "QNISceneBuffer.h"
#include "QNISyntheticImageReader.h"
#include "QNIUniformAffineKernel.h"
#include "QNIUniformBoxKernel.h"
#include "QNIUniformConvolutionKernel.h"
#include "QNIUniformPerBandKernel.h"
#include "RC.h"

using namespace Quenlo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kSide = 4096;
const QNIPixel kRGB(QNIColorSpace::RGB, 3, QNIDataType::UINT8);

// The image once: our band-sequential buffer, the same pixels interleaved for libvips, and a
// copy with a border of 2 replicated pixels for the padded kernels.
struct Image {
    Image() : planes(kRGB, kSide, kSide), padded(kRGB, kSide + 4, kSide + 4) {
        interleaved.resize(size_t(kSide) * kSide * 3);
        // A fixed seed gives the same pixels on every run. It must not be zero: the three xorshift
        // steps below would then yield zero for ever and the noise would vanish.
        uint32_t seed = 2463534242u;
        for (uint32_t r = 0; r < kSide; ++r) {
            for (uint32_t c = 0; c < kSide; ++c) {
                for (uint16_t b = 0; b < 3; ++b) {
                    seed ^= seed << 13;
                    seed ^= seed >> 17;
                    seed ^= seed << 5;
                    // Smooth structure plus noise, like a photograph.
                    const uint8_t v = uint8_t((c / 16 + r / 8 + b * 60 + (seed & 31)) & 255);
                    *static_cast<uint8_t*>(planes.getSample(c, r, b)) = v;
                    // Bands lie next to each other within a pixel, as libvips expects. Column 2,
                    // row 1, band 1 goes to (4096 + 2) * 3 + 1 = 12295.
                    interleaved[(size_t(r) * kSide + c) * 3 + b] = v;
                }
            }
        }
        for (uint32_t r = 0; r < kSide + 4; ++r) {
            // Coordinates in the padded copy are 2 ahead of the picture's and are clamped to its
            // edge: rows 0, 1 and 2 all take row 0, and row 4099 takes row 4095. The cast to int
            // comes before the subtraction, since an unsigned 0 - 2 would wrap round and pick the
            // last row instead of the first.
            const uint32_t sr = std::min(std::max(int(r) - 2, 0), int(kSide) - 1);
            for (uint32_t c = 0; c < kSide + 4; ++c) {
                const uint32_t sc = std::min(std::max(int(c) - 2, 0), int(kSide) - 1);
                for (uint16_t b = 0; b < 3; ++b) {
                    *static_cast<uint8_t*>(padded.getSample(c, r, b)) =
                        *static_cast<uint8_t*>(planes.getSample(sc, sr, b));
                }
            }
        }
        // libvips refers to these bytes without copying them, so `interleaved` must not be resized
        // or freed while the image lives. The destructor body drops the image before the members
        // are destroyed.
        vips = vips_image_new_from_memory(interleaved.data(), interleaved.size(), kSide, kSide, 3,
                                          VIPS_FORMAT_UCHAR);
        stage = QNISyntheticImageReader::create();
        stage->initialize(kSide, kSide, kRGB);
        stage->release();
    }
    ~Image() { g_object_unref(vips); }

    QNISceneBuffer planes;
    QNISceneBuffer padded;
    std::vector<uint8_t> interleaved;
    VipsImage* vips = nullptr;
    RC<QNISyntheticImageReader> stage;
};

Image& image() {
    // Built on the first call and never deleted, so the one copy of the pixels serves all the
    // benchmarks.
    static Image* theImage = [] {
        if (VIPS_INIT("bench_kernels")) std::abort();
        vips_concurrency_set(1);
        // Every iteration repeats the same operation on the same input; with the cache on, libvips
        // could return an earlier result and the timing would show no work.
        vips_cache_set_max(0);
        return new Image();
    }();
    return *theImage;
}

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Writes a lazy libvips result to memory, so it is computed; false on failure.
bool evaluate(VipsImage* out) {
    // Takes over the caller's reference to `out` and drops it on success and on failure, so the
    // callers must not touch `out` afterwards. They call this after `&&`, so an operation that
    // failed never gets here.
    VipsImage* memory = vips_image_new_memory();
    const bool ok = vips_image_write(out, memory) == 0;
    g_object_unref(memory);
    g_object_unref(out);
    return ok;
}

// Values are given row by row, w * h of them, and are copied, so a temporary vector will do. A
// convolution divides its sum by `scale`: nine pixels of 100 under a 3 x 3 mask of ones with scale
// 9 give 900 / 9 = 100. The caller must unref the result.
VipsImage* matrixOf(int w, int h, const std::vector<double>& values, double scale) {
    VipsImage* m = vips_image_new_matrix_from_array(w, h, values.data(), int(values.size()));
    vips_image_set_double(m, "scale", scale);
    vips_image_set_double(m, "offset", 0);
    return m;
}

struct Pair {
    double ours = 0;
    double peer = 0;
};

void report(benchmark::State& state, const Pair& total) {
    // The times are sums over all iterations, so the pixels are too: 5 iterations make about 83.9
    // Mpixel, and 0.5 s in total gives about 168 Mpixel/s.
    const double pixels = double(kSide) * kSide * double(state.iterations());
    state.counters["ours_Mpix_s"] = pixels / total.ours / 1e6;
    state.counters["vips_Mpix_s"] = pixels / total.peer / 1e6;
    state.counters["ours_over_vips"] = total.ours / total.peer;
}

// Runs our kernel in place (on a fresh copy each time) or from the padded copy, then the
// libvips operation `peer`, once per iteration.
template <class Peer>
void runPair(benchmark::State& state, QNIPixelTransformKernel& kernel, Peer peer) {
    Image& img = image();
    // The padding may be at most 2 each way, the border that Image replicates. A larger one would
    // make 2 - pad negative, and its cast to uint32_t a huge offset.
    const QNIGeomDim<int32_t> pad = kernel.getPadding();
    const QNIScene scene(0, 0, kSide, kSide, 1);
    if (kernel.begin(img.stage.get(), scene, kRGB) != 0) {
        state.SkipWithError("begin failed");
        return;
    }
    QNISceneBuffer work(kRGB, kSide, kSide);
    const QNIPixelTransformKernel::Rect whole{0, 0, int(kSide) - 1, int(kSide) - 1};
    // Both corners are inclusive and relative to the picture: a padding of 1 gives -1 to 4096,
    // which is 4098 columns, matching the size of the window below.
    const QNIPixelTransformKernel::Rect border{-pad.width, -pad.height, int(kSide) - 1 + pad.width,
                                               int(kSide) - 1 + pad.height};
    // The padded copy's window for this kernel's border.
    QNISceneBuffer source(img.padded, uint32_t(2 - pad.width), uint32_t(2 - pad.height),
                          kSide + 2 * uint32_t(pad.width), kSide + 2 * uint32_t(pad.height));
    Pair total;
    for (auto _ : state) {
        if (pad.width == 0 && pad.height == 0) {
            state.PauseTiming();
            // The kernel overwrites `work`, so the picture is restored each time; otherwise the
            // second iteration would transform the first one's output. The copy is in neither
            // side's total.
            work.importData(img.planes);
            state.ResumeTiming();
            const auto a = Clock::now();
            kernel.apply(whole, work, whole, work);
            total.ours += seconds(a, Clock::now());
        } else {
            const auto a = Clock::now();
            // Source and result are separate buffers here, so nothing needs restoring between
            // iterations.
            kernel.apply(border, source, whole, work);
            total.ours += seconds(a, Clock::now());
        }
        benchmark::DoNotOptimize(work.getBandData(0));
        const auto b = Clock::now();
        if (!peer(img.vips)) state.SkipWithError("libvips failed");
        total.peer += seconds(b, Clock::now());
    }
    kernel.end();
    report(state, total);
}

void BM_Saturate_vs_recomb(benchmark::State& state) {
    std::unique_ptr<QNIUniformAffineKernel> k(QNIUniformAffineKernel::create(kRGB));
    k->pushSaturate(0.5);
    std::vector<double> m;
    // recomb wants a row per output band and a column per input band, hence the swapped indices:
    // getTransform(2, 0) becomes row 0, column 2, the weight of input band 2 in output band 0.
    for (uint16_t i = 0; i < 3; ++i) {
        for (uint16_t j = 0; j < 3; ++j) m.push_back(k->getTransform(j, i));
    }
    VipsImage* matrix = matrixOf(3, 3, m, 1);
    runPair(state, *k, [&](VipsImage* in) {
        VipsImage* out = nullptr;
        return vips_recomb(in, &out, matrix, nullptr) == 0 && evaluate(out);
    });
    g_object_unref(matrix);
}

void boxPair(benchmark::State& state, int size) {
    std::unique_ptr<QNIUniformBoxKernel> k(QNIUniformBoxKernel::create(kRGB));
    k->setBox(size, size, -1);
    // A mask of ones divided by its own count, 9 for size 3 and 25 for size 5, is the mean of the
    // box. Whole-number weights let libvips use its integer path without loss.
    VipsImage* mask =
        matrixOf(size, size, std::vector<double>(size_t(size) * size, 1.0), double(size) * size);
    runPair(state, *k, [&](VipsImage* in) {
        VipsImage* out = nullptr;
        return vips_conv(in, &out, mask, "precision", VIPS_PRECISION_INTEGER, nullptr) == 0 &&
               evaluate(out);
    });
    g_object_unref(mask);
}

void BM_Box3_vs_conv(benchmark::State& state) { boxPair(state, 3); }
void BM_Box5_vs_conv(benchmark::State& state) { boxPair(state, 5); }

void BM_Blur_vs_conv(benchmark::State& state) {
    std::unique_ptr<QNIUniformConvolutionKernel> k(QNIUniformConvolutionKernel::create(kRGB));
    k->setBlur(1, 1);
    std::vector<double> weights;
    // The weights are read back from our kernel, row by row as matrixOf needs them, so both sides
    // convolve with the same mask.
    for (int r = 0; r < k->getHeight(); ++r) {
        for (int c = 0; c < k->getWidth(); ++c) weights.push_back(k->getWeight(r, c));
    }
    VipsImage* mask = matrixOf(k->getWidth(), k->getHeight(), weights, 1);
    runPair(state, *k, [&](VipsImage* in) {
        VipsImage* out = nullptr;
        // Float precision, because the integer path rounds the mask's elements to whole numbers,
        // which would spoil fractional weights.
        return vips_conv(in, &out, mask, "precision", VIPS_PRECISION_FLOAT, nullptr) == 0 &&
               evaluate(out);
    });
    g_object_unref(mask);
}

void BM_BrightnessContrast_vs_maplut(benchmark::State& state) {
    std::unique_ptr<QNIUniformPerBandKernel> k(QNIUniformPerBandKernel::create(kRGB));
    std::vector<uint8_t> table(256);
    // All three bands get the same settings, which is why a table read from band 0 alone is
    // enough: maplut applies a one-band table to every band. Different settings per band would
    // need a three-band table.
    for (uint16_t b = 0; b < 3; ++b) k->setLinearBrightnessAndContrast(b, 25.5, 1.2, 1.0);
    for (int v = 0; v < 256; ++v) table[size_t(v)] = uint8_t(k->lookup(0, v));
    // The table is not copied, so it has to outlive `lut`, which is released before the function
    // returns.
    VipsImage* lut =
        vips_image_new_from_memory(table.data(), table.size(), 256, 1, 1, VIPS_FORMAT_UCHAR);
    runPair(state, *k, [&](VipsImage* in) {
        VipsImage* out = nullptr;
        return vips_maplut(in, &out, lut, nullptr) == 0 && evaluate(out);
    });
    g_object_unref(lut);
}

void BM_Histogram_vs_hist_find(benchmark::State& state) {
    Image& img = image();
    std::unique_ptr<QNIHistogram> h(QNIHistogram::create(kRGB));
    Pair total;
    for (auto _ : state) {
        const auto a = Clock::now();
        QNIHistogramFilter::calculateHistogram(img.planes, 0, 0, kSide, kSide, img.stage.get(), *h);
        total.ours += seconds(a, Clock::now());
        const auto b = Clock::now();
        // hist_find scans the image during the call instead of lazily, so its result needs no
        // evaluate. `out` stays null if it fails, hence the test before the unref.
        VipsImage* out = nullptr;
        if (vips_hist_find(img.vips, &out, nullptr) != 0) state.SkipWithError("libvips failed");
        if (out) g_object_unref(out);
        total.peer += seconds(b, Clock::now());
    }
    report(state, total);
}

}  // namespace

// The iteration counts are fixed, and the library's own time column covers our work and libvips'
// together; compare the two sides by the counters from report.
BENCHMARK(BM_Saturate_vs_recomb)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Box3_vs_conv)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Box5_vs_conv)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Blur_vs_conv)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BrightnessContrast_vs_maplut)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Histogram_vs_hist_find)->Unit(benchmark::kMillisecond)->Iterations(5);
