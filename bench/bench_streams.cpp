// Throughput of the typed big-endian reader and writer and of the growable memory stream.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"
#include "QNIOStreamReader.h"
#include "QNIOStreamUtils.h"
#include "QNIOStreamWriter.h"

using namespace Quenlo;

namespace {

constexpr size_t kBlockBytes = 1 << 20;

std::vector<uint8_t> patternBlock() {
    std::vector<uint8_t> block(kBlockBytes);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 31 + 7);
    return block;
}

// Reads one field type over and over until the block ends.
template <typename T>
void BM_BigEndianRead(benchmark::State& state) {
    std::vector<uint8_t> block = patternBlock();
    QNIOMemStream stream;
    stream.initialize(block.data(), block.size());
    stream.open();
    QNIOStreamReader<true> reader(stream);
    for (auto _ : state) {
        stream.seek(0, QN_IO_SEEK_DIR_BEG);
        T value{};
        T sum{};
        for (size_t i = 0; i < kBlockBytes / sizeof(T); ++i) {
            reader.read(value);
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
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
        stream.seek(0, QN_IO_SEEK_DIR_BEG);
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
    constexpr size_t kRecord = 22;
    for (auto _ : state) {
        stream.seek(0, QN_IO_SEEK_DIR_BEG);
        uint16_t a = 0;
        uint32_t b = 0;
        int64_t c = 0;
        double d = 0;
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
        for (size_t done = 0; done < total; done += chunk) stream->write(bytes.data(), chunk);
        benchmark::DoNotOptimize(stream);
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
