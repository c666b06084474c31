/*
 * Runs the libvips command-line tool as a separate process and compares its output with this
 * library's affine colour kernel and band histograms. Each test writes one synthetic image twice,
 * as an in-memory reader for the library and as a PPM for vips, so both sides start from equal
 * samples. The vips result comes back through a file in the test's temporary folder and is read as
 * raw numbers. Affine results may differ by one, histogram counts not at all.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../foundation/MissingFixture.h"
#include "KernelTestSupport.h"
#include "QNFileUtils.h"
#include "QNIHistogramFilter.h"
#include "QNIUniformAffineKernel.h"

namespace vipscrosschecktest {

using namespace Quenlo;
using namespace Quenlo::test;

// Our kernels and counters against libvips' command-line tool on images the test writes.
namespace {

bool haveVips() { return std::system("command -v vips > /dev/null 2>&1") == 0; }

struct Workspace {
    Workspace() {
        // mkdtemp overwrites the six X's in place, so the name has to be a writable array, not a
        // pointer to a literal.
        char name[] = "/tmp/vips-cross-XXXXXX";
        EXPECT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    // A failing ASSERT returns from the test body early; the folder is still deleted then, because
    // this destructor runs on that path too.
    ~Workspace() { QNFileUtils::deleteDir(QNFileSpec(dir.c_str()), true); }
    std::string path(const char* name) const { return dir + "/" + name; }
    std::string dir;
};

// An 8-bit RGB image with every value in every band, as a reader and as a PPM file.
RC<BufferImageReader> writeImage(const std::string& ppm, uint32_t w, uint32_t h) {
    RC<BufferImageReader> image = adopt(BufferImageReader::create(
        rgbOf(QNIDataType::UINT8), w, h, [](uint32_t c, uint32_t r, uint16_t b) {
            // Column 1, row 2, band 1 gives 7 + 26 + 101 + 2 = 136. The product term keeps the
            // rows from being plain shifts of one another.
            return double((c * 7 + r * 13 + b * 101 + (c * r) % 17) % 256);
        }));
    FILE* f = std::fopen(ppm.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fprintf(f, "P6\n%u %u\n255\n", w, h);
    for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t c = 0; c < w; ++c) {
            for (uint16_t b = 0; b < 3; ++b) std::fputc(int(image->getSample(c, r, b)), f);
        }
    }
    std::fclose(f);
    return image;
}

// The `count` samples of a vips image file: a 64-byte header, then the pixels interleaved in
// the machine's order (the metadata trailer after them is not read).
template <typename T>
std::vector<T> readVipsPixels(const std::string& path, size_t count) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // A short file gives an empty vector, which the callers' size check turns into a failure. A 37
    // x 23 float image of three bands needs 64 + 2553 * 4 = 10276 bytes.
    if (bytes.size() < 64 + count * sizeof(T)) return {};
    std::vector<T> values(count);
    std::memcpy(values.data(), bytes.data() + 64, count * sizeof(T));
    return values;
}

}  // namespace

TEST(VipsCrossCheck, AffineWithinOneOfRecomb) {
    if (!haveVips()) QN_MISSING_FIXTURE() << "vips not installed";
    struct Case {
        const char* name;
        std::function<void(QNIUniformAffineKernel&)> push;
    };
    const Case cases[] = {
        {"saturate 0.3", [](QNIUniformAffineKernel& k) { k.pushSaturate(0.3); }},
        {"hue-rotate 77", [](QNIUniformAffineKernel& k) { k.pushHueRotate(77); }},
        {"sepia 0.8", [](QNIUniformAffineKernel& k) { k.pushSepia(0.8); }},
    };
    Workspace ws;
    const uint32_t w = 37, h = 23;
    RC<BufferImageReader> image = writeImage(ws.path("in.ppm"), w, h);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QNIUniformAffineKernel* k = QNIUniformAffineKernel::create(rgbOf(QNIDataType::UINT8));
        c.push(*k);
        FILE* mat = std::fopen(ws.path("m.mat").c_str(), "w");
        ASSERT_NE(mat, nullptr);
        // Three columns, three rows, then scale 1 and offset 0, so vips applies the weights
        // exactly as written.
        std::fprintf(mat, "3 3 1 0\n");
        for (uint16_t i = 0; i < 3; ++i) {
            // Output i weighs input j by S[j][i].
            std::fprintf(mat, "%.17g %.17g %.17g\n", k->getTransform(0, i), k->getTransform(1, i),
                         k->getTransform(2, i));
        }
        // Closing flushes the matrix to disk, which has to happen before the command below reads
        // it.
        std::fclose(mat);
        const std::string cmd =
            "vips recomb " + ws.path("in.ppm") + " " + ws.path("o.v") + " " + ws.path("m.mat");
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        const std::vector<float> peer = readVipsPixels<float>(ws.path("o.v"), size_t(w) * h * 3);
        ASSERT_EQ(peer.size(), size_t(w) * h * 3);
        // Starts as a failure, so a run that never sets the status cannot pass for a success.
        QNStatus status = QN_STS_FAILURE;
        std::unique_ptr<QNISceneBuffer> out =
            runKernel(image.get(), k, rgbOf(QNIDataType::UINT8), 16, status);
        ASSERT_EQ(status, QN_STS_SUCCESS);
        for (uint32_t r = 0; r < h; ++r) {
            for (uint32_t col = 0; col < w; ++col) {
                for (uint16_t b = 0; b < 3; ++b) {
                    // The peer's floats can lie outside the 8-bit range, so they are brought into
                    // it first: -3.2 becomes 0, 255.7 becomes 255 and 99.9 becomes 99. The
                    // tolerance of 1 then accepts a kernel that rounds to 100.
                    const double v =
                        std::trunc(std::clamp(double(peer[(r * w + col) * 3 + b]), 0.0, 255.0));
                    ASSERT_NEAR(sampleAt(*out, col, r, b), v, 1)
                        << col << "," << r << " band " << b;
                }
            }
        }
    }
}

TEST(VipsCrossCheck, BandHistogramsEqualHistFind) {
    if (!haveVips()) QN_MISSING_FIXTURE() << "vips not installed";
    Workspace ws;
    const uint32_t w = 61, h = 29;
    RC<BufferImageReader> image = writeImage(ws.path("in.ppm"), w, h);
    const std::string cmd = "vips hist_find " + ws.path("in.ppm") + " " + ws.path("h.v");
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::vector<uint32_t> peer = readVipsPixels<uint32_t>(ws.path("h.v"), 256 * 3);
    ASSERT_EQ(peer.size(), 256u * 3);
    std::unique_ptr<QNIHistogram> ours(QNIHistogram::create(rgbOf(QNIDataType::UINT8)));
    ASSERT_EQ(
        QNIHistogramFilter::calculateHistogram(image->image(), 0, 0, w, h, image.get(), *ours),
        QN_STS_SUCCESS);
    for (int32_t v = 0; v < 256; ++v) {
        for (uint16_t b = 0; b < 3; ++b) {
            // The peer holds 256 pixels of three interleaved bands, so the count for value 10 in
            // band 2 is at 10 * 3 + 2 = 32.
            ASSERT_EQ(ours->getBandHistogram(b).getBin(v), peer[size_t(v) * 3 + b])
                << v << " band " << b;
        }
    }
}

}  // namespace vipscrosschecktest
