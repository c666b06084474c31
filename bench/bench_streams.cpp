// Throughput of the typed big-endian reader and writer and of the growable memory stream.
// Typed reads are printed at the end as fractions of a plain byte-swap loop over the same block
// measured in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "QNIOByteOrder.h"
#include "QNIODynamicMemStream.h"
#include "QNIOFileStream.h"
#include "QNIOMemStream.h"
#include "QNIOStreamReader.h"
#include "QNIOStreamUtils.h"
#include "QNIOStreamWriter.h"

using namespace Quenlo;

namespace {

constexpr size_t kBlockBytes = 1 << 20;

std::vector<uint8_t> patternBlock() {
    std::vector<uint8_t> block(kBlockBytes);
    // 31 is odd, so the low byte runs through all 256 values before it repeats: 7, 38, 69 and so
    // on, wrapping from 255 at i = 8 to 30 at i = 9.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 31 + 7);
    return block;
}

// The reference: every value of the block decoded by a plain loop, no stream.
template <typename T>
void BM_RawByteSwap(benchmark::State& state) {
    std::vector<uint8_t> block = patternBlock();
    for (auto _ : state) {
        const uint8_t* p = block.data();
        T sum{};
        for (size_t i = 0; i < kBlockBytes / sizeof(T); ++i) {
            // The address follows from i alone, with no stream position to keep, which is the
            // baseline the reader is measured against. The sum keeps the decoded values in use,
            // and integer sums simply wrap.
            sum += QNIOByteOrder::fromBytes<true, T>(p + i * sizeof(T));
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
}

// The block read again and again, one field of T after another.
template <typename T>
void readFieldsOf(benchmark::State& state, QNIOStreamInf& stream) {
    QNIOStreamReader<true> reader(stream);
    for (auto _ : state) {
        // The previous iteration consumed the stream to its end, so reading has to start over.
        stream.seek(0, QN_IO_SEEK_DIR_BEG);
        T value{};
        T sum{};
        for (size_t i = 0; i < kBlockBytes / sizeof(T); ++i) {
            reader.read(value);
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
}

// n values of one type in one call.
template <typename T>
void BM_BigEndianReadArray(benchmark::State& state) {
    std::vector<uint8_t> block = patternBlock();
    std::vector<T> values(kBlockBytes / sizeof(T));
    QNIOMemStream stream;
    stream.initialize(block.data(), block.size());
    stream.open();
    QNIOStreamReader<true> reader(stream);
    for (auto _ : state) {
        stream.seek(0, QN_IO_SEEK_DIR_BEG);
        reader.readArray(values.data(), static_cast<uint32_t>(values.size()));
        // The sum is timed here as it is in BM_RawByteSwap, so the fraction printed at the end
        // compares like with like.
        T sum{};
        for (T v : values) sum += v;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
}

// One field after another from a file, through the stream's read-ahead.
template <typename T>
void BM_BigEndianReadFile(benchmark::State& state) {
    std::vector<uint8_t> block = patternBlock();
    // mkstemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal. Afterwards it holds the real name.
    char path[] = "/tmp/bench_streams_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
        state.SkipWithError("cannot write the temporary file");
        return;
    }
    // The stream opens the file by name, so this descriptor is no longer needed. Data just written
    // normally still sits in the system's page cache, so the benchmark shows the cost of the
    // stream more than that of the disk.
    close(fd);
    QNIOFileStream stream;
    stream.initialize(path, "rb");
    stream.open();
    readFieldsOf<T>(state, stream);
    stream.close();
    unlink(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
}

// Reads one field type over and over until the block ends.
template <typename T>
void BM_BigEndianRead(benchmark::State& state) {
    std::vector<uint8_t> block = patternBlock();
    QNIOMemStream stream;
    stream.initialize(block.data(), block.size());
    stream.open();
    readFieldsOf<T>(state, stream);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
}

template <typename T>
void BM_BigEndianWrite(benchmark::State& state) {
    std::vector<uint8_t> block(kBlockBytes);
    QNIOMemStream stream;
    stream.initialize(block.data(), block.size());
    stream.open();
    QNIOStreamWriter<true> writer(stream);
    for (auto _ : state) {
        // The block is exactly as large as the output of one iteration, so each iteration has to
        // start again at its beginning.
        stream.seek(0, QN_IO_SEEK_DIR_BEG);
        // The cast wraps for uint16_t: i = 65,536 is written as 0.
        for (size_t i = 0; i < kBlockBytes / sizeof(T); ++i) writer.write(static_cast<T>(i));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
}

// A record of mixed fields, as container headers are read: 2 + 4 + 8 + 8 bytes.
void BM_BigEndianReadRecord(benchmark::State& state) {
    std::vector<uint8_t> block = patternBlock();
    QNIOMemStream stream;
    stream.initialize(block.data(), block.size());
    stream.open();
    QNIOStreamReader<true> reader(stream);
    // The fields follow each other without padding, so the later ones start at offsets 2, 6 and 14
    // of the record and are not naturally aligned in general.
    constexpr size_t kRecord = 22;
    for (auto _ : state) {
        stream.seek(0, QN_IO_SEEK_DIR_BEG);
        uint16_t a = 0;
        uint32_t b = 0;
        int64_t c = 0;
        double d = 0;
        // 47,662 whole records fit into the block. The last 12 bytes stay unread, and the byte
        // count below leaves them out too.
        for (size_t i = 0; i < kBlockBytes / kRecord; ++i) {
            reader.read(a);
            reader.read(b);
            reader.read(c);
            reader.read(d);
            benchmark::DoNotOptimize(a + b + c + d);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            (kBlockBytes / kRecord * kRecord));
}

// The library's temporary stream grown from 4 KiB to `range(0)` bytes in writes of range(1).
void BM_DynamicMemStreamGrow(benchmark::State& state) {
    const size_t total = static_cast<size_t>(state.range(0));
    const uint32_t chunk = static_cast<uint32_t>(state.range(1));
    std::vector<uint8_t> bytes(chunk, 0x5A);
    for (auto _ : state) {
        QNIOStreamInf* stream = QNIOStreamUtils::openTempStream();
        // Writes whole chunks, so the total should be a multiple of the chunk, as it is for the
        // registered pairs. 16 MiB takes 1,048,576 writes of 16 bytes but only 256 writes of
        // 65,536.
        for (size_t done = 0; done < total; done += chunk) stream->write(bytes.data(), chunk);
        benchmark::DoNotOptimize(stream);
        // Opening and closing are inside the timed loop, so each iteration grows a new stream from
        // its initial size.
        QNIOStreamUtils::closeStream(stream);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total);
}

// Big-endian fields written into the growable stream, as the metadata writer does.
void BM_BigEndianWriteDynamic(benchmark::State& state) {
    for (auto _ : state) {
        QNIOStreamInf* stream = QNIOStreamUtils::openTempStream();
        QNIOStreamWriter<true> writer(*stream);
        for (uint32_t i = 0; i < kBlockBytes / 4; ++i) writer.write(i);
        QNIOStreamUtils::closeStream(stream);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
}

}  // namespace

// The template argument as spelled here becomes part of the name that printFractions() looks up,
// so both spellings must match. The order of registration does not affect the fractions, which are
// computed after the last run.
BENCHMARK(BM_RawByteSwap<uint16_t>);
BENCHMARK(BM_RawByteSwap<uint32_t>);
BENCHMARK(BM_RawByteSwap<uint64_t>);
BENCHMARK(BM_RawByteSwap<double>);
BENCHMARK(BM_BigEndianReadFile<uint16_t>);
BENCHMARK(BM_BigEndianReadFile<uint32_t>);
BENCHMARK(BM_BigEndianReadFile<uint64_t>);
BENCHMARK(BM_BigEndianReadFile<double>);
BENCHMARK(BM_BigEndianReadArray<uint16_t>);
BENCHMARK(BM_BigEndianReadArray<uint32_t>);
BENCHMARK(BM_BigEndianReadArray<uint64_t>);
BENCHMARK(BM_BigEndianReadArray<double>);
BENCHMARK(BM_BigEndianRead<uint16_t>);
BENCHMARK(BM_BigEndianRead<uint32_t>);
BENCHMARK(BM_BigEndianRead<uint64_t>);
BENCHMARK(BM_BigEndianRead<double>);
BENCHMARK(BM_BigEndianReadRecord);
BENCHMARK(BM_BigEndianWrite<uint16_t>);
BENCHMARK(BM_BigEndianWrite<uint32_t>);
BENCHMARK(BM_BigEndianWrite<uint64_t>);
BENCHMARK(BM_BigEndianWrite<double>);
BENCHMARK(BM_BigEndianWriteDynamic);
BENCHMARK(BM_DynamicMemStreamGrow)
    ->Args({16 << 20, 16})
    ->Args({16 << 20, 4096})
    ->Args({16 << 20, 65536});

namespace {

// Keeps the bytes per second of every run while printing as usual.
class FractionReporter : public benchmark::ConsoleReporter {
public:
    // SetBytesProcessed() makes the library add the bytes_per_second counter, and runs without it
    // are passed over. A later run of the same name replaces the earlier rate. The base class call
    // does the usual printing.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) m_rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printFractions() const {
        std::printf("\nTyped reads as a fraction of the plain byte-swap loop of the same run:\n");
        for (const char* type : {"uint16_t", "uint32_t", "uint64_t", "double"}) {
            const double raw = rate("BM_RawByteSwap<" + std::string(type) + ">");
            // Without a reference rate, for instance when a filter left that benchmark out, the
            // type is skipped, which also avoids a division by zero.
            if (raw <= 0) continue;
            // A typed run that did not take place shows as 0.00. With raw at 8e9 and field at 4e9
            // bytes per second, the line shows 8000 MB/s and 0.50.
            std::printf("  %-8s  raw %8.0f MB/s  field %.2f  file %.2f  array %.2f\n", type,
                        raw / 1e6, rate("BM_BigEndianRead<" + std::string(type) + ">") / raw,
                        rate("BM_BigEndianReadFile<" + std::string(type) + ">") / raw,
                        rate("BM_BigEndianReadArray<" + std::string(type) + ">") / raw);
        }
    }

private:
    double rate(const std::string& name) const {
        const auto it = m_rates.find(name);
        return it != m_rates.end() ? it->second : 0.0;
    }

    // Bytes per second by full benchmark name, such as BM_BigEndianRead<double>.
    std::map<std::string, double> m_rates;
};

}  // namespace

// Written out in place of BENCHMARK_MAIN, because the reporter has to stay alive after the runs so
// that its collected rates can be printed.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FractionReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printFractions();
    benchmark::Shutdown();
    return 0;
}
