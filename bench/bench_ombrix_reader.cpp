// Opening an Ombrix file through the reader facade and decoding one 512 x 512 region, at level
// 0 and level 2, with the file kept open (stream usage 2) or reopened per access (3). Reports
// the time per open-and-decode and the bytes read from the file, counted across every
// duplicate of the stream the reader makes. The file is a 2048 x 2048 RGB QG2 file from the
// QG2 test writer.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "../tests/ombrix/reader/qg2/QG2TestWriter.cpp"
#include "OmbrixImageReader.h"

using namespace Quenlo;

namespace {

constexpr uint32_t kSize = 2048;
constexpr uint32_t kRegion = 512;

// A memory stream whose duplicates add to the same byte counter.
class CountedStream : public QNIOMemStream {
public:
    CountedStream(const std::vector<uint8_t>& bytes, std::shared_ptr<std::atomic<uint64_t>> count)
        : m_bytes(bytes), m_count(std::move(count)) {
        initialize(const_cast<uint8_t*>(m_bytes.data()), m_bytes.size());
    }
    uint32_t read(void* buffer, uint32_t count) override {
        const uint32_t got = QNIOMemStream::read(buffer, count);
        *m_count += got;
        return got;
    }
    QNIOStreamInf* duplicate() override { return new CountedStream(m_bytes, m_count); }

private:
    const std::vector<uint8_t>& m_bytes;
    std::shared_ptr<std::atomic<uint64_t>> m_count;
};

const QG2TestFile& qg2File() {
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

void BM_OpenAndDecodeQG2(benchmark::State& state) {
    const int level = int(state.range(0));
    const OmbrixStreamUsage streamUsage = OmbrixStreamUsage(state.range(1));
    const QG2TestFile& file = qg2File();
    auto count = std::make_shared<std::atomic<uint64_t>>(0);
    const uint32_t region = std::min(kRegion, kSize >> level);
    // The region starts at a quarter of the image at every level.
    const int origin = int((kSize >> level) / 4);
    for (auto _ : state) {
        CountedStream stream(file.bytes, count);
        stream.open();
        OmbrixImageReader* reader = OmbrixImageReader::create();
        if (reader->initialize(&stream, nullptr, 1, streamUsage) != 0) {
            reader->release();
            state.SkipWithError("open failed");
            return;
        }
        QNISceneBuffer buffer(reader->getPixelProps(), region, region);
        const QNStatus status =
            reader->read(QNIScene(origin, origin, region, region, std::ldexp(1.0, -level)), buffer);
        reader->release();
        if (status != 0) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(buffer.getBandData(0));
    }
    state.counters["bytes read"] =
        benchmark::Counter(double(*count), benchmark::Counter::kAvgIterations);
    state.counters["file bytes"] = double(file.bytes.size());
}

BENCHMARK(BM_OpenAndDecodeQG2)
    ->ArgNames({"level", "stream usage"})
    ->Args({0, 2})
    ->Args({0, 3})
    ->Args({2, 2})
    ->Args({2, 3})
    ->Unit(benchmark::kMillisecond);

}  // namespace
