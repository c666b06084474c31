// QG4 LiDAR point decoding: points/s of an 8-channel file per codec family (MQ bit planes,
// arithmetic-coded integers, deflated floats) at 1 and N threads (the cores the process may use,
// at most 8: run it under taskset to see the scaling over a few free cores) and fractions 1 and
// 0.01.
// No decoder of a comparable point format is packaged for Debian 12, so the peer is the floor
// of any compressed store: the same channel arrays, big-endian, inflated by zlib (deflated
// once at start-up) and swapped to native order, in the same run. Ratios, the scaling from 1 to
// N threads and whether the decoded points' checksums agree at both thread counts are printed
// at the end, with the load average: the machine is shared, so wall-clock figures are noisy
// and the scaling needs free cores; compare several repetitions.
//
// QN_BENCH_LIDAR_POINTS sets the point count (default 10^6; the files are made by the test
// writer at start-up, which takes a while for 10^7).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <tbb/task_arena.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LidarTestWriter.h"
#include "PointData.h"
#include "PointIterator.h"
#include "QG4PointReader.h"

using namespace Quenlo;
using namespace lidartest;

namespace {

size_t pointCount() {
    const char* text = std::getenv("QN_BENCH_LIDAR_POINTS");
    return text ? size_t(std::strtoull(text, nullptr, 10)) : 1000000;
}

// The cores this process may run on (a taskset narrows them), 2 to 8.
int manyThreads() {
    int cores = int(std::thread::hardware_concurrency());
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
    return std::max(2, std::min(8, cores));
}

// A scan line of airborne-survey-like channels: quantised coordinates, intensity, returns,
// class, time, source.
struct Family {
    const char* name;
    uint32_t transform;
};
constexpr Family kFamilies[] = {
    {"mq", TRANSFORM_MQ_1}, {"ac", TRANSFORM_AC_1}, {"gz", TRANSFORM_GZ_PREDICT_1}};

struct Dataset {
    std::string path;
    ObjectPtr<QG4PointReader> reader;
    std::vector<std::string> deflated;  // per public channel, big-endian values
    std::vector<size_t> rawBytes;
};

std::map<size_t, std::unique_ptr<Dataset>>& datasets() {
    static std::map<size_t, std::unique_ptr<Dataset>> made;
    return made;
}

Dataset& dataset(size_t family) {
    std::map<size_t, std::unique_ptr<Dataset>>& made = datasets();
    std::unique_ptr<Dataset>& slot = made[family];
    if (slot) return *slot;
    slot = std::make_unique<Dataset>();
    const size_t n = pointCount();
    const uint32_t transform = kFamilies[family].transform;
    const bool floats = !TransformUtils::isInteger(transform);
    TestFile file;
    file.numPoints = n;
    file.levels = 8;
    file.pointsPerBlock = 4096;
    struct Spec {
        const char* name;
        DataType type;
        double scale;
        int64_t lo, hi, step;
    };
    const Spec specs[8] = {{"X", DATATYPE_FLOAT64, 0.01, 0, 100000000, 40},
                           {"Y", DATATYPE_FLOAT64, 0.01, 0, 100000000, 40},
                           {"Z", DATATYPE_FLOAT64, 0.01, 0, 300000, 30},
                           {"Intensity", DATATYPE_UINT16, 0, 0, 4000, 300},
                           {"ReturnNum", DATATYPE_UINT8, 0, 1, 5, 1},
                           {"ClassId", DATATYPE_UINT8, 0, 1, 12, 1},
                           {"GPSTime", DATATYPE_FLOAT64, 1e-6, int64_t(1) << 40,
                            (int64_t(1) << 40) + (int64_t(1) << 32), 50},
                           {"SourceId", DATATYPE_UINT16, 0, 0, 30, 1}};
    std::vector<std::vector<int64_t>> kernels;
    for (int c = 0; c < 8; ++c) {
        const Spec& s = specs[c];
        TestChannel channel;
        channel.name = s.name;
        channel.transform = transform;
        channel.subblockSize = 4096;
        std::vector<int64_t> k = walk(n, s.lo, s.hi, uint32_t(c + 1), s.step);
        if (c == 0)
            for (size_t i = 0; i < n; ++i) k[i] = int64_t(i) * 5 + (k[i] & 63);
        if (floats) {
            channel.type = c < 3 || c == 6 ? DATATYPE_FLOAT64 : DATATYPE_FLOAT32;
            for (int64_t v : k) channel.floatSamples.push_back(double(v) * 0.25);
        } else {
            channel.type = s.type;
            channel.scale = s.scale;
            channel.samples = k;
        }
        file.channels.push_back(channel);
        kernels.push_back(std::move(k));
    }
    std::vector<double> x(n), y(n), z(n);
    for (size_t i = 0; i < n; ++i) {
        const double scale = floats ? 0.25 : 0.01;
        x[i] = double(kernels[0][i]) * scale;
        y[i] = double(kernels[1][i]) * scale;
        z[i] = double(kernels[2][i]) * scale;
    }
    file.blocks = blockBoxes(x, y, z, file.pointsPerBlock);
    char path[] = "/tmp/qn_bench_lidar_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) std::abort();
    close(fd);
    slot->path = path;
    std::ofstream(path, std::ios::binary) << writeFile(file);
    slot->reader.reset(QG4PointReader::create());
    slot->reader->init(path);
    // The peer's arrays: each public channel's values, big-endian, deflated once.
    for (int c = 0; c < 8; ++c) {
        const TestChannel& channel = file.channels[size_t(c)];
        const size_t width = DataTypeUtils::byteWidth(channel.type);
        std::string raw(n * width, '\0');
        for (size_t i = 0; i < n; ++i) {
            uint64_t bits = 0;
            if (channel.type == DATATYPE_FLOAT64) {
                const double v = floats ? channel.floatSamples[i]
                                        : double(kernels[size_t(c)][i]) * channel.scale;
                std::memcpy(&bits, &v, 8);
            } else if (channel.type == DATATYPE_FLOAT32) {
                const float v = float(channel.floatSamples[i]);
                uint32_t b;
                std::memcpy(&b, &v, 4);
                bits = b;
            } else {
                bits = uint64_t(kernels[size_t(c)][i]);
            }
            for (size_t b = 0; b < width; ++b)
                raw[i * width + b] = char(bits >> (8 * (width - 1 - b)));
        }
        uLongf packed = compressBound(uLong(raw.size()));
        std::string out(packed, '\0');
        compress2(reinterpret_cast<Bytef*>(out.data()), &packed,
                  reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 6);
        out.resize(packed);
        slot->deflated.push_back(out);
        slot->rawBytes.push_back(raw.size());
    }
    return *slot;
}

// FNV-1a over the bytes of every channel of n points, continuing from `hash`.
uint64_t checksum(const PointData& points, size_t n, uint64_t hash) {
    for (size_t c = 0; c < points.getNumChannels(); ++c) {
        const ChannelData& channel = points.getChannel(c);
        const uint8_t* bytes = static_cast<const uint8_t*>(channel.getData());
        const size_t length = n * DataTypeUtils::byteWidth(channel.getDataType());
        for (size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    }
    return hash;
}

// Decodes every point the fraction keeps; with `hash` set, also their checksum.
size_t decodeAll(Dataset& data, double fraction, uint64_t* hash) {
    ObjectPtr<PointIterator> it(data.reader->createIterator(Bounds::Huge(), fraction,
                                                            data.reader->getPointInfo(), nullptr));
    PointData points;
    points.init(data.reader->getPointInfo(), 65536);
    size_t got, delivered = 0;
    while ((got = it->getNextPoints(points)) > 0) {
        delivered += got;
        if (hash) *hash = checksum(points, got, *hash);
    }
    return delivered;
}

// Checksums of the decoded points by family, fraction and thread count.
std::map<std::string, uint64_t>& checksums() {
    static std::map<std::string, uint64_t> sums;
    return sums;
}

// range(0): family, range(1): threads, range(2): fraction in 1/100.
void BM_Decode(benchmark::State& state) {
    Dataset& data = dataset(size_t(state.range(0)));
    const double fraction = double(state.range(2)) / 100;
    tbb::task_arena arena(int(state.range(1)));
    // One untimed pass gives the checksum, which must not depend on the thread count.
    uint64_t hash = 0xCBF29CE484222325ull;
    arena.execute([&] { decodeAll(data, fraction, &hash); });
    checksums()[std::to_string(state.range(0)) + "/" + std::to_string(state.range(2)) + "/" +
                std::to_string(state.range(1))] = hash;
    size_t delivered = 0;
    for (auto _ : state) arena.execute([&] { delivered = decodeAll(data, fraction, nullptr); });
    // Points of the file covered per second, whatever the fraction keeps.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pointCount()));
    char sum[17];
    std::snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(hash));
    state.SetLabel(std::string(kFamilies[state.range(0)].name) + " delivered " +
                   std::to_string(delivered) + " checksum " + sum);
}

void swapToNative(uint8_t* bytes, size_t width, size_t n) {
    for (size_t i = 0; i < n; ++i, bytes += width) {
        if (width == 8) {
            uint64_t v;
            std::memcpy(&v, bytes, 8);
            v = __builtin_bswap64(v);
            std::memcpy(bytes, &v, 8);
        } else if (width == 4) {
            uint32_t v;
            std::memcpy(&v, bytes, 4);
            v = __builtin_bswap32(v);
            std::memcpy(bytes, &v, 4);
        } else if (width == 2) {
            uint16_t v;
            std::memcpy(&v, bytes, 2);
            v = __builtin_bswap16(v);
            std::memcpy(bytes, &v, 2);
        }
    }
}

// The peer: inflate every channel and swap it to native order.
void BM_ZlibInflate(benchmark::State& state) {
    Dataset& data = dataset(size_t(state.range(0)));
    std::vector<std::vector<uint8_t>> out(data.deflated.size());
    for (size_t c = 0; c < out.size(); ++c) out[c].resize(data.rawBytes[c]);
    for (auto _ : state) {
        for (size_t c = 0; c < out.size(); ++c) {
            uLongf length = uLongf(out[c].size());
            uncompress(out[c].data(), &length,
                       reinterpret_cast<const Bytef*>(data.deflated[c].data()),
                       uLong(data.deflated[c].size()));
            swapToNative(out[c].data(), data.rawBytes[c] / pointCount(), pointCount());
        }
        benchmark::DoNotOptimize(out[0].data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pointCount()));
    state.SetLabel(kFamilies[state.range(0)].name);
}

void decodeArgs(benchmark::internal::Benchmark* b) {
    for (int family = 0; family < 3; ++family)
        for (int threads : {1, manyThreads()})
            for (int fraction : {100, 1}) b->Args({family, threads, fraction});
}

BENCHMARK(BM_Decode)->Apply(decodeArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZlibInflate)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions only the means count.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
            const auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) m_rates[run.run_name.str()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const {
        std::printf("\n%zu points, 8 channels; N = %d threads\n", pointCount(), manyThreads());
        for (int f = 0; f < 3; ++f) {
            const std::string family = std::to_string(f);
            const double peer = rate("BM_ZlibInflate/" + family);
            const auto decode = [&](int threads, int fraction) {
                return rate("BM_Decode/" + family + "/" + std::to_string(threads) + "/" +
                            std::to_string(fraction) + "/");
            };
            const double one = decode(1, 100), many = decode(manyThreads(), 100);
            if (peer > 0 && one > 0)
                std::printf(
                    "  %s: 1 thread / zlib %.2f, N threads / zlib %.2f, N / 1 %.2f, "
                    "fraction 0.01 N / 1 %.2f; checksums at 1 and N threads %s\n",
                    kFamilies[f].name, one / peer, many / peer, many / one,
                    decode(manyThreads(), 1) / decode(1, 1), sameChecksums(family));
        }
        // The scaling is only as good as the cores the other loads leave free.
        double load[3] = {0, 0, 0};
        if (getloadavg(load, 3) == 3)
            std::printf("load average at the end: %.2f %.2f %.2f on %u cores\n", load[0], load[1],
                        load[2], std::thread::hardware_concurrency());
    }

private:
    // "equal" when every fraction decoded at 1 and at N threads gave the same checksum.
    static const char* sameChecksums(const std::string& family) {
        bool compared = false;
        for (const char* fraction : {"/100/", "/1/"}) {
            const auto& sums = checksums();
            const auto one = sums.find(family + fraction + "1");
            const auto many = sums.find(family + fraction + std::to_string(manyThreads()));
            if (one == sums.end() || many == sums.end()) continue;
            if (one->second != many->second) return "DIFFER";
            compared = true;
        }
        return compared ? "equal" : "not compared";
    }

    double rate(const std::string& prefix) const {
        for (const auto& [name, value] : m_rates)
            if (name.rfind(prefix, 0) == 0) return value;
        return 0;
    }
    std::map<std::string, double> m_rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    for (const auto& [family, data] : datasets()) std::remove(data->path.c_str());
    benchmark::Shutdown();
    return 0;
}
