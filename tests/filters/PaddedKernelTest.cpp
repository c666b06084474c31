/*
 * Compares box and convolution kernels with a plain loop over the image and pins down their
 * settings with small worked examples. The parameterised test fills an image with scattered
 * values, runs a kernel over it at several strip heights and holds each colour sample against
 * reference, which reads the image directly with clamped coordinates. A separate probe kernel,
 * built from the same case, gives reference its padding and weights, while each run gets a new
 * kernel of its own. An instrumented stage counts the rows read when the scene is the whole image.
 * The other tests cover no-data, refused settings and kernels that were never set up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "KernelTestSupport.h"
#include "QNIUniformBoxKernel.h"
#include "QNIUniformConvolutionKernel.h"
#include "QNIUtils.h"

namespace paddedkerneltest {

using namespace Quenlo;
using namespace Quenlo::test;

namespace {

enum class Kind { BOX, CONVOLUTION };

struct ReferenceCase {
    const char* name;
    QNIDataType type;
    QNIColorSpace space;
    uint16_t bands;
    uint32_t width, height;
    Kind kind;
    // A box weight of -1 or less asks for the plain mean, and a larger one for a mix of pixel and
    // mean; see reference. Convolution cases do not use the weight.
    double a, b, weight;  // box: width, height, weight; convolution: sx, sy
    uint32_t inset = 0;   // the scene read leaves this many pixels out on every side
};

// GoogleTest finds this through the argument's namespace and uses it to show the parameter in
// messages, so it has to stay in the namespace of ReferenceCase.
void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

double clampTrunc(double v, QNIDataType type) {
    const double lo = QNIUtils::getMinValue(type);
    const double hi = QNIUtils::getMaxValue(type);
    // Written as a negation so that a NaN, for which each comparison is false, also ends up at the
    // lower bound.
    if (!(v > lo)) return lo;
    if (v >= hi) return hi;
    // Fractions are dropped towards zero and not rounded: 19.5 becomes 19 and -3.7 becomes -3.
    return std::trunc(v);
}

// The caller owns the kernel. The checks are EXPECT because ASSERT needs a function returning
// void, so the kernel is returned even when its settings were refused.
QNIPixelTransformKernel* makeKernel(const ReferenceCase& c, const QNIPixel& pixel) {
    if (c.kind == Kind::BOX) {
        QNIUniformBoxKernel* k = QNIUniformBoxKernel::create(pixel);
        EXPECT_EQ(k->setBox(int(c.a), int(c.b), c.weight), QN_STS_SUCCESS);
        return k;
    }
    QNIUniformConvolutionKernel* k = QNIUniformConvolutionKernel::create(pixel);
    EXPECT_EQ(k->setBlur(c.a, c.b), QN_STS_SUCCESS);
    return k;
}

// The kernel's output at (x, y) computed over the image with its edges replicated.
double reference(const ReferenceCase& c, const QNIPixelTransformKernel& kernel,
                 const BufferImageReader& image, int32_t x, int32_t y, uint16_t band) {
    const QNIGeomDim<int32_t> pad = kernel.getPadding();
    const auto at = [&](int32_t xx, int32_t yy) {
        xx = std::clamp(xx, 0, int32_t(c.width) - 1);
        yy = std::clamp(yy, 0, int32_t(c.height) - 1);
        return image.getSample(uint32_t(xx), uint32_t(yy), band);
    };
    double t = 0;
    if (c.kind == Kind::BOX) {
        double sum = 0;
        for (int32_t dy = -pad.height; dy <= pad.height; ++dy) {
            for (int32_t dx = -pad.width; dx <= pad.width; ++dx) sum += at(x + dx, y + dy);
        }
        // The padding is half the box without its centre: a 5 by 3 box has padding {2, 1}, and n =
        // 5 * 3 = 15.
        const double n = double(2 * pad.width + 1) * (2 * pad.height + 1);
        // With weight 0.1, a centre of 200 and a window sum of 900 over 9 pixels, this is 200 *
        // 1.1 - 900 * 0.1 / 9 = 210. The result is truncated and then compared exactly, so
        // regrouping the arithmetic could shift an expected value by one.
        t = c.weight <= -1 ? sum / n : at(x, y) * (1 + c.weight) - sum * c.weight / n;
    } else {
        // The cast holds because makeKernel builds this class for each case that is not a box.
        const auto& conv = static_cast<const QNIUniformConvolutionKernel&>(kernel);
        for (int32_t dy = -pad.height; dy <= pad.height; ++dy) {
            for (int32_t dx = -pad.width; dx <= pad.width; ++dx) {
                // Weights are indexed from 0, row first, so the padding is added to the offsets:
                // with padding {2, 2} the centre weight is at (2, 2).
                t += at(x + dx, y + dy) * conv.getWeight(dy + pad.height, dx + pad.width);
            }
        }
    }
    return clampTrunc(t, c.type);
}

class PaddedKernelReference : public testing::TestWithParam<ReferenceCase> {};

}  // namespace

TEST_P(PaddedKernelReference, MatchesEdgeReplicatedLoopReadingEachRowOnce) {
    const ReferenceCase& c = GetParam();
    const QNIPixel pixel(c.space, c.bands, c.type);
    const double lo = QNIUtils::getMinValue(c.type);
    const double span = QNIUtils::getMaxValue(c.type) - lo;
    RC<BufferImageReader> image = adopt(BufferImageReader::create(
        pixel, c.width, c.height, [&](uint32_t x, uint32_t y, uint16_t b) {
            // The unsigned products wrap, which is well defined, and h % 1000 runs from 0 to 999.
            // Dividing by 999 therefore reaches both ends of the type's range: for unsigned 8-bit
            // samples, 0 gives 0, 500 gives 127 and 999 gives 255.
            const uint32_t h = (x * 2654435761u) ^ (y * 40503u) ^ (b * 977u);
            return lo + std::floor(span * double(h % 1000) / 999.0);
        }));
    // The probe is never run; it only answers reference's questions about padding and weights.
    std::unique_ptr<QNIPixelTransformKernel> probe(makeKernel(c, pixel));
    // Two of the images have 19 and 17 rows, so even a height of 16 leaves them a short last
    // strip.
    for (uint32_t stripHeight : {1u, 3u, 16u}) {
        SCOPED_TRACE(stripHeight);
        RC<InstrumentedStage> counted = adopt(InstrumentedStage::create(image.get()));
        // Starts as a failure, so the check below passes only if runKernel stores a success.
        QNStatus status = QN_STS_FAILURE;
        const uint32_t in = c.inset;
        // An inset larger than the border leaves only real pixels around the scene, as in
        // Box5InsideSigned16 with inset 3 and border 2. GaussInside8 has inset 1 and border 2, so
        // the nearer border row is real and the outer one replicated.
        const QNIScene scene(in, in, c.width - 2 * in, c.height - 2 * in, 1);
        std::unique_ptr<QNISceneBuffer> out =
            runKernel(counted.get(), makeKernel(c, pixel), pixel, stripHeight, status, &scene);
        ASSERT_EQ(status, QN_STS_SUCCESS);
        const uint16_t colour = pixel.getNumBandsWithoutAlpha();
        for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
            for (uint32_t y = in; y < c.height - in; ++y) {
                for (uint32_t x = in; x < c.width - in; ++x) {
                    // Bands from colour upwards are alpha and must come through unchanged.
                    const double expected =
                        b < colour ? reference(c, *probe, *image, int32_t(x), int32_t(y), b)
                                   : image->getSample(x, y, b);
                    // The output starts at the scene's corner, while reference works in image
                    // coordinates, hence the subtraction of the inset.
                    ASSERT_EQ(sampleAt(*out, x - in, y - in, b), expected)
                        << x << "," << y << " band " << b;
                }
            }
        }
        if (in > 0) continue;  // the rows around a part are read as its border needs
        const std::map<int32_t, uint32_t> rows = counted->rowCounts(1.0);
        // The map has one entry per row read, so its size reveals rows that were missed and the
        // loop reveals rows read twice.
        ASSERT_EQ(rows.size(), c.height);
        for (const auto& [row, count] : rows) EXPECT_EQ(count, 1u) << "row " << row;
    }
}

// Each name becomes part of a test name, so it must be unique and consist of letters, digits or
// underscores. Box5OneRow sets a border of two rows against an image of one, so the whole window
// is filled from row 0.
INSTANTIATE_TEST_SUITE_P(
    Kernels, PaddedKernelReference,
    testing::Values(ReferenceCase{"Box3Gray8", QNIDataType::UINT8, QNIColorSpace::GRAYSCALE, 1, 13,
                                  11, Kind::BOX, 3, 3, -1},
                    ReferenceCase{"Box5x3RGBSigned8", QNIDataType::SINT8, QNIColorSpace::RGB, 3, 9,
                                  7, Kind::BOX, 5, 3, -1},
                    ReferenceCase{"Unsharp3RGBA16", QNIDataType::UINT16, QNIColorSpace::RGBA, 4, 7,
                                  19, Kind::BOX, 3, 3, 0.1},
                    ReferenceCase{"Unsharp3x7Signed16", QNIDataType::SINT16,
                                  QNIColorSpace::GRAYSCALE, 1, 5, 17, Kind::BOX, 3, 7, 2.5},
                    ReferenceCase{"Box5OneRow", QNIDataType::UINT8, QNIColorSpace::RGB, 3, 11, 1,
                                  Kind::BOX, 5, 5, -1},
                    ReferenceCase{"Gauss1RGB8", QNIDataType::UINT8, QNIColorSpace::RGB, 3, 9, 9,
                                  Kind::CONVOLUTION, 1, 1, 0},
                    ReferenceCase{"Box5InsideSigned16", QNIDataType::SINT16, QNIColorSpace::RGB, 3,
                                  15, 14, Kind::BOX, 5, 5, -1, 3},
                    ReferenceCase{"GaussInside8", QNIDataType::UINT8, QNIColorSpace::GRAYSCALE, 1,
                                  12, 11, Kind::CONVOLUTION, 1, 1, 0, 1},
                    ReferenceCase{"GaussVertical16", QNIDataType::UINT16, QNIColorSpace::GRAYSCALE,
                                  1, 6, 13, Kind::CONVOLUTION, 0.4, 1, 0},
                    ReferenceCase{"GaussHorizontalSigned8", QNIDataType::SINT8, QNIColorSpace::RGBA,
                                  4, 10, 7, Kind::CONVOLUTION, 1, 0.4, 0}),
    [](const testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

TEST(BoxKernel, WorkedExamples) {
    const auto box = [](int w, int h, double weight) {
        return [=](const QNIPixel& p) -> QNIPixelTransformKernel* {
            QNIUniformBoxKernel* k = QNIUniformBoxKernel::create(p);
            if (k) {
                EXPECT_EQ(k->setBox(w, h, weight), QN_STS_SUCCESS);
            }
            return k;
        };
    };
    const QNIPixel gray8(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8);
    const QNIPixel gray16s(QNIColorSpace::GRAYSCALE, 1, QNIDataType::SINT16);
    struct Case {
        const char* name;
        QNIPixel pixel;
        std::function<QNIPixelTransformKernel*(const QNIPixel&)> make;
        uint32_t width;
        PixelValues in;
        std::vector<double> noData;
        double centre;  // expected output of pixel (1, 1)
        std::vector<double> background = {};
    };
    // In "no-data left out of means" only 9 and 30 count, so the mean is 39 / 2 = 19.5, truncated
    // to 19. In "result equal to no-data moves off it" the window sum is 41, and 1 * 2 - 41 / 9 is
    // about -2.6, which clamps to 0; as that is the no-data value, the output becomes 1. A centre
    // that is itself no-data stays 0 although its neighbours average 9.
    const Case cases[] = {
        {"uniform mean", gray8, box(3, 3, -1), 3, PixelValues(9, {100}), {}, 100},
        {"unsharp 0.1",
         gray8,
         box(3, 3, 0.1),
         3,
         {{87}, {87}, {87}, {87}, {200}, {87}, {87}, {87}, {91}},
         {},
         210},
        {"signed 16-bit minimum", gray16s, box(3, 3, -1), 3, PixelValues(9, {-32768}), {}, -32768},
        {"no-data stays",
         gray8,
         box(3, 3, -1),
         3,
         {{9}, {9}, {9}, {9}, {0}, {9}, {9}, {9}, {9}},
         {0},
         0},
        {"no-data left out of means",
         gray8,
         box(3, 3, -1),
         3,
         {{0}, {0}, {0}, {0}, {9}, {0}, {0}, {0}, {30}},
         {0},
         19},
        {"result equal to no-data moves off it",
         gray8,
         box(3, 3, 1),
         3,
         {{5}, {5}, {5}, {5}, {1}, {5}, {5}, {5}, {5}},
         {0},
         1},
        {"default kernel reproduces",
         gray8,
         [](const QNIPixel& p) -> QNIPixelTransformKernel* {
             QNIUniformBoxKernel* k = QNIUniformBoxKernel::create(p);
             // The even width and the single-pixel box are both refused and the kernel remains an
             // identity, so the centre keeps its 5.
             EXPECT_EQ(k->setBox(4, 3, -1), QN_STS_BAD_PARAMETER);
             EXPECT_EQ(k->setBox(1, 1, -1), QN_STS_BAD_PARAMETER);
             EXPECT_TRUE(k->isIdentityTransform());
             return k;
         },
         3,
         {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}},
         {},
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RC<BufferImageReader> stage = pixelImage(c.pixel, c.width, c.in, c.noData, c.background);
        for (uint32_t stripHeight : {1u, 2u, 16u}) {
            QNStatus status = QN_STS_FAILURE;
            std::unique_ptr<QNISceneBuffer> out =
                runKernel(stage.get(), c.make(c.pixel), c.pixel, stripHeight, status);
            ASSERT_EQ(status, QN_STS_SUCCESS);
            // Only the middle pixel is compared: in a 3 by 3 image it is the one whose 3 by 3
            // window needs no replicated edge.
            EXPECT_EQ(sampleAt(*out, 1, 1, 0), c.centre) << stripHeight;
        }
    }
    std::unique_ptr<QNIUniformBoxKernel> k(QNIUniformBoxKernel::create(gray8));
    ASSERT_EQ(k->setBox(5, 3, -1), QN_STS_SUCCESS);
    EXPECT_EQ(k->getPadding(), (QNIGeomDim<int32_t>{2, 1}));
    EXPECT_FALSE(k->isIdentityTransform());
}

TEST(ConvolutionKernel, BlurSetUp) {
    const QNIPixel gray8(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8);
    struct Case {
        const char* name;
        double sx, sy;
        QNStatus status;
        QNIGeomDim<int32_t> padding;
    };
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // Each axis has its own reach: 1 extends two pixels and 0.4 none. One bad value refuses the
    // whole call and leaves the padding at {0, 0}, even if the other axis is valid. A finite but
    // enormous value is reported as lack of memory and not as a bad parameter.
    const Case cases[] = {
        {"one", 1, 1, QN_STS_SUCCESS, {2, 2}},
        {"vertical only", 0.4, 1, QN_STS_SUCCESS, {0, 2}},
        {"horizontal only", 1, 0.4, QN_STS_SUCCESS, {2, 0}},
        {"zero", 0, 1, QN_STS_BAD_PARAMETER, {0, 0}},
        {"negative", 1, -2, QN_STS_BAD_PARAMETER, {0, 0}},
        {"not a number", nan, 1, QN_STS_BAD_PARAMETER, {0, 0}},
        {"infinite", 1, inf, QN_STS_BAD_PARAMETER, {0, 0}},
        {"beyond memory", 1e12, 1, QN_STS_OUT_OF_MEMORY, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QNIUniformConvolutionKernel> k(QNIUniformConvolutionKernel::create(gray8));
        EXPECT_TRUE(k->isIdentityTransform());
        EXPECT_EQ(k->getPadding(), (QNIGeomDim<int32_t>{0, 0}));
        EXPECT_EQ(k->setBlur(c.sx, c.sy), c.status);
        EXPECT_EQ(k->getPadding(), c.padding);
    }
    std::unique_ptr<QNIUniformConvolutionKernel> k(QNIUniformConvolutionKernel::create(gray8));
    ASSERT_EQ(k->setBlur(1, 1), QN_STS_SUCCESS);
    // This is the Gaussian density at its centre, about 0.159. Scaling the 5 by 5 weights to a sum
    // of 1 would raise it to about 0.162 and fail here.
    EXPECT_NEAR(k->getWeight(2, 2), 1 / (2 * M_PI), 1e-15);
    EXPECT_EQ(k->setBlur(0, 0), QN_STS_BAD_PARAMETER);  // weights kept
    EXPECT_FALSE(k->isIdentityTransform());

    // Without weights the kernel changes nothing.
    RC<BufferImageReader> stage = pixelImage(gray8, 3, {{1}, {2}, {3}});
    QNStatus status = QN_STS_FAILURE;
    std::unique_ptr<QNISceneBuffer> out =
        runKernel(stage.get(), QNIUniformConvolutionKernel::create(gray8), gray8, 16, status);
    ASSERT_EQ(status, QN_STS_SUCCESS);
    EXPECT_EQ(pixelsOf(*out), (PixelValues{{1}, {2}, {3}}));
}

}  // namespace paddedkerneltest
