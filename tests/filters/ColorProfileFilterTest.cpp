/*
 * Checks a stage that converts image pixels from one ICC profile to another, comparing its samples
 * with Little CMS transforms made directly and with the output of the tificc tool. Helpers supply
 * profile bytes read from installed files, made by Little CMS or assembled by hand; these become
 * streams for initialize(), and readWhole() then pulls the pixels through the stage. Malformed
 * profiles also go to the name and dump functions while a memory plug-in records what Little CMS
 * asks for. Failure details come from QNUtilStatusData's static calls, so a test clears them
 * before the failure it wants to inspect.
 */
#include <gtest/gtest.h>
#include <lcms2.h>
#include <lcms2_plugin.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ColourFilterTestSupport.h"
#include "QNFileSpec.h"
#include "QNIApplyColorProfileFilter.h"
#include "QNIFilterStatus.h"
#include "QNIModificationFlags.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamUtils.h"
#include "QNIUtils.h"
#include "QNUtilStatusData.h"

namespace Quenlo::test::colorprofilefiltertest {
namespace {

using CS = QNIColorSpace;
using DT = QNIDataType;

// The paths below are built from kDir, so it has to stay first: objects in one source file are
// initialised in the order they are defined.
const std::string kDir = "/usr/share/color/icc/ghostscript/";
const std::string kRGB = kDir + "default_rgb.icc";
const std::string kCMYK = kDir + "default_cmyk.icc";
const std::string kGray = kDir + "default_gray.icc";
const std::string kLab = kDir + "lab.icc";

// A path that cannot be opened gives an empty vector, not an error, so an absent installed profile
// shows up later as a failed initialize() or name check.
std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The tests here close the stream with closeStream() unless they pass it to initialize(), in which
// case they leave it alone.
QNIOStreamInf* streamOf(const std::vector<uint8_t>& bytes) {
    QNIOStreamInf* stream = nullptr;
    // EXPECT instead of ASSERT, because googletest's fatal assertions need a function that returns
    // void.
    EXPECT_EQ(QNIOStreamUtils::wrapInMemoryStream(stream, bytes.data(), bytes.size()), 0u);
    return stream;
}

QNIOStreamInf* streamOf(const std::string& path) { return streamOf(fileBytes(path)); }

std::string dumpOf(const std::vector<uint8_t>& bytes) {
    QNIOStreamInf* stream = streamOf(bytes);
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    QNIApplyColorProfileFilter::dumpProfile(*stream, out);
    // Closing comes before reading: text and size are valid after a flush or close of the memory
    // stream, and the close also ends the text with a null character. The buffer then belongs to
    // the caller, hence the free().
    std::fclose(out);
    std::string dump(text);
    std::free(text);
    QNIOStreamUtils::closeStream(stream);
    return dump;
}

// The bytes of a profile Little CMS makes.
std::vector<uint8_t> madeProfile(cmsHPROFILE profile) {
    // The first save, with a null buffer, just reports the size needed; the second fills the
    // vector. The profile handle is taken over and closed here, so callers must not use it again.
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

std::vector<uint8_t> srgbProfile() { return madeProfile(cmsCreate_sRGBProfile()); }

std::vector<uint8_t> grayProfile() {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    std::vector<uint8_t> bytes = madeProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    // The profile holds its own copy of the curve, so this one still has to be freed here.
    cmsFreeToneCurve(curve);
    return bytes;
}

RC<QNIApplyColorProfileFilter> newFilter() {
    RC<QNIApplyColorProfileFilter> filter;
    filter = QNIApplyColorProfileFilter::create();
    // Gives up the reference that came with create(), leaving the RC holder to keep the filter
    // alive.
    filter->release();
    return filter;
}

// Pixels of a small colour chart: every band walks its range at its own pace.
std::vector<std::vector<double>> chart(uint16_t bands, double max, uint32_t n) {
    std::vector<std::vector<double>> pixels;
    for (uint32_t i = 0; i < n; ++i) {
        std::vector<double> p;
        // Band b advances by 37 + 23 * b per pixel: 37, 60, 83, 106. With max 255 the values wrap
        // at 256, so pixel 5 has 185 in band 0 and 300 % 256 = 44 in band 1. Pixel 0 is zero in
        // every band.
        for (uint16_t b = 0; b < bands; ++b)
            p.push_back(double((i * (37 + 23 * b)) % uint32_t(max + 1)));
        pixels.push_back(p);
    }
    return pixels;
}

// One row of the set-up table. The profiles are function pointers, so files are read and profiles
// made inside the running test and not while the static table is initialised.
struct SetUpCase {
    const char* name;
    CS space;
    uint16_t bands;
    DT type;
    std::vector<uint8_t> (*source)();
    std::vector<uint8_t> (*destination)();
    QNStatus status;
    // The expected space and band count are compared after a successful set-up alone; rows that
    // expect a refusal fill them with NONE and 0.
    CS result;
    uint16_t resultBands;
};

// Found by googletest through argument-dependent lookup, so it must stay in the namespace of
// SetUpCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const SetUpCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> rgbFile() { return fileBytes(kRGB); }
std::vector<uint8_t> cmykFile() { return fileBytes(kCMYK); }
std::vector<uint8_t> grayFile() { return fileBytes(kGray); }
std::vector<uint8_t> labFile() { return fileBytes(kLab); }
// At 300 bytes this is longer than the 128-byte ICC header, so it has to be refused for its
// content and not for its length.
std::vector<uint8_t> garbage() { return std::vector<uint8_t>(300, 0x5A); }
std::vector<uint8_t> empty() { return {}; }
// A profile whose colour-space field (0x91474220) lies outside Little CMS's enumeration.
std::vector<uint8_t> outOfRangeSpace() {
    const char* hex =
        "0000022800000000021000006d6e74729147422058595a1ea7a5afa83d7382000000000061637370410000"
        "000000000000ffff00f400000000000000000000000000000000000000000000000000000074657800436f70"
        "595a200000000f840000b6cf00b6cf00000000000000ffff00f4000000000000000000000000000000000000"
        "00";
    std::vector<uint8_t> bytes;
    // Two hex digits make one byte, so "2f" becomes 2 * 16 + 15 = 47. Testing both characters
    // stops the loop at the terminator and keeps it from reading past a lone last digit.
    for (; hex[0] && hex[1]; hex += 2) {
        bytes.push_back(uint8_t(std::stoi(std::string(hex, 2), nullptr, 16)));
    }
    return bytes;
}

// An alpha band adds one to the band count on both sides but does not count as a colour band. That
// is why RGBA with a CMYK source profile is refused: the image has four bands, yet just three are
// colour, and the profile wants four channels. Rows with an unsupported sample type use profiles
// that work in other rows, so the type is the one thing wrong.
const SetUpCase kSetUpCases[] = {
    {"rgb_to_cmyk", CS::RGB, 3, DT::UINT8, rgbFile, cmykFile, 0, CS::CMYK, 4},
    {"rgba_to_cmyka", CS::RGBA, 4, DT::UINT8, rgbFile, cmykFile, 0, CS::CMYKA, 5},
    {"uint16_rgb_to_cmyk", CS::RGB, 3, DT::UINT16, rgbFile, cmykFile, 0, CS::CMYK, 4},
    {"cmyk_to_rgb", CS::CMYK, 4, DT::UINT8, cmykFile, srgbProfile, 0, CS::RGB, 3},
    {"gray_to_gray", CS::GRAYSCALE, 1, DT::UINT8, grayProfile, grayFile, 0, CS::GRAYSCALE, 1},
    {"rgb_to_gray", CS::RGB, 3, DT::UINT16, srgbProfile, grayFile, 0, CS::GRAYSCALE, 1},
    {"gray_to_rgb", CS::GRAYSCALEA, 2, DT::UINT8, grayFile, rgbFile, 0, CS::RGBA, 4},
    {"float_samples", CS::RGB, 3, DT::FLOAT32, rgbFile, cmykFile,
     QN_STS_FILTER_UNSUPPORTED_DATATYPE, CS::NONE, 0},
    {"signed_samples", CS::RGB, 3, DT::SINT16, rgbFile, cmykFile,
     QN_STS_FILTER_UNSUPPORTED_DATATYPE, CS::NONE, 0},
    {"lab_destination", CS::RGB, 3, DT::UINT8, rgbFile, labFile,
     QN_STS_FILTER_UNSUPPORTED_COLORSPACE, CS::NONE, 0},
    {"more_channels_than_colour_bands", CS::RGBA, 4, DT::UINT8, cmykFile, rgbFile,
     QN_STS_FILTER_INCOMPATIBLE_PIXEL_PROPERTIES, CS::NONE, 0},
    {"source_no_profile", CS::RGB, 3, DT::UINT8, garbage, cmykFile, QN_STS_BAD_PARAMETER, CS::NONE,
     0},
    {"destination_empty", CS::RGB, 3, DT::UINT8, rgbFile, empty, QN_STS_BAD_PARAMETER, CS::NONE, 0},
    {"source_space_out_of_range", CS::CMYK, 4, DT::UINT8, outOfRangeSpace, srgbProfile,
     QN_STS_FILTER_UNSUPPORTED_COLORSPACE, CS::NONE, 0},
    {"destination_space_out_of_range", CS::RGB, 3, DT::UINT8, srgbProfile, outOfRangeSpace,
     QN_STS_FILTER_UNSUPPORTED_COLORSPACE, CS::NONE, 0},
};

class ColorProfileSetUpTest : public testing::TestWithParam<SetUpCase> {};

TEST_P(ColorProfileSetUpTest, PublishesTheDestinationSpace) {
    const SetUpCase& c = GetParam();
    // The top of the sample range. The float and signed rows also take 255, a value both types can
    // hold.
    const double max = c.type == DT::UINT16 ? 65535 : 255;
    RC<BufferImageReader> source = rowImage(c.space, c.type, chart(c.bands, max, 4));
    RC<QNIApplyColorProfileFilter> filter = newFilter();
    const std::vector<uint8_t> src = c.source();
    const std::vector<uint8_t> dst = c.destination();
    // Both streams go to the filter whatever the outcome, so the refused rows close nothing
    // either.
    ASSERT_EQ(filter->initialize(source, streamOf(src), streamOf(dst), false), c.status);
    // A refused set-up leaves nothing to read, so the row ends here.
    if (c.status != QN_STS_SUCCESS) return;
    EXPECT_EQ(filter->getColorSpace(), c.result);
    EXPECT_EQ(filter->getNumBands(), c.resultBands);
    EXPECT_EQ(filter->getDataType(), c.type);
    auto out = readWhole(*filter, filter->getPixelProps());
    if (QNIUtils::hasAlphaBand(c.space)) {
        // The alpha band passes through unchanged.
        for (uint32_t x = 0; x < 4; ++x) {
            // Alpha is the last band on each side, but its index moves with the number of colour
            // channels: from 3 to 4 for RGBA to CMYKA, from 1 to 3 for gray with alpha to RGBA.
            EXPECT_EQ(sampleAt(*out, x, 0, uint16_t(c.resultBands - 1)),
                      source->getSample(x, 0, uint16_t(c.bands - 1)));
        }
    }
}

// The row name becomes part of the test name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ColorProfileSetUpTest, testing::ValuesIn(kSetUpCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColorProfileFilter, MissingStreamsAndFilesAreBadParameters) {
    RC<BufferImageReader> source = rowImage(CS::RGB, DT::UINT8, {{1, 2, 3}});
    // The source profile is good here and the destination stream is null; the next call turns to a
    // file path that does not exist.
    EXPECT_EQ(newFilter()->initialize(source, streamOf(kRGB), nullptr, false),
              QN_STS_BAD_PARAMETER);
    EXPECT_EQ(newFilter()->initialize(source, QNFileSpec("/nonexistent/a.icc"),
                                      QNFileSpec(kCMYK.c_str()), false),
              QN_STS_BAD_PARAMETER);
    // The stage has no profile of its own.
    EXPECT_EQ(newFilter()->initialize(source, QNFileSpec(kCMYK.c_str()), false),
              QN_STS_BAD_PARAMETER);
    // A stream that holds no profile is named in the failure.
    QNUtilStatusData::clear();
    // All bytes are alike and 64 of them do not even fill an ICC header. The clear() just above
    // drops what the earlier refusals may have recorded, so a popped record belongs to this call.
    const std::vector<uint8_t> junk(64, 1);
    EXPECT_EQ(newFilter()->initialize(source, streamOf(junk), streamOf(kCMYK), false),
              QN_STS_BAD_PARAMETER);
    QNStatus code = 0;
    const char* context = nullptr;
    // popBegin() opens a record and popEnd() closes it; the code and the context are examined in
    // between.
    if (QNUtilStatusData::popBegin(code) == QN_STS_SUCCESS) {
        EXPECT_EQ(code, QN_STS_BAD_PARAMETER);
        EXPECT_EQ(QNUtilStatusData::popContext(context), QN_STS_SUCCESS);
        EXPECT_NE(context, nullptr);
        QNUtilStatusData::popEnd();
    }
}

// RGB to CMYK and back through the installed profiles, the published profile carrying the
// CMYK pixels on; any band selection of the colour bands reads the same values.
TEST(ColorProfileFilter, RoundTripAndBandSelections) {
    const auto pixels = chart(3, 255, 24);
    RC<BufferImageReader> source = rowImage(CS::RGB, DT::UINT8, pixels);
    // The overload used next names a destination alone, so the source profile has to come from the
    // image itself. Without this record the set-up would fail as it does for the bare image in the
    // previous test.
    addProfileRecord(*source, fileBytes(kRGB));
    RC<QNIApplyColorProfileFilter> toCmyk = newFilter();
    // The last argument decides whether the destination profile is published as the "iccprofile"
    // blob: true here, false for the way back, where the blob must be absent even though the stage
    // before it has one.
    ASSERT_EQ(toCmyk->initialize(source, QNFileSpec(kCMYK.c_str()), true), QN_STS_SUCCESS);
    EXPECT_FALSE(toCmyk->getMetadata().has(QNI_TAG_ICC_Profile));
    EXPECT_TRUE(toCmyk->hasMetadataBlob("iccprofile"));
    // 24 columns and one row, the whole chart.
    const QNIScene scene(0, 0, 24, 1, 1);
    EXPECT_EQ(toCmyk->getModifications(scene),
              source->getModifications(scene) | QNI_MOD_TRANSFORMED_COLORSPACE);

    // The published blob opens as the destination profile.
    QNIOStreamPtr blob;
    ASSERT_EQ(toCmyk->getMetadataBlob("iccprofile", blob), QN_STS_SUCCESS);
    ASSERT_NE(blob, nullptr);
    std::string name, expected;
    // The name is compared with the one read straight from the installed file, which shows that
    // the blob is the destination profile and not the RGB one attached to the source.
    ASSERT_TRUE(QNIApplyColorProfileFilter::getProfileName(*blob, name));
    QNIOStreamInf* file = streamOf(kCMYK);
    ASSERT_TRUE(QNIApplyColorProfileFilter::getProfileName(*file, expected));
    EXPECT_EQ(name, expected);
    QNIOStreamUtils::closeStream(file);

    RC<QNIApplyColorProfileFilter> back = newFilter();
    // release() hands the blob's stream to the filter, so the smart pointer no longer closes it.
    // getProfileName() has already read this same stream, so initialize() must cope with the
    // position that left it at.
    ASSERT_EQ(back->initialize(toCmyk, blob.release(), QNFileSpec(kRGB.c_str()), false),
              QN_STS_SUCCESS);
    EXPECT_FALSE(back->hasMetadataBlob("iccprofile"));
    auto rgb = readWhole(*back, back->getPixelProps(), 7);
    // The same two transforms made directly give the same samples.
    const std::vector<uint8_t> rgbBytes = fileBytes(kRGB), cmykBytes = fileBytes(kCMYK);
    cmsHPROFILE rgbProfile =
        cmsOpenProfileFromMem(rgbBytes.data(), cmsUInt32Number(rgbBytes.size()));
    cmsHPROFILE cmykProfile =
        cmsOpenProfileFromMem(cmykBytes.data(), cmsUInt32Number(cmykBytes.size()));
    // Two transforms with 8-bit CMYK between them, as in the chained filters. A single RGB to RGB
    // transform would miss the rounding and the gamut loss of the middle step. The exact
    // comparison also depends on using the same rendering intent as the filter.
    cmsHTRANSFORM there =
        cmsCreateTransform(rgbProfile, TYPE_RGB_8, cmykProfile, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
    cmsHTRANSFORM home =
        cmsCreateTransform(cmykProfile, TYPE_CMYK_8, rgbProfile, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    for (uint32_t x = 0; x < pixels.size(); ++x) {
        const uint8_t in[3] = {uint8_t(pixels[x][0]), uint8_t(pixels[x][1]), uint8_t(pixels[x][2])};
        uint8_t cmyk[4], expectedRgb[3];
        cmsDoTransform(there, in, cmyk, 1);
        cmsDoTransform(home, cmyk, expectedRgb, 1);
        for (uint16_t b = 0; b < 3; ++b) {
            EXPECT_EQ(sampleAt(*rgb, x, 0, b), expectedRgb[b]) << "pixel " << x << " band " << b;
        }
    }
    cmsDeleteTransform(there);
    cmsDeleteTransform(home);
    cmsCloseProfile(rgbProfile);
    cmsCloseProfile(cmykProfile);
    auto all = readWhole(*toCmyk, toCmyk->getPixelProps());
    // The bands are asked for out of order: output band 0 is CMYK band 3 and output band 1 is CMYK
    // band 1. Positions in the result follow the request, not the band numbers.
    auto some = readWhole(*toCmyk, bandsOf(*toCmyk, {3, 1}));
    for (uint32_t x = 0; x < pixels.size(); ++x) {
        EXPECT_EQ(sampleAt(*some, x, 0, 0), sampleAt(*all, x, 0, 3));
        EXPECT_EQ(sampleAt(*some, x, 0, 1), sampleAt(*all, x, 0, 1));
    }
}

// Strips of many rows go through the transform in pieces; every pixel of every piece, and bands
// asked for twice or not at all, match the transform pixel by pixel.
TEST(ColorProfileFilter, WideStripsMatchTheTransformPixelByPixel) {
    const uint32_t w = 1500, h = 9;
    // A formula instead of stored pixels, so that the image and the expected samples come from the
    // same source. Column 20, row 3, band 2 gives 140 + 93 + 202 = 435, and 435 % 256 = 179.
    // Column, row and band have different weights, so mixed-up coordinates tend to show.
    auto value = [](uint32_t c, uint32_t r, uint16_t b) {
        return double((c * 7 + r * 31 + b * 101) % 256);
    };
    RC<BufferImageReader> source;
    source = BufferImageReader::create(QNIPixel(CS::RGB, 3, DT::UINT8), w, h, value);
    source->release();
    RC<QNIApplyColorProfileFilter> filter = newFilter();
    ASSERT_EQ(filter->initialize(source, streamOf(kRGB), streamOf(kCMYK), false), QN_STS_SUCCESS);
    const std::vector<uint8_t> rgbBytes = fileBytes(kRGB), cmykBytes = fileBytes(kCMYK);
    cmsHPROFILE rgb = cmsOpenProfileFromMem(rgbBytes.data(), cmsUInt32Number(rgbBytes.size()));
    cmsHPROFILE cmyk = cmsOpenProfileFromMem(cmykBytes.data(), cmsUInt32Number(cmykBytes.size()));
    cmsHTRANSFORM transform =
        cmsCreateTransform(rgb, TYPE_RGB_8, cmyk, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
    // The second selection takes band 2 twice and leaves out bands 1 and 3, so the converted
    // pixels cannot simply be copied across.
    for (const std::vector<uint16_t>& bands : {std::vector<uint16_t>{0, 1, 2, 3}, {2, 0, 2}}) {
        // With 9 rows in the image, a strip of 9 reads it in one go, while strips of 4 leave a
        // last strip of a single row.
        for (uint32_t strip : {9u, 4u}) {
            auto out = readWhole(*filter, bandsOf(*filter, bands), strip);
            // Mismatches are counted and reported once. Four bands of 1500 x 9 pixels make 54000
            // comparisons, and a systematic error would otherwise print a message for each.
            size_t differences = 0;
            for (uint32_t r = 0; r < h; ++r)
                for (uint32_t c = 0; c < w; ++c) {
                    const uint8_t in[3] = {uint8_t(value(c, r, 0)), uint8_t(value(c, r, 1)),
                                           uint8_t(value(c, r, 2))};
                    uint8_t expected[4];
                    cmsDoTransform(transform, in, expected, 1);
                    // bands[i] turns the position in the output back into the CMYK channel that
                    // Little CMS wrote.
                    for (uint16_t i = 0; i < bands.size(); ++i)
                        differences += sampleAt(*out, c, r, i) != expected[bands[i]];
                }
            EXPECT_EQ(differences, 0u) << bands.size() << " bands, strips of " << strip;
        }
    }
    cmsDeleteTransform(transform);
    cmsCloseProfile(rgb);
    cmsCloseProfile(cmyk);
}

// A read of the alpha band alone reads that band alone and converts nothing.
TEST(ColorProfileFilter, FurtherBandAloneSkipsTheTransform) {
    RC<BufferImageReader> source = rowImage(CS::RGBA, DT::UINT8, {{1, 2, 3, 77}, {4, 5, 6, 88}});
    RC<InstrumentedStage> seen;
    // Sits between the image and the filter and records the reads the filter makes of its source.
    seen = InstrumentedStage::create(source);
    seen->release();
    RC<QNIApplyColorProfileFilter> filter = newFilter();
    ASSERT_EQ(filter->initialize(seen, streamOf(kRGB), streamOf(kCMYK), false), QN_STS_SUCCESS);
    // In the CMYKA output band 4 is alpha, which is band 3 of the RGBA source.
    auto out = readWhole(*filter, bandsOf(*filter, {4}));
    EXPECT_EQ(sampleAt(*out, 1, 0, 0), 88);
    // One read of one band in total. The recorder was in place before initialize(), so a pixel
    // read during set-up would be counted as well.
    ASSERT_EQ(seen->reads.size(), 1u);
    EXPECT_EQ(seen->reads[0].numBands, 1);
}

TEST(ColorProfileFilter, ProfileNames) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool found;
    };
    const Case cases[] = {
        {"installed_rgb", fileBytes(kRGB), true},
        {"made_srgb", srgbProfile(), true},
        {"empty", {}, false},
        {"random_bytes", garbage(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QNIOStreamInf* stream = streamOf(c.bytes);
        // A marker value: a failed lookup must leave the caller's string as it was, and a
        // successful one must replace it with something that is not empty.
        std::string name = "unchanged";
        EXPECT_EQ(QNIApplyColorProfileFilter::getProfileName(*stream, name), c.found);
        EXPECT_EQ(name == "unchanged", !c.found);
        EXPECT_FALSE(name.empty());
        QNIOStreamUtils::closeStream(stream);
    }
    const std::string dump = dumpOf(cmykFile());
    // Colour-space signatures are four characters long, padded with spaces. CMYK fills all four,
    // while shorter names keep a trailing space in the dump.
    EXPECT_NE(dump.find("   Colorspace: CMYK\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("   Description: "), std::string::npos);
    // A colour-space field outside the known signatures is named as the rest are.
    const std::string odd = dumpOf(outOfRangeSpace());
    EXPECT_NE(odd.find("   Colorspace: XYZ \n"), std::string::npos) << odd;
}

// A 287-byte RGB display profile whose one tag, 'desc', is an 'mluc' tag of one English record
// of five letters, with big-endian fields changed at the given offsets.
struct Field {
    size_t at;
    uint32_t value;
};

// Layout: the header takes bytes 0 to 127, the tag count 128 to 131, the single tag entry 132 to
// 143, and the tag's data runs from 144 to the end. Offsets in the edits count from the start of
// the profile and need four bytes of room, since the writes are not bounds-checked.
std::vector<uint8_t> textProfile(const std::vector<Field>& edits) {
    std::vector<uint8_t> p(287, 0);
    const auto put = [&](size_t at, uint32_t v) {
        // Most significant byte first, as ICC fields are stored: 287 is written as 00 00 01 1F.
        for (int i = 0; i < 4; ++i) p[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    const auto text = [&](size_t at, const char* four) {
        std::copy(four, four + 4, p.begin() + at);
    };
    put(0, 287);
    put(8, 0x04200000);
    text(12, "mntr");
    text(16, "RGB ");
    text(20, "XYZ ");
    text(36, "acsp");
    put(128, 1);  // tag count
    text(132, "desc");
    put(136, 144);        // offset
    // 143 bytes, which reaches exactly to the end of the profile, so any larger size runs past it.
    put(140, 287 - 144);  // size
    text(144, "mluc");
    put(152, 1);   // records
    put(156, 12);  // record size
    text(160, "enUS");
    put(164, 10);  // string length
    // Counted from the start of the tag: 16 bytes of tag head plus one 12-byte record make 28, so
    // the text begins at 144 + 28 = 172.
    put(168, 28);  // string offset in the tag
    // The text is big-endian UTF-16. The high bytes stay zero and the letters A to E go into the
    // low ones, five characters in the 10 bytes declared above.
    for (size_t i = 0; i < 5; ++i) p[172 + 2 * i + 1] = uint8_t('A' + i);
    // The edits come last so that they override the sane values.
    for (const Field& e : edits) put(e.at, e.value);
    return p;
}

// The largest block Little CMS asks for while it is installed; blocks above 16 MB are refused,
// so a profile that asks for one costs no time.
class LcmsAllocations {
public:
    // The maximum is static and would carry over from an earlier object, so it is reset before the
    // plug-in starts to record. Two objects must not be alive at once: they would share the
    // maximum, and the first to go would remove the plug-in for both.
    LcmsAllocations() {
        s_largest = 0;
        cmsPlugin(&s_plugin);
    }
    // Removes every plug-in from the global Little CMS context, not just this one.
    ~LcmsAllocations() { cmsUnregisterPlugins(); }
    size_t largest() const { return s_largest; }

private:
    static void* allocate(cmsContext, cmsUInt32Number size) {
        // Recorded before the limit is applied, so a refused request still counts towards the
        // largest.
        s_largest = std::max<size_t>(s_largest, size);
        return size > (16u << 20) ? nullptr : std::malloc(size);
    }
    static void* reallocate(cmsContext, void* block, cmsUInt32Number size) {
        s_largest = std::max<size_t>(s_largest, size);
        // A refusal returns null without touching the old block, which stays valid as it does when
        // realloc() itself fails.
        return size > (16u << 20) ? nullptr : std::realloc(block, size);
    }
    static void release(cmsContext, void* block) { std::free(block); }

    static inline size_t s_largest = 0;
    // Little CMS requires the first three functions, in the order allocate, free, reallocate. The
    // last three are optional; for a null entry it uses its own version, which ends up in
    // allocate(), so zeroed and duplicated blocks are measured too.
    static inline cmsPluginMemHandler s_plugin = {
        {cmsPluginMagicNumber, 2000, cmsPluginMemHandlerSig, nullptr},
        allocate,
        release,
        reallocate,
        nullptr,
        nullptr,
        nullptr};
};

// Tag tables and text records that lie are refused before Little CMS reads them: a tag table
// that leaves the profile refuses the profile (the filter says why), a text whose records leave
// their tag is left out (no name, no dump line). A record count of 44 million in a 287-byte
// profile had Little CMS allocate and zero 512 MB for the description.
TEST(ColorProfileFilter, LyingTagsAreRefusedBeforeLittleCmsReadsThem) {
    struct Case {
        const char* name;
        std::vector<Field> edits;
        const char* tableFault;  // in the refusal's context; null when the table holds
    };
    // The text tag is 143 bytes long. A size of 4 cannot hold the type signature and its reserved
    // word; 12 ends right after the record count, before the record size. 0x2AAAAAA records of 12
    // bytes come to 536870904 bytes, which still fits in 32 bits. The string offset 0xFFFFFFF0
    // plus the tag's 144 would wrap in 32 bits to 128, back inside the profile. 0x309217F5 is the
    // 814880757 expected in the message.
    const Case cases[] = {
        {"sane", {}, nullptr},
        {"record_count_past_the_tag", {{152, 0x2AAAAAA}}, nullptr},
        {"string_length_past_the_tag", {{164, 0x309217F5}}, nullptr},
        {"string_offset_past_the_tag", {{168, 0xFFFFFFF0}}, nullptr},
        {"tag_too_short_for_its_type", {{140, 4}}, nullptr},
        {"tag_too_short_for_its_records", {{140, 12}}, nullptr},
        {"tag_past_the_profile", {{140, 0x309217F5}}, "ICC tag 'desc' at offset 144 of"},
        {"tag_count_past_the_profile", {{128, 0x309217F5}}, "ICC tag count 814880757 exceeds"},
    };
    const std::vector<uint8_t> srgb = srgbProfile();
    RC<BufferImageReader> source = rowImage(CS::RGB, DT::UINT8, {{1, 2, 3}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = textProfile(c.edits);
        const bool sane = c.edits.empty();
        // Declared inside the loop, so each row starts from zero, and ahead of the Little CMS work
        // it measures. The destructor also runs when an ASSERT leaves the test early.
        const LcmsAllocations allocations;
        QNIOStreamInf* stream = streamOf(bytes);
        std::string name = "unchanged";
        EXPECT_EQ(QNIApplyColorProfileFilter::getProfileName(*stream, name), sane);
        EXPECT_EQ(name, sane ? "ABCDE" : "unchanged");
        QNIOStreamUtils::closeStream(stream);
        // Three outcomes: a bad tag table gives no dump at all, a sane profile gives both lines,
        // and a bad text loses its description but keeps the colour space from the header.
        EXPECT_EQ(dumpOf(bytes), c.tableFault ? ""
                                 : sane       ? "   Description: ABCDE\n   Colorspace: RGB \n"
                                              : "   Colorspace: RGB \n");
        // Below 1 MB, and so well under the 16 MB refusal limit: the large request must not be
        // made in the first place. This covers the name lookup and the dump, as initialize() comes
        // later.
        EXPECT_LT(allocations.largest(), size_t(1) << 20);
        if (!c.tableFault) continue;
        QNUtilStatusData::clear();
        // The source profile is a good one, so the refusal can be put down to the destination
        // bytes.
        EXPECT_EQ(newFilter()->initialize(source, streamOf(srgb), streamOf(bytes), false),
                  QN_STS_BAD_PARAMETER);
        QNStatus code = 0;
        const char* context = nullptr;
        ASSERT_EQ(QNUtilStatusData::popBegin(code), QN_STS_SUCCESS);
        EXPECT_EQ(code, QN_STS_BAD_PARAMETER);
        ASSERT_EQ(QNUtilStatusData::popContext(context), QN_STS_SUCCESS);
        ASSERT_NE(context, nullptr);
        // The expected text is a fragment, because the message goes on after it.
        EXPECT_NE(std::string(context).find(c.tableFault), std::string::npos) << context;
        QNUtilStatusData::popEnd();
    }
}

// An RGB TIFF of the chart through tificc (perceptual intent) and through the filter agree
// within 1 in every sample.
TEST(ColorProfileFilter, AgreesWithTificc) {
    const uint32_t n = 64;
    const auto pixels = chart(3, 255, n);
    const std::string dir = QN_TEST_BINARY_DIR;
    const std::string in = dir + "/icc_chart_rgb.tif", out = dir + "/icc_chart_cmyk.tif";
    TIFF* tif = TIFFOpen(in.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // The fields describe a single row of interleaved 8-bit RGB and have to be set before the
    // scanline is written, since libtiff lays out the image from them.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, n);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // The samples interleaved pixel by pixel, 64 * 3 = 192 bytes.
    std::vector<uint8_t> row;
    for (const auto& p : pixels) {
        for (double v : p) row.push_back(uint8_t(v));
    }
    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), 0, 0), 1);
    // Closing writes the TIFF directory, without which tificc could not read the file.
    TIFFClose(tif);
    const std::string command = "tificc -t0 -i" + kRGB + " -o" + kCMYK + " " + in + " " + out;
    // The tool has to be on the search path; a non-zero exit status ends the test here with the
    // command line printed.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    tif = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // libtiff stores this tag through the pointer as 16 bits, so the variable must have that
    // width.
    uint16_t samples = 0;
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // The comparison below steps through the row four bytes per pixel, so another channel count
    // must stop the test.
    ASSERT_EQ(samples, 4);
    std::vector<uint8_t> cmyk(TIFFScanlineSize(tif));
    ASSERT_EQ(TIFFReadScanline(tif, cmyk.data(), 0, 0), 1);
    TIFFClose(tif);
    // Both files are already in memory or no longer needed, so they go before the comparison. An
    // ASSERT that fails earlier leaves them on disk.
    unlink(in.c_str());
    unlink(out.c_str());

    RC<BufferImageReader> source = rowImage(CS::RGB, DT::UINT8, pixels);
    RC<QNIApplyColorProfileFilter> filter = newFilter();
    ASSERT_EQ(filter->initialize(source, streamOf(kRGB), streamOf(kCMYK), false), QN_STS_SUCCESS);
    auto ours = readWhole(*filter, filter->getPixelProps());
    for (uint32_t x = 0; x < n; ++x) {
        for (uint16_t b = 0; b < 4; ++b) {
            // The row from tificc is interleaved: pixel 2, band 3 is byte 2 * 4 + 3 = 11.
            EXPECT_NEAR(sampleAt(*ours, x, 0, b), cmyk[x * 4 + b], 1)
                << "pixel " << x << " band " << b;
        }
    }
}

}  // namespace
}  // namespace Quenlo::test::colorprofilefiltertest
