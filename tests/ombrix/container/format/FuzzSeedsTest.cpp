/*
 * Builds one small two-band float image description with georeferencing, stores it in three forms
 * and checks that the packet file loads again. The header and the georeferencing block are first
 * kept by themselves. The same header and block then go into a packet database, which is written
 * to memory, kept and reloaded into a fresh database. The comparison therefore covers the whole
 * path from objects to bytes and back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "DBObjectProxy.h"
#include "QG3GeorefData.h"
#include "QG3Status.h"
#include "QNIGeoCoord.h"
#include "QNIPixel.h"
#include "TestPacketDB.h"

namespace fuzzseedstest {

using namespace Quenlo;

namespace {

// Writes the seeds of the packet fuzz target (fuzz/corpus/qg3packets) into the build folder:
// a packet file with a contents index, a header body with support and quantisation blocks and
// a full georeferencing block, each read back before it is kept.
void keep(const std::string& name, const Bytes& bytes) {
    const std::filesystem::path dir = std::filesystem::path(QN_TEST_BINARY_DIR) / "qg3packets";
    // Does nothing if the folder exists, and opening with "wb" empties an old file, so a rerun
    // replaces the seeds.
    std::filesystem::create_directories(dir);
    FILE* file = std::fopen((dir / name).c_str(), "wb");
    // A fatal assertion leaves only this function; the calling test goes on and is still marked as
    // failed.
    ASSERT_NE(file, nullptr);
    // Not fatal, so the file is closed even after a short write.
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
}

// Returns a heap object that the caller has to hand on. Its dimensions, band count and colour
// space are matched by the georeferencing data in the test, so change them together.
QG3ImageInfo* floatImage() {
    auto* info = new QG3ImageInfo;
    info->setImageNumber(0);
    info->setWidth(40);
    info->setHeight(24);
    info->setNumLevels(2);
    info->setSubblockSize(16);
    info->setNumBands(2);
    info->setPlanesPerBand(32);
    info->setDataType(QG3_DATATYPE_FLOAT32);
    info->setDynamicRange(0, 1000);
    info->setColorSpace(QG3_COLORSPACE_MULTISPECTRAL);
    info->setCodedColorSpace(QG3_COLORSPACE_MULTISPECTRAL);
    info->setColorTransform(QG3_COLORTRANSFORM_NONE);
    info->setVariantCode(0);
    info->setAuxCode(4);
    info->setBoundaryCondition(0);
    EXPECT_EQ(info->setup_subbands(), 0);
    // The corners are inclusive: 47 - 8 + 1 = 40 and 27 - 4 + 1 = 24, the width and height set
    // above.
    info->setSupport({8, 4, 47, 27}, -1);
    // Maxima are not stored; NaN lets the reloaded table compare equal.
    const QuantizationInfo table[2] = {{0.0f, NAN, NAN, 0.01f}, {-1.0f, NAN, NAN, 0.001f}};
    // The table needs one entry per band, here two.
    EXPECT_EQ(info->setQuantizationInfo(table, false), 0);
    return info;
}

TEST(FuzzSeedsTest, WritesReadableSeeds) {
    QG3ImageInfo* info = floatImage();
    // The packet version is derived from the image info, so the info has to be complete before the
    // header is built.
    QG3HeaderPacket header(QG3HeaderPacket::getPacketVersion(0, *info));
    header.setImageInfo(info, true);
    {
        auto out = openOutput();
        QNIOStreamWriter<true> writer(*out);
        ASSERT_EQ(header.write(writer), 0);
        keep("header_body", contents(*out));
    }

    QG3GeorefData georef;
    georef.setGeoData(QNIGeoCoord(300000.0, 4.5e6, 0.5, -0.5, 0.01, 0.0), 40, 24);
    georef.setZNumber(33);
    // Both pixels have two bands like the image but different sample types, so the block has to
    // hold values of two widths.
    QNIPixel noData(QNIColorSpace::MULTISPECTRAL, 2, QNIDataType::UINT16);
    ASSERT_EQ(georef.setNoDataPixel(&noData), 0);
    QNIPixel background(QNIColorSpace::MULTISPECTRAL, 2, QNIDataType::SINT8);
    ASSERT_EQ(georef.setBackgroundPixel(&background), 0);
    Bytes georefBlock;
    {
        auto out = openOutput();
        ASSERT_EQ(georef.write(*out), 0);
        georefBlock = contents(*out);
        keep("georef_block", georefBlock);
    }

    // The plane writer and the database's writer share this one stream, which must outlive both.
    auto out = openOutput();
    FakePlaneWriter planes(*out);
    TestPacketDB db;
    db.addProxyByObject(
        new QG3ContentsPacket(QG3PacketType(QG3_PACKET_CONTENTS, 0, 0, 0, 1, 0), &db));
    // The database gets a copy, because the original is needed below for comparison with the
    // reloaded header.
    db.addProxyByObject(header.createCopy());
    auto* metadata = new QG3MetadataPacket(
        QG3MetadataPacket::makePacketType(QG3MetadataDesc(QG3MetadataDesc::GEOREFERENCING, 0, 0)));
    uint8_t* bytes = new uint8_t[georefBlock.size()];
    std::copy(georefBlock.begin(), georefBlock.end(), bytes);
    metadata->setMetadata(bytes, uint32_t(georefBlock.size()));
    db.addProxyByObject(metadata);
    db.addProxyByObject(
        new TestPlanesetPacket(QG3PacketType(QG3_PACKET_PLANESET, 0, 0, 0, 0, 1), planes, 4));
    QNIOStreamWriter<true> writer(*out);
    ASSERT_EQ(db.write(writer), 0);
    const Bytes file = contents(*out);
    keep("indexed_file", file);

    CountingStream stream(file);
    QNIOStreamReader<true> reader(stream);
    // A fresh database, so whatever it holds must have come from the bytes in `file`.
    TestPacketDB reloaded;
    ASSERT_EQ(reloaded.loadImage(reader), 0);
    ASSERT_EQ(reloaded.loadAllObjects(), 0);
    // The indexes follow the order in which the packets were added: contents 0, header 1, metadata
    // 2, planeset 3. The casts are unchecked, so a packet inserted earlier means renumbering here.
    EXPECT_TRUE(static_cast<QG3Packet&>(*reloaded.getProxies()[1]->getObject()) == header);
    const auto& loaded = static_cast<QG3MetadataPacket&>(*reloaded.getProxies()[2]->getObject());
    CountingStream block(
        Bytes(loaded.getMetadata(), loaded.getMetadata() + loaded.getMetadataLength()));
    QG3GeorefData again;
    // The block is parsed with the image's colour space passed in by the caller. The 33 set at the
    // start must survive both the block and the packet around it.
    ASSERT_EQ(again.read(block, QG3_COLORSPACE_MULTISPECTRAL), 0);
    EXPECT_EQ(again.getZNumber(), 33u);
}

}  // namespace

}  // namespace fuzzseedstest
