// QG2 decoding speed: a 4096 x 4096 RGB file, made by the test writer, decoded top to bottom at
// strip heights 16 and 64. Reports Mpixel/s and how often records were begun from their start
// (once each: "starts" equals "records") and resumed from a restart state.

#include <benchmark/benchmark.h>

#include "../tests/ombrix/reader/qg2/QG2TestWriter.cpp"

using namespace Quenlo;

namespace {

constexpr uint32_t kSize = 4096;

const QG2TestFile& benchFile() {
    static const QG2TestFile file = [] {
        QG2TestOptions options;
        options.levels = 5;
        options.blockSize = 256;
        options.recordWidth = 64;
        options.recordHeight = 32;
        options.binWidth = 2.0f;
        return writeQG2(makeTestImage(kSize, kSize, 3), options);
    }();
    return file;
}

void BM_QG2DecodeTopToBottom(benchmark::State& state) {
    const QG2TestFile& file = benchFile();
    const uint32_t stripHeight = uint32_t(state.range(0));
    uint64_t starts = 0, resumes = 0;
    for (auto _ : state) {
        QNIOMemStream stream;
        stream.initialize(const_cast<uint8_t*>(file.bytes.data()), file.bytes.size());
        stream.open();
        QG2FileDBInfo info(&stream, nullptr, false, true, false);
        if (info.init() != 0) {
            state.SkipWithError("init failed");
            return;
        }
        QG2DBInfo* database = &info;
        QG2Decoder decoder(database, nullptr);
        decoder.initialize();
        decoder.begin({0, 0, int(kSize) - 1, int(kSize) - 1}, 0, stripHeight);
        QNISceneBuffer buffer(QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8), kSize,
                              stripHeight);
        for (uint32_t s = 0; s < decoder.getNumStrips(); ++s)
            if (decoder.decodeStrip(buffer) != 0) {
                state.SkipWithError("decode failed");
                return;
            }
        starts = decoder.getRestartList().getNumStarts();
        resumes = decoder.getRestartList().getNumResumes();
        decoder.end();
        benchmark::DoNotOptimize(buffer.getBandData(0));
    }
    state.counters["Mpixel/s"] = benchmark::Counter(double(kSize) * kSize / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
    state.counters["records"] = double(file.numRecords);
    state.counters["starts"] = double(starts);
    state.counters["resumes"] = double(resumes);
}

}  // namespace

BENCHMARK(BM_QG2DecodeTopToBottom)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(2);
