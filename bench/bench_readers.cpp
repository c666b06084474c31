// Decode speed of the foreign readers against a peer on the same file in the same run, whole
// images strip by strip (each read holding one strip, or for camera raw the developed image):
// a 5120 x 2880 JPEG against djpeg, a tiled LZW TIFF made from it against tiffcp -c none, a
// 5120 x 2880 PNG against GDAL's whole-image RasterIO, and a DNG written here against
// dcraw_emu with the reader's options. The files come from Debian's wallpaper packages, which
// build.sh unpacks into the build tree (QN_BENCH_READERS_DIR overrides the folder). Each case
// prints MB/s of decoded samples; the run ends with ours/peer time ratios. The peers that are
// programs include their start-up. The machine is shared, so wall-clock figures are noisy.
#include <benchmark/benchmark.h>
#include <cpl_error.h>
#include <gdal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../tests/formats/raw/DngTestWriter.h"
#include "BenchPeerRun.h"
#include "CameraRawImageReader.h"
#include "JpegImageReader.h"
#include "PNGImageReader.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "TIFFXImageReader.h"

using namespace Quenlo;

namespace {

enum Kind { JPEG = 0, TIFF = 1, PNG = 2, RAW = 3 };
const char* const kKindNames[] = {"jpeg", "tiff_lzw_tiled", "png", "camera_raw"};

std::string g_files[4];
std::string g_work;

std::string dataDir() {
    const char* dir = std::getenv("QN_BENCH_READERS_DIR");
    return dir ? dir : QN_BENCH_DATA_DIR;
}

void prepare() {
    // GDAL's warnings about the wallpapers' colour profiles are no part of the figures.
    CPLSetErrorHandler(CPLQuietErrorHandler);
    const std::string root = dataDir();
    g_work = benchWorkFolder("bench_readers");
    const std::string jpeg = root + "/usr/share/wallpapers/Flow/contents/images/5120x2880.jpg";
    const std::string png = root + "/usr/share/wallpapers/Altai/contents/images/5120x2880.png";
    if (std::filesystem::exists(jpeg)) {
        g_files[JPEG] = jpeg;
        const std::string tiff = g_work + "/tiled_lzw.tif";
        if (benchRun("gdal_translate -q -co TILED=YES -co COMPRESS=LZW " + jpeg + " " + tiff)) {
            g_files[TIFF] = tiff;
        }
    }
    if (std::filesystem::exists(png)) g_files[PNG] = png;
    const std::string dng = g_work + "/camera.dng";
    if (test::writeCfaDng(dng, 3000, 2000)) g_files[RAW] = dng;
}

// The whole image strip by strip through a buffer of one strip; the bytes delivered.
uint64_t readStrips(QNIImageStage& stage, benchmark::State& state) {
    const QNIPixel& pixel = stage.getPixelProps();
    const QNIScene scene(0, 0, stage.getWidth(), stage.getHeight(), 1.0);
    if (stage.readBegin(pixel, scene)) {
        state.SkipWithError("readBegin failed");
        return 0;
    }
    QNISceneBuffer buffer(pixel, stage.getWidth(), stage.getStripHeight());
    for (uint32_t i = 0; i < stage.getNumStrips(); ++i) {
        if (stage.readStrip(buffer, stage.getStripScene(i))) {
            state.SkipWithError("readStrip failed");
            break;
        }
    }
    stage.readEnd();
    return uint64_t(stage.getWidth()) * stage.getHeight() * pixel.getNumBytes();
}

QNIImageStage* openOurs(Kind kind, const std::string& path) {
    const QNFileSpec spec(path.c_str());
    QNStatus status = 1;
    QNIImageStage* stage = nullptr;
    switch (kind) {
        case JPEG: {
            JpegImageReader* r = JpegImageReader::create();
            status = r->initialize(spec, false);
            stage = r;
            break;
        }
        case TIFF: {
            TIFFXImageReader* r = TIFFXImageReader::create();
            status = r->initialize(spec, false);
            stage = r;
            break;
        }
        case PNG: {
            PNGImageReader* r = PNGImageReader::create();
            status = r->initialize(spec, false, true);
            stage = r;
            break;
        }
        case RAW: {
            CameraRawImageReader* r = CameraRawImageReader::create();
            status = r->initialize(spec);
            stage = r;
            break;
        }
    }
    if (status && stage) {
        stage->release();
        stage = nullptr;
    }
    return stage;
}

void BM_Ours(benchmark::State& state) {
    const Kind kind = Kind(state.range(0));
    state.SetLabel(kKindNames[kind]);
    if (g_files[kind].empty()) return state.SkipWithError("input not available");
    uint64_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        QNIImageStage* stage = openOurs(kind, g_files[kind]);
        if (!stage) return state.SkipWithError("open failed");
        bytes += readStrips(*stage, state);
        stage->release();
    }
    setMegabytesPerSecond(state, bytes, start);
}

// GDAL's decode of the whole image into one buffer, band-interleaved.
uint64_t gdalWhole(const std::string& path, benchmark::State& state) {
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds) {
        state.SkipWithError("GDAL cannot open the file");
        return 0;
    }
    const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds), n = GDALGetRasterCount(ds);
    std::vector<uint8_t> pixels(size_t(w) * h * n);
    if (GDALDatasetRasterIO(ds, GF_Read, 0, 0, w, h, pixels.data(), w, h, GDT_Byte, n, nullptr, n,
                            size_t(w) * n, 1) != CE_None) {
        state.SkipWithError("GDAL read failed");
    }
    GDALClose(ds);
    return pixels.size();
}

void BM_Peer(benchmark::State& state) {
    const Kind kind = Kind(state.range(0));
    state.SetLabel(kKindNames[kind]);
    const std::string& path = g_files[kind];
    if (path.empty()) return state.SkipWithError("input not available");
    GDALAllRegister();
    // The decoded size, for the same MB/s as ours.
    uint64_t decoded = 0;
    if (kind != PNG) {
        QNIImageStage* stage = openOurs(kind, path);
        if (!stage) return state.SkipWithError("open failed");
        decoded =
            uint64_t(stage->getWidth()) * stage->getHeight() * stage->getPixelProps().getNumBytes();
        stage->release();
    }
    const std::string out = g_work + "/peer_out";
    uint64_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        bool ok = true;
        switch (kind) {
            case JPEG:
                ok = benchRun("djpeg -outfile /dev/null " + path);
                break;
            case TIFF:
                ok = benchRun("tiffcp -c none " + path + " " + out + ".tif");
                break;
            case PNG:
                decoded = gdalWhole(path, state);
                break;
            case RAW:
                ok =
                    benchRun("dcraw_emu -w -a -W -b 1.72 -q 0 -p embed -Z " + out + ".ppm " + path);
                break;
        }
        if (!ok) return state.SkipWithError("peer failed");
        bytes += decoded;
    }
    setMegabytesPerSecond(state, bytes, start);
}

BENCHMARK(BM_Ours)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Peer)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// Prints ours/peer of the median times of each kind at the end of the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.aggregate_name != "median") continue;
            const std::string& name = run.run_name.function_name;
            (name == "BM_Ours" ? m_ours : m_peer)[run.run_name.args] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nours/peer, median times on the same file:\n");
        for (const auto& [args, ours] : m_ours) {
            const auto peer = m_peer.find(args);
            if (peer == m_peer.end()) continue;
            std::printf("  %-16s %.3f\n", kKindNames[std::atoi(args.c_str())], ours / peer->second);
        }
    }

private:
    std::map<std::string, double> m_ours, m_peer;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    prepare();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(g_work);
    return 0;
}
