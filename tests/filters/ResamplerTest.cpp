/*
 * The tests resample small typed buffers by nearest neighbour, bilinear and bicubic, and compare
 * the result with an exact copy, with grids worked out by hand or with a convolution written out
 * in the test. Helpers write and read samples as doubles, so one test body serves all the sample
 * types. Integer rectangles include their last column and row, while rectangles of doubles end
 * just past it. Scales count source samples per destination pixel: below 1 enlarges, above 1
 * reduces.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "../raster/pipeline/PipelineTestSupport.h"
#include "QNIDataTypeDispatch.h"
#include "QNIResampler.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"
#include "QNUtilException.h"
#include "RC.h"

namespace Quenlo::test::resamplertest {
namespace {

using Rect = QNIGeomRect<int, true>;
using Grid = std::vector<std::vector<double>>;

const QNIDataType kTypes[] = {QNIDataType::UINT8,   QNIDataType::SINT8,  QNIDataType::UINT16,
                              QNIDataType::SINT16,  QNIDataType::UINT32, QNIDataType::SINT32,
                              QNIDataType::FLOAT32, QNIDataType::FLOAT64};
const QNIResampleMethod kMethods[] = {QNIResampleMethod::NEAREST_NEIGHBOR,
                                      QNIResampleMethod::BILINEAR, QNIResampleMethod::BICUBIC};

// Two kinds of pixel are in use here: one grey band, or three bands as RGB.
QNIPixel pixelOf(QNIDataType type, uint16_t bands = 1) {
    return QNIPixel(bands == 1 ? QNIColorSpace::GRAYSCALE : QNIColorSpace::RGB, bands, type);
}

// The sample converts the double into its own type, and its bytes are then copied, which spares a
// switch over the types. There is no range check: the column, row and band must lie inside the
// buffer.
void setValue(QNISceneBuffer& buffer, uint32_t c, uint32_t r, uint16_t b, double v) {
    QNISample sample = buffer.getPixelProps().getSample(b);
    sample.setValueFromDouble(v);
    std::memcpy(buffer.getSample(c, r, b), sample.getValueAddr(), sample.getNumBytes());
}

double getValue(const QNISceneBuffer& buffer, uint32_t c, uint32_t r, uint16_t b = 0) {
    QNISample sample = buffer.getPixelProps().getSample(b);
    // The local sample is pointed at the buffer and converts from there. Integers of up to 32 bits
    // and floats fit a double exactly, so the reading loses nothing.
    sample.setValueAddr(buffer.getSample(c, r, b));
    return sample.getValueAsDouble();
}

// A one-band buffer of the grid (rows of columns) in the type.
std::unique_ptr<QNISceneBuffer> bufferOf(QNIDataType type, const Grid& grid) {
    // The width comes from the first row, so the grid must not be empty and no later row may be
    // longer than the first.
    auto buffer = std::make_unique<QNISceneBuffer>(pixelOf(type), uint32_t(grid[0].size()),
                                                   uint32_t(grid.size()));
    for (uint32_t r = 0; r < grid.size(); ++r) {
        for (uint32_t c = 0; c < grid[r].size(); ++c) setValue(*buffer, c, r, 0, grid[r][c]);
    }
    return buffer;
}

// A multi-band buffer whose samples vary with position, band and type.
std::unique_ptr<QNISceneBuffer> patternBuffer(QNIDataType type, uint32_t cols, uint32_t rows) {
    auto buffer = std::make_unique<QNISceneBuffer>(pixelOf(type, 3), cols, rows);
    for (uint16_t b = 0; b < 3; ++b) {
        for (uint32_t r = 0; r < rows; ++r) {
            for (uint32_t c = 0; c < cols; ++c) {
                // The remainder keeps values within 0 .. 99, which fits even the signed 8-bit
                // type. Column 2, row 1, band 1 gives 14 + 13 + 29 = 56, or 0.56 in a
                // floating-point buffer, where fractions get tested too.
                double v = double((c * 7 + r * 13 + b * 29) % 100);
                if (QNIUtils::isFloatingPoint(type)) v /= 100.0;
                setValue(*buffer, c, r, b, v);
            }
        }
    }
    return buffer;
}

// Takes ownership of what create() returns. For a refused type or method that is null, and the
// result is an empty pointer.
std::unique_ptr<QNIResampler> make(QNIDataType type, QNIResampleMethod method,
                                   bool pixelCentre = true) {
    return std::unique_ptr<QNIResampler>(QNIResampler::create(type, method, pixelCentre));
}

// Compares bytes, with no tolerance, so floats must agree to the last bit. The size is taken from
// the first buffer; the second must be at least as large.
bool sameSamples(const QNISceneBuffer& a, const QNISceneBuffer& b) {
    for (uint16_t band = 0; band < a.getNumBands(); ++band) {
        for (uint32_t r = 0; r < a.getNumRows(); ++r) {
            for (uint32_t c = 0; c < a.getNumCols(); ++c) {
                if (std::memcmp(a.getSample(c, r, band), b.getSample(c, r, band),
                                a.getPixelProps().getSample(band).getNumBytes()) != 0) {
                    return false;
                }
            }
        }
    }
    return true;
}

TEST(Resampler, CreateRefusesUnknownTypesAndMethods) {
    EXPECT_EQ(QNIResampler::create(QNIDataType::NONE, QNIResampleMethod::BILINEAR, true), nullptr);
    EXPECT_EQ(QNIResampler::create(QNIDataType(9), QNIResampleMethod::BILINEAR, true), nullptr);
    EXPECT_EQ(QNIResampler::create(QNIDataType::UINT8, QNIResampleMethod(0), true), nullptr);
    EXPECT_EQ(QNIResampler::create(QNIDataType::UINT8, QNIResampleMethod(4), true), nullptr);
    struct Case {
        QNIResampleMethod method;
        // The taps are offsets from the sample at or before the position. Bilinear reads 0 and 1;
        // bicubic reads four samples, from one before to two after.
        int first;
        int last;
    };
    for (const Case& c :
         {Case{QNIResampleMethod::NEAREST_NEIGHBOR, 0, 0}, Case{QNIResampleMethod::BILINEAR, 0, 1},
          Case{QNIResampleMethod::BICUBIC, -1, 2}}) {
        for (QNIDataType type : kTypes) {
            auto resampler = make(type, c.method);
            ASSERT_NE(resampler, nullptr);
            EXPECT_EQ(resampler->getFirstTap(), c.first);
            EXPECT_EQ(resampler->getLastTap(), c.last);
        }
    }
}

// Scale 1 with pixel centres: every method copies every type exactly; and a strip joined
// from two buffers gives what one buffer holding both gives, reducing and enlarging.
TEST(Resampler, CopiesAtScaleOneAndTwoBuffersEqualOne) {
    for (QNIDataType type : kTypes) {
        for (QNIResampleMethod method : kMethods) {
            SCOPED_TRACE(testing::Message() << "type " << int(type) << " method " << int(method));
            auto resampler = make(type, method);
            auto src = patternBuffer(type, 9, 11);
            QNISceneBuffer dst(pixelOf(type, 3), 9, 11);
            // With scale 1 and no offset, each position falls exactly on a sample, so no method
            // has anything to blend.
            resampler->resample(dst, Rect{0, 0, 8, 10}, *src, Rect{0, 0, 8, 10}, 0, 0, 1, 1);
            EXPECT_TRUE(sameSamples(dst, *src));

            // Two windows onto the same source: rows 0 .. 3 and rows 4 .. 10. A bicubic position
            // based on row 3 needs rows 2 .. 5 and so takes two rows from each.
            QNISceneBuffer top(*src, 0, 0, 9, 4);
            QNISceneBuffer bottom(*src, 0, 4, 9, 7);
            for (double scale : {0.37, 0.8, 1.7}) {
                // Enough destination pixels to walk across all 9 columns: 25 at scale 0.37, 12 at
                // 0.8 and 6 at 1.7.
                const uint32_t n = uint32_t(std::ceil(9 / scale));
                QNISceneBuffer joined(pixelOf(type, 3), n, n);
                QNISceneBuffer split(pixelOf(type, 3), n, n);
                // The offsets below are fractions, so positions fall between samples and start
                // above the first row, which brings the repeated edge into the comparison as well.
                const Rect dstRect{0, 0, int(n) - 1, int(n) - 1};
                resampler->resample(joined, dstRect, *src, Rect{0, 0, 8, 10}, 0.3, -0.5, scale,
                                    scale);
                resampler->resample(split, dstRect, top, bottom, Rect{0, 0, 8, 10}, 0.3, -0.5,
                                    scale, scale);
                EXPECT_TRUE(sameSamples(joined, split)) << "scale " << scale;
            }
        }
    }
}

// One resampling worked out by hand. The size of the expected grid sets the size of the
// destination.
struct ValueCase {
    const char* name;
    QNIDataType type;
    QNIResampleMethod method;
    bool pixelCentre;
    Grid source;
    // The source position of destination pixel i is offset + i * scale. With pixel centres, (scale
    // - 1) / 2 is added: at scale 0.5 and offset 0 the first position is -0.25.
    double xOffset, yOffset, xScale, yScale;
    Grid expected;
};

TEST(Resampler, ValuesAtEdgesAndInBetween) {
    const auto U8 = QNIDataType::UINT8;
    const auto NN = QNIResampleMethod::NEAREST_NEIGHBOR;
    const auto BL = QNIResampleMethod::BILINEAR;
    const auto BC = QNIResampleMethod::BICUBIC;
    // Read at 1.5 and 3.5 with the bicubic method. At 1.5 the taps are 0, 0, 0, 255 and give
    // -0.125 * 255, about -31.9, which clamps to 0. At 3.5 they are 0, 255, 255, 255 and give
    // 1.125 * 255, about 286.9, which clamps to 255.
    const Grid edge = {{0, 0, 0, 255, 255, 255}};
    const ValueCase cases[] = {
        // Overshoot around a sharp edge is clamped into the type, not for floats.
        {"bicubic overshoot clamps", U8, BC, false, edge, 1.5, 0, 2, 1, {{0, 255}}},
        {"bicubic float unclamped",
         QNIDataType::FLOAT32,
         BC,
         false,
         {{0, 0, 0, 1, 1, 1}},
         1.5,
         0,
         2,
         1,
         {{-0.125, 1.125}}},
        {"bicubic signed clamps",
         QNIDataType::SINT8,
         BC,
         false,
         {{-128, -128, 127, 127}},
         0.5,
         0,
         1.5,
         1,
         {{-128, 127}}},
        // Truncation toward zero, not rounding.
        {"truncates 254.7", U8, BL, false, {{254, 255}}, 0.7, 0, 1, 1, {{254}}},
        {"truncates -2.7", QNIDataType::SINT8, BL, false, {{0, -9}}, 0.3, 0, 1, 1, {{-2}}},
        {"uint32 survives",
         QNIDataType::UINT32,
         BL,
         false,
         {{4294967295.0, 4294967295.0}},
         0.5,
         0,
         1,
         1,
         {{4294967295.0}}},
        // Halfway takes the higher index.
        {"nearest halfway", U8, NN, false, {{10, 20, 30}}, 0.5, 0, 1, 1, {{20, 30}}},
        {"nearest rows halfway", U8, NN, false, {{1}, {2}, {3}}, 0, 0.5, 1, 1, {{2}, {3}}},
        // Up by 2 with pixel centres: -0.25 repeats column 0, 0.25 weights it 0.75.
        {"bilinear up by two",
         QNIDataType::FLOAT64,
         BL,
         true,
         {{0, 1, 2}},
         0,
         0,
         0.5,
         1,
         {{0, 0.25, 0.75, 1.25, 1.75, 2}}},
        // Outside the source: edge columns and rows repeat.
        {"left and right repeat", U8, BL, false, {{5, 9}}, -3, 0, 4, 1, {{5, 9}}},
        {"above and below repeat", U8, BC, false, {{4}, {8}}, 0, -1, 1, 5, {{4}, {8}}},
        {"below clamps to the last row", U8, BC, false, {{1, 2}, {3, 4}}, 0, 7, 1, 1, {{3, 4}}},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto resampler = make(c.type, c.method, c.pixelCentre);
        auto src = bufferOf(c.type, c.source);
        const int rows = int(c.expected.size());
        const int cols = int(c.expected[0].size());
        QNISceneBuffer dst(pixelOf(c.type), cols, rows);
        // Sizes become inclusive rectangles here, hence the - 1 on each last column and row.
        resampler->resample(dst, Rect{0, 0, cols - 1, rows - 1}, *src,
                            Rect{0, 0, int(c.source[0].size()) - 1, int(c.source.size()) - 1},
                            c.xOffset, c.yOffset, c.xScale, c.yScale);
        for (int r = 0; r < rows; ++r) {
            for (int col = 0; col < cols; ++col) {
                // The tolerance absorbs rounding in the floating-point cases. Integer results are
                // whole numbers, so for them this amounts to equality.
                EXPECT_NEAR(getValue(dst, col, r), c.expected[r][col], 1e-6)
                    << "row " << r << " column " << col;
            }
        }
    }
}

// Bicubic against the cubic convolution written out per destination pixel, reducing and
// enlarging: rows kept from one destination row to the next give the same values.
TEST(Resampler, BicubicEqualsTheWrittenOutConvolution) {
    // Interpolates between p0 and p1, with pm and p2 as outer neighbours. It meets the samples
    // exactly: t = 0 gives p0 and t = 1 gives p1. Four equal samples give that same value for any
    // t. The outer taps weigh negatively, so 0, 0, 0, 1 at t = 0.5 gives -0.125.
    auto cubic = [](double pm, double p0, double p1, double p2, double t) {
        return p0 + t * ((p1 - pm) + t * ((2 * pm - 2 * p0 + p1 - p2) + t * (p0 - pm - p1 + p2)));
    };
    for (QNIDataType type : {QNIDataType::UINT8, QNIDataType::FLOAT64}) {
        for (double scale : {0.45, 1.37, 3.1}) {
            SCOPED_TRACE(testing::Message() << int(type) << " scale " << scale);
            auto src = patternBuffer(type, 13, 17);
            const int w = 13, h = 17;
            // Sized by the 17 rows and used for columns too: 38, 13 and 6 pixels for the three
            // scales. The 13 columns therefore run out first, and the last destination columns
            // test the repeated right edge.
            const int n = int(std::ceil(17 / scale));
            QNISceneBuffer dst(pixelOf(type, 3), uint32_t(n), uint32_t(n));
            make(type, QNIResampleMethod::BICUBIC)
                ->resample(dst, Rect{0, 0, n - 1, n - 1}, *src, Rect{0, 0, w - 1, h - 1}, 0.2, -0.3,
                           scale, scale);
            // For floats the limits are wide enough never to matter; for 8 bits they are the range
            // of the type.
            const double lo = QNIUtils::isFloatingPoint(type) ? -1e300 : 0;
            const double hi = QNIUtils::isFloatingPoint(type) ? 1e300 : 255;
            for (int j = 0; j < n; ++j) {
                // Positions from the origin, one product each.
                const double p = (-0.3 + (scale - 1) * 0.5) + j * scale;
                // With the base row at h, all four taps clamp to the last row, so the fraction,
                // which may then exceed 1, has no influence.
                const double r = std::min(std::floor(p), double(h));
                const double f = p - r;
                for (int i = 0; i < n; ++i) {
                    const double q = (0.2 + (scale - 1) * 0.5) + i * scale;
                    const double c = std::floor(q);
                    const double t = q - c;
                    double v[4];
                    for (int k = 0; k < 4; ++k) {
                        // Rows outside the source repeat the nearest edge row: for p = -0.575 the
                        // base row is -1, and the taps -2 .. 1 become 0, 0, 0, 1.
                        const int row = std::clamp(int(r) - 1 + k, 0, h - 1);
                        double s[4];
                        for (int m = 0; m < 4; ++m) {
                            s[m] = getValue(*src, uint32_t(std::clamp(int(c) - 1 + m, 0, w - 1)),
                                            uint32_t(row), 1);
                        }
                        // Columns are combined first and rows second. Swapping the passes could
                        // change the last bits of a double and break the exact comparison.
                        v[k] = cubic(s[0], s[1], s[2], s[3], t);
                    }
                    // Clamp before truncating, as the fraction is dropped toward zero from a value
                    // already within the type.
                    double value = std::clamp(cubic(v[0], v[1], v[2], v[3], f), lo, hi);
                    if (!QNIUtils::isFloatingPoint(type)) value = std::trunc(value);
                    ASSERT_EQ(getValue(dst, uint32_t(i), uint32_t(j), 1), value)
                        << "row " << j << " column " << i;
                }
            }
        }
    }
}

TEST(Resampler, EmptyDestinationWritesNothingAndBadRectanglesThrow) {
    auto resampler = make(QNIDataType::UINT8, QNIResampleMethod::BICUBIC);
    auto src = bufferOf(QNIDataType::UINT8, {{1, 2}, {3, 4}});
    QNISceneBuffer dst(pixelOf(QNIDataType::UINT8), 2, 2);
    dst.fill(QNIPixel(pixelOf(QNIDataType::UINT8)));
    setValue(dst, 0, 0, 0, 77);
    // The last row, 0, lies before the first, 1, so the rectangle is empty. The marker 77 must
    // survive; a written pixel would show the source value 1.
    resampler->resample(dst, Rect{0, 1, 1, 0}, *src, Rect{0, 0, 1, 1}, 0, 0, 1, 1);
    EXPECT_EQ(getValue(dst, 0, 0), 77);

    struct Case {
        const char* name;
        Rect dstRect;
        Rect srcRect;
    };
    // Both buffers are 2 by 2 and rectangles are inclusive, so a last index of 2 already lies
    // outside. The source rectangle must also begin at row 0 and may not have a negative column.
    const Case bad[] = {{"destination too wide", Rect{0, 0, 2, 1}, Rect{0, 0, 1, 1}},
                        {"destination too tall", Rect{0, 0, 1, 2}, Rect{0, 0, 1, 1}},
                        {"source too tall", Rect{0, 0, 1, 1}, Rect{0, 0, 1, 2}},
                        {"source not from row 0", Rect{0, 0, 1, 1}, Rect{0, 1, 1, 1}},
                        {"source column negative", Rect{0, 0, 1, 1}, Rect{-1, 0, 1, 1}}};
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        try {
            resampler->resample(dst, c.dstRect, *src, c.srcRect, 0, 0, 1, 1);
            ADD_FAILURE() << "no exception";
        } catch (const QNUtilException& e) {
            EXPECT_EQ(e.status, QN_STS_BAD_PARAMETER);
        }
    }
    // The destination has to hold the type the resampler was created for, not just have a fitting
    // size.
    QNISceneBuffer wrongType(pixelOf(QNIDataType::UINT16), 2, 2);
    EXPECT_THROW(
        resampler->resample(wrongType, Rect{0, 0, 1, 1}, *src, Rect{0, 0, 1, 1}, 0, 0, 1, 1),
        QNUtilException);
    // The resampler is reusable after a refusal.
    resampler->resample(dst, Rect{0, 0, 1, 1}, *src, Rect{0, 0, 1, 1}, 0, 0, 1, 1);
    EXPECT_EQ(getValue(dst, 1, 1), 4);
}

TEST(Resampler, DoubleRectangleFormTakesOffsetsAndScales) {
    auto resampler = make(QNIDataType::FLOAT32, QNIResampleMethod::BILINEAR, false);
    auto src = bufferOf(QNIDataType::FLOAT32, {{0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}});
    QNISceneBuffer dst(pixelOf(QNIDataType::FLOAT32), 2, 1);
    // The rectangle gives both offset and scale: it starts at column 1 and spans 3 columns for 2
    // destination pixels, a scale of 1.5. Positions are 1 and 2.5, and as each sample equals its
    // column, the result shows them directly.
    resampler->resample(dst, Rect{0, 0, 1, 0}, *src, QNIGeomRect<double, false>{1, 0, 4, 1});
    EXPECT_FLOAT_EQ(getValue(dst, 0, 0), 1);
    EXPECT_FLOAT_EQ(getValue(dst, 1, 0), 2.5);
}

TEST(Resampler, PaddingAndRectangles) {
    auto bicubic = make(QNIDataType::UINT8, QNIResampleMethod::BICUBIC);
    // Bicubic padding is one pixel before and two after, on whole pixels. Columns 2.5 .. 6.5 widen
    // to 2 .. 7 and then to 1 .. 9, which is 8 columns; rows 3 .. 5 become 2 .. 7, which is 5.
    const QNIScene padded = bicubic->addPadding(QNIScene(2.5, 3, 4, 2, 0.5));
    EXPECT_EQ(padded, QNIScene(1, 2, 8, 5, 0.5));

    RC<QNIImageStage> image;
    image =
        makeReader(20, 10, QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, true, nullptr, 0.25, 1);
    image->release();
    // At 0.5 the image is 10 x 5: the padding is clipped to it on every side.
    EXPECT_EQ(bicubic->addPadding(*image, QNIScene(0, 0, 10, 5, 0.5)), QNIScene(0, 0, 10, 5, 0.5));
    // Columns 3 .. 5 become 2 .. 7 and rows 1 .. 3 become 0 .. 5, which just reaches the image's
    // last row, so nothing is cut.
    EXPECT_EQ(bicubic->addPadding(*image, QNIScene(3, 1, 2, 2, 0.5)), QNIScene(2, 0, 5, 5, 0.5));

    // The wanted scene is expressed relative to the scene the buffer holds: column 3 - 1 = 2 and
    // row 4 - 1 = 3. The ends 4 and 8 are exclusive.
    const QNIGeomRect<double, false> src =
        QNIResampler::getSrcRect(QNIScene(3, 4, 2, 5, 1), QNIScene(1, 1, 10, 10, 1));
    EXPECT_EQ(src, (QNIGeomRect<double, false>{2, 3, 4, 8}));
    // The arguments come in the opposite order, and the result is an inclusive integer rectangle,
    // so the same area now ends at 3 and 7.
    EXPECT_EQ(QNIResampler::getDestRect(QNIScene(1, 1, 10, 10, 1), QNIScene(3, 4, 2, 5, 1)),
              (Rect{2, 3, 3, 7}));
}

}  // namespace
}  // namespace Quenlo::test::resamplertest
