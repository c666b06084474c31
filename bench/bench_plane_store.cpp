// Opening and indexing a large data-first file (16k × 16k, subblocks of 64, synthetic planes
// from the test writer) with and without a contents packet, in both memory models: time, bytes
// read, table memory; then partial-table lookups of the finest subband left to right against
// random order.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>

#include "../tests/ombrix/container/QG4TestWriter.cpp"
#include "QG3FilePlaneStore.h"
#include "QG3FilePlaneStoreClient.h"
#include "QG3FileSimpleContainer.h"
#include "QG3FileSimpleImageSource.h"
#include "QG3FileSimplePlaneSource.h"
#include "QNIOMemStream.h"
#include "QNIOStreamUtils.h"

using namespace Quenlo;

namespace {

constexpr uint32_t kSize = 16384;

// A memory stream over shared bytes that counts what all its duplicates read.
class CountedStream : public QNIOMemStream {
public:
    // Holds references only, so the byte vector and the counter must outlive this stream and each
    // duplicate made from it. The stream is opened here, which makes a new or duplicated one ready
    // to read at once.
    CountedStream(std::vector<uint8_t>& bytes, uint64_t& counter)
        : m_bytes(bytes), m_counter(counter) {
        initialize(bytes.data(), bytes.size());
        open();
    }
    // Adds the bytes actually delivered, not the bytes asked for, so a read cut short at the end
    // of the data is not overcounted. The counter is a plain integer, so streams sharing it must
    // not be read from several threads at once.
    uint32_t read(void* buffer, uint32_t count) override {
        const uint32_t got = QNIOMemStream::read(buffer, count);
        m_counter += got;
        return got;
    }
    QNIOStreamInf* duplicate() override { return new CountedStream(m_bytes, m_counter); }

private:
    std::vector<uint8_t>& m_bytes;
    uint64_t& m_counter;
};

// Writes each of the two variants on its first request and keeps it for the life of the process,
// so callers fetch it before their timed loop. If writing fails the vector stays empty: callers
// must check for that, and a later call tries again.
std::vector<uint8_t>& file(bool contents) {
    static std::vector<uint8_t> files[2];
    std::vector<uint8_t>& bytes = files[contents];
    if (bytes.empty()) {
        QG4Test::Options options;
        options.subblockSize = 64;
        options.levels = 5;
        options.contents = contents;
        QNIOStreamInf* out = QNIOStreamUtils::openTempStream();
        if (QG4Test::writeSynthetic(kSize, kSize, 1, options, *out) == 0) {
            // The position after writing serves as the file length, so it has to be taken before
            // the seek back to the start.
            const int64_t end = out->tell();
            bytes.resize(size_t(end));
            out->seek(0, QN_IO_SEEK_DIR_BEG);
            out->read(bytes.data(), uint32_t(end));
        }
        QNIOStreamUtils::closeStream(out);
    }
    return bytes;
}

// Each member refers to the one above it. Destruction runs in reverse order of declaration, so the
// planes go first and the counter last; keep this order when adding members.
struct Opened {
    uint64_t counter = 0;
    std::unique_ptr<CountedStream> stream;
    std::unique_ptr<QG3FileSimpleContainer> container;
    std::unique_ptr<QG3FileSimpleImageSource> image;
    std::unique_ptr<QG3FileSimplePlaneSource> planes;

    // Initializes each layer before building the next one on it. At the first failure it returns
    // false and the later pointers stay null, so use planes only after true.
    bool open(std::vector<uint8_t>& bytes, QG3MemoryModel model) {
        stream = std::make_unique<CountedStream>(bytes, counter);
        container = std::make_unique<QG3FileSimpleContainer>(*stream, true);
        if (container->initialize() != 0) return false;
        image = std::make_unique<QG3FileSimpleImageSource>(*container, 0);
        if (image->initialize() != 0) return false;
        planes = std::make_unique<QG3FileSimplePlaneSource>(*image, model);
        return planes->initialize() == 0;
    }
};

void BM_OpenAndIndex(benchmark::State& state) {
    const bool contents = state.range(0) != 0;
    const QG3MemoryModel model = state.range(1) ? QG3_MEMORY_MODEL_PARTIAL : QG3_MEMORY_MODEL_FULL;
    std::vector<uint8_t>& bytes = file(contents);
    if (bytes.empty()) {
        state.SkipWithError("no file");
        return;
    }
    uint64_t read = 0, memory = 0;
    for (auto _ : state) {
        // Made anew in each iteration, so the counter starts at 0 and the reported values are
        // those of one opening. Tearing the chain down is timed too.
        Opened opened;
        if (!opened.open(bytes, model)) {
            state.SkipWithError("open failed");
            return;
        }
        read = opened.counter;
        memory = opened.planes->getFilePlaneStore()->getMemoryUsage();
    }
    state.counters["file_MB"] = double(bytes.size()) / 1e6;
    state.counters["bytes_read"] = double(read);
    state.counters["table_bytes"] = double(memory);
}
BENCHMARK(BM_OpenAndIndex)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"contents", "partial"})
    ->Unit(benchmark::kMillisecond);

// Every subblock of the finest high-x subband through one client of the partial table.
void BM_PartialLookups(benchmark::State& state) {
    const bool random = state.range(0) != 0;
    std::vector<uint8_t>& bytes = file(false);
    Opened opened;
    if (bytes.empty() || !opened.open(bytes, QG3_MEMORY_MODEL_PARTIAL)) {
        state.SkipWithError("open failed");
        return;
    }
    std::unique_ptr<QG3FilePlaneStoreClient> client(opened.planes->createFilePlaneStoreClient());
    const QG3ImageInfo& info = opened.planes->getImageInfo();
    // With 5 levels this gives 4 * 5 - 2 = 18.
    const uint8_t subband = uint8_t(4 * info.getNumLevels() - 2);
    const auto& sb = info.getSubband(subband);
    std::vector<uint32_t> order(uint32_t(sb.subblockRows) * sb.subblockColumns);
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // The fixed seed gives the same shuffled order in repeated runs of one build.
    if (random) std::shuffle(order.begin(), order.end(), std::mt19937(3));
    QG3SubblockData data;
    data.init(1);
    // Taken after opening and creating the client, so only bytes read by the lookups count. The
    // same client serves all iterations, and the reported figure is the mean over them.
    const uint64_t before = opened.counter;
    for (auto _ : state) {
        for (uint32_t index : order) {
            if (client->getSubblockData(subband, index, data, true) != 0) {
                state.SkipWithError("read failed");
                return;
            }
        }
    }
    state.counters["subblocks"] = double(order.size());
    state.counters["subblocks_per_s"] =
        benchmark::Counter(double(order.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes_read_per_pass"] =
        double(opened.counter - before) / double(state.iterations());
}
BENCHMARK(BM_PartialLookups)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond);

}  // namespace
