/*
 * Compares importData bit by bit with a slow composite that handles one pixel and one band at a
 * time. Source and destination are filled with random samples, the destination is duplicated,
 * plainComposite blends into the duplicate and importData into the original, and firstDifference
 * looks for the first sample that disagrees. The duplicate has to be taken before either blend,
 * because both work in place. Since bits are compared, the precision and order of the arithmetic
 * in the plain version are part of what is tested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>

#include "QNIMask.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"

namespace compositingreferencetest {

using namespace Quenlo;
using CS = QNIColorSpace;
using DT = QNIDataType;

namespace {

// The compositing import written plainly, one pixel and one band at a time: alpha fractions and
// their products in single precision, each colour summed in double precision.
template <typename T>
float fractionOf(T v) {
    // Signed types are shifted so that their minimum is fraction 0 and their maximum is 1: for
    // int8_t, -128 becomes 0 / 255 and 127 becomes 255 / 255.
    if constexpr (std::is_same_v<T, uint8_t>) return float(v) / 255.0f;
    if constexpr (std::is_same_v<T, int8_t>) return float(v + 128) / 255.0f;
    if constexpr (std::is_same_v<T, uint16_t>) return float(v) / 65535.0f;
    if constexpr (std::is_same_v<T, int16_t>) return float(v + 32768) / 65535.0f;
    // The factor is 2 to the power -32 in single precision. The maximum 4294967295 rounds up to
    // 4294967296 as a float, so the product is exactly 1.
    if constexpr (std::is_same_v<T, uint32_t>) return float(v) * 2.3283064e-10f;
    if constexpr (std::is_same_v<T, int32_t>) {
        // The shift is done in 64 bits because adding 2147483648 would overflow int32_t.
        return float(int64_t(v) + 2147483648ll) * 2.3283064e-10f;
    }
    if constexpr (std::is_floating_point_v<T>) return float(std::clamp<T>(v, 0, 1));
}

// An integral value limited to T's range.
template <typename T>
T limited(double v) {
    // Clamping comes before the cast, since converting an out-of-range double to an integer is
    // undefined. Double holds the limits of types up to 32 bits exactly.
    return T(std::clamp(v, double(std::numeric_limits<T>::min()),
                        double(std::numeric_limits<T>::max())));
}

// Turns an alpha fraction back into a sample, the reverse of fractionOf. Integers are cut toward
// zero: for uint8_t 0.751 x 255 = 191.5 gives 191, and for int8_t 0.5 gives 63.5 - 64 = -0.5,
// stored as 0.
template <typename T>
T alphaOf(float ao) {
    if constexpr (std::is_floating_point_v<T>) {
        return T(ao);
    } else {
        float f = 0;
        if constexpr (std::is_same_v<T, uint8_t>) f = ao * 255.0f;
        if constexpr (std::is_same_v<T, int8_t>) f = ao * 127.0f - (1.0f - ao) * 128.0f;
        if constexpr (std::is_same_v<T, uint16_t>) f = ao * 65535.0f;
        if constexpr (std::is_same_v<T, int16_t>) f = ao * 32767.0f - (1.0f - ao) * 32768.0f;
        // For 32-bit types a fraction of 1 scales to one above the maximum (4294967296, or
        // 2147483648 when signed), and limited() brings it back to the maximum.
        if constexpr (std::is_same_v<T, uint32_t>) f = ao * 4294967296.0f;
        if constexpr (std::is_same_v<T, int32_t>) {
            f = ao * 2147483648.0f - (1.0f - ao) * 2147483648.0f;
        }
        return limited<T>(std::trunc(double(f)));
    }
}

// Column comes before row. T has to match the band's data type, as nothing checks it here, and the
// reference is writable although the buffer is const.
template <typename T>
T& at(const QNISceneBuffer& buf, uint32_t c, uint32_t r, uint16_t b) {
    return *static_cast<T*>(buf.getSample(c, r, b));
}

// Blends src over dst in place, within the columns and rows they share and, if a mask is given,
// within its runs. T has to be the sample type of both buffers, and an alpha band has to be the
// last one.
template <typename T>
void plainComposite(const QNIMask* mask, const QNISceneBuffer& src, QNISceneBuffer& dst,
                    float opacity) {
    const bool srcAlpha = src.getPixelProps().hasAlphaBand();
    const bool dstAlpha = dst.getPixelProps().hasAlphaBand();
    const bool srcPm = srcAlpha && src.getPixelProps().hasPreMultipliedAlphaBand();
    // A destination without alpha is treated as premultiplied and opaque: ad is 1 and the colour
    // is not divided.
    const bool dstPm = !dstAlpha || dst.getPixelProps().hasPreMultipliedAlphaBand();
    const uint16_t n = dst.getNumBands() - (dstAlpha ? 1 : 0);
    const uint32_t cols = std::min(src.getNumCols(), dst.getNumCols());
    const uint32_t rows = std::min(src.getNumRows(), dst.getNumRows());
    const T opaque = std::is_floating_point_v<T> ? T(1) : std::numeric_limits<T>::max();
    for (uint32_t r = 0; r < rows; ++r) {
        // A row that is null, whether empty or past the end of the mask, is skipped. Without a
        // mask, a single run spans the shared width.
        const QNIMask::Row* row = mask ? mask->getRow(r) : nullptr;
        if (mask && !row) continue;
        const int32_t numRuns = row ? row->getNumRuns() : 1;
        for (int32_t k = 0; k < numRuns; ++k) {
            // Run ends are inclusive, hence the + 1. With 590 shared columns {-3, 40} becomes 0 up
            // to 41, {380, 2000} becomes 380 up to 590, and a run wholly outside gives an empty
            // loop.
            const int64_t start = row ? std::max(row->runs()[k].start, 0) : 0;
            const int64_t end = row ? std::min<int64_t>(row->runs()[k].end + 1, cols) : cols;
            for (int64_t x = start; x < end; ++x) {
                const uint32_t c = uint32_t(x);
                // Both alphas are read before the pixel is written, and a pixel is finished before
                // the next one starts. Overlapping windows depend on this order.
                const T sa = srcAlpha ? at<T>(src, c, r, src.getNumBands() - 1) : opaque;
                const T da = dstAlpha ? at<T>(dst, c, r, dst.getNumBands() - 1) : opaque;
                const float as = fractionOf(sa) * opacity;
                const float ad = fractionOf(da);
                const float ao = ad * (1.0f - as) + as;
                const T aPrime = alphaOf<T>(ao);
                const double srcWeight = srcPm ? 1.0f : as;
                const double dstWeight = (1.0f - as) * (dstPm ? 1.0f : ad);
                // The limit lies just below 1 / 255 = 0.0039216, so an 8-bit alpha of 1 is still
                // divided while nearly transparent float results are left as they are.
                const bool divide = !dstPm && ao > 0.00392;
                for (uint16_t b = 0; b < n; ++b) {
                    const double value = double(at<T>(src, c, r, b)) * srcWeight +
                                         double(at<T>(dst, c, r, b)) * dstWeight;
                    if constexpr (std::is_floating_point_v<T>) {
                        // The double sum is rounded to single precision before the division, for
                        // FLOAT64 as well, so a double destination receives values of float
                        // precision.
                        const float rounded = float(value);
                        at<T>(dst, c, r, b) = T(divide ? rounded / ao : rounded);
                    } else {
                        const double lo = double(std::numeric_limits<T>::min());
                        // The colour is held at or below the new alpha before the division. In
                        // uint8_t a sum of 125.1 with alpha 191 becomes 125, and 125 / 0.751 =
                        // 166.4 is stored as 166.
                        const int64_t v = int64_t(std::clamp(value, lo, double(aPrime)));
                        at<T>(dst, c, r, b) =
                            divide ? limited<T>(std::trunc(double(float(v) / ao))) : T(v);
                    }
                }
                if (dstAlpha) at<T>(dst, c, r, dst.getNumBands() - 1) = aPrime;
            }
        }
    }
}

// Random samples with the type's extremes mixed in; floating values (alpha included) lie a
// little outside [0, 1] and close to the division cut-off.
template <typename T>
void fillRandom(QNISceneBuffer& buf, std::mt19937_64& rng) {
    for (uint16_t b = 0; b < buf.getNumBands(); ++b) {
        T* plane = static_cast<T*>(buf.getBandData(b));
        // Counts the total columns, so samples beyond the visible width are filled too.
        const uint64_t size = uint64_t(buf.getTotalNumCols()) * buf.getNumRows();
        for (uint64_t i = 0; i < size; ++i) {
            const uint64_t bits = rng();
            if constexpr (std::is_floating_point_v<T>) {
                const T special[] = {0, 1, T(0.00392f), T(0.004), T(-0.25), T(1.25)};
                // One draw supplies everything: the low three bits pick a special value one time
                // in eight, the bits from 8 up choose which, and otherwise the top 53 bits give a
                // number from -0.25 up to 1.25.
                plane[i] = bits % 8 == 0 ? special[(bits >> 8) % 6]
                                         : T(double(bits >> 11) * 0x1p-53 * 1.5 - 0.25);
            } else {
                const T special[] = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                     T(0), T(1), T(std::numeric_limits<T>::max() - 1)};
                T v;
                std::memcpy(&v, &bits, sizeof(T));
                plane[i] = bits % 8 == 1 ? special[(bits >> 8) % 5] : v;
            }
        }
    }
}

// Copies planes as whole blocks, so both buffers need the same total columns, band count and
// sample types, and at least `rows` rows.
void copyPlanes(const QNISceneBuffer& from, QNISceneBuffer& to, uint32_t rows) {
    for (uint16_t b = 0; b < from.getNumBands(); ++b) {
        const uint64_t bytes = uint64_t(from.getTotalNumCols()) * rows *
                               from.getPixelProps().getSample(b).getNumBytes();
        std::memcpy(to.getBandData(b), from.getBandData(b), bytes);
    }
}

// First sample of the buffers' visible area whose bits differ, as "band b column c row r".
template <typename T>
std::string firstDifference(const QNISceneBuffer& a, const QNISceneBuffer& b) {
    for (uint16_t band = 0; band < a.getNumBands(); ++band) {
        for (uint32_t r = 0; r < a.getNumRows(); ++r) {
            for (uint32_t c = 0; c < a.getNumCols(); ++c) {
                // memcmp tells 0 from -0 and accepts identical NaNs, which == would not do.
                if (std::memcmp(a.getSample(c, r, band), b.getSample(c, r, band), sizeof(T))) {
                    return "band " + std::to_string(band) + " column " + std::to_string(c) +
                           " row " + std::to_string(r) + ": " +
                           std::to_string(at<T>(a, c, r, band)) + " vs " +
                           std::to_string(at<T>(b, c, r, band));
                }
            }
        }
    }
    return "";
}

// Runs that start before column 0, reach past the overlap, are longer than one pass of the
// import or a single pixel; an empty row; a whole row.
void buildMask(QNIMask& mask) {
    // Row 1 is left unset as the empty row. The gap at column 371 is one pixel wide, and {0, 589}
    // covers the full 590 columns of the destination.
    mask.init(3);
    QNIMask::Row* first = QNIMask::Row::alloc(4);
    first->runs()[0] = {-3, 40};
    first->runs()[1] = {100, 370};
    first->runs()[2] = {372, 372};
    first->runs()[3] = {380, 2000};
    mask.setRow(0, first);
    QNIMask::Row* last = QNIMask::Row::alloc(1);
    last->runs()[0] = {0, 589};
    mask.setRow(2, last);
}

// Runs the eight space pairs that involve alpha for one type; `type` has to be the enum value for
// T. The seed is fixed per type, so a failure can be repeated.
template <typename T>
void compareWithPlain(DT type) {
    std::mt19937_64 rng(1000 + int(type));
    QNIMask mask;
    buildMask(mask);
    const float opacities[] = {1.0f, 0.75f, 0.3f};
    int k = 0;
    for (CS srcSpace : {CS::RGB, CS::RGBA, CS::RGBA_PM}) {
        for (CS dstSpace : {CS::RGB, CS::RGBA, CS::RGBA_PM}) {
            if (srcSpace == CS::RGB && dstSpace == CS::RGB) continue;  // a plain copy
            // k counts the pairs that are not skipped. It is read here and advanced in the next
            // statement, so the mask applies to odd k while the opacity cycles in threes, mixing
            // the two settings.
            const float opacity = opacities[k % 3];
            const QNIMask* m = k++ % 2 ? &mask : nullptr;
            const QNIPixel srcPixel(srcSpace, QNIUtils::hasAlphaBand(srcSpace) ? 4 : 3, type);
            const QNIPixel dstPixel(dstSpace, QNIUtils::hasAlphaBand(dstSpace) ? 4 : 3, type);
            QNISceneBuffer src(srcPixel, 600, 3, nullptr, 613);
            // The shared area is 590 by 3. Row 3 of the destination lies outside it, and the final
            // comparison covers it too, so a stray write there is found.
            QNISceneBuffer dst(dstPixel, 590, 4), expected(dstPixel, 590, 4);
            fillRandom<T>(src, rng);
            fillRandom<T>(dst, rng);
            copyPlanes(dst, expected, 4);
            plainComposite<T>(m, src, expected, opacity);
            ASSERT_EQ(dst.importData(m, src, true, opacity), 0u);
            EXPECT_EQ(firstDifference<T>(dst, expected), "")
                << "type " << int(type) << ", spaces " << std::hex << uint32_t(srcSpace) << " over "
                << uint32_t(dstSpace) << (m ? ", masked" : "");
        }
    }
}

}  // namespace

TEST(Compositing, MatchesPlainCompositeForEveryTypeAndAlphaForm) {
    compareWithPlain<uint8_t>(DT::UINT8);
    compareWithPlain<int8_t>(DT::SINT8);
    compareWithPlain<uint16_t>(DT::UINT16);
    compareWithPlain<int16_t>(DT::SINT16);
    compareWithPlain<uint32_t>(DT::UINT32);
    compareWithPlain<int32_t>(DT::SINT32);
    compareWithPlain<float>(DT::FLOAT32);
    compareWithPlain<double>(DT::FLOAT64);
}

// Two overlapping windows of one parent behave as the pixel-by-pixel walk, whether the source
// lies ahead of the destination (read before written) or behind it (read after written).
TEST(Compositing, OverlappingWindowsOfOneParent) {
    std::mt19937_64 rng(7);
    const QNIPixel pixel(CS::RGBA, 4, DT::UINT16);
    for (uint32_t srcCol : {0u, 3u}) {
        // The 597-column windows start at columns 0 and 3 and end within the 600 of the parent.
        // With the source at 0, destination column c is parent column c + 3, so from the fourth
        // pixel on the source reads blended results; with the source at 3 it reads columns not yet
        // written.
        const uint32_t dstCol = 3 - srcCol;
        QNISceneBuffer parent(pixel, 600, 2), expected(pixel, 600, 2);
        fillRandom<uint16_t>(parent, rng);
        copyPlanes(parent, expected, 2);
        QNISceneBuffer src(parent, srcCol, 0, 597, 2), dst(parent, dstCol, 0, 597, 2);
        QNISceneBuffer plainSrc(expected, srcCol, 0, 597, 2), plainDst(expected, dstCol, 0, 597, 2);
        plainComposite<uint16_t>(nullptr, plainSrc, plainDst, 0.75f);
        ASSERT_EQ(dst.importData(nullptr, src, true, 0.75f), 0u);
        // The parents are compared rather than the windows, which also shows that the three
        // columns outside the destination window kept their values.
        EXPECT_EQ(firstDifference<uint16_t>(parent, expected), "") << "source at " << srcCol;
    }
}

}  // namespace compositingreferencetest
