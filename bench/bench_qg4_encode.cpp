// Encode speed of the QG4 encoder tool (Mpixel/s) for lossless and two-pass settings at several
// thread counts, the encoder's peak heap use at two heights of one width, and the QG4 writer's
// peak at three heights of one width as the worker sets it up (lossless, and the default ratio,
// whose target goes to the colour bands while the alpha band stays lossless).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "QG3EncoderTool.h"
#include "QG4ImageWriter.h"
#include "QNIImageReader.h"
#include "QNIONullStream.h"
#include "QNIPixel.h"
#include "QNISample.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"

namespace {

// Bytes requested through the operators below and not yet freed; direct malloc calls are not seen.
// Both atomics are constant-initialized, so allocations made by static constructors before main
// are already counted correctly.
std::atomic<int64_t> g_current{0};
std::atomic<int64_t> g_peak{0};

// Updates the live total, then lifts the peak if the total passed it. A failed exchange reloads
// peak, so the loop ends once this thread's value is stored or another thread has stored one at
// least as high. With 100 bytes live and a peak of 120, a delta of 30 gives 130 and moves the peak
// to 130.
void track(int64_t delta) {
    const int64_t now = g_current.fetch_add(delta) + delta;
    int64_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

// Stores the requested size in a 16-byte header before the block, which lets delete subtract the
// right amount without being told the size. The header is 16 bytes, not sizeof(size_t), so that
// the returned pointer keeps malloc's 16-byte alignment on 64-bit platforms. A request for 100
// bytes allocates 116 and counts 100. Forms taking std::align_val_t are not replaced, so
// over-aligned blocks are not counted.
void* operator new(size_t n) {
    void* p = std::malloc(n + 16);
    if (p == nullptr) throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    track(int64_t(n));
    return static_cast<char*>(p) + 16;
}
void* operator new[](size_t n) { return operator new(n); }
// The exception has to be caught here: letting it leave a noexcept function would end the program
// instead of returning null.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return operator new(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return operator new(n, std::nothrow);
}
// Steps back over the header to the address malloc returned, so p must come from the operator new
// above. Null has no header and returns first. The size is read before free, after which the
// header is gone.
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    char* base = static_cast<char*>(p) - 16;
    track(-int64_t(*reinterpret_cast<size_t*>(base)));
    std::free(base);
}
void operator delete[](void* p) noexcept { operator delete(p); }
// The sized forms ignore the size they are given; the header already holds the one that was
// counted.
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace Quenlo {
namespace {

// A synthetic texture: ramps, a few sine waves and hashed noise, computed per sample.
class TextureStage : public QNIImageReader {
public:
    // Returns a heap object that the caller ends with release(). The sample type is also kept in
    // m_type, because decodeStrip casts the buffer's rows by it; the buffer must therefore hold
    // samples of that type.
    static TextureStage* create(QNIColorSpace space, uint16_t bands, QNIDataType type,
                                uint32_t width, uint32_t height) {
        TextureStage* s = new TextureStage();
        s->init(nullptr);
        s->setDimensions(width, height);
        s->setPixelProps(QNIPixel(space, bands, type));
        s->setMagnification(1, 1);
        s->setDefaultGeoCoord(*s);
        s->m_type = type;
        return s;
    }
    const char* getSourceName() const override { return "texture"; }

protected:
    // Nothing needs preparing: each sample depends only on its column, row and band, so strips can
    // be produced in any order or more than once with the same result.
    QNStatus decodeBegin(const QNIPixel&, const QNIScene&) override { return QN_STS_SUCCESS; }
    QNStatus decodeEnd() override { return QN_STS_SUCCESS; }
    // The scene gives image coordinates while buffer rows count from 0. For a strip starting at
    // row 64, r = 0 computes y = 64 and writes buffer row 0. The texture thus continues across
    // strips and does not depend on their height.
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& scene) override {
        const uint32_t x0 = uint32_t(scene.getUpperLeftCol()),
                       y0 = uint32_t(scene.getUpperLeftRow());
        for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
            for (uint32_t r = 0; r < scene.getNumRows(); ++r) {
                void* row = buffer.getSample(0, r, b);
                for (uint32_t c = 0; c < scene.getNumCols(); ++c) {
                    const uint32_t x = x0 + c, y = y0 + r;
                    // Hashes column, row and band with wrapping 32-bit arithmetic, giving noise
                    // that looks random but is the same in every run. The shifts and the
                    // multiplication carry high bits down into the low 8 bits, the only ones used
                    // below.
                    uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ b * 0xC2B2AE3Du;
                    h ^= h >> 15;
                    h *= 0x2C1B3C6Du;
                    h ^= h >> 12;
                    // The waves span 0.2 to 0.8, and the ramp and the noise each add less than
                    // 0.1, so u stays between 0.2 and 1. In 8 bits that is 51 to 254.
                    const double u = 0.5 + 0.3 * std::sin(x * 0.05 + b) * std::cos(y * 0.03) +
                                     0.1 * ((x + 2 * y) % 97) / 97.0 + 0.1 * (h % 256) / 256.0;
                    switch (m_type) {
                        case QNIDataType::UINT8:
                            static_cast<uint8_t*>(row)[c] = uint8_t(std::min(255.0, u * 255));
                            break;
                        case QNIDataType::UINT16:
                            static_cast<uint16_t*>(row)[c] = uint16_t(std::min(65535.0, u * 65535));
                            break;
                        default:
                            // Gives values from 200 to just under 1000, inside the 0 to 1000 range
                            // that encodeOnce sets for quantization. Change the two together.
                            static_cast<float*>(row)[c] = float(u * 1000.0);
                            break;
                    }
                }
            }
        }
        return QN_STS_SUCCESS;
    }

private:
    TextureStage() : QNIImageReader(true) {}
    QNIDataType m_type = QNIDataType::UINT8;
};

// 8-bit gray of ramps and hashed noise, in integers only, so that a tall image is made in a
// small share of its encode's time.
class PatternStage : public QNIImageReader {
public:
    static PatternStage* create(uint32_t width, uint32_t height) {
        PatternStage* s = new PatternStage();
        s->init(nullptr);
        s->setDimensions(width, height);
        s->setPixelProps(QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8));
        s->setMagnification(1, 1);
        s->setDefaultGeoCoord(*s);
        return s;
    }
    const char* getSourceName() const override { return "pattern"; }

protected:
    QNStatus decodeBegin(const QNIPixel&, const QNIScene&) override { return QN_STS_SUCCESS; }
    QNStatus decodeEnd() override { return QN_STS_SUCCESS; }
    // Follows the same coordinate rule as TextureStage, but fills band 0 only, as the stage
    // declares a single gray band.
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& scene) override {
        const uint32_t x0 = uint32_t(scene.getUpperLeftCol()),
                       y0 = uint32_t(scene.getUpperLeftRow());
        for (uint32_t r = 0; r < scene.getNumRows(); ++r) {
            auto* row = static_cast<uint8_t*>(buffer.getSample(0, r, 0));
            const uint32_t y = y0 + r;
            for (uint32_t c = 0; c < scene.getNumCols(); ++c) {
                const uint32_t x = x0 + c;
                uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u;
                h ^= h >> 15;
                h *= 0x2C1B3C6Du;
                h ^= h >> 12;
                // The terms reach at most 159 + 60 + 31 = 250, so the sum fits 8 bits without
                // clamping. At x = 300, y = 50 they are 110 and 54 plus noise of 0 to 31.
                row[c] = uint8_t((x / 3 + y / 5) % 160 + (x * 7 + y * 3) % 61 + (h & 31));
            }
        }
        return QN_STS_SUCCESS;
    }

private:
    PatternStage() : QNIImageReader(true) {}
};

// The order matters: encodeArgs passes 0 to 2 as plain integers and BM_Encode casts them back.
enum Kind { RGB8, GRAY16, FLOAT };

// Runs one complete encode with a new tool, so no tool state passes between iterations. The bytes
// are set from the output position even when execute fails, but stay untouched if initialize does.
QNStatus encodeOnce(TextureStage* stage, Kind kind, bool twoPass, int threads, int64_t& bytes) {
    QG3EncoderTool tool;
    QuantizationInfo q;
    q.minimum = 0;
    q.maximum = 1000;
    q.step = 0.01f;
    // Only float samples get the quantization range and step; the integer kinds pass null.
    QNStatus s = tool.initialize(stage, kind == FLOAT ? &q : nullptr, nullptr, nullptr, threads);
    if (s) return s;
    tool.setWriteQG4(true);
    tool.setStripHeight(64);
    if (twoPass) {
        tool.setOptimizerType(QG3_OPTIMIZER_TWO_PASS);
        // The target depends on the pixel count alone, not on bands or sample type: 4096 x 4096
        // gives 4194304. Widening to 64 bits first keeps the product from wrapping on large
        // images.
        tool.setTargetFilesize(int64_t(stage->getWidth()) * stage->getHeight() / 4, true);
    }
    QNIONullStream out, temp;
    out.open();
    temp.open();
    tool.setTempStream(&temp);
    s = tool.execute(out, true);
    bytes = out.tell();
    return s;
}

// The caller owns the result and must release it. FLOAT takes the default branch, so every path
// returns a stage.
TextureStage* stageFor(Kind kind, uint32_t width, uint32_t height) {
    switch (kind) {
        case RGB8:
            return TextureStage::create(QNIColorSpace::RGB, 3, QNIDataType::UINT8, width, height);
        case GRAY16:
            return TextureStage::create(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT16, width,
                                        height);
        default:
            return TextureStage::create(QNIColorSpace::GRAYSCALE, 1, QNIDataType::FLOAT32, width,
                                        height);
    }
}

void BM_Encode(benchmark::State& state) {
    const Kind kind = Kind(state.range(0));
    const bool twoPass = state.range(1) != 0;
    const int threads = int(state.range(2));
    // Built once outside the timing, but its samples are computed in decodeStrip as the encoder
    // pulls them, so the measured speed includes generating the texture.
    TextureStage* stage = stageFor(kind, 4096, 4096);
    int64_t bytes = 0;
    for (auto _ : state) {
        if (encodeOnce(stage, kind, twoPass, threads, bytes) != 0) state.SkipWithError("encode");
    }
    state.counters["Mpixel/s"] =
        benchmark::Counter(4096.0 * 4096.0 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = double(bytes);
    stage->release();
}

// Width and thread count are fixed, so a change in the peak between rows comes from the height or
// the two-pass setting.
void BM_PeakMemory(benchmark::State& state) {
    const uint32_t height = uint32_t(state.range(0));
    const bool twoPass = state.range(1) != 0;
    TextureStage* stage = stageFor(RGB8, 2048, height);
    int64_t bytes = 0, peak = 0;
    for (auto _ : state) {
        // Lowering the peak to the present total makes the difference below count only what this
        // encode adds. The stage and anything allocated earlier fall out of it.
        const int64_t base = g_current.load();
        g_peak.store(base);
        if (encodeOnce(stage, RGB8, twoPass, 2, bytes) != 0) state.SkipWithError("encode");
        peak = g_peak.load() - base;
    }
    state.counters["peak_MB"] = double(peak) / 1e6;
    stage->release();
}

// The writer as the worker drives it: a gray image of 8 bits, its alpha band added, to a file;
// `ratio` 0 is lossless, else the target is the raw size over the ratio.
void BM_WriterPeakMemory(benchmark::State& state) {
    const uint32_t width = uint32_t(state.range(0)), height = uint32_t(state.range(1));
    const int ratio = int(state.range(2));
    PatternStage* stage = PatternStage::create(width, height);
    // The process id keeps benchmark runs going on at the same time from writing to one file.
    const std::string path = "/tmp/bench_qg4_peak_" + std::to_string(getpid()) + ".qg4";
    int64_t peak = 0, bytes = 0;
    uint64_t estimate = 0;
    for (auto _ : state) {
        QG4ImageWriter writer;
        const int64_t base = g_current.load();
        g_peak.store(base);
        bool ok = writer.initialize(stage, nullptr) == 0 &&
                  writer.setEncodingApplication("bench", "1", nullptr) == 0;
        writer.setMaxWorkerThreads(2);
        // The product is the raw size of the 8-bit gray band alone, without alpha. At 60000 x
        // 20000 and ratio 10 the target is 120000000 bytes.
        if (ok && ratio > 0)
            ok = writer.params()->setTargetFilesize(int64_t(width) * height / ratio, true) == 0;
        const QNIScene scene(0, 0, width, height, 1.0);
        // With `sceneshare` the kept planes may also take the estimate's share of the scene.
        if (state.range(3) != 0)
            writer.setKeptPlaneBudget(writer.calculateMemoryUsage(scene, false));
        // Asked for after the target and any budget are set, and before writing, to be reported
        // beside the measured peak.
        estimate = writer.calculateMemoryUsage(scene, false);
        ok = ok && writer.setOutputFileSpec(path.c_str()) == 0 && writer.write(scene) == 0;
        if (!ok) state.SkipWithError("write");
        // Read before the file is reopened for its size, so that step cannot add to the peak.
        peak = g_peak.load() - base;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            std::fseek(f, 0, SEEK_END);
            bytes = std::ftell(f);
            std::fclose(f);
        }
        std::remove(path.c_str());
    }
    state.counters["peak_MB"] = double(peak) / 1e6;
    state.counters["estimate_MB"] = double(estimate) / 1e6;
    state.counters["bytes"] = double(bytes);
    stage->release();
}

// Registers 3 x 2 x 3 = 18 cases. The order of the values must match the range(0) to range(2) that
// BM_Encode reads.
void encodeArgs(benchmark::internal::Benchmark* b) {
    for (int kind = 0; kind < 3; ++kind) {
        for (int two = 0; two < 2; ++two) {
            for (int threads : {1, 2, 8}) b->Args({kind, two, threads});
        }
    }
    b->ArgNames({"kind", "twopass", "threads"});
}

// Wall-clock time is used because the main thread's CPU time would leave out work done on other
// threads.
BENCHMARK(BM_Encode)
    ->Apply(encodeArgs)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The heights differ by a factor of eight, so a peak that grew with the image's height would show
// clearly between the rows.
BENCHMARK(BM_PeakMemory)
    ->Args({512, 0})
    ->Args({4096, 0})
    ->Args({512, 1})
    ->Args({4096, 1})
    ->ArgNames({"height", "twopass"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// The README's rule: memory grows with the width, not the height.
BENCHMARK(BM_WriterPeakMemory)
    ->ArgsProduct({{60000}, {6000, 20000, 60000}, {0, 10}, {0}})
    ->ArgsProduct({{60000}, {6000, 20000, 60000}, {10}, {1}})
    ->ArgNames({"width", "height", "ratio", "sceneshare"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Quenlo
