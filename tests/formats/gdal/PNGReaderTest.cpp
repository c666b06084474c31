// The PNG reader: the shared reader table over Debian's PNGs and made variants, then palettes,
// densities, magnifications and failures.
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_priv.h>

#include "GDALReaderStatus.h"
#include "PNGImageReader.h"
#include "QNIGeoCoord.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataDatabase.h"
#include "QNIOStreamUtils.h"
#include "QNIPixelLookupTable.h"
#include "ReaderBehaviour.h"

namespace pngreadertest {

using namespace Quenlo;
using namespace Quenlo::test;

namespace {

const char* const kData = "usr/lib/python3/dist-packages/skimage/data/";

std::string skimage(const char* name) {
    const std::string path = dataFile((std::string(kData) + name).c_str());
    return std::filesystem::exists(path) ? path : std::string();
}

using Reader = std::unique_ptr<PNGImageReader, StageDeleter>;

std::function<std::string()> skimageFile(const char* name) {
    return fetched(std::string(kData) + name);
}

std::function<std::string()> skimageVariant(const char* name, const char* from,
                                            const char* command) {
    return variant(name, std::string(kData) + from, command);
}

template <bool expand>
QNIImageStage* openPNG(const std::string& path, QNStatus& status) {
    PNGImageReader* reader = PNGImageReader::create();
    status = reader->initialize(QNFileSpec(path.c_str()), true, expand);
    if (status) {
        reader->release();
        return nullptr;
    }
    return reader;
}

Reader open(const std::string& path, QNStatus& status, bool expand = true) {
    return Reader(static_cast<PNGImageReader*>(expand ? openPNG<true>(path, status)
                                                      : openPNG<false>(path, status)));
}

const ReaderCase kRows[] = {
    {"camera_gray", skimageFile("camera.png"), openPNG<true>, nullptr, 1, QNIDataType::UINT8},
    {"coffee_rgb", skimageFile("coffee.png"), openPNG<true>, nullptr, 3, QNIDataType::UINT8},
    {"logo_rgba", skimageFile("logo.png"), openPNG<true>, nullptr, 4, QNIDataType::UINT8},
    {"palette_expanded", skimageFile("palette_color.png"), openPNG<true>, nullptr, 4,
     QNIDataType::UINT8},
    {"palette_indexes", skimageFile("palette_color.png"), openPNG<false>, nullptr, 1,
     QNIDataType::UINT8},
    {"green_palette", skimageFile("green_palette.png"), openPNG<true>, nullptr, 4,
     QNIDataType::UINT8},
    {"rgb16",
     skimageVariant("rgb16.png", "coffee.png", "gdal_translate -q -of PNG -ot UInt16 {in} {out}"),
     openPNG<true>, nullptr, 3, QNIDataType::UINT16},
    {"gray_alpha",
     skimageVariant("gray_alpha.png", "logo.png", "gdal_translate -q -of PNG -b 1 -b 4 {in} {out}"),
     openPNG<true>, nullptr, 2, QNIDataType::UINT8},
};

INSTANTIATE_TEST_SUITE_P(Files, ReaderBehaviour, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The test files are valid PNGs by pngcheck, and the colour spaces are the file's.
TEST(PNGReader, ColourSpacesOfTheFiles) {
    struct Case {
        const char* name;
        bool expand;
        QNIColorSpace space;
        bool table;
    } const cases[] = {
        {"camera.png", true, QNIColorSpace::GRAYSCALE, false},
        {"logo.png", true, QNIColorSpace::RGBA, false},
        {"palette_color.png", true, QNIColorSpace::RGBA, true},
        {"palette_color.png", false, QNIColorSpace::GRAYSCALE, true},
    };
    for (const Case& c : cases) {
        const std::string path = skimage(c.name);
        if (path.empty()) GTEST_SKIP() << "test file not available";
        EXPECT_TRUE(run("pngcheck -q " + path)) << c.name;
        QNStatus status = 0;
        Reader reader = open(path, status, c.expand);
        ASSERT_EQ(status, 0u) << getLastStatusString(status);
        EXPECT_EQ(reader->getColorSpace(), c.space) << c.name;
        EXPECT_EQ(reader->getPixelLookupTable() != nullptr, c.table) << c.name;
    }
}

// A palette whose entry i is (i, i, i) stays one gray band even with expansion.
TEST(PNGReader, IdentityPaletteIsGray) {
    const std::string path = madeFile(
        "identity.png",
        "python3 -c \"import zlib,struct,sys\n"
        "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
        "plte=b''.join(bytes([i,i,i]) for i in range(256))\n"
        "raw=b''.join(b'\\\\x00'+bytes(range(16)) for r in range(4))\n"
        "png=b'\\\\x89PNG\\\\r\\\\n\\\\x1a\\\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',16,4,8,3,0,0,"
        "0))"
        "+chunk(b'PLTE',plte)+chunk(b'IDAT',zlib.compress(raw))+chunk(b'IEND',b'')\n"
        "open(sys.argv[1],'wb').write(png)\" {out}");
    ASSERT_FALSE(path.empty());
    QNStatus status = 0;
    Reader reader = open(path, status, true);
    ASSERT_EQ(status, 0u) << getLastStatusString(status);
    EXPECT_EQ(reader->getColorSpace(), QNIColorSpace::GRAYSCALE);
    EXPECT_EQ(reader->getNumBands(), 1);
    const Pixels got = readAll(*reader);
    ASSERT_EQ(got.status, 0u);
    EXPECT_EQ(got.bands[0][5], 5);
}

// The pHYs chunk in metres gives a density per centimetre; without one none is written.
TEST(PNGReader, PhysicalResolution) {
    const std::string source = skimage("camera.png");
    if (source.empty()) GTEST_SKIP() << "test file not available";
    const std::string path = madeFile(
        "phys.png", "cp " + source +
                        " {out} && exiftool -q "
                        "-overwrite_original -PNG:PixelsPerUnitX=11811 -PNG:PixelsPerUnitY=5906 "
                        "-PNG:PixelUnits=meters {out}");
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(run("pngcheck -q " + path));
    QNStatus status = 0;
    Reader withPhys = open(path, status);
    ASSERT_EQ(status, 0u);
    float x = 0, y = 0;
    TIFFResolutionUnit unit = QN_TIFF_RESUNIT_UNKNOWN;
    ASSERT_EQ(QNIMetadataAcc(withPhys->getMetadata()).getPrintDensity(x, y, unit), 0u);
    EXPECT_FLOAT_EQ(x, 118.11f);
    EXPECT_FLOAT_EQ(y, 59.06f);
    EXPECT_EQ(unit, QN_TIFF_RESUNIT_CENTIMETER);
    // Debian's file says 2835 pixels a metre (72 dpi); palette_color.png says nothing.
    Reader camera = open(source, status);
    ASSERT_EQ(status, 0u);
    ASSERT_EQ(QNIMetadataAcc(camera->getMetadata()).getPrintDensity(x, y, unit), 0u);
    EXPECT_FLOAT_EQ(x, 28.35f);
    const std::string plain = skimage("palette_color.png");
    ASSERT_FALSE(plain.empty());
    Reader without = open(plain, status);
    ASSERT_EQ(status, 0u);
    EXPECT_NE(QNIMetadataAcc(without->getMetadata()).getPrintDensity(x, y, unit), 0u);
}

// Below full resolution GDAL resamples the full-resolution window of the scene.
TEST(PNGReader, ReducedMagnification) {
    const std::string path = skimage("coffee.png");
    if (path.empty()) GTEST_SKIP() << "test file not available";
    QNStatus status = 0;
    Reader reader = open(path, status);
    ASSERT_EQ(status, 0u);
    EXPECT_LE(reader->getMinMagnification(), 0.125);
    const Pixels got = readScene(*reader, QNIScene(10, 20, 100, 50, 0.25));
    ASSERT_EQ(got.status, 0u) << getLastStatusString(got.status);
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    std::vector<double> want(100 * 50);
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 2), GF_Read, 40, 80, 400, 200, want.data(), 100,
                           50, GDT_Float64, 0, 0),
              CE_None);
    GDALClose(ds);
    EXPECT_EQ(got.bands[1], want);
}

TEST(PNGReaderStatus, BadInput) {
    const std::string dir = workDir("bad");
    writeFile(dir + "/text.png", {'n', 'o', 't'});
    struct Case {
        std::string path;
        QNStatus status;
        const char* text;
    } const cases[] = {
        {dir + "/missing.png", QN_STS_CANNOT_OPEN_FILE, "cannot open file - "},
        {dir + "/text.png", QN_STS_CANNOT_OPEN_FILE, "cannot open file - "},
        {"/vsicurl/http://127.0.0.1:1/x.png", QN_STS_CANNOT_OPEN_FILE, "cannot open file - "},
        {"/vsizip/" + dir + "/a.zip/x.png", QN_STS_CANNOT_OPEN_FILE, "cannot open file - "},
    };
    for (const Case& c : cases) {
        QNStatus status = 0;
        Reader reader = open(c.path, status);
        EXPECT_EQ(status, c.status) << c.path;
        EXPECT_EQ(std::string(getLastStatusString(status)).rfind(c.text, 0), 0u)
            << getLastStatusString(status);
    }
    // With expansion a band past the table's is refused.
    const std::string palette = skimage("palette_color.png");
    if (palette.empty()) return;
    QNStatus status = 0;
    Reader reader = open(palette, status);
    ASSERT_EQ(status, 0u);
    const QNISample sample(4, QNIColor::GRAY, QNIDataType::UINT8);
    const QNIPixel wanted(&sample, 1, QNIColorSpace::GRAYSCALE);
    QNISceneBuffer buffer(wanted, 4, 4);
    EXPECT_NE(reader->read(QNIScene(0, 0, 4, 4, 1.0), buffer), 0u);
}

// A stream whose bytes end early fails its band read with GDAL's own message.
TEST(PNGReaderStatus, TruncatedFileReportsGDALMessage) {
    const std::string source = skimage("coffee.png");
    if (source.empty()) GTEST_SKIP() << "test file not available";
    std::vector<uint8_t> bytes = readFile(source);
    bytes.resize(bytes.size() / 2);
    const std::string path = workDir("bad") + "/cut.png";
    writeFile(path, bytes);
    QNStatus status = 0;
    Reader reader = open(path, status);
    ASSERT_EQ(status, 0u) << getLastStatusString(status);
    const Pixels got = readAll(*reader);
    EXPECT_EQ(got.status, QN_STS_GDAL_ERROR);
    EXPECT_EQ(std::string(getLastStatusString(got.status)).rfind("GDAL error [Failure, ", 0), 0u)
        << getLastStatusString(got.status);
}

}  // namespace

namespace {

// Datasets made in GDAL's memory driver and handed to the GDAL-backed reader.
struct DatasetCase {
    const char* name;
    std::vector<GDALDataType> types;
    std::vector<GDALColorInterp> interps;
    bool palette;
    QNStatus status;
    QNIColorSpace space;  // when it opens
};

void PrintTo(const DatasetCase& c, std::ostream* os) { *os << c.name; }

class GDALDatasets : public ::testing::TestWithParam<DatasetCase> {};

GDALDatasetH makeDataset(const DatasetCase& c) {
    GDALAllRegister();
    GDALDriverH mem = GDALGetDriverByName("MEM");
    GDALDatasetH ds = GDALCreate(mem, "", 8, 6, 0, GDT_Byte, nullptr);
    for (size_t b = 0; b < c.types.size(); ++b) {
        GDALAddBand(ds, c.types[b], nullptr);
        GDALRasterBandH band = GDALGetRasterBand(ds, int(b + 1));
        GDALSetRasterColorInterpretation(band, c.interps[b]);
        std::vector<double> values(48);
        for (size_t i = 0; i < values.size(); ++i) values[i] = double(i % 5);
        EXPECT_EQ(GDALRasterIO(band, GF_Write, 0, 0, 8, 6, values.data(), 8, 6, GDT_Float64, 0, 0),
                  CE_None);
    }
    if (c.palette) {
        GDALColorTableH table = GDALCreateColorTable(GPI_RGB);
        for (short i = 0; i < 5; ++i) {
            const GDALColorEntry entry{short(i * 10), short(i * 20), short(i * 30), 255};
            GDALSetColorEntry(table, i, &entry);
        }
        GDALSetRasterColorTable(GDALGetRasterBand(ds, 1), table);
        GDALDestroyColorTable(table);
    }
    const double gt[6] = {1000, 2, 0.5, 5000, 0.25, -2};
    GDALSetGeoTransform(ds, const_cast<double*>(gt));
    char** rpc = nullptr;
    rpc = CSLSetNameValue(rpc, "LINE_OFF", "12.5");
    rpc = CSLSetNameValue(rpc, "LINE_SCALE", "1 2");  // two values: left out
    std::string coefficients;
    for (int i = 0; i < 20; ++i) coefficients += std::to_string(i) + (i % 2 ? "," : " ");
    rpc = CSLSetNameValue(rpc, "LINE_NUM_COEFF", coefficients.c_str());
    GDALSetMetadata(ds, rpc, "RPC");
    CSLDestroy(rpc);
    return ds;
}

TEST_P(GDALDatasets, InitializeStatus) {
    const DatasetCase& c = GetParam();
    GDALImageReader* reader = GDALImageReader::create();
    const QNStatus status = reader->initialize(GDALDataset::FromHandle(makeDataset(c)), true);
    EXPECT_EQ(status, c.status) << getLastStatusString(status);
    if (status == 0) {
        EXPECT_EQ(reader->getColorSpace(), c.space);
        const QNIGeoCoord& geo = reader->getGeoCoord();
        EXPECT_EQ(geo.getX(), 1001);
        EXPECT_EQ(geo.getY(), 4999);
        EXPECT_EQ(geo.getXRot(), 0.5);
        EXPECT_EQ(geo.getYRot(), 0.25);
        QNIMetadataAcc acc(reader->getMetadata());
        double offset = 0;
        EXPECT_EQ(acc.get_double("RPC::LINE_OFF", offset), 0u);
        EXPECT_EQ(offset, 12.5);
        EXPECT_NE(acc.get_double("RPC::LINE_SCALE", offset), 0u);
        EXPECT_TRUE(reader->getMetadata().has("RPC::LINE_NUM_COEFF"));
        const Pixels got = readAll(*reader);
        EXPECT_EQ(got.status, 0u) << getLastStatusString(got.status);
    }
    reader->release();
}

const DatasetCase kDatasets[] = {
    {"gray16", {GDT_UInt16}, {GCI_GrayIndex}, false, 0, QNIColorSpace::GRAYSCALE},
    {"rgb_float",
     {GDT_Float32, GDT_Float32, GDT_Float32},
     {GCI_RedBand, GCI_GreenBand, GCI_BlueBand},
     false,
     0,
     QNIColorSpace::RGB},
    {"gray_undefined",
     {GDT_Int16, GDT_Int16},
     {GCI_GrayIndex, GCI_Undefined},
     false,
     0,
     QNIColorSpace::GRAYSCALE},
    {"mixed_interpretations",
     {GDT_Byte, GDT_Byte},
     {GCI_GrayIndex, GCI_RedBand},
     false,
     0,
     QNIColorSpace::MULTISPECTRAL},
    {"palette", {GDT_Byte}, {GCI_PaletteIndex}, true, 0, QNIColorSpace::RGBA},
    {"no_bands", {}, {}, false, QN_STS_NO_RASTER_BANDS, QNIColorSpace::NONE},
    {"hue",
     {GDT_Byte},
     {GCI_HueBand},
     false,
     QN_STS_GDAL_UNSUPPORTED_COLORSPACE,
     QNIColorSpace::NONE},
    {"palette_two_bands",
     {GDT_Byte, GDT_Byte},
     {GCI_PaletteIndex, GCI_PaletteIndex},
     true,
     QN_STS_GDAL_COLOR_TABLE_MULTIBAND,
     QNIColorSpace::NONE},
    {"int32",
     {GDT_Int32},
     {GCI_GrayIndex},
     false,
     QN_STS_GDAL_UNSUPPORTED_DATATYPE,
     QNIColorSpace::NONE},
    {"float64",
     {GDT_Float64},
     {GCI_GrayIndex},
     false,
     QN_STS_GDAL_UNSUPPORTED_DATATYPE,
     QNIColorSpace::NONE},
    {"mixed_types",
     {GDT_Byte, GDT_UInt16},
     {GCI_RedBand, GCI_GreenBand},
     false,
     QN_STS_GDAL_MULTIPLE_DATATYPES,
     QNIColorSpace::NONE},
};

INSTANTIATE_TEST_SUITE_P(Memory, GDALDatasets, ::testing::ValuesIn(kDatasets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace pngreadertest
