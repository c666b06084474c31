// Throughput of scene buffer transfers, fills, compositing and no-data merges on strips of
// 8192 x 64 pixels.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "QNIDataTypeDispatch.h"
#include "QNIMask.h"
#include "QNISceneBuffer.h"

using namespace Quenlo;

namespace {

constexpr uint32_t kCols = 8192;
constexpr uint32_t kRows = 64;

// Pixels are counted with getNumCols(), not getTotalNumCols(), so extra columns do not raise the
// figure. Bytes cover the bands of a pixel together: 8192 x 64 pixels of three one-byte bands are
// 1,572,864 bytes per iteration.
void reportPixels(benchmark::State& state, const QNISceneBuffer& buf) {
    const int64_t pixels = int64_t(state.iterations()) * buf.getNumCols() * buf.getNumRows();
    state.SetBytesProcessed(pixels * buf.getPixelProps().getNumBytes());
    state.counters["pixels"] = benchmark::Counter(double(pixels), benchmark::Counter::kIsRate);
}

// Deterministic, varied samples.
void scramble(QNISceneBuffer& buf) {
    uint32_t seed = 12345;
    for (uint16_t b = 0; b < buf.getNumBands(); ++b) {
        const uint32_t w = buf.getPixelProps().getSample(b).getNumBytes();
        uint8_t* plane = static_cast<uint8_t*>(buf.getBandData(b));
        // Counts bytes, not samples, so the same loop fills samples of any width. Bits 16 to 23 of
        // the seed are used because the lowest bits repeat with short periods.
        for (uint64_t i = 0; i < uint64_t(buf.getTotalNumCols()) * buf.getNumRows() * w; ++i) {
            seed = seed * 1103515245u + 12345u;
            plane[i] = uint8_t(seed >> 16);
        }
    }
}

// Four bands give RGBA and any other count gives RGB, so callers pass 3 or 4. The type arrives as
// a plain benchmark argument and is cast to the enum here.
QNIPixel pixelOf(int type, int bands) {
    const QNIColorSpace space = bands == 4 ? QNIColorSpace::RGBA : QNIColorSpace::RGB;
    return QNIPixel(space, uint16_t(bands), QNIDataType(type));
}

void BM_ImportBSQ(benchmark::State& state) {
    QNISceneBuffer buf(pixelOf(int(state.range(0)), 3), kCols, kRows);
    // Packed tightly, with no padding between rows. It is filled before timing, so its memory
    // pages are already in place when the first iteration runs.
    std::vector<uint8_t> packed(uint64_t(buf.getPixelProps().getNumBytes()) * kCols * kRows, 7);
    for (auto _ : state) {
        buf.importDataBSQ(static_cast<const void*>(packed.data()));
        benchmark::ClobberMemory();
    }
    reportPixels(state, buf);
}

void BM_ExportBSQ(benchmark::State& state) {
    QNISceneBuffer buf(pixelOf(int(state.range(0)), 3), kCols, kRows);
    std::vector<uint8_t> packed(uint64_t(buf.getPixelProps().getNumBytes()) * kCols * kRows);
    void* data = packed.data();
    for (auto _ : state) {
        buf.exportDataBSQ(data);
        benchmark::ClobberMemory();
    }
    reportPixels(state, buf);
}

void BM_ImportBIP(benchmark::State& state) {
    QNISceneBuffer buf(pixelOf(int(state.range(0)), int(state.range(1))), kCols, kRows);
    std::vector<uint8_t> packed(uint64_t(buf.getPixelProps().getNumBytes()) * kCols * kRows, 7);
    for (auto _ : state) {
        // The samples of one pixel lie side by side here, so the import has to spread each pixel
        // over the band planes, whereas BSQ data holds one band after another.
        buf.importDataBIP(packed.data());
        benchmark::ClobberMemory();
    }
    reportPixels(state, buf);
}

void BM_ExportBIP(benchmark::State& state) {
    QNISceneBuffer buf(pixelOf(int(state.range(0)), int(state.range(1))), kCols, kRows);
    scramble(buf);
    std::vector<uint8_t> packed(uint64_t(buf.getPixelProps().getNumBytes()) * kCols * kRows);
    for (auto _ : state) {
        buf.exportDataBIP(packed.data(), buf.getNumBands());
        benchmark::ClobberMemory();
    }
    reportPixels(state, buf);
}

void BM_Fill(benchmark::State& state) {
    const QNIPixel pixel = pixelOf(int(state.range(0)), 3);
    QNISceneBuffer buf(pixel, kCols, kRows);
    QNIPixel value = pixel;
    value.setSampleValuesFromDouble(1);
    for (auto _ : state) {
        buf.fill(value);
        benchmark::ClobberMemory();
    }
    reportPixels(state, buf);
}

// Straight RGBA over straight RGBA through a mask of one run per row, every data type.
void BM_CompositeImport(benchmark::State& state) {
    const QNIPixel pixel = pixelOf(int(state.range(0)), 4);
    QNISceneBuffer src(pixel, kCols, kRows), dst(pixel, kCols, kRows);
    scramble(src);
    scramble(dst);
    for (auto _ : state) {
        // The destination is not restored between iterations, so each pass works on the result of
        // the one before.
        dst.importData(nullptr, src, true, 0.75f);
        benchmark::ClobberMemory();
    }
    reportPixels(state, dst);
}

// UINT8 RGB: every fourth source pixel is no-data; the destination has its own no-data value.
void BM_Merge(benchmark::State& state) {
    const QNIPixelFillMethod method = QNIPixelFillMethod(state.range(0));
    const QNIPixel pixel = pixelOf(int(QNIDataType::UINT8), 3);
    QNISceneBuffer src(pixel, kCols, kRows), dst(pixel, kCols, kRows);
    scramble(src);
    scramble(dst);
    for (uint32_t r = 0; r < kRows; ++r) {
        // One pixel in four, 2048 of the 8192 in a row, is zeroed in all three bands, so that the
        // pixel is zero as a whole. The zeroed pixels sit at columns 0, 4, 8 and so on, so the two
        // kinds of pixel alternate at short range.
        for (uint32_t c = 0; c < kCols; c += 4) {
            for (uint16_t b = 0; b < 3; ++b) *static_cast<uint8_t*>(src.getSample(c, r, b)) = 0;
        }
    }
    QNIPixel srcNoData = pixel, dstNoData = pixel;
    // Only the destination value is set here; srcNoData keeps the sample values that pixel was
    // built with.
    dstNoData.setSampleValuesUint8(255);
    for (auto _ : state) {
        dst.mergeData(method, src, &srcNoData, &dstNoData, 1.0,
                      QNISceneBuffer::DefaultFuzzyThreshold, true, 1.0f);
        benchmark::ClobberMemory();
    }
    reportPixels(state, dst);
}

// Passes the numbers 1 to 8, which pixelOf() casts to QNIDataType, so renumbering that enum
// changes what is measured.
void dataTypes(benchmark::internal::Benchmark* b) {
    for (int t = 1; t <= 8; ++t) b->Arg(t);
}

}  // namespace

BENCHMARK(BM_ImportBSQ)->Arg(1)->Arg(3)->Arg(7);
BENCHMARK(BM_ExportBSQ)->Arg(1)->Arg(3)->Arg(7);
// The first number is the data type, the second the band count.
BENCHMARK(BM_ImportBIP)->Args({1, 3})->Args({1, 4})->Args({3, 3})->Args({7, 3});
BENCHMARK(BM_ExportBIP)->Args({1, 3})->Args({1, 4})->Args({3, 3})->Args({7, 3});
BENCHMARK(BM_Fill)->Arg(1)->Arg(3)->Arg(8);
BENCHMARK(BM_CompositeImport)->Apply(dataTypes);
BENCHMARK(BM_Merge)->Arg(0)->Arg(1);
