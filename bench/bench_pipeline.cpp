// Throughput of the pull pipeline itself: a synthetic reader pulled strip by strip into a writer
// that keeps nothing, so the figure is the cost of the protocol, the strip buffers and the
// reader's sample generation.
#include <benchmark/benchmark.h>

#include <memory>

#include "QNINullImageWriter.h"
#include "QNIPixel.h"
#include "QNISyntheticImageReader.h"
#include "RC.h"

using namespace Quenlo;

namespace {

constexpr uint32_t Size = 8192;

// Arguments: bits per sample (8 or 16), strip height.
void BM_PullRgbaImage(benchmark::State& state) {
    const QNIDataType type = state.range(0) == 16 ? QNIDataType::UINT16 : QNIDataType::UINT8;
    RC<QNISyntheticImageReader> reader;
    reader = QNISyntheticImageReader::create();
    reader->release();
    if (reader->initialize(Size, Size, QNIPixel(QNIColorSpace::RGBA, 4, type)) != QN_STS_SUCCESS) {
        state.SkipWithError("reader");
        return;
    }
    std::unique_ptr<QNINullImageWriter> writer(QNINullImageWriter::create());
    writer->initialize(reader.get());
    writer->setStripHeight(static_cast<uint32_t>(state.range(1)));
    const QNIScene scene(0, 0, Size, Size, 1);
    for (auto _ : state) {
        if (writer->write(scene) != QN_STS_SUCCESS) {
            state.SkipWithError("write");
            return;
        }
        benchmark::DoNotOptimize(writer->getNumPixelsWritten());
    }
    const double pixels = double(Size) * Size;
    state.counters["Mpixel/s"] =
        benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels) * 4 *
                            (state.range(0) / 8));
}

}  // namespace

BENCHMARK(BM_PullRgbaImage)
    ->ArgNames({"bits", "strip"})
    ->Args({8, 16})
    ->Args({8, 256})
    ->Args({16, 16})
    ->Args({16, 256})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
