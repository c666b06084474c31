// The LiDAR core library against plain peers in the same run: sample conversions against memcpy
// of the same bytes, small typed stream reads against one pread of the whole file, an in-memory
// R-tree query over 10^6 boxes against a brute-force scan, and the on-disk tree against the
// in-memory one. Ratios (ours/peer) are printed at the end; the machine is shared, so
// wall-clock figures are noisy: compare several repetitions.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "FileIO.h"
#include "PointData.h"
#include "RTree.h"
#include "Stream.h"

using namespace Quenlo;

namespace {

// 2^20 = 1,048,576 samples. Channels and memcpy buffers are both sized from it, so a conversion
// can run the full length from index 0 between two cached channels.
constexpr size_t kSamples = 1 << 20;

// One channel per type, built on first request and kept for the life of the process, so returned
// references stay valid. Asking twice for one type gives the same object: a benchmark pair with
// equal types would convert a channel onto itself.
ChannelData& channelOf(DataType type) {
    static std::map<DataType, ChannelData*> channels;
    ChannelData*& channel = channels[type];
    if (!channel) {
        channel = new ChannelData();
        ChannelInfo info;
        info.init("C", type, 0);
        channel->init(info, kSamples);
        std::memset(channel->getData(), 0, kSamples * DataTypeUtils::byteWidth(type));
        // Small whole values, exact in every type.
        ChannelData bytes;
        ChannelInfo byteInfo;
        byteInfo.init("B", DATATYPE_UINT8, 0);
        bytes.init(byteInfo, kSamples);
        // The product wraps at 256: i = 37 gives 259, stored as 3. Since 7 is odd, all 256 byte
        // values occur before the pattern repeats.
        for (size_t i = 0; i < kSamples; ++i)
            static_cast<uint8_t*>(bytes.getData())[i] = uint8_t(i * 7);
        // Float channels are filled through the scaled form, where 0.0 and 1.0 leave the byte
        // values as they are.
        if (!DataTypeUtils::isFloat(type))
            ChannelData::convert(*channel, 0, bytes, 0, kSamples);
        else
            ChannelData::convert(*channel, 0, bytes, 0, 0.0, 1.0, kSamples);
    }
    return *channel;
}

// range(0): destination type, range(1): source type, range(2): 1 for the scaled form.
void BM_Convert(benchmark::State& state) {
    const DataType dstType = DataType(state.range(0)), srcType = DataType(state.range(1));
    // Both channels are fetched before the loop, so creating and filling them is not timed.
    ChannelData& dst = channelOf(dstType);
    const ChannelData& src = channelOf(srcType);
    for (auto _ : state) {
        if (state.range(2))
            ChannelData::convert(dst, 0, src, 0, 100.0, 0.01, kSamples);
        else
            ChannelData::convert(dst, 0, src, 0, kSamples);
        // Makes the compiler treat the written samples as observed; otherwise it could drop stores
        // that nothing reads.
        benchmark::ClobberMemory();
    }
    // Counts destination bytes only, to match BM_Memcpy at that width: UINT16 to UINT8 counts 1
    // MiB per pass although 2 MiB are read.
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            int64_t(kSamples * DataTypeUtils::byteWidth(dstType)));
    state.SetLabel(std::string(DataTypeUtils::toString(srcType)) + "->" +
                   DataTypeUtils::toString(dstType));
}

// memcpy of the destination's bytes; range(0): the destination's width.
void BM_Memcpy(benchmark::State& state) {
    const size_t bytes = kSamples * size_t(state.range(0));
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// 16 MiB, a multiple of four, so the u32 reader meets 4,194,304 whole values and no partial one at
// the end.
constexpr size_t kFileBytes = 16 << 20;

// Written on the first call and shared by both stream benchmarks, which call it ahead of their
// timed loops. It is never released.
FileIO& fileOf() {
    static FileIO* io = [] {
        FileIO* file = FileIO::create();
        file->init(nullptr);
        std::vector<uint8_t> bytes(kFileBytes);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 31);
        file->pwrite(0, bytes.data(), bytes.size());
        return file;
    }();
    return *io;
}

// Every u32 of the file through a 4096-byte reader.
void BM_StreamReaderU32(benchmark::State& state) {
    FileIO& io = fileOf();
    for (auto _ : state) {
        // A new reader per iteration starts again at the first byte; its set-up is part of the
        // measured time.
        StreamReader reader;
        reader.init(&io, true, 4096);
        // The unsigned sum may wrap harmlessly. It exists so that the values read have a use,
        // which DoNotOptimize then keeps alive.
        uint32_t value, sum = 0;
        while (reader.get(value) == 4) sum += value;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

void BM_PreadWholeFile(benchmark::State& state) {
    FileIO& io = fileOf();
    std::vector<uint8_t> bytes(kFileBytes);
    for (auto _ : state) {
        io.pread(0, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

constexpr int kBoxes = 1000000;

// Small boxes over a 1000 x 1000 x 100 space; a query of 100 x 100 x 10 hits about 0.1%.
const std::vector<Bounds>& boxes() {
    static const std::vector<Bounds> all = [] {
        // The fixed seed repeats the same boxes from run to run.
        std::mt19937 random(17);
        std::uniform_real_distribution<double> x(0, 1000), z(0, 100), size(0, 1);
        std::vector<Bounds> b;
        b.reserve(kBoxes);
        for (int i = 0; i < kBoxes; ++i) {
            const double x0 = x(random), y0 = x(random), z0 = z(random);
            // Braced initialisers are evaluated left to right, so the three size draws come in a
            // fixed order. A box may reach slightly past the space, up to 1001 in x.
            b.push_back({x0, x0 + size(random), y0, y0 + size(random), z0, z0 + size(random)});
        }
        return b;
    }();
    return all;
}

const std::vector<Bounds>& queries() {
    static const std::vector<Bounds> all = [] {
        std::mt19937 random(5);
        // Origins stop at 900 and 90 so that a whole query box stays inside the space; about 1000
        // of the 10^6 boxes are hit.
        std::uniform_real_distribution<double> x(0, 900), z(0, 90);
        std::vector<Bounds> q;
        for (int i = 0; i < 256; ++i) {
            const double x0 = x(random), y0 = x(random), z0 = z(random);
            q.push_back({x0, x0 + 100, y0, y0 + 100, z0, z0 + 10});
        }
        return q;
    }();
    return all;
}

// Boxes go in one at a time, with their index in boxes() as the id.
MemoryRTree& memoryTree() {
    static MemoryRTree* tree = [] {
        MemoryRTree* t = MemoryRTree::create();
        for (int i = 0; i < kBoxes; ++i) t->insert(boxes()[size_t(i)], i);
        return t;
    }();
    return *tree;
}

// Saved from the in-memory tree, so both trees answer for the same boxes. The first call also
// builds that tree if it does not exist yet.
DiskRTree& diskTree() {
    static DiskRTree* tree = [] {
        FileIO* io = FileIO::create();
        io->init(nullptr);
        {
            StreamWriter writer;
            writer.init(io, true, 1 << 16);
            const double scales[3] = {0.001, 0.001, 0.001};
            memoryTree().save(writer, scales);
            // Must come before the file is read back and before io->size() is taken, as the tree
            // is given that size.
            writer.close(true);
        }
        StreamReader reader;
        reader.init(io, true, 4096);
        DiskRTree* t = DiskRTree::create();
        t->init(reader, io->size());
        io->close();  // the creator's open; the tree's iterators open their own
        io->release();
        return t;
    }();
    return *tree;
}

// One iterator serves every query and is rewound before each. The 256 queries are used in turn, so
// iteration 257 repeats the first.
void runQueries(benchmark::State& state, const RTree& tree) {
    ObjectPtr<RTree::Iterator> it(tree.createIterator());
    size_t i = 0;
    int64_t hits = 0, id;
    for (auto _ : state) {
        it->rewind();
        while (it->next(queries()[i], id)) ++hits;
        i = (i + 1) % queries().size();
    }
    // One item is one query, here and in the brute-force scan, which makes the rates directly
    // comparable.
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["hits/query"] = double(hits) / double(state.iterations());
}

void BM_MemoryRTreeQuery(benchmark::State& state) { runQueries(state, memoryTree()); }
void BM_DiskRTreeQuery(benchmark::State& state) { runQueries(state, diskTree()); }

void BM_BruteForceQuery(benchmark::State& state) {
    size_t i = 0;
    int64_t hits = 0;
    for (auto _ : state) {
        const Bounds& q = queries()[i];
        for (const Bounds& b : boxes()) hits += RTree::intersects(b, q);
        i = (i + 1) % queries().size();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    // Averages over however many queries ran. A slow scan may cover only part of the 256, so its
    // figure can differ a little from the trees'.
    state.counters["hits/query"] = double(hits) / double(state.iterations());
}

}  // namespace

// Destination comes first, and printRatios depends on that: it reads the destination type from the
// first number in the benchmark's name.
#define QN_PAIR(dst, src, scaled) ->Args({DATATYPE_##dst, DATATYPE_##src, scaled})
BENCHMARK(BM_Convert)
QN_PAIR(UINT32, UINT16, 0)
QN_PAIR(SINT64, SINT32, 0)
QN_PAIR(UINT8, UINT16, 0)
QN_PAIR(FLOAT64, FLOAT32, 0)
QN_PAIR(FLOAT32, FLOAT64, 0)
QN_PAIR(FLOAT64, SINT32, 1)
QN_PAIR(FLOAT64, UINT16, 1)
QN_PAIR(SINT32, FLOAT64, 1);
// Widths 1, 4 and 8 cover every destination type listed above. A 2-byte destination would find no
// peer and get no ratio line.
BENCHMARK(BM_Memcpy)->Arg(1)->Arg(4)->Arg(8);
BENCHMARK(BM_StreamReaderU32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreadWholeFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryRTreeQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiskRTreeQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BruteForceQuery)->Unit(benchmark::kMicrosecond);

namespace {

// Keeps each run's rate while printing as usual, then prints the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            for (const char* counter : {"bytes_per_second", "items_per_second"}) {
                const auto it = run.counters.find(counter);
                // Runs with the same name overwrite each other, so the last one reported counts.
                if (it != run.counters.end()) m_rates[run.benchmark_name()] = it->second.value;
            }
            // Stored even for a run without a rate, so the at() lookup in printRatios finds a
            // label for every name in m_rates.
            m_labels[run.benchmark_name()] = run.report_label;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Call after all benchmarks have run, since conversions are registered ahead of their memcpy
    // peers. Above 1 means ours is faster: 6 GB/s against 12 GB/s prints 0.50.
    void printRatios() const {
        std::printf("\nours/peer (rates of this run):\n");
        for (const auto& [name, rate] : m_rates) {
            if (name.rfind("BM_Convert/", 0) != 0) continue;
            // The destination type's width picks the memcpy of the same bytes.
            const long long dst = std::stoll(name.substr(std::strlen("BM_Convert/")));
            const double peer =
                this->rate("BM_Memcpy/" + std::to_string(DataTypeUtils::byteWidth(DataType(dst))));
            // The peer rate is 0 when a filter left memcpy out; the line is then skipped instead
            // of dividing by zero.
            if (peer > 0)
                std::printf("  convert %-18s / memcpy   %.2f\n", m_labels.at(name).c_str(),
                            rate / peer);
        }
        ratio("stream u32 reads / one pread", "BM_StreamReaderU32", "BM_PreadWholeFile");
        ratio("memory tree / brute force  ", "BM_MemoryRTreeQuery", "BM_BruteForceQuery");
        ratio("disk tree / memory tree    ", "BM_DiskRTreeQuery", "BM_MemoryRTreeQuery");
    }

private:
    // Returns the first match in name order, so a prefix must not also begin another benchmark's
    // name: "BM_Memcpy/1" would match a width of 16 too.
    double rate(const std::string& prefix) const {
        for (const auto& [name, value] : m_rates)
            if (name.rfind(prefix, 0) == 0) return value;
        return 0;
    }
    void ratio(const char* what, const char* ours, const char* peer) const {
        const double a = rate(ours), b = rate(peer);
        if (a > 0 && b > 0) std::printf("  %s   %.2f\n", what, a / b);
    }

    std::map<std::string, double> m_rates;
    std::map<std::string, std::string> m_labels;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows, so whatever remains is an error.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
