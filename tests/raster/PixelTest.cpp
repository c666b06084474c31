/*
 * Checks the pixel description that buffers rely on: a color space, a data type and a list of
 * samples, each with a color role, a source band index and a value. Pixels are built from a color
 * space, from another pixel or from a selection of its bands, and the resulting space and roles
 * are compared with what the bands still represent. Further tests cover the compatibility checks
 * between two pixels, replacing the color space in place, and setting or measuring sample values.
 * Failed operations are expected to return a status and leave the pixel as it was.
 */
#include <gtest/gtest.h>

#include <vector>

#include "QNICoreStatus.h"
#include "QNIPixel.h"

namespace pixeltest {

using namespace Quenlo;
using CS = QNIColorSpace;
using C = QNIColor;

namespace {

// Lists the color roles in band order, so one comparison covers both the number of bands and the
// role of each.
std::vector<C> roles(const QNIPixel& p) {
    std::vector<C> r;
    for (uint16_t b = 0; b < p.getNumBands(); ++b) r.push_back(p.getSample(b).getColor());
    return r;
}

}  // namespace

TEST(Pixel, DefaultSamples) {
    QNIPixel rgba(CS::RGBA, 4, QNIDataType::UINT8);
    EXPECT_EQ(roles(rgba), (std::vector<C>{C::RED, C::GREEN, C::BLUE, C::ALPHA}));
    for (uint16_t b = 0; b < 4; ++b) {
        EXPECT_EQ(rgba.getSample(b).getSourceBandIndex(), b);
        EXPECT_EQ(rgba.getSample(b).getValueAsDouble(), 0);
    }
    // Premultiplied alpha has a role of its own, so code that looks for ALPHA alone would miss it.
    QNIPixel pm(CS::RGBA_PM, 4, QNIDataType::UINT8);
    EXPECT_EQ(pm.getSample(3).getColor(), C::PREMULTIPLIED_ALPHA);
    // With too few bands for the space, alpha wins over color: a single band in GRAYSCALEA becomes
    // the alpha band, and no color band remains.
    QNIPixel grayA(CS::GRAYSCALEA, 1, QNIDataType::UINT16);
    EXPECT_EQ(roles(grayA), (std::vector<C>{C::ALPHA}));
    EXPECT_EQ(grayA.getNumBandsWithoutAlpha(), 0);
}

TEST(Pixel, CopiesRederiveTheirColorSpace) {
    struct Case {
        CS space;
        uint16_t bands;
        QNIDataType type;
        CS copied;
    };
    // NONE is the one space here that does not survive a copy: its three bands come back as
    // MULTISPECTRAL. The other spaces are kept.
    const Case cases[] = {
        {CS::CMYK, 4, QNIDataType::UINT8, CS::CMYK},
        {CS::RGBK, 4, QNIDataType::UINT8, CS::RGBK},
        {CS::YIQ, 3, QNIDataType::FLOAT32, CS::YIQ},
        {CS::NONE, 3, QNIDataType::UINT8, CS::MULTISPECTRAL},
        {CS::MULTISPECTRAL, 5, QNIDataType::UINT16, CS::MULTISPECTRAL},
        {CS::GRAYSCALEA_PM, 2, QNIDataType::UINT8, CS::GRAYSCALEA_PM},
    };
    for (const Case& c : cases) {
        QNIPixel p(c.space, c.bands, c.type);
        QNIPixel copy(p);
        EXPECT_EQ(copy.getColorSpace(), c.copied) << colorSpaceCode(c.space);
        // For NONE the copy differs from its origin by design, so equality is asked for only where
        // the space is kept.
        if (c.copied == c.space) {
            EXPECT_EQ(copy, p);
        }
        // Assignment has to derive the space in the same way as the copy constructor, so its
        // result is compared with the copy and not with p.
        QNIPixel assigned;
        assigned = p;
        EXPECT_EQ(assigned, copy);
        // Moving hands over the samples and leaves the old pixel with no bands.
        QNIPixel moved(std::move(assigned));
        EXPECT_EQ(moved, copy);
        EXPECT_EQ(assigned.getNumBands(), 0);
    }
}

TEST(Pixel, BandSelection) {
    struct Case {
        CS source;
        uint16_t sourceBands;
        std::vector<uint16_t> bands;
        CS expected;
        std::vector<uint16_t> sourceIndexes;
    };
    // A selection gets the space its remaining roles add up to, whatever their order: 2, 1, 0 of
    // RGBA is still RGB, and CMYK without its last band is CMY. An incomplete set such as 0, 1 of
    // YIQ falls back to MULTISPECTRAL. One color band plus alpha yields a code that includes 65536
    // (bit 16). Band 5 of an RGB pixel does not exist and is dropped, leaving only index 0.
    const Case cases[] = {
        {CS::RGBA, 4, {0, 1, 2}, CS::RGB, {0, 1, 2}},
        {CS::RGBA, 4, {0, 3}, colorSpaceFromCode(65281 + 65536), {0, 3}},
        {CS::RGBA, 4, {1}, CS::MULTISPECTRAL, {1}},
        {CS::RGBA, 4, {2, 1, 0}, CS::RGB, {2, 1, 0}},
        {CS::RGBA_PM, 4, {0, 1, 2, 3}, CS::RGBA_PM, {0, 1, 2, 3}},
        {CS::RGBK, 4, {0, 1, 2}, CS::RGB, {0, 1, 2}},
        {CS::RGBK, 4, {0, 1, 2, 3}, CS::RGBK, {0, 1, 2, 3}},
        {CS::CMYK, 4, {0, 1, 2}, CS::CMY, {0, 1, 2}},
        {CS::YIQ, 3, {0, 1}, CS::MULTISPECTRAL, {0, 1}},
        {CS::YIQ, 3, {2, 1, 0}, CS::YIQ, {2, 1, 0}},
        {CS::GRAYSCALEA, 2, {0}, CS::GRAYSCALE, {0}},
        {CS::RGB, 3, {0, 5}, CS::MULTISPECTRAL, {0}},
    };
    for (const Case& c : cases) {
        QNIPixel source(c.source, c.sourceBands, QNIDataType::UINT8);
        QNIPixel selection(source, c.bands.data(), uint16_t(c.bands.size()));
        EXPECT_EQ(selection.getColorSpace(), c.expected) << colorSpaceCode(c.source);
        // The source band indexes must keep pointing into the original pixel, since they tell
        // where each selected band is to be read.
        std::vector<uint16_t> indexes;
        for (uint16_t b = 0; b < selection.getNumBands(); ++b) {
            indexes.push_back(selection.getSample(b).getSourceBandIndex());
        }
        EXPECT_EQ(indexes, c.sourceIndexes) << colorSpaceCode(c.source);
    }
}

TEST(Pixel, BandSelectionWithColorSpace) {
    QNIPixel source(CS::MULTISPECTRAL, 4, QNIDataType::UINT8);
    // With an explicit space the roles follow the position in the selection and not the source
    // band: band 3 comes first and becomes RED, but keeps source index 3.
    const uint16_t bands[] = {3, 1, 0};
    QNIPixel rgb(source, bands, 3, CS::RGB);
    EXPECT_EQ(rgb.getColorSpace(), CS::RGB);
    EXPECT_EQ(roles(rgb), (std::vector<C>{C::RED, C::GREEN, C::BLUE}));
    EXPECT_EQ(rgb.getSample(0).getSourceBandIndex(), 3);

    QNIPixel rgbaPm(CS::RGBA_PM, 4, QNIDataType::UINT8);
    // The requested GRAYSCALE has no alpha, yet the selected alpha band keeps its premultiplied
    // role and is added to the space. Only the blue band takes the requested role and turns GRAY.
    const uint16_t withAlpha[] = {2, 3};
    QNIPixel grayA(rgbaPm, withAlpha, 2, CS::GRAYSCALE);
    EXPECT_EQ(colorSpaceCode(grayA.getColorSpace()), 257u + 131072u);  // bit 17 alone
    EXPECT_EQ(roles(grayA), (std::vector<C>{C::GRAY, C::PREMULTIPLIED_ALPHA}));
}

TEST(Pixel, Impedance) {
    QNIPixel ms(CS::MULTISPECTRAL, 3, QNIDataType::UINT8);
    QNIPixel rgb(CS::RGB, 3, QNIDataType::UINT8);
    QNIPixel cmy(CS::CMY, 3, QNIDataType::UINT8);
    QNIPixel rgb16(CS::RGB, 3, QNIDataType::UINT16);
    QNIPixel rgba(CS::RGBA, 4, QNIDataType::UINT8);
    QNIPixel gray(CS::GRAYSCALE, 1, QNIDataType::UINT8);
    struct Case {
        const QNIPixel& a;
        const QNIPixel& b;
        QNStatus full;
        QNStatus withoutAlpha;
    };
    // MULTISPECTRAL goes with RGB but not with CMY. The check without alpha compares color bands
    // only, so RGB and RGBA match there with three each, while the full check sees 3 against 4.
    const Case cases[] = {
        {ms, rgb, 0, 0},
        {ms, cmy, QN_STS_IMPEDANCE_MISMATCH_COLORSPACE, QN_STS_IMPEDANCE_MISMATCH_COLORSPACE},
        {rgb, rgb16, QN_STS_IMPEDANCE_MISMATCH_DATATYPE, QN_STS_IMPEDANCE_MISMATCH_DATATYPE},
        {rgb, rgba, QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS, 0},
        {rgb, gray, QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS, QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.checkImpedance(c.b, true), c.full);
        EXPECT_EQ(c.a.checkImpedanceWithoutAlpha(c.b), c.withoutAlpha);
    }
    // With false as the second argument color spaces are not compared, so the pair refused above
    // passes.
    EXPECT_EQ(ms.checkImpedance(cmy, false), 0u);

    // checkCompatible looks at how far the source band indexes reach, not at the number of bands.
    // The selection has a single band, but its index 3 needs at least four bands, which RGB lacks
    // and RGBA has.
    const uint16_t band3[] = {3};
    QNIPixel selection(rgba, band3, 1);
    EXPECT_EQ(QNIPixel::checkCompatible(selection, rgb), QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS);
    EXPECT_EQ(QNIPixel::checkCompatible(selection, rgba), 0u);
    EXPECT_EQ(QNIPixel::checkCompatible(rgb, rgb16), QN_STS_IMPEDANCE_MISMATCH_DATATYPE);
}

TEST(Pixel, OverrideColorSpace) {
    // Roles are dealt out from band 0, and bands beyond what the space needs become OTHER.
    QNIPixel ms(CS::MULTISPECTRAL, 4, QNIDataType::UINT8);
    EXPECT_EQ(ms.overrideColorSpace(CS::RGB), 0u);
    EXPECT_EQ(roles(ms), (std::vector<C>{C::RED, C::GREEN, C::BLUE, C::OTHER}));

    QNIPixel three(CS::RGB, 3, QNIDataType::UINT8);
    // CMYK needs four bands and the code 0x0201 is not supported. Both refusals must leave space
    // and roles unchanged, which is why the roles are read after the second one.
    EXPECT_EQ(three.overrideColorSpace(CS::CMYK), QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS);
    EXPECT_EQ(three.getColorSpace(), CS::RGB);
    EXPECT_EQ(three.overrideColorSpace(colorSpaceFromCode(0x0201)), QN_STS_UNSUPPORTED_COLORSPACE);
    EXPECT_EQ(roles(three), (std::vector<C>{C::RED, C::GREEN, C::BLUE}));

    // An RGB pixel may carry a fourth band; overriding with RGBA turns that band into alpha.
    QNIPixel four(CS::RGB, 4, QNIDataType::UINT8);
    EXPECT_EQ(four.overrideColorSpace(CS::RGBA), 0u);
    EXPECT_EQ(four.getSample(3).getColor(), C::ALPHA);

    QNIPixel rgb(CS::RGB, 3, QNIDataType::UINT8);
    // A space with fewer bands does not shrink the pixel: three bands remain, and the two without
    // a role become OTHER.
    EXPECT_EQ(rgb.overrideColorSpace(CS::GRAYSCALE), 0u);
    EXPECT_EQ(roles(rgb), (std::vector<C>{C::GRAY, C::OTHER, C::OTHER}));

    QNIPixel palette(CS::MULTISPECTRAL, 1, QNIDataType::UINT8);
    EXPECT_EQ(palette.overrideColorSpace(CS::PALETTE), 0u);
    EXPECT_EQ(palette.getSample(0).getColor(), C::GRAY);
}

TEST(Pixel, ValuesAndSizes) {
    QNIPixel one(CS::GRAYSCALE, 1, QNIDataType::UINT8);
    one.setSampleValuesUint8(7);
    QNIPixel three(CS::RGB, 3, QNIDataType::UINT16);
    // A single value is spread over all color bands and converted on the way, here from UINT8 to
    // UINT16.
    three.setNonAlphaSampleValuesFromPixel(one);
    for (uint16_t b = 0; b < 3; ++b) EXPECT_EQ(three.getSampleValueUint16(b), 7);

    QNIPixel rgb(CS::RGB, 3, QNIDataType::UINT8);
    // 300 does not fit into UINT8. The samples read as the minimum afterwards, neither clamped to
    // 255 nor wrapped to 44.
    rgb.setSampleValuesFromDouble(300);
    EXPECT_TRUE(rgb.areSampleValuesMin());
    rgb.setSampleValuesToMax();
    EXPECT_TRUE(rgb.areSampleValuesMax());

    // Samples of different types leave the pixel without a common data type, so sizes have to be
    // summed per sample: 1 + 2 = 3 bytes, the largest taking 2.
    const QNISample mixed[] = {QNISample(0, C::GRAY, QNIDataType::UINT8),
                               QNISample(1, C::OTHER, QNIDataType::UINT16)};
    QNIPixel m(mixed, 2, CS::MULTISPECTRAL);
    EXPECT_EQ(m.getDataType(), QNIDataType::NONE);
    EXPECT_FALSE(m.isSignedData());
    EXPECT_EQ(m.getNumBytes(), 3u);
    EXPECT_EQ(m.getMaxBytesPerSample(), 2u);

    // getBandSelection allocates the array, and the caller has to free it with delete[].
    uint16_t* bands = nullptr;
    ASSERT_EQ(m.getBandSelection(bands), 0u);
    EXPECT_EQ(bands[1], 1);
    delete[] bands;
}

}  // namespace pixeltest
