// Resampler throughput in destination Mpixel/s (one band) per method, for 8-bit and float
// samples, reducing a 2048 x 256 source by 1/1.37 and enlarging a 512 x 64 source by 2.6.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "QNIResampler.h"
#include "QNISceneBuffer.h"

using namespace Quenlo;

namespace {

// Works on band 0, the one band this benchmark uses, from a fixed seed, so each run sees the same
// samples. Values come from bit 16 upwards because the low bits of a generator modulo 2^32 repeat
// with short periods.
void scramble(QNISceneBuffer& buf) {
    uint32_t seed = 12345;
    const uint32_t w = buf.getPixelProps().getSample(0).getNumBytes();
    uint8_t* plane = static_cast<uint8_t*>(buf.getBandData(0));
    const bool real = buf.getPixelProps().getSample(0).getDataType() == QNIDataType::FLOAT32;
    // Takes getTotalNumCols() as the row length, so row r starts at sample r * getTotalNumCols().
    for (uint64_t i = 0; i < uint64_t(buf.getTotalNumCols()) * buf.getNumRows(); ++i) {
        seed = seed * 1103515245u + 12345u;
        if (real) {
            // A 16-bit value over 65535 gives floats from 0 to 1, both ends included.
            reinterpret_cast<float*>(plane)[i] = float(seed >> 16) / 65535.0f;
        } else {
            plane[i * w] = uint8_t(seed >> 16);
        }
    }
}

// range(0): data type, range(1): method, range(2): 0 reduce, 1 enlarge.
void BM_Resample(benchmark::State& state) {
    const QNIDataType type = QNIDataType(state.range(0));
    const QNIResampleMethod method = QNIResampleMethod(state.range(1));
    const bool enlarge = state.range(2) != 0;
    // Source pixels per destination pixel, so a value above 1 reduces. Rounding down keeps the
    // destination within the source: 2048 / 1.37 gives 1494 columns, and 512 enlarged by 2.6 gives
    // 1331.
    const double scale = enlarge ? 1 / 2.6 : 1.37;
    const uint32_t srcCols = enlarge ? 512 : 2048;
    const uint32_t srcRows = enlarge ? 64 : 256;
    const uint32_t dstCols = uint32_t(std::floor(srcCols / scale));
    const uint32_t dstRows = uint32_t(std::floor(srcRows / scale));
    const QNIPixel pixel(QNIColorSpace::GRAYSCALE, 1, type);
    QNISceneBuffer src(pixel, srcCols, srcRows);
    QNISceneBuffer dst(pixel, dstCols, dstRows);
    scramble(src);
    // Created once outside the loop, so the time covers the resample() calls alone.
    std::unique_ptr<QNIResampler> resampler(QNIResampler::create(type, method, true));
    // The corners are inclusive, hence the - 1 on the last column and row.
    const QNIGeomRect<int, true> dstRect{0, 0, int(dstCols) - 1, int(dstRows) - 1};
    const QNIGeomRect<int, true> srcRect{0, 0, int(srcCols) - 1, int(srcRows) - 1};
    for (auto _ : state) {
        resampler->resample(dst, dstRect, src, srcRect, 0, 0, scale, scale);
        benchmark::ClobberMemory();
    }
    const double pixels = double(state.iterations()) * dstCols * dstRows;
    state.counters["Mpixel"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
}

void methodsAndTypes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"type", "method", "enlarge"});
    for (int type : {1, 7}) {
        for (int method : {1, 2, 3}) {
            for (int enlarge : {0, 1}) b->Args({type, method, enlarge});
        }
    }
}

}  // namespace

BENCHMARK(BM_Resample)->Apply(methodsAndTypes);
