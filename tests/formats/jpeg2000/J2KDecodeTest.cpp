// Region reads at every reduction equal opj_decompress of the same file, area and reduction, on
// files opj_compress made with the coding options of each row.
#include <gtest/gtest.h>

#include <algorithm>

#include "J2KCodestream.h"
#include "J2KStatus.h"
#include "J2KTestSupport.h"
#include "JPCReader.h"
#include "QNFileSpec.h"
#include "QNMath.h"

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

// The main header names two layers while the one tile's own header keeps all of them.
std::string moreLayersInTile(std::string bytes) {
    const size_t cod = marker(bytes, 0x52), sot = marker(bytes, 0x90);
    if (cod == std::string::npos || sot == std::string::npos) return {};
    const std::string copy =
        bytes.substr(cod, 2 + (uint8_t(bytes[cod + 2]) << 8 | uint8_t(bytes[cod + 3])));
    bytes[cod + 6] = 0;
    bytes[cod + 7] = 2;
    uint32_t psot = 0;
    for (int i = 0; i < 4; ++i) psot = psot << 8 | uint8_t(bytes[sot + 6 + size_t(i)]);
    psot += uint32_t(copy.size());
    for (int i = 0; i < 4; ++i) bytes[sot + 6 + size_t(i)] = char(psot >> (24 - 8 * i));
    return bytes.insert(sot + 12, copy);
}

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

// A row names what differs from the defaults.
struct DecodeCase {
    const char* name;
    const char* file;  // the suffix picks a raw codestream or a JP2 file
    uint32_t width, height;
    int components, depth;
    bool isSigned = false;
    const char* options;
    uint32_t originX = 0, originY = 0;  // as given to opj_compress -d
    // The scene at its level, in the reduced image's columns and rows.
    int level = 0;
    uint32_t col = 0, row = 0, cols, rows;
    uint32_t stripHeight;
    uint64_t bandBytes = 0;   // 0: the reader's default
    uint32_t dx = 1, dy = 1;  // as given to opj_compress -s
    Edit edit = nullptr;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

const DecodeCase kCases[] = {
    {.name = "Gray8Full",
     .file = "a.j2k",
     .width = 97,
     .height = 83,
     .components = 1,
     .depth = 8,
     .options = "-n 4",
     .cols = 97,
     .rows = 83,
     .stripHeight = 64},
    {.name = "Gray8RegionR2",
     .file = "a.j2k",
     .width = 97,
     .height = 83,
     .components = 1,
     .depth = 8,
     .options = "-n 4",
     .level = 2,
     .col = 3,
     .row = 2,
     .cols = 15,
     .rows = 13,
     .stripHeight = 64},
    {.name = "Rgb97RegionR1",
     .file = "a.j2k",
     .width = 120,
     .height = 90,
     .components = 3,
     .depth = 8,
     .options = "-I -r 20 -n 5",
     .level = 1,
     .col = 5,
     .row = 7,
     .cols = 40,
     .rows = 30,
     .stripHeight = 16},
    {.name = "Four8Region",
     .file = "a.j2k",
     .width = 70,
     .height = 50,
     .components = 4,
     .depth = 8,
     .options = "-n 3",
     .col = 11,
     .row = 9,
     .cols = 40,
     .rows = 33,
     .stripHeight = 64},
    {.name = "TiledBands",
     .file = "a.j2k",
     .width = 100,
     .height = 90,
     .components = 3,
     .depth = 8,
     .options = "-t 32,32 -n 3",
     .level = 1,
     .col = 3,
     .row = 2,
     .cols = 44,
     .rows = 40,
     .stripHeight = 8,
     .bandBytes = 512},
    {.name = "TiledFullR0",
     .file = "a.j2k",
     .width = 100,
     .height = 90,
     .components = 1,
     .depth = 8,
     .options = "-t 40,24 -n 2",
     .cols = 100,
     .rows = 90,
     .stripHeight = 7},
    {.name = "PrecinctsCodeblocks",
     .file = "a.j2k",
     .width = 96,
     .height = 80,
     .components = 1,
     .depth = 8,
     .options = "-c [64,64],[32,32] -b 16,16 -n 4",
     .level = 1,
     .col = 4,
     .row = 4,
     .cols = 40,
     .rows = 30,
     .stripHeight = 16},
    {.name = "OrderLRCP",
     .file = "a.j2k",
     .width = 80,
     .height = 64,
     .components = 3,
     .depth = 8,
     .options = "-p LRCP -n 3 -r 30,10,1",
     .level = 1,
     .col = 2,
     .row = 3,
     .cols = 30,
     .rows = 25,
     .stripHeight = 64},
    {.name = "OrderRLCP",
     .file = "a.j2k",
     .width = 80,
     .height = 64,
     .components = 3,
     .depth = 8,
     .options = "-p RLCP -n 3",
     .level = 1,
     .col = 2,
     .row = 3,
     .cols = 30,
     .rows = 25,
     .stripHeight = 64},
    {.name = "OrderRPCL",
     .file = "a.j2k",
     .width = 80,
     .height = 64,
     .components = 3,
     .depth = 8,
     .options = "-p RPCL -n 3 -c [32,32]",
     .level = 2,
     .col = 1,
     .row = 1,
     .cols = 15,
     .rows = 12,
     .stripHeight = 64},
    {.name = "OrderPCRL",
     .file = "a.j2k",
     .width = 80,
     .height = 64,
     .components = 3,
     .depth = 8,
     .options = "-p PCRL -n 3 -c [32,32]",
     .col = 5,
     .row = 6,
     .cols = 60,
     .rows = 50,
     .stripHeight = 64},
    {.name = "OrderCPRL",
     .file = "a.j2k",
     .width = 80,
     .height = 64,
     .components = 3,
     .depth = 8,
     .options = "-p CPRL -n 3",
     .level = 1,
     .cols = 40,
     .rows = 32,
     .stripHeight = 64},
    {.name = "Layers",
     .file = "a.j2k",
     .width = 64,
     .height = 64,
     .components = 3,
     .depth = 8,
     .options = "-r 40,20,1 -n 3",
     .col = 9,
     .row = 9,
     .cols = 33,
     .rows = 33,
     .stripHeight = 64},
    {.name = "Unsigned12",
     .file = "a.j2k",
     .width = 72,
     .height = 60,
     .components = 1,
     .depth = 12,
     .options = "-n 3",
     .level = 1,
     .col = 2,
     .row = 2,
     .cols = 30,
     .rows = 25,
     .stripHeight = 64},
    {.name = "Signed16",
     .file = "a.j2k",
     .width = 72,
     .height = 60,
     .components = 1,
     .depth = 16,
     .isSigned = true,
     .options = "-n 3",
     .col = 2,
     .row = 2,
     .cols = 60,
     .rows = 50,
     .stripHeight = 64},
    {.name = "Signed8",
     .file = "a.j2k",
     .width = 50,
     .height = 40,
     .components = 1,
     .depth = 8,
     .isSigned = true,
     .options = "-n 2",
     .level = 1,
     .cols = 25,
     .rows = 20,
     .stripHeight = 64},
    {.name = "OriginR1",
     .file = "a.j2k",
     .width = 61,
     .height = 47,
     .components = 1,
     .depth = 8,
     .options = "-n 3 -d 3,5",
     .originX = 3,
     .originY = 5,
     .level = 1,
     .col = 2,
     .row = 3,
     .cols = 25,
     .rows = 18,
     .stripHeight = 64},
    {.name = "TiledOrigin",
     .file = "a.j2k",
     .width = 90,
     .height = 70,
     .components = 3,
     .depth = 8,
     .options = "-n 3 -d 5,3 -T 2,1 -t 24,24",
     .originX = 5,
     .originY = 3,
     .level = 1,
     .col = 1,
     .row = 2,
     .cols = 40,
     .rows = 30,
     .stripHeight = 9,
     .bandBytes = 1},
    {.name = "SingleTileBands",
     .file = "a.j2k",
     .width = 90,
     .height = 70,
     .components = 3,
     .depth = 8,
     .options = "-n 3",
     .col = 7,
     .row = 5,
     .cols = 70,
     .rows = 60,
     .stripHeight = 8,
     .bandBytes = 1},
    {.name = "Jp2Rgb",
     .file = "a.jp2",
     .width = 90,
     .height = 70,
     .components = 3,
     .depth = 8,
     .options = "-n 4",
     .level = 1,
     .col = 4,
     .row = 6,
     .cols = 30,
     .rows = 25,
     .stripHeight = 16},
    {.name = "SubsampledOrigin",
     .file = "a.j2k",
     .width = 61,
     .height = 47,
     .components = 1,
     .depth = 8,
     .options = "-n 3 -d 1,160 -s 5,3",
     .originX = 1,
     .originY = 160,
     .cols = 60,
     .rows = 46,
     .stripHeight = 64,
     .dx = 5,
     .dy = 3},
    {.name = "SubsampledColourR1",
     .file = "a.j2k",
     .width = 40,
     .height = 30,
     .components = 3,
     .depth = 8,
     .options = "-n 2 -d 2,7 -s 4,4",
     .originX = 2,
     .originY = 7,
     .level = 1,
     .col = 2,
     .row = 1,
     .cols = 15,
     .rows = 12,
     .stripHeight = 64,
     .dx = 4,
     .dy = 4},
    {.name = "SubsampledTiledOrigin",
     .file = "a.j2k",
     .width = 61,
     .height = 47,
     .components = 1,
     .depth = 8,
     .options = "-n 3 -d 5,128 -s 2,1 -T 3,100 -t 32,32",
     .originX = 5,
     .originY = 128,
     .cols = 60,
     .rows = 47,
     .stripHeight = 7,
     .dx = 2},
    {.name = "TileWithMoreLayers",
     .file = "a.j2k",
     .width = 64,
     .height = 48,
     .components = 1,
     .depth = 8,
     .options = "-n 3 -r 80,40,20,10,1",
     .cols = 64,
     .rows = 48,
     .stripHeight = 64,
     .edit = moreLayersInTile},
    {.name = "StrayBytesAfterLastBox",
     .file = "a.jp2",
     .width = 50,
     .height = 40,
     .components = 3,
     .depth = 8,
     .options = "-n 3",
     .cols = 50,
     .rows = 40,
     .stripHeight = 64,
     .edit = strayBytes},
    {.name = "BoxPassingTheFileAfterCodestream",
     .file = "a.jp2",
     .width = 50,
     .height = 40,
     .components = 3,
     .depth = 8,
     .options = "-n 3",
     .cols = 50,
     .rows = 40,
     .stripHeight = 64,
     .edit = boxPassingTheFile},
    {.name = "DamagedAssociationAfterCodestream",
     .file = "a.jp2",
     .width = 50,
     .height = 40,
     .components = 1,
     .depth = 8,
     .options = "-n 3",
     .level = 1,
     .cols = 25,
     .rows = 20,
     .stripHeight = 64,
     .edit = damagedAssociation},
};

// Samples of a component along one axis: from its first sample at or after the origin to the
// image's end, as the codec lays a subsampled component on the grid.
uint32_t componentSize(uint32_t origin, uint32_t samples, uint32_t d) {
    const uint32_t end = origin + (samples - 1) * d + 1;
    return (end + d - 1) / d - (origin + d - 1) / d;
}

class J2KDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(J2KDecodeTest, RegionEqualsOpenJpeg) {
    const DecodeCase& c = GetParam();
    TestTempDir dir;
    const std::string file =
        encode(dir, c.file, c.width, c.height, c.components, c.depth, c.isSigned, c.options);
    ASSERT_FALSE(file.empty());
    if (c.edit != nullptr) {
        const std::string edited = c.edit(TestTempDir::read(file));
        ASSERT_FALSE(edited.empty());
        dir.write(c.file, edited);
    }

    ReaderRef reader;
    ASSERT_EQ(reader->initialize(QNFileSpec(file.c_str()), true, -1.0f, false), QN_STS_SUCCESS);
    ASSERT_EQ(reader->getWidth(), componentSize(c.originX, c.width, c.dx));
    ASSERT_EQ(reader->getHeight(), componentSize(c.originY, c.height, c.dy));
    JPCReader* codestream = reader->getCodestreamReader();
    if (c.bandBytes != 0) codestream->setBandBytes(c.bandBytes);
    ASSERT_EQ(reader->setStripHeight(c.stripHeight), QN_STS_SUCCESS);

    const double mag = QNMath::levelToMag(c.level);
    const QNIScene scene(c.col, c.row, c.cols, c.rows, mag);
    Planes ours;
    ASSERT_EQ(readScene(*reader.reader, scene, ours), QN_STS_SUCCESS);

    // The same area on the full-resolution grid, as opj_decompress takes it: scene columns
    // count from the component's first sample.
    const uint32_t gx =
        uint32_t(QNMath::projectImageDimension(int((c.originX + c.dx - 1) / c.dx), c.level));
    const uint32_t gy =
        uint32_t(QNMath::projectImageDimension(int((c.originY + c.dy - 1) / c.dy), c.level));
    const uint32_t endX = c.originX + (c.width - 1) * c.dx + 1;
    const uint32_t endY = c.originY + (c.height - 1) * c.dy + 1;
    const uint32_t x0 = ((c.col + gx) << c.level) * c.dx, y0 = ((c.row + gy) << c.level) * c.dy;
    const uint32_t x1 = std::min(((c.col + gx + c.cols) << c.level) * c.dx, endX);
    const uint32_t y1 = std::min(((c.row + gy + c.rows) << c.level) * c.dy, endY);
    const Planes expected = reference(dir, file, c.level, x0, y0, x1, y1, c.cols, c.rows,
                                      c.components, c.depth, c.isSigned);
    ASSERT_EQ(expected.size(), size_t(c.components));
    ASSERT_EQ(ours.size(), expected.size());
    for (size_t b = 0; b < ours.size(); ++b) EXPECT_EQ(ours[b], expected[b]) << "band " << b;

    // Only that area at that reduction was asked of the codec.
    const auto& log = codestream->getUnderlyingCodestream()->decodeLog();
    ASSERT_FALSE(log.empty());
    for (const J2KKit::J2KDecodeRecord& r : log) {
        EXPECT_EQ(r.reduction, uint32_t(c.level));
        EXPECT_EQ(r.x0, x0);
        EXPECT_EQ(r.x1, x1);
        EXPECT_GE(r.y0, y0);
        EXPECT_LE(r.y1, y1);
    }
    EXPECT_EQ(log.front().y0, y0);
    EXPECT_EQ(log.back().y1, y1);
    // The codec that read the header served every band: no header was read twice.
    EXPECT_EQ(codestream->getUnderlyingCodestream()->codecsOpened(), 1);
}

INSTANTIATE_TEST_SUITE_P(Files, J2KDecodeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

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
