/*
 * Writes small synthetic images as TIFF, BigTIFF and GeoTIFF, and judges the bytes with outside
 * tools as well as with the library's own reader. A formula gives the sample at a column, row and
 * band, so a test can compare a decoded file with its source without a reference file. Most cases
 * go from makeImage through writeTiff to a file in a temporary folder, which tiffinfo, gdalinfo,
 * listgeo or exiftool then reports on and GDAL decodes. Parameterised tables hold the layouts and
 * size limits, while single tests cover georeferencing, metadata blobs and failing writes. The
 * last table hands rows to the shared WriterBehaviour suite, which reads them back through
 * TIFFImageReader.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "../../ExifTestBlobs.h"
#include "../../WriterBehaviour.h"
#include "../../WriterTestSupport.h"
#include "GeoTIFFImageWriter.h"
#include "JpegImageReader.h"
#include "JpegImageWriter.h"
#include "QNIApplyOrientationFilter.h"
#include "QNIExifMetadata.h"
#include "QNIGeoCoord.h"
#include "QNIMetadataEditor.h"
#include "QNIOMemStream.h"
#include "QNIPipelineStatus.h"
#include "TIFFImageReader.h"
#include "TIFFImageWriter.h"

namespace Quenlo::test::tiffimagewritertest {
namespace {

// The trailing slash matters, because file names are appended to this string directly.
const char kIccDir[] = "/usr/share/color/icc/ghostscript/";

// GDAL's and PROJ's data for the georeferencing of the GeoTIFF cases.
const bool kGeoData = [] {
    // The last argument 0 keeps a value the environment already has, so these paths are only
    // fallbacks. The lambda initialises a namespace-scope constant, which gets the variables set
    // before main starts the tests.
    setenv("GDAL_DATA", "/usr/share/gdal", 0);
    setenv("PROJ_DATA", "/usr/share/proj", 0);
    // Older PROJ releases look for PROJ_LIB instead of PROJ_DATA, so both names are set.
    setenv("PROJ_LIB", "/usr/share/proj", 0);
    return true;
}();

// The base value runs from 0 to 199 and is then fitted to the type without rounding. Column 1, row
// 2, band 1 gives 37 + 22 + 101 = 160: UINT8 keeps 160, the signed types get 60, UINT16 gets 48000
// and the floats 0.625. The largest UINT16 value is 199 * 300 = 59700, still below 65535, and
// division by 256 is exact in binary floating point. That exactness is what lets the tests compare
// samples with no tolerance.
double patternValue(QNIDataType type, uint32_t c, uint32_t r, uint16_t b) {
    const double v = double((c * 37 + r * 11 + b * 101) % 200);
    switch (type) {
        case QNIDataType::SINT8:
        case QNIDataType::SINT16:
        case QNIDataType::SINT32:
            return v - 100;
        case QNIDataType::FLOAT32:
        case QNIDataType::FLOAT64:
            return v / 256.0;
        case QNIDataType::UINT16:
            return v * 300;
        default:
            return v;
    }
}

// The default of 21 x 17 is repeated as literal loop bounds and in expected tiffinfo text further
// down, so a change here has to be made there too. The lambda captures only the type, by value,
// and computes each sample from its position.
RC<MemoryImage> makeImage(QNIColorSpace space, uint16_t bands, QNIDataType type,
                          uint32_t width = 21, uint32_t height = 17) {
    return MemoryImage::make(
        QNIPixel(space, bands, type), width, height,
        [type](uint32_t c, uint32_t r, uint16_t b) { return patternValue(type, c, r, b); });
}

// The defaults describe an uncompressed TIFF in the machine's own byte order, so a table row that
// writes {} for its settings gets exactly that.
struct Settings {
    int compression = TIFFImageWriter::COMPRESSION_NONE;
    QNIEndian endian = QNIEndian::HOST;
    bool forceBigTIFF = false;
    bool geoTIFF = false;
};

// Runs one complete write into memory and returns the first status that is not success. If
// initialize fails, out keeps its old content; after write it is replaced even when the write
// failed, so it may then hold a partial file. The limit is the number of bytes the stream accepts,
// which lets a test simulate a full disk.
QNStatus writeTiff(MemoryImage& image, const Settings& s, Bytes& out, uint64_t limit = UINT64_MAX) {
    std::unique_ptr<TIFFImageWriter> writer(s.geoTIFF ? new GeoTIFFImageWriter()
                                                      : new TIFFImageWriter());
    QNStatus status = writer->initialize(&image);
    if (status != QN_STS_SUCCESS) return status;
    writer->setCompression(s.compression);
    writer->setEndian(s.endian);
    writer->setForceWritingBigTIFF(s.forceBigTIFF);
    MemoryOutput stream(limit);
    writer->setOutputStream(&stream);
    status = writer->write(QNIScene(0, 0, image.getWidth(), image.getHeight(), 1.0));
    out = stream.bytes();
    return status;
}

// The redirect brings tiffinfo's error output into the report, where it can be searched. A zero
// exit code is not enough for ok: the text must also be free of "Error". Since rc starts at -1, a
// run that never sets it counts as failed. Warnings do not affect ok, so callers look for those
// themselves.
std::string tiffinfo(const std::string& path, bool& ok) {
    int rc = -1;
    const std::string report = run("tiffinfo '" + path + "' 2>&1", &rc);
    ok = rc == 0 && report.find("Error") == std::string::npos;
    return report;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---- accepted sources and the size rule ----

TEST(TiffWriter, AcceptsEveryDataTypeAndTheFourColourSpaces) {
    // Each row pairs a source layout with the status initialize must return: 0 where the writer
    // takes it, 50402 where it refuses the colour space. The eight accepted rows between them use
    // each of the eight data types once.
    const struct {
        QNIColorSpace space;
        uint16_t bands;
        QNIDataType type;
        QNStatus status;
    } rows[] = {{QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, 0},
                {QNIColorSpace::GRAYSCALE, 1, QNIDataType::SINT8, 0},
                {QNIColorSpace::RGB, 3, QNIDataType::UINT16, 0},
                {QNIColorSpace::RGBA, 4, QNIDataType::SINT16, 0},
                {QNIColorSpace::CMYK, 4, QNIDataType::UINT32, 0},
                {QNIColorSpace::MULTISPECTRAL, 5, QNIDataType::SINT32, 0},
                {QNIColorSpace::GRAYSCALE, 1, QNIDataType::FLOAT32, 0},
                {QNIColorSpace::GRAYSCALEA, 2, QNIDataType::FLOAT64, 0},
                {QNIColorSpace::YIQ, 3, QNIDataType::UINT8, 50402},
                {QNIColorSpace::CMY, 3, QNIDataType::UINT8, 50402}};
    for (const auto& row : rows) {
        RC<MemoryImage> image = makeImage(row.space, row.bands, row.type, 2, 2);
        TIFFImageWriter writer;
        EXPECT_EQ(writer.initialize(image.get()), row.status) << int(row.space);
    }
}

// The bytes field is the size of one pixel over all its bands, so columns * rows * bytes is the
// raw image size the rule works on. The mode is the expected libtiff open string: 4 or 8 selects
// classic or BigTIFF, and a final l or b fixes the byte order.
struct SizeCase {
    const char* name;
    uint64_t columns, rows, bytes;
    bool allow, force;
    QNIEndian endian;
    QNStatus status;
    const char* mode;
};

class TiffSizeRule : public testing::TestWithParam<SizeCase> {};

// Calls openMode directly, so images of many gigabytes can be tested without allocating one. The
// mode is compared only on success, because a refused size has no mode to expect.
TEST_P(TiffSizeRule, ChoosesClassicOrBigTIFF) {
    const SizeCase& c = GetParam();
    std::string mode;
    EXPECT_EQ(
        TIFFImageWriter::openMode(c.columns, c.rows, c.bytes, c.allow, c.force, c.endian, mode),
        c.status);
    if (c.status == QN_STS_SUCCESS) {
        EXPECT_EQ(mode, c.mode);
    }
}

// The boundary rows bracket the classic limit: 64 * 67093239 = 4293967296 bytes, exactly 1000000
// below 2^32, still opens as w4. One more row adds 64 bytes and is refused with 50417, or becomes
// BigTIFF when that is allowed. The forced row shows that force wins even for 100 bytes and with
// allow off. The names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sizes, TiffSizeRule,
    testing::Values(
        SizeCase{"rgb65536Refused", 65536, 65536, 3, false, false, QNIEndian::HOST, 50417, ""},
        SizeCase{"rgb65536Allowed", 65536, 65536, 3, true, false, QNIEndian::HOST, 0, "w8"},
        SizeCase{"exactlyAtTheLimit", 64, 67093239, 1, false, false, QNIEndian::HOST, 0, "w4"},
        SizeCase{"oneRowMore", 64, 67093240, 1, false, false, QNIEndian::HOST, 50417, ""},
        SizeCase{"oneRowMoreAllowed", 64, 67093240, 1, true, false, QNIEndian::LITTLE, 0, "w8l"},
        SizeCase{"forcedBigEndian", 10, 10, 1, false, true, QNIEndian::BIG, 0, "w8b"},
        SizeCase{"smallLittleEndian", 10, 10, 1, false, false, QNIEndian::LITTLE, 0, "w4l"}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(TiffWriter, TooLargeWithoutBigTIFFFailsBeforeWriting) {
    RC<MemoryImage> small = makeImage(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 1, 1);
    // The scene decides the size: 65536 x 65536 RGB, never read.
    TIFFImageWriter writer;
    // The source is a single pixel, and the refusal has to come from the scene's 65536 * 65536 * 3
    // = 12884901888 bytes. An empty stream afterwards proves that the size check runs before the
    // header is written.
    ASSERT_EQ(writer.initialize(small.get()), QN_STS_SUCCESS);
    MemoryOutput stream;
    writer.setOutputStream(&stream);
    EXPECT_EQ(writer.write(QNIScene(0, 0, 65536, 65536, 1.0)), 50417);
    EXPECT_EQ(stream.getLength(), 0u);
    EXPECT_TRUE(has(getLastStatusString(50417), "too large"));
}

// ---- written files ----

struct WriteCase {
    // An empty minimum leaves the image's own range in place, and maximum is then not looked at.
    // Otherwise both vectors need one entry per band, because the test indexes them by band
    // number.
    const char* name;
    QNIColorSpace space;
    uint16_t bands;
    QNIDataType type;
    Settings settings;
    std::vector<double> minimum, maximum;  // a dynamic range; empty: the natural one
    std::vector<std::string> report;       // tiffinfo lines expected
};

class TiffWrite : public testing::TestWithParam<WriteCase> {};

// Checks one layout in two ways: the tags through tiffinfo's text, then the pixels through GDAL.
// The range and print density are put on the image before writeTiff, as the writer takes them from
// there.
TEST_P(TiffWrite, TiffinfoAcceptsItAndItReadsBackExactly) {
    const WriteCase& c = GetParam();
    RC<MemoryImage> image = makeImage(c.space, c.bands, c.type);
    if (!c.minimum.empty()) {
        // Starting from the image's own range pixels gives low and high the right colour space,
        // band count and type, so only the sample values need replacing.
        QNIPixel low = image->getMinDynamicRange(), high = image->getMaxDynamicRange();
        for (uint16_t b = 0; b < c.bands; ++b) {
            low.getSample(b).setValueFromDouble(c.minimum[b]);
            high.getSample(b).setValueFromDouble(c.maximum[b]);
        }
        image->overrideDynamicRange(low, high);
    }
    // The two densities differ so that swapped axes would show up in the report.
    QNIMetadataEditor(image->metadata()).setPrintDensity(300, 150, QN_TIFF_RESUNIT_INCH);
    Bytes tiff;
    ASSERT_EQ(writeTiff(*image, c.settings, tiff), QN_STS_SUCCESS) << getLastStatusString(50411);
    TestTempDir dir;
    const std::string path = saveFile(dir, "w.tif", tiff);
    bool ok = false;
    const std::string report = tiffinfo(path, ok);
    EXPECT_TRUE(ok) << report;
    // A warning leaves tiffinfo's ok flag true, so it is looked for separately. gdalinfo is asked
    // as well because it parses the tags with its own rules.
    EXPECT_FALSE(has(report, "Warning")) << report;
    const std::string gdal = run("gdalinfo '" + path + "' 2>&1");
    EXPECT_FALSE(has(gdal, "Warning")) << gdal;
    EXPECT_TRUE(has(report, "Resolution: 300, 150 pixels/inch")) << report;
    for (const std::string& line : c.report)
        EXPECT_TRUE(has(report, line)) << line << "\n" << report;

    // CMYK as stored, not turned into RGB.
    const GdalImage back =
        readWithGdal((c.space == QNIColorSpace::CMYK ? "GTIFF_RAW:" : "") + path);
    ASSERT_TRUE(back.ok);
    // This has to stop the test on a mismatch, since the loop below reads the decoded image at
    // each band index of the row.
    ASSERT_EQ(back.bands, c.bands);
    size_t differences = 0;
    for (uint32_t r = 0; r < 17; ++r)
        for (uint32_t col = 0; col < 21; ++col)
            for (uint16_t b = 0; b < c.bands; ++b) {
                // A stored -100 comes back from GDAL as 156, and 156 - 256 restores -100. Values
                // up to 127 are the same in both readings and stay as they are.
                double v = back.at(col, r, b);
                // GDAL hands signed bytes out as unsigned ones.
                if (c.type == QNIDataType::SINT8 && v > 127) v -= 256;
                // Adds 1 for each sample that differs, so a broken layout gives one failure with a
                // count instead of hundreds of messages.
                differences += v != image->sample(col, r, b);
            }
    EXPECT_EQ(differences, 0u);
}

// Shortens the table rows below. The first argument is the TIFF compression code: the rows use 1
// for none, 5 for LZW and 8 for Deflate.
Settings with(int compression, QNIEndian endian = QNIEndian::HOST, bool big = false) {
    Settings s;
    s.compression = compression;
    s.endian = endian;
    s.forceBigTIFF = big;
    return s;
}

// Extra samples are the bands beyond those the photometric interpretation covers. A multispectral
// image is stored as one base band plus unspecified extras, so 5 bands report 4 extras and 2 bands
// report 1. Premultiplied and plain alpha must come out as different extra sample types. In
// uint16Range the bands have minima 10 and 5 and maxima 1000 and 2000, and the file is expected to
// carry the overall extremes, 5 and 2000.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffWrite,
    testing::Values(WriteCase{"gray8",
                              QNIColorSpace::GRAYSCALE,
                              1,
                              QNIDataType::UINT8,
                              {},
                              {},
                              {},
                              {"Bits/Sample: 8", "Compression Scheme: None", "min-is-black"}},
                    WriteCase{"rgb8Lzw",
                              QNIColorSpace::RGB,
                              3,
                              QNIDataType::UINT8,
                              with(5),
                              {},
                              {},
                              {"Compression Scheme: LZW", "Photometric Interpretation: RGB color"}},
                    WriteCase{"rgbaPremultiplied16",
                              QNIColorSpace::RGBA_PM,
                              4,
                              QNIDataType::UINT16,
                              {},
                              {},
                              {},
                              {"Extra Samples: 1<assoc-alpha>"}},
                    WriteCase{"rgbaPlain8",
                              QNIColorSpace::RGBA,
                              4,
                              QNIDataType::UINT8,
                              {},
                              {},
                              {},
                              {"Extra Samples: 1<unassoc-alpha>"}},
                    WriteCase{"grayAlpha8",
                              QNIColorSpace::GRAYSCALEA,
                              2,
                              QNIDataType::UINT8,
                              {},
                              {},
                              {},
                              {"Extra Samples: 1<unassoc-alpha>"}},
                    WriteCase{"multispectral5",
                              QNIColorSpace::MULTISPECTRAL,
                              5,
                              QNIDataType::UINT8,
                              with(5),
                              {},
                              {},
                              {"Extra Samples: 4<unspecified, unspecified, unspecified, "
                               "unspecified>"}},
                    WriteCase{"multispectral6",
                              QNIColorSpace::MULTISPECTRAL,
                              6,
                              QNIDataType::UINT16,
                              {},
                              {},
                              {},
                              {"Samples/Pixel: 6", "Extra Samples: 5<unspecified"}},
                    WriteCase{"cmyk8",
                              QNIColorSpace::CMYK,
                              4,
                              QNIDataType::UINT8,
                              {},
                              {},
                              {},
                              {"separated", "InkSet: 1"}},
                    WriteCase{"uint16Range",
                              QNIColorSpace::MULTISPECTRAL,
                              2,
                              QNIDataType::UINT16,
                              {},
                              {10, 5},
                              {1000, 2000},
                              {"Min Sample Value: 5", "Max Sample Value: 2000",
                               "Extra Samples: 1<unspecified>"}},
                    WriteCase{"float32Range",
                              QNIColorSpace::GRAYSCALE,
                              1,
                              QNIDataType::FLOAT32,
                              {},
                              {0.1},
                              {0.9},
                              {"Sample Format: IEEE floating point", "SMin Sample Value: 0.1",
                               "SMax Sample Value: 0.9"}},
                    WriteCase{"sint16BigEndian",
                              QNIColorSpace::GRAYSCALE,
                              1,
                              QNIDataType::SINT16,
                              with(1, QNIEndian::BIG),
                              {},
                              {},
                              {"Sample Format: signed integer"}},
                    WriteCase{"sint8",
                              QNIColorSpace::GRAYSCALE,
                              1,
                              QNIDataType::SINT8,
                              with(8),
                              {},
                              {},
                              {"AdobeDeflate"}},
                    WriteCase{"uint32BigTIFF",
                              QNIColorSpace::MULTISPECTRAL,
                              3,
                              QNIDataType::UINT32,
                              with(1, QNIEndian::LITTLE, true),
                              {},
                              {},
                              {"Bits/Sample: 32"}},
                    WriteCase{"float64BigTIFFBigEndian",
                              QNIColorSpace::RGB,
                              3,
                              QNIDataType::FLOAT64,
                              with(5, QNIEndian::BIG, true),
                              {},
                              {},
                              {"Bits/Sample: 64"}}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// JPEG is lossy, so this case cannot demand equal samples. It uses a smooth pattern, expects
// quality 95 to give a larger file than quality 10, and asks for more than 30 dB of signal to
// noise ratio on the better one.
TEST(TiffWriter, JpegCompressionTakesTheQuality) {
    RC<MemoryImage> image = MemoryImage::make(
        QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8), 64, 48,
        [](uint32_t c, uint32_t r, uint16_t b) { return smoothPattern(c, r, b, 255); });
    Bytes low, high;
    for (int quality : {10, 95}) {
        TIFFImageWriter writer;
        ASSERT_EQ(writer.initialize(image.get()), QN_STS_SUCCESS);
        writer.setCompression(TIFFImageWriter::COMPRESSION_JPEG);
        writer.setJpegQuality(quality);
        MemoryOutput stream;
        writer.setOutputStream(&stream);
        ASSERT_EQ(writer.write(QNIScene(0, 0, 64, 48, 1.0)), QN_STS_SUCCESS);
        (quality == 10 ? low : high) = stream.bytes();
    }
    EXPECT_LT(low.size(), high.size());
    TestTempDir dir;
    const std::string path = saveFile(dir, "j.tif", high);
    bool ok = false;
    EXPECT_TRUE(has(tiffinfo(path, ok), "Compression Scheme: JPEG"));
    EXPECT_TRUE(ok);
    const GdalImage back = readWithGdal(path);
    ASSERT_TRUE(back.ok);
    EXPECT_GT(psnr(*image, back, 255), 30);
}

// ---- GeoTIFF ----

TEST(TiffWriter, GeoTIFFCarriesTheScenesGeoreferenceAndNoData) {
    RC<MemoryImage> image = makeImage(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT16, 40, 30);
    // The coordinate names the centre of the top left pixel, with steps of 2 to the right and -2
    // downwards.
    QNIGeoCoord geo(500000.5, 4600000.5, 2.0, -2.0, 0, 0, nullptr);
    char* wkt = nullptr;
    {
        // The inner block ends the life of the reference system once its text is exported.
        // exportToWkt allocates the string with GDAL's allocator, so it has to be released with
        // CPLFree and not with delete.
        OGRSpatialReference srs;
        srs.importFromEPSG(32633);
        srs.exportToWkt(&wkt);
    }
    geo.setWKT(wkt);
    CPLFree(wkt);
    image->overrideGeoCoord(geo);
    // Copying the image's pixel properties gives the no-data pixel the matching type and band
    // count before its value is set to 0.
    QNIPixel noData = image->getPixelProps();
    noData.getSample(0).setValueFromDouble(0);
    image->overrideNoDataPixel(&noData);

    GeoTIFFImageWriter writer;
    ASSERT_EQ(writer.initialize(image.get()), QN_STS_SUCCESS);
    MemoryOutput stream;
    writer.setOutputStream(&stream);
    // A scene that starts at (4, 6): the file's origin moves with it, to the corner of the
    // pixel whose centre the geo coordinate names.
    ASSERT_EQ(writer.write(QNIScene(4, 6, 20, 10, 1.0)), QN_STS_SUCCESS)
        << getLastStatusString(50411);
    TestTempDir dir;
    const std::string path = saveFile(dir, "g.tif", stream.bytes());
    const std::string info = run("gdalinfo '" + path + "' 2>&1");
    EXPECT_TRUE(has(info, "Size is 20, 10")) << info;
    // Pixel (4, 6) has its centre at 500000.5 + 4 * 2 = 500008.5 and 4600000.5 - 6 * 2 =
    // 4599988.5. Half a pixel to the left and up, 1 unit each way, gives the corner 500007.5,
    // 4599989.5.
    EXPECT_TRUE(has(info, "Origin = (500007.500000000000000,4599989.500000000000000)")) << info;
    EXPECT_TRUE(has(info, "Pixel Size = (2.000000000000000,-2.000000000000000)")) << info;
    EXPECT_TRUE(has(info, "UTM zone 33N")) << info;
    EXPECT_TRUE(has(info, "NoData Value=0")) << info;
    int rc = -1;
    const std::string keys = run("listgeo '" + path + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0);
    // RasterPixelIsArea means the stored origin is a pixel's corner, which agrees with the half
    // pixel shift checked above.
    EXPECT_TRUE(has(keys, "GTRasterTypeGeoKey (Short,1): RasterPixelIsArea")) << keys;
    EXPECT_TRUE(has(keys, "ProjectedCSTypeGeoKey")) << keys;
}

// A corner of gdalinfo -json's "cornerCoordinates".
std::pair<double, double> gdalCorner(const std::string& json, const std::string& name) {
    size_t at = json.find("\"" + name + "\"");
    if (at == std::string::npos || (at = json.find('[', at)) == std::string::npos) return {};
    char* end = nullptr;
    const double x = std::strtod(json.c_str() + at + 1, &end);
    while (*end == ',' || std::isspace(static_cast<unsigned char>(*end))) ++end;
    return {x, std::strtod(end, nullptr)};
}

// A 32 x 24 RGB JPEG carrying the EXIF tags, written to the folder and opened again.
void openTaggedJpeg(TestTempDir& dir, const ExifTags& tags, RC<JpegImageReader>& reader) {
    RC<MemoryImage> image = makeImage(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 32, 24);
    image->blobs["exif"] = makeExif(tags, true);
    JpegImageWriter jpeg;
    ASSERT_EQ(jpeg.initialize(image.get(), 90, 0), QN_STS_SUCCESS);
    jpeg.setOutputFileSpec(dir.file("s.jpg").c_str());
    ASSERT_EQ(jpeg.write(QNIScene(0, 0, 32, 24, 1.0)), QN_STS_SUCCESS);
    reader = adopt(JpegImageReader::create());
    ASSERT_EQ(reader->initialize(QNFileSpec(dir.file("s.jpg").c_str()), false), QN_STS_SUCCESS);
}

// A photo turned upright (EXIF orientation 6) has only the default georeference of the turned
// picture, which is none: the file carries no GeoTIFF tags, and GDAL places its corners in
// pixels of the turned size.
TEST(TiffWriter, TurnedPhotoWithoutGeoreferenceGetsNone) {
    TestTempDir dir;
    ExifTags tags;
    tags.orientation = 6;
    RC<JpegImageReader> reader;
    ASSERT_NO_FATAL_FAILURE(openTaggedJpeg(dir, tags, reader));
    // push replaces this pointer with the filter's stage, so it has to be a plain pointer of the
    // base type, separate from the reader variable.
    QNIImageStage* stage = reader.get();
    stage->retain();  // the reference push hands over to the filter
    ASSERT_EQ(QNIApplyOrientationFilter::push(stage), QN_STS_SUCCESS);
    // turned holds a reference of its own, so the one that came with the stage from push is given
    // back on the next line.
    RC<QNIImageStage> turned(stage);
    stage->release();
    // Orientation 6 is a quarter turn, so the 32 x 24 source becomes 24 x 32. This confirms the
    // turn took place before the georeference is judged.
    ASSERT_EQ(turned->getWidth(), 24u);
    GeoTIFFImageWriter writer;
    ASSERT_EQ(writer.initialize(turned.get()), QN_STS_SUCCESS);
    writer.setOutputFileSpec(dir.file("t.tif").c_str());
    ASSERT_EQ(writer.write(QNIScene(0, 0, 24, 32, 1.0)), QN_STS_SUCCESS);
    const std::string json = run("gdalinfo -json '" + dir.file("t.tif") + "'");
    // Looks for the quoted key names, since gdalinfo leaves both entries out when a file has no
    // georeferencing.
    EXPECT_EQ(json.find("\"geoTransform\""), std::string::npos) << json;
    EXPECT_EQ(json.find("\"coordinateSystem\""), std::string::npos) << json;
    EXPECT_EQ(gdalCorner(json, "upperLeft"), std::make_pair(0.0, 0.0)) << json;
    EXPECT_EQ(gdalCorner(json, "lowerRight"), std::make_pair(24.0, 32.0)) << json;
}

// A density no device has writes no resolution.
TEST(TiffWriter, DamagedPrintDensityWritesNoResolution) {
    // The trace puts the row's densities into any failure message, as the rows share the same
    // assertions. The file must still be written without warnings; only the resolution tags are
    // left out.
    for (const PrintDensityCase& row : kDamagedDensities) {
        SCOPED_TRACE(testing::Message() << row.x << " x " << row.y);
        RC<MemoryImage> image = makeImage(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8);
        QNIMetadataEditor(image->metadata()).setPrintDensity(row.x, row.y, row.unit);
        Bytes tiff;
        ASSERT_EQ(writeTiff(*image, {}, tiff), QN_STS_SUCCESS) << getLastStatusString(50411);
        TestTempDir dir;
        const std::string path = saveFile(dir, "d.tif", tiff);
        bool ok = false;
        const std::string report = tiffinfo(path, ok);
        EXPECT_TRUE(ok) << report;
        EXPECT_FALSE(has(report, "Warning")) << report;
        EXPECT_FALSE(has(report, "Resolution")) << report;
    }
}

// ---- blobs and the EXIF merge ----

TEST(TiffWriter, BlobsTravelIntoTheirTags) {
    // Each blob is checked after extraction from the written file: XMP and IPTC by a value they
    // hold, the ICC profile byte for byte.
    RC<MemoryImage> image = makeImage(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
    const Bytes icc = readFile(std::string(kIccDir) + "srgb.icc");
    const std::string xmp =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:format>image/tiff"
        "</dc:format></rdf:Description></rdf:RDF></x:xmpmeta>";
    // One Photoshop resource: IPTC-NAA (0x0404) holding an object name.
    const Bytes iptc = {0x1C, 0x02, 0x05, 0x00, 0x04, 'T', 'e', 's', 't'};
    Bytes photoshop = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0, 0, 0, 0, uint8_t(iptc.size())};
    photoshop.insert(photoshop.end(), iptc.begin(), iptc.end());
    // Photoshop resources are padded to an even length. The data is 9 bytes, so one zero follows
    // it, while the size field in the header still says 9.
    photoshop.push_back(0);
    image->blobs["iccprofile"] = icc;
    image->blobs["xmp"] = toBytes(xmp);
    image->blobs["photoshop"] = photoshop;
    Bytes tiff;
    ASSERT_EQ(writeTiff(*image, {}, tiff), QN_STS_SUCCESS);
    TestTempDir dir;
    const std::string path = saveFile(dir, "b.tif", tiff);
    EXPECT_EQ(run("exiftool -s -s -s -XMP:Format -IPTC:ObjectName '" + path + "'"),
              "image/tiff\nTest\n");
    run("exiftool -q -b -ICC_Profile '" + path + "' > '" + path + ".icc'");
    EXPECT_EQ(readFile(path + ".icc"), icc);
}

TEST(TiffWriter, ExifMergeKeepsTheFilesOwnLayoutAndOrientation) {
    // The four combinations cross the file's format with the byte order of the EXIF blob, since
    // the merge has to rewrite offsets and values from one layout into the other.
    for (bool bigTIFF : {false, true}) {
        for (bool bigEndianExif : {false, true}) {
            RC<MemoryImage> image = makeImage(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
            ExifTags tags;
            // A width of 9999 contradicts the real 21, and orientation 6 would turn the picture.
            // If the merge copied these tags, the size line, the orientation check or the pixel
            // comparison below would fail.
            tags.width = 9999;
            tags.orientation = 6;
            image->blobs["exif"] = makeExif(tags, bigEndianExif);
            Settings s;
            s.forceBigTIFF = bigTIFF;
            s.compression = TIFFImageWriter::COMPRESSION_LZW;
            Bytes tiff;
            ASSERT_EQ(writeTiff(*image, s, tiff), QN_STS_SUCCESS) << getLastStatusString(1);
            TestTempDir dir;
            const std::string path = saveFile(dir, "e.tif", tiff);
            bool ok = false;
            const std::string report = tiffinfo(path, ok);
            EXPECT_TRUE(ok) << report;
            EXPECT_TRUE(has(report, "Image Width: 21 Image Length: 17")) << report;
            EXPECT_FALSE(has(report, "Orientation")) << report;
            EXPECT_TRUE(has(report, "Make: Quenlo")) << report;
            EXPECT_TRUE(has(report, "GPS directory within directory 0")) << report;
            EXPECT_TRUE(has(report, "EXIF directory within directory 0")) << report;
            if (!bigTIFF) {  // exiftool reads no sub-directories of BigTIFF
                EXPECT_EQ(run("exiftool -s -s -s -EXIF:Model -GPSLatitudeRef "
                              "-DateTimeOriginal '" +
                              path + "'"),
                          "Tester\nNorth\n2024:05:06 07:08:09\n");
            }
            const GdalImage back = readWithGdal(path);
            ASSERT_TRUE(back.ok);
            size_t differences = 0;
            for (uint32_t r = 0; r < 17; ++r)
                for (uint32_t c = 0; c < 21; ++c)
                    for (uint16_t b = 0; b < 3; ++b)
                        differences += back.at(c, r, b) != image->sample(c, r, b);
            EXPECT_EQ(differences, 0u);
        }
    }
}

// Here the EXIF comes from a reader stage on a real JPEG file, not from a blob set on a memory
// image. The same two conflicting tags have to stay out, while the make and the GPS directory have
// to arrive.
TEST(TiffWriter, AJpegSourcesExifJoinsWithoutItsLayoutOrOrientation) {
    TestTempDir dir;
    ExifTags tags;
    tags.width = 9999;
    tags.orientation = 6;
    RC<JpegImageReader> reader;
    ASSERT_NO_FATAL_FAILURE(openTaggedJpeg(dir, tags, reader));
    TIFFImageWriter writer;
    ASSERT_EQ(writer.initialize(reader.get()), QN_STS_SUCCESS);
    writer.setOutputFileSpec(dir.file("t.tif").c_str());
    ASSERT_EQ(writer.write(QNIScene(0, 0, 32, 24, 1.0)), QN_STS_SUCCESS);
    bool ok = false;
    const std::string report = tiffinfo(dir.file("t.tif"), ok);
    EXPECT_TRUE(ok) << report;
    EXPECT_TRUE(has(report, "Image Width: 32 Image Length: 24")) << report;
    EXPECT_FALSE(has(report, "Orientation")) << report;
    EXPECT_EQ(run("exiftool -s -s -s -EXIF:Make -GPSLatitudeRef '" + dir.file("t.tif") + "'"),
              "Quenlo\nNorth\n");
}

// ---- failures ----

TEST(TiffWriter, AFullStreamOrAnInterruptFailsTheWriteAndRemovesTheFile) {
    RC<MemoryImage> image = makeImage(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 200, 100);
    Bytes tiff;
    // The uncompressed samples alone need 200 * 100 * 3 = 60000 bytes, so a stream of 5000 is sure
    // to fill up during the write. Either of two statuses is accepted, but the message must carry
    // the TIFF prefix.
    const QNStatus full = writeTiff(*image, {}, tiff, 5000);
    EXPECT_TRUE(full == 50411 || full == 50414) << full;
    EXPECT_TRUE(has(getLastStatusString(full), "TIFF:")) << getLastStatusString(full);

    // A stream that takes nothing refuses even the header.
    EXPECT_EQ(writeTiff(*image, {}, tiff, 0), 50401);
    EXPECT_TRUE(has(getLastStatusString(50401), "Cannot write to file stream"))
        << getLastStatusString(50401);

    TestTempDir dir;
    TIFFImageWriter writer;
    ASSERT_EQ(writer.initialize(image.get()), QN_STS_SUCCESS);
    // The delegate stops the write after it has begun, and the path must no longer exist once
    // write has returned 50031.
    InterruptAt interrupt;
    interrupt.at = 2;
    writer.setInterruptDelegate(&interrupt);
    writer.setOutputFileSpec(dir.file("gone.tif").c_str());
    EXPECT_EQ(writer.write(QNIScene(0, 0, 200, 100, 1.0)), 50031);
    EXPECT_FALSE(std::filesystem::exists(dir.file("gone.tif")));
}

// ---- read back through the library's own reader ----

// A source of the row's layout with a profile, an XMP packet and an EXIF blob.
std::function<RC<MemoryImage>()> withBlobs(QNIColorSpace space, uint16_t bands, QNIDataType type) {
    return [=] {
        RC<MemoryImage> image = makeImage(space, bands, type);
        image->blobs["iccprofile"] = readFile(std::string(kIccDir) + "srgb.icc");
        image->blobs["xmp"] = toBytes("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
        image->blobs["exif"] = makeExif({});
        return image;
    };
}

// Binds the settings by value and leaves writeTiff's limit at its default, giving the two-argument
// form the rows need.
std::function<QNStatus(MemoryImage&, Bytes&)> writeWith(Settings settings) {
    return [=](MemoryImage& image, Bytes& out) { return writeTiff(image, settings, out); };
}

// What the rows share: read back with their profile, XMP packet and EXIF.
const WriterCase kTiff = {.open = openReader<TIFFImageReader, false>,
                          .suffix = ".tif",
                          .sameBlobs = {"iccprofile", "xmp"},
                          .exifMake = true};

// Each row starts from kTiff and adds its name, source and settings, so kTiff has to stay defined
// above this table. The four rows vary compression, byte order, BigTIFF and colour space together.
const WriterCase kRows[] = {
    writerRow(kTiff, "rgb8Lzw", withBlobs(QNIColorSpace::RGB, 3, QNIDataType::UINT8),
              writeWith(with(5))),
    writerRow(kTiff, "grayAlpha16DeflateBigEndian",
              withBlobs(QNIColorSpace::GRAYSCALEA, 2, QNIDataType::UINT16),
              writeWith(with(8, QNIEndian::BIG))),
    writerRow(kTiff, "multispectralFloat32BigTIFF",
              withBlobs(QNIColorSpace::MULTISPECTRAL, 4, QNIDataType::FLOAT32),
              writeWith(with(1, QNIEndian::LITTLE, true))),
    writerRow(kTiff, "cmyk8", withBlobs(QNIColorSpace::CMYK, 4, QNIDataType::UINT8),
              writeWith(with(1))),
};

INSTANTIATE_TEST_SUITE_P(Layouts, WriterBehaviour, testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Quenlo::test::tiffimagewritertest
