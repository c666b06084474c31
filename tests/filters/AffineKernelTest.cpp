/*
 * Checks a kernel that computes output bands as weighted sums of the input bands plus a constant.
 * A setup function alters a fresh kernel, affine wraps it into the factory that an InPlaceCase
 * carries, and runInPlaceCase compares the resulting pixels. The remaining tests look at the
 * coefficients themselves, at how successive pushes combine, and at the data types that are
 * refused.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "KernelTestSupport.h"
#include "QNIModificationFlags.h"
#include "QNIUniformAffineKernel.h"

namespace affinekerneltest {

using namespace Quenlo;
using namespace Quenlo::test;

namespace {

using AffineSetup = std::function<void(QNIUniformAffineKernel&)>;

// The setup is captured by value, so the factory stays usable after the caller's lambda is gone. A
// null kernel is passed on without running the setup.
std::function<QNIPixelTransformKernel*(const QNIPixel&)> affine(AffineSetup setup) {
    return [setup](const QNIPixel& pixel) -> QNIPixelTransformKernel* {
        QNIUniformAffineKernel* k = QNIUniformAffineKernel::create(pixel);
        if (k) setup(*k);
        return k;
    };
}

// Every output band k = input k + offsets[k].
AffineSetup offsets(std::vector<double> add) {
    return [add](QNIUniformAffineKernel& k) {
        const uint16_t n = k.getWorkingNumBands();
        for (uint16_t j = 0; j < n; ++j) {
            // A row holds one weight for each band and the constant at the end, n + 1 values in
            // all, so `add` needs at least n entries.
            std::vector<double> row(n + 1, 0.0);
            row[j] = 1;
            row[n] = add[j];
            ASSERT_EQ(k.setTransform(j, row.data()), QN_STS_SUCCESS);
        }
    };
}

const QNIPixel kGray8(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8);
const QNIPixel kGrayS8(QNIColorSpace::GRAYSCALE, 1, QNIDataType::SINT8);
const QNIPixel kRGBA8(QNIColorSpace::RGBA, 4, QNIDataType::UINT8);
const QNIPixel kCMYK8(QNIColorSpace::CMYK, 4, QNIDataType::UINT8);

}  // namespace

TEST(AffineKernel, WorkedExamples) {
    const auto saturate = [](double s) {
        return [s](QNIUniformAffineKernel& k) { k.pushSaturate(s); };
    };
    const auto sepia = [](double a) { return [a](QNIUniformAffineKernel& k) { k.pushSepia(a); }; };
    // Results are cut, not rounded: full red at saturation 0 gives 0.213 * 65535 = 13958.96,
    // stored as 13958. Sepia gives 0.937 * 255 = 238.9, stored as 238, while its other two sums
    // exceed 255 and are clamped. A result equal to the no-data or background pixel is moved by
    // one: (10, 10, 10) - 10 would be the no-data (0, 0, 0) and becomes (1, 1, 1). A match in only
    // some bands changes nothing, so (0, 0, 5) stays. With bands 2, 0, 1 selected, each offset
    // follows its source band: 3 + 30 = 33 comes first.
    const InPlaceCase cases[] = {
        {"saturate 0, 8-bit",
         rgbOf(QNIDataType::UINT8),
         affine(saturate(0)),
         {{255, 0, 0}},
         {{54, 54, 54}}},
        {"sepia 1, 8-bit",
         rgbOf(QNIDataType::UINT8),
         affine(sepia(1)),
         {{255, 255, 255}},
         {{255, 255, 238}}},
        {"saturate 0, signed 8-bit truncates toward zero",
         rgbOf(QNIDataType::SINT8),
         affine(saturate(0)),
         {{100, 0, 0}, {-100, 0, 0}},
         {{21, 21, 21}, {-21, -21, -21}}},
        {"saturate 0, 16-bit",
         rgbOf(QNIDataType::UINT16),
         affine(saturate(0)),
         {{65535, 0, 0}},
         {{13958, 13958, 13958}}},
        {"signed 16-bit clamps",
         rgbOf(QNIDataType::SINT16),
         affine([](QNIUniformAffineKernel& k) {
             // Band 0 is doubled, so -20000 and 20000 give -40000 and 40000, both outside the
             // type. The other bands keep their identity rows.
             const double row[] = {2, 0, 0, 0};
             k.setTransform(0, row);
         }),
         {{-20000, 5, 6}, {20000, 5, 6}},
         {{-32768, 5, 6}, {32767, 5, 6}}},
        {"hue-rotate 180, 8-bit",
         rgbOf(QNIDataType::UINT8),
         affine([](QNIUniformAffineKernel& k) { k.pushHueRotate(180); }),
         {{200, 100, 50}},
         {{35, 135, 185}}},
        {"gray ignores pushes", kGray8, affine(saturate(0)), {{77}}, {{77}}},
        {"alpha untouched", kRGBA8, affine(saturate(0)), {{255, 0, 0, 9}}, {{54, 54, 54, 9}}},
        {"fourth band passes",
         kCMYK8,
         affine(saturate(0)),
         {{255, 0, 0, 200}},
         {{54, 54, 54, 200}}},
        {"band selection 2, 0, 1",
         rgbOf(QNIDataType::UINT8),
         affine(offsets({10, 20, 30})),
         {{1, 2, 3}},
         {{33, 11, 22}},
         {},
         {},
         {2, 0, 1}},
        {"no-data left alone and never produced",
         rgbOf(QNIDataType::UINT8),
         affine(offsets({-10, -10, -10})),
         {{0, 0, 0}, {10, 10, 10}, {0, 0, 15}},
         {{0, 0, 0}, {1, 1, 1}, {0, 0, 5}},
         {0, 0, 0}},
        {"no-data and background",
         rgbOf(QNIDataType::UINT8),
         affine(offsets({1, 1, 1})),
         {{10, 20, 30}, {40, 50, 60}, {10, 50, 30}, {39, 49, 59}, {9, 19, 29}},
         {{10, 20, 30}, {40, 50, 60}, {11, 51, 31}, {41, 51, 61}, {11, 21, 31}},
         {10, 20, 30},
         {40, 50, 60}},
        {"no-data 255 shifts down",
         kGray8,
         affine([](QNIUniformAffineKernel& k) {
             // 250 + 5 = 255 is the no-data value, and as nothing higher fits in the type the
             // result goes down to 254. An input of 255 is no-data already and is left alone.
             const double row[] = {1, 5};
             k.setTransform(0, row);
         }),
         {{250}, {255}},
         {{254}, {255}},
         {255}},
        {"no-data 127 signed shifts down",
         kGrayS8,
         affine([](QNIUniformAffineKernel& k) {
             // The same limit for a signed type: 122 + 5 = 127 becomes 126, while -128 + 5 = -123
             // needs no shift.
             const double row[] = {1, 5};
             k.setTransform(0, row);
         }),
         {{122}, {-128}},
         {{126}, {-123}},
         {127}},
    };
    for (const InPlaceCase& c : cases) runInPlaceCase(c);
}

TEST(AffineKernel, IdentityAndComposition) {
    struct Case {
        const char* name;
        AffineSetup setup;
        bool identity;
    };
    // Pushes with a neutral amount must leave an exact identity, not just a matrix close to one.
    const Case cases[] = {
        {"new", [](QNIUniformAffineKernel&) {}, true},
        {"saturate 1", [](QNIUniformAffineKernel& k) { k.pushSaturate(1); }, true},
        {"sepia 0", [](QNIUniformAffineKernel& k) { k.pushSepia(0); }, true},
        {"saturate 0.5", [](QNIUniformAffineKernel& k) { k.pushSaturate(0.5); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RC<BufferImageReader> stage = pixelImage(rgbOf(QNIDataType::UINT8), 1, {{1, 2, 3}});
        QNIUniformAffineKernel* k = QNIUniformAffineKernel::create(stage->getPixelProps());
        c.setup(*k);
        EXPECT_EQ(k->isIdentityTransform(), c.identity);
        RC<QNIPixelTransformFilter> filter = adopt(QNIPixelTransformFilter::create());
        // The kernel goes to the filter as a raw pointer and is not deleted here. The kernels
        // further down go to no filter, so unique_ptr holds them.
        ASSERT_EQ(filter->initialize(stage.get(), k), QN_STS_SUCCESS);
        const QNIScene scene(0, 0, 1, 1, 1);
        // The filter reports altered colour exactly when its kernel is not an identity.
        EXPECT_EQ((filter->getModifications(scene) & QNI_MOD_ALTERED_COLOR) != 0, !c.identity);
    }

    // Two pushes apply the second matrix after the first.
    std::unique_ptr<QNIUniformAffineKernel> both(
        QNIUniformAffineKernel::create(rgbOf(QNIDataType::UINT8)));
    std::unique_ptr<QNIUniformAffineKernel> first(
        QNIUniformAffineKernel::create(rgbOf(QNIDataType::UINT8)));
    std::unique_ptr<QNIUniformAffineKernel> second(
        QNIUniformAffineKernel::create(rgbOf(QNIDataType::UINT8)));
    // The constant must not be 0, or the check of the constants at the end of the loop would
    // compare only zeros.
    const double constants[] = {1, 0, 0, 7};
    both->setTransform(0, constants);
    first->setTransform(0, constants);
    both->pushSaturate(0.3);
    both->pushSepia(0.8);
    second->pushSaturate(0.3);
    second->pushSepia(0.8);  // M2 x M1 on the identity
    for (uint16_t i = 0; i < 3; ++i) {
        for (uint16_t j = 0; j < 3; ++j) {
            // E'[i][j] = sum_k M[i][k] E1[k][j], E[k][j] = S[j][k].
            double e = 0;
            for (uint16_t k = 0; k < 3; ++k)
                e += second->getTransform(k, i) * first->getTransform(j, k);
            EXPECT_NEAR(both->getTransform(j, i), e, 1e-12) << i << "," << j;
        }
        // The pushed matrices act on the constants too: the 7 added to band 0 before the pushes is
        // spread over the bands by the coefficients of `second`.
        EXPECT_NEAR(both->getTransform(i, 3), second->getTransform(0, i) * 7, 1e-12) << i;
    }

    const double row[] = {9, 9, 9, 9};
    const double before = both->getTransform(2, 1);
    // Three bands allow indices 0 to 2. The refused call must leave the coefficients as they were,
    // which the value saved beforehand confirms.
    EXPECT_EQ(both->setTransform(3, row), QN_STS_BAD_PARAMETER);
    EXPECT_EQ(both->getTransform(2, 1), before);
}

TEST(AffineKernel, FactoryAndFilterRefuseOtherTypes) {
    for (QNIDataType type : {QNIDataType::FLOAT32, QNIDataType::UINT32, QNIDataType::FLOAT64}) {
        EXPECT_EQ(QNIUniformAffineKernel::create(QNIPixel(QNIColorSpace::RGB, 3, type)), nullptr);
    }
    RC<BufferImageReader> floats =
        pixelImage(QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::FLOAT32), 1, {{0.1, 0.2, 0.3}});
    RC<QNIPixelTransformFilter> filter = adopt(QNIPixelTransformFilter::create());
    // The kernel itself is valid here, made for 8-bit pixels, so it is the filter that has to
    // refuse the stage's type.
    EXPECT_EQ(
        filter->initialize(floats.get(), QNIUniformAffineKernel::create(rgbOf(QNIDataType::UINT8))),
        QN_STS_UNSUPPORTED_DATATYPE);
}

}  // namespace affinekerneltest
