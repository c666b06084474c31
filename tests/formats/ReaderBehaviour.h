#pragma once

// One table of behaviours that every foreign reader passes, a row per file: it decodes equal to
// a peer (GDAL, or a reference the row makes), strips read bottom-up equal a read from the top,
// a band selection in reverse order returns those bands, a band past the file's is refused, and
// cut or flipped copies of the file give a status whose report says where, or a decode (of a
// cut copy, only the whole image), never a crash, and open nothing but the copy. Each reader's
// test file includes this once, lists its rows and instantiates the suite; its own rules are
// tested beside it.

#include <gdal.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../foundation/MissingFixture.h"
#include "../foundation/TestTempDir.h"
#include "QNICoreStatus.h"
#include "QNIImageReader.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "QNStatus.h"
#include "QNUtilStatusData.h"

namespace Quenlo::test {

// Releases a reference-counted stage when the test ends.
struct StageDeleter {
    void operator()(QNIImageStage* stage) const {
        if (stage) stage->release();
    }
};
using StagePtr = std::unique_ptr<QNIImageStage, StageDeleter>;

// Pixels of a decode, band-sequential, widened to double.
struct Pixels {
    QNStatus status = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<std::vector<double>> bands;
};

// GDAL and PROJ find their data as they do in the worker, which sets this at start-up.
inline const bool kGeoDataSet = [] {
    setenv("GDAL_DATA", "/usr/share/gdal", 0);
    setenv("PROJ_DATA", "/usr/share/proj", 0);
    setenv("PROJ_LIB", "/usr/share/proj", 0);
    return true;
}();

inline std::string dataFile(const char* relative) {
    return std::string(QN_TEST_DATA_DIR) + "/" + relative;
}

// A folder of the test's own under the build tree.
inline std::string workDir(const std::string& name) {
    const std::string dir = std::string(QN_TEST_BINARY_DIR) + "/" + name;
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs a shell command of the test's own making; true when it exits with 0.
inline bool run(const std::string& command) {
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

// A file made once by a shell command with "{out}" standing for the path it writes; empty when
// the command fails. Rows of several test processes may make the same file at once, so each
// writes its own temporary name and moves it into place.
inline std::string madeFile(const std::string& name, const std::string& command) {
    const std::string path = workDir("made") + "/" + name;
    if (std::filesystem::exists(path)) return path;
    const std::string tmp = path + ".tmp" + std::to_string(::getpid()) +
                            std::filesystem::path(name).extension().string();
    std::string cmd = command;
    for (size_t at; (at = cmd.find("{out}")) != std::string::npos;) cmd.replace(at, 5, tmp);
    if (!run(cmd)) return {};
    std::filesystem::rename(tmp, path);
    return path;
}

// A fetched file by its path in the unpacked tree; empty when the download failed.
inline std::string fetchedPath(const std::string& relative) {
    const std::string path = dataFile(relative.c_str());
    return std::filesystem::exists(path) ? path : std::string();
}

inline std::function<std::string()> fetched(std::string relative) {
    return [relative] { return fetchedPath(relative); };
}

// A variant of a fetched file made by a tool; "{in}" is the fetched file, "{out}" the variant.
inline std::function<std::string()> variant(std::string name, std::string relative,
                                            std::string command) {
    return [=] {
        const std::string in = fetchedPath(relative);
        if (in.empty()) return std::string();
        std::string cmd = command;
        for (size_t at; (at = cmd.find("{in}")) != std::string::npos;) cmd.replace(at, 4, in);
        return madeFile(name, cmd);
    };
}

inline Pixels toPixels(const QNISceneBuffer& buffer, const QNIPixel& pixel) {
    Pixels out;
    out.width = buffer.getNumCols();
    out.height = buffer.getNumRows();
    out.bands.assign(pixel.getNumBands(), std::vector<double>(size_t(out.width) * out.height));
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
        QNISample sample = pixel.getSample(b);
        for (uint32_t r = 0; r < out.height; ++r) {
            for (uint32_t c = 0; c < out.width; ++c) {
                sample.setValueAddr(buffer.getSample(c, r, b));
                out.bands[b][size_t(r) * out.width + c] = sample.getValueAsDouble();
            }
        }
    }
    return out;
}

// The scene read in one strip-by-strip pass; with bands given, only those, in that order.
inline Pixels readScene(QNIImageStage& stage, const QNIScene& scene,
                        const std::vector<uint16_t>& bands = {}) {
    const QNIPixel pixel =
        bands.empty() ? stage.getPixelProps()
                      : QNIPixel(stage.getPixelProps(), bands.data(), uint16_t(bands.size()));
    QNISceneBuffer buffer(pixel, scene.getNumCols(), scene.getNumRows());
    Pixels out;
    out.status = stage.read(scene, buffer);
    if (out.status) return out;
    return toPixels(buffer, pixel);
}

inline Pixels readAll(QNIImageStage& stage) {
    return readScene(stage, QNIScene(0, 0, stage.getWidth(), stage.getHeight(), 1.0));
}

// The strips of a whole-image read taken last to first, each into its own buffer.
inline Pixels readStripsBottomUp(QNIImageStage& stage) {
    const QNIPixel& pixel = stage.getPixelProps();
    const QNIScene scene(0, 0, stage.getWidth(), stage.getHeight(), 1.0);
    Pixels out;
    out.width = stage.getWidth();
    out.height = stage.getHeight();
    out.bands.assign(pixel.getNumBands(), std::vector<double>(size_t(out.width) * out.height));
    if ((out.status = stage.readBegin(pixel, scene))) return out;
    for (uint32_t i = stage.getNumStrips(); i-- > 0;) {
        const QNIScene strip = stage.getStripScene(i);
        QNISceneBuffer buffer(pixel, strip.getNumCols(), strip.getNumRows());
        if ((out.status = stage.readStrip(buffer, strip))) return out;
        const Pixels part = toPixels(buffer, pixel);
        for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
            std::copy(part.bands[b].begin(), part.bands[b].end(),
                      out.bands[b].begin() + size_t(strip.getUpperLeftRow()) * out.width);
        }
    }
    out.status = stage.readEnd();
    return out;
}

// GDAL's decode of the file; a colour table is expanded when the reader delivers more bands.
// `prefix` selects a form of the driver ("GTIFF_RAW:" for CMYK as stored).
inline Pixels gdalPixels(const std::string& path, uint16_t wantedBands, const char* prefix = "") {
    Pixels out;
    GDALAllRegister();
    GDALDatasetH ds = GDALOpenEx((prefix + path).c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY,
                                 nullptr, nullptr, nullptr);
    if (!ds) {
        out.status = 1;
        return out;
    }
    out.width = uint32_t(GDALGetRasterXSize(ds));
    out.height = uint32_t(GDALGetRasterYSize(ds));
    const size_t n = size_t(out.width) * out.height;
    const int count = GDALGetRasterCount(ds);
    for (int b = 1; b <= count && !out.status; ++b) {
        std::vector<double> plane(n);
        out.status =
            GDALRasterIO(GDALGetRasterBand(ds, b), GF_Read, 0, 0, int(out.width), int(out.height),
                         plane.data(), int(out.width), int(out.height), GDT_Float64, 0, 0);
        out.bands.push_back(std::move(plane));
    }
    GDALColorTableH table = GDALGetRasterColorTable(GDALGetRasterBand(ds, 1));
    if (table && count == 1 && wantedBands > 1) {
        const std::vector<double> index = out.bands[0];
        out.bands.assign(wantedBands, std::vector<double>(n));
        const int entries = GDALGetColorEntryCount(table);
        for (size_t i = 0; i < n; ++i) {
            const int e = int(index[i]) < entries ? int(index[i]) : 0;
            const GDALColorEntry* entry = GDALGetColorEntry(table, e);
            const short c[4] = {entry->c1, entry->c2, entry->c3, entry->c4};
            for (uint16_t b = 0; b < wantedBands && b < 4; ++b) out.bands[b][i] = c[b];
        }
    }
    GDALClose(ds);
    return out;
}

// How a row's file is opened and what its decode is compared with.
struct ReaderCase {
    const char* name;
    // Makes or finds the file; empty when it cannot be had (the row skips).
    std::function<std::string()> file;
    // A new initialised stage, or null with the status.
    std::function<QNIImageStage*(const std::string&, QNStatus&)> open;
    // The expected decode; null: GDAL's decode of the file.
    std::function<Pixels(const std::string&, const QNIImageStage&)> reference;
    uint16_t bands;
    QNIDataType dataType;
};

inline void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

inline void expectSamePixels(const Pixels& got, const Pixels& want, const char* what) {
    ASSERT_EQ(got.status, 0u) << what << ": " << getLastStatusString(got.status);
    ASSERT_EQ(want.status, 0u) << what << ": reference failed";
    ASSERT_EQ(got.width, want.width) << what;
    ASSERT_EQ(got.height, want.height) << what;
    ASSERT_EQ(got.bands.size(), want.bands.size()) << what;
    for (size_t b = 0; b < got.bands.size(); ++b) {
        size_t differ = 0, first = 0;
        for (size_t i = 0; i < got.bands[b].size(); ++i) {
            const double g = got.bands[b][i], w = want.bands[b][i];
            if (g != w && !(std::isnan(g) && std::isnan(w)) && differ++ == 0) first = i;
        }
        EXPECT_EQ(differ, 0u) << what << ": band " << b << " first at " << first << " ("
                              << got.bands[b][first] << " vs " << want.bands[b][first] << ")";
    }
}

class ReaderBehaviour : public ::testing::TestWithParam<ReaderCase> {
protected:
    void SetUp() override {
        path_ = GetParam().file();
        if (path_.empty()) QN_MISSING_FIXTURE() << "the row's file could not be had";
        QNStatus status = 0;
        stage_.reset(GetParam().open(path_, status));
        ASSERT_NE(stage_, nullptr) << getLastStatusString(status);
    }
    std::string path_;
    StagePtr stage_;
};

TEST_P(ReaderBehaviour, DecodesAsPeer) {
    EXPECT_EQ(stage_->getNumBands(), GetParam().bands);
    EXPECT_EQ(stage_->getDataType(), GetParam().dataType);
    const Pixels want = GetParam().reference ? GetParam().reference(path_, *stage_)
                                             : gdalPixels(path_, stage_->getNumBands());
    expectSamePixels(readAll(*stage_), want, "whole image");
}

TEST_P(ReaderBehaviour, StripsBottomUpEqualTopDown) {
    const Pixels topDown = readAll(*stage_);
    expectSamePixels(readStripsBottomUp(*stage_), topDown, "bottom-up");
}

TEST_P(ReaderBehaviour, ReversedBandSelection) {
    const uint16_t n = stage_->getNumBands();
    std::vector<uint16_t> reversed(n);
    for (uint16_t b = 0; b < n; ++b) reversed[b] = uint16_t(n - 1 - b);
    const QNIScene scene(1, 2, stage_->getWidth() - 1, stage_->getHeight() - 2, 1.0);
    const Pixels all = readScene(*stage_, scene);
    Pixels want = all;
    for (uint16_t b = 0; b < n; ++b) want.bands[b] = all.bands[n - 1 - b];
    expectSamePixels(readScene(*stage_, scene, reversed), want, "reversed bands");
}

// The file replaced by a rename after a first decode: a reader that keeps its file open decodes
// what it opened; one that opens its file again refuses the other file with a text that names
// the file and the change, never decoding the new bytes at the old file's offsets.
TEST_P(ReaderBehaviour, FileReplacedAfterTheFirstDecode) {
    const std::string suffix = std::filesystem::path(path_).extension().string();
    const std::string copy = workDir("replaced") + "/" + GetParam().name + suffix;
    const std::vector<uint8_t> bytes = readFile(path_);
    writeFile(copy, bytes);
    QNStatus status = 0;
    StagePtr stage(GetParam().open(copy, status));
    ASSERT_NE(stage, nullptr) << getLastStatusString(status);
    const Pixels before = readAll(*stage);
    ASSERT_EQ(before.status, 0u) << getLastStatusString(before.status);
    std::vector<uint8_t> other = bytes;
    for (size_t i = other.size() / 2; i < other.size() && i < other.size() / 2 + 64; ++i)
        other[i] ^= 0x5A;
    writeFile(copy + ".new", other);
    ASSERT_EQ(std::rename((copy + ".new").c_str(), copy.c_str()), 0);
    const Pixels after = readAll(*stage);
    if (after.status == 0) {
        expectSamePixels(after, before, "decode after the replacement");
    } else {
        const std::string text = getLastStatusString(after.status);
        EXPECT_NE(text.find(copy + ": the file changed since it was first opened"),
                  std::string::npos)
            << text;
    }
    stage.reset();
    std::filesystem::remove(copy);
}

// A band past the file's is refused before anything is decoded; the last band is read.
TEST_P(ReaderBehaviour, BandPastSamplesRefused) {
    const uint16_t n = stage_->getNumBands();
    const QNIDataType type = stage_->getDataType();
    const QNIScene scene(0, 0, 4, 4, 1.0);
    const QNISample last(uint16_t(n - 1), QNIColor::GRAY, type);
    QNISceneBuffer lastBuffer(QNIPixel(&last, 1, QNIColorSpace::GRAYSCALE), 4, 4);
    EXPECT_EQ(stage_->read(scene, lastBuffer), 0u);
    const QNISample past(n, QNIColor::GRAY, type);
    const QNIPixel wanted(&past, 1, QNIColorSpace::GRAYSCALE);
    QNISceneBuffer buffer(wanted, 4, 4);
    EXPECT_EQ(stage_->read(scene, buffer), QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS);
    EXPECT_EQ(stage_->readBegin(wanted, scene), QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS);
}

// The descriptors of files the process holds. Pipes are left out: a sanitizer's symbolizer,
// started the first time a stack is looked at, keeps two open for the rest of the process.
inline size_t openDescriptors() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.rfind("pipe:", 0) != 0) ++n;
    }
    return n;
}

// The names of the files opened or made in a folder since the last call, through inotify.
class FolderWatch {
public:
    explicit FolderWatch(const std::string& dir) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (m_fd >= 0 &&
            inotify_add_watch(m_fd, dir.c_str(), IN_OPEN | IN_CREATE | IN_MOVED_TO) < 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~FolderWatch() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool ok() const { return m_fd >= 0; }

    // Each as "opened NAME" or "made NAME"; the folder itself is "."
    std::vector<std::string> events() {
        std::vector<std::string> out;
        alignas(inotify_event) char buffer[8192];
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = e->len ? e->name : ".";
                out.push_back(std::string(e->mask & IN_OPEN ? "opened " : "made ") + name);
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        return out;
    }

private:
    int m_fd;
};

// A refusal of a damaged file: its status has a text, and the report the reader pushed is that
// status's and names the file or where in it the reading stopped.
inline void expectRefusalSaysWhere(QNStatus status, const std::string& path, const char* step) {
    EXPECT_STRNE(getRawStatusString(status), "unknown status") << step << " " << status;
    QNStatus reported = 0;
    ASSERT_EQ(QNUtilStatusData::popBegin(reported), QN_STS_SUCCESS)
        << step << ": no report for " << getRawStatusString(status);
    EXPECT_EQ(reported, status) << step << ": the report is of another status";
    const char* context = nullptr;
    const bool hasContext =
        QNUtilStatusData::popContext(context) == QN_STS_SUCCESS && context && *context;
    QNUtilStatusData::popEnd();
    const std::string text = getLastStatusString(status);
    EXPECT_TRUE(hasContext ||
                text.find(std::filesystem::path(path).filename().string()) != std::string::npos)
        << step << ": says neither the file nor a place: " << text;
}

// Cut at several lengths and with bytes flipped through the file. Each copy, alone in a folder
// of its own, either fails with a status whose report says where, or decodes, a cut one only to
// the image of the whole file (a decode that lost data without saying so is a wrong image);
// nothing but the copy is opened or made in its folder, and no descriptor is left open.
TEST_P(ReaderBehaviour, CutAndFlippedCopies) {
    const std::vector<uint8_t> bytes = readFile(path_);
    ASSERT_FALSE(bytes.empty());
    const Pixels whole = readAll(*stage_);
    ASSERT_EQ(whole.status, 0u);
    struct Copy {
        std::string what;
        std::vector<uint8_t> bytes;
        bool cut;
    };
    std::vector<Copy> copies;
    for (double f : {0.0, 0.01, 0.5, 0.95}) {
        copies.push_back({"cut at " + std::to_string(f),
                          {bytes.begin(), bytes.begin() + ptrdiff_t(bytes.size() * f)},
                          true});
    }
    for (int k = 1; k <= 6; ++k) {
        std::vector<uint8_t> flipped = bytes;
        const size_t at = (bytes.size() * size_t(k) * 7919u / 13u) % bytes.size();
        for (size_t i = at; i < std::min(bytes.size(), at + 4); ++i) flipped[i] ^= 0xA5;
        copies.push_back({"flipped at " + std::to_string(at), std::move(flipped), false});
    }
    const std::string name =
        std::string("damaged") + std::filesystem::path(path_).extension().string();
    for (const Copy& copy : copies) {
        SCOPED_TRACE(copy.what);
        const TestTempDir dir;
        ASSERT_FALSE(dir.path().empty());
        const std::string path = dir.write(name, std::string(copy.bytes.begin(), copy.bytes.end()));
        FolderWatch watch(dir.path());
        ASSERT_TRUE(watch.ok());
        const size_t descriptors = openDescriptors();
        {
            QNUtilStatusData::clear();
            QNStatus status = 0;
            StagePtr stage(GetParam().open(path, status));
            if (!stage) {
                EXPECT_NE(status, 0u);
                expectRefusalSaysWhere(status, path, "open");
            } else {
                QNUtilStatusData::clear();
                const Pixels got = readAll(*stage);
                if (got.status) {
                    expectRefusalSaysWhere(got.status, path, "read");
                } else if (copy.cut) {
                    expectSamePixels(got, whole, "decode of a cut copy");
                }
            }
        }
        EXPECT_EQ(openDescriptors(), descriptors) << "a descriptor was left open";
        // The folder itself may be listed: readers look for side files (a world file) there.
        for (const std::string& e : watch.events()) {
            EXPECT_TRUE(e == "opened " + name || e == "opened .") << e;
        }
    }
}

}  // namespace Quenlo::test
