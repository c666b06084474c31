// The JPEG, PNG and TIFF writers on one 4096 x 4096 8-bit RGB image, each beside a peer on the
// same pixels in the same run: cjpeg at the same quality on a PPM, libpng called directly with
// the same zlib level and filters, tiffcp with the same compression. Each case reports MB/s of
// raw pixels; the run ends with ours/peer time ratios (below 1: ours is faster). The peers that
// are programs include their process start and their reading of the input file. Wall-clock
// times on a shared machine are noisy: compare the best of several repetitions.

#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BenchBestTimes.h"
#include "JpegImageWriter.h"
#include "PNGImageWriter.h"
#include "QNIODynamicMemStream.h"
#include "QNISceneBuffer.h"
#include "QNISyntheticImageReader.h"
#include "TIFFImageWriter.h"

using namespace Quenlo;

namespace {

constexpr uint32_t kSize = 4096;
constexpr double kRawMB = double(kSize) * kSize * 3 / 1e6;
constexpr int kQuality = 90;
constexpr int kZlibLevel = 6;

// A picture with texture: a ramp with a hash of the position added, so neither the codecs nor
// zlib see a plain ramp. Its planes are made once, so a read costs what a copy costs, as the
// peers' reading of their input files does.
uint8_t value(uint32_t c, uint32_t r, uint16_t b) {
    const uint32_t h = (c * 2654435761u) ^ (r * 2246822519u) ^ (b * 3266489917u);
    return uint8_t(((c / 4 + r / 3 + b * 64) & 255) ^ (h >> 29));
}

class BenchImage : public QNISyntheticImageReader {
public:
    BenchImage() : QNISyntheticImageReader(true) {
        for (uint16_t b = 0; b < 3; ++b) {
            m_planes[b].resize(size_t(kSize) * kSize);
            for (uint32_t r = 0; r < kSize; ++r)
                for (uint32_t c = 0; c < kSize; ++c)
                    m_planes[b][size_t(r) * kSize + c] = value(c, r, b);
        }
    }

protected:
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& strip) override {
        const uint32_t x0 = uint32_t(strip.getUpperLeftCol()),
                       y0 = uint32_t(strip.getUpperLeftRow());
        for (uint16_t b = 0; b < buffer.getNumBands(); ++b)
            for (uint32_t r = 0; r < buffer.getNumRows(); ++r)
                std::memcpy(
                    buffer.getSample(0, r, b),
                    m_planes[buffer.getSourceBandIndex(b)].data() + size_t(y0 + r) * kSize + x0,
                    buffer.getNumCols());
        return QN_STS_SUCCESS;
    }

private:
    std::vector<uint8_t> m_planes[3];
};

BenchImage* source() {
    static BenchImage* image = [] {
        auto* i = new BenchImage();
        i->initialize(kSize, kSize, QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8));
        return i;
    }();
    return image;
}

const std::vector<uint8_t>& interleaved() {
    static std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p(size_t(kSize) * kSize * 3);
        for (uint32_t r = 0; r < kSize; ++r)
            for (uint32_t c = 0; c < kSize; ++c)
                for (uint16_t b = 0; b < 3; ++b)
                    p[(size_t(r) * kSize + c) * 3 + b] = value(c, r, b);
        return p;
    }();
    return pixels;
}

std::string tempPath(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string("qn_bench_writers_") + name))
        .string();
}

// The peers' inputs, made once: a PPM for cjpeg, an uncompressed TIFF for tiffcp.
const std::string& ppmFile() {
    static std::string path = [] {
        const std::string p = tempPath("in.ppm");
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fprintf(f, "P6\n%u %u\n255\n", kSize, kSize);
        std::fwrite(interleaved().data(), 1, interleaved().size(), f);
        std::fclose(f);
        return p;
    }();
    return path;
}

const std::string& tiffFile() {
    static std::string path = [] {
        const std::string p = tempPath("in.tif");
        TIFFImageWriter writer;
        writer.initialize(source());
        writer.setOutputFileSpec(p.c_str());
        writer.write(QNIScene(0, 0, kSize, kSize, 1.0));
        return p;
    }();
    return path;
}

struct Ratios {
    ~Ratios() {
        std::printf("\nours/peer, best times (%s):\n", "below 1: ours is faster");
        for (const auto& [name, sides] : benchBestTimes()) {
            auto ours = sides.find("ours"), peer = sides.find("peer");
            if (ours != sides.end() && peer != sides.end())
                std::printf("  %-10s %.3f  (ours %.1f MB/s, peer %.1f MB/s)\n", name.c_str(),
                            ours->second / peer->second, kRawMB / ours->second,
                            kRawMB / peer->second);
        }
        std::filesystem::remove(tempPath("in.ppm"));
        std::filesystem::remove(tempPath("in.tif"));
        std::filesystem::remove(tempPath("out"));
    }
} ratios;

// run() gives the bytes written (0: a failure, which ends the case).
template <typename F>
void timed(benchmark::State& state, const char* name, const char* side, F&& run) {
    source();
    interleaved();
    const auto wrote = [&] { return run() != 0; };
    if (!timeBest(state, name, side, wrote, "the write failed")) return;
    state.counters["MB/s"] =
        benchmark::Counter(kRawMB * 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Writes the image into a memory stream big enough from the start, so no growth of the stream
// is timed; the stream's length, 0 when the write failed.
template <typename Writer>
size_t writeToMemory(Writer& writer) {
    QNIODynamicMemStream out;
    out.initialize(1u << 26, 2.0f);
    out.open();
    writer.setOutputStream(&out);
    if (writer.write(QNIScene(0, 0, kSize, kSize, 1.0)) != QN_STS_SUCCESS) return 0;
    return out.getLength();
}

void BM_JpegOurs(benchmark::State& state) {
    timed(state, "jpeg", "ours", [] {
        JpegImageWriter writer;
        writer.initialize(source(), kQuality, 0);
        return writeToMemory(writer);
    });
}

void BM_JpegCjpeg(benchmark::State& state) {
    const std::string command = "cjpeg -quality " + std::to_string(kQuality) + " -outfile '" +
                                tempPath("out") + "' '" + ppmFile() + "'";
    timed(state, "jpeg", "peer", [&] { return std::system(command.c_str()) == 0 ? size_t(1) : 0; });
}

void BM_PngOurs(benchmark::State& state) {
    timed(state, "png", "ours", [] {
        PNGImageWriter writer;
        writer.initialize(source());
        writer.setCompressionLevel(kZlibLevel);
        return writeToMemory(writer);
    });
}

void appendBytes(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

void BM_PngLibpng(benchmark::State& state) {
    const std::vector<uint8_t>& pixels = interleaved();
    timed(state, "png", "peer", [&] {
        std::vector<uint8_t> out;
        out.reserve(1u << 26);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png)) == 0) {
            png_set_write_fn(png, &out, appendBytes, nullptr);
            png_set_IHDR(png, info, kSize, kSize, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            png_set_compression_level(png, kZlibLevel);
            png_write_info(png, info);
            for (uint32_t r = 0; r < kSize; ++r)
                png_write_row(png, pixels.data() + size_t(r) * kSize * 3);
            png_write_end(png, info);
        }
        png_destroy_write_struct(&png, &info);
        return out.size();
    });
}

void tiffOurs(benchmark::State& state, const char* name, int compression) {
    timed(state, name, "ours", [&] {
        TIFFImageWriter writer;
        writer.initialize(source());
        writer.setCompression(compression);
        return writeToMemory(writer);
    });
}

void tiffPeer(benchmark::State& state, const char* name, const char* compression) {
    const std::string command =
        std::string("tiffcp -c ") + compression + " '" + tiffFile() + "' '" + tempPath("out") + "'";
    timed(state, name, "peer", [&] { return std::system(command.c_str()) == 0 ? size_t(1) : 0; });
}

void BM_TiffNoneOurs(benchmark::State& state) { tiffOurs(state, "tiff-none", 1); }
void BM_TiffNoneTiffcp(benchmark::State& state) { tiffPeer(state, "tiff-none", "none"); }
void BM_TiffLzwOurs(benchmark::State& state) { tiffOurs(state, "tiff-lzw", 5); }
void BM_TiffLzwTiffcp(benchmark::State& state) { tiffPeer(state, "tiff-lzw", "lzw"); }

}  // namespace

BENCHMARK(BM_JpegOurs)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegCjpeg)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngOurs)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLibpng)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffNoneOurs)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffNoneTiffcp)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffLzwOurs)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffLzwTiffcp)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
