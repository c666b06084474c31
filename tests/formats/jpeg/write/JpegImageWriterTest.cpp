/*
 * Writes small synthetic images through JpegImageWriter and checks the resulting bytes, statuses
 * and files. Most tests follow one path: makeImage builds a source, setMaximum narrows its
 * declared range where 16-bit data needs it, blobs or a density are attached, and writeJpeg
 * returns the encoded stream. That stream is then split into marker segments by segmentsOf, or
 * saved to a temporary directory for GDAL, djpeg and exiftool to judge. Tables of cases drive the
 * parameterised tests, and several of them repeat the same checks for 8-bit and 12-bit output. The
 * last part hands writer rows to the shared WriterBehaviour suite, which reads files back through
 * JpegImageReader.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "../../ExifTestBlobs.h"
#include "../../WriterBehaviour.h"
#include "../../WriterTestSupport.h"
#include "JpegImageReader.h"
#include "JpegImageWriter.h"
#include "QNIExifMetadata.h"
#include "QNIMetadataEditor.h"
#include "QNIOMemStream.h"
#include "QNIPipelineStatus.h"

namespace Quenlo::test::jpegimagewritertest {
namespace {

// One marker segment: `code` is the byte after 0xFF, and `payload` leaves out both the marker and
// the two length bytes.
struct Segment {
    uint8_t code;
    Bytes payload;
};

// The marker segments before the first scan, and the precision of the frame.
std::vector<Segment> segmentsOf(const Bytes& jpeg, int* precision = nullptr) {
    std::vector<Segment> out;
    // The walk starts behind the two-byte start-of-image marker, which has no length field.
    size_t i = 2;
    // Four bytes must remain, so that the marker and its length can both be read.
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        const uint8_t code = jpeg[i + 1];
        // The length is big-endian and counts its own two bytes but not the marker. A length of 16
        // thus means 14 payload bytes, from i + 4 up to i + 18, which is where the next marker
        // starts.
        const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        // A segment that claims more than the stream holds ends the walk, and the segments found
        // so far are returned.
        if (i + 2 + length > jpeg.size()) break;
        // The first payload byte of a frame header is its sample precision, 8 or 12 in these
        // tests. Without such a frame the caller's value stays as it was, which is why callers set
        // it to 0 first.
        if (code >= 0xC0 && code <= 0xC3 && precision) *precision = jpeg[i + 4];
        out.push_back({code, Bytes(jpeg.begin() + i + 4, jpeg.begin() + i + 2 + length)});
        // Entropy-coded data follows the scan header and has no length fields, so the walk cannot
        // go on past it.
        if (code == 0xDA) break;
        i += 2 + length;
    }
    return out;
}

// Keeps the segments in file order, which the tests of chunk numbering depend on. Moving them out
// is fine because `all` is a local copy.
std::vector<Segment> appSegments(const Bytes& jpeg, uint8_t code) {
    std::vector<Segment> all = segmentsOf(jpeg), out;
    for (Segment& s : all)
        if (s.code == code) out.push_back(std::move(s));
    return out;
}

// The prefix is compared by its full size, so it may hold NUL bytes. Callers must then build the
// string with an explicit length, since a plain literal would end at the first NUL.
bool startsWith(const Bytes& b, const std::string& prefix) {
    return b.size() >= prefix.size() && std::memcmp(b.data(), prefix.data(), prefix.size()) == 0;
}

// `max` scales the pattern only. It does not change the range the image declares, for which
// setMaximum is needed. Rounding keeps the source at whole numbers, so that no fraction is lost
// when samples are stored as integers.
RC<MemoryImage> makeImage(QNIColorSpace space, uint16_t bands, QNIDataType type, double max,
                          uint32_t width = 40, uint32_t height = 37) {
    return MemoryImage::make(QNIPixel(space, bands, type), width, height,
                             [max](uint32_t c, uint32_t r, uint16_t b) {
                                 return std::round(smoothPattern(c, r, b, max));
                             });
}

// Replaces the upper end of the declared range and keeps the lower one. The writer refuses 16-bit
// sources with their natural range, so the tests that write 12-bit files call this before
// initialize.
void setMaximum(MemoryImage& image, double max) {
    QNIPixel low = image.getMinDynamicRange(), high = image.getMaxDynamicRange();
    high.setSampleValuesFromDouble(max);
    image.overrideDynamicRange(low, high);
}

// Writes the image into memory; the status of the write.
QNStatus writeJpeg(MemoryImage& image, Bytes& out, int quality = 90, int smoothing = 0,
                   QNStatus* initStatus = nullptr) {
    JpegImageWriter writer;
    const QNStatus init = writer.initialize(&image, quality, smoothing);
    if (initStatus) *initStatus = init;
    // A refused source returns before any stream is attached, and `out` keeps what the caller had
    // in it.
    if (init != QN_STS_SUCCESS) return init;
    MemoryOutput stream;
    writer.setOutputStream(&stream);
    const QNStatus status = writer.write(QNIScene(0, 0, image.getWidth(), image.getHeight(), 1.0));
    // The bytes are handed over even when the write failed, so a caller can check how much had
    // been written by then.
    out = stream.bytes();
    return status;
}

// ---- accepted and refused sources ----

struct InitCase {
    const char* name;
    QNIColorSpace space;
    uint16_t bands;
    QNIDataType type;
    double maximum;  // 0: the type's own
    QNStatus status;
    // Compared only when the source is accepted; in the refused rows the value has no effect.
    bool eightBit;
};

class JpegInitialize : public testing::TestWithParam<InitCase> {};

TEST_P(JpegInitialize, AcceptsOrRefusesTheSource) {
    const InitCase& c = GetParam();
    // Nothing is written in this test, so the sample values do not matter. The layout, the type
    // and the declared range are what the rows vary.
    RC<MemoryImage> image = makeImage(c.space, c.bands, c.type, 1);
    if (c.maximum != 0) setMaximum(*image, c.maximum);
    JpegImageWriter writer;
    EXPECT_EQ(writer.initialize(image.get(), 75, 0), c.status);
    if (c.status == QN_STS_SUCCESS) {
        EXPECT_EQ(writer.isEightBit(), c.eightBit);
    }
}

// The rows pin both refusals. Status 50402 is for layouts that are not one, three or four plain
// bands, such as two bands or RGB with alpha. Status 50403 is for sample types and ranges: a
// 16-bit maximum of 4095 or 4096 is accepted, while 4097 and the type's natural range are not.
const InitCase kInitCases[] = {
    {"gray8", QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, 0, 0, true},
    {"multispectral1", QNIColorSpace::MULTISPECTRAL, 1, QNIDataType::UINT8, 0, 0, true},
    {"rgb8", QNIColorSpace::RGB, 3, QNIDataType::UINT8, 0, 0, true},
    {"multispectral3", QNIColorSpace::MULTISPECTRAL, 3, QNIDataType::UINT8, 0, 0, true},
    {"cmyk8", QNIColorSpace::CMYK, 4, QNIDataType::UINT8, 0, 0, true},
    {"multispectral2", QNIColorSpace::MULTISPECTRAL, 2, QNIDataType::UINT8, 0, 50402, true},
    {"grayAlpha", QNIColorSpace::GRAYSCALEA, 2, QNIDataType::UINT8, 0, 50402, true},
    {"rgbAlpha", QNIColorSpace::RGBA, 4, QNIDataType::UINT8, 0, 50402, true},
    {"uint16max4095", QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT16, 4095, 0, false},
    {"uint16max4096", QNIColorSpace::RGB, 3, QNIDataType::UINT16, 4096, 0, false},
    {"uint16max4097", QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT16, 4097, 50403, false},
    {"uint16natural", QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT16, 0, 50403, false},
    {"sint16", QNIColorSpace::GRAYSCALE, 1, QNIDataType::SINT16, 0, 50403, false},
    {"float32", QNIColorSpace::GRAYSCALE, 1, QNIDataType::FLOAT32, 0, 50403, false},
};

INSTANTIATE_TEST_SUITE_P(Sources, JpegInitialize, testing::ValuesIn(kInitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- written files, checked by the peers and read back ----

struct WriteCase {
    const char* name;
    QNIColorSpace space;
    uint16_t bands;
    QNIDataType type;
    // Serves both as the peak of the generated pattern and as the peak in the PSNR formula.
    double maximum;
    int precision;
    // Lowest accepted PSNR in decibels. The grey rows ask for 38 and the rows of three or four
    // bands for 33.
    double minPsnr;
};

class JpegWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(JpegWrite, PeersAcceptTheFileAndItReadsBackClose) {
    const WriteCase& c = GetParam();
    RC<MemoryImage> image = makeImage(c.space, c.bands, c.type, c.maximum);
    // Without this the 16-bit rows would be refused with 50403 before anything is written.
    if (c.type == QNIDataType::UINT16) setMaximum(*image, 4095);
    Bytes jpeg;
    ASSERT_EQ(writeJpeg(*image, jpeg, 95), QN_STS_SUCCESS) << getLastStatusString(50460);
    int precision = 0;
    // Only the precision is wanted here; the returned segments are dropped.
    segmentsOf(jpeg, &precision);
    EXPECT_EQ(precision, c.precision);

    TestTempDir dir;
    const std::string path = saveFile(dir, "out.jpg", jpeg);
    // CMYK as stored, not converted to RGB.
    if (c.space == QNIColorSpace::CMYK) CPLSetThreadLocalConfigOption("GDAL_JPEG_TO_RGB", "NO");
    const GdalImage back = readWithGdal(path);
    // Passing null clears the option for this thread, whether or not it was set above, so later
    // reads in the same process use GDAL's default again.
    CPLSetThreadLocalConfigOption("GDAL_JPEG_TO_RGB", nullptr);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.width, 40);
    EXPECT_EQ(back.height, 37);
    ASSERT_EQ(back.bands, c.bands);
    if (c.space == QNIColorSpace::CMYK) {
        // JPEG holds CMYK inverted: the file's samples are the complements.
        GdalImage inverted = back;
        // For example, a source sample of 200 is stored as 55, and 255 - 55 gives 200 again for
        // the comparison.
        for (double& v : inverted.samples) v = 255 - v;
        EXPECT_GT(psnr(*image, inverted, 255), c.minPsnr);
    } else {
        EXPECT_GT(psnr(*image, back, c.maximum), c.minPsnr);
    }
    // Files of 8 bits are decoded a second time with djpeg. Those of 12 bits are checked through
    // the sample type GDAL reports.
    if (c.precision == 8) {
        int rc = -1;
        const std::string decoded = run("djpeg -pnm '" + path + "' 2>/dev/null", &rc);
        EXPECT_EQ(rc, 0);
        if (c.space != QNIColorSpace::CMYK) {
            // GDAL's decode and djpeg's are the same libjpeg decode.
            const size_t header = decoded.size() - size_t(40) * 37 * c.bands;
            // The header's length is what remains after taking the samples off the output's size.
            // Were the output shorter than the samples, say 100 bytes against 4440 for RGB, the
            // unsigned subtraction would wrap to a huge number and this assertion would stop the
            // test before the loop reads out of bounds.
            ASSERT_LT(header, decoded.size());
            size_t mismatches = 0;
            for (size_t i = 0; i < size_t(40) * 37 * c.bands; ++i) {
                // Samples are interleaved by pixel. In RGB, i = 130 gives band 1 of pixel 43,
                // which is column 3 of row 1 at a width of 40.
                const int b = int(i % c.bands), p = int(i / c.bands);
                if (uint8_t(decoded[header + i]) != back.at(p % 40, p / 40, b)) ++mismatches;
            }
            EXPECT_EQ(mismatches, 0u);
        }
    } else {
        const std::string info = run("gdalinfo '" + path + "' 2>&1");
        EXPECT_NE(info.find("Type=UInt16"), std::string::npos) << info;
    }
}

// The three-band multispectral row has the same limits as RGB, so both layouts must survive the
// write equally well.
INSTANTIATE_TEST_SUITE_P(
    Layouts, JpegWrite,
    testing::Values(WriteCase{"gray8", QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, 255, 8, 38},
                    WriteCase{"rgb8", QNIColorSpace::RGB, 3, QNIDataType::UINT8, 255, 8, 33},
                    WriteCase{"multispectral3", QNIColorSpace::MULTISPECTRAL, 3, QNIDataType::UINT8,
                              255, 8, 33},
                    WriteCase{"cmyk8", QNIColorSpace::CMYK, 4, QNIDataType::UINT8, 255, 8, 33},
                    WriteCase{"gray12", QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT16, 4095, 12,
                              38},
                    WriteCase{"rgb12", QNIColorSpace::RGB, 3, QNIDataType::UINT16, 4095, 12, 33}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(JpegWriter, CmykBlackIsStoredInverted) {
    for (QNIDataType type : {QNIDataType::UINT8, QNIDataType::UINT16}) {
        RC<MemoryImage> image = makeImage(QNIColorSpace::CMYK, 4, type, 0, 16, 16);
        // A maximum of 4096 is accepted, yet the file holds 12 bits, so full scale below is 4095
        // and not 4096.
        if (type == QNIDataType::UINT16) setMaximum(*image, 4096);
        Bytes jpeg;
        ASSERT_EQ(writeJpeg(*image, jpeg, 100), QN_STS_SUCCESS);
        TestTempDir dir;
        CPLSetThreadLocalConfigOption("GDAL_JPEG_TO_RGB", "NO");
        const GdalImage back = readWithGdal(saveFile(dir, "k.jpg", jpeg));
        CPLSetThreadLocalConfigOption("GDAL_JPEG_TO_RGB", nullptr);
        ASSERT_TRUE(back.ok);
        // The pattern is made with a maximum of 0, and the file must hold the opposite end of the
        // scale. The tolerance is one percent of it, about 2.5 steps in 8 bits and 41 in 12.
        const double full = type == QNIDataType::UINT8 ? 255 : 4095;
        for (double v : back.samples) ASSERT_NEAR(v, full, full / 100) << int(type);
    }
}

// Each sample is 4096, one more than twelve bits can hold. Its low twelve bits are all zero, so
// merely cutting the value down would read back as 0 instead of about 4095.
TEST(JpegWriter, TwelveBitSamplesAboveTheRangeAreClamped) {
    RC<MemoryImage> image =
        MemoryImage::make(QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT16), 16, 16,
                          [](uint32_t, uint32_t, uint16_t) { return 4096; });
    setMaximum(*image, 4096);
    Bytes jpeg;
    ASSERT_EQ(writeJpeg(*image, jpeg, 100), QN_STS_SUCCESS);
    TestTempDir dir;
    const GdalImage back = readWithGdal(saveFile(dir, "c.jpg", jpeg));
    ASSERT_TRUE(back.ok);
    for (double v : back.samples) ASSERT_NEAR(v, 4095, 2);
}

// ---- quality and smoothing limits ----

struct SettingCase {
    const char* name;
    int quality, smoothing;
    int sameAsQuality, sameAsSmoothing;  // the settings that give the same bytes
};

class JpegSettings : public testing::TestWithParam<SettingCase> {};

// Compares whole streams, so a setting counts as ignored only if it leaves no trace in the
// quantisation tables or the data. This relies on equal input and settings giving equal bytes.
TEST_P(JpegSettings, OutOfRangeValuesKeepTheLibraryDefaults) {
    const SettingCase& c = GetParam();
    RC<MemoryImage> image = makeImage(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 255);
    Bytes a, b;
    ASSERT_EQ(writeJpeg(*image, a, c.quality, c.smoothing), QN_STS_SUCCESS);
    ASSERT_EQ(writeJpeg(*image, b, c.sameAsQuality, c.sameAsSmoothing), QN_STS_SUCCESS);
    EXPECT_EQ(a, b);
}

// Each row puts one setting out of range and keeps the other valid: quality must then act as 75
// and smoothing as 0.
INSTANTIATE_TEST_SUITE_P(Limits, JpegSettings,
                         testing::Values(SettingCase{"quality0IsDefault75", 0, 0, 75, 0},
                                         SettingCase{"quality101IsDefault75", 101, 0, 75, 0},
                                         SettingCase{"qualityNegativeIsDefault75", -5, 0, 75, 0},
                                         SettingCase{"smoothing101IsNone", 80, 101, 80, 0},
                                         SettingCase{"smoothingNegativeIsNone", 80, -1, 80, 0}),
                         [](const testing::TestParamInfo<SettingCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(JpegWriter, QualityAndSmoothingInRangeChangeTheStream) {
    // Noise, which smoothing changes (it leaves a linear ramp as it is).
    RC<MemoryImage> image =
        MemoryImage::make(QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8), 64, 64,
                          [](uint32_t c, uint32_t r, uint16_t b) {
                              // Multiplication binds tighter than the exclusive or, and the
                              // unsigned products wrap around by definition. The remainder keeps
                              // samples between 0 and 250. The values depend on position alone, so
                              // all three writes encode the same picture.
                              return double((c * 2654435761u ^ r * 40503u ^ b * 977u) % 251);
                          });
    Bytes plain, low, smooth;
    ASSERT_EQ(writeJpeg(*image, plain, 90, 0), QN_STS_SUCCESS);
    ASSERT_EQ(writeJpeg(*image, low, 1, 0), QN_STS_SUCCESS);
    ASSERT_EQ(writeJpeg(*image, smooth, 90, 100), QN_STS_SUCCESS);
    EXPECT_LT(low.size(), plain.size());
    EXPECT_NE(smooth, plain);
}

// ---- metadata markers ----

const char kIccDir[] = "/usr/share/color/icc/ghostscript/";

// Pads a real profile with a filler byte up to the wanted size, or cuts it if the size is smaller.
// The profile's own header is not adjusted, so the result suits byte comparisons and not colour
// conversion.
Bytes iccOfSize(size_t size) {
    Bytes profile = readFile(std::string(kIccDir) + "default_rgb.icc");
    profile.resize(size, 0x5A);
    return profile;
}

void setDensity(MemoryImage& image, float x, float y, TIFFResolutionUnit unit) {
    QNIMetadataEditor(image.metadata()).setPrintDensity(x, y, unit);
}

// Verbatim means the stored block equals the blob. Rewritten means a new big-endian TIFF block
// that fits one marker. Absent means that no APP1 segment is written.
enum class Expect { Verbatim, Rewritten, Absent };

struct ExifCase {
    const char* name;
    size_t size;     // an EXIF blob of exactly this size; 0 uses `garbage`
    size_t garbage;  // bytes of a blob that is no TIFF
    bool density;    // a print density of 300 per inch
    Expect expect;
};

class JpegExif : public testing::TestWithParam<ExifCase> {};

// Runs each row in both precisions, since the EXIF rules must not depend on the sample depth.
TEST_P(JpegExif, FitsOneMarkerWithTheResolutionFoldedIn) {
    const ExifCase& c = GetParam();
    for (QNIDataType type : {QNIDataType::UINT8, QNIDataType::UINT16}) {
        RC<MemoryImage> image = makeImage(QNIColorSpace::GRAYSCALE, 1, type, 200, 16, 16);
        if (type == QNIDataType::UINT16) setMaximum(*image, 4095);
        // The filler repeats one byte that is neither of TIFF's byte order marks, "II" and "MM",
        // so the blob cannot be parsed as EXIF.
        const Bytes blob = c.size ? makeExifOfSize(c.size) : Bytes(c.garbage, 0x42);
        // The rows near the limit differ by a single byte, so a helper that missed the size would
        // quietly test the wrong side of it.
        ASSERT_EQ(blob.size(), c.size ? c.size : c.garbage);
        image->blobs["exif"] = blob;
        if (c.density) setDensity(*image, 300, 300, QN_TIFF_RESUNIT_INCH);
        Bytes jpeg;
        ASSERT_EQ(writeJpeg(*image, jpeg), QN_STS_SUCCESS) << getLastStatusString(50460);
        // No XMP packet is attached, so any APP1 segment here must come from the EXIF blob.
        const std::vector<Segment> app1 = appSegments(jpeg, 0xE1);
        if (c.expect == Expect::Absent) {
            EXPECT_TRUE(app1.empty());
            continue;
        }
        ASSERT_EQ(app1.size(), 1u);
        // The explicit length of 6 keeps both NUL bytes of the identifier, and the TIFF block
        // starts right after them.
        ASSERT_TRUE(startsWith(app1[0].payload, std::string("Exif\0\0", 6)));
        const Bytes stored(app1[0].payload.begin() + 6, app1[0].payload.end());
        if (c.expect == Expect::Verbatim) {
            EXPECT_EQ(stored, blob);
        } else {
            EXPECT_TRUE(startsWith(stored, "MM"));
            EXPECT_LE(stored.size(), 65527u);
        }
        TestTempDir dir;
        const std::string path = saveFile(dir, "e.jpg", jpeg);
        const std::string tags =
            run("exiftool -s -s -s -EXIF:Make -EXIF:XResolution "
                "-EXIF:ResolutionUnit -JFIF:XResolution '" +
                path + "'");
        // The filler blobs have no Make tag to find, even when they are stored unchanged.
        if (c.size != 0) {
            EXPECT_NE(tags.find("Quenlo"), std::string::npos) << tags;
        }
        if (c.density) {
            // Values are printed in the order of the request: the make, the EXIF resolution, its
            // unit and the JFIF density. The density thus has to appear in both places.
            EXPECT_EQ(tags, "Quenlo\n300\ninches\n300\n");
        }
        if (type == QNIDataType::UINT8) {
            EXPECT_EQ(run("djpeg '" + path + "' > /dev/null 2>&1; echo $?"), "0\n");
        }
    }
}

// A marker's length field ends at 65535. Less its own 2 bytes and the 6 of the identifier, 65527
// are left for the block, so that size passes unchanged and 65528 does not. A density forces a
// rewrite even for a small blob. A blob that is not TIFF can only be kept whole or dropped.
INSTANTIATE_TEST_SUITE_P(
    Blobs, JpegExif,
    testing::Values(ExifCase{"small", 30000, 0, false, Expect::Verbatim},
                    ExifCase{"smallWithDensity", 30000, 0, true, Expect::Rewritten},
                    ExifCase{"atCapacity", 65527, 0, false, Expect::Verbatim},
                    ExifCase{"justOverCapacity", 65528, 0, false, Expect::Rewritten},
                    ExifCase{"oldLimit", 65529, 0, false, Expect::Rewritten},
                    ExifCase{"large", 70000, 0, false, Expect::Rewritten},
                    ExifCase{"notTiffButFits", 0, 1000, false, Expect::Verbatim},
                    ExifCase{"notTiffTooLarge", 0, 65528, false, Expect::Absent}),
    [](const testing::TestParamInfo<ExifCase>& info) { return std::string(info.param.name); });

// A density no device has leaves the JFIF default (1 x 1, no unit) and no resolution in the
// EXIF block.
TEST(JpegWriter, DamagedPrintDensityKeepsTheDefault) {
    for (const PrintDensityCase& row : kDamagedDensities) {
        SCOPED_TRACE(testing::Message() << row.x << " x " << row.y);
        RC<MemoryImage> image = makeImage(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, 255);
        image->blobs["exif"] = makeExif(ExifTags());
        setDensity(*image, row.x, row.y, row.unit);
        Bytes jpeg;
        ASSERT_EQ(writeJpeg(*image, jpeg), QN_STS_SUCCESS) << getLastStatusString(50460);
        TestTempDir dir;
        const std::string path = saveFile(dir, "d.jpg", jpeg);
        // The exact match also proves absences: a warning or an EXIF resolution would add lines of
        // its own, so only the make and the three JFIF values may appear.
        EXPECT_EQ(run("exiftool -s -s -s -Warning -EXIF:Make -EXIF:XResolution -EXIF:YResolution "
                      "-JFIF:XResolution -JFIF:YResolution -JFIF:ResolutionUnit '" +
                      path + "'"),
                  "Quenlo\n1\n1\nNone\n");
        // The order of the redirections matters: error output goes to the captured pipe and only
        // the picture is discarded. Any message from djpeg would therefore break the match, not
        // just a failing exit code.
        EXPECT_EQ(run("djpeg '" + path + "' 2>&1 > /dev/null; echo $?"), "0\n");
    }
}

struct XmpCase {
    const char* name;
    std::string packet;
    QNStatus status;
    bool wrapperAdded;
};

// A bare packet without the xpacket wrapper. Its dc:format value is what exiftool and the shared
// reader test look for afterwards.
const char kXmpBody[] =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:format>image/jpeg</dc:format>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>";

class JpegXmp : public testing::TestWithParam<XmpCase> {};

TEST_P(JpegXmp, PacketIsWrappedOnce) {
    const XmpCase& c = GetParam();
    RC<MemoryImage> image = makeImage(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 255, 16, 16);
    image->blobs["xmp"] = toBytes(c.packet);
    Bytes jpeg;
    ASSERT_EQ(writeJpeg(*image, jpeg), c.status);
    if (c.status != QN_STS_SUCCESS) {
        EXPECT_NE(
            std::string(getLastStatusString(c.status)).find("xmp blob is not well-formed XML"),
            std::string::npos);
        // writeJpeg copies the stream after a failure too, so an empty result shows that the
        // packet is rejected before the first byte goes out.
        EXPECT_TRUE(jpeg.empty());
        // A file output is removed again.
        TestTempDir dir;
        JpegImageWriter writer;
        ASSERT_EQ(writer.initialize(image.get(), 90, 0), QN_STS_SUCCESS);
        writer.setOutputFileSpec(dir.file("x.jpg").c_str());
        EXPECT_EQ(writer.write(QNIScene(0, 0, 16, 16, 1.0)), c.status);
        EXPECT_FALSE(std::filesystem::exists(dir.file("x.jpg")));
        return;
    }
    const std::vector<Segment> app1 = appSegments(jpeg, 0xE1);
    ASSERT_EQ(app1.size(), 1u);
    const std::string payload = toString(app1[0].payload);
    // The identifier has 28 characters and a closing NUL, 29 bytes in all, and the packet starts
    // behind it.
    ASSERT_EQ(payload.compare(0, 29, std::string("http://ns.adobe.com/xap/1.0/\0", 29)), 0);
    const std::string packet = payload.substr(29);
    size_t begins = 0;
    // Counts the opening instructions, because wrapping an already wrapped packet again would
    // still give readable XMP but would show up here as 2.
    for (size_t at = packet.find("<?xpacket begin"); at != std::string::npos;
         at = packet.find("<?xpacket begin", at + 1))
        ++begins;
    EXPECT_EQ(begins, 1u);
    EXPECT_EQ(packet.compare(0, 17, "<?xpacket begin=\""), 0);
    // The tail is 20 characters long, including its leading space. A packet that came with its own
    // wrapper ends differently, so it is not checked.
    if (c.wrapperAdded) {
        EXPECT_EQ(packet.substr(packet.size() - 20), " <?xpacket end=\"r\"?>");
    }
    TestTempDir dir;
    EXPECT_EQ(run("exiftool -s -s -s -XMP:Format '" + saveFile(dir, "x.jpg", jpeg) + "'"),
              "image/jpeg\n");
}

// The wrapped row ends in "w" where the writer's own wrapper ends in "r", so the two can be told
// apart.
INSTANTIATE_TEST_SUITE_P(
    Packets, JpegXmp,
    testing::Values(
        XmpCase{"bare", kXmpBody, 0, true},
        XmpCase{"wrapped",
                std::string("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>") +
                    kXmpBody + "<?xpacket end=\"w\"?>",
                0, false},
        XmpCase{"notXml", "<x:xmpmeta><unclosed", 1, false}),
    [](const testing::TestParamInfo<XmpCase>& info) { return std::string(info.param.name); });

struct IccCase {
    const char* name;
    std::string file;  // a profile of the system, or
    size_t size;       // a profile padded to this size
    size_t markers;
    // Profile bytes in the last marker, without the 14 bytes that precede them.
    size_t lastChunk;
};

class JpegIcc : public testing::TestWithParam<IccCase> {};

TEST_P(JpegIcc, ProfileIsSplitOverApp2MarkersByteForByte) {
    const IccCase& c = GetParam();
    for (QNIDataType type : {QNIDataType::UINT8, QNIDataType::UINT16}) {
        // The CMYK profile goes with a four-band image, and the other rows use RGB.
        const bool cmyk = c.file == "default_cmyk.icc";
        RC<MemoryImage> image = cmyk ? makeImage(QNIColorSpace::CMYK, 4, type, 200, 16, 16)
                                     : makeImage(QNIColorSpace::RGB, 3, type, 200, 16, 16);
        if (type == QNIDataType::UINT16) setMaximum(*image, 4095);
        const Bytes profile = c.file.empty() ? iccOfSize(c.size) : readFile(kIccDir + c.file);
        image->blobs["iccprofile"] = profile;
        Bytes jpeg;
        ASSERT_EQ(writeJpeg(*image, jpeg), QN_STS_SUCCESS);
        const std::vector<Segment> app2 = appSegments(jpeg, 0xE2);
        ASSERT_EQ(app2.size(), c.markers);
        Bytes joined;
        for (size_t i = 0; i < app2.size(); ++i) {
            const Bytes& p = app2[i].payload;
            ASSERT_TRUE(startsWith(p, std::string("ICC_PROFILE\0", 12)));
            // Chunks are numbered from 1, and each one also carries the total. A reader needs both
            // to join them.
            EXPECT_EQ(p[12], i + 1);
            EXPECT_EQ(p[13], c.markers);
            // The 14 bytes skipped are the 12 of the identifier with its NUL, the chunk number and
            // the total.
            joined.insert(joined.end(), p.begin() + 14, p.end());
        }
        EXPECT_EQ(app2.back().payload.size() - 14, c.lastChunk);
        EXPECT_EQ(joined, profile);
        if (!c.file.empty()) {
            TestTempDir dir;
            const std::string path = saveFile(dir, "i.jpg", jpeg);
            // The target must hold nothing before exiftool runs, so that the match below can only
            // come from its extraction.
            EXPECT_EQ(readFile(path + ".icc").size(), 0u);
            run("exiftool -q -b -ICC_Profile '" + path + "' > '" + path + ".icc'");
            EXPECT_EQ(readFile(path + ".icc"), profile);
        }
    }
}

// A marker holds 65535 - 2 - 14 = 65519 profile bytes. One byte more starts a second marker with a
// single byte in it. The CMYK profile of 187484 bytes fills two markers and leaves 56446 for the
// third.
INSTANTIATE_TEST_SUITE_P(
    Profiles, JpegIcc,
    testing::Values(IccCase{"srgb", "srgb.icc", 0, 1, 2576},
                    IccCase{"oneFullChunk", "", 65519, 1, 65519},
                    IccCase{"oneByteOver", "", 65520, 2, 1},
                    IccCase{"cmykOverThreeMarkers", "default_cmyk.icc", 0, 3, 187484 - 2 * 65519}),
    [](const testing::TestParamInfo<IccCase>& info) { return std::string(info.param.name); });

TEST(JpegWriter, MarkersComeInOrderAndAlikeInBothPrecisions) {
    std::vector<std::vector<uint8_t>> orders;
    for (QNIDataType type : {QNIDataType::UINT8, QNIDataType::UINT16}) {
        RC<MemoryImage> image = makeImage(QNIColorSpace::GRAYSCALE, 1, type, 200, 16, 16);
        if (type == QNIDataType::UINT16) setMaximum(*image, 4095);
        image->blobs["exif"] = makeExif({});
        image->blobs["xmp"] = toBytes(kXmpBody);
        image->blobs["iccprofile"] = readFile(std::string(kIccDir) + "sgray.icc");
        // The fraction shows how the density becomes an integer: JFIF stores 150, so 150.7 is cut
        // and not rounded to 151.
        setDensity(*image, 150.7f, 72, QN_TIFF_RESUNIT_CENTIMETER);
        Bytes jpeg;
        ASSERT_EQ(writeJpeg(*image, jpeg), QN_STS_SUCCESS);
        std::vector<uint8_t> codes;
        Bytes jfif;
        for (const Segment& s : segmentsOf(jpeg)) {
            if (s.code >= 0xE0 && s.code <= 0xEF) codes.push_back(s.code);
            if (s.code == 0xE0) jfif = s.payload;
        }
        orders.push_back(codes);
        // After the identifier come version 1.1, unit 2 for centimetres, the densities 150 and 72
        // as big-endian pairs, and an empty thumbnail of 0 by 0.
        EXPECT_EQ(jfif, (Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 2, 0, 150, 0, 72, 0, 0}));
    }
    // APP0 comes first, then two APP1 segments for the EXIF and XMP blobs, then one APP2 for the
    // profile.
    EXPECT_EQ(orders[0], (std::vector<uint8_t>{0xE0, 0xE1, 0xE1, 0xE2}));
    EXPECT_EQ(orders[1], orders[0]);
}

// ---- failures ----

struct FailureCase {
    const char* name;
    QNIDataType type;
    uint64_t streamLimit;  // bytes the output takes before it stops
    size_t interruptAt;    // poll that interrupts; SIZE_MAX: none
    QNStatus status;
    const char* text;
};

class JpegFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(JpegFailure, FailsTheWriteAndRemovesTheFile) {
    const FailureCase& c = GetParam();
    // At 300 x 200 pixels the encoded picture is well beyond the 300 bytes that the limited stream
    // takes.
    RC<MemoryImage> image = makeImage(QNIColorSpace::RGB, 3, c.type, 200, 300, 200);
    if (c.type == QNIDataType::UINT16) setMaximum(*image, 4095);
    // To a stream.
    {
        JpegImageWriter writer;
        ASSERT_EQ(writer.initialize(image.get(), 90, 0), QN_STS_SUCCESS);
        MemoryOutput stream(c.streamLimit);
        InterruptAt interrupt;
        interrupt.at = c.interruptAt;
        writer.setInterruptDelegate(&interrupt);
        writer.setOutputStream(&stream);
        EXPECT_EQ(writer.write(QNIScene(0, 0, 300, 200, 1.0)), c.status);
        EXPECT_NE(std::string(getLastStatusString(c.status)).find(c.text), std::string::npos)
            << getLastStatusString(c.status);
    }
    // To a file, which is removed again.
    if (c.interruptAt != SIZE_MAX) {
        TestTempDir dir;
        JpegImageWriter writer;
        ASSERT_EQ(writer.initialize(image.get(), 90, 0), QN_STS_SUCCESS);
        InterruptAt interrupt;
        interrupt.at = c.interruptAt;
        writer.setInterruptDelegate(&interrupt);
        writer.setOutputFileSpec(dir.file("gone.jpg").c_str());
        EXPECT_EQ(writer.write(QNIScene(0, 0, 300, 200, 1.0)), c.status);
        EXPECT_FALSE(std::filesystem::exists(dir.file("gone.jpg")));
    }
}

// Both precisions must turn a full output into status 50460 with the disk space text. An interrupt
// must keep its own status, whether it comes at the first poll or midway.
INSTANTIATE_TEST_SUITE_P(
    Cases, JpegFailure,
    testing::Values(
        FailureCase{"fullStream8", QNIDataType::UINT8, 300, SIZE_MAX, 50460, "out of disk space"},
        FailureCase{"fullStream12", QNIDataType::UINT16, 300, SIZE_MAX, 50460, "out of disk space"},
        FailureCase{"interruptFirst8", QNIDataType::UINT8, UINT64_MAX, 0, 50031, "interrupt"},
        FailureCase{"interruptMidway8", QNIDataType::UINT8, UINT64_MAX, 3, 50031, "interrupt"},
        FailureCase{"interruptMidway12", QNIDataType::UINT16, UINT64_MAX, 3, 50031, "interrupt"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// 64 rows in strips of 16 make four strips, each adding a quarter. The list also pins that 0 is
// reported twice before the first strip counts.
TEST(JpegWriter, TwelveBitProgressIsReportedPerStrip) {
    RC<MemoryImage> image =
        makeImage(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT16, 200, 20, 64);
    setMaximum(*image, 4095);
    JpegImageWriter writer;
    ASSERT_EQ(writer.initialize(image.get(), 90, 0), QN_STS_SUCCESS);
    writer.setStripHeight(16);
    ProgressLog progress;
    writer.setProgressDelegate(&progress);
    MemoryOutput stream;
    writer.setOutputStream(&stream);
    ASSERT_EQ(writer.write(QNIScene(0, 0, 20, 64, 1.0)), QN_STS_SUCCESS);
    EXPECT_EQ(progress.values, (std::vector<float>{0, 0, 0.25f, 0.5f, 0.75f, 1}));
}

// ---- read back through the library's own reader ----

// A source of the row's precision with a profile of three markers, an XMP packet and an EXIF
// blob.
std::function<RC<MemoryImage>()> withBlobs(QNIDataType type, double max) {
    // Captures by value, because the function runs after withBlobs has returned. Each call builds
    // a fresh image, so rows share no state.
    return [=] {
        RC<MemoryImage> image = makeImage(QNIColorSpace::RGB, 3, type, max);
        if (type == QNIDataType::UINT16) setMaximum(*image, max);
        // The CMYK profile is attached to an RGB image for its size, which makes the reader join
        // several chunks.
        image->blobs["iccprofile"] = readFile(std::string(kIccDir) + "default_cmyk.icc");
        image->blobs["xmp"] = toBytes(kXmpBody);
        image->blobs["exif"] = makeExif({});
        return image;
    };
}

// Fixes the quality, as the shared suite calls its write function with just an image and an
// output.
QNStatus writeAt95(MemoryImage& image, Bytes& out) { return writeJpeg(image, out, 95); }

// What the rows share: quality 95, read back as libjpeg decodes the file.
const WriterCase kJpeg = {.write = writeAt95,
                          .open = openReader<JpegImageReader, false>,
                          .suffix = ".jpg",
                          .minPsnr = 33,
                          .sameBlobs = {"iccprofile"},
                          .xmpHolds = "image/jpeg",
                          .exifMake = true};

// An RGB row of samples of `type` up to `max`.
WriterCase jpegRow(const char* name, QNIDataType type, double max) {
    // Starts from the shared settings in kJpeg and adds the name and the source. The maximum is
    // passed on separately, since the 12-bit row peaks at 4095 and not at the limit of its 16-bit
    // type.
    WriterCase row = writerRow(kJpeg, name, withBlobs(type, max));
    row.maximum = max;
    return row;
}

const WriterCase kRows[] = {
    jpegRow("rgb8", QNIDataType::UINT8, 255),
    jpegRow("rgb12", QNIDataType::UINT16, 4095),
};

INSTANTIATE_TEST_SUITE_P(Precisions, WriterBehaviour, testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Quenlo::test::jpegimagewritertest
