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

struct DecodeCase {
    const char* name;
    const char* file;  // the suffix picks a raw codestream or a JP2 file
    uint32_t width, height;
    int components, depth;
    bool isSigned;
    const char* options;
    uint32_t originX, originY;  // as given to opj_compress -d
    // The scene at its level, in the reduced image's columns and rows.
    int level;
    uint32_t col, row, cols, rows;
    uint32_t stripHeight;
    uint64_t bandBytes;       // 0: the reader's default
    uint32_t dx = 1, dy = 1;  // as given to opj_compress -s
    Edit edit = nullptr;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

const DecodeCase kCases[] = {
    {"Gray8Full", "a.j2k", 97, 83, 1, 8, false, "-n 4", 0, 0, 0, 0, 0, 97, 83, 64, 0},
    {"Gray8RegionR2", "a.j2k", 97, 83, 1, 8, false, "-n 4", 0, 0, 2, 3, 2, 15, 13, 64, 0},
    {"Rgb97RegionR1", "a.j2k", 120, 90, 3, 8, false, "-I -r 20 -n 5", 0, 0, 1, 5, 7, 40, 30, 16, 0},
    {"Four8Region", "a.j2k", 70, 50, 4, 8, false, "-n 3", 0, 0, 0, 11, 9, 40, 33, 64, 0},
    {"TiledBands", "a.j2k", 100, 90, 3, 8, false, "-t 32,32 -n 3", 0, 0, 1, 3, 2, 44, 40, 8, 512},
    {"TiledFullR0", "a.j2k", 100, 90, 1, 8, false, "-t 40,24 -n 2", 0, 0, 0, 0, 0, 100, 90, 7, 0},
    {"PrecinctsCodeblocks", "a.j2k", 96, 80, 1, 8, false, "-c [64,64],[32,32] -b 16,16 -n 4", 0, 0,
     1, 4, 4, 40, 30, 16, 0},
    {"OrderLRCP", "a.j2k", 80, 64, 3, 8, false, "-p LRCP -n 3 -r 30,10,1", 0, 0, 1, 2, 3, 30, 25,
     64, 0},
    {"OrderRLCP", "a.j2k", 80, 64, 3, 8, false, "-p RLCP -n 3", 0, 0, 1, 2, 3, 30, 25, 64, 0},
    {"OrderRPCL", "a.j2k", 80, 64, 3, 8, false, "-p RPCL -n 3 -c [32,32]", 0, 0, 2, 1, 1, 15, 12,
     64, 0},
    {"OrderPCRL", "a.j2k", 80, 64, 3, 8, false, "-p PCRL -n 3 -c [32,32]", 0, 0, 0, 5, 6, 60, 50,
     64, 0},
    {"OrderCPRL", "a.j2k", 80, 64, 3, 8, false, "-p CPRL -n 3", 0, 0, 1, 0, 0, 40, 32, 64, 0},
    {"Layers", "a.j2k", 64, 64, 3, 8, false, "-r 40,20,1 -n 3", 0, 0, 0, 9, 9, 33, 33, 64, 0},
    {"Unsigned12", "a.j2k", 72, 60, 1, 12, false, "-n 3", 0, 0, 1, 2, 2, 30, 25, 64, 0},
    {"Signed16", "a.j2k", 72, 60, 1, 16, true, "-n 3", 0, 0, 0, 2, 2, 60, 50, 64, 0},
    {"Signed8", "a.j2k", 50, 40, 1, 8, true, "-n 2", 0, 0, 1, 0, 0, 25, 20, 64, 0},
    {"OriginR1", "a.j2k", 61, 47, 1, 8, false, "-n 3 -d 3,5", 3, 5, 1, 2, 3, 25, 18, 64, 0},
    {"TiledOrigin", "a.j2k", 90, 70, 3, 8, false, "-n 3 -d 5,3 -T 2,1 -t 24,24", 5, 3, 1, 1, 2, 40,
     30, 9, 1},
    {"SingleTileBands", "a.j2k", 90, 70, 3, 8, false, "-n 3", 0, 0, 0, 7, 5, 70, 60, 8, 1},
    {"Jp2Rgb", "a.jp2", 90, 70, 3, 8, false, "-n 4", 0, 0, 1, 4, 6, 30, 25, 16, 0},
    {"SubsampledOrigin", "a.j2k", 61, 47, 1, 8, false, "-n 3 -d 1,160 -s 5,3", 1, 160, 0, 0, 0, 60,
     46, 64, 0, 5, 3},
    {"SubsampledColourR1", "a.j2k", 40, 30, 3, 8, false, "-n 2 -d 2,7 -s 4,4", 2, 7, 1, 2, 1, 15,
     12, 64, 0, 4, 4},
    {"SubsampledTiledOrigin", "a.j2k", 61, 47, 1, 8, false,
     "-n 3 -d 5,128 -s 2,1 -T 3,100 -t 32,32", 5, 128, 0, 0, 0, 60, 47, 7, 0, 2, 1},
    {"TileWithMoreLayers",
     "a.j2k",
     64,
     48,
     1,
     8,
     false,
     "-n 3 -r 80,40,20,10,1",
     0,
     0,
     0,
     0,
     0,
     64,
     48,
     64,
     0,
     1,
     1,
     moreLayersInTile},
    {"StrayBytesAfterLastBox",
     "a.jp2",
     50,
     40,
     3,
     8,
     false,
     "-n 3",
     0,
     0,
     0,
     0,
     0,
     50,
     40,
     64,
     0,
     1,
     1,
     strayBytes},
    {"BoxPassingTheFileAfterCodestream",
     "a.jp2",
     50,
     40,
     3,
     8,
     false,
     "-n 3",
     0,
     0,
     0,
     0,
     0,
     50,
     40,
     64,
     0,
     1,
     1,
     boxPassingTheFile},
    {"DamagedAssociationAfterCodestream",
     "a.jp2",
     50,
     40,
     1,
     8,
     false,
     "-n 3",
     0,
     0,
     1,
     0,
     0,
     25,
     20,
     64,
     0,
     1,
     1,
     damagedAssociation},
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
