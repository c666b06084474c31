// The desktop-search importer's files per second, called as its host calls it (the built plug-in
// loaded with dlopen, reached through its factory and interface table), beside exiftool -j in
// the same run:
// - raster: 100 QG4 files of 4000 x 3000 written from an exiftool-tagged JPEG (EXIF, GPS and
//   XMP blobs carried over) against one exiftool -j process over the 100 JPEGs they came from;
// - LiDAR: 100 QG4 LiDAR files of the LiDAR test writer against one exiftool -j process over the
//   same files (exiftool does not know the format: it gives their file-system facts only, so its
//   figure is a floor of its per-file cost).
// The copies share content; each call opens its own file. exiftool's times include its start-up,
// spread over the 100 files. The run ends with ours/peer files-per-second ratios (above 1: ours
// is faster) and the peak memory one importer call adds for a 1000 x 1000 and a 10000 x 10000
// file, which should be the same, since no pixel is decoded. Wall-clock times on a shared
// machine are noisy: compare the best of several repetitions.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BenchBestTimes.h"
#include "BenchPeakMemory.h"
#include "JpegImageReader.h"
#include "LidarTestWriter.h"
#include "QG4ImageWriter.h"
#include "QNDesktopSearch.h"
#include "QNFileSpec.h"
#include "QNISyntheticImageReader.h"

using namespace Quenlo;

namespace {

constexpr int kFiles = 100;
constexpr uint32_t kWidth = 4000, kHeight = 3000;

// Kept until the process ends, for the report printed at its end.
const std::string& workDir() {
    static const std::string* dir = [] {
        char name[] = "/tmp/qn_bench_importer.XXXXXX";
        return new std::string(mkdtemp(name) ? name : "");
    }();
    return *dir;
}

std::string pathOf(const std::string& name) { return workDir() + "/" + name; }

// The picture: a ramp with a hash of the position added, so the codecs see texture.
void writePpm(const std::string& path) {
    std::vector<uint8_t> row(size_t(kWidth) * 3);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%u %u\n255\n", kWidth, kHeight);
    for (uint32_t r = 0; r < kHeight; ++r) {
        for (uint32_t c = 0; c < kWidth; ++c)
            for (uint32_t b = 0; b < 3; ++b) {
                const uint32_t h = (c * 2654435761u) ^ (r * 2246822519u) ^ (b * 3266489917u);
                row[size_t(c) * 3 + b] = uint8_t(((c / 4 + r / 3 + b * 64) & 255) ^ (h >> 29));
            }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
}

bool writeQG4(QNIImageStage* source, const std::string& path) {
    QG4ImageWriter writer;
    if (writer.initialize(source, nullptr) != 0) return false;
    writer.setEncodingApplication("bench", "1", "importer");
    if (writer.setOutputFileSpec(path.c_str()) != 0) return false;
    return writer.write(QNIScene(0, 0, source->getWidth(), source->getHeight(), 1.0)) == 0;
}

bool syntheticQG4(uint32_t size, const std::string& path) {
    QNISyntheticImageReader* source = QNISyntheticImageReader::create();
    const bool ok =
        source->initialize(size, size, QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8)) == 0 &&
        writeQG4(source, path);
    source->release();
    return ok;
}

bool copies(const std::string& from, const char* prefix, const char* suffix,
            std::vector<std::string>& out) {
    std::error_code error;
    for (int i = 0; i < kFiles; ++i) {
        out.push_back(pathOf(prefix + std::to_string(i) + suffix));
        std::filesystem::copy_file(from, out.back(),
                                   std::filesystem::copy_options::overwrite_existing, error);
        if (error) return false;
    }
    return true;
}

struct Corpus {
    std::vector<std::string> qg4, jpeg, lidar;
    std::string small, large;
    bool ok = false;
};

const Corpus& corpus() {
    static const Corpus* made = [] {
        auto* c = new Corpus();
        if (workDir().empty()) return c;
        const std::string ppm = pathOf("source.ppm"), jpg = pathOf("source.jpg");
        writePpm(ppm);
        const std::string make =
            "cjpeg -quality 90 '" + ppm + "' > '" + jpg +
            "' && exiftool -q -overwrite_original -Make=Camco -Model=M1 -Software=Snap "
            "'-DateTimeOriginal=2015:06:01 12:30:45' -SubSecTimeOriginal=25 -ExposureTime=0.01 "
            "-FNumber=2.8 -ISO=200 -GPSLatitude=43.7 -GPSLatitudeRef=N -GPSLongitude=7.25 "
            "-GPSLongitudeRef=E -GPSSpeed=10 -GPSSpeedRef=N -XMP:Rating=4 -XMP:Subject=sea "
            "-XMP:Subject=sand -XMP:Title=Beach -XMP:City=Nice '" +
            jpg + "'";
        if (std::system(make.c_str()) != 0) return c;
        std::filesystem::remove(ppm);
        JpegImageReader* reader = JpegImageReader::create();
        const std::string qg4 = pathOf("source.qg4");
        const bool raster =
            reader->initialize(QNFileSpec(jpg.c_str(), QNFileSpec::UTF8), false) == 0 &&
            writeQG4(reader, qg4);
        reader->release();
        const std::string lidar = pathOf("source.lidar");
        std::ofstream(lidar, std::ios::binary) << lidartest::writeFile(lidartest::sampleFile(4));
        c->small = pathOf("1000.qg4");
        c->large = pathOf("10000.qg4");
        c->ok = raster && copies(qg4, "raster", ".qg4", c->qg4) &&
                copies(jpg, "raster", ".jpg", c->jpeg) &&
                copies(lidar, "lidar", ".qg4", c->lidar) && syntheticQG4(1000, c->small) &&
                syntheticQG4(10000, c->large);
        return c;
    }();
    return *made;
}

// The plug-in as its host holds it.
class Plugin {
public:
    Plugin() {
        m_handle = dlopen(QN_IMPORTER_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) return;
        auto factory =
            reinterpret_cast<QNMDImporterFactory>(dlsym(m_handle, "MetadataImporterPluginFactory"));
        if (factory)
            m_importer =
                static_cast<MDImporterInterfaceStruct**>(factory(nullptr, kMDImporterTypeID));
    }
    ~Plugin() {
        if (m_importer) (*m_importer)->Release(m_importer);
        if (m_handle) dlclose(m_handle);
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    bool loaded() const { return m_importer != nullptr; }
    // One call with a fresh dictionary, as the host makes it; whether the file was handled.
    bool import(const std::string& path) const {
        CFMutableDictionaryRef attributes = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
        CFStringRef cfPath =
            CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
        const bool handled =
            (*m_importer)->ImporterImportData(m_importer, attributes, nullptr, cfPath);
        CFRelease(cfPath);
        CFRelease(attributes);
        return handled;
    }

private:
    void* m_handle = nullptr;
    MDImporterInterfaceStruct** m_importer = nullptr;
};

const Plugin& plugin() {
    static const Plugin* p = new Plugin();
    return *p;
}

template <typename F>
void timed(benchmark::State& state, const char* name, const char* side, F&& run) {
    if (!corpus().ok || !plugin().loaded()) {
        state.SkipWithError("the files or the plug-in could not be made");
        return;
    }
    if (!timeBest(state, name, side, run, "a call failed")) return;
    state.counters["files/s"] = benchmark::Counter(double(kFiles) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

bool importAll(const std::vector<std::string>& files) {
    for (const std::string& f : files)
        if (!plugin().import(f)) return false;
    return true;
}

// One exiftool process over all the files; `anyStatus`: exiftool's exit status for files it
// does not know is not a failure of the run.
bool exiftoolAll(const std::vector<std::string>& files, bool anyStatus) {
    std::string command = "exiftool -j -q -q";
    for (const std::string& f : files) command += " '" + f + "'";
    command += " > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    return anyStatus ? status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 127
                     : status == 0;
}

void BM_RasterImporter(benchmark::State& state) {
    timed(state, "raster", "ours", [] { return importAll(corpus().qg4); });
}
void BM_RasterExiftool(benchmark::State& state) {
    timed(state, "raster", "peer", [] { return exiftoolAll(corpus().jpeg, false); });
}
void BM_LidarImporter(benchmark::State& state) {
    timed(state, "lidar", "ours", [] { return importAll(corpus().lidar); });
}
void BM_LidarExiftool(benchmark::State& state) {
    timed(state, "lidar", "peer", [] { return exiftoolAll(corpus().lidar, true); });
}

BENCHMARK(BM_RasterImporter)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasterExiftool)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LidarImporter)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LidarExiftool)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The peak memory one call adds, the plug-in loaded and called once on another file before.
std::map<std::string, long>& peaks() {
    static auto* table = new std::map<std::string, long>();
    return *table;
}

void BM_CallPeakMemory(benchmark::State& state) {
    if (!corpus().ok || !plugin().loaded() || !plugin().import(corpus().small) ||
        !plugin().import(corpus().large)) {
        state.SkipWithError("the files or the plug-in could not be made");
        return;
    }
    for (auto _ : state)
        for (const auto& [name, path] :
             {std::pair<const char*, std::string>{"1000 x 1000", corpus().small},
              {"10000 x 10000", corpus().large}})
            peaks()[name] = childPeakKb([] { plugin().import(corpus().qg4[0]); },
                                        [&] { plugin().import(path); });
    for (const auto& [name, kb] : peaks()) state.counters[name + " KiB"] = double(kb);
}

BENCHMARK(BM_CallPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

struct Report {
    ~Report() {
        std::printf("\nours/peer, files per second of the best times (above 1: ours is faster):\n");
        for (const auto& [name, sides] : benchBestTimes()) {
            auto ours = sides.find("ours"), peer = sides.find("peer");
            if (ours != sides.end() && peer != sides.end())
                std::printf("  %-7s %.1f  (ours %.0f files/s, exiftool %.0f files/s)\n",
                            name.c_str(), peer->second / ours->second, kFiles / ours->second,
                            kFiles / peer->second);
        }
        for (const auto& [name, kb] : peaks())
            std::printf("peak memory one call adds, %s: %ld KiB\n", name.c_str(), kb);
        if (!workDir().empty()) std::filesystem::remove_all(workDir());
    }
} report;

}  // namespace
