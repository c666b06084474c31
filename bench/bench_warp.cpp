// Reprojection of an 8000 x 8000 GeoTIFF (Debian's L7_ETMs.tif band 1 scaled up with
// gdal_translate -outsize) from UTM to geographic coordinates: through the TIFF reader and the
// warp filter into a null writer, and by GDAL's warper into a MEM dataset in the same process
// (same grid, resampling and error threshold, one thread). Nearest and bilinear; the run ends
// with ours/GDAL time ratios. The machine is shared, so single figures are noisy: the
// benchmarks repeat.
//
// BM_View: reprojected views as a decode with "crs": "EPSG:4326" and "mag" 1 or 1/4 writes
// them (bilinear, uncompressed TIFF into /dev/shm), through the decode service, of a 6000 x 6000
// tiled DEFLATE GeoTIFF of three bands (a textured picture on L7_ETMs.tif's ground), against
// GDALWarp on the grid our view has (-te and -ts of our output, -r bilinear, -et 0.125, one thread)
// into MEM; each iteration runs both back to back and the medians are reported with their ratio,
// and the two outputs' difference (mean and largest absolute difference of the samples, PSNR).
// Run it under `taskset -c <core>` for one-core figures. QN_BENCH_WARP_KEEP names a folder that
// keeps our views, so the files of two builds can be compared byte for byte.

#include <benchmark/benchmark.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DecodeService.h"
#include "Error.h"
#include "GeoTIFFImageReader.h"
#include "ImageCache.h"
#include "OutputParams.h"
#include "ParameterBag.h"
#include "PipelineParams.h"
#include "QNIGDALWarpFilter.h"
#include "QNIGeoMetadataUtils.h"
#include "QNINullImageWriter.h"
#include "QNIScene.h"
#include "QNUrl.h"
#include "SceneParams.h"

using namespace Quenlo;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kInput = std::string(QN_BENCH_DATA_DIR) + "/warp-8000.tif";
const std::string kViewInput = std::string(QN_BENCH_DATA_DIR) + "/warp-6000-tiled.tif";
const char* const kDebianFile = "usr/lib/R/site-library/stars/tif/L7_ETMs.tif";

// The output grid, as the filter's guess gives it.
struct Grid {
    QNIGeoCoord geo;
    uint32_t width = 0, height = 0;
    std::string wkt;
    bool ready = false;
};
Grid g_grid;

// Mean seconds of each benchmark's iterations, for the ratios at the end.
std::map<std::string, double> g_seconds;

// A 6000 x 6000 picture of three bands on the ground of Debian's L7_ETMs.tif (its system and
// extent), tiled and DEFLATE-compressed. Its texture reaches single pixels (waves of a few
// pixels and noise), so that a reduction shows what its filter passes, and it compresses as a
// photograph does rather than as the scaled-up scene would.
bool makeViewInput(const std::string& debian) {
    constexpr int kSide = 6000;
    GDALAllRegister();
    GDALDatasetH scene = GDALOpen(debian.c_str(), GA_ReadOnly);
    if (scene == nullptr) return false;
    double gt[6];
    GDALGetGeoTransform(scene, gt);
    gt[1] *= GDALGetRasterXSize(scene) / double(kSide);
    gt[5] *= GDALGetRasterYSize(scene) / double(kSide);
    const std::string wkt = GDALGetProjectionRef(scene);
    GDALClose(scene);
    GDALDatasetH mem =
        GDALCreate(GDALGetDriverByName("MEM"), "", kSide, kSide, 3, GDT_Byte, nullptr);
    GDALSetGeoTransform(mem, gt);
    GDALSetProjection(mem, wkt.c_str());
    std::vector<uint8_t> row(kSide);
    bool ok = true;
    for (int b = 0; b < 3 && ok; ++b) {
        for (int y = 0; y < kSide && ok; ++y) {
            for (int x = 0; x < kSide; ++x) {
                const uint32_t hash = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^
                                      (uint32_t(b) * 83492791u);
                const double v = 128 + 50 * std::sin(x * 0.013 + b) * std::cos(y * 0.021) +
                                 30 * std::sin((x + 2 * y) * 0.9) + double(hash % 25) - 12;
                row[x] = uint8_t(std::clamp(v, 0.0, 255.0));
            }
            ok = GDALRasterIO(GDALGetRasterBand(mem, b + 1), GF_Write, 0, y, kSide, 1, row.data(),
                              kSide, 1, GDT_Byte, 0, 0) == CE_None;
        }
    }
    const char* options[] = {"TILED=YES", "COMPRESS=DEFLATE", nullptr};
    GDALDatasetH out = ok ? GDALCreateCopy(GDALGetDriverByName("GTiff"), kViewInput.c_str(), mem,
                                           FALSE, const_cast<char**>(options), nullptr, nullptr)
                          : nullptr;
    GDALClose(mem);
    if (out == nullptr) return false;
    GDALClose(out);
    return true;
}

bool prepareInput() {
    if (!std::filesystem::exists(kInput)) {
        const std::string data = std::string(QN_BENCH_DATA_DIR) + "/debian";
        const std::string fetch =
            std::string(QN_SOURCE_DIR) + "/tools/fetch-test-data.sh " + data + " r-cran-stars";
        if (std::system(fetch.c_str()) != 0) return false;
        const std::string make = "gdal_translate -q -b 1 -outsize 8000 8000 " + data + "/root/" +
                                 kDebianFile + " " + kInput;
        if (std::system(make.c_str()) != 0) return false;
    }
    if (!std::filesystem::exists(kViewInput) &&
        !makeViewInput(std::string(QN_BENCH_DATA_DIR) + "/debian/root/" + kDebianFile))
        return false;
    setenv("GDAL_DATA", "/usr/share/gdal", 0);
    setenv("PROJ_DATA", "/usr/share/proj", 0);
    GDALAllRegister();
    GeoTIFFImageReader* reader = GeoTIFFImageReader::create();
    if (reader->initialize(QNFileSpec(kInput.c_str())) != QN_STS_SUCCESS) return false;
    char* wkt = nullptr;
    if (QNIGeoMetadataUtils::convertSRSToWKT("EPSG:4326", wkt) != QN_STS_SUCCESS) return false;
    g_grid.wkt = wkt;
    delete[] wkt;
    g_grid.geo.setWKT(g_grid.wkt.c_str());
    const bool ok =
        QNIGDALWarpFilter::guessDestGeoCoord(reader->getWidth(), reader->getHeight(),
                                             reader->getGeoCoord(), nullptr, g_grid.geo, false, 1.0,
                                             false, g_grid.width, g_grid.height) == QN_STS_SUCCESS;
    reader->release();
    g_grid.ready = ok;
    return ok;
}

void record(benchmark::State& state, const char* who, double seconds) {
    g_seconds[std::string(who) + "/" + std::to_string(state.range(0))] =
        seconds / double(state.iterations());
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(g_grid.width) * g_grid.height * double(state.iterations()) / 1e6,
                           benchmark::Counter::kIsRate);
}

void BM_Ours(benchmark::State& state) {
    if (!g_grid.ready) {
        state.SkipWithError("no input");
        return;
    }
    const auto method = QNIResampleMethod(state.range(0));
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        GeoTIFFImageReader* reader = GeoTIFFImageReader::create();
        reader->initialize(QNFileSpec(kInput.c_str()));
        QNIGDALWarpFilter* filter = QNIGDALWarpFilter::create();
        QNStatus status = filter->initialize(reader, reader->getGeoCoord(), g_grid.geo,
                                             g_grid.width, g_grid.height, method, 0.125, nullptr,
                                             true, QNIBaseWarpFilter::kDefaultOctaveBias);
        reader->release();
        QNINullImageWriter* writer = QNINullImageWriter::create();
        if (status == QN_STS_SUCCESS) status = writer->initialize(filter);
        if (status == QN_STS_SUCCESS)
            status = writer->write(QNIScene(0, 0, g_grid.width, g_grid.height, 1));
        delete writer;
        filter->release();
        if (status != QN_STS_SUCCESS) state.SkipWithError("warp failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    record(state, "ours", seconds);
}

// GDALWarp of `input` into EPSG:4326 onto the grid of the geotransform `gt` and the size, with
// our error threshold, on one thread, into MEM; null on failure.
GDALDatasetH gdalWarp(const std::string& input, const double gt[6], int width, int height,
                      const char* method) {
    auto text = [](double v) {
        char t[64];
        std::snprintf(t, sizeof t, "%.17g", v);
        return std::string(t);
    };
    std::vector<std::string> args = {"-of",
                                     "MEM",
                                     "-t_srs",
                                     "EPSG:4326",
                                     "-te",
                                     text(gt[0]),
                                     text(gt[3] + height * gt[5]),
                                     text(gt[0] + width * gt[1]),
                                     text(gt[3]),
                                     "-ts",
                                     std::to_string(width),
                                     std::to_string(height),
                                     "-r",
                                     method,
                                     "-et",
                                     "0.125",
                                     "-wo",
                                     "NUM_THREADS=1"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GDALDatasetH source = GDALOpen(input.c_str(), GA_ReadOnly);
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(argv.data(), nullptr);
    int usageError = 0;
    GDALDatasetH out = GDALWarp("", nullptr, 1, &source, options, &usageError);
    GDALWarpAppOptionsFree(options);
    GDALClose(source);
    return out;
}

void BM_GDAL(benchmark::State& state) {
    if (!g_grid.ready) {
        state.SkipWithError("no input");
        return;
    }
    const QNIGeoCoord& g = g_grid.geo;
    const double gt[6] = {g.getX() - g.getXRes() / 2, g.getXRes(), 0,
                          g.getY() - g.getYRes() / 2, 0,           g.getYRes()};
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        GDALDatasetH out = gdalWarp(kInput, gt, int(g_grid.width), int(g_grid.height),
                                    state.range(0) == 1 ? "near" : "bilinear");
        if (out == nullptr) state.SkipWithError("GDALWarp failed");
        GDALClose(out);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    record(state, "gdal", seconds);
}

BENCHMARK(BM_Ours)->Arg(1)->Arg(2)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_GDAL)->Arg(1)->Arg(2)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

// One reprojected view through the decode service into a file; the failure's text, or empty.
std::string decodeView(double mag, const std::string& out) {
    try {
        ParameterBag job;
        job.insert(nlohmann::json{{"outputformat", "tiff"},
                                  {"crs", "EPSG:4326"},
                                  {"resample", "bilinear"},
                                  {"mag", mag}});
        ImageCache cache(1, 1u << 30);
        PipelineParams pipeline;
        pipeline.init(job);
        DecodeService::Delegate delegate;
        DecodeService(cache).decode(QNUrl(QNFileSpec(kViewInput.c_str())), pipeline,
                                    *SceneParams::create(job), *OutputParams::create(job),
                                    QNFileSpec(out.c_str()), delegate);
        return "";
    } catch (const Error& e) {
        return std::to_string(e.error()) + " " + e.what();
    }
}

// The samples of a file as bytes, band-interleaved by pixel, with its size; empty when GDAL
// cannot read it.
struct Samples {
    int width = 0, height = 0, bands = 0;
    std::vector<uint8_t> values;
    double gt[6] = {};
};

Samples samplesOf(GDALDatasetH ds) {
    Samples s;
    if (ds == nullptr) return s;
    s.width = GDALGetRasterXSize(ds);
    s.height = GDALGetRasterYSize(ds);
    s.bands = GDALGetRasterCount(ds);
    GDALGetGeoTransform(ds, s.gt);
    s.values.resize(size_t(s.width) * s.height * s.bands);
    if (GDALDatasetRasterIO(ds, GF_Read, 0, 0, s.width, s.height, s.values.data(), s.width,
                            s.height, GDT_Byte, s.bands, nullptr, s.bands, s.bands * s.width,
                            1) != CE_None)
        s.values.clear();
    return s;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// state.range(0): the view's magnification as 1 / range.
void BM_View(benchmark::State& state) {
    if (!g_grid.ready) return state.SkipWithError("no input");
    const double mag = 1.0 / double(state.range(0));
    const std::string dir = "/dev/shm/qn_bench_warp_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string ours = dir + "/view-" + std::to_string(state.range(0)) + ".tif";
    std::vector<double> oursTimes, peerTimes;
    Samples a, b;
    for (auto _ : state) {
        auto start = Clock::now();
        const std::string failure = decodeView(mag, ours);
        if (!failure.empty()) return state.SkipWithError(failure.c_str());
        oursTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        state.SetIterationTime(oursTimes.back());
        if (a.values.empty()) {
            GDALDatasetH ds = GDALOpen(ours.c_str(), GA_ReadOnly);
            a = samplesOf(ds);
            GDALClose(ds);
        }
        start = Clock::now();
        GDALDatasetH peer = gdalWarp(kViewInput, a.gt, a.width, a.height, "bilinear");
        if (peer == nullptr) return state.SkipWithError("GDALWarp failed");
        peerTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (b.values.empty()) b = samplesOf(peer);
        GDALClose(peer);
    }
    if (a.values.empty() || a.values.size() != b.values.size())
        return state.SkipWithError("views of different sizes");
    double sum = 0, squares = 0, worst = 0;
    for (size_t i = 0; i < a.values.size(); ++i) {
        const double d = std::fabs(double(a.values[i]) - double(b.values[i]));
        sum += d;
        squares += d * d;
        worst = std::max(worst, d);
    }
    const double n = double(a.values.size());
    state.counters["ours_s"] = median(oursTimes);
    state.counters["gdalwarp_s"] = median(peerTimes);
    state.counters["ours/gdalwarp"] = median(oursTimes) / median(peerTimes);
    state.counters["mean_diff"] = sum / n;
    state.counters["max_diff"] = worst;
    state.counters["psnr_dB"] = squares > 0 ? 10 * std::log10(255.0 * 255.0 * n / squares) : 99;
    state.SetLabel(std::to_string(a.width) + " x " + std::to_string(a.height));
    if (const char* keep = std::getenv("QN_BENCH_WARP_KEEP")) {
        std::error_code ignored;
        std::filesystem::copy_file(
            ours, std::string(keep) + "/" + std::filesystem::path(ours).filename().string(),
            std::filesystem::copy_options::overwrite_existing, ignored);
    }
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_View)->Arg(1)->Arg(4)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!prepareInput()) std::fprintf(stderr, "bench_warp: no input image\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nours/GDAL (the last repetition of each):\n");
    for (const char* method : {"1", "2"}) {
        const auto a = g_seconds.find(std::string("ours/") + method);
        const auto b = g_seconds.find(std::string("gdal/") + method);
        if (a != g_seconds.end() && b != g_seconds.end())
            std::printf("  %s time %.3f\n", *method == '1' ? "nearest" : "bilinear",
                        a->second / b->second);
    }
    return 0;
}
