// "/decode" tiles without the HTTP layer: 512 x 512 tiles encoded as JPEG of quality 85 into
// memory, through the decode service over its image cache and through libvips in process, from
// one tiled, pyramidal TIFF that `vips tiffsave --tile --pyramid` made of a synthetic 4096 x 4096
// photo-like picture. The decode service reads the first page only and magnifies it down; so
// libvips runs twice: from the first page like ours (vips_extract_area of the level's region,
// vips_shrink, vips_jpegsave_buffer) and from the pyramid page of the level (vips_crop,
// vips_jpegsave_buffer), which shows what reading the pyramid would give. Each iteration runs
// the level's tiles through all three and reports the wall-clock ratios (ours / libvips, below
// 1: ours is faster) per level at 1 and 8 client threads; libvips runs each operation on one
// thread with its operation cache off, so the client threads are the only parallelism on both
// sides. Beside them, the per-tile cost of the `vips crop` and `gdal_translate -srcwin`
// commands. Last, the first tile of a tiled float TIFF against the same image in 16 bits, in
// process and as worker jobs. The machine is shared: repeat (--benchmark_repetitions) and read
// the medians.
#include <benchmark/benchmark.h>
#include <gdal.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DecodeService.h"
#include "ImageCache.h"
#include "OutputParams.h"
#include "ParameterBag.h"
#include "PipelineParams.h"
#include "QNFileSpec.h"
#include "QNIODynamicMemStream.h"
#include "QNISceneBuffer.h"
#include "QNUrl.h"
#include "SceneParams.h"
#include "TIFFXImageReader.h"
#include "Worker.h"

using namespace Quenlo;

namespace {

// The worker's allocator settings, made as the worker makes them: before any thread starts.
[[maybe_unused]] const bool kWorkerAllocator = (keepFreedMemoryForReuse(), true);

constexpr int kSide = 4096;
constexpr int kTile = 512;

struct Tile {
    int level, row, column;
};

// Every tile of one level in a fixed order (64, 16, 4 and 1 tiles at levels 0 to 3).
std::vector<Tile> tiles(int level) {
    std::vector<Tile> all;
    const int count = (kSide >> level) / kTile;
    for (int row = 0; row < count; ++row)
        for (int column = 0; column < count; ++column) all.push_back({level, row, column});
    return all;
}

struct Input {
    std::string dir, tiff;
    Input() {
        char pattern[] = "/tmp/qn_bench_decode_XXXXXX";
        dir = mkdtemp(pattern);
        const std::string ppm = dir + "/in.ppm";
        {
            std::ofstream out(ppm, std::ios::binary);
            out << "P6\n" << kSide << " " << kSide << "\n255\n";
            std::vector<unsigned char> line(size_t(kSide) * 3);
            for (int y = 0; y < kSide; ++y) {
                for (int x = 0; x < kSide; ++x) {
                    line[size_t(x) * 3] = static_cast<unsigned char>(x * 255 / kSide);
                    line[size_t(x) * 3 + 1] = static_cast<unsigned char>(y * 255 / kSide);
                    line[size_t(x) * 3 + 2] = static_cast<unsigned char>((x * 7 + y * 13) % 251);
                }
                out.write(reinterpret_cast<const char*>(line.data()), std::streamsize(line.size()));
            }
        }
        tiff = dir + "/pyramid.tif";
        const std::string command = "vips tiffsave '" + ppm + "' '" + tiff +
                                    "' --tile --pyramid --tile-width 256 --tile-height 256 "
                                    "--compression deflate >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "vips tiffsave failed\n");
        std::remove(ppm.c_str());
    }
    ~Input() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

const Input& input() {
    static const Input in;
    return in;
}

size_t oursTile(DecodeService& service, const QNUrl& url, const Tile& t) {
    ParameterBag bag;
    bag.insert({{"tile", std::to_string(t.level) + "," + std::to_string(t.row) + "," +
                             std::to_string(t.column)},
                {"outputformat", "jpeg"},
                {"quality", 85}});
    const std::unique_ptr<SceneParams> scene = SceneParams::create(bag);
    const std::unique_ptr<OutputParams> output = OutputParams::create(bag);
    PipelineParams pipeline;
    pipeline.init(bag);
    QNIODynamicMemStream stream;
    stream.initialize(4096, 2.0f);
    stream.open();
    DecodeService::Delegate delegate;
    service.decode(url, pipeline, *scene, *output, stream, delegate);
    return stream.getLength();
}

size_t vipsTile(const std::string& tiff, const Tile& t) {
    VipsImage* page = vips_image_new_from_file(tiff.c_str(), "page", t.level, nullptr);
    if (!page) return 0;
    const int side = kSide >> t.level;
    VipsImage* current = page;
    VipsImage* resized = nullptr;
    if (current->Xsize != side) {
        vips_resize(current, &resized, double(side) / current->Xsize, nullptr);
        current = resized;
    }
    VipsImage* cropped = nullptr;
    void* buffer = nullptr;
    size_t length = 0;
    if (current &&
        vips_crop(current, &cropped, t.column * kTile, t.row * kTile, kTile, kTile, nullptr) == 0) {
        vips_jpegsave_buffer(cropped, &buffer, &length, "Q", 85, nullptr);
        g_object_unref(cropped);
    }
    g_free(buffer);
    if (resized) g_object_unref(resized);
    g_object_unref(page);
    return length;
}

// The tile from the first page: the level's region at full resolution, shrunk by 2^level.
size_t vipsShrunkTile(const std::string& tiff, const Tile& t) {
    VipsImage* image = vips_image_new_from_file(tiff.c_str(), nullptr);
    if (!image) return 0;
    const int side = kTile << t.level;
    const int x = t.column * side, y = t.row * side;
    VipsImage* region = nullptr;
    VipsImage* shrunk = nullptr;
    void* buffer = nullptr;
    size_t length = 0;
    if (vips_extract_area(image, &region, x, y, std::min(side, image->Xsize - x),
                          std::min(side, image->Ysize - y), nullptr) == 0) {
        const double factor = double(1 << t.level);
        if (t.level == 0 || vips_shrink(region, &shrunk, factor, factor, nullptr) == 0)
            vips_jpegsave_buffer(shrunk ? shrunk : region, &buffer, &length, "Q", 85, nullptr);
    }
    g_free(buffer);
    if (shrunk) g_object_unref(shrunk);
    if (region) g_object_unref(region);
    g_object_unref(image);
    return length;
}

// Runs `work(tile)` over every tile on `threads` threads; returns the seconds taken.
template <typename Work>
double runTiles(int threads, const std::vector<Tile>& list, Work work) {
    std::atomic<size_t> next{0};
    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            for (size_t k; (k = next++) < list.size();) benchmark::DoNotOptimize(work(list[k]));
        });
    for (std::thread& t : pool) t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void BM_DecodeTilesAgainstLibvips(benchmark::State& state) {
    static const bool started = [] {
        if (VIPS_INIT("bench_decode_service")) return false;
        vips_concurrency_set(1);
        vips_cache_set_max(0);
        return true;
    }();
    if (!started) {
        state.SkipWithError("libvips did not start");
        return;
    }
    const int threads = int(state.range(0));
    const std::string& tiff = input().tiff;
    const QNUrl url(QNFileSpec(tiff.c_str()));
    ImageCache cache(64, 1ul << 30);
    DecodeService service(cache);
    const std::vector<Tile> list = tiles(int(state.range(1)));
    // Warm all three: the cache opens its readers, libvips loads its modules.
    runTiles(threads, list, [&](const Tile& t) { return oursTile(service, url, t); });
    runTiles(1, {list.front()}, [&](const Tile& t) { return vipsShrunkTile(tiff, t); });
    runTiles(1, {list.front()}, [&](const Tile& t) { return vipsTile(tiff, t); });
    double ours = 0, first = 0, page = 0;
    for (auto _ : state) {
        ours += runTiles(threads, list, [&](const Tile& t) { return oursTile(service, url, t); });
        first += runTiles(threads, list, [&](const Tile& t) { return vipsShrunkTile(tiff, t); });
        page += runTiles(threads, list, [&](const Tile& t) { return vipsTile(tiff, t); });
    }
    const double n = double(state.iterations()) * double(list.size());
    state.counters["ours_ms_per_tile"] = ours / n * 1e3;
    state.counters["vips_first_page_ms_per_tile"] = first / n * 1e3;
    state.counters["vips_level_page_ms_per_tile"] = page / n * 1e3;
    state.counters["ours_over_vips_first_page"] = ours / first;
    state.counters["ours_over_vips_level_page"] = ours / page;
}

// One tile per level 0 to 3 of a large wallpaper (the upper-left one, cut by the image edge at
// level 3) from a tiled TIFF without overviews that gdal_translate -co TILED=YES made of it,
// through the decode service from the TIFF and from the JPEG, and through libvips from the
// TIFF's first page in process (vips_image_new_from_file, vips_extract_area of the level's
// region, vips_shrink, vips_jpegsave_buffer). Ratios: ours from the TIFF over ours from the
// JPEG and over libvips. Needs the mate-backgrounds wallpaper in QN_BENCH_DATA_DIR.
struct TiledInput {
    std::string dir, jpeg, tiff;
    TiledInput() {
        jpeg = std::string(QN_BENCH_DATA_DIR) +
               "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg";
        char pattern[] = "/tmp/qn_bench_decode_tiled_XXXXXX";
        dir = mkdtemp(pattern);
        tiff = dir + "/tiled.tif";
        const std::string command =
            "gdal_translate -q -co TILED=YES '" + jpeg + "' '" + tiff + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) tiff.clear();
    }
    ~TiledInput() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

const TiledInput& tiledInput() {
    static const TiledInput in;
    return in;
}

void BM_TiledTiffTileAgainstJpegAndLibvips(benchmark::State& state) {
    if (VIPS_INIT("bench_decode_service")) {
        state.SkipWithError("libvips did not start");
        return;
    }
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    const TiledInput& in = tiledInput();
    if (in.tiff.empty()) {
        state.SkipWithError(("no tiled TIFF made of " + in.jpeg).c_str());
        return;
    }
    const QNUrl tiffUrl(QNFileSpec(in.tiff.c_str())), jpegUrl(QNFileSpec(in.jpeg.c_str()));
    ImageCache cache(64, 1ul << 30);
    DecodeService service(cache);
    const std::vector<Tile> one{{int(state.range(0)), 0, 0}};
    runTiles(1, one, [&](const Tile& t) { return oursTile(service, tiffUrl, t); });
    runTiles(1, one, [&](const Tile& t) { return oursTile(service, jpegUrl, t); });
    runTiles(1, one, [&](const Tile& t) { return vipsShrunkTile(in.tiff, t); });
    double tiff = 0, jpeg = 0, peer = 0;
    for (auto _ : state) {
        tiff += runTiles(1, one, [&](const Tile& t) { return oursTile(service, tiffUrl, t); });
        jpeg += runTiles(1, one, [&](const Tile& t) { return oursTile(service, jpegUrl, t); });
        peer += runTiles(1, one, [&](const Tile& t) { return vipsShrunkTile(in.tiff, t); });
    }
    const double n = double(state.iterations());
    state.counters["tiff_ms"] = tiff / n * 1e3;
    state.counters["jpeg_ms"] = jpeg / n * 1e3;
    state.counters["vips_ms"] = peer / n * 1e3;
    state.counters["tiff_over_jpeg"] = tiff / jpeg;
    state.counters["tiff_over_vips"] = tiff / peer;
}

// What one tile costs as a command: `vips crop` of the level's pyramid page and
// `gdal_translate -srcwin -outsize` of the full-resolution region, one tile per level.
void BM_CommandLineTiles(benchmark::State& state) {
    const std::string& tiff = input().tiff;
    const std::string out = input().dir + "/command.jpg";
    const bool gdal = state.range(0) == 1;
    double seconds = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        for (int level = 0; level < 4; ++level) {
            const int x = level < 3 ? kTile : 0, y = 0;
            std::string command;
            if (gdal) {
                const int side = kTile << level;
                command = "gdal_translate -q -of JPEG -co QUALITY=85 -srcwin " +
                          std::to_string(x << level) + " " + std::to_string(y << level) + " " +
                          std::to_string(side) + " " + std::to_string(side) + " -outsize " +
                          std::to_string(kTile) + " " + std::to_string(kTile) + " '" + tiff +
                          "' '" + out + "'";
            } else {
                command = "vips crop '" + tiff + "[page=" + std::to_string(level) + "]' '" + out +
                          "[Q=85]' " + std::to_string(x) + " " + std::to_string(y) + " " +
                          std::to_string(kTile) + " " + std::to_string(kTile);
            }
            if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
                state.SkipWithError(("failed: " + command).c_str());
                return;
            }
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    state.counters["ms_per_tile"] = seconds / (4.0 * double(state.iterations())) * 1e3;
    state.SetLabel(gdal ? "gdal_translate -srcwin" : "vips crop");
}

// The first tile of a tiled 8000 x 6000 image of one band, 512 x 512 tiles, from a fresh cache
// (a first opening, no range side file), in Float32 and in UInt16 of the same values, as JPEG
// through the decode service: a float tile maps its samples over the image's range, which it
// finds first; then the same with the range kept beside the file (a later opening). Beside
// them, GDAL in process on the float file: GDALComputeRasterMinMax with approximation allowed
// (GDAL reads an overview or a sample of blocks) and the tile read as bytes over that range; and
// what reading every sample through the TIFF reader costs, which each opening of a float TIFF
// paid before its range was found only when needed; and the peer as a command, `gdal_translate
// -srcwin` of the same first tile to JPEG, stretched over the band's range (`-scale`), of both
// files. Arg: 0 uncompressed, 1 DEFLATE.
constexpr int kFloatWidth = 8000, kFloatHeight = 6000;

struct FloatInput {
    std::string dir, floats, integers;
    explicit FloatInput(bool deflate) {
        char pattern[] = "/tmp/qn_bench_float_XXXXXX";
        dir = mkdtemp(pattern);
        floats = dir + "/float32.tif";
        integers = dir + "/uint16.tif";
        GDALAllRegister();
        const char* options[] = {"TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512",
                                 deflate ? "COMPRESS=DEFLATE" : "COMPRESS=NONE", nullptr};
        for (auto [path, type] : {std::pair{&floats, GDT_Float32}, {&integers, GDT_UInt16}}) {
            GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path->c_str(), kFloatWidth,
                                         kFloatHeight, 1, type, const_cast<char**>(options));
            if (!ds) {
                path->clear();
                continue;
            }
            // A relief of 0 to 3000 with a fine texture, whole numbers so both files agree.
            std::vector<float> rows(size_t(kFloatWidth) * 512);
            for (int top = 0; top < kFloatHeight; top += 512) {
                const int n = std::min(512, kFloatHeight - top);
                for (int r = 0; r < n; ++r)
                    for (int c = 0; c < kFloatWidth; ++c)
                        rows[size_t(r) * kFloatWidth + c] = std::round(
                            1500 + 1400 * std::sin(c / 900.0) * std::cos((top + r) / 700.0) +
                            (c * 7 + (top + r) * 13) % 97);
                if (GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, top, kFloatWidth, n,
                                 rows.data(), kFloatWidth, n, GDT_Float32, 0, 0) != CE_None)
                    path->clear();
            }
            GDALClose(ds);
        }
    }
    ~FloatInput() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

const FloatInput& floatInput(bool deflate) {
    static const FloatInput none(false), deflated(true);
    return deflate ? deflated : none;
}

// The input of the benchmark's argument; null, the benchmark skipped, when it could not be made.
const FloatInput* floatInputOf(benchmark::State& state) {
    const FloatInput& in = floatInput(state.range(0) == 1);
    if (!in.floats.empty() && !in.integers.empty()) return &in;
    state.SkipWithError("no input made");
    return nullptr;
}

double firstTile(const std::string& path) {
    const QNUrl url(QNFileSpec(path.c_str()));
    ImageCache cache(64, 1ul << 30);
    DecodeService service(cache);
    return runTiles(1, {{0, 0, 0}}, [&](const Tile& t) { return oursTile(service, url, t); });
}

double gdalFirstTile(const std::string& path) {
    const auto begin = std::chrono::steady_clock::now();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds) return 0;
    double range[2] = {0, 1};
    GDALComputeRasterMinMax(GDALGetRasterBand(ds, 1), TRUE, range);
    std::vector<float> tile(size_t(kTile) * kTile);
    std::vector<unsigned char> bytes(tile.size());
    if (GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, kTile, kTile, tile.data(), kTile,
                     kTile, GDT_Float32, 0, 0) != CE_None) {
        GDALClose(ds);
        return 0;
    }
    const double scale = 255 / std::max(range[1] - range[0], 1e-9);
    for (size_t i = 0; i < tile.size(); ++i)
        bytes[i] = static_cast<unsigned char>(std::clamp((tile[i] - range[0]) * scale, 0.0, 255.0));
    benchmark::DoNotOptimize(bytes.data());
    GDALClose(ds);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

double wholeRead(const std::string& path) {
    const auto begin = std::chrono::steady_clock::now();
    RC<TIFFXImageReader> reader = adopt(TIFFXImageReader::create());
    if (!reader || reader->initialize(QNFileSpec(path.c_str()), false) != 0) return 0;
    const QNIPixel& pixel = reader->getPixelProps();
    const uint32_t width = reader->getWidth(), height = reader->getHeight();
    if (reader->readBegin(pixel, QNIScene(0, 0, width, height, 1.0)) != 0) return 0;
    QNISceneBuffer buffer(pixel, width, reader->getStripHeight());
    for (uint32_t s = 0; s < reader->getNumStrips(); ++s)
        if (reader->readStrip(buffer, reader->getStripScene(s)) != 0) break;
    reader->readEnd();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// One run of gdal_translate for the first tile, in seconds; -1 when it fails.
double gdalTranslateFirstTile(const std::string& image, const std::string& dir) {
    const std::string command = "gdal_translate -q -of JPEG -ot Byte -scale -srcwin 0 0 " +
                                std::to_string(kTile) + " " + std::to_string(kTile) + " '" + image +
                                "' '" + dir + "/peer.jpg' >/dev/null 2>&1";
    const auto begin = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void BM_FloatTiffFirstTile(benchmark::State& state) {
    const FloatInput* input = floatInputOf(state);
    if (!input) return;
    const FloatInput& in = *input;
    const std::string side = in.floats + ".range";
    std::remove(side.c_str());
    firstTile(in.floats);
    firstTile(in.integers);
    double floats = 0, integers = 0, reopened = 0, gdal = 0, whole = 0;
    double peerFloats = 0, peerIntegers = 0;
    for (auto _ : state) {
        std::remove(side.c_str());
        floats += firstTile(in.floats);
        reopened += firstTile(in.floats);
        integers += firstTile(in.integers);
        gdal += gdalFirstTile(in.floats);
        whole += wholeRead(in.floats);
        const double peerFloat = gdalTranslateFirstTile(in.floats, in.dir);
        const double peerInteger = gdalTranslateFirstTile(in.integers, in.dir);
        if (peerFloat < 0 || peerInteger < 0) {
            state.SkipWithError("gdal_translate failed");
            return;
        }
        peerFloats += peerFloat;
        peerIntegers += peerInteger;
    }
    const double n = double(state.iterations());
    state.counters["float_ms"] = floats / n * 1e3;
    state.counters["float_reopened_ms"] = reopened / n * 1e3;
    state.counters["uint16_ms"] = integers / n * 1e3;
    state.counters["gdal_float_ms"] = gdal / n * 1e3;
    state.counters["float_whole_read_ms"] = whole / n * 1e3;
    state.counters["float_over_uint16"] = floats / integers;
    state.counters["float_over_gdal"] = floats / gdal;
    state.counters["gdal_translate_float_ms"] = peerFloats / n * 1e3;
    state.counters["gdal_translate_uint16_ms"] = peerIntegers / n * 1e3;
    state.SetLabel(state.range(0) == 1 ? "deflate" : "uncompressed");
}

// The same first tiles as worker jobs, each a run of the worker program (`morwick-worker
// transcoder` with a "tile" job writing JPEG), as a client that starts one per tile sees them:
// start-up, opening and the tile.
double jobTile(const std::string& image, const std::string& dir) {
    const std::string job = dir + "/job.json", out = dir + "/job.jpg";
    std::ofstream(job) << "{\"image\":\"" << image << "\",\"outputfile\":\"" << out
                       << "\",\"outputformat\":\"jpeg\",\"tile\":\"0,0,0\"}";
    const auto begin = std::chrono::steady_clock::now();
    const std::string command =
        std::string("'") + QN_WORKER_PATH + "' transcoder '" + job + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void BM_FloatTiffFirstTileJob(benchmark::State& state) {
    const FloatInput* input = floatInputOf(state);
    if (!input) return;
    const FloatInput& in = *input;
    const std::string side = in.floats + ".range";
    double floats = 0, integers = 0, reopened = 0;
    for (auto _ : state) {
        std::remove(side.c_str());
        const double first = jobTile(in.floats, in.dir), kept = jobTile(in.floats, in.dir);
        const double other = jobTile(in.integers, in.dir);
        if (first < 0 || kept < 0 || other < 0) {
            state.SkipWithError("the worker's job failed");
            return;
        }
        floats += first;
        reopened += kept;
        integers += other;
    }
    const double n = double(state.iterations());
    state.counters["float_ms"] = floats / n * 1e3;
    state.counters["float_reopened_ms"] = reopened / n * 1e3;
    state.counters["uint16_ms"] = integers / n * 1e3;
    state.counters["float_over_uint16"] = floats / integers;
    state.SetLabel(state.range(0) == 1 ? "deflate" : "uncompressed");
}

}  // namespace

BENCHMARK(BM_FloatTiffFirstTileJob)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloatTiffFirstTile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CommandLineTiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiledTiffTileAgainstJpegAndLibvips)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DecodeTilesAgainstLibvips)
    ->ArgsProduct({{1, 8}, {0, 1, 2, 3}})
    ->ArgNames({"threads", "level"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
