// The TIFF readers: the shared reader table over real and made files, then what only TIFF has.
#include <gdal.h>
#include <tiffio.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "GeoTIFFImageReader.h"
#include "QNIESRIMetadata.h"
#include "QNIExifMetadata.h"
#include "QNIGeoCoord.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataDatabase.h"
#include "QNIOStreamUtils.h"
#include "QNIPixelLookupTable.h"
#include "QNISceneBuffer.h"
#include "QNMemoryBudget.h"
#include "QNSideFiles.h"
#include "ReaderBehaviour.h"
#include "TIFFImageReader.h"
#include "TIFFReaderStatus.h"
#include "TIFFXImageReader.h"

namespace tiffreadertest {

using namespace Quenlo;
using namespace Quenlo::test;

namespace {

// Both paths are relative and go through helpers such as dataFile, fetched or variant before use.
// kLogo is the source that the commands below cut, scale and recompress; some of their windows are
// fitted to its size, such as "-srcwin 40 0 1 77" for one full column, so another image here would
// change what those tests cover.
const char* const kLogo = "usr/lib/R/site-library/terra/ex/logo.tif";
const char* const kL7 = "usr/lib/R/site-library/stars/tif/L7_ETMs.tif";

// Creates a reader of the chosen class and initializes it on the path. The caller gets a started
// stage that it owns, or null with the reason in status. The default argument lets the table rows
// name openTIFF<> as a plain function pointer, while the georeferencing test picks the other
// reader classes.
template <class Reader = TIFFXImageReader>
QNIImageStage* openTIFF(const std::string& path, QNStatus& status) {
    Reader* reader = Reader::create();
    // GeoTIFFImageReader is initialized with the file alone, the other classes with a second
    // argument. The branch has to be if constexpr: in a template the branch not taken is then not
    // instantiated, so each class needs just the overload it is called with.
    if constexpr (std::is_same_v<Reader, GeoTIFFImageReader>) {
        status = reader->initialize(QNFileSpec(path.c_str()));
    } else {
        status = reader->initialize(QNFileSpec(path.c_str()), true);
    }
    // No smart pointer owns the reader yet, so a failed one has to be released here before null is
    // returned.
    if (status) {
        reader->release();
        return nullptr;
    }
    return reader;
}

using Reader = std::unique_ptr<TIFFXImageReader, StageDeleter>;
// The cast down is valid because openTIFF without a template argument creates a TIFFXImageReader.
// On failure the result holds null, so a test has to check status before it uses the reader.
// Status is overwritten by each call and can be shared by several openings.
Reader open(const std::string& path, QNStatus& status) {
    return Reader(static_cast<TIFFXImageReader*>(openTIFF(path, status)));
}

// GDAL's decode mapped sample by sample: bilevel images widened to 0 and 255, min-is-white
// inverted within the bit depth (GDAL hands out the stored values).
std::function<Pixels(const std::string&, const QNIImageStage&)> gdalMapped(double scale,
                                                                           double invertFrom) {
    // Captures by value: the returned function is stored in the table and runs long after scale
    // and invertFrom have gone out of scope.
    return [=](const std::string& path, const QNIImageStage& stage) {
        Pixels p = gdalPixels(path, stage.getNumBands());
        for (auto& band : p.bands) {
            // An invertFrom of 0 means no inversion. Otherwise it is the highest value of the bit
            // depth: with gdalMapped(1, 7) for three bits, a stored 2 is expected as 7 - 2 = 5 and
            // a stored 7 as 0.
            for (double& v : band) v = invertFrom ? invertFrom - v * scale : v * scale;
        }
        return p;
    };
}

// A row holds a name, a callable that yields the file's path, the opener, a function giving the
// expected pixels or null, and the expected band count and sample type. In the commands {in}
// stands for the source image and {out} for the file to make. The type is the one samples are
// widened to, so a 3-bit file is listed as UINT8 and a 12-bit one as UINT16.
const ReaderCase kRows[] = {
    {"logo_rgb_lzw_strips", fetched(kLogo), openTIFF<>, nullptr, 3, QNIDataType::UINT8},
    {"l7_six_bands_deflate", fetched(kL7), openTIFF<>, nullptr, 6, QNIDataType::UINT8},
    {"elev_sint16_nodata", fetched("usr/lib/R/site-library/terra/ex/elev.tif"), openTIFF<>, nullptr,
     1, QNIDataType::SINT16},
    {"olinda_float32", fetched("usr/lib/R/site-library/stars/tif/olinda_dem_utm25s.tif"),
     openTIFF<>, nullptr, 1, QNIDataType::FLOAT32},
    {"lc_palette", fetched("usr/lib/R/site-library/stars/tif/lc.tif"), openTIFF<>, nullptr, 3,
     QNIDataType::UINT8},
    {"multipage_float64_planar",
     fetched("usr/lib/python3/dist-packages/skimage/data/multipage_rgb.tif"), openTIFF<>, nullptr,
     3, QNIDataType::FLOAT64},
    {"chessboard_uint16_big_endian",
     fetched("usr/lib/python3/dist-packages/skimage/data/chessboard_GRAY_U16B.tif"), openTIFF<>,
     nullptr, 1, QNIDataType::UINT16},
    {"tiled_lzw",
     variant("tiled_lzw.tif", kLogo,
             "gdal_translate -q -co TILED=YES -co BLOCKXSIZE=32 -co BLOCKYSIZE=16 "
             "-co COMPRESS=LZW {in} {out}"),
     openTIFF<>, nullptr, 3, QNIDataType::UINT8},
    {"planar_deflate_tiled",
     variant("planar_deflate.tif", kLogo,
             "gdal_translate -q -co INTERLEAVE=BAND -co COMPRESS=DEFLATE -co TILED=YES "
             "-co BLOCKXSIZE=16 -co BLOCKYSIZE=16 {in} {out}"),
     openTIFF<>, nullptr, 3, QNIDataType::UINT8},
    {"jpeg_ycbcr",
     variant("jpeg_ycbcr.tif", kLogo,
             "gdal_translate -q -co COMPRESS=JPEG -co PHOTOMETRIC=YCBCR {in} {out}"),
     openTIFF<>, nullptr, 3, QNIDataType::UINT8},
    {"bigtiff_tiled",
     variant("bigtiff.tif", kLogo,
             "gdal_translate -q -co BIGTIFF=YES -co TILED=YES -co BLOCKXSIZE=48 "
             "-co BLOCKYSIZE=48 {in} {out}"),
     openTIFF<>, nullptr, 3, QNIDataType::UINT8},
    {"cmyk",
     variant("cmyk.tif", kLogo,
             "gdal_translate -q -b 1 -b 2 -b 3 -b 1 -co PHOTOMETRIC=CMYK {in} {out}"),
     openTIFF<>,
     [](const std::string& path, const QNIImageStage&) {
         // With the GTIFF_RAW: prefix GDAL hands out the four stored ink bands. Without it, it
         // would convert CMYK to RGBA and the comparison would be with other values.
         return gdalPixels(path, 4, "GTIFF_RAW:");
     },
     4, QNIDataType::UINT8},
    {"rgb_alpha",
     variant("alpha.tif", kLogo,
             "gdal_translate -q -b 1 -b 2 -b 3 -b 1 -colorinterp_4 alpha {in} {out}"),
     openTIFF<>, nullptr, 4, QNIDataType::UINT8},
    {"rgb_uint16_tiled",
     variant("rgb16.tif", kLogo,
             "gdal_translate -q -ot UInt16 -scale 0 255 0 65535 -co TILED=YES "
             "-co BLOCKXSIZE=32 -co BLOCKYSIZE=16 {in} {out}"),
     openTIFF<>, nullptr, 3, QNIDataType::UINT16},
    {"two_band_float32",
     variant("two_float.tif", kLogo, "gdal_translate -q -ot Float32 -b 1 -b 3 {in} {out}"),
     openTIFF<>, nullptr, 2, QNIDataType::FLOAT32},
    // Samples of fewer bits than their type keep their values, as GDAL reads them.
    {"bilevel",
     variant("bilevel.tif", kLogo,
             "gdal_translate -q -b 1 -scale 0 255 0 1 -co NBITS=1 {in} {out}"),
     openTIFF<>, nullptr, 1, QNIDataType::UINT8},
    {"two_bit",
     variant("two_bit.tif", kLogo,
             "gdal_translate -q -b 1 -scale 0 255 0 3 -co NBITS=2 {in} {out}"),
     openTIFF<>, nullptr, 1, QNIDataType::UINT8},
    {"three_bit_rgb_tiled",
     variant("three_bit.tif", kLogo,
             "gdal_translate -q -scale 0 255 0 7 -co NBITS=3 -co TILED=YES -co BLOCKXSIZE=16 "
             "-co BLOCKYSIZE=16 {in} {out}"),
     openTIFF<>, nullptr, 3, QNIDataType::UINT8},
    {"four_bit",
     variant("four_bit.tif", kLogo,
             "gdal_translate -q -b 1 -scale 0 255 0 15 -co NBITS=4 {in} {out}"),
     openTIFF<>, nullptr, 1, QNIDataType::UINT8},
    {"five_bit_planar",
     variant("five_bit.tif", kLogo,
             "gdal_translate -q -scale 0 255 0 31 -co NBITS=5 -co INTERLEAVE=BAND {in} {out}"),
     openTIFF<>, nullptr, 3, QNIDataType::UINT8},
    {"six_bit",
     variant("six_bit.tif", kLogo,
             "gdal_translate -q -b 1 -scale 0 255 0 63 -co NBITS=6 {in} {out}"),
     openTIFF<>, nullptr, 1, QNIDataType::UINT8},
    {"seven_bit_rgb",
     variant("seven_bit.tif", kLogo, "gdal_translate -q -scale 0 255 0 127 -co NBITS=7 {in} {out}"),
     openTIFF<>, nullptr, 3, QNIDataType::UINT8},
    {"min_is_white_three_bit",
     variant("min_is_white3.tif", kLogo,
             "gdal_translate -q -b 1 -scale 0 255 0 7 -co NBITS=3 "
             "-co PHOTOMETRIC=MINISWHITE {in} {out}"),
     openTIFF<>, gdalMapped(1, 7), 1, QNIDataType::UINT8},
    {"twelve_bit_planar",
     variant("twelve_bit.tif", kLogo,
             "gdal_translate -q -ot UInt16 -scale 0 255 0 4095 -co NBITS=12 "
             "-co INTERLEAVE=BAND {in} {out}"),
     openTIFF<>, nullptr, 3, QNIDataType::UINT16},
    {"ten_bit",
     variant("ten_bit.tif", kLogo,
             "gdal_translate -q -ot UInt16 -scale 0 255 0 1023 -co NBITS=10 {in} {out}"),
     openTIFF<>, nullptr, 3, QNIDataType::UINT16},
    {"min_is_white",
     variant("min_is_white.tif", kLogo,
             "gdal_translate -q -b 1 -co PHOTOMETRIC=MINISWHITE {in} {out}"),
     openTIFF<>, gdalMapped(1, 255), 1, QNIDataType::UINT8},
    {"min_is_white_four_bit",
     variant("min_is_white4.tif", kLogo,
             "gdal_translate -q -b 1 -scale 0 255 0 15 -co NBITS=4 "
             "-co PHOTOMETRIC=MINISWHITE {in} {out}"),
     openTIFF<>, gdalMapped(1, 15), 1, QNIDataType::UINT8},
    // Sparse files: GDAL leaves out blocks of nothing but 0, or of the no-data value, giving
    // them no bytes; they read as that value.
    {"sparse_tiles",
     variant("sparse_tiles.tif", kLogo,
             "gdal_translate -q -a_nodata none -srcwin -200 -100 600 400 -co TILED=YES "
             "-co BLOCKXSIZE=64 -co BLOCKYSIZE=64 -co SPARSE_OK=TRUE {in} {out}"),
     openTIFF<>, nullptr, 3, QNIDataType::UINT8},
    {"sparse_tiles_nodata_planar",
     variant("sparse_tiles_nodata.tif", kLogo,
             "gdal_translate -q -a_nodata 7 -srcwin -200 -100 600 400 -co TILED=YES "
             "-co BLOCKXSIZE=64 -co BLOCKYSIZE=64 -co INTERLEAVE=BAND -co COMPRESS=DEFLATE "
             "-co SPARSE_OK=TRUE {in} {out}"),
     openTIFF<>, nullptr, 3, QNIDataType::UINT8},
    {"sparse_strips_nodata_int16",
     variant("sparse_strips_nodata.tif", kLogo,
             "gdal_translate -q -ot Int16 -a_nodata -300 -srcwin 0 -150 101 400 "
             "-co BLOCKYSIZE=16 -co SPARSE_OK=TRUE {in} {out}"),
     openTIFF<>, nullptr, 3, QNIDataType::SINT16},
    {"sparse_four_bit",
     variant("sparse_four_bit.tif", kLogo,
             "gdal_translate -q -b 1 -scale 0 255 0 15 -a_nodata none -srcwin -50 -50 300 200 "
             "-co NBITS=4 -co TILED=YES -co BLOCKXSIZE=32 -co BLOCKYSIZE=32 -co SPARSE_OK=TRUE "
             "{in} {out}"),
     openTIFF<>, nullptr, 1, QNIDataType::UINT8},
};

// The row's name becomes part of the test's name, so names must be unique within the table and
// made of letters, digits and underscores, or GoogleTest rejects them.
INSTANTIATE_TEST_SUITE_P(Files, ReaderBehaviour, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Returns the input format recorded in the image's metadata as a string of its own. When the
// getter leaves the pointer null the result is empty, since building a std::string from null is
// undefined.
std::string inputFormat(const QNIImage& image) {
    const char* text = nullptr;
    QNIMetadataAcc(image.getMetadata()).get_input_format(text);
    return text ? text : "";
}

// Georeferencing equals GDAL's geotransform (upper-left pixel centre, resolutions, rotations).
TEST(TIFFGeoreferencing, EqualsGDAL) {
    for (const char* rel : {kL7, "usr/lib/R/site-library/terra/ex/elev.tif",
                            "usr/lib/R/site-library/stars/tif/olinda_dem_utm25s.tif"}) {
        const std::string path = dataFile(rel);
        if (!std::filesystem::exists(path)) QN_MISSING_FIXTURE() << "test file not available";
        QNStatus status = 0;
        Reader reader = open(path, status);
        ASSERT_EQ(status, 0u) << getLastStatusString(status);
        // GDAL opens nothing until its drivers are registered. Repeating the call on each pass of
        // the loop does no harm.
        GDALAllRegister();
        GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
        ASSERT_NE(ds, nullptr);
        // GDAL's six numbers are the x of the outer corner, the x step per column, the x step per
        // row, then the same three for y. The corner is that of the upper-left pixel, not its
        // centre.
        double gt[6];
        ASSERT_EQ(GDALGetGeoTransform(ds, gt), CE_None);
        GDALClose(ds);
        const QNIGeoCoord& geo = reader->getGeoCoord();
        EXPECT_FALSE(reader->isGeoCoordImplicit()) << rel;
        // The reader reports pixel centres, so half a column step and half a row step are added to
        // GDAL's corner. With pixels of 28.5 and no rotation the centre lies 14.25 to the right of
        // the corner. For y the row step gt[5] is negative in a north-up image, which moves the
        // centre down.
        EXPECT_NEAR(geo.getX(), gt[0] + gt[1] / 2 + gt[2] / 2, 1e-6) << rel;
        EXPECT_NEAR(geo.getY(), gt[3] + gt[4] / 2 + gt[5] / 2, 1e-6) << rel;
        EXPECT_NEAR(geo.getXRes(), gt[1], 1e-12) << rel;
        // Compared with its sign: in a north-up image the y resolution is negative, as gt[5] is.
        EXPECT_NEAR(geo.getYRes(), gt[5], 1e-12) << rel;
        EXPECT_NE(geo.getWKT(), nullptr) << rel;
        EXPECT_EQ(inputFormat(*reader), "GeoTIFF") << rel;
    }
}

// A world file beside a GeoTIFF wins, except for the reader that never looks for one.
TEST(TIFFGeoreferencing, WorldFileWins) {
    const std::string source = dataFile(kL7);
    if (!std::filesystem::exists(source)) QN_MISSING_FIXTURE() << "test file not available";
    const std::string dir = workDir("worldfile");
    const std::string path = dir + "/l7.tif";
    // The image is copied into a work folder so that a world file can be put beside it without
    // touching the source. Overwriting lets the test run again in a folder left by an earlier run.
    std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
    { std::ofstream(dir + "/l7.tfw") << "2\n0\n0\n-2\n1000\n5000\n"; }
    QNStatus status = 0;
    Reader withWorld = open(path, status);
    ASSERT_EQ(status, 0u);
    // A world file holds x step, two rotations, y step, then x and y of the upper-left pixel's
    // centre. The 1000 is therefore expected unchanged, with no half pixel added as for GDAL's
    // corner.
    EXPECT_EQ(withWorld->getGeoCoord().getX(), 1000);
    EXPECT_EQ(withWorld->getGeoCoord().getXRes(), 2);
    EXPECT_EQ(inputFormat(*withWorld), "TIFF w/ World File");

    // The world file still lies beside the image here, so the resolution of 28.5 instead of 2
    // shows that this reader took the file's own tags. StagePtr is used because this object is not
    // a TIFFXImageReader and must not go through open's cast.
    StagePtr geoOnly(openTIFF<GeoTIFFImageReader>(path, status));
    ASSERT_EQ(status, 0u);
    EXPECT_NEAR(geoOnly->getGeoCoord().getXRes(), 28.5, 1e-6);
    EXPECT_EQ(inputFormat(*geoOnly), "GeoTIFF");

    // Without GeoTIFF tags honoured, only the world file georeferences.
    std::filesystem::remove(dir + "/l7.tfw");
    StagePtr plain(openTIFF<TIFFImageReader>(path, status));
    ASSERT_EQ(status, 0u);
    EXPECT_TRUE(plain->isGeoCoordImplicit());
    EXPECT_EQ(inputFormat(*plain), "TIFF");
}

// Files written here through libtiff with one property set as the row says.
struct Synthetic {
    // Used both as the test's name and as the file's name. Two rows of one name would write the
    // same file, and a character that GoogleTest does not accept in names would break the suite.
    const char* name;
    uint16_t photometric;
    uint16_t bits;
    uint16_t samples;
    uint16_t sampleFormat;
    uint16_t compression;
    // Whether a colour map is written. The map has equal red, green and blue, so a palette image
    // with it is a gray one.
    bool colormap;
    QNStatus status;  // of initialize
};

// GoogleTest finds this function by the argument's type and prints the row's name in failures,
// instead of the bytes of the struct.
void PrintTo(const Synthetic& s, std::ostream* os) { *os << s.name; }

// Writes a small image with the row's tags and returns its path, or an empty path when the file
// cannot be created. The extra callback runs after the common tags and before the first scanline,
// so it can add tags or replace those already set. A second call with the same name replaces the
// file.
std::string writeSynthetic(const Synthetic& s, const std::function<void(TIFF*)>& extra = {}) {
    const std::string path = workDir("synthetic") + "/" + s.name + ".tif";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return {};
    // Nine columns do not fill whole bytes at low depths: at 1 bit a row takes 2 bytes and at 2
    // bits it takes 3. Five rows in strips of two give three strips, the last with a single row.
    const uint32_t w = 9, h = 5;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, s.samples);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, s.sampleFormat);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2u);
    // libtiff expects one map entry for each value of the bit depth, 256 for 8 bits, and takes
    // that count from BITSPERSAMPLE, which therefore has to be set first. The cap at 16 keeps the
    // shift defined and the map small for the rows of 17 to 64 bits.
    std::vector<uint16_t> map(size_t(1) << std::min<uint16_t>(s.bits, 16));
    // For 8 bits the factor 257 spreads the entries over the full 16-bit range: entry 1 is 257 and
    // entry 255 is 65535. With a 16-bit map the product wraps, so entry 256 is 65792 - 65536 =
    // 256.
    for (size_t i = 0; i < map.size(); ++i) map[i] = uint16_t(i * 257u);
    if (s.colormap) TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    if (extra) extra(tiff);
    // The size follows from width, depth and samples per pixel, so it is asked for after those
    // tags and after extra, which may change them. The lower bound of 1 on the next line keeps the
    // buffer from being empty should libtiff give 0.
    const tmsize_t row = TIFFScanlineSize(tiff);
    std::vector<uint8_t> line(size_t(std::max<tmsize_t>(row, 1)));
    for (uint32_t r = 0; r < h; ++r) {
        for (size_t i = 0; i < line.size(); ++i) line[i] = uint8_t(i * 37 + r * 11);
        TIFFWriteScanline(tiff, line.data(), r, 0);
    }
    TIFFClose(tiff);
    return path;
}

class TIFFSynthetic : public ::testing::TestWithParam<Synthetic> {};

TEST_P(TIFFSynthetic, InitializeStatus) {
    const Synthetic& s = GetParam();
    const std::string path = writeSynthetic(s);
    ASSERT_FALSE(path.empty());
    QNStatus status = 0;
    Reader reader = open(path, status);
    EXPECT_EQ(status, s.status) << getLastStatusString(status);
    if (status) {
        // A refused file must also give a code that the status texts know, so that a user is told
        // more than a number.
        EXPECT_STRNE(getRawStatusString(status), "unknown status");
    }
}

// Each row sets the tags of one file and the status that initialize must give for it. Depths from
// 1 to 16 bits are accepted for unsigned samples, which is why bits2 opens while bits17 and bits24
// do not; 16-bit floats and 64-bit integers are refused although their sizes are whole bytes.
// YCbCr is refused here with LZW, while the JPEG-coded YCbCr file of the table above opens.
const Synthetic kSynthetic[] = {
    {"gray8", PHOTOMETRIC_MINISBLACK, 8, 1, SAMPLEFORMAT_UINT, COMPRESSION_NONE, false, 0},
    {"mask", PHOTOMETRIC_MASK, 1, 1, SAMPLEFORMAT_UINT, COMPRESSION_NONE, false,
     QN_STS_TIFF_UNSUPPORTED_COLORSPACE},
    {"ycbcr_lzw", PHOTOMETRIC_YCBCR, 8, 3, SAMPLEFORMAT_UINT, COMPRESSION_LZW, false,
     QN_STS_TIFF_UNSUPPORTED_COLORSPACE},
    {"cielab", PHOTOMETRIC_CIELAB, 8, 3, SAMPLEFORMAT_UINT, COMPRESSION_NONE, false,
     QN_STS_TIFF_UNSUPPORTED_COLORSPACE},
    {"bits2", PHOTOMETRIC_MINISBLACK, 2, 1, SAMPLEFORMAT_UINT, COMPRESSION_NONE, false, 0},
    {"bits17", PHOTOMETRIC_MINISBLACK, 17, 1, SAMPLEFORMAT_UINT, COMPRESSION_NONE, false,
     QN_STS_TIFF_UNSUPPORTED_BPS},
    {"bits24", PHOTOMETRIC_MINISBLACK, 24, 1, SAMPLEFORMAT_UINT, COMPRESSION_NONE, false,
     QN_STS_TIFF_UNSUPPORTED_BPS},
    {"float16", PHOTOMETRIC_MINISBLACK, 16, 1, SAMPLEFORMAT_IEEEFP, COMPRESSION_NONE, false,
     QN_STS_TIFF_UNSUPPORTED_BPS},
    {"int64", PHOTOMETRIC_MINISBLACK, 64, 1, SAMPLEFORMAT_INT, COMPRESSION_NONE, false,
     QN_STS_TIFF_UNSUPPORTED_BPS},
    {"complex", PHOTOMETRIC_MINISBLACK, 32, 1, SAMPLEFORMAT_COMPLEXINT, COMPRESSION_NONE, false,
     QN_STS_TIFF_INTERNAL_ERROR},
    {"palette_gray16", PHOTOMETRIC_PALETTE, 16, 1, SAMPLEFORMAT_UINT, COMPRESSION_NONE, true, 0},
    // libtiff reads a palette image without colour map as gray.
    {"palette_without_map", PHOTOMETRIC_PALETTE, 8, 1, SAMPLEFORMAT_UINT, COMPRESSION_NONE, false,
     0},
};

INSTANTIATE_TEST_SUITE_P(Files, TIFFSynthetic, ::testing::ValuesIn(kSynthetic),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TIFFReaderStatus, FilesThatAreNotTIFF) {
    const std::string dir = workDir("not_tiff");
    // Both streams are temporaries that close at the end of their statements, so the text is on
    // disk before a reader opens it. The second statement leaves a file of zero bytes.
    std::ofstream(dir + "/text.tif") << "this is not a TIFF file at all";
    std::ofstream(dir + "/empty.tif");
    struct Case {
        // A path with no file gives the status of a file that cannot be opened. Files that exist
        // but hold no TIFF header get past that and fail with libtiff's own text.
        std::string path;
        QNStatus status;
        const char* text;  // start of the status text
    } const cases[] = {
        {dir + "/missing.tif", QN_STS_CANNOT_OPEN_FILE, "cannot open file - "},
        {dir + "/text.tif", QN_STS_TIFF_INTERNAL_ERROR_TEXT, "TIFF: internal error - "},
        {dir + "/empty.tif", QN_STS_TIFF_INTERNAL_ERROR_TEXT, "TIFF: internal error - "},
    };
    for (const Case& c : cases) {
        QNStatus status = 0;
        Reader reader = open(c.path, status);
        EXPECT_EQ(status, c.status) << c.path;
        // Searching backwards from position 0 can match at position 0 alone, so this checks that
        // the text begins with c.text. What follows the prefix depends on the file and is left
        // free.
        EXPECT_EQ(std::string(getLastStatusString(status)).rfind(c.text, 0), 0u)
            << getLastStatusString(status);
    }
}

// A file of one strip or tile holding `bytes` coded bytes of a gray 8-bit image of the declared
// size, its data written raw through libtiff as a cut file would hold it.
std::string oneBlock(const char* name, uint32_t width, uint32_t height, uint16_t compression,
                     bool tiled, const std::vector<uint8_t>& bytes) {
    const std::string path = workDir("bombs") + "/" + name + ".tif";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return {};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    if (tiled) {
        // One tile covers the whole image. TIFF wants tile sides that are multiples of 16, so
        // callers that ask for a tile must pass such sizes: 30000 is 1875 x 16 and 304 is 19 x 16.
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, height);
        // Writing raw bypasses the encoder: the bytes go to the file as given and their number
        // becomes the block's byte count, even when they decode to far less than the declared
        // size. The cast is needed because libtiff takes a pointer to non-const data.
        TIFFWriteRawTile(tiff, 0, const_cast<uint8_t*>(bytes.data()), tmsize_t(bytes.size()));
    } else {
        // With as many rows per strip as the image has, strip 0 is declared to hold the whole
        // image.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
        TIFFWriteRawStrip(tiff, 0, const_cast<uint8_t*>(bytes.data()), tmsize_t(bytes.size()));
    }
    TIFFClose(tiff);
    return path;
}

// `rows` zero rows of `width` bytes through zlib at its best level.
std::vector<uint8_t> deflatedZeros(uint32_t width, uint32_t rows) {
    // Runs of zeros come close to the best ratio Deflate can reach, about 1032 to 1. The 9,000,000
    // zeros of flat_deflate shrink to roughly 9 KB and still fill their image, while the 4,000,000
    // of deflate_strip shrink to about 4 KB for an image that needs 1,000,000,000,000 bytes.
    const std::vector<uint8_t> raw(size_t(width) * rows, 0);
    // The bound is large enough for data that does not compress at all, so compress2 cannot run
    // out of room. It takes size as the capacity and sets it to the length written, which the
    // resize below relies on.
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> out(size);
    compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9);
    out.resize(size);
    return out;
}

// Cut bombs whose own sizes show they cannot hold the image they declare are refused at the
// opening, naming what the image needs and the file holds; a flat image that compresses about as
// well as its codec can, and a codec of no useful bound, still open.
TEST(TIFFReaderStatus, FilesTooSmallForTheirSize) {
    // Far too few bytes for the images they are put in. PackBits yields at most 128 bytes from 2,
    // so 4000 bytes give no more than 256,000 samples, and 3000 x 3000 pixels need 9,000,000.
    const std::vector<uint8_t> some(4000, 0x55);
    struct Case {
        const char* name;
        std::string path;
        QNStatus status;
        // The default of -1 skips the pixel check. It suits the rows whose files are refused and
        // those whose data would not decode, such as the JPEG strip filled with 0x55.
        double value = -1;  // every sample of a corner, when not negative
    } const cases[] = {
        {"deflate_strip",
         oneBlock("deflate_strip", 1000000, 1000000, COMPRESSION_ADOBE_DEFLATE, false,
                  deflatedZeros(1000000, 4)),
         QN_STS_CANNOT_READ_FILE},
        // libtiff splits one uncompressed strip into strips of a row each.
        {"plain_strip", oneBlock("plain_strip", 1000000, 1000000, COMPRESSION_NONE, false, some),
         QN_STS_CANNOT_READ_FILE},
        {"lzw_tile", oneBlock("lzw_tile", 30000, 30000, COMPRESSION_LZW, true, some),
         QN_STS_CANNOT_READ_FILE},
        {"packbits_strip",
         oneBlock("packbits_strip", 3000, 3000, COMPRESSION_PACKBITS, false, some),
         QN_STS_CANNOT_READ_FILE},
        {"flat_deflate",
         oneBlock("flat_deflate", 3000, 3000, COMPRESSION_ADOBE_DEFLATE, false,
                  deflatedZeros(3000, 3000)),
         QN_STS_SUCCESS},
        {"jpeg_unbounded", oneBlock("jpeg_unbounded", 3000, 3000, COMPRESSION_JPEG, false, some),
         QN_STS_SUCCESS},
        // Tiles left out of a sparse file need no bytes.
        {"sparse_deflate_tiles",
         madeFile("sparse_large.tif",
                  "gdal_create -q -of GTiff -outsize 20000 20000 -co TILED=YES "
                  "-co COMPRESS=DEFLATE -co SPARSE_OK=TRUE {out}"),
         QN_STS_SUCCESS, 0},
        {"sparse_deflate_tiles_nodata",
         madeFile("sparse_large_nodata.tif",
                  "gdal_create -q -of GTiff -outsize 20000 20000 -bands 2 -ot UInt16 "
                  "-a_nodata 500 -co TILED=YES -co COMPRESS=DEFLATE -co SPARSE_OK=TRUE {out}"),
         QN_STS_SUCCESS, 500},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.path.empty()) << c.name;
        QNStatus status = 0;
        Reader reader = open(c.path, status);
        EXPECT_EQ(status, c.status) << c.name << ": " << getLastStatusString(status);
        if (c.status == QN_STS_CANNOT_READ_FILE) {
            // The text is checked for the part that tells the size of the file, since the status
            // alone would not show that the size check refused it.
            EXPECT_NE(std::string(getLastStatusString(status)).find("the file holds"),
                      std::string::npos)
                << c.name << ": " << getLastStatusString(status);
        }
        if (c.value >= 0 && reader) {
            // Reads the last 10 columns of the first 300 rows, 3000 samples a band, so the count
            // below must be 3000. The corner lies in the last column of tiles, which the image
            // fills only in part, and no stored tile stands behind it: the value has to come from
            // the no-data tag, or be 0 without one.
            const Pixels corner = readScene(*reader, QNIScene(19990, 0, 10, 300, 1.0));
            ASSERT_EQ(corner.status, QN_STS_SUCCESS) << c.name;
            for (const auto& band : corner.bands)
                EXPECT_EQ(std::count(band.begin(), band.end(), c.value), 3000) << c.name;
        }
    }
}

// A strip whose data lies past the end of the file fails that strip with its number.
TEST(TIFFReaderStatus, ShortBlockNamesIt) {
    const std::string source = dataFile(kLogo);
    if (!std::filesystem::exists(source)) QN_MISSING_FIXTURE() << "test file not available";
    const std::string path = madeFile("uncompressed.tif", "gdal_translate -q " + source + " {out}");
    ASSERT_FALSE(path.empty());
    std::vector<uint8_t> bytes = readFile(path);
    // GDAL writes the directory first and the strips after it: cutting loses the last strips.
    ASSERT_GT(bytes.size(), 4000u);
    // The directory at the front survives with its strip offsets and byte counts unchanged. The
    // file still opens, and the loss shows when a strip beyond the cut is read.
    bytes.resize(bytes.size() / 2);
    const std::string cut = workDir("short") + "/cut.tif";
    writeFile(cut, bytes);
    QNStatus status = 0;
    Reader reader = open(cut, status);
    ASSERT_EQ(status, 0u) << getLastStatusString(status);
    const Pixels got = readAll(*reader);
    // The whole read must report the failure instead of handing out partly filled pixels as a
    // success. The text must name the strip, which tells a user how far the file is intact.
    EXPECT_EQ(got.status, QN_STS_TIFF_INTERNAL_ERROR_TEXT);
    EXPECT_NE(std::string(getLastStatusString(got.status)).find("strip "), std::string::npos)
        << getLastStatusString(got.status);
}

// A one-column image of fewer bits than a byte takes a byte a row packed as widened: its
// samples are still taken out of their bits.
TEST(TIFFReaderRows, OneColumnOfPackedSamples) {
    const std::string logo = fetchedPath(kLogo);
    if (logo.empty()) QN_MISSING_FIXTURE() << "test file not available";
    // At these depths a row of one sample has the same size packed and widened: 1 and 4 bits take
    // one byte, and 12 bits take two, as a 16-bit sample does. Comparing row sizes therefore
    // cannot tell whether unpacking is needed. A 4-bit 15 is stored as 0xf0 and would read as 240
    // if its byte were taken as it stands.
    const std::pair<const char*, const char*> cases[] = {
        {"one_column1.tif", "-scale 0 255 0 1 -co NBITS=1"},
        {"one_column4.tif", "-scale 0 255 0 15 -co NBITS=4"},
        {"one_column12.tif", "-ot UInt16 -scale 0 255 0 4095 -co NBITS=12"}};
    for (const auto& [name, options] : cases) {
        const std::string path =
            madeFile(name, std::string("gdal_translate -q -b 1 -srcwin 40 0 1 77 ") + options +
                               " " + logo + " {out}");
        ASSERT_FALSE(path.empty());
        QNStatus status = 0;
        Reader reader = open(path, status);
        ASSERT_EQ(status, 0u) << options << ": " << getLastStatusString(status);
        expectSamePixels(readAll(*reader), gdalPixels(path, 1), options);
    }
}

// Signed samples of fewer bits than their type are two's complement in those bits: widened, they
// keep their sign (GDAL hands out the bit patterns unsigned).
TEST(TIFFReaderRows, SignedPackedSamplesKeepTheirSign) {
    // Samples are packed from the high bits down. In 4 bits 0x7f gives 7 and 15, and 15 - 16 = -1.
    // In 12 bits the bytes 01 7f 80 give 0x017 = 23 and 0xf80 = 3968, and 3968 - 4096 = -128. Both
    // sign cases occur in each depth, including the lowest 4-bit value -8 from 0x8.
    const uint8_t bytes[12] = {0x01, 0x7f, 0x80, 0xff, 0x9a, 0xbc,
                               0xde, 0xf0, 0x12, 0x34, 0x56, 0x78};
    const struct {
        uint16_t bits;
        QNIDataType type;
        std::vector<double> first;  // the first row's eight samples
    } cases[] = {
        {4, QNIDataType::SINT8, {0, 1, 7, -1, -8, 0, -1, -1}},
        {12, QNIDataType::SINT16, {23, -128, -7, -1348, -529, 18, 837, 1656}},
    };
    for (const auto& c : cases) {
        const std::string path = workDir("signed") + "/signed" + std::to_string(c.bits) + ".tif";
        TIFF* tiff = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tiff, nullptr);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 8u);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1u);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, c.bits);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1u);
        // libtiff takes a writable buffer, so the row is a copy of the constant bytes. Eight
        // samples of 12 bits use all 12 bytes; at 4 bits libtiff takes the first 4 and leaves the
        // rest.
        std::vector<uint8_t> line(bytes, bytes + sizeof bytes);
        TIFFWriteScanline(tiff, line.data(), 0, 0);
        TIFFClose(tiff);
        QNStatus status = 0;
        Reader reader = open(path, status);
        ASSERT_EQ(status, 0u) << getLastStatusString(status);
        EXPECT_EQ(reader->getDataType(), c.type);
        // The precision keeps the stored depth, 4 or 12, although the sample type is the wider one
        // the values are handed out in.
        EXPECT_EQ(reader->getPixelProps().getSample(0).getPrecision(), c.bits);
        const Pixels got = readAll(*reader);
        ASSERT_EQ(got.status, 0u) << getLastStatusString(got.status);
        EXPECT_EQ(got.bands[0], c.first) << c.bits << " bits";
    }
}

// A strip or tile above the light size of the memory budget is granted by it for the length of a
// read: the read waits for it, fails naming its bytes when it cannot have them, and gives them
// back at its end; blocks within the light size take nothing.
TEST(TIFFReaderStatus, BlocksAboveAStripAreGrantedForTheirRead) {
    // The budget belongs to the whole process. Its admission and limit are saved here and set back
    // after the loop, because the tests that follow use the same object.
    QNMemoryBudget& budget = QNMemoryBudget::process();
    const QNMemoryBudget::Admission old = budget.getAdmission();
    QNMemoryBudget::Admission admission = old;
    // Without a wait, a read that cannot have its bytes fails at once instead of holding up the
    // test.
    admission.wait = std::chrono::milliseconds(0);
    // Divides the cases: 200 x 200 = 40,000 bytes stays below this size and takes no grant, while
    // 400 x 300 = 120,000 and 304 x 304 = 92,416 lie above it and need one.
    admission.lightBytes = 50000;
    budget.setAdmission(admission);
    const uint64_t oldLimit = budget.getLimit();
    // One mebibyte is room enough for either of the larger blocks when nobody else holds anything.
    budget.setLimit(1u << 20);
    const struct {
        const char* name;
        uint32_t width, height;
        bool tiled;
        // The bytes the budget must show as held between readBegin and readEnd: width times height
        // of the block for one 8-bit band, or 0 for a block within the light size.
        uint64_t held;
        const char* says;
    } cases[] = {
        {"strip", 400, 300, false, 120000, "a TIFF strip: 120000 bytes needed"},
        {"tile", 304, 304, true, 92416, "a TIFF tile: 92416 bytes needed"},
        {"light strip", 200, 200, false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path =
            oneBlock((std::string("granted_") + c.name).c_str(), c.width, c.height,
                     COMPRESSION_ADOBE_DEFLATE, c.tiled, deflatedZeros(c.width, c.height));
        ASSERT_FALSE(path.empty());
        QNStatus status = 0;
        Reader reader = open(path, status);
        ASSERT_EQ(status, 0u) << getLastStatusString(status);
        const QNIScene scene(0, 0, c.width, c.height, 1.0);
        QNISceneBuffer buffer(reader->getPixelProps(), c.width, c.height);
        // The grant is taken by readBegin, before a strip is asked for, which the next check
        // shows. It stays until readEnd, so the calls have to keep this order.
        ASSERT_EQ(reader->readBegin(reader->getPixelProps(), scene), 0u);
        EXPECT_EQ(budget.getHeld(), c.held);
        ASSERT_EQ(reader->readStrip(buffer, reader->getStripScene(0)), 0u);
        ASSERT_EQ(reader->readEnd(), 0u);
        EXPECT_EQ(budget.getHeld(), 0u);
        // Takes the whole limit, so that nothing is left for the reader. The two larger blocks are
        // then refused, and the light strip still reads because it does not ask.
        QNMemoryBudget::Grant others = budget.take(1u << 20, 1u << 20);
        const Pixels refused = readAll(*reader);
        if (c.held == 0) {
            EXPECT_EQ(refused.status, 0u) << getLastStatusString(refused.status);
        } else {
            ASSERT_EQ(refused.status, QN_STS_MEMORY_NOT_GRANTED);
            const std::string text = getLastStatusString(refused.status);
            EXPECT_NE(text.find(c.says), std::string::npos) << text;
        }
        // Assigning an empty grant gives the bytes back. The same reader must then succeed, which
        // shows that a refusal leaves it usable.
        others = QNMemoryBudget::Grant();
        const Pixels again = readAll(*reader);
        ASSERT_EQ(again.status, 0u) << getLastStatusString(again.status);
        EXPECT_EQ(again.bands[0][c.width * c.height - 1], 0.0);
    }
    budget.setLimit(oldLimit);
    budget.setAdmission(old);
}

// Reads of two rows each, as a magnified-down read makes them, with the band order changing
// between reads: blocks kept from one read serve the next and equal a whole read, for tiles,
// separate planes and packed samples.
TEST(TIFFReaderRows, TwoRowReadsEqualWholeRead) {
    const std::string logo = fetchedPath(kLogo);
    if (logo.empty()) QN_MISSING_FIXTURE() << "test file not available";
    const std::string files[] = {
        madeFile("tiled_lzw.tif",
                 "gdal_translate -q -co TILED=YES -co BLOCKXSIZE=32 "
                 "-co BLOCKYSIZE=16 -co COMPRESS=LZW " +
                     logo + " {out}"),
        madeFile("planar_deflate.tif",
                 "gdal_translate -q -co INTERLEAVE=BAND -co COMPRESS=DEFLATE "
                 "-co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16 " +
                     logo + " {out}"),
        madeFile("bilevel_strips.tif",
                 "gdal_translate -q -b 1 -scale 0 255 0 1 -co NBITS=1 "
                 "-co BLOCKYSIZE=8 " +
                     logo + " {out}")};
    for (const std::string& path : files) {
        ASSERT_FALSE(path.empty());
        QNStatus status = 0;
        Reader reader = open(path, status);
        ASSERT_EQ(status, 0u) << path << ": " << getLastStatusString(status);
        const Pixels all = readAll(*reader);
        const uint16_t n = reader->getNumBands();
        std::vector<uint16_t> reversed(n);
        // For three bands the order becomes 2, 1, 0, so band b of a reversed read has to equal
        // band n - 1 - b of the whole read.
        for (uint16_t b = 0; b < n; ++b) reversed[b] = uint16_t(n - 1 - b);
        // Starting at column 3 makes the reads begin inside a tile and, in the bilevel file,
        // inside a byte. The width is reduced by the same 3 to stay within the image.
        const uint32_t width = reader->getWidth() - 3;
        // Steps of three with two rows read leave a row out each time and shift the pair against
        // the blocks. Row 15 reads rows 15 and 16, which lie in two rows of blocks in all three
        // files. The odd starting rows 3, 9, 15 and so on use the reversed order, so the order
        // changes on each read.
        for (uint32_t row = 0; row + 2 <= reader->getHeight(); row += 3) {
            const bool reverse = row % 2 == 1;
            const Pixels got = readScene(*reader, QNIScene(3, row, width, 2, 1.0),
                                         reverse ? reversed : std::vector<uint16_t>{});
            ASSERT_EQ(got.status, 0u) << path << " row " << row;
            for (uint16_t b = 0; b < n; ++b) {
                const std::vector<double>& want = all.bands[reverse ? n - 1 - b : b];
                for (uint32_t r = 0; r < 2; ++r)
                    for (uint32_t c = 0; c < width; ++c)
                        ASSERT_EQ(got.bands[b][size_t(r) * width + c],
                                  want[size_t(row + r) * all.width + c + 3])
                            << path << " row " << row + r << " column " << c + 3 << " band " << b;
            }
        }
    }
}

// Rows that the kept blocks serve leave the file alone: they are read with the file moved away
// (a file stream that cannot be opened waits for its file for minutes before it gives up).
TEST(TIFFReaderRows, KeptBlocksServeWithoutTheFile) {
    const std::string logo = fetchedPath(kLogo);
    if (logo.empty()) QN_MISSING_FIXTURE() << "test file not available";
    const std::string path = madeFile("tiled_kept.tif",
                                      "gdal_translate -q -co TILED=YES -co BLOCKXSIZE=32 "
                                      "-co BLOCKYSIZE=16 " +
                                          logo + " {out}");
    ASSERT_FALSE(path.empty());
    QNStatus status = 0;
    Reader reader = open(path, status);
    ASSERT_EQ(status, 0u) << getLastStatusString(status);
    // The last read of this test takes rows 16 and 17, so the image must reach that far.
    ASSERT_GT(reader->getHeight(), 18u);
    const Pixels all = readAll(*reader);
    ASSERT_EQ(all.status, 0u);
    const uint32_t width = reader->getWidth();
    // Reads rows 0 and 1, which lie in the first row of tiles. Those tiles also hold rows 2 to 15,
    // so the next read can be served without the file.
    ASSERT_EQ(readScene(*reader, QNIScene(0, 0, width, 2, 1.0)).status, 0u);
    const std::string away = path + ".away";
    ASSERT_EQ(std::rename(path.c_str(), away.c_str()), 0);
    const Pixels kept = readScene(*reader, QNIScene(0, 2, width, 2, 1.0));
    // The file is moved back before the result is checked, so that a failed read does not leave it
    // under the other name for later tests or runs.
    ASSERT_EQ(std::rename(away.c_str(), path.c_str()), 0);
    ASSERT_EQ(kept.status, 0u) << getLastStatusString(kept.status);
    // Rows 2 and 3 begin two widths into each band of the whole read.
    for (size_t b = 0; b < all.bands.size(); ++b)
        for (size_t i = 0; i < size_t(width) * 2; ++i)
            ASSERT_EQ(kept.bands[b][i], all.bands[b][size_t(width) * 2 + i]) << b << " " << i;
    // Rows 16 and 17 lie in the second row of tiles, beyond the ones the two-row reads used. The
    // read confirms that the reader goes on working with the file back in place.
    EXPECT_EQ(readScene(*reader, QNIScene(0, 16, width, 2, 1.0)).status, 0u);
}

// A strip larger than the share kept between reads (a one-strip image of 42 MB) is decoded once
// for a read in many strips: after the first strip the file is replaced by a copy, which the
// file stream takes for another file, and the strips that follow still come from the kept block.
TEST(TIFFReaderRows, OneStripImageIsDecodedOncePerRead) {
    const std::string logo = fetchedPath(kLogo);
    if (logo.empty()) QN_MISSING_FIXTURE() << "test file not available";
    const std::string made = madeFile("one_strip_large.tif",
                                      "gdal_translate -q -outsize 4000 3500 -co BLOCKYSIZE=3500 "
                                      "-co COMPRESS=DEFLATE " +
                                          logo + " {out}");
    ASSERT_FALSE(made.empty());
    // The block is kept on a grant of its own, or, where the budget holds no more than the
    // block the read was granted, in the block buffer.
    QNMemoryBudget& budget = QNMemoryBudget::process();
    const uint64_t oldLimit = budget.getLimit();
    const struct {
        const char* name;
        // The second limit is exactly the decoded strip, 4000 x 3500 x 3 = 42,000,000 bytes. The
        // read's own grant uses all of it, so no second grant for a kept copy can be had.
        uint64_t limit;
    } cases[] = {{"kept_on_a_grant", oldLimit}, {"kept_in_the_buffer", 4000ull * 3500 * 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        budget.setLimit(c.limit);
        // Each case reads a copy, because the file is replaced during the read and the made one
        // has to stay for the next case.
        const std::string path = made + ".read.tif";
        std::filesystem::copy_file(made, path, std::filesystem::copy_options::overwrite_existing);
        QNStatus status = 0;
        Reader reader = open(path, status);
        ASSERT_EQ(status, 0u) << getLastStatusString(status);
        ASSERT_FALSE(reader->isSelective());
        const QNIPixel& pixel = reader->getPixelProps();
        const QNIScene scene(0, 0, 4000, 3500, 1.0);
        // Rows are asked for in seven strips of 500 while the file holds a single strip of 3500,
        // so one decode has to serve all seven. The height has to be set before readBegin.
        ASSERT_EQ(reader->setStripHeight(500), 0u);
        ASSERT_EQ(reader->readBegin(pixel, scene), 0u);
        QNISceneBuffer strip(pixel, 4000, 500);
        ASSERT_EQ(reader->readStrip(strip, reader->getStripScene(0)), 0u);
        const std::string copy = path + ".copy";
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
        // Renaming over the path puts a different file there in one step, with the same contents.
        // A reader that went back to the path would meet another file, even though its pixels are
        // equal, and the strips below would fail.
        std::filesystem::rename(copy, path);
        for (uint32_t s = 1; s < reader->getNumStrips(); ++s) {
            ASSERT_EQ(reader->readStrip(strip, reader->getStripScene(s)), 0u)
                << "strip " << s << ": " << getLastStatusString(QN_STS_TIFF_INTERNAL_ERROR_TEXT);
        }
        EXPECT_EQ(reader->readEnd(), 0u);
        EXPECT_EQ(budget.getHeld(), 0u);
    }
    budget.setLimit(oldLimit);
}

// A thin strip across a wide tiled image crosses a row of tiles far larger than itself: the
// tiles kept for the strips below beyond a small share are held on grants of the memory budget,
// and without a grant are read again, with the same pixels.
TEST(TIFFReaderRows, WideTileRowIsKeptOnGrants) {
    const std::string logo = fetchedPath(kLogo);
    if (logo.empty()) QN_MISSING_FIXTURE() << "test file not available";
    // One row of 64 tiles of 256 x 256 covers the image. Decoded in three bands it takes 16384 x
    // 256 x 3 = 12,582,912 bytes, against 3,145,728 for a strip of 64 rows.
    const uint32_t width = 16384, height = 256;
    const std::string path =
        madeFile("wide_tiles.tif",
                 "gdal_translate -q -outsize 16384 256 -co TILED=YES "
                 "-co BLOCKXSIZE=256 -co BLOCKYSIZE=256 -co COMPRESS=DEFLATE " +
                     logo + " {out}");
    ASSERT_FALSE(path.empty());
    QNStatus status = 0;
    Reader reader = open(path, status);
    ASSERT_EQ(status, 0u) << getLastStatusString(status);
    ASSERT_EQ(reader->getNumBands(), 3);
    const uint64_t rowBytes = uint64_t(width) * height * 3;
    // Each sample weighed by its place, so that rows or columns out of place change the sum.
    const auto addUp = [](const Pixels& p, uint32_t x0, uint32_t y0, uint64_t& sum) {
        for (size_t b = 0; b < p.bands.size(); ++b)
            for (uint32_t y = 0; y < p.height; ++y)
                for (uint32_t x = 0; x < p.width; ++x)
                    sum += uint64_t(p.bands[b][size_t(y) * p.width + x]) *
                           ((uint64_t(y0 + y) * width + x0 + x) * 3 + b + 1);
    };
    uint64_t want = 0;
    // The reference is read tile by tile, so no read spans the wide row that is being tested. It
    // is taken before the budget's limit is changed.
    for (uint32_t x = 0; x < width; x += 256) {
        const Pixels tile = readScene(*reader, QNIScene(x, 0, 256, height, 1.0));
        ASSERT_EQ(tile.status, 0u) << getLastStatusString(tile.status);
        addUp(tile, x, 0, want);
    }
    QNMemoryBudget& budget = QNMemoryBudget::process();
    const uint64_t oldLimit = budget.getLimit();
    budget.setLimit(64ull << 20);
    const struct {
        const char* name;
        bool othersHoldAll;
        // Bounds on what the reader holds after the first strip. At least the row less 8 MiB,
        // 12,582,912 - 8,388,608 = 4,194,304 bytes, must be on grants; less than the whole row,
        // because a small share is kept without one.
        uint64_t leastHeld, mostHeld;
    } cases[] = {{"kept_on_grants", false, rowBytes - (8ull << 20), rowBytes - 1},
                 {"read_again_without_grants", true, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QNMemoryBudget::Grant others;
        // Takes the entire budget for the second case, so that the reader gets no grant and has to
        // decode the tiles again for later strips.
        if (c.othersHoldAll) others = budget.take(budget.getLimit(), budget.getLimit());
        const QNIPixel& pixel = reader->getPixelProps();
        // Four strips of 64 rows cross the same row of tiles, so three strips remain that can use
        // what the first one decoded.
        ASSERT_EQ(reader->setStripHeight(64), 0u);
        ASSERT_EQ(reader->readBegin(pixel, QNIScene(0, 0, width, height, 1.0)), 0u);
        QNISceneBuffer strip(pixel, width, 64);
        uint64_t got = 0;
        for (uint32_t s = 0; s < reader->getNumStrips(); ++s) {
            const QNIScene scene = reader->getStripScene(s);
            ASSERT_EQ(reader->readStrip(strip, scene), 0u) << "strip " << s;
            // Measured after the first strip, when the tiles have been decoded and are still
            // wanted by the strips below. The bytes taken by others are subtracted, since the
            // budget counts both.
            if (s == 0) {
                const uint64_t held = budget.getHeld() - others.bytes();
                EXPECT_GE(held, c.leastHeld);
                EXPECT_LE(held, c.mostHeld);
            }
            addUp(toPixels(strip, pixel), 0, scene.getUpperLeftRow(), got);
        }
        EXPECT_EQ(reader->readEnd(), 0u);
        EXPECT_EQ(got, want);
        // The other holder's bytes are returned first, so that the 0 checked next shows that the
        // reader has given back all of its own.
        others = QNMemoryBudget::Grant();
        EXPECT_EQ(budget.getHeld(), 0u);
    }
    budget.setLimit(oldLimit);
}

TEST(TIFFReaderProperties, PaletteDynamicRangeNoDataAndOrientation) {
    const Synthetic gray{"palette_gray",    PHOTOMETRIC_PALETTE, 8,    1,
                         SAMPLEFORMAT_UINT, COMPRESSION_NONE,    true, 0};
    QNStatus status = 0;
    Reader grayPalette = open(writeSynthetic(gray), status);
    ASSERT_EQ(status, 0u);
    // The map written by writeSynthetic has equal red, green and blue, so the reader reports one
    // gray band and keeps the map as a lookup table of 2 to the power of 8 entries. The table row
    // lc_palette shows the other outcome, a palette image given as three bands.
    EXPECT_EQ(grayPalette->getColorSpace(), QNIColorSpace::GRAYSCALE);
    EXPECT_EQ(grayPalette->getNumBands(), 1);
    ASSERT_NE(grayPalette->getPixelLookupTable(), nullptr);
    EXPECT_EQ(grayPalette->getPixelLookupTable()->getTableSize(), 256u);

    const Synthetic ranged{"ranged",          PHOTOMETRIC_MINISBLACK, 8,     1,
                           SAMPLEFORMAT_UINT, COMPRESSION_NONE,       false, 0};
    Reader withRange = open(writeSynthetic(ranged,
                                           [](TIFF* t) {
                                               TIFFSetField(t, TIFFTAG_MINSAMPLEVALUE, 10);
                                               TIFFSetField(t, TIFFTAG_MAXSAMPLEVALUE, 200);
                                               TIFFSetField(t, TIFFTAG_ORIENTATION, 6);
                                               TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
                                               TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, 2);
                                           }),
                            status);
    ASSERT_EQ(status, 0u);
    // The sample value tags of the file, 10 and 200, become the dynamic range in place of the full
    // 0 to 255.
    EXPECT_EQ(withRange->getMinDynamicRange().getSampleValueUint8(0), 10);
    EXPECT_EQ(withRange->getMaxDynamicRange().getSampleValueUint8(0), 200);
    EXPECT_EQ(withRange->getOrientation(), 6);

    // This file was written without an orientation tag, and -1 tells that apart from a stored
    // orientation.
    EXPECT_EQ(grayPalette->getOrientation(), -1);

    // No-data: the GDAL tag, unless the data type cannot hold it.
    struct NoData {
        const char* text;
        // Whether the reader must offer a no-data pixel for the text. An 8-bit unsigned sample
        // holds 7 but neither -9999 nor 300, and "junk" is no number.
        bool set;
    } const noData[] = {{"7", true}, {"-9999", false}, {"300", false}, {"junk", false}};
    for (const NoData& n : noData) {
        const Synthetic s{"nodata",          PHOTOMETRIC_MINISBLACK, 8,     1,
                          SAMPLEFORMAT_UINT, COMPRESSION_NONE,       false, 0};
        // libtiff knows the tag only once it is told its type.
        static const TIFFFieldInfo info[] = {
            {42113, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoData")}};
        Reader r = open(writeSynthetic(s,
                                       [&](TIFF* t) {
                                           TIFFMergeFieldInfo(t, info, 1);
                                           TIFFSetField(t, 42113, n.text);
                                       }),
                        status);
        ASSERT_EQ(status, 0u);
        // An assertion, not an expectation, because the check below follows the pointer when set
        // is true.
        ASSERT_EQ(r->getNoDataPixel() != nullptr, n.set) << n.text;
        if (n.set) {
            EXPECT_EQ(r->getNoDataPixel()->getSampleValueUint8(0), 7);
        }
    }
}

// A float TIFF of GDAL's writer, 64 x 64, band b of pixel (c, r) being value(b, c, r).
std::string floatTiff(const std::string& name, int bands,
                      const std::function<double(int, int, int)>& value,
                      std::optional<double> noData = {}) {
    const std::string path = workDir("float-range") + "/" + name + ".tif";
    // A range left beside the file by an earlier run is removed, so that the tests start without
    // one.
    std::filesystem::remove(path + ".range");
    GDALAllRegister();
    GDALDatasetH ds =
        GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 64, 64, bands, GDT_Float32, nullptr);
    // ASSERT macros return without a value and cannot be used in a function that returns a string,
    // so the check is an expectation followed by an explicit return.
    EXPECT_NE(ds, nullptr) << path;
    if (!ds) return path;
    for (int b = 0; b < bands; ++b) {
        if (noData) GDALSetRasterNoDataValue(GDALGetRasterBand(ds, b + 1), *noData);
        // Filled row by row, so that pixel (c, r) lands at index r * 64 + c as GDALRasterIO
        // expects. GDAL converts the doubles to the file's 32-bit floats.
        std::vector<double> samples;
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 64; ++c) samples.push_back(value(b, c, r));
        EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Write, 0, 0, 64, 64, samples.data(),
                               64, 64, GDT_Float64, 0, 0),
                  CE_None);
    }
    // Closing writes out what GDAL still holds in memory. A reader must not open the file before
    // this.
    GDALClose(ds);
    return path;
}

// The range of float samples is found when first asked for, not at opening, once for a file's
// identity: a later opening of the same file reads it from its side file, one of a file put in
// its place finds it again.
TEST(TIFFReaderFloatRange, FoundOncePerFileIdentity) {
    const auto ramp = [](double high) {
        // Rises from 0 at the first pixel to high at the last, where 63 + 64 * 63 = 4095. The
        // inner function copies high because it outlives the call that made it.
        return [high](int, int c, int r) { return (c + 64 * r) * high / 4095; };
    };
    const std::string path = floatTiff("once", 1, ramp(250));
    const auto highOf = [](TIFFXImageReader& reader) {
        return reader.getMaxDynamicRange().getSample(0).getValueAsDouble();
    };
    QNStatus status = 0;
    Reader first = open(path, status);
    ASSERT_EQ(status, 0u) << getLastStatusString(status);
    // What the image cache does on opening asks for no range.
    bool found = false;
    EXPECT_EQ(QNIESRIMetadata::readAuxXmlFile(first.get(), QNFileSpec(path.c_str()), found), 0u);
    EXPECT_EQ(first->getRangeBlocksRead(), 0u);
    // The first request for the range runs the search, which the count of blocks and the side file
    // then show.
    EXPECT_EQ(highOf(*first), 250);
    EXPECT_GT(first->getRangeBlocksRead(), 0u);
    EXPECT_TRUE(std::filesystem::exists(path + ".range"));

    Reader second = open(path, status);
    ASSERT_EQ(status, 0u);
    // A new reader must give the same value while its own count stays 0, so the value comes from
    // the side file written for the first.
    EXPECT_EQ(highOf(*second), 250);
    EXPECT_EQ(second->getRangeBlocksRead(), 0u);

    // Another file under the name, as a copy puts it there.
    const std::string other = floatTiff("other", 1, ramp(90));
    // The side file with the range up to 250 still lies beside the image. Getting 90 with blocks
    // read shows that it is not taken for the new contents.
    ASSERT_EQ(std::system(("cp '" + other + "' '" + path + "'").c_str()), 0);
    Reader replaced = open(path, status);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(highOf(*replaced), 90);
    EXPECT_GT(replaced->getRangeBlocksRead(), 0u);
    // The reader opened before keeps the range of the file it read.
    EXPECT_EQ(highOf(*second), 250);

    // Requests that ask a shared reader at once wait for one search.
    std::filesystem::remove(path + ".range");
    Reader shared = open(path, status);
    ASSERT_EQ(status, 0u);
    std::vector<double> answers(8);
    std::vector<std::thread> askers;
    // Each thread writes its own element of a vector that is not resized meanwhile, so the answers
    // need no lock. They are read after all threads have been joined.
    for (double& answer : answers) askers.emplace_back([&] { answer = highOf(*shared); });
    for (std::thread& t : askers) t.join();
    for (const double answer : answers) EXPECT_EQ(answer, 90);
    // The count equals that of a single reader of the same file. Had two of the eight threads
    // searched, it would be higher.
    EXPECT_EQ(shared->getRangeBlocksRead(), replaced->getRangeBlocksRead());
}

// The range found goes where the process keeps side files: beside the image, in one folder, or
// nowhere, where the process keeps it for a later opening of the same file. A folder keeps
// images of one name apart.
TEST(TIFFReaderFloatRange, SideFileWhereTheSettingSays) {
    const std::string folder = workDir("float-range") + "/kept";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto ramp = [](double high) {
        return [high](int, int c, int r) { return (c + 64 * r) * high / 4095; };
    };
    const std::string path = floatTiff("placed", 1, ramp(120));
    std::filesystem::create_directories(workDir("float-range") + "/twin");
    // Has the same file name as the first image but lies in another folder and has another range,
    // up to 30 instead of 120. Side files named by the file name alone would mix up the two in the
    // common folder.
    const std::string twin = workDir("float-range") + "/twin/placed.tif";
    std::filesystem::copy_file(floatTiff("twin", 1, ramp(30)), twin,
                               std::filesystem::copy_options::overwrite_existing);
    const auto filesIn = [](const std::string& dir) {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            n += entry.is_regular_file();
        return n;
    };
    const struct {
        const char* name;
        QNSideFiles::Place place;
        bool beside;
        // Side files expected in the common folder after both images have been read: one for each
        // image when the folder is in use, otherwise none.
        size_t inFolder;
    } cases[] = {
        {"beside", QNSideFiles::Place::BESIDE, true, 0},
        {"folder", QNSideFiles::Place::FOLDER, false, 2},
        {"none", QNSideFiles::Place::NONE, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The setting holds for the whole process and must be in place before the readers ask for
        // a range.
        QNSideFiles::setPlace(c.place, QNFileSpec(folder.c_str()));
        // Side files of the previous case are cleared both beside the images and in the folder, so
        // that each case finds just what it wrote itself.
        for (const std::string& image : {path, twin}) std::filesystem::remove(image + ".range");
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            std::filesystem::remove(entry.path());
        for (const auto& [image, high] : {std::pair{path, 120.0}, std::pair{twin, 30.0}}) {
            QNStatus status = 0;
            Reader first = open(image, status);
            ASSERT_EQ(status, 0u) << getLastStatusString(status);
            EXPECT_EQ(first->getMaxDynamicRange().getSample(0).getValueAsDouble(), high);
            EXPECT_GT(first->getRangeBlocksRead(), 0u);
            Reader again = open(image, status);
            ASSERT_EQ(status, 0u);
            EXPECT_EQ(again->getMaxDynamicRange().getSample(0).getValueAsDouble(), high);
            EXPECT_EQ(again->getRangeBlocksRead(), 0u);
            EXPECT_EQ(std::filesystem::exists(image + ".range"), c.beside);
        }
        EXPECT_EQ(filesIn(folder), c.inFolder);
    }
    // Goes back to side files beside the image, which the other range tests rely on when they look
    // for path + ".range".
    QNSideFiles::setPlace(QNSideFiles::Place::BESIDE);
}

// Statistics GDAL recorded in the file (gdal_edit -stats, or any update that computed them) are
// its range: no sample is read. Values that are no decimal numbers are no statistics: the range
// is then found from the samples.
TEST(TIFFReaderFloatRange, RecordedStatisticsReadNoSamples) {
    const struct {
        const char* name;
        // The two strings are stored as given. Spaces around a number are accepted; the other odd
        // spellings are not. The hexadecimal 0x1p12 is 4096, so taking it as a number would give
        // that maximum instead of the true 3961.5.
        const char* minimum;  // null: computed by GDAL
        const char* maximum;
        bool read;  // whether samples are read
    } cases[] = {
        {"computed", nullptr, nullptr, false},          {"written", "-7.5", " 3961.5 ", false},
        {"hexadecimal", "-7.5", "0x1p12", true},        {"nan", "nan(1)", "3961.5", true},
        {"words after", "-7.5", "3961.5 metres", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Column times row less 7.5 gives -7.5 in the first row and column and 63 * 63 - 7.5 =
        // 3961.5 at the last pixel. The valid statistics state the same range, so the cases differ
        // in whether samples are read and not in the values.
        const std::string path = floatTiff(std::string("recorded-") + c.name, 1,
                                           [](int, int col, int row) { return col * row - 7.5; });
        GDALDatasetH ds = GDALOpen(path.c_str(), GA_Update);
        ASSERT_NE(ds, nullptr);
        GDALRasterBandH band = GDALGetRasterBand(ds, 1);
        if (c.minimum) {
            ASSERT_EQ(GDALSetMetadataItem(band, "STATISTICS_MINIMUM", c.minimum, nullptr), CE_None);
            ASSERT_EQ(GDALSetMetadataItem(band, "STATISTICS_MAXIMUM", c.maximum, nullptr), CE_None);
        } else {
            double minimum = 0, maximum = 0, mean = 0, deviation = 0;
            // FALSE asks GDAL for exact statistics over all samples; approximate ones could miss
            // the last pixel, where the maximum lies.
            ASSERT_EQ(GDALComputeRasterStatistics(band, FALSE, &minimum, &maximum, &mean,
                                                  &deviation, nullptr, nullptr),
                      CE_None);
        }
        GDALClose(ds);
        // Leaves the statistics inside the TIFF as the sole record, so that the test does not
        // depend on GDAL's own side file.
        std::filesystem::remove(path + ".aux.xml");
        QNStatus status = 0;
        Reader reader = open(path, status);
        ASSERT_EQ(status, 0u) << getLastStatusString(status);
        EXPECT_EQ(reader->getMinDynamicRange().getSample(0).getValueAsDouble(), -7.5);
        EXPECT_EQ(reader->getMaxDynamicRange().getSample(0).getValueAsDouble(), 63 * 63 - 7.5);
        EXPECT_EQ(reader->getRangeBlocksRead() > 0, c.read);
        // A side file appears where the range was searched for. A range taken from recorded
        // statistics costs nothing to find again and is not written.
        EXPECT_EQ(std::filesystem::exists(path + ".range"), c.read);
    }
}

// An image of more samples than the search reads whole is read through its smallest overview of
// at least 256 x 256 pixels, else through the square root of its block count spread over it.
TEST(TIFFReaderFloatRange, LargeImageReadsTheCoarsestDataThatServes) {
    constexpr int kSide = 2100;  // 17.6 MB of Float32, in 17 x 17 tiles of 128 x 128
    const struct {
        const char* name;
        bool overviews;
        // Blocks the search must read. The 17 x 17 = 289 tiles have the square root 17. With
        // overviews of 1050, 525 and 263 pixels a side, the last is the smallest of at least 256,
        // and at 128 pixels a tile it has 3 x 3 = 9 tiles.
        uint64_t blocks;
        bool bigEndian = false;
        const char* compression = "COMPRESS=NONE";
    } cases[] = {
        {"spread_of_tiles", false, 17},
        {"smallest_overview", true, 9},  // 263 x 263 in 3 x 3 tiles
        {"spread_of_big_endian_tiles", false, 17, true},
        {"spread_of_deflated_tiles", false, 17, false, "COMPRESS=DEFLATE"},
        {"spread_of_big_endian_deflated_tiles", false, 17, true, "COMPRESS=DEFLATE"},
        {"spread_of_tiles_deflated_with_a_predictor", false, 17, false, "PREDICTOR=3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = workDir("float-range") + "/" + c.name + ".tif";
        // A side file from an earlier run would answer the request and leave the count of blocks
        // at 0.
        std::filesystem::remove(path + ".range");
        GDALAllRegister();
        const char* options[] = {"TILED=YES",   "BLOCKXSIZE=128",   "BLOCKYSIZE=128",
                                 c.compression, "COMPRESS=DEFLATE", nullptr};
        // A predictor works only with a compression, so the extra DEFLATE entry is kept for that
        // case. In the others this null ends the list early, so that the compression is not given
        // twice.
        if (std::string(c.compression) != "PREDICTOR=3") options[4] = nullptr;
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), kSide, kSide, 1,
                                     GDT_Float32, const_cast<char**>(options));
        ASSERT_NE(ds, nullptr);
        std::vector<float> samples(size_t(kSide) * kSide);
        // Column plus row: 0 at the first pixel and 2099 + 2099 = 4198 at the last. Low and high
        // values lie in opposite corners, so tiles taken from one part of the image would show
        // only a piece of the range.
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i % kSide + i / kSide);
        ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, kSide, kSide,
                               samples.data(), kSide, kSide, GDT_Float32, 0, 0),
                  CE_None);
        int levels[] = {2, 4, 8};
        if (c.overviews) {
            ASSERT_EQ(GDALBuildOverviews(ds, "NEAREST", 3, levels, 0, nullptr, nullptr, nullptr),
                      CE_None);
        }
        GDALClose(ds);
        if (c.bigEndian) {
            // tiffcp -B writes the samples in big-endian order. It writes to a second name, which
            // then replaces the first, because it cannot write the file it is reading.
            ASSERT_EQ(std::system(("tiffcp -B '" + path + "' '" + path + ".be' && mv '" + path +
                                   ".be' '" + path + "'")
                                      .c_str()),
                      0);
        }
        QNStatus status = 0;
        Reader reader = open(path, status);
        ASSERT_EQ(status, 0u) << getLastStatusString(status);
        const double low = reader->getMinDynamicRange().getSample(0).getValueAsDouble();
        const double high = reader->getMaxDynamicRange().getSample(0).getValueAsDouble();
        // Read after both ends of the range have been asked for: the first request searches, and
        // the second must not add to the count.
        EXPECT_EQ(reader->getRangeBlocksRead(), c.blocks);
        // Within the true range of 0 to 4198, and most of it.
        EXPECT_GE(low, 0);
        EXPECT_LE(high, 2 * (kSide - 1));
        // Reading 17 of 289 tiles need not hit the extreme pixels, so the exact range is not
        // demanded, just more than 3000 of its 4198.
        EXPECT_GT(high - low, 3000);
    }
}

// Each band has its own range; one whose samples stay within 0 to 1 keeps that range (it is not
// stretched because another band leaves it), and so does one without data.
TEST(TIFFReaderFloatRange, PerBandRanges) {
    using Ends = std::vector<std::pair<double, double>>;
    const struct {
        const char* name;
        std::function<double(int, int, int)> value;
        // The expected lowest and highest value of each band, in band order. In the unit case the
        // first band's samples reach just 126 / 252 = 0.5, and the range expected is still 0 to 1,
        // not the range of the samples.
        Ends ends;
    } cases[] = {
        {"each_band_its_own",
         [](int b, int c, int r) { return b == 0 ? c - 10.0 : r * 3.0 + 100; },
         {{-10, 53}, {100, 289}}},
        {"unit_band_beside_a_wide_one",
         [](int b, int c, int r) { return b == 0 ? (c + r) / 252.0 : c * 4.0; },
         {{0, 1}, {0, 252}}},
        {"band_of_no_data_beside_a_wide_one",
         [](int b, int c, int) { return b == 0 ? -9999.0 : c + 2.0; },
         {{0, 1}, {2, 65}}},
        {"all_within_unit", [](int, int c, int) { return c / 63.0; }, {{0, 1}, {0, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QNStatus status = 0;
        // Both bands get -9999 as their no-data value. In the third case the first band consists
        // of nothing else, so it has no sample to take a range from.
        Reader reader = open(floatTiff(c.name, 2, c.value, -9999.0), status);
        ASSERT_EQ(status, 0u) << getLastStatusString(status);
        for (uint16_t b = 0; b < 2; ++b) {
            EXPECT_EQ(reader->getMinDynamicRange().getSample(b).getValueAsDouble(), c.ends[b].first)
                << "band " << b;
            EXPECT_EQ(reader->getMaxDynamicRange().getSample(b).getValueAsDouble(),
                      c.ends[b].second)
                << "band " << b;
        }
    }
}

// The blobs equal what exiftool extracts; the EXIF directory is re-serialised big-endian.
TEST(TIFFReaderBlobs, EqualExiftool) {
    const std::string source = dataFile(kLogo);
    if (!std::filesystem::exists(source)) QN_MISSING_FIXTURE() << "test file not available";
    // exiftool adds an XMP title and an EXIF comment to a copy of the logo. No colour profile is
    // added, so "iccprofile" serves as the blob that is not there.
    const std::string path =
        madeFile("blobs.tif", "cp " + source +
                                  " {out} && exiftool -q -overwrite_original "
                                  "-XMP-dc:Title=hello -ExifIFD:UserComment=world {out}");
    ASSERT_FALSE(path.empty());
    QNStatus status = 0;
    Reader reader = open(path, status);
    ASSERT_EQ(status, 0u);
    EXPECT_TRUE(reader->hasMetadataBlob("xmp"));
    EXPECT_TRUE(reader->hasMetadataBlob("exif"));
    EXPECT_FALSE(reader->hasMetadataBlob("iccprofile"));
    const std::string xmpFile = workDir("blobs") + "/xmp.bin";
    // With -b exiftool writes the packet as stored, so the comparison below is byte for byte.
    ASSERT_TRUE(run("exiftool -b -XMP " + path + " > " + xmpFile));
    QNIOStreamPtr xmp;
    ASSERT_EQ(reader->getMetadataBlob("xmp", xmp), 0u);
    ASSERT_NE(xmp, nullptr);
    std::vector<uint8_t> got(size_t(QNIOStreamUtils::getEndPos(*xmp)));
    xmp->read(got.data(), uint32_t(got.size()));
    xmp.reset();
    EXPECT_EQ(got, readFile(xmpFile));

    QNIOStreamPtr exif;
    ASSERT_EQ(reader->getMetadataBlob("exif", exif), 0u);
    ASSERT_NE(exif, nullptr);
    QNIExifMetadata loaded;
    EXPECT_EQ(loaded.load(*exif), 0u);
    exif.reset();
    const uint8_t *header = nullptr, *text = nullptr;
    size_t length = 0;
    // The comment comes in two parts, its header and its text. The text is given with a length and
    // need not end in a zero, so the string below is built from both.
    ASSERT_TRUE(loaded.getUserComment(header, text, length));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), length), "world");
    for (const char* absent : {"iccprofile", "photoshop", "other"}) {
        QNIOStreamPtr none;
        // Asking for a blob that the file does not hold, or by a name that is not in use, is no
        // error: the status is 0 and the stream stays null. Callers have to test the stream, not
        // just the status.
        EXPECT_EQ(reader->getMetadataBlob(absent, none), 0u);
        EXPECT_EQ(none, nullptr) << absent;
    }
}

}  // namespace

}  // namespace tiffreadertest
