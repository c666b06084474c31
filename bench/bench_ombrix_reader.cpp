// Opening an Ombrix file through the reader facade and decoding one 512 x 512 region, at level
// 0 and level 2, with the file kept open (stream usage 2) or reopened per access (3). Reports
// the time per open-and-decode and the bytes read from the file, counted across every
// duplicate of the stream the reader makes. The files are a 2048 x 2048 RGB QG2 file from the
// QG2 test writer, a lossless RGB QG4 file of that size from the container's test writer, and a
// container of four QG2 tiles of 1024 x 1024 read as one mosaic.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "../tests/ombrix/container/QG4TestWriter.cpp"
#include "../tests/ombrix/reader/QG2ContainerWriter.h"
#include "../tests/ombrix/reader/qg2/QG2TestWriter.cpp"
#include "OmbrixImageReader.h"
#include "QNIODynamicMemStream.h"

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

QG2TestOptions benchOptions() {
    QG2TestOptions options;
    options.levels = 5;
    options.blockSize = 256;
    options.recordWidth = 64;
    options.recordHeight = 32;
    options.binWidth = 2.0f;
    return options;
}

const QG2TestFile& qg2File() {
    static const QG2TestFile file = writeQG2(makeTestImage(kSize, kSize, 3), benchOptions());
    return file;
}

// Four tiles of half the size on a 2 x 2 grid, as embedded QG2 images of one container.
const std::vector<uint8_t>& tiledFile() {
    static const std::vector<uint8_t> file = [] {
        std::vector<std::vector<uint8_t>> tiles;
        const uint32_t tile = kSize / 2;
        for (uint32_t i = 0; i < 4; ++i) {
            const QNIGeoCoord geo(double(tile * (i % 2)), -double(tile * (i / 2)), 1, -1, 0, 0);
            tiles.push_back(
                test::qg2WithGeo(makeTestImage(tile, tile, 3, i + 1), benchOptions(), geo));
        }
        return test::containerOfQG2(tiles);
    }();
    return file;
}

void openAndDecode(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    const int level = int(state.range(0));
    const OmbrixStreamUsage streamUsage = OmbrixStreamUsage(state.range(1));
    auto count = std::make_shared<std::atomic<uint64_t>>(0);
    const uint32_t region = std::min(kRegion, kSize >> level);
    // The region is centred in the image at every level.
    const int origin = int(((kSize >> level) - region) / 2);
    for (auto _ : state) {
        CountedStream stream(bytes, count);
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
    state.counters["file bytes"] = double(bytes.size());
}

std::vector<uint8_t> writeQG4(const QG4Test::Image& image, uint32_t imageNumber, bool version) {
    QG4Test::Options options;
    options.levels = 5;
    options.subblockSize = 64;
    options.imageNumber = imageNumber;
    options.writeVersion = version;
    QNIODynamicMemStream out;
    out.initialize(1 << 20, 2.0f);
    out.open();
    if (QG4Test::write(image, options, out) != 0) return {};
    return std::vector<uint8_t>(out.getBuffer(), out.getBuffer() + out.getLength());
}

// A lossless RGB QG4 file of the same size from the container's test writer.
const std::vector<uint8_t>& qg4File() {
    static const std::vector<uint8_t> file = writeQG4(QG4Test::makeImage(kSize, kSize, 3), 0, true);
    return file;
}

void BM_OpenAndDecodeQG4(benchmark::State& state) {
    if (qg4File().empty()) {
        state.SkipWithError("no QG4 file");
        return;
    }
    openAndDecode(state, qg4File());
}

void BM_OpenAndDecodeQG2(benchmark::State& state) { openAndDecode(state, qg2File().bytes); }
void BM_OpenAndDecodeFourTiles(benchmark::State& state) { openAndDecode(state, tiledFile()); }

// Levels 0 and 2, each with the file kept open and reopened per access.
void usages(benchmark::internal::Benchmark* b) {
    b->ArgNames({"level", "stream usage"})
        ->Args({0, 2})
        ->Args({0, 3})
        ->Args({2, 2})
        ->Args({2, 3})
        ->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_OpenAndDecodeQG2)->Apply(usages);
BENCHMARK(BM_OpenAndDecodeQG4)->Apply(usages);
BENCHMARK(BM_OpenAndDecodeFourTiles)->Apply(usages);

}  // namespace
