// Transcode jobs through the decode service, as the worker's transcoder mode runs them (a cache
// of one reader, a delegate taking progress and polled for a cancel), against gdal_translate
// and `vips copy` doing the same conversion of the same file in the same run: JPEG to JPEG
// (quality 90), to PNG, to TIFF and to QG4 (lossless; the peers write lossless JPEG 2000, the
// nearest wavelet format they have), an LZW TIFF to JPEG and a PNG to JPEG, the TIFF and the PNG
// made from the same photograph. The photograph is the 5120 x 2880 "Flow" wallpaper of Debian's
// plasma-workspace-wallpapers, which build.sh unpacks into the build tree
// (QN_BENCH_TRANSCODE_IMAGE names another JPEG). Each case prints MB/s of decoded samples;
// the peers are programs, so their times include their start-up. Last, a cancel: the "cancel"
// frame goes to the delegate's command loop over a pipe after the second strip, and the time to
// the decode's end is set against the mean time of one strip. Then turns: the photograph scaled
// to 8000 x 6000 (4:2:0, quality 90; QN_BENCH_TURN_IMAGE names another JPEG) written as JPEG
// at quality 90 with "rotate" 90, and a copy tagged EXIF orientation 6 (exiftool) turned by its
// tag, and a progressive copy turned by "rotate" 90, against `vips rot ... d90` and
// `vips autorot` writing the same JPEG (quality 90, 4:2:0) on one thread, each pair run back to
// back five times; BM_Turn reports the medians, their ratio, the ratio with a one-pixel `vips rot`
// start-up taken off, and the load average. Run it under `taskset -c <core>` for one-core figures.
// The run ends with ours/peer ratios of the median times, also with each peer's start-up (the same
// command on a one-pixel image) taken off. The machine is shared: wall-clock figures are noisy.
#include <benchmark/benchmark.h>
#include <cpl_error.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchPeerRun.h"
#include "DecodeService.h"
#include "Error.h"
#include "ImageCache.h"
#include "OutputParams.h"
#include "ParameterBag.h"
#include "PipelineParams.h"
#include "QNFileSpec.h"
#include "QNUrl.h"
#include "SceneParams.h"
#include "TranscoderDelegate.h"

using namespace Quenlo;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

enum Case { JPEG_JPEG, JPEG_PNG, JPEG_TIFF, JPEG_QG4, LZW_TIFF_JPEG, PNG_JPEG, kCases };
enum Input { IN_JPEG, IN_LZW_TIFF, IN_PNG };

struct Conversion {
    const char* name;
    Input input;
    json job;                // the output keys of our job
    const char* suffix;      // of our output
    const char* peerSuffix;  // of the peers' outputs
    const char* gdal;        // gdal_translate's output options
    const char* vips;        // vips copy's output options
};

const Conversion kConversions[kCases] = {
    {"jpeg_to_jpeg",
     IN_JPEG,
     {{"outputformat", "JPEG"}, {"quality", 90}},
     "jpg",
     "jpg",
     "-of JPEG -co QUALITY=90",
     "[Q=90]"},
    {"jpeg_to_png", IN_JPEG, {{"outputformat", "PNG"}}, "png", "png", "-of PNG", ""},
    {"jpeg_to_tiff", IN_JPEG, {{"outputformat", "TIFF"}}, "tif", "tif", "-of GTiff", ""},
    {"jpeg_to_qg4",
     IN_JPEG,
     {{"outputformat", "ombrix"}, {"cr", "lossless"}},
     "qg4",
     "jp2",
     "-of JP2OpenJPEG -co REVERSIBLE=YES -co QUALITY=100",
     "[lossless]"},
    {"lzw_tiff_to_jpeg",
     IN_LZW_TIFF,
     {{"outputformat", "JPEG"}, {"quality", 90}},
     "jpg",
     "jpg",
     "-of JPEG -co QUALITY=90",
     "[Q=90]"},
    {"png_to_jpeg",
     IN_PNG,
     {{"outputformat", "JPEG"}, {"quality", 90}},
     "jpg",
     "jpg",
     "-of JPEG -co QUALITY=90",
     "[Q=90]"},
};

std::string g_inputs[3];
std::string g_work;
uint64_t g_decodedBytes = 0;

enum Turn { ROTATE_90, EXIF_6, ROTATE_90_PROGRESSIVE, kTurns };
const char* const kTurnNames[kTurns] = {"rotate_90", "exif_6", "rotate_90_progressive"};
std::string g_turnInputs[kTurns];

// The 8000 x 6000 JPEG of the turns, upright, tagged with orientation 6 and progressive.
void prepareTurns(unsigned width, unsigned height) {
    std::string upright;
    if (const char* image = std::getenv("QN_BENCH_TURN_IMAGE")) {
        upright = image;
    } else if (width > 0 && height > 0) {
        upright = g_work + "/turn.jpg";
        const std::string scale =
            std::to_string(8000.0 / width) + " --vscale " + std::to_string(6000.0 / height);
        if (!benchRun("vips resize '" + g_inputs[IN_JPEG] + "' '" + upright +
                      "[Q=90,subsample-mode=on,strip]' " + scale))
            return;
    }
    if (upright.empty() || !std::filesystem::exists(upright)) return;
    g_turnInputs[ROTATE_90] = upright;
    const std::string tagged = g_work + "/turn-exif6.jpg";
    if (benchRun("cp '" + upright + "' '" + tagged + "' && exiftool -q -overwrite_original -n " +
                 "-Orientation=6 '" + tagged + "'"))
        g_turnInputs[EXIF_6] = tagged;
    const std::string progressive = g_work + "/turn-progressive.jpg";
    if (benchRun("vips copy '" + upright + "' '" + progressive +
                 "[Q=90,subsample-mode=on,interlace,strip]'"))
        g_turnInputs[ROTATE_90_PROGRESSIVE] = progressive;
}

void prepare() {
    CPLSetErrorHandler(CPLQuietErrorHandler);
    OmbrixOutputParams::setEncodingApplication("bench_transcode", "1.0", nullptr);
    DecodeService::noteFileMode();
    const char* image = std::getenv("QN_BENCH_TRANSCODE_IMAGE");
    const std::string jpeg = image ? image
                                   : std::string(QN_BENCH_DATA_DIR) +
                                         "/usr/share/wallpapers/Flow/contents/images/" +
                                         "5120x2880.jpg";
    if (!std::filesystem::exists(jpeg)) return;
    g_work = benchWorkFolder("bench_transcode");
    g_inputs[IN_JPEG] = jpeg;
    const std::string tiff = g_work + "/photo_lzw.tif", png = g_work + "/photo.png";
    if (benchRun("gdal_translate -q -co COMPRESS=LZW '" + jpeg + "' '" + tiff + "'"))
        g_inputs[IN_LZW_TIFF] = tiff;
    if (benchRun("gdal_translate -q -of PNG '" + jpeg + "' '" + png + "'")) g_inputs[IN_PNG] = png;
    // Decoded samples: the same for every input, all made from the one photograph.
    std::FILE* info = popen(("gdalinfo '" + jpeg + "' | grep '^Size is'").c_str(), "r");
    unsigned w = 0, h = 0;
    if (info && std::fscanf(info, "Size is %u, %u", &w, &h) == 2)
        g_decodedBytes = uint64_t(w) * h * 3;
    if (info) pclose(info);
    prepareTurns(w, h);
}

// The worker's transcoder delegate whose progress stays silent; with a command stream it sends
// "cancel" to the delegate's own command loop once the second strip is written.
class BenchDelegate : public TranscoderDelegate {
public:
    QNStatus setProgressStatus(float fraction) override {
        if (m_commands != nullptr && fraction > 0 && !m_sent) {
            m_sent = true;
            m_cancelSent = Clock::now();
            const uint32_t n = 6;
            std::fwrite(&n, 4, 1, m_commands);
            std::fwrite("cancel", 1, 6, m_commands);
            std::fflush(m_commands);
        }
        return 0;
    }
    void sendCancelTo(std::FILE* commands) { m_commands = commands; }
    bool sent() const { return m_sent; }
    Clock::time_point cancelSent() const { return m_cancelSent; }

private:
    std::FILE* m_commands = nullptr;
    bool m_sent = false;
    Clock::time_point m_cancelSent;
};

// One job through the decode service; false with a message on failure.
bool transcode(const std::string& input, const json& outputKeys, const std::string& output,
               DecodeService::Delegate& delegate, std::string& failure) {
    try {
        ParameterBag job;
        json keys = outputKeys;
        keys["mag"] = 1;
        job.insert(keys);
        ImageCache cache(1, 1048576);
        DecodeService service(cache);
        const std::unique_ptr<SceneParams> scene = SceneParams::create(job);
        const std::unique_ptr<OutputParams> format = OutputParams::create(job);
        PipelineParams pipeline;
        pipeline.init(job);
        service.decode(QNUrl(QNFileSpec(input.c_str())), pipeline, *scene, *format,
                       QNFileSpec(output.c_str()), delegate);
        return true;
    } catch (const Error& e) {
        failure = std::to_string(e.error()) + " " + e.what();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    return false;
}

const Conversion* conversionOf(benchmark::State& state) {
    const Conversion& c = kConversions[state.range(0)];
    state.SetLabel(c.name);
    if (g_inputs[c.input].empty() || g_decodedBytes == 0) {
        state.SkipWithError("input not available");
        return nullptr;
    }
    return &c;
}

void BM_Ours(benchmark::State& state) {
    const Conversion* c = conversionOf(state);
    if (!c) return;
    const std::string out = g_work + "/ours." + c->suffix;
    uint64_t bytes = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        BenchDelegate delegate;
        std::string failure;
        if (!transcode(g_inputs[c->input], c->job, out, delegate, failure))
            return state.SkipWithError(failure.c_str());
        bytes += g_decodedBytes;
    }
    setMegabytesPerSecond(state, bytes, start);
    // QN_BENCH_TRANSCODE_KEEP names a folder that keeps our output, so the files of two builds
    // can be compared byte for byte.
    if (const char* keep = std::getenv("QN_BENCH_TRANSCODE_KEEP")) {
        std::error_code ignored;
        std::filesystem::copy_file(out, std::string(keep) + "/" + c->name + "." + c->suffix,
                                   std::filesystem::copy_options::overwrite_existing, ignored);
    }
}

void peer(benchmark::State& state, bool vips) {
    const Conversion* c = conversionOf(state);
    if (!c) return;
    const std::string out = g_work + (vips ? "/vips." : "/gdal.") + c->peerSuffix;
    const std::string& in = g_inputs[c->input];
    const std::string command =
        vips ? "vips copy '" + in + "' '" + out + c->vips + "'"
             : "gdal_translate -q " + std::string(c->gdal) + " '" + in + "' '" + out + "'";
    uint64_t bytes = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        if (!benchRun(command)) return state.SkipWithError("peer failed");
        bytes += g_decodedBytes;
    }
    setMegabytesPerSecond(state, bytes, start);
}

void BM_GdalTranslate(benchmark::State& state) { peer(state, false); }
void BM_VipsCopy(benchmark::State& state) { peer(state, true); }

// An image of one pixel for the peers' start-up, made once; empty when it cannot be made.
std::string onePixelImage() {
    const std::string in = g_work + "/pixel.png";
    if (!std::filesystem::exists(in) && !benchRun("gdal_translate -q -of PNG -outsize 1 1 '" +
                                                  g_inputs[IN_JPEG] + "' '" + in + "'"))
        return "";
    return in;
}

// A peer's start-up and shut-down: the same command on an image of one pixel.
void peerStartup(benchmark::State& state, bool vips) {
    if (g_work.empty()) return state.SkipWithError("no work folder");
    const std::string in = onePixelImage(), out = g_work + "/pixel-out.png";
    if (in.empty()) return state.SkipWithError("no one-pixel image");
    const std::string command = vips ? "vips copy '" + in + "' '" + out + "'"
                                     : "gdal_translate -q -of PNG '" + in + "' '" + out + "'";
    for (auto _ : state) {
        if (!benchRun(command)) return state.SkipWithError("peer failed");
    }
}

void BM_GdalTranslateStartup(benchmark::State& state) { peerStartup(state, false); }
void BM_VipsCopyStartup(benchmark::State& state) { peerStartup(state, true); }

// JPEG to PNG cancelled after the second strip through the command loop on a pipe: the time
// from the frame's sending to the end of the decode, and the mean time of a strip before it.
void BM_CancelLatency(benchmark::State& state) {
    if (g_inputs[IN_JPEG].empty()) return state.SkipWithError("input not available");
    const std::string out = g_work + "/cancelled.png";
    double latency = 0, strip = 0;
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) return state.SkipWithError("no pipe");
        std::FILE* reading = fdopen(fds[0], "rb");
        std::FILE* writing = fdopen(fds[1], "wb");
        BenchDelegate delegate;
        delegate.sendCancelTo(writing);
        std::thread commands([&] { delegate.runMessageLoop(reading); });
        const auto start = Clock::now();
        std::string failure;
        const bool finished =
            transcode(g_inputs[IN_JPEG], kConversions[JPEG_PNG].job, out, delegate, failure);
        const auto end = Clock::now();
        std::fclose(writing);
        commands.join();
        std::fclose(reading);
        if (finished || !delegate.sent() || failure.rfind("50031", 0) != 0)
            return state.SkipWithError("the job was not cancelled");
        latency += std::chrono::duration<double, std::milli>(end - delegate.cancelSent()).count();
        // Two strips were written when the second report came.
        strip +=
            std::chrono::duration<double, std::milli>(delegate.cancelSent() - start).count() / 2;
    }
    state.counters["cancel_ms"] = latency / double(state.iterations());
    state.counters["strip_ms"] = strip / double(state.iterations());
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One turn, ours and the peer's back to back in every iteration, so both see the same load.
void BM_Turn(benchmark::State& state) {
    const Turn turn = Turn(state.range(0));
    state.SetLabel(kTurnNames[turn]);
    const std::string& in = g_turnInputs[turn];
    const std::string pixel = g_work.empty() ? "" : onePixelImage();
    if (in.empty() || pixel.empty()) return state.SkipWithError("input not available");
    json job = {{"outputformat", "JPEG"}, {"quality", 90}};
    const bool rotate = turn != EXIF_6;
    if (rotate) job["rotate"] = 90;
    const std::string ours = g_work + "/turn-ours.jpg";
    const std::string peerOut = "'" + g_work + "/turn-vips.jpg[Q=90,subsample-mode=on]'";
    const std::string peer = "vips --vips-concurrency=1 " +
                             std::string(rotate ? "rot" : "autorot") + " '" + in + "' " + peerOut +
                             (rotate ? " d90" : "");
    const std::string startup =
        "vips --vips-concurrency=1 rot '" + pixel + "' '" + g_work + "/pixel-turned.png' d90";
    double load = 0;
    getloadavg(&load, 1);
    std::vector<double> oursTimes, peerTimes, startupTimes;
    for (auto _ : state) {
        BenchDelegate delegate;
        std::string failure;
        auto start = Clock::now();
        if (!transcode(in, job, ours, delegate, failure))
            return state.SkipWithError(failure.c_str());
        oursTimes.push_back(secondsSince(start));
        state.SetIterationTime(oursTimes.back());
        start = Clock::now();
        if (!benchRun(peer)) return state.SkipWithError("peer failed");
        peerTimes.push_back(secondsSince(start));
        start = Clock::now();
        if (!benchRun(startup)) return state.SkipWithError("peer failed");
        startupTimes.push_back(secondsSince(start));
    }
    const double o = median(oursTimes), p = median(peerTimes), up = median(startupTimes);
    state.counters["ours_s"] = o;
    state.counters["vips_s"] = p;
    state.counters["ratio"] = p > 0 ? o / p : 0;
    state.counters["ratio_less_startup"] = p > up ? o / (p - up) : 0;
    state.counters["load1"] = load;
}

BENCHMARK(BM_Ours)
    ->DenseRange(0, kCases - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_GdalTranslate)
    ->DenseRange(0, kCases - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_VipsCopy)
    ->DenseRange(0, kCases - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_GdalTranslateStartup)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_VipsCopyStartup)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CancelLatency)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Turn)
    ->DenseRange(0, kTurns - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// Prints ours/peer of the median times of each conversion at the end of the run, as they are
// and with the peer's start-up taken off.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.aggregate_name != "median") continue;
            m_times[run.run_name.function_name][run.run_name.args] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        printRatios("ours/peer, median times on the same file:", false);
        printRatios("ours/(peer - its start-up on one pixel):", true);
    }

private:
    void printRatios(const char* title, bool lessStartup) {
        std::printf("\n%s\n%-18s %16s %10s\n", title, "", "gdal_translate", "vips copy");
        const std::string peers[] = {"BM_GdalTranslate", "BM_VipsCopy"};
        for (const auto& [args, ours] : m_times["BM_Ours"]) {
            std::printf("%-18s", kConversions[std::atoi(args.c_str())].name);
            for (int i = 0; i < 2; ++i) {
                const int width = i == 0 ? 16 : 10;
                const auto it = m_times[peers[i]].find(args);
                const auto startup = m_times[peers[i] + "Startup"].find("");
                double peer = it == m_times[peers[i]].end() ? 0 : it->second;
                if (lessStartup)
                    peer -= startup == m_times[peers[i] + "Startup"].end() ? peer : startup->second;
                if (peer > 0)
                    std::printf(" %*.3f", width, ours / peer);
                else
                    std::printf(" %*s", width, "-");
            }
            std::printf("\n");
        }
    }

    std::map<std::string, std::map<std::string, double>> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    prepare();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!g_work.empty()) std::filesystem::remove_all(g_work);
    return 0;
}
