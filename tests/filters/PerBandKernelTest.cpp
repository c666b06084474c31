/*
 * Runs per-band, plane and YIQ kernels over tiny images with known results and checks that refused
 * settings leave a kernel unchanged. The helpers at the top return a Maker, which creates and
 * configures a kernel once it is given the pixel layout; the table of worked examples hands these
 * to runInPlaceCase together with input and expected pixels. The other tests set up kernels
 * directly to cover a gain that varies over the image, bad arguments, the conversion between a
 * value range and brightness with contrast, and an unsuitable number of bands.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "KernelTestSupport.h"
#include "QNINonUniformPerBandKernel.h"
#include "QNINonUniformYIQKernel.h"
#include "QNIUniformPerBandKernel.h"

namespace perbandkerneltest {

using namespace Quenlo;
using namespace Quenlo::test;

namespace {

using Maker = std::function<QNIPixelTransformKernel*(const QNIPixel&)>;

Maker perBand(std::function<void(QNIUniformPerBandKernel&)> setup) {
    // setup is captured by value because the Maker outlives this call. A null from create is
    // passed on without running setup, which leaves it to the user of the Maker to report the
    // failure.
    return [setup](const QNIPixel& p) -> QNIPixelTransformKernel* {
        QNIUniformPerBandKernel* k = QNIUniformPerBandKernel::create(p);
        if (k) setup(*k);
        return k;
    };
}

Maker linear(double brightness, double contrast) {
    return perBand([=](QNIUniformPerBandKernel& k) {
        for (uint16_t b = 0; b < k.getWorkingNumBands(); ++b) {
            EXPECT_EQ(k.setLinearBrightnessAndContrast(b, brightness, contrast, 1.0),
                      QN_STS_SUCCESS);
        }
    });
}

// The vectors are copied into the Maker, so the pointers from data() are valid when it runs. The
// kernel receives no lengths, so each vector has to bring all six coefficients.
Maker yiq(std::vector<double> offsets, std::vector<double> gains) {
    return [=](const QNIPixel& p) -> QNIPixelTransformKernel* {
        QNINonUniformYIQKernel* k = QNINonUniformYIQKernel::create(p);
        if (k) {
            EXPECT_EQ(k->setPlaneTransform(offsets.data(), gains.data()), QN_STS_SUCCESS);
        }
        return k;
    };
}

Maker plane(std::vector<double> offsets, std::vector<double> gains, double gamma) {
    return [=](const QNIPixel& p) -> QNIPixelTransformKernel* {
        QNINonUniformPerBandKernel* k = QNINonUniformPerBandKernel::create(p);
        // The test of k in the loop condition skips the settings for a null kernel, which is then
        // returned as it is.
        for (uint16_t b = 0; k && b < k->getWorkingNumBands(); ++b) {
            EXPECT_EQ(k->setPlaneTransform(b, offsets.data(), gains.data(), gamma), QN_STS_SUCCESS);
        }
        return k;
    };
}

const QNIPixel kGray8(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8);
const QNIPixel kRGBA16(QNIColorSpace::RGBA, 4, QNIDataType::UINT16);

}  // namespace

TEST(PerBandKernel, WorkedExamples) {
    // Results outside the type's range are clamped: 32700 + 100 gives 32767. In "no-data locked",
    // {0, 0, 0} stays, while {10, 10, 10} minus 10 would turn into no-data and is moved to {1, 1,
    // 1}. {5, 20, 30} may keep a 0 in its first band, since {0, 10, 20} as a whole is not the
    // no-data pixel. In "yiq ratios" a gain of 2 doubles {30, 60, 90} band by band, whereas the
    // very dark {0, 1, 1} comes out as three equal values.
    const InPlaceCase cases[] = {
        {"identity settings",
         rgbOf(QNIDataType::UINT8),
         linear(0, 1),
         {{0, 128, 255}},
         {{0, 128, 255}}},
        {"worker brightness and contrast",
         rgbOf(QNIDataType::UINT8),
         linear(25.5, 1.2),
         {{100, 200, 0}},
         {{146, 255, 25}}},
        {"levels",
         kGray8,
         perBand([](QNIUniformPerBandKernel& k) {
             // Inputs 50 to 200 are stretched over 0 to 255: 125 lies halfway, at 127.5, and comes
             // out as 128. Inputs beyond the two bounds take the nearest end.
             EXPECT_EQ(k.setLevels(0, 50, 200, 1, 0, 255), QN_STS_SUCCESS);
         }),
         {{0}, {50}, {125}, {200}, {255}},
         {{0}, {0}, {128}, {255}, {255}}},
        {"signed 8-bit identity",
         rgbOf(QNIDataType::SINT8),
         linear(0, 1),
         {{-128, 0, 127}},
         {{-128, 0, 127}}},
        {"signed 16-bit brightness",
         rgbOf(QNIDataType::SINT16),
         linear(100, 1),
         {{-32768, 0, 32700}},
         {{-32668, 100, 32767}}},
        {"alpha untouched", kRGBA16, linear(1000, 1), {{0, 1, 65535, 7}}, {{1000, 1001, 65535, 7}}},
        {"band selection 2, 0",
         rgbOf(QNIDataType::UINT8),
         perBand([](QNIUniformPerBandKernel& k) {
             // Bands are numbered as in the source, not by their place in the selection: source
             // band 2 holds 3 and becomes 53 in the first output band, while band 0 passes its 1
             // through to the second.
             EXPECT_EQ(k.setLinearBrightnessAndContrast(2, 50, 1, 1), QN_STS_SUCCESS);
         }),
         {{1, 2, 3}},
         {{53, 1}},
         {},
         {},
         {2, 0}},
        {"no-data locked",
         rgbOf(QNIDataType::UINT8),
         linear(-10, 1),
         {{0, 0, 0}, {10, 10, 10}, {5, 20, 30}},
         {{0, 0, 0}, {1, 1, 1}, {0, 10, 20}},
         {0, 0, 0}},
        {"plane offset",
         rgbOf(QNIDataType::UINT8),
         plane({10, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, 1),
         {{0, 100, 250}},
         {{10, 110, 255}}},
        {"plane on signed 16-bit",
         rgbOf(QNIDataType::SINT16),
         plane({-10, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, 1),
         {{-32768, 0, 32767}},
         {{-32768, -10, 32757}}},
        {"yiq ratios",
         rgbOf(QNIDataType::UINT8),
         yiq({0, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0}),
         {{30, 60, 90}, {0, 1, 1}},
         {{60, 120, 180}, {0, 0, 0}}},
        {"yiq small sums take h",
         rgbOf(QNIDataType::SINT8),
         yiq({5, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}),
         {{0, 1, 1}, {-100, -100, -100}},
         {{5, 5, 5}, {-95, -95, -95}}},
        {"yiq clamps",
         rgbOf(QNIDataType::UINT16),
         yiq({0, 0, 0, 0, 0, 0}, {4, 0, 0, 0, 0, 0}),
         {{30000, 30000, 30000}},
         {{65535, 65535, 65535}}},
    };
    for (const InPlaceCase& c : cases) runInPlaceCase(c);
}

TEST(PerBandKernel, PlaneVariesOverTheImage) {
    // Top-left of a square image: y = -0.354, so 1 + 0.5 y^2 = 1.0625.
    RC<BufferImageReader> stage = pixelImage(kGray8, 4, PixelValues(16, {160}));
    QNStatus status = QN_STS_FAILURE;
    std::unique_ptr<QNISceneBuffer> out = runKernel(
        stage.get(), plane({0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0.5}, 1)(kGray8), kGray8, 3, status);
    ASSERT_EQ(status, QN_STS_SUCCESS);
    // The first coefficient is the constant and the last belongs to y squared: 0.354 squared is
    // 0.125, half of that is 0.0625, and 160 * 1.0625 = 170. At row 2 of 4 y is zero, so the gain
    // is 1 and 160 stays.
    EXPECT_EQ(sampleAt(*out, 0, 0, 0), 170);
    EXPECT_EQ(sampleAt(*out, 2, 2, 0), 160);  // the centre
}

TEST(PerBandKernel, RefusedSettingsLeaveTables) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::function<QNStatus(QNIUniformPerBandKernel&)> call;
    };
    // The kernel under test has three bands, so 3 is the first band number out of range.
    const Case cases[] = {
        {"levels band out of range",
         [](QNIUniformPerBandKernel& k) { return k.setLevels(3, 0, 255, 1, 0, 255); }},
        {"levels equal bounds",
         [](QNIUniformPerBandKernel& k) { return k.setLevels(0, 9, 9, 1, 0, 255); }},
        {"levels gamma 0",
         [](QNIUniformPerBandKernel& k) { return k.setLevels(0, 0, 255, 0, 0, 255); }},
        {"levels not a number",
         [=](QNIUniformPerBandKernel& k) { return k.setLevels(0, 0, 255, 1, nan, 255); }},
        {"contrast 0",
         [](QNIUniformPerBandKernel& k) { return k.setLinearBrightnessAndContrast(0, 5, 0, 1); }},
        {"negative gamma",
         [](QNIUniformPerBandKernel& k) { return k.setLinearBrightnessAndContrast(0, 5, 1, -1); }},
        {"infinite brightness",
         [](QNIUniformPerBandKernel& k) {
             return k.setLinearBrightnessAndContrast(1, INFINITY, 1, 1);
         }},
        {"brightness band out of range",
         [](QNIUniformPerBandKernel& k) { return k.setLinearBrightnessAndContrast(7, 5, 1, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new kernel for each case keeps them independent: if it is still an identity
        // afterwards, the refused call changed nothing before it gave up.
        std::unique_ptr<QNIUniformPerBandKernel> k(
            QNIUniformPerBandKernel::create(rgbOf(QNIDataType::UINT8)));
        EXPECT_EQ(c.call(*k), QN_STS_BAD_PARAMETER);
        EXPECT_TRUE(k->isIdentityTransform());
    }
    std::unique_ptr<QNINonUniformPerBandKernel> p(
        QNINonUniformPerBandKernel::create(rgbOf(QNIDataType::UINT8)));
    const double zeros[6] = {0, 0, 0, 0, 0, 0};
    // Only the last coefficient is not a number, so the call is refused only if the check reaches
    // the end of the array.
    const double ones[6] = {1, 0, 0, 0, 0, nan};
    EXPECT_EQ(p->setPlaneTransform(3, zeros, zeros, 1), QN_STS_BAD_PARAMETER);
    EXPECT_EQ(p->setPlaneTransform(0, zeros, ones, 1), QN_STS_BAD_PARAMETER);
    EXPECT_EQ(p->setPlaneTransform(0, zeros, zeros, 0), QN_STS_BAD_PARAMETER);
    EXPECT_TRUE(p->isIdentityTransform());
    std::unique_ptr<QNINonUniformYIQKernel> y(
        QNINonUniformYIQKernel::create(rgbOf(QNIDataType::UINT8)));
    EXPECT_EQ(y->setPlaneTransform(zeros, ones), QN_STS_BAD_PARAMETER);
    EXPECT_TRUE(y->isIdentityTransform());

    double brightness = 0, contrast = 0, lo = 0, hi = 0;
    // The range 10 to 60 is stretched over 0 to 255, so the contrast is 255 / 50 = 5.1 and the
    // brightness -10 * 5.1 = -51. The second call reverses this: 51 / 5.1 = 10 and 10 + 255 / 5.1
    // = 60. EXPECT_DOUBLE_EQ leaves room for the rounding of these divisions.
    QNIUniformPerBandKernel::convertMinMaxToBrightnessAndContrast(QNIDataType::UINT8, 10, 60,
                                                                  brightness, contrast);
    EXPECT_DOUBLE_EQ(contrast, 5.1);
    EXPECT_DOUBLE_EQ(brightness, -51);
    QNIUniformPerBandKernel::convertBrightnessAndContrastToMinMax(QNIDataType::UINT8, brightness,
                                                                  contrast, lo, hi);
    EXPECT_DOUBLE_EQ(lo, 10);
    EXPECT_DOUBLE_EQ(hi, 60);
}

TEST(PerBandKernel, YIQNeedsThreeBands) {
    RC<BufferImageReader> stage = pixelImage(kGray8, 2, {{1}, {2}});
    // Starts as a success, the opposite of the expected result, so the test passes only if
    // runKernel stores the failure.
    QNStatus status = QN_STS_SUCCESS;
    runKernel(stage.get(), QNINonUniformYIQKernel::create(kGray8), kGray8, 16, status);
    EXPECT_EQ(status, QN_STS_BAD_PARAMETER);
}

}  // namespace perbandkerneltest
