/*
 * Writes small computed images as PNG and has the results judged by independent tools: pngcheck
 * for the structure, GDAL for the samples and palette, exiftool for the embedded profile. Most
 * tests make a MemoryImage, give it special colours, a profile or a density, and pass it with an
 * Options to writePng, which returns the file's bytes for checking. The order matters, because the
 * writer takes in its source at initialize and its setters are judged against that source.
 * Parameterised suites cover accepted sources, true colour, palettes, profiles and failures. The
 * last section puts the writer through the shared WriterBehaviour suite, which reads files back
 * with the library's own reader.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "../../WriterBehaviour.h"
#include "../../WriterTestSupport.h"
#include "PNGImageReader.h"
#include "PNGImageWriter.h"
#include "QNIMetadataEditor.h"
#include "QNIPipelineStatus.h"

namespace Quenlo::test::pngimagewritertest {
namespace {

// The profile tests read Ghostscript's installed colour profiles from here, so they depend on that
// package being present.
const char kIccDir[] = "/usr/share/color/icc/ghostscript/";

RC<MemoryImage> makeImage(QNIColorSpace space, uint16_t bands, QNIDataType type,
                          uint32_t width = 23, uint32_t height = 19) {
    // Types other than UINT16 share the 8-bit range; the signed and floating-point images serve
    // just to be refused by initialize.
    const double max = type == QNIDataType::UINT16 ? 65535 : 255;
    return MemoryImage::make(QNIPixel(space, bands, type), width, height,
                             [max](uint32_t c, uint32_t r, uint16_t b) {
                                 // The factors differ for column, row and band, so swapped axes or
                                 // bands show up as wrong samples. Column 5, row 1, band 2 gives
                                 // 185 + 101 + 118 = 404, which stays 404 in 16 bits and wraps to
                                 // 148 in 8 bits. The 16-bit value needs both of its bytes, so a
                                 // wrong byte order shows as well.
                                 return std::fmod(c * 37.0 + r * 101.0 + b * 59.0, max + 1);
                             });
}

// Works on a copy of the image's pixel description, so the image itself is unchanged. There must
// be a value for each band, alpha included.
QNIPixel pixelOf(const MemoryImage& image, std::vector<double> values) {
    QNIPixel p = image.getPixelProps();
    for (uint16_t b = 0; b < p.getNumBands(); ++b) p.getSample(b).setValueFromDouble(values[b]);
    return p;
}

// Gives the image the background and no-data colours that are not empty.
void setSpecialColours(MemoryImage& image, const std::vector<double>& background,
                       const std::vector<double>& noData) {
    if (!background.empty()) {
        const QNIPixel p = pixelOf(image, background);
        image.overrideBackgroundPixel(&p);
    }
    if (!noData.empty()) {
        const QNIPixel p = pixelOf(image, noData);
        image.overrideNoDataPixel(&p);
    }
}

struct Options {
    // 0 writes true colour, up to 256 writes an indexed file, and a larger number writes true
    // colour reduced to that many colours.
    uint32_t palette = 0;
    bool transparency = false;
    bool addAlpha = false;
    int16_t level = -1;
    PNGImageWriter::ScanlineFilter filter = PNGImageWriter::FILTER_DEFAULT;
};

QNStatus writePng(MemoryImage& image, const Options& o, Bytes& out, uint64_t limit = UINT64_MAX,
                  QNIInterruptDelegate* interrupt = nullptr) {
    PNGImageWriter writer;
    // Must come before the setters, since they accept or refuse a setting according to the source.
    QNStatus status = writer.initialize(&image);
    if (status == QN_STS_SUCCESS) status = writer.setPaletteSize(o.palette);
    if (status == QN_STS_SUCCESS) status = writer.setWriteTransparencyColor(o.transparency);
    if (status == QN_STS_SUCCESS) status = writer.setAddAlphaBand(o.addAlpha);
    // A refused source or setting ends here with its own status, and the caller's bytes stay as
    // they were.
    if (status != QN_STS_SUCCESS) return status;
    writer.setCompressionLevel(o.level);
    writer.setScanlineFilter(o.filter);
    writer.setInterruptDelegate(interrupt);
    // The limit is how the failure tests make output run out in the middle of a file; by default
    // there is practically none.
    MemoryOutput stream(limit);
    writer.setOutputStream(&stream);
    status = writer.write(QNIScene(0, 0, image.getWidth(), image.getHeight(), 1.0));
    // Copied whatever the status, so after a failed write the caller gets the part that reached
    // the stream.
    out = stream.bytes();
    return status;
}

// pngcheck's verbose report of the file; `ok` when it found no errors.
std::string pngcheck(const Bytes& png, bool& ok) {
    TestTempDir dir;
    const std::string path = saveFile(dir, "t.png", png);
    int rc = -1;
    // The error stream is merged in, so that the report shown with a failed expectation includes
    // pngcheck's complaints.
    const std::string report = run("pngcheck -v '" + path + "' 2>&1", &rc);
    ok = rc == 0;
    return report;
}

// pngcheck's verbose report of a file it must find no errors in.
std::string acceptedReport(const Bytes& png) {
    bool ok = false;
    const std::string report = pngcheck(png, ok);
    // An ASSERT cannot be used in a function that returns a value, so a rejected file is recorded
    // as a failure and the caller carries on with the report.
    EXPECT_TRUE(ok) << report;
    return report;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---- accepted and refused sources, settings ----

struct InitCase {
    const char* name;
    QNIColorSpace space;
    uint16_t bands;
    QNIDataType type;
    QNStatus status;
};

class PngInitialize : public testing::TestWithParam<InitCase> {};

TEST_P(PngInitialize, AcceptsOrRefusesTheSource) {
    const InitCase& c = GetParam();
    RC<MemoryImage> image = makeImage(c.space, c.bands, c.type);
    PNGImageWriter writer;
    EXPECT_EQ(writer.initialize(image.get()), c.status);
}

// Refused colour spaces give 50402 and refused sample types 50403. The one-band multispectral row
// shows that the colour space decides, since one band of gray is accepted.
INSTANTIATE_TEST_SUITE_P(
    Sources, PngInitialize,
    testing::Values(
        InitCase{"gray8", QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, 0},
        InitCase{"grayAlpha16", QNIColorSpace::GRAYSCALEA, 2, QNIDataType::UINT16, 0},
        InitCase{"rgb8", QNIColorSpace::RGB, 3, QNIDataType::UINT8, 0},
        InitCase{"rgbaPremultiplied8", QNIColorSpace::RGBA_PM, 4, QNIDataType::UINT8, 0},
        InitCase{"cmyk8", QNIColorSpace::CMYK, 4, QNIDataType::UINT8, 50402},
        InitCase{"multispectral8", QNIColorSpace::MULTISPECTRAL, 1, QNIDataType::UINT8, 50402},
        InitCase{"sint16", QNIColorSpace::GRAYSCALE, 1, QNIDataType::SINT16, 50403},
        InitCase{"float32", QNIColorSpace::RGB, 3, QNIDataType::FLOAT32, 50403}),
    [](const testing::TestParamInfo<InitCase>& info) { return std::string(info.param.name); });

TEST(PngWriter, SettersRefuseWhatTheSourceCannotServe) {
    RC<MemoryImage> plain = makeImage(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
    RC<MemoryImage> alpha = makeImage(QNIColorSpace::RGBA, 4, QNIDataType::UINT8);
    PNGImageWriter writer;
    ASSERT_EQ(writer.initialize(plain.get()), QN_STS_SUCCESS);
    // 32768 is the largest accepted palette size, and 0 turns the reduction off again.
    EXPECT_EQ(writer.setPaletteSize(32769), QN_STS_BAD_PARAMETER);
    EXPECT_EQ(writer.setPaletteSize(32768), QN_STS_SUCCESS);
    EXPECT_EQ(writer.setPaletteSize(0), QN_STS_SUCCESS);
    // The source has no no-data colour, and both settings need one to decide which pixels become
    // transparent. Turning a setting off is accepted without it.
    EXPECT_EQ(writer.setWriteTransparencyColor(true), QN_STS_BAD_PARAMETER);
    EXPECT_EQ(writer.setAddAlphaBand(true), QN_STS_BAD_PARAMETER);
    EXPECT_EQ(writer.setWriteTransparencyColor(false), QN_STS_SUCCESS);
    PNGImageWriter withAlpha;
    ASSERT_EQ(withAlpha.initialize(alpha.get()), QN_STS_SUCCESS);
    EXPECT_EQ(withAlpha.setAddAlphaBand(true), QN_STS_SUCCESS);  // kept off: it has its own
    EXPECT_NE(std::string(getLastStatusString(3)).find("bad function parameter"),
              std::string::npos);
}

// ---- true-colour files ----

// A source's colour space, bands and sample type.
struct Layout {
    QNIColorSpace space;
    uint16_t bands;
    QNIDataType type;
};

// Fixtures named by their colour model and bits per sample; pngcheck's reports count bits per
// pixel instead, so kGrayAlpha8 appears there as 16-bit.
constexpr Layout kGray8{QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8};
constexpr Layout kGray16{QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT16};
constexpr Layout kGrayAlpha8{QNIColorSpace::GRAYSCALEA, 2, QNIDataType::UINT8};
constexpr Layout kRgb8{QNIColorSpace::RGB, 3, QNIDataType::UINT8};
constexpr Layout kRgb16{QNIColorSpace::RGB, 3, QNIDataType::UINT16};
constexpr Layout kRgba8{QNIColorSpace::RGBA, 4, QNIDataType::UINT8};
constexpr Layout kRgba16{QNIColorSpace::RGBA, 4, QNIDataType::UINT16};

// A row names what differs from an 8-bit RGB source without special colours.
struct WriteCase {
    const char* name;
    Layout layout = kRgb8;
    std::vector<double> background = {};  // empty: none
    std::vector<double> noData = {};      // empty: none
    Options options = {};
    std::vector<std::string> report;  // pngcheck lines expected
};

class PngWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(PngWrite, PngcheckAcceptsItAndItReadsBackExactly) {
    const WriteCase& c = GetParam();
    RC<MemoryImage> image = makeImage(c.layout.space, c.layout.bands, c.layout.type);
    setSpecialColours(*image, c.background, c.noData);
    Bytes png;
    // 50465 is the status of a failed write, so its text is the most useful one to show here.
    ASSERT_EQ(writePng(*image, c.options, png), QN_STS_SUCCESS) << getLastStatusString(50465);
    const std::string report = acceptedReport(png);
    for (const std::string& line : c.report)
        EXPECT_TRUE(has(report, line)) << line << "\n" << report;

    TestTempDir dir;
    const GdalImage back = readWithGdal(saveFile(dir, "b.png", png));
    ASSERT_TRUE(back.ok);
    // The option has no effect on a source with its own alpha, so a further band is expected only
    // when the source lacks one.
    const bool added = c.options.addAlpha && !image->getPixelProps().hasAlphaBand();
    ASSERT_EQ(back.bands, c.layout.bands + (added ? 1 : 0));
    const double max = c.layout.type == QNIDataType::UINT16 ? 65535 : 255;
    // Mismatches are counted and checked once at the end, so a broken write gives one failure
    // instead of hundreds.
    size_t differences = 0;
    // 19 rows and 23 columns are the default size in makeImage, and the two must change together.
    for (uint32_t r = 0; r < 19; ++r) {
        for (uint32_t col = 0; col < 23; ++col) {
            for (uint16_t b = 0; b < c.layout.bands; ++b)
                differences += back.at(col, r, b) != image->sample(col, r, b);
            if (added) {
                double distance = 0;
                for (uint16_t b = 0; b < c.layout.bands; ++b)
                    distance += std::fabs(image->sample(col, r, b) - c.noData[b]);
                // The expected alpha follows from the summed absolute distance to the no-data
                // colour: up to 3 for one band or 9 for three is transparent, anything farther
                // gets the full value of the sample type. With no-data 100, gray 103 becomes
                // transparent and 104 opaque.
                const double alpha = distance > (c.layout.bands == 1 ? 3 : 9) ? max : 0;
                differences += back.at(col, r, c.layout.bands) != alpha;
            }
        }
    }
    EXPECT_EQ(differences, 0u);
}

Options level(int16_t l, PNGImageWriter::ScanlineFilter f) {
    Options o;
    o.level = l;
    o.filter = f;
    return o;
}
Options transparency() {
    Options o;
    o.transparency = true;
    return o;
}
Options addAlpha() {
    Options o;
    o.addAlpha = true;
    return o;
}

// The report strings are pngcheck's wording, with special colours in hexadecimal: the no-data
// value 4242 appears as 0x1092 and the background 1000 as 0x03e8. A no-data colour without an
// option leaves the file plain RGB, as the 24-bit row expects. The compression words come from the
// level noted in the zlib header, which is how the rows for levels 0 and 9 see that the setting
// arrived.
const WriteCase kWriteCases[] = {
    {.name = "gray8", .layout = kGray8, .report = {"23 x 19 image, 8-bit grayscale"}},
    {.name = "gray16BigEndian", .layout = kGray16, .report = {"16-bit grayscale"}},
    {.name = "grayAlpha8", .layout = kGrayAlpha8, .report = {"16-bit grayscale+alpha"}},
    {.name = "rgb8Background",
     .background = {10, 20, 30},
     .report = {"24-bit RGB", "red = 0x000a, green = 0x0014, blue = 0x001e"}},
    {.name = "rgba16", .layout = kRgba16, .report = {"64-bit RGB+alpha"}},
    {.name = "gray16Transparency",
     .layout = kGray16,
     .background = {1000},
     .noData = {4242},
     .options = transparency(),
     .report = {"gray = 0x1092", "gray = 0x03e8"}},
    {.name = "rgbNoDataWithoutFlag", .noData = {1, 2, 3}, .report = {"24-bit RGB"}},
    {.name = "grayAddAlpha",
     .layout = kGray8,
     .noData = {100},
     .options = addAlpha(),
     .report = {"16-bit grayscale+alpha"}},
    {.name = "rgbAddAlpha",
     .noData = {100, 150, 200},
     .options = addAlpha(),
     .report = {"32-bit RGB+alpha"}},
    {.name = "level0NoFilter",
     .options = level(0, PNGImageWriter::FILTER_NONE),
     .report = {"superfast compression"}},
    {.name = "level9Paeth",
     .layout = kGray16,
     .options = level(9, PNGImageWriter::FILTER_PAETH),
     .report = {"maximum compression"}},
};

INSTANTIATE_TEST_SUITE_P(Layouts, PngWrite, testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngWriter, NoDataNearnessDecidesTheAddedAlpha) {
    // Gray distances 3 and 4, RGB summed distances 9 and 10 from the no-data colour.
    struct Row {
        QNIColorSpace space;
        uint16_t bands;
        std::vector<double> noData, transparent, opaque;
    };
    // The RGB row mixes samples above and below 100, so differences that cancelled out would fail
    // it: 3 + 3 + 3 = 9 is transparent and 4 + 3 + 3 = 10 opaque.
    for (const Row& row :
         {Row{QNIColorSpace::GRAYSCALE, 1, {100}, {103}, {104}},
          Row{QNIColorSpace::RGB, 3, {100, 100, 100}, {103, 97, 103}, {104, 97, 103}}}) {
        RC<MemoryImage> image =
            MemoryImage::make(QNIPixel(row.space, row.bands, QNIDataType::UINT8), 2, 1,
                              [&](uint32_t c, uint32_t, uint16_t b) {
                                  return c == 0 ? row.transparent[b] : row.opaque[b];
                              });
        const QNIPixel noData = pixelOf(*image, row.noData);
        image->overrideNoDataPixel(&noData);
        Bytes png;
        ASSERT_EQ(writePng(*image, addAlpha(), png), QN_STS_SUCCESS);
        TestTempDir dir;
        const GdalImage back = readWithGdal(saveFile(dir, "a.png", png));
        ASSERT_EQ(back.bands, row.bands + 1);
        // Bands count from 0, so the index equal to the source's band count is the added alpha.
        EXPECT_EQ(back.at(0, 0, row.bands), 0);
        EXPECT_EQ(back.at(1, 0, row.bands), 255);
    }
}

// ---- palette mode ----

// A row names what differs from an 8-bit RGB source without special colours.
struct PaletteCase {
    const char* name;
    Layout layout = kRgb8;
    uint32_t palette;
    std::vector<double> background = {}, noData = {};
    bool transparency = false;
    size_t maxEntries;  // PLTE entries at most (paletted) or distinct colours (true colour)
    // Whether the file must have a tRNS chunk; the test also fails when one appears unasked.
    bool trns = false;
    // A noisy picture of more colours, and more 5-5-5 cells, than the palette holds: every
    // entry is a colour of its own.
    bool noise = false;
};

class PngPalette : public testing::TestWithParam<PaletteCase> {};

// A picture of many colours, with a transparent corner and a few background pixels.
RC<MemoryImage> paletteImage(const PaletteCase& c) {
    return MemoryImage::make(
        QNIPixel(c.layout.space, c.layout.bands, c.layout.type), 48, 40,
        [&](uint32_t col, uint32_t r, uint16_t b) {
            // Multiplying by 257 repeats the byte in both halves of a 16-bit sample: 200 becomes
            // 51400, or 0xC8C8. Taking the high byte therefore gives back exactly the 8-bit
            // picture.
            const double scale = c.layout.type == QNIDataType::UINT16 ? 257 : 1;
            const bool alphaBand =
                b == c.layout.bands - 1 && (c.layout.bands == 2 || c.layout.bands == 4);
            // Handled before the special colours and the noise, so the alpha band holds nothing
            // but the transparent 4 by 4 corner and full opacity elsewhere.
            if (alphaBand) return (col < 4 && r < 4 ? 0.0 : 255.0) * scale;
            // The last column carries the background and the one before it the no-data colour.
            // They are returned unscaled, so a 16-bit row must state them as 16-bit values. The
            // test relies on these two columns to find the palette entries again.
            if (col == 47 && !c.background.empty()) return c.background[b];
            if (col == 46 && !c.noData.empty()) return c.noData[b];
            if (c.noise) {
                // Gradients with a well-mixed hash of the sample added, as a photograph's noise.
                uint32_t x = (r * 48 + col) * 3 + b + 1;
                // The input starts at 1 because this mixing would turn 0 into 0. Shifts bind
                // tighter than the exclusive or, so each step combines the value with its own
                // upper bits before multiplying.
                x = (x ^ x >> 16) * 0x7feb352du;
                x = (x ^ x >> 15) * 0x846ca68bu;
                const uint32_t base[3] = {col * 200 / 48, r * 150 / 40, (col + r) * 60 / 88};
                // Adds 0 to 20 to the gradient. The highest base is 47 * 200 / 48 = 195, so the
                // sum reaches 215 at most and the picture has no wrap-around edges.
                return double((base[b] + (x ^ x >> 16) % 21) & 255);
            }
            return double((col * 5 + r * 3 + b * 70) % 256) * scale;
        });
}

TEST_P(PngPalette, ReducesTheColoursAndKeepsTheSpecialOnes) {
    const PaletteCase& c = GetParam();
    RC<MemoryImage> image = paletteImage(c);
    setSpecialColours(*image, c.background, c.noData);
    Options o;
    o.palette = c.palette;
    o.transparency = c.transparency;
    ProgressLog progress;
    Bytes png;
    ASSERT_EQ(writePng(*image, o, png), QN_STS_SUCCESS) << getLastStatusString(50465);
    const std::string report = acceptedReport(png);
    EXPECT_EQ(has(report, "tRNS"), c.trns) << report;
    // A background must reach the file in palette mode too, and no bKGD chunk may appear without
    // one.
    EXPECT_EQ(has(report, "bKGD"), !c.background.empty()) << report;

    TestTempDir dir;
    const std::string path = saveFile(dir, "p.png", png);
    // GDAL finds no format before its drivers are registered; repeating the call does no harm.
    GDALAllRegister();
    GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER);
    ASSERT_NE(ds, nullptr);
    const GDALColorTable* table = ds->GetRasterBand(1)->GetColorTable();
    const double scale = 1;  // palette mode writes 8-bit samples
    std::set<std::vector<int>> colours;
    // An index is one byte, so 256 entries are the most an indexed PNG can hold. Larger requests
    // are checked by counting distinct colours instead.
    if (c.palette <= 256) {
        ASSERT_NE(table, nullptr);
        EXPECT_TRUE(has(report, "8-bit palette"));
        EXPECT_LE(size_t(table->GetColorEntryCount()), c.maxEntries);
        std::vector<uint8_t> index(48 * 40);
        // Reading the band directly gives the palette indices, not the colours, which is what the
        // checks on entry 0 need.
        ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, 48, 40, index.data(), 48, 40,
                                                 GDT_Byte, 0, 0, nullptr),
                  CE_None);
        const bool alphaBand = c.layout.bands == 2 || c.layout.bands == 4;
        for (uint32_t r = 0; r < 40; ++r) {
            for (uint32_t col = 0; col < 48; ++col) {
                const uint8_t i = index[r * 48 + col];
                // Entry 0 is reserved for transparency, so both the transparent corner of an alpha
                // source and the no-data column must point at it.
                if ((alphaBand && col < 4 && r < 4) || (col == 46 && c.transparency)) {
                    EXPECT_EQ(i, 0);
                }
                const GDALColorEntry* e = table->GetColorEntry(i);
                ASSERT_NE(e, nullptr);
                // The background has to survive the reduction exactly, not as the nearest average.
                // A 16-bit background is compared by its high byte, so 65535 must appear as 255.
                if (col == 47 && !c.background.empty()) {
                    EXPECT_EQ(e->c1, int(c.background[0]) >>
                                         (c.layout.type == QNIDataType::UINT16 ? 8 : 0));
                }
            }
        }
    } else {
        EXPECT_EQ(table, nullptr);
        const GdalImage back = readWithGdal(path);
        ASSERT_TRUE(back.ok);
        for (uint32_t r = 0; r < 40; ++r)
            for (uint32_t col = 0; col < 48; ++col) {
                std::vector<int> v;
                // Stops after three bands, so an alpha band would not make otherwise equal colours
                // count as different.
                for (int b = 0; b < std::min(back.bands, 3); ++b)
                    v.push_back(int(back.at(col, r, b) / scale));
                colours.insert(v);
            }
        EXPECT_LE(colours.size(), c.maxEntries);
        // The upper limit alone would also accept a picture collapsed to a few colours.
        EXPECT_GT(colours.size(), 16u);
        if (c.noise) {
            // The noisy picture has more colours than the palette, so leaving entries unused would
            // show here as a count below the limit.
            EXPECT_EQ(colours.size(), c.maxEntries);
        }
    }
    GDALClose(ds);
}

// An RGB source of 32 colours with a background and a no-data colour written transparent.
PaletteCase transparentAndBackground(const char* name, std::vector<double> background,
                                     std::vector<double> noData) {
    return {.name = name,
            .palette = 32,
            .background = std::move(background),
            .noData = std::move(noData),
            .transparency = true,
            .maxEntries = 32,
            .trns = true};
}

// Rows with an alpha band or a transparent no-data colour expect tRNS. One row gives the
// background and the transparent colour the same value, so that colour must serve as entry 0 and
// as the background together. The gray row asks for 256 entries but allows 33, since gray covers
// just 32 cells of a 5-5-5 grid. The rows above 256 take the true-colour branch of the test.
const PaletteCase kPaletteCases[] = {
    {.name = "rgb16Colours", .palette = 16, .maxEntries = 16},
    {.name = "rgbaEntryZeroTransparent",
     .layout = kRgba8,
     .palette = 16,
     .maxEntries = 16,
     .trns = true},
    {.name = "grayAlphaFromBandOne",
     .layout = kGrayAlpha8,
     .palette = 8,
     .maxEntries = 8,
     .trns = true},
    transparentAndBackground("rgbTransparentAndBackground", {250, 1, 2}, {3, 250, 4}),
    transparentAndBackground("backgroundEqualsTransparent", {9, 9, 9}, {9, 9, 9}),
    {.name = "rgb16BitHighByte",
     .layout = kRgb16,
     .palette = 256,
     .background = {65535, 0, 0},
     .maxEntries = 256},
    {.name = "fewerColoursThanEntries", .layout = kGray8, .palette = 256, .maxEntries = 33},
    {.name = "trueColour1000", .palette = 1000, .maxEntries = 1000},
    {.name = "trueColour1000From16Bit", .layout = kRgb16, .palette = 1000, .maxEntries = 1000},
    {.name = "trueColour600OfManyColours", .palette = 600, .maxEntries = 600, .noise = true},
};

INSTANTIATE_TEST_SUITE_P(Sizes, PngPalette, testing::ValuesIn(kPaletteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngWriter, PaletteModeReportsProgressPerStrip) {
    RC<MemoryImage> image = makeImage(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 10, 64);
    PNGImageWriter writer;
    ASSERT_EQ(writer.initialize(image.get()), QN_STS_SUCCESS);
    ASSERT_EQ(writer.setPaletteSize(8), QN_STS_SUCCESS);
    // 64 rows in strips of 16 make four strips, so progress moves in quarters.
    writer.setStripHeight(16);
    ProgressLog progress;
    writer.setProgressDelegate(&progress);
    MemoryOutput stream;
    writer.setOutputStream(&stream);
    ASSERT_EQ(writer.write(QNIScene(0, 0, 10, 64, 1.0)), QN_STS_SUCCESS);
    // Two zeros come before the first quarter, and the final 1 must be reported once.
    EXPECT_EQ(progress.values, (std::vector<float>{0, 0, 0.25f, 0.5f, 0.75f, 1}));
}

// ---- iCCP and pHYs ----

struct IccCase {
    const char* name;
    QNIColorSpace space;
    uint16_t bands;
    const char* profile;
    uint32_t palette;
    bool written;
    const char* keyword;  // the iCCP keyword, from the profile's description
};

class PngIcc : public testing::TestWithParam<IccCase> {};

TEST_P(PngIcc, ProfileTravelsWhenTheColourTypeCarriesIt) {
    const IccCase& c = GetParam();
    RC<MemoryImage> image = makeImage(c.space, c.bands, QNIDataType::UINT8);
    const Bytes profile = readFile(std::string(kIccDir) + c.profile);
    // Has to be in place before writePng, which initializes the writer from this image.
    image->blobs["iccprofile"] = profile;
    Options o;
    o.palette = c.palette;
    Bytes png;
    ASSERT_EQ(writePng(*image, o, png), QN_STS_SUCCESS) << getLastStatusString(50465);
    const std::string report = acceptedReport(png);
    // A profile that does not fit the colour type is left out without failing the write, so both
    // outcomes are tested on a file that pngcheck accepts.
    EXPECT_EQ(has(report, "iCCP"), c.written) << report;
    if (c.written) {
        EXPECT_TRUE(has(report, std::string("profile name = ") + c.keyword)) << report;
    }
    if (c.written) {
        TestTempDir dir;
        const std::string path = saveFile(dir, "i.png", png);
        // The profile is stored compressed; extracting it with a separate tool and comparing the
        // bytes shows that it was neither altered nor cut short.
        run("exiftool -q -b -ICC_Profile '" + path + "' > '" + path + ".icc'");
        EXPECT_EQ(readFile(path + ".icc"), profile);
    }
}

// A palette file holds RGB entries, so it takes an RGB profile just as a true-colour file does. A
// CMYK profile on RGB and an RGB profile on gray are the mismatches that must be dropped.
INSTANTIATE_TEST_SUITE_P(
    Profiles, PngIcc,
    testing::Values(
        IccCase{"rgbOnRgb", QNIColorSpace::RGB, 3, "srgb.icc", 0, true,
                "Artifex Software sRGB ICC Profile"},
        IccCase{"grayOnGray", QNIColorSpace::GRAYSCALE, 1, "sgray.icc", 0, true,
                "Artifex Software sGray ICC Profile"},
        IccCase{"rgbOnPalette", QNIColorSpace::RGB, 3, "srgb.icc", 16, true,
                "Artifex Software sRGB ICC Profile"},
        IccCase{"cmykOnRgbLeftOut", QNIColorSpace::RGB, 3, "default_cmyk.icc", 0, false, ""},
        IccCase{"rgbOnGrayLeftOut", QNIColorSpace::GRAYSCALE, 1, "srgb.icc", 0, false, ""}),
    [](const testing::TestParamInfo<IccCase>& info) { return std::string(info.param.name); });

TEST(PngWriter, IccKeywordIsPrintableLatin1OfAtMost79) {
    const struct {
        // PNG limits a keyword to 1 to 79 Latin-1 characters without leading, trailing or doubled
        // spaces. The accented row starts as UTF-8: C3 A9 becomes the single byte E9, the euro
        // sign has no Latin-1 form and is dropped, and the space left at the end goes too. A name
        // with nothing usable becomes "unknown", since an empty keyword is not allowed.
        std::string name, keyword;
    } rows[] = {{"sRGB IEC61966-2.1", "sRGB IEC61966-2.1"},
                {"", "unknown"},
                {"\x01\x02\t", "unknown"},
                {"  two  spaces ", "two spaces"},
                {"Caf\xC3\xA9 \xE2\x82\xAC", "Caf\xE9"},
                {std::string(100, 'x'), std::string(79, 'x')}};
    for (const auto& row : rows) EXPECT_EQ(PNGImageWriter::iccKeyword(row.name), row.keyword);
}

// A density no device has writes no pHYs chunk.
TEST(PngWriter, PrintDensityBecomesPixelsPerMetre) {
    struct Row {
        float x, y;
        TIFFResolutionUnit unit;
        const char* report;  // null: no pHYs
    };
    // PNG stores whole pixels per metre: 72 per inch is 72 / 0.0254 = 2834.6, rounded to 2835, and
    // 100 per centimetre is 10000. Without a unit the numbers go through unchanged and state just
    // the pixel's shape.
    std::vector<Row> rows = {{72, 72, QN_TIFF_RESUNIT_INCH, "2835x2835 pixels/meter"},
                             {100, 50, QN_TIFF_RESUNIT_CENTIMETER, "10000x5000 pixels/meter"},
                             {3, 2, QN_TIFF_RESUNIT_NONE, "3x2 pixels/unit"}};
    for (const PrintDensityCase& d : kDamagedDensities) rows.push_back({d.x, d.y, d.unit, nullptr});
    for (const Row& row : rows) {
        // The rows share the same expectations, so the trace tells which density failed.
        SCOPED_TRACE(testing::Message() << row.x << " x " << row.y);
        RC<MemoryImage> image = makeImage(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8);
        QNIMetadataEditor(image->metadata()).setPrintDensity(row.x, row.y, row.unit);
        Bytes png;
        ASSERT_EQ(writePng(*image, {}, png), QN_STS_SUCCESS);
        const std::string report = acceptedReport(png);
        // acceptedReport looks at pngcheck's exit status, so warnings are searched for in the text
        // as well.
        EXPECT_FALSE(has(report, "WARNING") || has(report, "warning")) << report;
        if (row.report) {
            EXPECT_TRUE(has(report, row.report)) << report;
        } else {
            EXPECT_FALSE(has(report, "pHYs")) << report;
        }
    }
}

// ---- failures ----

struct FailureCase {
    const char* name;
    uint32_t palette;
    // Bytes the output stream takes before it fails; UINT64_MAX leaves it unlimited.
    uint64_t limit;
    // SIZE_MAX stands for no interrupt and also makes the test skip its file part.
    size_t interruptAt;
    QNStatus status;
    const char* text;
};

class PngFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(PngFailure, FailsTheWriteAndRemovesTheFile) {
    const FailureCase& c = GetParam();
    RC<MemoryImage> image = makeImage(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 200, 100);
    Options o;
    o.palette = c.palette;
    InterruptAt interrupt;
    interrupt.at = c.interruptAt;
    Bytes png;
    // This first write goes to memory, where both the byte limit and the interrupt can act.
    EXPECT_EQ(writePng(*image, o, png, c.limit, &interrupt), c.status);
    EXPECT_TRUE(has(getLastStatusString(c.status), c.text)) << getLastStatusString(c.status);
    // The limit belongs to the memory stream, so only an interrupt can stop a write to a real
    // file. The second write repeats the case with a file name to see what is left on disk.
    if (c.interruptAt != SIZE_MAX) {
        TestTempDir dir;
        PNGImageWriter writer;
        ASSERT_EQ(writer.initialize(image.get()), QN_STS_SUCCESS);
        ASSERT_EQ(writer.setPaletteSize(c.palette), QN_STS_SUCCESS);
        InterruptAt again;
        again.at = c.interruptAt;
        writer.setInterruptDelegate(&again);
        writer.setOutputFileSpec(dir.file("gone.png").c_str());
        EXPECT_EQ(writer.write(QNIScene(0, 0, 200, 100, 1.0)), c.status);
        // An interrupted write must not leave a partial file behind that could pass for a finished
        // one.
        EXPECT_FALSE(std::filesystem::exists(dir.file("gone.png")));
    }
}

// Both kinds of failure run once in true colour and once with a palette. The signature and header
// chunk take 8 + 25 = 33 bytes, so a limit of 100 lets the file begin and fails it later.
INSTANTIATE_TEST_SUITE_P(
    Cases, PngFailure,
    testing::Values(FailureCase{"fullStream", 0, 100, SIZE_MAX, 50465, "Write Error"},
                    FailureCase{"fullStreamPalette", 16, 100, SIZE_MAX, 50465, "Write Error"},
                    FailureCase{"interrupt", 0, UINT64_MAX, 2, 50031, "interrupt"},
                    FailureCase{"interruptPalette", 16, UINT64_MAX, 2, 50031, "interrupt"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---- read back through the library's own reader ----

// A source of the row's layout with a profile of its colour space and a print density.
std::function<RC<MemoryImage>()> withProfile(Layout layout, const char* profile) {
    // Captures by value, because the returned function runs after withProfile has ended. Each call
    // builds a new image, so tests do not share a source. The profile pointer is copied, not its
    // text, so it must point to a string that lasts, as the literals below do.
    return [=] {
        RC<MemoryImage> image = makeImage(layout.space, layout.bands, layout.type);
        image->blobs["iccprofile"] = readFile(std::string(kIccDir) + profile);
        QNIMetadataEditor(image->metadata()).setPrintDensity(72, 72, QN_TIFF_RESUNIT_INCH);
        return image;
    };
}

// Gives writePng the two-argument form that the shared suite calls, with the default Options.
QNStatus writeWithDefaults(MemoryImage& image, Bytes& out) { return writePng(image, {}, out); }

// What the rows share: written with the defaults, read back with their profile.
const WriterCase kPng = {.write = writeWithDefaults,
                         .open = openReader<PNGImageReader, false, false>,
                         .suffix = ".png",
                         .sameBlobs = {"iccprofile"}};

// Covers gray, RGB and RGB with alpha in both sample sizes, each with a profile of its own colour
// space, since a mismatched one would be dropped and could not be read back.
const WriterCase kRows[] = {
    writerRow(kPng, "gray16", withProfile(kGray16, "sgray.icc")),
    writerRow(kPng, "rgba8", withProfile(kRgba8, "srgb.icc")),
    writerRow(kPng, "rgb16", withProfile(kRgb16, "srgb.icc")),
};

// The tests themselves belong to the shared suite; this runs them for the PNG rows.
INSTANTIATE_TEST_SUITE_P(Layouts, WriterBehaviour, testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Quenlo::test::pngimagewritertest
