// The PNG reader: the shared reader table over Debian's PNGs and made variants, then palettes,
// densities, magnifications and failures.
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_priv.h>
#include <gmock/gmock.h>
#include <png.h>
#include <zlib.h>

#include "GDALReaderStatus.h"
#include "PNGImageReader.h"
#include "QNIGeoCoord.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataDatabase.h"
#include "QNIOStreamUtils.h"
#include "QNIPixelLookupTable.h"
#include "QNMemoryBudget.h"
#include "ReaderBehaviour.h"

namespace pngreadertest {

using namespace Quenlo;
using namespace Quenlo::test;

namespace {

// The path has no leading slash because callers hand it, joined to a file name, to a helper that
// resolves it. It is a constant pointer, so it is set before kRows, which is built from it during
// static initialization.
const char* const kData = "usr/lib/python3/dist-packages/skimage/data/";

// Gives an empty string when the file is not there, so a caller must test for empty before using
// the path in a command or an open.
std::string skimage(const char* name) {
    const std::string path = dataFile((std::string(kData) + name).c_str());
    return std::filesystem::exists(path) ? path : std::string();
}

using Reader = std::unique_ptr<PNGImageReader, StageDeleter>;

// Returns a function rather than a path, since the table rows are built during static
// initialization and can leave the path to be worked out when the function is called.
std::function<std::string()> skimageFile(const char* name) {
    return fetched(std::string(kData) + name);
}

// Like skimageFile, but the row's file is made from `from` by a command in which {in} and {out}
// stand for the source and the result.
std::function<std::string()> skimageVariant(const char* name, const char* from,
                                            const char* command) {
    return variant(name, std::string(kData) + from, command);
}

// The flag is a template argument so that both instantiations are plain functions of one signature
// and fit the opener column of kRows, which has no place for an extra argument. Any nonzero status
// counts as failure: the reader is released here and null comes back. On success the caller owns
// the reader and has to release it.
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

// Wraps openPNG for the tests that need PNG-specific calls. The cast holds because both
// instantiations create a PNGImageReader. The Reader is null whenever status is nonzero, so check
// status before using it.
Reader open(const std::string& path, QNStatus& status, bool expand = true) {
    return Reader(static_cast<PNGImageReader*>(expand ? openPNG<true>(path, status)
                                                      : openPNG<false>(path, status)));
}

// palette_color.png stands here twice: expanded it must give 4 bands, unexpanded 1 band of
// indexes. The gray_alpha variant takes bands 1 and 4 of the RGBA logo, its red and its alpha, to
// get a two-band file. The first field becomes part of the test's name.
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

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique, so
// a new row's name must keep to that.
INSTANTIATE_TEST_SUITE_P(Files, ReaderBehaviour, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The test files are valid PNGs by pngcheck, and the colour spaces are the file's.
TEST(PNGReader, ColourSpacesOfTheFiles) {
    // `table` is expected for the palette file in both modes: without expansion the reader reports
    // GRAYSCALE for the indexes but still hands out the lookup table, so a caller can map them
    // itself.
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
        if (path.empty()) QN_MISSING_FIXTURE() << "test file not available";
        EXPECT_TRUE(run("pngcheck -q " + path)) << c.name;
        QNStatus status = 0;
        Reader reader = open(path, status, c.expand);
        // Has to be an ASSERT: after a failed open the reader is null, and the lines below
        // dereference it.
        ASSERT_EQ(status, 0u) << getLastStatusString(status);
        EXPECT_EQ(reader->getColorSpace(), c.space) << c.name;
        EXPECT_EQ(reader->getPixelLookupTable() != nullptr, c.table) << c.name;
    }
}

// Palettes of grays read as gray with expansion: one band of indices for entries (i, i, i),
// else the grays, with an alpha band only when the palette has transparency.
TEST(PNGReader, GrayPalettesAreGray) {
    // Each row of the made image holds the indexes 0 to 15, so pixel 5 has index 5. The palettes
    // then give 5 for "i" and 255 - 5 = 250 for "255-i". The tRNS bytes are 0, 2, 4 and so on, 16
    // of them, so entry 5 has alpha 10; entries past the sixteenth are opaque by the PNG standard.
    const struct {
        const char* name;
        const char* entry;  // Python: the gray of entry i
        const char* trns;   // Python: the tRNS bytes, or empty
        QNIColorSpace space;
        uint16_t bands;
        std::vector<int> pixel5;  // the bands of pixel 5 (index 5)
    } cases[] = {
        {"identity.png", "i", "", QNIColorSpace::GRAYSCALE, 1, {5}},
        {"grays.png", "255-i", "", QNIColorSpace::GRAYSCALE, 1, {250}},
        {"transparent_grays.png",
         "255-i",
         "bytes(range(0,256,2))[:16]",
         QNIColorSpace::GRAYSCALEA,
         2,
         {250, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Becomes one more term of the Python sum that builds the file, or nothing. It is placed
        // after PLTE and before IDAT, the order PNG requires for tRNS.
        const std::string trns =
            *c.trns ? std::string("+chunk(b'tRNS',") + c.trns + ")" : std::string();
        // The script passes through C++ and then a double-quoted shell argument, so it uses single
        // quotes inside and four backslashes for one: C++ leaves two, the shell leaves one, and
        // Python reads the escape. The header declares 16 x 4 pixels, depth 8, colour type 3
        // (palette); the zero byte before each row is its filter type, none.
        const std::string path = madeFile(
            c.name,
            std::string("python3 -c \"import zlib,struct,sys\n"
                        "def chunk(t,d): return "
                        "struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
                        "plte=b''.join(bytes([") +
                c.entry + "," + c.entry + "," + c.entry +
                "]) for i in range(256))\n"
                "raw=b''.join(b'\\\\x00'+bytes(range(16)) for r in range(4))\n"
                "png=b'\\\\x89PNG\\\\r\\\\n\\\\x1a\\\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',16,4,"
                "8,3,0,0,0))"
                "+chunk(b'PLTE',plte)" +
                trns +
                "+chunk(b'IDAT',zlib.compress(raw))+chunk(b'IEND',b'')\n"
                "open(sys.argv[1],'wb').write(png)\" {out}");
        ASSERT_FALSE(path.empty());
        EXPECT_TRUE(run("pngcheck -q " + path));
        QNStatus status = 0;
        Reader reader = open(path, status, true);
        ASSERT_EQ(status, 0u) << getLastStatusString(status);
        EXPECT_EQ(reader->getColorSpace(), c.space);
        ASSERT_EQ(reader->getNumBands(), c.bands);
        const Pixels got = readAll(*reader);
        ASSERT_EQ(got.status, 0u);
        // Index 5 of a band is column 5 of the first row. pixel5 must hold at least as many values
        // as `bands` says, since it is indexed by band.
        for (uint16_t b = 0; b < c.bands; ++b) EXPECT_EQ(got.bands[b][5], c.pixel5[b]) << b;
    }
}

// Meant for the four colour types without a palette. RGB_ALPHA is the one that reaches the last
// branch here; a palette type would land there too and get 4.
int channelsOf(int colorType) {
    return colorType == PNG_COLOR_TYPE_GRAY         ? 1
           : colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
           : colorType == PNG_COLOR_TYPE_RGB        ? 3
                                                    : 4;
}

// A 16-bit Adam7-interlaced PNG written by libpng; samples with distinct high and low bytes.
void writeInterlaced16(const std::string& path, int colorType, bool transparent) {
    // Neither side is a multiple of 8, the size of the Adam7 cell, so the passes end in partial
    // cells at the right and bottom edges.
    const uint32_t w = 13, h = 11;
    const int channels = channelsOf(colorType);
    FILE* file = std::fopen(path.c_str(), "wb");
    // An ASSERT leaves just this function, and the test goes on. If no file exists then,
    // libpngPixels returns no bands and the test's check of the band count stops it.
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, w, h, 16, colorType, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (transparent) {
        // The fields are index, red, green, blue and gray. Setting the four samples alike lets one
        // value serve both the gray and the RGB files.
        png_color_16 trans{0, 0x1234, 0x1234, 0x1234, 0x1234};
        png_set_tRNS(png, info, nullptr, 0, &trans);
    }
    png_write_info(png, info);
    png_set_interlace_handling(png);
    std::vector<uint8_t> rows(size_t(w) * h * channels * 2);
    // Sample i is (i * 2311 + 7) modulo 65536, stored high byte first as PNG wants. Sample 1 is
    // 2318, bytes 09 0E; with its bytes swapped it would read as 3593, so a swap shows up in the
    // comparison. The values wrap from sample 29 on: 67026 becomes 1490.
    for (size_t i = 0; i < rows.size() / 2; ++i) {
        const uint32_t v = uint32_t(i * 2311 + 7) & 0xffff;
        rows[2 * i] = uint8_t(v >> 8);
        rows[2 * i + 1] = uint8_t(v);
    }
    std::vector<png_bytep> pointers(h);
    // The buffer holds bare samples without filter bytes, so a row is w * channels * 2 bytes long,
    // 78 for RGB. libpng adds the filter bytes itself.
    for (uint32_t y = 0; y < h; ++y) pointers[y] = rows.data() + size_t(y) * w * channels * 2;
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// libpng's own decode of the file, band by band, as stored (no transformation).
Pixels libpngPixels(const std::string& path) {
    Pixels out;
    FILE* file = std::fopen(path.c_str(), "rb");
    // Returns with no bands, which callers have to check before indexing.
    if (!file) return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    // The identity transform leaves a tRNS colour unexpanded, so a transparent gray file still has
    // one channel, and samples stay high byte first. The rows belong to `info`.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    const int channels = png_get_channels(png, info);
    png_bytepp rows = png_get_rows(png, info);
    out.bands.assign(channels, std::vector<double>(size_t(out.width) * out.height));
    for (uint32_t y = 0; y < out.height; ++y) {
        for (uint32_t x = 0; x < out.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                // Assumes 16-bit samples of two bytes. Channel 2 of pixel 2 in an RGB row starts
                // at byte (2 * 3 + 2) * 2 = 16.
                const uint8_t* at = rows[y] + (size_t(x) * channels + c) * 2;
                out.bands[c][size_t(y) * out.width + x] = at[0] << 8 | at[1];
            }
        }
    }
    // Frees the decoded rows as well, so the copy into `out` has to be finished by now.
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return out;
}

// Interlaced 16-bit files of every kind read as libpng decodes them (the PNG driver of some GDAL
// releases swaps their bytes), and say that their reader keeps them whole.
TEST(PNGReader, Interlaced16BitMatchesLibpng) {
    struct Case {
        const char* name;
        int colorType;
        bool transparent;
    } const cases[] = {
        {"gray", PNG_COLOR_TYPE_GRAY, false},
        {"gray_trns", PNG_COLOR_TYPE_GRAY, true},
        {"gray_alpha", PNG_COLOR_TYPE_GRAY_ALPHA, false},
        {"rgb", PNG_COLOR_TYPE_RGB, false},
        {"rgb_trns", PNG_COLOR_TYPE_RGB, true},
        {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = workDir("interlaced16") + "/" + c.name + ".png";
        writeInterlaced16(path, c.colorType, c.transparent);
        const Pixels want = libpngPixels(path);
        // Also shows that tRNS adds no channel in the reference: gray_trns must have 1 and
        // rgb_trns 3. The reader is later held to the same count.
        ASSERT_EQ(want.bands.size(), size_t(channelsOf(c.colorType)));
        // Ties the reference to the written formula, so that libpng's decode is not taken on
        // trust. Entry 13 of band 0 is the first pixel of the second row, which is sample 13 *
        // channels: for RGB sample 39, and 39 * 2311 + 7 = 90136 wraps to 24600.
        EXPECT_EQ(want.bands[0][13], (13 * channelsOf(c.colorType) * 2311 + 7) & 0xffff);
        QNStatus status = 0;
        Reader reader = open(path, status);
        ASSERT_EQ(status, 0u) << getLastStatusString(status);
        EXPECT_EQ(reader->getPixelProps().getSample(0).getDataType(), QNIDataType::UINT16);
        // GDAL's driver keeps an interlaced image whole: its filtered rows, 13 x 11 pixels.
        EXPECT_EQ(reader->getKeptBytes(), 11u * (1 + 13u * channelsOf(c.colorType) * 2));
        const Pixels got = readAll(*reader);
        ASSERT_EQ(got.status, 0u) << getLastStatusString(got.status);
        ASSERT_EQ(got.bands.size(), want.bands.size());
        for (size_t b = 0; b < want.bands.size(); ++b) EXPECT_EQ(got.bands[b], want.bands[b]);
        // Above a strip's size the image is granted by the memory budget for the read only.
        QNMemoryBudget& budget = QNMemoryBudget::process();
        // The budget is shared by the whole process, so its settings are kept here and put back at
        // the end of the pass for whatever runs next.
        const QNMemoryBudget::Admission old = budget.getAdmission();
        QNMemoryBudget::Admission small = old;
        // These images are tiny, from 297 bytes for gray (11 * 27) to 1155 for RGBA (11 * 105). A
        // threshold of zero makes even them count against the budget.
        small.lightBytes = 0;
        budget.setAdmission(small);
        const QNIScene whole(0, 0, reader->getWidth(), reader->getHeight(), 1.0);
        // The budget must hold exactly the kept image between readBegin and readEnd, and nothing
        // after it. A difference before readEnd means a wrong charge; one after it means a grant
        // that was not given back.
        ASSERT_EQ(reader->readBegin(reader->getPixelProps(), whole), 0u);
        EXPECT_EQ(budget.getHeld(), reader->getKeptBytes());
        EXPECT_EQ(reader->readEnd(), 0u);
        EXPECT_EQ(budget.getHeld(), 0u);
        budget.setAdmission(old);
    }
}

// The pHYs chunk in metres gives a density per centimetre; without one none is written.
TEST(PNGReader, PhysicalResolution) {
    const std::string source = skimage("camera.png");
    if (source.empty()) QN_MISSING_FIXTURE() << "test file not available";
    // exiftool edits in place, so it works on a copy and leaves the source alone. The two axes get
    // different densities so that a swap would be noticed: 11811 a metre is 118.11 a centimetre,
    // and 5906 is 59.06.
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
    // Starts as unknown, so the centimetre check below passes only if getPrintDensity set the
    // unit.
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
    // A missing density is reported through a nonzero status. x, y and unit still carry values
    // from the camera file, so they are not looked at.
    EXPECT_NE(QNIMetadataAcc(without->getMetadata()).getPrintDensity(x, y, unit), 0u);
}

// Read at full resolution only: reduced views are filtered by the pipeline over the area each
// pixel covers, not sampled by GDAL's nearest neighbour.
TEST(PNGReader, ReducedMagnification) {
    const std::string path = skimage("coffee.png");
    if (path.empty()) QN_MISSING_FIXTURE() << "test file not available";
    QNStatus status = 0;
    Reader reader = open(path, status);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(reader->getMinMagnification(), 1);
    EXPECT_EQ(reader->getMaxMagnification(), 1);
    // With both limits at 1, a scene at 0.25 must be refused with the range status, although its
    // rectangle is an ordinary one.
    EXPECT_EQ(readScene(*reader, QNIScene(10, 20, 100, 50, 0.25)).status,
              QN_STS_SCENE_MAG_OUT_OF_RANGE);
}

// Takes two digits a byte, so "8950" gives 0x89 and 0x50. The loop tests both characters before
// using them, so a lone last digit is dropped and the terminator is not passed.
std::vector<uint8_t> fromHex(const char* hex) {
    std::vector<uint8_t> bytes;
    for (; hex[0] && hex[1]; hex += 2)
        bytes.push_back(uint8_t(std::stoi(std::string(hex, 2), nullptr, 16)));
    return bytes;
}

// Writes length, type, data and CRC, 12 bytes more than the data. The length counts the data
// alone, while the CRC covers type and data but not the length. `type` must have at least four
// characters, and `data` must not be `png` itself, which grows here.
void appendChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    const auto be32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) png.push_back(uint8_t(v >> s));
    };
    be32(uint32_t(data.size()));
    // Taken after the length is written, so that the CRC starts at the type.
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    be32(uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
}

// A gray 8 x 8 PNG with one more chunk before its image data.
std::vector<uint8_t> grayWith(const char* type, const std::vector<uint8_t>& data) {
    // The signature takes 8 bytes and the IHDR chunk 12 + 13 = 25, so the extra chunk starts at
    // offset 33. The messages expected in BadInput name that offset.
    std::vector<uint8_t> png = fromHex("89504e470d0a1a0a");
    appendChunk(png, "IHDR", fromHex("00000008000000080800000000"));
    appendChunk(png, type, data);
    // Eight rows of one filter byte and eight black pixels, 72 bytes.
    std::vector<uint8_t> raw(8 * 9, 0);
    // zlib reads `size` as the room available and writes back the bytes used, so the buffer is
    // made at the bound and trimmed afterwards. Without the trim, stray bytes would end up in the
    // chunk.
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> idat(size);
    compress(idat.data(), &size, raw.data(), uLong(raw.size()));
    idat.resize(size);
    appendChunk(png, "IDAT", idat);
    appendChunk(png, "IEND", {});
    return png;
}

// A keyword, the method and a zlib stream of `bytes` zeros.
std::vector<uint8_t> compressedText(const char* keyword, size_t bytes) {
    // The extra one copies the string's terminator, which is the null separator zTXt needs after
    // the keyword.
    std::vector<uint8_t> data(keyword, keyword + std::strlen(keyword) + 1);
    // Compression method 0 is deflate, the one method PNG defines.
    data.push_back(0);
    // Zeros deflate to about a thousandth of their size, so a text past the reader's limit still
    // makes a small file.
    const std::vector<uint8_t> zeros(bytes, 0);
    uLongf size = compressBound(uLong(bytes));
    std::vector<uint8_t> packed(size);
    compress2(packed.data(), &size, zeros.data(), uLong(bytes), 9);
    data.insert(data.end(), packed.begin(), packed.begin() + long(size));
    return data;
}

// A PNG declaring width x height samples of `channels` bytes (colour type by count) whose image
// data is `rows` zero rows compressed at the best level; without its end chunk when cut.
std::vector<uint8_t> zeroRows(uint32_t width, uint32_t height, int channels, uint32_t rows,
                              bool cut) {
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {width, height}) {
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(uint8_t(v >> s));
    }
    // Bit depth 8, then colour type 2 (RGB) for three channels or 0 (gray) for any other count, so
    // pass 3 or 1. The last three bytes are compression, filter and interlace, all zero.
    ihdr.insert(ihdr.end(), {8, uint8_t(channels == 3 ? 2 : 0), 0, 0, 0});
    std::vector<uint8_t> png = fromHex("89504e470d0a1a0a");
    appendChunk(png, "IHDR", ihdr);
    // `rows` is independent of the declared height, which lets a file promise more than it holds.
    // The cut bomb has 4 * 180001 = 720004 bytes of rows where its header calls for about 10.8 GB.
    const std::vector<uint8_t> raw(size_t(rows) * (1 + size_t(width) * channels), 0);
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> idat(size);
    compress2(idat.data(), &size, raw.data(), uLong(raw.size()), 9);
    idat.resize(size);
    appendChunk(png, "IDAT", idat);
    if (!cut) appendChunk(png, "IEND", {});
    return png;
}

TEST(PNGReaderStatus, BadInput) {
    const std::string dir = workDir("bad");
    writeFile(dir + "/text.png", {'n', 'o', 't'});
    // Chunk lengths past the end of the file, which libpng allocated before reading.
    writeFile(dir + "/long_text.png", fromHex("89504e470d0a1a0a0000000d49484452000000280000001e08"
                                              "02000000d1bfcb8a4d00000d74455874"));
    // The length 0x7ffffff0 is 2147483632, still within what PNG allows, so it is the end of the
    // file that rules the chunk out: four bytes follow the type.
    writeFile(dir + "/long_itxt.png", fromHex("89504e470d0a1a0a0000000d4948445200000008000000080800"
                                              "000000e164e1577ffffff06954587461626364"));
    writeFile(dir + "/huge_ztxt.png",
              grayWith("zTXt", compressedText("Comment", PNGFileHeader::kMaxTextBytes + 1)));
    // One MiB of text is under the limit, so this file must open. With the file before it, one
    // byte over, it shows that the inflated size decides and not the mere presence of compressed
    // text.
    writeFile(dir + "/big_ztxt.png", grayWith("zTXt", compressedText("Comment", 1 << 20)));
    // A cut bomb: 60000 x 60000 RGB declared, four rows of data; and a whole flat image that
    // compresses about as well as deflate can.
    writeFile(dir + "/cut_bomb.png", zeroRows(60000, 60000, 3, 4, true));
    writeFile(dir + "/flat.png", zeroRows(3000, 3000, 1, 3000, false));
    // A chunk longer than any chunk may be, its type damaged.
    writeFile(dir + "/huge_length.png", fromHex("89504e470d0a1a0a0000000d494844520000000800000008"
                                                "0800000000e164e157800000006162016400000000"));
    // Each refusal of a chunk names it, with its offset, its length and what is wrong.
    struct Case {
        std::string path;
        QNStatus status;
        // Compared as a prefix of the status string. An empty one matches any string, so the rows
        // that succeed are judged by their status alone.
        const char* text;
        const char* context;  // a pattern the status string holds, or null
    } const cases[] = {
        {dir + "/missing.png", QN_STS_CANNOT_OPEN_FILE, "cannot open file - ", nullptr},
        {dir + "/text.png", QN_STS_CANNOT_OPEN_FILE, "cannot open file - ", nullptr},
        {"/vsicurl/http://127.0.0.1:1/x.png", QN_STS_CANNOT_OPEN_FILE, "cannot open file - ",
         nullptr},
        {"/vsizip/" + dir + "/a.zip/x.png", QN_STS_CANNOT_OPEN_FILE, "cannot open file - ",
         nullptr},
        {dir + "/long_text.png", QN_STS_CANNOT_OPEN_FILE, "cannot open file - ",
         "long_text.png .* \\(PNG chunk tEXt at offset 33: length 1291845645 and its CRC pass the "
         "end of the file, 0 bytes on\\)$"},
        {dir + "/long_itxt.png", QN_STS_CANNOT_OPEN_FILE, "cannot open file - ",
         "\\(PNG chunk iTXt at offset 33: length 2147483632 and its CRC pass the end of the file, "
         "4 bytes on\\)$"},
        {dir + "/huge_ztxt.png", QN_STS_CANNOT_OPEN_FILE, "cannot open file - ",
         "\\(PNG chunk zTXt at offset 33: length [0-9]+ inflates past 67108864 bytes\\)$"},
        {dir + "/huge_length.png", QN_STS_CANNOT_OPEN_FILE, "cannot open file - ",
         "\\(PNG chunk ab\\?d at offset 33: length 2147483648, at most 2147483647\\)$"},
        {dir + "/big_ztxt.png", QN_STS_SUCCESS, "", nullptr},
        {dir + "/cut_bomb.png", QN_STS_CANNOT_READ_FILE, "cannot read file", nullptr},
        {dir + "/flat.png", QN_STS_SUCCESS, "", nullptr},
    };
    // The type bytes of huge_length.png are 61 62 01 64, and its pattern expects the unprintable
    // 01 to appear as a question mark. Its length, 2147483648, is one more than PNG's largest.
    for (const Case& c : cases) {
        QNStatus status = 0;
        // Null for the refused files, so the loop looks at the status and its text and leaves the
        // reader alone.
        Reader reader = open(c.path, status);
        EXPECT_EQ(status, c.status) << c.path;
        const std::string text = getLastStatusString(status);
        EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
        if (c.context) {
            EXPECT_THAT(text, ::testing::ContainsRegex(c.context)) << c.path;
        }
    }
    // A band past the expanded table's: the band-past-samples row of palette_expanded.
}

// A stream whose bytes end early fails its band read with GDAL's own message.
TEST(PNGReaderStatus, TruncatedFileReportsGDALMessage) {
    const std::string source = skimage("coffee.png");
    if (source.empty()) QN_MISSING_FIXTURE() << "test file not available";
    std::vector<uint8_t> bytes = readFile(source);
    // Half the file still has its header and the start of the image data. The open therefore
    // succeeds, and the error has to come from reading the bands.
    bytes.resize(bytes.size() / 2);
    const std::string path = workDir("bad") + "/cut.png";
    writeFile(path, bytes);
    QNStatus status = 0;
    Reader reader = open(path, status);
    ASSERT_EQ(status, 0u) << getLastStatusString(status);
    const Pixels got = readAll(*reader);
    EXPECT_EQ(got.status, QN_STS_GDAL_ERROR);
    // rfind from position 0 tests for a prefix. What follows is GDAL's own error number and
    // wording, which the test does not pin down.
    EXPECT_EQ(std::string(getLastStatusString(got.status)).rfind("GDAL error [Failure, ", 0), 0u)
        << getLastStatusString(got.status);
}

}  // namespace

namespace {

// Datasets made in GDAL's memory driver and handed to the GDAL-backed reader.
struct DatasetCase {
    // `types` and `interps` run in parallel, one entry a band; makeDataset loops over the types
    // and indexes the interpretations, so the second must not be shorter.
    const char* name;
    std::vector<GDALDataType> types;
    std::vector<GDALColorInterp> interps;
    bool palette;
    QNStatus status;
    QNIColorSpace space;  // when it opens
};

// GoogleTest finds this by argument lookup and prints the case's name on failure, instead of the
// raw bytes of the struct.
void PrintTo(const DatasetCase& c, std::ostream* os) { *os << c.name; }

class GDALDatasets : public ::testing::TestWithParam<DatasetCase> {};

// Builds an 8 x 6 dataset with the case's bands, then gives it a geotransform and RPC metadata,
// whose values InitializeStatus expects back from the reader.
GDALDatasetH makeDataset(const DatasetCase& c) {
    GDALAllRegister();
    GDALDriverH mem = GDALGetDriverByName("MEM");
    // Created with no bands, since GDALCreate takes a single type for them all; adding them one by
    // one lets mixed_types have two. For no_bands the loop below does not run and the dataset
    // stays empty.
    GDALDatasetH ds = GDALCreate(mem, "", 8, 6, 0, GDT_Byte, nullptr);
    for (size_t b = 0; b < c.types.size(); ++b) {
        GDALAddBand(ds, c.types[b], nullptr);
        GDALRasterBandH band = GDALGetRasterBand(ds, int(b + 1));
        GDALSetRasterColorInterpretation(band, c.interps[b]);
        std::vector<double> values(48);
        // Values cycle through 0 to 4, so that in the palette case each pixel has one of the five
        // colour entries. They are written as doubles, and GDAL converts them to the band's type.
        for (size_t i = 0; i < values.size(); ++i) values[i] = double(i % 5);
        EXPECT_EQ(GDALRasterIO(band, GF_Write, 0, 0, 8, 6, values.data(), 8, 6, GDT_Float64, 0, 0),
                  CE_None);
    }
    if (c.palette) {
        GDALColorTableH table = GDALCreateColorTable(GPI_RGB);
        for (short i = 0; i < 5; ++i) {
            // Entry 3, for example, is (30, 60, 90) and opaque.
            const GDALColorEntry entry{short(i * 10), short(i * 20), short(i * 30), 255};
            GDALSetColorEntry(table, i, &entry);
        }
        GDALSetRasterColorTable(GDALGetRasterBand(ds, 1), table);
        // The band took its own copy of the table, so this one still belongs to us and has to be
        // freed.
        GDALDestroyColorTable(table);
    }
    // GDAL's order: x origin, pixel width, row rotation, y origin, column rotation, pixel height.
    // The height is negative for an image with north up.
    const double gt[6] = {1000, 2, 0.5, 5000, 0.25, -2};
    GDALSetGeoTransform(ds, const_cast<double*>(gt));
    char** rpc = nullptr;
    // CSLSetNameValue may move the list, so its result must be stored each time; it starts a new
    // list from null.
    rpc = CSLSetNameValue(rpc, "LINE_OFF", "12.5");
    rpc = CSLSetNameValue(rpc, "LINE_SCALE", "1 2");  // two values: left out
    std::string coefficients;
    // Twenty numbers with space and comma in turn, "0 1,2 3," and so on, so the reader must take
    // both as separators for LINE_NUM_COEFF to be present.
    for (int i = 0; i < 20; ++i) coefficients += std::to_string(i) + (i % 2 ? "," : " ");
    rpc = CSLSetNameValue(rpc, "LINE_NUM_COEFF", coefficients.c_str());
    GDALSetMetadata(ds, rpc, "RPC");
    // GDALSetMetadata copied the list, so it is freed here.
    CSLDestroy(rpc);
    return ds;
}

TEST_P(GDALDatasets, InitializeStatus) {
    const DatasetCase& c = GetParam();
    GDALImageReader* reader = GDALImageReader::create();
    const QNStatus status = reader->initialize(GDALDataset::FromHandle(makeDataset(c)), true);
    // An EXPECT and not an ASSERT, so that a wrong status still reaches the release at the end.
    EXPECT_EQ(status, c.status) << getLastStatusString(status);
    if (status == 0) {
        EXPECT_EQ(reader->getColorSpace(), c.space);
        const QNIGeoCoord& geo = reader->getGeoCoord();
        // The expected origin is moved by half a pixel: 1000 + 2 / 2 = 1001 and 5000 - 2 / 2 =
        // 4999. The rotation terms do not enter it and are checked apart.
        EXPECT_EQ(geo.getX(), 1001);
        EXPECT_EQ(geo.getY(), 4999);
        EXPECT_EQ(geo.getXRot(), 0.5);
        EXPECT_EQ(geo.getYRot(), 0.25);
        QNIMetadataAcc acc(reader->getMetadata());
        double offset = 0;
        EXPECT_EQ(acc.get_double("RPC::LINE_OFF", offset), 0u);
        EXPECT_EQ(offset, 12.5);
        // "1 2" is not one number, so the lookup must fail rather than give the first of the two.
        EXPECT_NE(acc.get_double("RPC::LINE_SCALE", offset), 0u);
        EXPECT_TRUE(reader->getMetadata().has("RPC::LINE_NUM_COEFF"));
        const Pixels got = readAll(*reader);
        EXPECT_EQ(got.status, 0u) << getLastStatusString(got.status);
    }
    reader->release();
}

// The rows that open come before those refused. An undefined second band leaves gray as GRAYSCALE,
// while gray beside red is MULTISPECTRAL, not an error. For refused rows the colour space is a
// filler that is not compared.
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
