// The reader's description of an image (types, precision, layers, magnification, colour) and
// its statuses for bad input and bad use.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "J2KStatus.h"
#include "J2KTestSupport.h"
#include "JPCReader.h"
#include "Jpeg2000ReaderManager.h"
#include "Jpeg2000ReaderStreamSource.h"
#include "QNFileSpec.h"
#include "QNICoreStatus.h"
#include "QNIMetadataDatabase.h"
#include "QNStatus.h"

namespace j2kreadertest {

using namespace Quenlo;
using namespace j2ktest;

namespace {

TEST(J2KReaderTest, DescriptionOfEachFile) {
    struct Row {
        const char* name;
        const char* file;
        uint32_t width, height;
        int components, depth;
        bool isSigned;
        const char* options;
        QNIDataType type;
        QNIColorSpace space;
        unsigned maxPrecision;
        double minMag;
    };
    // Six resolutions allow 1/32 for the 512 image, but the 40 pixel image with the same option
    // must stop at 0.5, so the limit depends on size as well as on levels. Twelve-bit samples are
    // held in 16-bit values, so their maximum precision is 16 while the current one stays 12.
    // Three components in a JP2 file are RGB, while two or four in a raw codestream count as
    // multispectral.
    const Row rows[] = {
        {"Gray8", "a.j2k", 512, 512, 1, 8, false, "-n 6", QNIDataType::UINT8,
         QNIColorSpace::GRAYSCALE, 8, 1.0 / 32},
        {"Small", "a.j2k", 40, 40, 1, 8, false, "-n 6", QNIDataType::UINT8,
         QNIColorSpace::GRAYSCALE, 8, 0.5},
        {"OneLevel", "a.j2k", 20, 20, 1, 8, false, "-n 2", QNIDataType::UINT8,
         QNIColorSpace::GRAYSCALE, 8, 0.5},
        {"Twelve", "a.j2k", 32, 32, 1, 12, false, "-n 2", QNIDataType::UINT16,
         QNIColorSpace::GRAYSCALE, 16, 0.5},
        {"SignedByte", "a.j2k", 32, 32, 1, 8, true, "-n 2", QNIDataType::SINT8,
         QNIColorSpace::GRAYSCALE, 8, 0.5},
        {"TwoComponents", "a.j2k", 32, 32, 2, 8, false, "-n 2", QNIDataType::UINT8,
         QNIColorSpace::MULTISPECTRAL, 8, 0.5},
        {"FourRaw", "a.j2k", 32, 32, 4, 8, false, "-n 2", QNIDataType::UINT8,
         QNIColorSpace::MULTISPECTRAL, 8, 0.5},
        {"RgbJp2", "a.jp2", 32, 32, 3, 8, false, "-n 2", QNIDataType::UINT8, QNIColorSpace::RGB, 8,
         0.5},
    };
    for (const Row& row : rows) {
        TestTempDir dir;
        const std::string file = encode(dir, row.file, row.width, row.height, row.components,
                                        row.depth, row.isSigned, row.options);
        ASSERT_FALSE(file.empty()) << row.name;
        ReaderRef reader;
        ASSERT_EQ(reader->initialize(QNFileSpec(file.c_str()), true, -1.0f, false), QN_STS_SUCCESS)
            << row.name;
        EXPECT_EQ(reader->getPixelProps().getDataType(), row.type) << row.name;
        EXPECT_EQ(reader->getPixelProps().getColorSpace(), row.space) << row.name;
        EXPECT_EQ(reader->getPixelProps().getSample(0).getPrecision(), unsigned(row.depth));
        EXPECT_EQ(reader->getParameter_Precision(), unsigned(row.depth)) << row.name;
        EXPECT_EQ(reader->getParameter_MinPrecision(), 1u) << row.name;
        EXPECT_EQ(reader->getParameter_MaxPrecision(), row.maxPrecision) << row.name;
        EXPECT_DOUBLE_EQ(reader->getMinMagnification(), row.minMag) << row.name;
        EXPECT_DOUBLE_EQ(reader->getMaxMagnification(), 1.0) << row.name;
        // 17 lies above the maximum of every row, so it must be refused, and the next check shows
        // that a refused value leaves the current precision as it was.
        EXPECT_EQ(reader->setParameter_Precision(17), QN_STS_J2K_BAD_PRECISION) << row.name;
        EXPECT_EQ(reader->getParameter_Precision(), unsigned(row.depth)) << row.name;
        // A raw codestream and a JP2 file, which wraps the codestream in boxes, must be told
        // apart.
        EXPECT_EQ(reader->getManager()->isJPC(), std::string(row.file) == "a.j2k");
    }
}

TEST(J2KReaderTest, CodingParametersAndProfile) {
    TestTempDir dir;
    // The options map onto the checks below: three resolutions mean two decomposition levels, two
    // rates mean two layers, and -I selects the irreversible 9-7 wavelet.
    const std::string file = encode(dir, "a.j2k", 64, 48, 3, 8, false,
                                    "-n 3 -I -r 30,10 -p RPCL -c [64,64],[32,32] -b 16,32 "
                                    "-t 32,32");
    ASSERT_FALSE(file.empty());
    ReaderRef reader;
    ASSERT_EQ(reader->initialize(QNFileSpec(file.c_str()), true, -1.0f, false), QN_STS_SUCCESS);
    EXPECT_EQ(reader->getNumLevels(), 2);
    EXPECT_EQ(reader->getParameter_Layers(), 2u);
    EXPECT_EQ(reader->getParameter_MaxLayers(), 2u);
    // With two layers in the file the accepted range is 1 to 2, so both 3 and 0 are refused.
    EXPECT_EQ(reader->setParameter_Layers(3), QN_STS_J2K_BAD_LAYERS);
    EXPECT_EQ(reader->setParameter_Layers(0), QN_STS_J2K_BAD_LAYERS);
    EXPECT_EQ(reader->setParameter_Layers(1), QN_STS_SUCCESS);
    EXPECT_TRUE(reader->getParameter_Wavelet97());
    EXPECT_TRUE(reader->getParameter_UsingYCbCr());
    EXPECT_EQ(reader->getParameter_ProgressionOrder(), J2K_ORDER_RPCL);
    int w = 0, h = 0;
    reader->getParameter_CodeblockSize(w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(16, 32));
    reader->getParameter_TileSize(w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(32, 32));
    const int* widths = nullptr;
    const int* heights = nullptr;
    int count = 0;
    reader->getParameter_Precincts(widths, heights, count);
    // There is one precinct size for each resolution, so two levels give three entries although
    // only two sizes were passed to the encoder. The third is 32 halved to 16.
    ASSERT_EQ(count, 3);
    // Finest resolution first; opj_compress halves the last size given for coarser ones.
    EXPECT_EQ(std::vector<int>(widths, widths + 3), std::vector<int>({64, 32, 16}));
    const std::string profile = dir.file("p.xml");
    ASSERT_EQ(reader->writeProfile(QNFileSpec(profile.c_str())), QN_STS_SUCCESS);
    const std::string text = TestTempDir::read(profile);
    EXPECT_NE(text.find("\n      RPCL\n"), std::string::npos);
    EXPECT_NE(text.find("\n      64 64  32 32  16 16  \n"), std::string::npos);
    // The file has 32 by 32 tiles, as checked above, yet the profile written by the reader carries
    // no tile size.
    EXPECT_EQ(text.find("<tileSize>"), std::string::npos);

    // A lower precision scales the samples down.
    ASSERT_EQ(reader->setParameter_Layers(2), QN_STS_SUCCESS);
    const QNIScene scene(0, 0, 64, 48, 1.0);
    Planes full, coarse;
    ASSERT_EQ(readScene(*reader.reader, scene, full), QN_STS_SUCCESS);
    // The precision changes between two reads of the same scene on one reader, so the new value
    // must take effect without reopening the file.
    ASSERT_EQ(reader->setParameter_Precision(4), QN_STS_SUCCESS);
    EXPECT_EQ(reader->getPixelProps().getSample(0).getPrecision(), 4u);
    ASSERT_EQ(readScene(*reader.reader, scene, coarse), QN_STS_SUCCESS);
    for (auto& plane : full) {
        // Going from 8 bits to 4 drops the four low bits without rounding: a sample of 200 becomes
        // 12.
        for (int32_t& v : plane) v >>= 4;
    }
    EXPECT_EQ(coarse, full);
}

TEST(J2KReaderTest, DimensionsFollowTheOrigin) {
    TestTempDir dir;
    // The origin option moves the image to columns 3 up to 13 of the reference grid, while its
    // rows stay at 0 up to 40.
    const std::string file = encode(dir, "a.j2k", 10, 40, 1, 8, false, "-n 3 -d 3,0");
    ASSERT_FALSE(file.empty());
    ReaderRef reader;
    ASSERT_EQ(reader->initialize(QNFileSpec(file.c_str()), true, -1.0f, false), QN_STS_SUCCESS);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(reader->getDimsAtMag(0.5, w, h), QN_STS_SUCCESS);
    // Both edges are halved and rounded up before subtracting: 13 becomes 7 and 3 becomes 2, which
    // leaves 5 columns. The rows give 20 less 0.
    EXPECT_EQ(w, 5u);
    EXPECT_EQ(h, 20u);
    // One eighth needs three halvings, and three resolutions provide only two.
    EXPECT_EQ(reader->getDimsAtMag(0.125, w, h), QN_STS_SCENE_MAG_OUT_OF_RANGE);
}

TEST(J2KReaderTest, NonPersistentReaderDecodesOnce) {
    TestTempDir dir;
    const std::string file = encode(dir, "a.j2k", 20, 20, 1, 8, false, "-n 2");
    ASSERT_FALSE(file.empty());
    struct Row {
        bool persistent;
        QNStatus second;
    };
    // Both readers decode the whole image once without trouble. The flag decides only whether an
    // identical second request is served or refused.
    for (const Row row : {Row{true, QN_STS_SUCCESS}, Row{false, QN_STS_J2K_SECOND_DECODE}}) {
        ReaderRef reader;
        ASSERT_EQ(reader->initialize(QNFileSpec(file.c_str()), row.persistent, -1.0f, false),
                  QN_STS_SUCCESS);
        Planes planes;
        const QNIScene scene(0, 0, 20, 20, 1.0);
        EXPECT_EQ(readScene(*reader.reader, scene, planes), QN_STS_SUCCESS);
        EXPECT_EQ(readScene(*reader.reader, scene, planes), row.second);
    }
}

TEST(J2KReaderTest, ByteLimitReadsLess) {
    TestTempDir dir;
    // Three quality layers give the codestream something to lose: with fewer bytes read, the image
    // can still be decoded, only less exactly.
    const std::string file = encode(dir, "a.j2k", 64, 64, 1, 8, false, "-n 3 -r 40,10,1");
    ASSERT_FALSE(file.empty());
    ReaderRef full, limited;
    ASSERT_EQ(full->initialize(QNFileSpec(file.c_str()), true, -1.0f, false), QN_STS_SUCCESS);
    ASSERT_EQ(limited->initialize(QNFileSpec(file.c_str()), true, 0.5f, false), QN_STS_SUCCESS);
    const QNIScene scene(0, 0, 64, 64, 1.0);
    Planes a, b;
    ASSERT_EQ(readScene(*full.reader, scene, a), QN_STS_SUCCESS);
    ASSERT_EQ(readScene(*limited.reader, scene, b), QN_STS_SUCCESS);
    // The limited read must succeed and also differ. Equal planes would mean that the limit had no
    // effect.
    EXPECT_NE(a, b);
}

// Raw codestream bytes with a SIZ field of component `c` changed (Ssiz: depth - 1, sign bit 7).
std::string withSsiz(std::string bytes, int component, unsigned char ssiz) {
    // The component entries start at byte 42, after the SOC marker and the fixed SIZ fields, and
    // take three bytes each, so component 1 is at byte 45. A value of 6 means 7 bits unsigned, and
    // 0x87 means 8 bits signed.
    bytes[size_t(42 + 3 * component)] = char(ssiz);
    return bytes;
}

// Builds a JP2 box: a four-byte length, a four-character type, then the content. The length counts
// its own eight header bytes, so a single byte of content gives 9.
std::string box(const char* type, const std::string& content) {
    const uint32_t length = uint32_t(content.size() + 8);
    std::string out;
    // Box lengths are big-endian, so the highest byte is written first.
    for (int i = 3; i >= 0; --i) out.push_back(char(length >> (8 * i)));
    return out + type + content;
}

// Raw codestream bytes with the SIZ segment's image and tile sizes changed.
std::string withSize(std::string bytes, uint32_t width, uint32_t height, uint32_t tileWidth,
                     uint32_t tileHeight) {
    // These are the six consecutive SIZ fields from byte 8 on. The two zeros put the image origin
    // at 0, and the tile origin that follows them is left as encoded.
    const uint32_t fields[] = {width, height, 0, 0, tileWidth, tileHeight};
    for (size_t f = 0; f < 6; ++f) {
        // Each field is four bytes with the highest first. The tile width, field 4, therefore
        // starts at byte 24.
        for (size_t i = 0; i < 4; ++i) bytes[8 + 4 * f + i] = char(fields[f] >> (24 - 8 * i));
    }
    return bytes;
}

// Raw codestream bytes whose main header names `layers` layers.
std::string withLayers(std::string bytes, uint16_t layers) {
    // Finds the first COD marker. Without one the result is an empty string, which the table below
    // would treat as a missing file.
    const size_t cod = bytes.find("\xff\x52");
    if (cod == std::string::npos) return {};
    // The layer count follows the marker, its length, the style byte and the progression order, so
    // it sits 6 bytes in. 32769 is stored as 0x80 0x01.
    bytes[cod + 6] = char(layers >> 8);
    bytes[cod + 7] = char(layers);
    return bytes;
}

// Raw codestream bytes whose main header's coding style marks high-throughput code-blocks.
std::string withHighThroughputBlocks(std::string bytes) {
    const size_t cod = bytes.find("\xff\x52");
    if (cod == std::string::npos) return {};
    // Byte 12 from the marker is the code-block style, after the level count and the two block
    // sizes. Setting bit 0x40 with an OR keeps the other style bits.
    bytes[cod + 12] = char(bytes[cod + 12] | 0x40);
    return bytes;
}

// Raw codestream bytes with a segment of a marker no part of the standard names before the
// main header's coding style: the codec passes over it two bytes at a time.
std::string withUnknownSegmentBeforeCod(std::string bytes) {
    const size_t cod = bytes.find("\xff\x52");
    if (cod == std::string::npos) return {};
    // The segment length of 4 counts its own two bytes and the two bytes of payload. The explicit
    // size of 6 is needed because the text holds a zero byte, at which a plain C string would end.
    return bytes.insert(cod, std::string("\xff\x70\x00\x04\xab\xcd", 6));
}

// Raw codestream bytes whose first tile-part header holds a coding style for component 1 that
// marks high-throughput code-blocks (the main header's, made a COC), its length grown by it.
std::string withHighThroughputTilePart(std::string bytes) {
    // Both markers are needed: the COD supplies the values to copy, and the SOT locates the
    // tile-part header that receives them.
    const size_t cod = bytes.find("\xff\x52"), sot = bytes.find("\xff\x90");
    if (cod == std::string::npos || sot == std::string::npos) return {};
    // Ccoc 1, Scoc 0, then the main header's levels, block sizes and style, wavelet.
    std::string coc("\xff\x53\x00\x09\x01\x00", 6);
    // The COC length of 9 covers its own two bytes, the component, the style and these five copied
    // bytes. With the marker the segment takes 11 bytes.
    coc += bytes.substr(cod + 9, 5);
    // Six bytes come before the copied ones, so index 9 is the fourth of them, the code-block
    // style.
    coc[9] = char(coc[9] | 0x40);
    // The tile-part length is a big-endian number 6 bytes into the SOT segment. Each char is made
    // unsigned first, because a negative one would spread its sign bits over the higher bytes.
    const uint32_t psot = uint32_t(uint8_t(bytes[sot + 6])) << 24 |
                          uint32_t(uint8_t(bytes[sot + 7])) << 16 |
                          uint32_t(uint8_t(bytes[sot + 8])) << 8 | uint8_t(bytes[sot + 9]);
    // A length of 0 means that the tile-part runs to the end of the codestream, so there is
    // nothing to enlarge. Otherwise the 11 inserted bytes are added, or the next tile-part would
    // be looked for too early.
    if (psot != 0) {
        for (int i = 0; i < 4; ++i) bytes[sot + 6 + i] = char((psot + 11) >> (24 - 8 * i));
    }
    // The SOT segment is 12 bytes long with its marker, so the new segment lands directly after
    // it, inside the tile-part header.
    return bytes.insert(sot + 12, coc);
}

// The codestream up to the end of its first tile-part header (its SOD marker).
std::string cutAfterSod(const std::string& bytes) {
    const size_t sot = bytes.find("\xff\x90");
    // The search starts at the SOT marker, so a matching byte pair in the main header cannot be
    // taken for SOD. If SOT is missing, the not-found value is passed on and the result is empty.
    const size_t sod = sot == std::string::npos ? sot : bytes.find("\xff\x93", sot);
    return sod == std::string::npos ? std::string() : bytes.substr(0, sod + 2);
}

TEST(J2KReaderTest, BadInputStatuses) {
    TestTempDir dir;
    // Two components are needed so that one can be given a depth or sign that differs from the
    // other. Most of the damaged files below are built from these bytes.
    const std::string j2k = TestTempDir::read(encode(dir, "a.j2k", 40, 30, 2, 8, false, "-n 2"));
    ASSERT_FALSE(j2k.empty());
    const std::string jp2 = TestTempDir::read(encode(dir, "a.jp2", 40, 30, 1, 8, false, "-n 2"));
    // The search finds the box type, and the box itself starts four bytes earlier, at its length.
    const size_t codestreamBox = jp2.find("jp2c") - 4, headerBox = jp2.find("jp2h") - 4;
    // If the type were not found, subtracting 4 from npos would give a huge offset, which this
    // check stops before it is used to insert bytes.
    ASSERT_LT(codestreamBox, jp2.size());
    // Read as a box header, the first four bytes claim a length of 0x0d0a656e, over 218 million
    // bytes, far more than the file holds.
    const std::string passesFile("\x0d\x0a\x65\x6exml ", 8);
    const std::string signature = box("jP  ", "\x0d\x0a\x87\x0a");
    // The explicit size keeps the four zero bytes of the version field, which would otherwise end
    // the string early.
    const std::string ftyp = box("ftyp", std::string("jp2 \0\0\0\0jp2 ", 12));
    struct Row {
        const char* name;
        std::string bytes;  // empty: no file at all
        QNStatus open;
        QNStatus read;  // when the opening succeeds
        const char* text;
        // Rows without a detail to check keep the empty default, which is found in any text.
        const char* names = "";  // what the text must also hold
    };
    // The byte counts expected in the messages can be recomputed. 2000 by 2000 pixels in 8 by 8
    // tiles are 250 x 250 = 62500 tiles, and at 16 bytes each that makes 1000000. For layers, 2
    // precincts times 32769 layers plus the 14 bytes of an SOT segment and SOD marker make 65552.
    // 17000 over 16 rounds up to 1063 tiles each way, over a million in all and so above the limit
    // of 65535.
    const Row rows[] = {
        {"Missing", "", QN_STS_J2K_FILE_NOT_FOUND, 0, "JP2: file not found"},
        {"Unreadable", "dir", QN_STS_J2K_ERROR_READING_FILE, 0, "JP2: error reading file"},
        {"NotJpeg2000", "GIF89a and more bytes", QN_STS_J2K_NOT_JPEG2000, 0,
         "JP2: not valid JPEG 2000 file"},
        {"Short", "\xff\x4f", QN_STS_J2K_NOT_JPEG2000, 0, "JP2: not valid JPEG 2000 file"},
        {"NoFileType", signature + box("jp2c", j2k), QN_STS_J2K_NOT_JPEG2000, 0,
         "JP2: not valid JPEG 2000 file"},
        {"BoxPassesFile", signature + ftyp + std::string("\0\0\1\0jp2c", 8) + j2k,
         QN_STS_J2K_ERROR_READING_METADATA, 0, "JP2: error reading metadata"},
        {"DamageBeforeCodestream", std::string(jp2).insert(codestreamBox, passesFile),
         QN_STS_J2K_ERROR_READING_METADATA, 0, "JP2: error reading metadata"},
        {"DamageInsideHeader", std::string(jp2).replace(headerBox + 8, 4, "\0\1\0\0"),
         QN_STS_J2K_ERROR_READING_METADATA, 0, "JP2: error reading metadata"},
        {"FragmentTable", signature + ftyp + box("ftbl", "x"), QN_STS_J2K_NOT_JPEG2000, 0,
         "JP2: not valid JPEG 2000 file"},
        {"NoCodestream", signature + ftyp, QN_STS_FAILURE, 0, ""},
        // An internal error names the source and what the codec found.
        {"TruncatedHeader", j2k.substr(0, 30), QN_STS_J2K_INTERNAL_ERROR, 0, "JP2: internal error",
         "bad.j2k: Stream too short"},
        {"TruncatedData", j2k.substr(0, j2k.size() / 2), QN_STS_SUCCESS, QN_STS_J2K_INTERNAL_ERROR,
         "JP2: internal error", "bad.j2k: Tile part length size inconsistent"},
        {"DepthsDiffer", withSsiz(j2k, 1, 6), QN_STS_J2K_IRREGULAR_BANDS, 0,
         "JP2: band sizes/shapes are irregular"},
        {"SignsDiffer", withSsiz(j2k, 1, 0x87), QN_STS_J2K_IRREGULAR_BANDS, 0,
         "JP2: band sizes/shapes are irregular"},
        {"DepthAbove16", withSsiz(withSsiz(j2k, 0, 16), 1, 16), QN_STS_J2K_UNSUPPORTED_DATATYPE, 0,
         "JP2: unsupported datatype"},
        // Tile grids the codestream cannot hold, refused before the codec keeps a record of
        // every tile: more tiles than tile indices number, or more than the bytes can hold.
        {"TinyTilesOverLargeImage", withSize(j2k, 2000, 2000, 8, 8), QN_STS_J2K_ERROR_READING_FILE,
         0, "JP2: error reading file",
         "bad.j2k: 250 x 250 tiles of 2 components need at least 1000000 bytes"},
        {"ManyTinyTiles", withSize(j2k, 46096, 16, 8, 8), QN_STS_J2K_ERROR_READING_FILE, 0,
         "JP2: error reading file",
         "bad.j2k: 5762 x 2 tiles of 2 components need at least 184384 bytes"},
        {"OverMillionTiles", withSize(j2k, 17000, 17000, 16, 16), QN_STS_J2K_BAD_DIMENSIONS, 0,
         "JP2: invalid/unsupported dimensions",
         "bad.j2k: 1063 x 1063 tiles of 16 x 16 (at most 65535 tiles)"},
        // A few hundred bytes that declare 33708 tiles: the codec's record of each costs more
        // than the whole file, which cannot hold a tile-part of each.
        {"TilesOverCodestream", withSize(j2k, 64, 2359436, 36, 140), QN_STS_J2K_ERROR_READING_FILE,
         0, "JP2: error reading file",
         "bad.j2k: 2 x 16854 tiles of 2 components need at least 539328 bytes"},
        {"SmallTilesOverCodestream", withSize(j2k, 16, 9600, 16, 16), QN_STS_J2K_ERROR_READING_FILE,
         0, "JP2: error reading file",
         "bad.j2k: 1 x 600 tiles of 2 components need at least 9600 bytes"},
        // Every layer of every precinct is a packet of a byte at the least, which the codec
        // walks whether the file holds them or not.
        {"LayersOverCodestream", withLayers(j2k, 32769), QN_STS_J2K_ERROR_READING_FILE, 0,
         "JP2: error reading file",
         "bad.j2k: 2 precincts, 32769 layers, need at least 65552 bytes"},
        {"TileOverCodestream", withSize(j2k, 16, 2000000000, 16, 2000000000),
         QN_STS_J2K_ERROR_READING_FILE, 0, "JP2: error reading file",
         "bad.j2k: 122072 precincts, 1 layers, need at least 122086 bytes"},
        // A 60000-square tile whose codestream ends with its tile-part header: refused at the
        // opening, not after decoding gigabytes of nothing.
        {"EndsBeforeFirstPacket", cutAfterSod(withSize(j2k, 60000, 60000, 60000, 60000)),
         QN_STS_J2K_ERROR_READING_FILE, 0, "JP2: error reading file",
         "bad.j2k: the codestream ends before its first packet"},
        // The library's decoder of high-throughput blocks ends the process on some damaged
        // ones: such codestreams are refused, wherever the coding style says so.
        {"HighThroughputBlocks", withHighThroughputBlocks(j2k), QN_STS_J2K_ERROR_READING_FILE, 0,
         "JP2: error reading file",
         "bad.j2k: high-throughput (HTJ2K) code-blocks are not read (COD of the main header"},
        {"HighThroughputBlocksAfterUnknownSegment",
         withUnknownSegmentBeforeCod(withHighThroughputBlocks(j2k)), QN_STS_J2K_ERROR_READING_FILE,
         0, "JP2: error reading file", "(COD of the main header at byte"},
        {"HighThroughputBlocksOfTilePart", withHighThroughputTilePart(j2k),
         QN_STS_J2K_ERROR_READING_FILE, 0, "JP2: error reading file",
         "(COC of the tile-part header at byte"},
    };
    // A folder with an image's name exists but cannot be read as a file, which separates a read
    // error from a missing file.
    const std::string directory = dir.file("folder.j2k");
    std::filesystem::create_directory(directory);
    for (const Row& row : rows) {
        // The text "dir" and the empty string are markers for the folder and for a path that was
        // never written. Other rows overwrite the same bad.j2k, the name that the expected
        // messages contain.
        const std::string file = row.bytes == "dir"  ? directory
                                 : row.bytes.empty() ? dir.file("none.j2k")
                                                     : dir.write("bad.j2k", row.bytes);
        ReaderRef reader;
        const QNStatus status = reader->initialize(QNFileSpec(file.c_str()), true, -1.0f, false);
        EXPECT_EQ(status, row.open) << row.name;
        // Holds the status whose message is checked below: that of the opening, or that of the
        // read if the file opened.
        QNStatus shown = status;
        if (status == QN_STS_SUCCESS) {
            Planes planes;
            // The scene is the full 40 by 30 size of the encoded image, so a failure comes from
            // the truncated data and not from the region asked for.
            shown = readScene(*reader.reader, QNIScene(0, 0, 40, 30, 1.0), planes);
            EXPECT_EQ(shown, row.read) << row.name;
        }
        // An empty text marks a row for which no particular wording is expected.
        if (*row.text != 0) {
            // Only the beginning is compared, because the message may go on with the source name
            // and details, which the names column checks.
            EXPECT_EQ(std::string(getLastStatusString(shown)).rfind(row.text, 0), 0u)
                << row.name << ": " << getLastStatusString(shown);
        }
        EXPECT_NE(std::string(getLastStatusString(shown)).find(row.names), std::string::npos)
            << row.name << ": " << getLastStatusString(shown);
    }
}

// Damage after the header and the codestream is passed over: the source says where it begins
// and keeps the metadata boxes before it.
TEST(J2KReaderTest, DamageAfterTheImageIsPassedOver) {
    TestTempDir dir;
    const std::string jp2 = TestTempDir::read(encode(dir, "a.jp2", 20, 20, 1, 8, false, "-n 2"));
    ASSERT_FALSE(jp2.empty());
    // An association box holding a label and an XML box. It is one top-level box, which is why a
    // single metadata box is expected below.
    const std::string label = box("asoc", box("lbl ", "name") + box("xml ", "<a/>"));
    struct Row {
        const char* name;
        std::string tail;
        int64_t damageAt;  // from the end of the whole file; -1 none
    };
    // Each tail starts with the intact label, so damage begins right after it. Two stray bytes are
    // too few for a box header, and the damaged association holds an inner box that claims 64
    // bytes where only 9 are present.
    const Row rows[] = {
        {"Whole", label, -1},
        {"StrayBytes", label + std::string("\0\1", 2), 0},
        {"BoxPassingTheFile", label + std::string("\x0d\x0a\x65\x6exml ", 8), 0},
        {"DamagedAssociation", label + box("asoc", std::string("\0\0\0\x40", 4) + "lbl x"), 0},
    };
    for (const Row& row : rows) {
        const std::string file = dir.write("d.jp2", jp2 + row.tail);
        Jpeg2000ReaderStreamSource source;
        ASSERT_EQ(source.initialize(QNFileSpec(file.c_str()), false), QN_STS_SUCCESS) << row.name;
        // The place where the intact part ends: the encoded file plus the label. It is the
        // expected damage offset for each row that has damage.
        const int64_t end = int64_t(jp2.size() + label.size());
        EXPECT_EQ(source.damageAt(), row.damageAt < 0 ? -1 : end) << row.name;
        // The label counts in every row, and the damaged association after it must not be added.
        EXPECT_EQ(source.getNumMetaBoxes(), 1u) << row.name;
        // The image itself comes before the damage and must still open.
        EXPECT_EQ(source.createCodestream(0), QN_STS_SUCCESS) << row.name;
    }
}

}  // namespace

namespace {

// The codestream reader's own decode steps, for scenes the stage would refuse before them.
class DecodeProbe : public JPCReader {
public:
    using JPCReader::decodeBegin;
    using JPCReader::decodeEnd;
    DecodeProbe() = default;
};

TEST(J2KReaderTest, SceneOutsideTheImageIsAnInvalidRegion) {
    TestTempDir dir;
    const std::string file = encode(dir, "a.j2k", 30, 20, 1, 8, false, "-n 2");
    ASSERT_FALSE(file.empty());
    Jpeg2000ReaderStreamSource source;
    ASSERT_EQ(source.initialize(QNFileSpec(file.c_str()), false), QN_STS_SUCCESS);
    // Created on the heap and ended with release() below. The source it reads from is declared
    // earlier and is still alive at that point.
    auto* probe = new DecodeProbe();
    ASSERT_EQ(probe->initialize(nullptr, source, 0, true, -1.0f, QNIMetadataDatabase()),
              QN_STS_SUCCESS);
    struct Row {
        const char* name;
        QNIScene scene;
        QNStatus status;
    };
    // The image is 30 by 20. Column 40 lies to the right of it. At half size only 10 rows remain,
    // so row 12 is outside although it would be inside at full size. The last scene runs past both
    // edges, but overlapping the image is enough.
    const Row rows[] = {
        {"RightOfTheImage", QNIScene(40, 0, 10, 10, 1.0), QN_STS_J2K_INVALID_REGION},
        {"BelowAtHalf", QNIScene(0, 12, 5, 5, 0.5), QN_STS_J2K_INVALID_REGION},
        {"Inside", QNIScene(25, 15, 10, 10, 1.0), QN_STS_SUCCESS},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(probe->decodeBegin(probe->getPixelProps(), row.scene), row.status) << row.name;
        // Called after a refused start as well as after a successful one, so that the next row can
        // begin a decode on the same probe.
        probe->decodeEnd();
    }
    probe->release();
}

}  // namespace

}  // namespace j2kreadertest
