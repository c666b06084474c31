/*
 * Checks the sample type, which holds one value together with its band index, colour and data
 * type, and the helper functions for data types and colour spaces. Conversions from double are run
 * as a table, each starting from a known value so that a refused call can be seen to change
 * nothing. The other tests cover raw access by width, precision, minimum and maximum, and
 * comparison.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "QNICoreStatus.h"
#include "QNISample.h"
#include "QNIUtils.h"

namespace sampletest {

using namespace Quenlo;

TEST(Sample, SetValueFromDouble) {
    struct Case {
        QNIDataType type;
        double in;
        QNStatus status;
        double stored;  // value afterwards; the old value 7 stays on refusal
    };
    const double nan = std::nan("");
    // The range is tested before the fraction is cut: 255.5 is refused as UINT8 though it would
    // truncate to 255, and -0.5 though it would give 0. Inside the range the cut goes toward zero,
    // so -2.7 is stored as -2. FLOAT32 does not refuse 1e300 but stores infinity with status 0.
    const Case cases[] = {
        {QNIDataType::UINT8, 255.0, 0, 255},
        {QNIDataType::UINT8, 255.5, QN_STS_DATATYPE_OVERFLOW, 7},
        {QNIDataType::UINT8, 254.9, 0, 254},
        {QNIDataType::UINT8, -0.5, QN_STS_DATATYPE_OVERFLOW, 7},
        {QNIDataType::UINT8, nan, QN_STS_DATATYPE_OVERFLOW, 7},
        {QNIDataType::SINT8, -128.0, 0, -128},
        {QNIDataType::SINT8, -2.7, 0, -2},
        {QNIDataType::SINT8, 127.5, QN_STS_DATATYPE_OVERFLOW, 7},
        {QNIDataType::UINT16, 65535.0, 0, 65535},
        {QNIDataType::UINT16, 65536.0, QN_STS_DATATYPE_OVERFLOW, 7},
        {QNIDataType::SINT16, -32769.0, QN_STS_DATATYPE_OVERFLOW, 7},
        {QNIDataType::UINT32, 4294967295.0, 0, 4294967295.0},
        {QNIDataType::UINT32, 4294967295.5, QN_STS_DATATYPE_OVERFLOW, 7},
        {QNIDataType::SINT32, -2147483648.0, 0, -2147483648.0},
        {QNIDataType::SINT32, -2147483649.0, QN_STS_DATATYPE_OVERFLOW, 7},
        {QNIDataType::SINT32, nan, QN_STS_DATATYPE_OVERFLOW, 7},
        {QNIDataType::FLOAT32, 2.5, 0, 2.5},
        {QNIDataType::FLOAT32, 1e300, 0, INFINITY},
        {QNIDataType::FLOAT64, -1e300, 0, -1e300},
    };
    for (const Case& c : cases) {
        QNISample s(0, QNIColor::GRAY, c.type);
        ASSERT_EQ(s.setValueFromDouble(7), 0u);
        EXPECT_EQ(s.setValueFromDouble(c.in), c.status) << int(c.type) << " " << c.in;
        EXPECT_EQ(s.getValueAsDouble(), c.stored) << int(c.type) << " " << c.in;
    }
    QNISample none;
    EXPECT_EQ(none.setValueFromDouble(1), QN_STS_UNSUPPORTED_DATATYPE);
}

TEST(Sample, DefaultAndRawAccess) {
    QNISample none;
    EXPECT_EQ(none.getSourceBandIndex(), 65535);
    EXPECT_EQ(none.getNumBytes(), 0u);
    EXPECT_TRUE(std::isnan(none.getValueAsDouble()));
    EXPECT_FALSE(none.isValueMin());

    QNISample s(0, QNIColor::GRAY, QNIDataType::UINT16);
    s.setValueUint16(4660);
    // The byte setter replaces the first byte alone: 4660 is 0x1234, and on a little-endian
    // machine it becomes 0x1207, which is 4615.
    s.setValueUint8(7);
    EXPECT_EQ(s.getValueUint16(), 4615);
    EXPECT_EQ(s.getDataType(), QNIDataType::UINT16);

    QNISample f(0, QNIColor::GRAY, QNIDataType::FLOAT32);
    f.setValueFromDouble(2.5);
    EXPECT_FALSE(f.isValueMax());
    f.setValueToMax();
    EXPECT_TRUE(f.isValueMax());
}

TEST(Sample, PrecisionAndMinMaxFromOther) {
    QNISample s(0, QNIColor::GRAY, QNIDataType::UINT16);
    // Precision is held between 1 and the bits of the type, here 16. A sample with no type stays
    // at 0.
    s.setPrecision(0);
    EXPECT_EQ(s.getPrecision(), 1u);
    s.setPrecision(40);
    EXPECT_EQ(s.getPrecision(), 16u);
    QNISample none;
    none.setPrecision(5);
    EXPECT_EQ(none.getPrecision(), 0u);

    QNISample a(0, QNIColor::GRAY, QNIDataType::SINT8), b(0, QNIColor::GRAY, QNIDataType::SINT8);
    a.setValueSint8(5);
    b.setValueSint8(-3);
    // Keeps the smaller of the two values, compared as signed numbers. As a raw byte, -3 would be
    // 253 and lose to 5.
    a.setValueToMin(b);
    EXPECT_EQ(a.getValueSint8(), -3);
    a.setValueSint8(5);
    b.setValueToMin(a);
    EXPECT_EQ(b.getValueSint8(), -3);
    b.setValueToMax(a);
    EXPECT_EQ(b.getValueSint8(), 5);
}

TEST(Sample, EqualityAndImpedance) {
    QNISample a(0, QNIColor::RED, QNIDataType::FLOAT32), b = a;
    // As numbers the two zeros are equal and a NaN differs from itself. The byte comparison turns
    // both around: the zeros differ in the sign bit, and a copied NaN matches.
    a.setValueFloat32(0.0f);
    b.setValueFloat32(-0.0f);
    EXPECT_NE(a, b);  // compared byte for byte
    a.setValueFloat32(NAN);
    b = a;
    EXPECT_EQ(a, b);
    QNISample c(0, QNIColor::GREEN, QNIDataType::FLOAT32);
    QNISample d(0, QNIColor::RED, QNIDataType::UINT8);
    EXPECT_EQ(a.checkImpedance(c), QN_STS_IMPEDANCE_MISMATCH_COLORSPACE);
    EXPECT_EQ(a.checkImpedance(d), QN_STS_IMPEDANCE_MISMATCH_DATATYPE);
    EXPECT_EQ(a.checkImpedance(b), 0u);
}

TEST(Utils, ColorSpaceAndTypeFunctions) {
    using CS = QNIColorSpace;
    EXPECT_EQ(QNIUtils::getMinNumSamplesPerPixel(CS::GRAYSCALE), 1);
    EXPECT_EQ(QNIUtils::getMinNumSamplesPerPixel(CS::RGBA), 4);
    EXPECT_EQ(QNIUtils::getMinNumSamplesPerPixel(CS::CMYK), 4);
    EXPECT_EQ(QNIUtils::getMinNumSamplesPerPixel(CS::MULTISPECTRAL), 1);
    EXPECT_EQ(QNIUtils::getMinNumSamplesPerPixel(colorSpaceFromCode(130817)), 2);
    // The second argument alone decides about alpha: it can add it, with its premultiplied form,
    // or take it away.
    EXPECT_EQ(QNIUtils::mergeAlpha(CS::RGB, CS::GRAYSCALEA_PM), CS::RGBA_PM);
    EXPECT_EQ(QNIUtils::mergeAlpha(CS::RGBA, CS::GRAYSCALE), CS::RGB);

    double lo, hi, window, level;
    // The window counts values, so it is one more than the span: 127.5 - 255 / 2 = 0 and 127.5 +
    // 255 / 2 = 255.
    QNIUtils::convertWindowLevelToMinMax(256, 127.5, lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);
    QNIUtils::convertMinMaxToWindowLevel(0, 255, window, level);
    EXPECT_EQ(window, 256);
    EXPECT_EQ(level, 127.5);

    // These results hold on a little-endian machine. One-byte samples need no swap in either
    // order.
    EXPECT_FALSE(QNIUtils::needsSwapping(QNIDataType::UINT8, QNIEndian::BIG));
    EXPECT_TRUE(QNIUtils::needsSwapping(QNIDataType::UINT16, QNIEndian::BIG));
    EXPECT_FALSE(QNIUtils::needsSwapping(QNIDataType::FLOAT64, QNIEndian::HOST));
    EXPECT_FALSE(QNIUtils::needsSwapping(QNIDataType::FLOAT64, QNIEndian::LITTLE));
    EXPECT_TRUE(QNIUtils::needsSwapping(QNIDataType::NONE, QNIEndian::BIG));
    EXPECT_EQ(QNIUtils::getMaxValue(QNIDataType::UINT32), 4294967295.0);
    // The minimum given for FLOAT32 is 0, not the lowest float.
    EXPECT_EQ(QNIUtils::getMinValue(QNIDataType::FLOAT32), 0.0);
    EXPECT_EQ(QNIUtils::getNumBytes(QNIDataType{9}), 0);
}

}  // namespace sampletest
