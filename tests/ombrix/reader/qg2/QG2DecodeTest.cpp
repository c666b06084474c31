/*
 * Writes synthetic images as QG2 files, decodes them at each resolution level and compares the
 * planes with values computed directly from the writer's own analysis. The writer returns the file
 * bytes together with the low-pass planes of each level: decodeQG2 takes the bytes, while toPixels
 * turns the planes, already divided by the level gain, into the expected output. The two paths
 * meet in a worst-error check per level, and level 0 is also held against the source image.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "QG2Subband.h"
#include "QG2TestWriter.h"

namespace Quenlo {
namespace {

using Rect = QNIGeomRect<int, true>;

// Expected output values of the decoder (before clamping) from stored planes.
void toPixels(uint32_t bands, const std::vector<std::vector<double>>& stored, size_t n,
              double out[4]) {
    if (bands == 1) {
        out[0] = stored[0][n];
        return;
    }
    const double y = stored[0][n], i = stored[1][n], q = stored[2][n];
    // With i and q at zero all three results equal y, so a neutral sample stays neutral.
    const double r = y + i * 1225.0 / 1296 + q * 820.0 / 1296;
    const double g = y - i * 125.0 / 432 - q * 260.0 / 432;
    const double b = y - i * 475.0 / 432 + q * 740.0 / 432;
    if (bands == 3) {
        out[0] = r;
        out[1] = g;
        out[2] = b;
        return;
    }
    const double c = std::clamp(2 * (255 - r), 0.0, 510.0),
                 m = std::clamp(2 * (255 - g), 0.0, 510.0),
                 yy = std::clamp(2 * (255 - b), 0.0, 510.0);
    // k starts as the part common to c, m and yy and is lowered by stored[3], itself limited to
    // 0..k so that no output goes negative. With y 200, i and q 0 and stored[3] 30: c, m and yy
    // are 110, k is 110 - 30 = 80 and the output is 30, 30, 30, 80.
    double k = std::min(c, std::min(m, yy));
    k -= std::min(std::max(stored[3][n], 0.0), k);
    out[0] = c - k;
    out[1] = m - k;
    out[2] = yy - k;
    out[3] = k;
}

struct DecodeCase {
    const char* name;
    uint32_t width, height, bands, levels;
    bool irregular;
    int blockSize, recordWidth, recordHeight;
};

// The sizes include a single pixel, a single row and more levels than the shorter side can be
// halved.
const DecodeCase kCases[] = {
    {"gray 37x29 2 levels", 37, 29, 1, 2, false, 16, 8, 8},
    {"gray 3x2 1 level", 3, 2, 1, 1, false, 16, 8, 8},
    {"gray 1x1 0 levels", 1, 1, 1, 0, false, 16, 8, 8},
    {"gray 5x1 3 levels", 5, 1, 1, 3, false, 4, 2, 2},
    {"gray 2x7 4 levels", 2, 7, 1, 4, false, 4, 3, 2},
    {"rgb 45x33 3 levels irregular", 45, 33, 3, 3, true, 0, 4, 5},
    {"rgb 64x48 5 levels", 64, 48, 3, 5, false, 8, 16, 4},
    {"cmyk 23x31 2 levels irregular", 23, 31, 4, 2, true, 0, 3, 7},
    {"gray 300x7 9 levels", 300, 7, 1, 9, false, 32, 8, 8},
};

// Level 0 gives the image back within the quantisation error; level l gives the analysis'
// low-pass band divided by the level gain to the power l.
TEST(QG2Decode, EveryLevelMatchesTheAnalysis) {
    for (const DecodeCase& c : kCases) {
        SCOPED_TRACE(c.name);
        QG2TestOptions options;
        options.levels = c.levels;
        options.irregular = c.irregular;
        options.blockSize = c.blockSize;
        options.recordWidth = c.recordWidth;
        options.recordHeight = c.recordHeight;
        options.binWidth = 0.01f;
        const QG2TestImage image = makeTestImage(c.width, c.height, c.bands);
        const QG2TestFile file = writeQG2(image, options);
        for (uint32_t level = 0; level <= c.levels; ++level) {
            SCOPED_TRACE(level);
            const uint32_t w = file.lowPassWidth[level], h = file.lowPassHeight[level];
            const QG2TestDecoded d =
                decodeQG2(file.bytes, int(level), {0, 0, int(w) - 1, int(h) - 1}, 16, false,
                          c.bands == 4 ? QNIDataType::UINT8 : QNIDataType::FLOAT32);
            ASSERT_EQ(d.status, 0u);
            ASSERT_EQ(d.width, w);
            ASSERT_EQ(d.height, h);
            const double gain = std::pow(QG2Subband::LevelGain, double(level));
            std::vector<std::vector<double>> scaled = file.lowPass[level];
            // The gain must go before toPixels, not after it: the clamps and the minimum for four
            // bands are not linear.
            for (auto& p : scaled)
                for (double& v : p) v /= gain;
            double worst = 0;
            for (size_t n = 0; n < size_t(w) * h; ++n) {
                double expect[4];
                toPixels(c.bands, scaled, n, expect);
                for (uint32_t b = 0; b < c.bands; ++b) {
                    // The decoder adds 0.5 to its output. Four bands are decoded to bytes, so
                    // there the sum is also clamped and cut to an integer; float output is only
                    // kept from going below zero.
                    double e = expect[b] + 0.5;
                    if (c.bands == 4) e = std::floor(std::clamp(e, 0.0, 255.0));
                    worst = std::max(worst, std::fabs(std::max(e, 0.0) - d.planes[b][n]));
                }
            }
            // A byte may land on the neighbouring integer after a tiny error, hence the wider
            // bound.
            EXPECT_LT(worst, c.bands == 4 ? 1.5 : 0.2);
            if (level == 0) {
                // And the image itself.
                for (uint32_t b = 0; b < c.bands; ++b)
                    for (size_t n = 0; n < size_t(w) * h; ++n)
                        ASSERT_NEAR(d.planes[b][n] - (c.bands == 4 ? 0.0 : 0.5), image.planes[b][n],
                                    1.0)
                            << n;
            }
        }
    }
}

}  // namespace
}  // namespace Quenlo
