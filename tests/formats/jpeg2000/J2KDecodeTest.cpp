// Region reads at every reduction equal opj_decompress of the same file, area and reduction, on
// files opj_compress made with the coding options of each row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>

#include "J2KCodestream.h"
#include "J2KStatus.h"
#include "J2KTestSupport.h"
#include "JPCReader.h"
#include "QNFileSpec.h"
#include "QNIImageUtils.h"
#include "QNMath.h"
#include "QNMemoryBudget.h"

namespace j2kdecodetest {

using namespace Quenlo;
using namespace j2ktest;

namespace {

// Edits of the bytes opj_compress wrote, for files it cannot make itself.
using Edit = std::string (*)(std::string);

size_t marker(const std::string& bytes, uint8_t code, size_t from = 2) {
    for (size_t at = from; at + 4 <= bytes.size();
         at += 2 + (uint8_t(bytes[at + 2]) << 8 | uint8_t(bytes[at + 3]))) {
        if (uint8_t(bytes[at + 1]) == code) return at;
    }
    return std::string::npos;
}

// The main header names `layers` layers while the one tile's own header keeps all of them.
std::string layersInMainHeader(std::string bytes, uint16_t layers) {
    const size_t cod = marker(bytes, 0x52), sot = marker(bytes, 0x90);
    if (cod == std::string::npos || sot == std::string::npos) return {};
    const std::string copy =
        bytes.substr(cod, 2 + (uint8_t(bytes[cod + 2]) << 8 | uint8_t(bytes[cod + 3])));
    bytes[cod + 6] = char(layers >> 8);
    bytes[cod + 7] = char(layers & 0xFF);
    uint32_t psot = 0;
    for (int i = 0; i < 4; ++i) psot = psot << 8 | uint8_t(bytes[sot + 6 + size_t(i)]);
    psot += uint32_t(copy.size());
    for (int i = 0; i < 4; ++i) bytes[sot + 6 + size_t(i)] = char(psot >> (24 - 8 * i));
    return bytes.insert(sot + 12, copy);
}

std::string moreLayersInTile(std::string bytes) { return layersInMainHeader(bytes, 2); }

// Far more layers in the main header than the file could hold a packet of each: the tile codes
// one.
std::string fewerLayersInTile(std::string bytes) { return layersInMainHeader(bytes, 65535); }

std::string strayBytes(std::string bytes) { return bytes + std::string("\0\x01", 2); }

// A box header after the codestream claiming far more than the file holds.
std::string boxPassingTheFile(std::string bytes) {
    return bytes + std::string("\x0d\x0a\x65\x6exml ", 8) + std::string(30, 'x');
}

// An association after the codestream whose label claims more than the association holds.
std::string damagedAssociation(std::string bytes) {
    return bytes + std::string(
                       "\0\0\0\x14"
                       "asoc"
                       "\0\0\0\x40"
                       "lbl abcd",
                       20);
}

// A row names what differs from the defaults: the file opj_compress makes and the scene read
// from it.
struct DecodeCase {
    const char* name;
    struct Encode {
        const char* file = "a.j2k";  // the suffix picks a raw codestream or a JP2 file
        // A file of the tests' folder read instead of one opj_compress makes; its header gives
        // the grid, and the fields below other than the depth and components go unused.
        const char* committed = nullptr;
        uint32_t width, height;
        int components = 1, depth = 8;
        bool isSigned = false;
        // Its -d gives the image's origin and its -s the subsampling.
        const char* options = "-n 3";
        Edit edit = nullptr;
    } encode;
    // The scene at its level, in the reduced image's columns and rows. A whole scene is the
    // image at the level as a magnification sizes it, which must be cols x rows, the size
    // opj_decompress gives at that reduction.
    struct Scene {
        int level = 0;
        uint32_t col = 0, row = 0, cols, rows;
        bool whole = false;
    } scene;
    struct Strips {
        uint32_t height = 64;
        uint64_t bandBytes = 0;  // 0: the reader's default
    } strips = {};
    // The scene read this many times in a row by the one reader, and the codecs it opens.
    struct Repeat {
        int reads = 1;
        int codecs = 1;
    } repeat = {};
    // The most tile-row ends the reader's band sizing may look at (0: not checked).
    uint64_t mostTileRowSteps = 0;
    // The areas the read asks of the codec (0: not checked).
    size_t bands = 0;
    // Read with every holding above the light size: the read's holding is granted by the
    // process's budget while it reads and given back at its end.
    bool granted = false;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

const DecodeCase kCases[] = {
    {.name = "Gray8Full",
     .encode = {.width = 97, .height = 83, .options = "-n 4"},
     .scene = {.cols = 97, .rows = 83}},
    {.name = "Gray8RegionR2",
     .encode = {.width = 97, .height = 83, .options = "-n 4"},
     .scene = {.level = 2, .col = 3, .row = 2, .cols = 15, .rows = 13}},
    {.name = "Rgb97RegionR1",
     .encode = {.width = 120, .height = 90, .components = 3, .options = "-I -r 20 -n 5"},
     .scene = {.level = 1, .col = 5, .row = 7, .cols = 40, .rows = 30},
     .strips = {.height = 16}},
    {.name = "Four8Region",
     .encode = {.width = 70, .height = 50, .components = 4},
     .scene = {.col = 11, .row = 9, .cols = 40, .rows = 33}},
    {.name = "TiledBands",
     .encode = {.width = 100, .height = 90, .components = 3, .options = "-t 32,32 -n 3"},
     .scene = {.level = 1, .col = 3, .row = 2, .cols = 44, .rows = 40},
     .strips = {.height = 8, .bandBytes = 512}},
    {.name = "TiledFullR0",
     .encode = {.width = 100, .height = 90, .options = "-t 40,24 -n 2"},
     .scene = {.cols = 100, .rows = 90},
     .strips = {.height = 7}},
    {.name = "PrecinctsCodeblocks",
     .encode = {.width = 96, .height = 80, .options = "-c [64,64],[32,32] -b 16,16 -n 4"},
     .scene = {.level = 1, .col = 4, .row = 4, .cols = 40, .rows = 30},
     .strips = {.height = 16}},
    {.name = "OrderLRCP",
     .encode = {.width = 80, .height = 64, .components = 3, .options = "-p LRCP -n 3 -r 30,10,1"},
     .scene = {.level = 1, .col = 2, .row = 3, .cols = 30, .rows = 25}},
    {.name = "OrderRLCP",
     .encode = {.width = 80, .height = 64, .components = 3, .options = "-p RLCP -n 3"},
     .scene = {.level = 1, .col = 2, .row = 3, .cols = 30, .rows = 25}},
    {.name = "OrderRPCL",
     .encode = {.width = 80, .height = 64, .components = 3, .options = "-p RPCL -n 3 -c [32,32]"},
     .scene = {.level = 2, .col = 1, .row = 1, .cols = 15, .rows = 12}},
    {.name = "OrderPCRL",
     .encode = {.width = 80, .height = 64, .components = 3, .options = "-p PCRL -n 3 -c [32,32]"},
     .scene = {.col = 5, .row = 6, .cols = 60, .rows = 50}},
    {.name = "OrderCPRL",
     .encode = {.width = 80, .height = 64, .components = 3, .options = "-p CPRL -n 3"},
     .scene = {.level = 1, .cols = 40, .rows = 32}},
    {.name = "Layers",
     .encode = {.width = 64, .height = 64, .components = 3, .options = "-r 40,20,1 -n 3"},
     .scene = {.col = 9, .row = 9, .cols = 33, .rows = 33}},
    {.name = "Unsigned12",
     .encode = {.width = 72, .height = 60, .depth = 12},
     .scene = {.level = 1, .col = 2, .row = 2, .cols = 30, .rows = 25}},
    {.name = "Signed16",
     .encode = {.width = 72, .height = 60, .depth = 16, .isSigned = true},
     .scene = {.col = 2, .row = 2, .cols = 60, .rows = 50}},
    {.name = "Signed8",
     .encode = {.width = 50, .height = 40, .isSigned = true, .options = "-n 2"},
     .scene = {.level = 1, .cols = 25, .rows = 20}},
    {.name = "OriginR1",
     .encode = {.width = 61, .height = 47, .options = "-n 3 -d 3,5"},
     .scene = {.level = 1, .col = 2, .row = 3, .cols = 25, .rows = 18}},
    {.name = "TiledOrigin",
     .encode =
         {.width = 90, .height = 70, .components = 3, .options = "-n 3 -d 5,3 -T 2,1 -t 24,24"},
     .scene = {.level = 1, .col = 1, .row = 2, .cols = 40, .rows = 30},
     .strips = {.height = 9, .bandBytes = 1}},
    // The codec lets go of a tile's data after a whole-image decode off its fast path, which
    // takes a tile at the grid's origin that is the image: the next read needs a fresh codec.
    {.name = "OriginWholeImageThreeReads",
     .encode = {.width = 64, .height = 48, .components = 3, .options = "-n 6 -d 13,7"},
     .scene = {.cols = 64, .rows = 48},
     .repeat = {.reads = 3, .codecs = 3}},
    {.name = "WholeImageThreeReads",
     .encode = {.width = 64, .height = 48, .components = 3, .options = "-n 6"},
     .scene = {.cols = 64, .rows = 48},
     .repeat = {.reads = 3, .codecs = 1}},
    {.name = "TileLargerThanImageThreeReads",
     .encode = {.width = 64, .height = 48, .options = "-n 3 -t 128,128"},
     .scene = {.cols = 64, .rows = 48},
     .repeat = {.reads = 3, .codecs = 3}},
    {.name = "OriginRegionThreeReads",
     .encode = {.width = 64, .height = 48, .options = "-n 3 -d 13,7"},
     .scene = {.col = 2, .row = 3, .cols = 40, .rows = 30},
     .repeat = {.reads = 3, .codecs = 1}},
    // A narrow region over tiles a row high: its bands' sizing walks its own tile rows, not the
    // millions a band of one column may hold.
    {.name = "OneRowTilesNarrowRegion",
     .encode = {.width = 64, .height = 64, .options = "-n 1 -t 64,1"},
     .scene = {.cols = 1, .rows = 64},
     .mostTileRowSteps = 130},
    {.name = "OnePixelOneRowTile",
     .encode = {.width = 1, .height = 1, .options = "-n 1 -t 1,1"},
     .scene = {.cols = 1, .rows = 1},
     .mostTileRowSteps = 4},
    {.name = "TinyTiles",
     .encode = {.width = 264, .height = 264, .options = "-n 2 -t 8,8"},
     .scene = {.col = 5, .row = 3, .cols = 250, .rows = 255}},
    {.name = "SingleTileBands",
     .encode = {.width = 90, .height = 70, .components = 3},
     .scene = {.col = 7, .row = 5, .cols = 70, .rows = 60},
     .strips = {.height = 8, .bandBytes = 1},
     .bands = 60},
    // An untiled codestream is read in bands of the budget's rows (40 here), each an area decode
    // of the one codec, not decoded whole.
    {.name = "SingleTileBandsWholeImage",
     .encode = {.width = 200, .height = 160, .components = 3, .options = "-n 4"},
     .scene = {.cols = 200, .rows = 160},
     .strips = {.height = 16, .bandBytes = 200 * 3 * 4 * 40},
     .bands = 4},
    // A strip higher than a band is read from several.
    {.name = "SingleTileBandsTallStrip",
     .encode = {.width = 200, .height = 160, .components = 3, .options = "-n 4 -p RPCL"},
     .scene = {.col = 1, .row = 3, .cols = 199, .rows = 150},
     .strips = {.height = 150, .bandBytes = 199 * 3 * 4 * 40},
     .bands = 4},
    {.name = "SingleTileBandsGranted",
     .encode = {.width = 200, .height = 160, .components = 3, .options = "-n 4"},
     .scene = {.cols = 200, .rows = 160},
     .strips = {.height = 16, .bandBytes = 200 * 3 * 4 * 40},
     .bands = 4,
     .granted = true},
    // The image at (13, 7): 32 x 24 at level 1 in bands of 6 rows; another at (13, 7), 32 x 25
    // at level 2 in bands of 5.
    {.name = "SingleTileBandsOriginR1",
     .encode = {.committed = "origin-13-7.j2k", .width = 0, .height = 0, .components = 3},
     .scene = {.level = 1, .cols = 32, .rows = 24},
     .strips = {.height = 4, .bandBytes = 32 * 3 * 4 * 6},
     .bands = 4},
    {.name = "SingleTileBandsOriginRPCLR2",
     .encode = {.width = 130, .height = 98, .components = 3, .options = "-n 4 -p RPCL -d 13,7"},
     .scene = {.level = 2, .cols = 32, .rows = 25},
     .strips = {.height = 5, .bandBytes = 32 * 3 * 4 * 5},
     .bands = 5},
    {.name = "SingleTileBands16CPRLR2",
     .encode = {.width = 120, .height = 100, .depth = 16, .options = "-n 4 -p CPRL -d 5,3"},
     .scene = {.level = 2, .cols = 30, .rows = 25},
     .strips = {.height = 5, .bandBytes = 30 * 4 * 5},
     .bands = 5},
    {.name = "SingleTileBands1BitRLCP",
     .encode = {.width = 90, .height = 70, .depth = 1, .options = "-n 3 -p RLCP"},
     .scene = {.cols = 90, .rows = 70},
     .strips = {.height = 10, .bandBytes = 90 * 4 * 10},
     .bands = 7},
    {.name = "SingleTileBands97PCRLR1",
     .encode = {.width = 128,
                .height = 96,
                .components = 3,
                .options = "-I -n 4 -p PCRL -c [32,32] -d 3,1"},
     .scene = {.level = 1, .col = 3, .row = 5, .cols = 50, .rows = 40},
     .strips = {.height = 8, .bandBytes = 50 * 3 * 4 * 8},
     .bands = 5},
    {.name = "Jp2Rgb",
     .encode = {.file = "a.jp2", .width = 90, .height = 70, .components = 3, .options = "-n 4"},
     .scene = {.level = 1, .col = 4, .row = 6, .cols = 30, .rows = 25},
     .strips = {.height = 16}},
    {.name = "SubsampledOrigin",
     .encode = {.width = 61, .height = 47, .options = "-n 3 -d 1,160 -s 5,3"},
     .scene = {.cols = 60, .rows = 46}},
    {.name = "SubsampledColourR1",
     .encode = {.width = 40, .height = 30, .components = 3, .options = "-n 2 -d 2,7 -s 4,4"},
     .scene = {.level = 1, .col = 2, .row = 1, .cols = 15, .rows = 12}},
    {.name = "SubsampledTiledOrigin",
     .encode = {.width = 61, .height = 47, .options = "-n 3 -d 5,128 -s 2,1 -T 3,100 -t 32,32"},
     .scene = {.cols = 60, .rows = 47},
     .strips = {.height = 7}},
    {.name = "TileWithMoreLayers",
     .encode =
         {.width = 64, .height = 48, .options = "-n 3 -r 80,40,20,10,1", .edit = moreLayersInTile},
     .scene = {.cols = 64, .rows = 48}},
    {.name = "TileWithFewerLayers",
     .encode = {.width = 64, .height = 48, .edit = fewerLayersInTile},
     .scene = {.cols = 64, .rows = 48}},
    {.name = "StrayBytesAfterLastBox",
     .encode = {.file = "a.jp2", .width = 50, .height = 40, .components = 3, .edit = strayBytes},
     .scene = {.cols = 50, .rows = 40}},
    {.name = "BoxPassingTheFileAfterCodestream",
     .encode =
         {.file = "a.jp2", .width = 50, .height = 40, .components = 3, .edit = boxPassingTheFile},
     .scene = {.cols = 50, .rows = 40}},
    {.name = "DamagedAssociationAfterCodestream",
     .encode = {.file = "a.jp2", .width = 50, .height = 40, .edit = damagedAssociation},
     .scene = {.level = 1, .cols = 25, .rows = 20}},
    // OpenJPEG's conformance files. One component subsampled 2 x 1, six layers, SOP and EPH
    // markers, and a marker without a segment before the first tile-part.
    {.name = "ConformanceSubsampledLayersMarkers",
     .encode = {.committed = "conformance-p0_02.j2k", .width = 0, .height = 0},
     .scene = {.cols = 64, .rows = 126}},
    // 5 x 5 tiles of 379 x 161 over an image at (1, 160) subsampled 5 x 3: the first tile row
    // and the last tile column hold no sample of the component.
    {.name = "ConformanceTilesWithoutSamples",
     .encode = {.committed = "conformance-b2_mono.j2c", .width = 0, .height = 0},
     .scene = {.cols = 303, .rows = 179}},
    // Its origin (1, 160) on the reduced grids: 151 x 90 at magnification 0.5, 75 x 45 at 0.25,
    // where the image's size times the magnification is a column more.
    {.name = "ConformanceTilesWithoutSamplesR1",
     .encode = {.committed = "conformance-b2_mono.j2c", .width = 0, .height = 0},
     .scene = {.level = 1, .cols = 151, .rows = 90, .whole = true}},
    {.name = "ConformanceTilesWithoutSamplesR2",
     .encode = {.committed = "conformance-b2_mono.j2c", .width = 0, .height = 0},
     .scene = {.level = 2, .cols = 75, .rows = 45, .whole = true}},
};

// Samples of a component along one axis: from its first sample at or after the origin to the
// image's end, as the codec lays a subsampled component on the grid.
uint32_t componentSize(uint32_t origin, uint32_t samples, uint32_t d) {
    const uint32_t end = origin + (samples - 1) * d + 1;
    return (end + d - 1) / d - (origin + d - 1) / d;
}

// The two numbers opj_compress takes after `flag` ("-d 3,5"), or `absent` twice without it.
std::pair<uint32_t, uint32_t> optionPair(const std::string& options, const std::string& flag,
                                         uint32_t absent) {
    const size_t at = options.find(flag + " ");
    if (at == std::string::npos) return {absent, absent};
    unsigned a = 0, b = 0;
    EXPECT_EQ(std::sscanf(options.c_str() + at + flag.size(), " %u,%u", &a, &b), 2) << options;
    return {a, b};
}

class J2KDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(J2KDecodeTest, RegionEqualsOpenJpeg) {
    const DecodeCase::Encode& e = GetParam().encode;
    const DecodeCase::Scene& s = GetParam().scene;
    TestTempDir dir;
    const std::string file =
        e.committed != nullptr
            ? std::string(QN_TEST_SOURCE_DIR) + "/files/" + e.committed
            : encode(dir, e.file, e.width, e.height, e.components, e.depth, e.isSigned, e.options);
    ASSERT_FALSE(file.empty());
    if (e.edit != nullptr) {
        const std::string edited = e.edit(TestTempDir::read(file));
        ASSERT_FALSE(edited.empty());
        dir.write(e.file, edited);
    }

    ReaderRef reader;
    const QNStatus opened = reader->initialize(QNFileSpec(file.c_str()), true, -1.0f, false);
    ASSERT_EQ(opened, QN_STS_SUCCESS) << getLastStatusString(opened);
    JPCReader* codestream = reader->getCodestreamReader();
    const J2KKit::J2KCodestreamParams& grid = codestream->getUnderlyingCodestream()->params();
    ASSERT_FALSE(grid.components.empty());
    // The image's area on the reference grid, and the components' subsampling.
    uint32_t originX = grid.x0, originY = grid.y0, endX = grid.x1, endY = grid.y1;
    uint32_t dx = grid.components[0].dx, dy = grid.components[0].dy;
    if (e.committed == nullptr) {
        std::tie(originX, originY) = optionPair(e.options, "-d", 0);
        std::tie(dx, dy) = optionPair(e.options, "-s", 1);
        ASSERT_EQ(reader->getWidth(), componentSize(originX, e.width, dx));
        ASSERT_EQ(reader->getHeight(), componentSize(originY, e.height, dy));
        endX = originX + (e.width - 1) * dx + 1;
        endY = originY + (e.height - 1) * dy + 1;
    }
    if (GetParam().strips.bandBytes != 0) codestream->setBandBytes(GetParam().strips.bandBytes);
    ASSERT_EQ(reader->setStripHeight(GetParam().strips.height), QN_STS_SUCCESS);

    const double mag = QNMath::levelToMag(s.level);
    QNIScene scene(s.col, s.row, s.cols, s.rows, mag);
    if (s.whole) {
        ASSERT_EQ(QNIImageUtils::getWholeScene(*reader.reader, mag, scene), QN_STS_SUCCESS);
        ASSERT_EQ(scene, QNIScene(0, 0, s.cols, s.rows, mag))
            << scene.getNumCols() << " x " << scene.getNumRows();
    }
    QNMemoryBudget& budget = QNMemoryBudget::process();
    const QNMemoryBudget::Admission admission = budget.getAdmission();
    if (GetParam().granted) {
        QNMemoryBudget::Admission heavy = admission;
        heavy.lightBytes = 0;
        budget.setAdmission(heavy);
    }
    const uint64_t heldBefore = budget.getHeld();
    const uint64_t holding = reader->getReadHolding(scene);
    uint64_t heldDuring = heldBefore;
    std::vector<Planes> reads(size_t(GetParam().repeat.reads));
    for (size_t k = 0; k < reads.size(); ++k) {
        const QNStatus read =
            readScene(*reader.reader, scene, reads[k], [&] { heldDuring = budget.getHeld(); });
        ASSERT_EQ(read, QN_STS_SUCCESS) << "read " << k + 1 << ": " << getLastStatusString(read);
    }
    budget.setAdmission(admission);
    if (GetParam().granted) {
        // At least the decoded band, and given back at the read's end.
        EXPECT_GE(holding, uint64_t(GetParam().strips.bandBytes));
        EXPECT_EQ(heldDuring - heldBefore, holding);
        EXPECT_EQ(budget.getHeld(), heldBefore);
    }

    // The same area on the full-resolution grid, as opj_decompress takes it: scene columns
    // count from the component's first sample.
    const uint32_t gx =
        uint32_t(QNMath::projectImageDimension(int((originX + dx - 1) / dx), s.level));
    const uint32_t gy =
        uint32_t(QNMath::projectImageDimension(int((originY + dy - 1) / dy), s.level));
    const uint32_t x0 = ((s.col + gx) << s.level) * dx, y0 = ((s.row + gy) << s.level) * dy;
    const uint32_t x1 = std::min(((s.col + gx + s.cols) << s.level) * dx, endX);
    const uint32_t y1 = std::min(((s.row + gy + s.rows) << s.level) * dy, endY);
    const Planes expected = reference(dir, file, s.level, x0, y0, x1, y1, s.cols, s.rows,
                                      e.components, e.depth, e.isSigned);
    ASSERT_EQ(expected.size(), size_t(e.components));
    for (size_t k = 0; k < reads.size(); ++k) {
        const Planes& ours = reads[k];
        ASSERT_EQ(ours.size(), expected.size());
        for (size_t b = 0; b < ours.size(); ++b)
            EXPECT_EQ(ours[b], expected[b]) << "read " << k + 1 << ", band " << b;
    }

    // Only that area at that reduction was asked of the codec.
    const auto& log = codestream->getUnderlyingCodestream()->decodeLog();
    ASSERT_FALSE(log.empty());
    for (const J2KKit::J2KDecodeRecord& r : log) {
        EXPECT_EQ(r.reduction, uint32_t(s.level));
        EXPECT_EQ(r.x0, x0);
        EXPECT_EQ(r.x1, x1);
        EXPECT_GE(r.y0, y0);
        EXPECT_LE(r.y1, y1);
    }
    EXPECT_EQ(log.front().y0, y0);
    EXPECT_EQ(log.back().y1, y1);
    if (GetParam().bands != 0) {
        EXPECT_EQ(log.size(), GetParam().bands);
    }
    if (GetParam().mostTileRowSteps != 0) {
        EXPECT_LE(codestream->tileRowSteps(), GetParam().mostTileRowSteps);
    }
    // The codec that read the header served every band: no header was read twice, unless
    // the codec could not decode again.
    EXPECT_EQ(codestream->getUnderlyingCodestream()->codecsOpened(), GetParam().repeat.codecs);
}

INSTANTIATE_TEST_SUITE_P(Files, J2KDecodeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The lines a sink of the kit's messages received.
class MessageLines : public J2KKit::J2KMessage {
public:
    void start_message() override { m_text.clear(); }
    void put_text(const char* text) override { m_text += text; }
    void flush(bool end) override {
        if (end) lines.push_back(m_text);
    }
    size_t count(const std::string& part) const {
        return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
    }
    std::vector<std::string> lines;

private:
    std::string m_text;
};

// 4 x 4 tiles of 16 x 16 whose tile of index 10 holds bytes that are no packets.
std::string damagedTile() {
    TestTempDir dir;
    std::string bytes =
        TestTempDir::read(encode(dir, "t.j2k", 64, 64, 1, 8, false, "-n 2 -t 16,16"));
    for (size_t at = bytes.find("\xff\x90"); at != std::string::npos;
         at = bytes.find("\xff\x90", at + 2)) {
        const uint32_t index = uint8_t(bytes[at + 4]) << 8 | uint8_t(bytes[at + 5]);
        uint32_t length = 0;
        for (size_t i = 0; i < 4; ++i) length = length << 8 | uint8_t(bytes[at + 6 + i]);
        const size_t sod = bytes.find("\xff\x93", at);
        if (index != 10 || sod == std::string::npos || sod + 2 > at + length) continue;
        std::fill(bytes.begin() + long(sod + 2), bytes.begin() + long(at + length), '\xff');
        return bytes;
    }
    return {};
}

// Two bands of a tiled codestream read one after the other through the codec that read the
// header: a codec asked for a tile before the last one it decoded is replaced by a fresh one
// when it fails; any other failure stands at once, said once.
TEST(J2KCodestreamTest, OnlyATileBehindTheCodecIsDecodedAgain) {
    const struct Row {
        const char* name;
        std::string bytes;
        bool firstBandLast;  // the second band lies before the first one
        bool secondSucceeds;
        int codecs;
        const char* tileHeader;  // the codec's note on reading the tile that fails
    } rows[] = {
        {"DamagedTileAfterTheFirstBand", damagedTile(), false, false, 1,
         "Header of tile 11 / 16 has been read"},
        // No tile-part for the tiles without samples: the codec does not go back to the first
        // tile row, a fresh codec reads it.
        {"TileRowBeforeTheFirstBand",
         TestTempDir::read(std::string(QN_TEST_SOURCE_DIR) + "/files/conformance-b2_mono.j2c"),
         true, true, 2, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.bytes.empty());
        StringSource source(row.bytes);
        MessageLines errors, infos;
        J2KKit::J2KCodestream codestream(&source, 0, source.size(), {&errors, nullptr, &infos});
        codestream.readHeader();
        const J2KKit::J2KCodestreamParams& p = codestream.params();
        ASSERT_GT(p.tilesDown, 2u);
        codestream.setRestrictions({}, 0, 0);
        // The first two tile rows, and the rows after them.
        const uint32_t split = p.tileY0 + 2 * p.tileHeight;
        const std::pair<uint32_t, uint32_t> top(p.y0, split), rest(split, p.y1);
        const auto first = row.firstBandLast ? rest : top, second = row.firstBandLast ? top : rest;
        ASSERT_NE(codestream.decode(p.x0, first.first, p.x1, first.second), nullptr);
        bool decoded = false;
        try {
            decoded = codestream.decode(p.x0, second.first, p.x1, second.second) != nullptr;
        } catch (const J2KKit::J2KKitError&) {
        }
        EXPECT_EQ(decoded, row.secondSucceeds);
        EXPECT_EQ(codestream.codecsOpened(), row.codecs);
        if (row.tileHeader != nullptr) {
            EXPECT_EQ(infos.count(row.tileHeader), 1u);
        }
        // A failure is said once; a band a fresh codec gives says nothing of the first codec's.
        EXPECT_EQ(errors.lines.empty(), row.secondSucceeds);
        for (const std::string& line : errors.lines) EXPECT_EQ(errors.count(line), 1u) << line;
    }
}

// A band read takes the buffers of the band before, which must not show through: a reused
// plane starts zeroed, as a tile the codec finds no data for stays.
TEST(J2KDecodedAreaTest, SpentPlanesServeAgainZeroed) {
    J2KKit::J2KDecodedArea spent;
    int32_t* small = spent.addPlane(0, 0, 0, 2, 2);
    int32_t* large = spent.addPlane(1, 0, 0, 4, 4);
    std::fill(small, small + 4, 7);
    std::fill(large, large + 16, 7);
    J2KKit::J2KDecodedArea next;
    // The smallest buffer that holds the plane, then fresh memory once none does.
    EXPECT_EQ(next.addPlane(2, 5, 6, 3, 2, &spent), large);
    EXPECT_EQ(next.addPlane(0, 0, 0, 1, 1, &spent), small);
    int32_t* fresh = next.addPlane(1, 0, 0, 5, 5, &spent);
    EXPECT_NE(fresh, small);
    EXPECT_NE(fresh, large);
    EXPECT_EQ(spent.plane(0), nullptr);
    EXPECT_EQ(spent.plane(1), nullptr);
    const J2KKit::J2KDecodedArea::Plane* plane = next.plane(2);
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(plane->x0, 5u);
    EXPECT_EQ(plane->y0, 6u);
    EXPECT_EQ(plane->width, 3u);
    EXPECT_EQ(plane->height, 2u);
    EXPECT_TRUE(std::all_of(plane->data, plane->data + 6, [](int32_t v) { return v == 0; }));
    EXPECT_EQ(*next.plane(0)->data, 0);
}

}  // namespace

}  // namespace j2kdecodetest
