// OpenJPEG 2.5 as the peer the codec benchmarks compare with: in-memory J2K streams, an encode of
// an 8-bit RGB image (lossless 5/3 or one-layer 9/7 at a ratio, 64 × 64 code blocks, with the
// colour transform), a region decode at a resolution factor, and a console reporter that ends a
// run with each of our timings as a ratio to OpenJPEG's on the same arguments.
#pragma once

#include <benchmark/benchmark.h>
#include <openjpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace OpenJpegPeer {

// Bytes a decode reads; not owned, so a decode copies nothing first.
struct Input {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
};

// Bytes an encode writes.
struct Output {
    std::vector<uint8_t> data;
    size_t pos = 0;
};

inline OPJ_SIZE_T readInput(void* dst, OPJ_SIZE_T n, void* user) {
    auto* in = static_cast<Input*>(user);
    if (in->pos >= in->size) return OPJ_SIZE_T(-1);
    n = std::min<OPJ_SIZE_T>(n, in->size - in->pos);
    std::memcpy(dst, in->data + in->pos, n);
    in->pos += n;
    return n;
}
inline OPJ_OFF_T skipInput(OPJ_OFF_T n, void* user) {
    auto* in = static_cast<Input*>(user);
    in->pos = size_t(std::clamp<OPJ_OFF_T>(OPJ_OFF_T(in->pos) + n, 0, OPJ_OFF_T(in->size)));
    return n;
}
inline OPJ_BOOL seekInput(OPJ_OFF_T n, void* user) {
    auto* in = static_cast<Input*>(user);
    if (n < 0 || size_t(n) > in->size) return OPJ_FALSE;
    in->pos = size_t(n);
    return OPJ_TRUE;
}

inline OPJ_SIZE_T writeOutput(void* src, OPJ_SIZE_T n, void* user) {
    auto* out = static_cast<Output*>(user);
    if (out->pos + n > out->data.size()) out->data.resize(out->pos + n);
    std::memcpy(out->data.data() + out->pos, src, n);
    out->pos += n;
    return n;
}
inline OPJ_OFF_T skipOutput(OPJ_OFF_T n, void* user) {
    auto* out = static_cast<Output*>(user);
    out->pos = size_t(std::max<OPJ_OFF_T>(0, OPJ_OFF_T(out->pos) + n));
    return n;
}
inline OPJ_BOOL seekOutput(OPJ_OFF_T n, void* user) {
    if (n < 0) return OPJ_FALSE;
    static_cast<Output*>(user)->pos = size_t(n);
    return OPJ_TRUE;
}

inline opj_stream_t* openInput(Input& in) {
    opj_stream_t* s = opj_stream_create(1 << 20, OPJ_TRUE);
    opj_stream_set_user_data(s, &in, nullptr);
    opj_stream_set_user_data_length(s, in.size);
    opj_stream_set_read_function(s, readInput);
    opj_stream_set_skip_function(s, skipInput);
    opj_stream_set_seek_function(s, seekInput);
    return s;
}

inline opj_stream_t* openOutput(Output& out) {
    opj_stream_t* s = opj_stream_create(1 << 20, OPJ_FALSE);
    opj_stream_set_user_data(s, &out, nullptr);
    opj_stream_set_write_function(s, writeOutput);
    opj_stream_set_skip_function(s, skipOutput);
    opj_stream_set_seek_function(s, seekOutput);
    return s;
}

struct ImageDeleter {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using ImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

struct Encoded {
    std::vector<uint8_t> bytes;  // empty when the encode failed
    double seconds = 0;          // codec set-up to the end of the stream
    double cpuSeconds = 0;       // the process's CPU time over the same span, all threads
};

// The CPU time of the process so far, all threads: on a shared machine it varies less with the
// load than the time on the clock.
inline double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Encodes three 8-bit planes of width × height samples each. ratio 0 is lossless (5/3),
// otherwise one layer at raw size / ratio, with the irreversible 9/7 unless `reversible` asks
// for the 5/3; tile above 0 cuts the image into tiles of that size.
template <class Sample>
Encoded encode(uint32_t width, uint32_t height, const std::vector<Sample>* planes, int levels,
               int threads, float ratio = 0, uint32_t tile = 0, bool reversible = false) {
    opj_image_cmptparm_t cm[3];
    std::memset(cm, 0, sizeof cm);
    for (auto& c : cm) c.dx = 1, c.dy = 1, c.w = width, c.h = height, c.prec = 8;
    ImagePtr image(opj_image_create(3, cm, OPJ_CLRSPC_SRGB));
    image->x1 = width;
    image->y1 = height;
    for (int b = 0; b < 3; ++b) std::copy(planes[b].begin(), planes[b].end(), image->comps[b].data);
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.tcp_numlayers = 1;
    p.cp_disto_alloc = 1;
    p.tcp_rates[0] = ratio;
    p.irreversible = ratio > 0 && !reversible ? 1 : 0;
    p.tcp_mct = 1;
    p.cblockw_init = 64;
    p.cblockh_init = 64;
    p.numresolution = levels + 1;
    if (tile > 0) {
        p.tile_size_on = OPJ_TRUE;
        p.cp_tdx = int(tile);
        p.cp_tdy = int(tile);
    }
    Encoded r;
    Output out;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = processCpuSeconds();
    bool ok = opj_setup_encoder(codec, &p, image.get()) && opj_codec_set_threads(codec, threads);
    opj_stream_t* s = openOutput(out);
    ok = ok && opj_start_compress(codec, image.get(), s) && opj_encode(codec, s) &&
         opj_end_compress(codec, s);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpuSeconds = processCpuSeconds() - cpu0;
    opj_stream_destroy(s);
    opj_destroy_codec(codec);
    if (ok) r.bytes = std::move(out.data);
    return r;
}

// The area of a decode in full-resolution coordinates, x1 and y1 exclusive.
struct Area {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Decodes at 1 / 2^level, the whole image or only area; null when the decode failed.
inline ImagePtr decode(const std::vector<uint8_t>& bytes, int threads, int level = 0,
                       const Area* area = nullptr) {
    Input in{bytes.data(), bytes.size(), 0};
    opj_stream_t* s = openInput(in);
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_dparameters_t p;
    opj_set_default_decoder_parameters(&p);
    opj_image_t* raw = nullptr;
    bool ok = opj_setup_decoder(codec, &p) && opj_codec_set_threads(codec, threads) &&
              opj_read_header(s, codec, &raw);
    ImagePtr image(raw);
    ok = ok && opj_set_decoded_resolution_factor(codec, OPJ_UINT32(level));
    if (area != nullptr)
        ok = ok && opj_set_decode_area(codec, image.get(), area->x0, area->y0, area->x1, area->y1);
    ok = ok && opj_decode(codec, s, image.get()) && opj_end_decompress(codec, s);
    opj_destroy_codec(codec);
    opj_stream_destroy(s);
    if (!ok) image.reset();
    return image;
}

// The console output, then for every run of ours the run of each peer with the same arguments
// ran beside: time ours/peer, and the same for each counter named.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter(std::string ours, std::string peer, std::vector<std::string> counters = {})
        : RatioReporter(std::move(ours), std::vector<std::string>{std::move(peer)},
                        std::move(counters)) {}
    RatioReporter(std::string ours, std::vector<std::string> peers,
                  std::vector<std::string> counters = {})
        : ConsoleReporter(isatty(fileno(stdout)) ? OO_Color : OO_None),
          m_ours(std::move(ours)),
          m_peers(std::move(peers)),
          m_counters(std::move(counters)),
          m_peerRuns(m_peers.size()) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions the median, which comes after the repetitions, stands for them.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
            const std::string& name = run.run_name.function_name;
            if (name == m_ours) m_oursRuns.insert_or_assign(run.run_name.args, run);
            for (size_t k = 0; k < m_peers.size(); ++k) {
                if (name == m_peers[k]) m_peerRuns[k].insert_or_assign(run.run_name.args, run);
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (size_t k = 0; k < m_peers.size(); ++k) {
            bool first = true;
            for (const auto& [args, ours] : m_oursRuns) {
                const auto peer = m_peerRuns[k].find(args);
                if (peer == m_peerRuns[k].end()) continue;
                if (first)
                    std::printf("\nours/peer on the same image (%s vs %s):\n", m_ours.c_str(),
                                m_peers[k].c_str());
                first = false;
                // Both runs share the unit their benchmarks set.
                std::printf("  %-14s time %.3f", args.c_str(),
                            ours.GetAdjustedRealTime() / peer->second.GetAdjustedRealTime());
                for (const std::string& key : m_counters) {
                    const auto a = ours.counters.find(key);
                    const auto b = peer->second.counters.find(key);
                    if (a != ours.counters.end() && b != peer->second.counters.end() &&
                        b->second.value != 0)
                        std::printf("  %s %.3f", key.c_str(), a->second.value / b->second.value);
                }
                std::printf("\n");
            }
        }
        printSpeedUps(m_ours, m_oursRuns);
        for (size_t k = 0; k < m_peers.size(); ++k) printSpeedUps(m_peers[k], m_peerRuns[k]);
        std::fflush(stdout);
    }

private:
    // For runs whose arguments name "threads:1", the time at one thread over the time of the run
    // that differs only in its thread count.
    static void printSpeedUps(const std::string& name, const std::map<std::string, Run>& runs) {
        const std::string one = "threads:1";
        for (const auto& [args, single] : runs) {
            const size_t at = args.find(one);
            if (at == std::string::npos ||
                (at + one.size() < args.size() && args[at + one.size()] != '/'))
                continue;
            for (const auto& [other, multi] : runs) {
                if (other == args || other.compare(0, at + 8, args, 0, at + 8) != 0) continue;
                const size_t end = other.find('/', at);
                const std::string rest = end == std::string::npos ? "" : other.substr(end);
                if (rest != args.substr(at + one.size())) continue;
                std::printf("  %s %s: speed-up to %s %.2fx\n", name.c_str(), args.c_str(),
                            other.substr(at, end == std::string::npos ? end : end - at).c_str(),
                            single.GetAdjustedRealTime() / multi.GetAdjustedRealTime());
            }
        }
    }

    std::string m_ours;
    std::vector<std::string> m_peers;
    std::vector<std::string> m_counters;
    std::map<std::string, Run> m_oursRuns;
    std::vector<std::map<std::string, Run>> m_peerRuns;  // per peer
};

// Runs the benchmarks the command line selects through reporter, after prepare.
inline int runWithRatios(int argc, char** argv, RatioReporter& reporter,
                         void (*prepare)() = nullptr) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (prepare != nullptr) prepare();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace OpenJpegPeer
