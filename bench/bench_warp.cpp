// Reprojection of an 8000 x 8000 GeoTIFF (Debian's L7_ETMs.tif band 1 scaled up with
// gdal_translate -outsize) from UTM to geographic coordinates: through the TIFF reader and the
// warp filter into a null writer, and by GDAL's warper into a MEM dataset in the same process
// (same grid, resampling and error threshold, one thread). Nearest and bilinear; the run ends
// with ours/GDAL time ratios. The machine is shared, so single figures are noisy: the
// benchmarks repeat.

#include <benchmark/benchmark.h>
#include <gdal.h>
#include <gdal_utils.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "GeoTIFFImageReader.h"
#include "QNIGDALWarpFilter.h"
#include "QNIGeoMetadataUtils.h"
#include "QNINullImageWriter.h"
#include "QNIScene.h"

using namespace Quenlo;

namespace {

const std::string kInput = std::string(QN_BENCH_DATA_DIR) + "/warp-8000.tif";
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

void BM_GDAL(benchmark::State& state) {
    if (!g_grid.ready) {
        state.SkipWithError("no input");
        return;
    }
    const QNIGeoCoord& g = g_grid.geo;
    const double xMin = g.getX() - g.getXRes() / 2, yMax = g.getY() - g.getYRes() / 2;
    const double xMax = xMin + g_grid.width * g.getXRes();
    const double yMin = yMax + g_grid.height * g.getYRes();
    auto text = [](double v) { return std::to_string(v); };
    std::vector<std::string> args = {"-of",
                                     "MEM",
                                     "-t_srs",
                                     "EPSG:4326",
                                     "-te",
                                     text(xMin),
                                     text(yMin),
                                     text(xMax),
                                     text(yMax),
                                     "-ts",
                                     std::to_string(g_grid.width),
                                     std::to_string(g_grid.height),
                                     "-r",
                                     state.range(0) == 1 ? "near" : "bilinear",
                                     "-et",
                                     "0.125",
                                     "-wo",
                                     "NUM_THREADS=1"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        GDALDatasetH source = GDALOpen(kInput.c_str(), GA_ReadOnly);
        GDALWarpAppOptions* options = GDALWarpAppOptionsNew(argv.data(), nullptr);
        int usageError = 0;
        GDALDatasetH out = GDALWarp("", nullptr, 1, &source, options, &usageError);
        GDALWarpAppOptionsFree(options);
        if (out == nullptr) state.SkipWithError("GDALWarp failed");
        GDALClose(out);
        GDALClose(source);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    record(state, "gdal", seconds);
}

BENCHMARK(BM_Ours)->Arg(1)->Arg(2)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_GDAL)->Arg(1)->Arg(2)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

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
