// The JPEG, PNG and TIFF writers on one 4096 x 4096 8-bit RGB image, each beside a peer on the
// same pixels in the same run, the library called directly from interleaved rows in memory as
// its own tools call it: libjpeg with cjpeg's settings at the same quality, libpng with the same
// zlib level and filters, libtiff with tiffcp's layout and the same compression. Every side
// writes into memory reserved beforehand. Each case reports MB/s of raw pixels; the run ends
// with ours/peer time ratios (below 1: ours is faster). Wall-clock times on a shared machine are
// noisy: compare the best of several repetitions.

#include <benchmark/benchmark.h>
#include <png.h>
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "JpegImageWriter.h"
#include "PNGImageWriter.h"
#include "QNIODynamicMemStream.h"
#include "QNISceneBuffer.h"
#include "QNISyntheticImageReader.h"
#include "TIFFImageWriter.h"
// After the writer: libtiff's macros carry the names of the writer's constants.
#include <tiffio.h>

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

// Every iteration's time of each case and side ("ours", "peer").
std::map<std::string, std::map<std::string, std::vector<double>>>& times() {
    static auto* table = new std::map<std::string, std::map<std::string, std::vector<double>>>();
    return *table;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Ratios {
    ~Ratios() {
        std::printf("\nours/peer, median times (%s):\n", "below 1: ours is faster");
        for (const auto& [name, sides] : times()) {
            auto ours = sides.find("ours"), peer = sides.find("peer");
            if (ours == sides.end() || peer == sides.end()) continue;
            const double o = median(ours->second), p = median(peer->second);
            std::printf("  %-10s %.3f  (ours %.1f MB/s, peer %.1f MB/s, %zu and %zu runs)\n",
                        name.c_str(), o / p, kRawMB / o, kRawMB / p, ours->second.size(),
                        peer->second.size());
        }
    }
} ratios;

// run() gives the bytes written (0: a failure, which ends the case).
template <typename F>
void timed(benchmark::State& state, const char* name, const char* side, F&& run) {
    source();
    interleaved();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (run() == 0) return state.SkipWithError("the write failed");
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        times()[name][side].push_back(s);
    }
    state.counters["MB/s"] =
        benchmark::Counter(kRawMB * 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// With QN_BENCH_WRITERS_KEEP naming a folder, each of our outputs is kept there once, so the
// files of two builds can be compared byte for byte.
void keep(const char* name, const QNIODynamicMemStream& out) {
    const char* dir = std::getenv("QN_BENCH_WRITERS_KEEP");
    if (dir == nullptr) return;
    const std::string path = std::string(dir) + "/" + name;
    if (std::filesystem::exists(path)) return;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(out.getBuffer(), 1, out.getLength(), f);
        std::fclose(f);
    }
}

// Writes the image into a memory stream big enough from the start, so no growth of the stream
// is timed; the stream's length, 0 when the write failed.
template <typename Writer>
size_t writeToMemory(Writer& writer, const char* name) {
    QNIODynamicMemStream out;
    out.initialize(1u << 26, 2.0f);
    out.open();
    writer.setOutputStream(&out);
    if (writer.write(QNIScene(0, 0, kSize, kSize, 1.0)) != QN_STS_SUCCESS) return 0;
    keep(name, out);
    return out.getLength();
}

void BM_JpegOurs(benchmark::State& state) {
    timed(state, "jpeg", "ours", [] {
        JpegImageWriter writer;
        writer.initialize(source(), kQuality, 0);
        return writeToMemory(writer, "ours.jpg");
    });
}

// libjpeg's destination into a vector reserved beforehand, through a 4 KiB buffer as ours.
struct VectorDestination {
    jpeg_destination_mgr manager;
    std::vector<uint8_t>* out;
    JOCTET buffer[4096];
};

void vectorInit(j_compress_ptr c) {
    auto* d = reinterpret_cast<VectorDestination*>(c->dest);
    d->manager.next_output_byte = d->buffer;
    d->manager.free_in_buffer = sizeof d->buffer;
}

boolean vectorEmpty(j_compress_ptr c) {
    auto* d = reinterpret_cast<VectorDestination*>(c->dest);
    d->out->insert(d->out->end(), d->buffer, d->buffer + sizeof d->buffer);
    vectorInit(c);
    return TRUE;
}

void vectorTerm(j_compress_ptr c) {
    auto* d = reinterpret_cast<VectorDestination*>(c->dest);
    d->out->insert(d->out->end(), d->buffer,
                   d->buffer + (sizeof d->buffer - d->manager.free_in_buffer));
}

void BM_JpegLibjpeg(benchmark::State& state) {
    const std::vector<uint8_t>& pixels = interleaved();
    timed(state, "jpeg", "peer", [&] {
        std::vector<uint8_t> out;
        out.reserve(1u << 26);
        jpeg_compress_struct c{};
        jpeg_error_mgr error{};
        c.err = jpeg_std_error(&error);
        jpeg_create_compress(&c);
        VectorDestination dest{{}, &out, {}};
        dest.manager.init_destination = vectorInit;
        dest.manager.empty_output_buffer = vectorEmpty;
        dest.manager.term_destination = vectorTerm;
        c.dest = &dest.manager;
        c.image_width = kSize;
        c.image_height = kSize;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, kQuality, TRUE);
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            JSAMPROW row =
                const_cast<uint8_t*>(pixels.data()) + size_t(c.next_scanline) * kSize * 3;
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        return out.size();
    });
}

void BM_PngOurs(benchmark::State& state) {
    timed(state, "png", "ours", [] {
        PNGImageWriter writer;
        writer.initialize(source());
        writer.setCompressionLevel(kZlibLevel);
        return writeToMemory(writer, "ours.png");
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
        return writeToMemory(writer, (std::string("ours-") + name + ".tif").c_str());
    });
}

// A TIFF in a vector reserved beforehand, for libtiff's client procedures.
struct MemoryTiff {
    std::vector<uint8_t> bytes;
    uint64_t at = 0;
};

tmsize_t memRead(thandle_t h, void* data, tmsize_t n) {
    auto* m = static_cast<MemoryTiff*>(h);
    const uint64_t got =
        m->at >= m->bytes.size() ? 0 : std::min<uint64_t>(n, m->bytes.size() - m->at);
    std::memcpy(data, m->bytes.data() + m->at, got);
    m->at += got;
    return tmsize_t(got);
}

tmsize_t memWrite(thandle_t h, void* data, tmsize_t n) {
    auto* m = static_cast<MemoryTiff*>(h);
    if (m->at + n > m->bytes.size()) m->bytes.resize(m->at + n);
    std::memcpy(m->bytes.data() + m->at, data, n);
    m->at += n;
    return n;
}

toff_t memSeek(thandle_t h, toff_t offset, int whence) {
    auto* m = static_cast<MemoryTiff*>(h);
    m->at = whence == SEEK_SET   ? offset
            : whence == SEEK_CUR ? m->at + offset
                                 : m->bytes.size() + offset;
    return m->at;
}

int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemoryTiff*>(h)->bytes.size(); }
int memMap(thandle_t, void**, toff_t*) { return 0; }
void memUnmap(thandle_t, void*, toff_t) {}

void tiffPeer(benchmark::State& state, const char* name, uint16_t compression) {
    const std::vector<uint8_t>& pixels = interleaved();
    timed(state, name, "peer", [&] {
        MemoryTiff m;
        m.bytes.reserve(1u << 26);
        TIFF* t = TIFFClientOpen("peer", "w", &m, memRead, memWrite, memSeek, memClose, memSize,
                                 memMap, memUnmap);
        if (t == nullptr) return size_t(0);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kSize);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kSize);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        bool ok = true;
        for (uint32_t r = 0; r < kSize && ok; ++r)
            ok = TIFFWriteScanline(t, const_cast<uint8_t*>(pixels.data()) + size_t(r) * kSize * 3,
                                   r, 0) == 1;
        TIFFClose(t);
        return ok ? m.bytes.size() : size_t(0);
    });
}

void BM_TiffNoneOurs(benchmark::State& state) { tiffOurs(state, "tiff-none", 1); }
void BM_TiffNoneLibtiff(benchmark::State& state) { tiffPeer(state, "tiff-none", 1); }
void BM_TiffLzwOurs(benchmark::State& state) { tiffOurs(state, "tiff-lzw", 5); }
void BM_TiffLzwLibtiff(benchmark::State& state) { tiffPeer(state, "tiff-lzw", 5); }

}  // namespace

BENCHMARK(BM_JpegOurs)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegLibjpeg)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngOurs)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLibpng)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffNoneOurs)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffNoneLibtiff)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffLzwOurs)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffLzwLibtiff)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
