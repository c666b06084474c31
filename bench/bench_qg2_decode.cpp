// QG2 decoding speed: a 4096 x 4096 RGB file, made by the test writer, decoded top to bottom at
// strip heights 16 and 64 on one thread. Reports Mpixel/s and how often records were begun from
// their start (once each: "starts" equals "records") and resumed from a restart state. Beside it
// OpenJPEG decodes the same image coded with its 9/7 wavelet at the same compression ratio (its
// argument only pairs the rows); the run ends with the ratio of the times. A checksum of the
// decoded pixels goes to stderr, so two builds can be compared for identical output.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "../tests/ombrix/reader/qg2/QG2TestWriter.cpp"
#include "OpenJpegPeer.h"

using namespace Quenlo;

namespace {

constexpr uint32_t kSize = 4096;

struct Files {
    QG2TestFile qg2;
    std::vector<uint8_t> j2k;
    double ratio = 0;
};

const Files& benchFiles() {
    static const Files files = [] {
        Files f;
        QG2TestOptions options;
        options.levels = 5;
        options.blockSize = 256;
        options.recordWidth = 64;
        options.recordHeight = 32;
        options.binWidth = 2.0f;
        const QG2TestImage image = makeTestImage(kSize, kSize, 3);
        f.qg2 = writeQG2(image, options);
        f.ratio = 3.0 * kSize * kSize / double(f.qg2.bytes.size());
        std::vector<uint8_t> planes[3];
        for (int b = 0; b < 3; ++b)
            planes[b].assign(image.planes[b].begin(), image.planes[b].end());
        f.j2k = OpenJpegPeer::encode(kSize, kSize, planes, 5, 1, float(f.ratio)).bytes;
        std::fprintf(stderr, "QG2 %zu bytes (1:%.2f), J2K 9/7 %zu bytes\n", f.qg2.bytes.size(),
                     f.ratio, f.j2k.size());
        return f;
    }();
    return files;
}

// Decodes the file top to bottom; with a checksum, folds every strip's pixels into it.
QNStatus decodeAll(uint32_t stripHeight, uint64_t* starts, uint64_t* resumes, uint64_t* checksum) {
    const QG2TestFile& file = benchFiles().qg2;
    QNIOMemStream stream;
    stream.initialize(const_cast<uint8_t*>(file.bytes.data()), file.bytes.size());
    stream.open();
    QG2FileDBInfo info(&stream, nullptr, false, true, false);
    if (QNStatus s = info.init()) return s;
    QG2DBInfo* database = &info;
    QG2Decoder decoder(database, nullptr);
    decoder.initialize();
    decoder.begin({0, 0, int(kSize) - 1, int(kSize) - 1}, 0, stripHeight);
    QNISceneBuffer buffer(QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8), kSize, stripHeight);
    for (uint32_t s = 0; s < decoder.getNumStrips(); ++s) {
        if (QNStatus status = decoder.decodeStrip(buffer)) return status;
        if (!checksum) continue;
        for (uint16_t b = 0; b < 3; ++b) {
            const auto* p = static_cast<const uint8_t*>(buffer.getBandData(b));
            for (size_t i = 0; i < size_t(kSize) * stripHeight; ++i)
                *checksum = (*checksum ^ p[i]) * 1099511628211ull;
        }
    }
    if (starts) *starts = decoder.getRestartList().getNumStarts();
    if (resumes) *resumes = decoder.getRestartList().getNumResumes();
    decoder.end();
    benchmark::DoNotOptimize(buffer.getBandData(0));
    return QN_STS_SUCCESS;
}

void BM_QG2DecodeTopToBottom(benchmark::State& state) {
    const uint32_t stripHeight = uint32_t(state.range(0));
    uint64_t starts = 0, resumes = 0;
    for (auto _ : state) {
        if (decodeAll(stripHeight, &starts, &resumes, nullptr) != 0) {
            state.SkipWithError("decode failed");
            return;
        }
    }
    uint64_t checksum = 1469598103934665603ull;
    decodeAll(stripHeight, nullptr, nullptr, &checksum);
    std::fprintf(stderr, "strip height %u: pixel checksum %016llx\n", stripHeight,
                 static_cast<unsigned long long>(checksum));
    state.counters["Mpixel/s"] = benchmark::Counter(double(kSize) * kSize / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
    state.counters["records"] = double(benchFiles().qg2.numRecords);
    state.counters["starts"] = double(starts);
    state.counters["resumes"] = double(resumes);
}

void BM_OpenJPEG97(benchmark::State& state) {
    for (auto _ : state) {
        const OpenJpegPeer::ImagePtr image = OpenJpegPeer::decode(benchFiles().j2k, 1);
        if (!image) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(image->comps[0].data);
    }
    state.counters["Mpixel/s"] = benchmark::Counter(double(kSize) * kSize / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_QG2DecodeTopToBottom)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenJPEG97)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    OpenJpegPeer::RatioReporter reporter("BM_QG2DecodeTopToBottom", "BM_OpenJPEG97");
    return OpenJpegPeer::runWithRatios(argc, argv, reporter, [] { benchFiles(); });
}
