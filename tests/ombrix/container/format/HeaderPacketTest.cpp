/*
 * Checks how an image header is computed, written and read back. makeInfo builds an image
 * description, and setup_subbands derives the subband and subblock tables from it. The packet
 * tests put a description into a header packet, write the body to memory with writeBody, read it
 * with readBody and compare bytes, statuses and fields. The body starts with eight flag bytes,
 * highest first, which also announce the optional support and quantisation blocks. Several tests
 * change bytes at fixed offsets, so a change of layout has to be followed there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "FormatTestSupport.h"
#include "QG3HeaderPacket.h"
#include "QG3Status.h"

namespace headerpackettest {

using namespace Quenlo;

namespace {

using Rect = QG3ImageInfo::Rect;

// The setup call comes last because it works from the sizes, levels and subblock size set above
// it. It is checked with EXPECT, so a refused combination still returns an info; the tests of
// failing setups therefore build their own.
std::unique_ptr<QG3ImageInfo> makeInfo(uint32_t width, uint32_t height, uint8_t levels,
                                       uint16_t subblock, uint16_t bands = 3,
                                       QG3DataType type = QG3_DATATYPE_UINT8) {
    auto info = std::make_unique<QG3ImageInfo>();
    info->setImageNumber(0);
    info->setWidth(width);
    info->setHeight(height);
    info->setNumLevels(levels);
    info->setSubblockSize(subblock);
    info->setNumBands(bands);
    info->setPlanesPerBand(32);
    info->setDataType(type);
    info->setDynamicRange(0, 255);
    // Fewer bands than the colour transform works on are refused when read.
    const bool colour = bands >= 3;
    info->setColorSpace(colour ? QG3_COLORSPACE_RGB : QG3_COLORSPACE_GRAYSCALE);
    info->setCodedColorSpace(colour ? QG3_COLORSPACE_YIQ : QG3_COLORSPACE_GRAYSCALE);
    info->setColorTransform(colour ? QG3_COLORTRANSFORM_YIQ_TO_RGB : QG3_COLORTRANSFORM_NONE);
    info->setVariantCode(0);
    info->setAuxCode(4);
    info->setBoundaryCondition(0);
    EXPECT_EQ(info->setup_subbands(), 0);
    return info;
}

// Returns the bytes written even when the write ends in an error, which the shift test relies on.
Bytes writeBody(QG3HeaderPacket& packet, QNStatus expected = 0) {
    auto out = openOutput();
    QNIOStreamWriter<true> writer(*out);
    EXPECT_EQ(packet.write(writer), expected);
    return contents(*out);
}

QNStatus readBody(const Bytes& body, QG3HeaderPacket& packet) {
    CountingStream stream(body);
    QNIOStreamReader<true> reader(stream);
    return packet.read(reader, int64_t(body.size()));
}

// Reads a body back into a packet of the same type and checks it equals the original.
void expectRoundTrip(const QG3HeaderPacket& packet, const Bytes& body) {
    QG3HeaderPacket again(packet.getPacketType());
    ASSERT_EQ(readBody(body, again), 0);
    EXPECT_TRUE(static_cast<const QG3Packet&>(again) == packet);
    // createCopy returns an object that the caller owns, hence the unique_ptr.
    std::unique_ptr<DBObject> copy(again.createCopy());
    EXPECT_TRUE(static_cast<QG3Packet&>(*copy) == packet);
}

TEST(QG3ImageInfoTest, SubbandTableOfTheDocumentedImages) {
    auto info = makeInfo(1024, 768, 3, 64);
    // Subband 0 stands alone and a level adds four, so 3 levels give 13. Subbands 9..12 come from
    // the first halving and 1..4 from the deepest one.
    ASSERT_EQ(info->getNumSubbands(), 13);
    for (int i = 9; i <= 12; ++i) {
        EXPECT_EQ(info->getSubband(i).width, 512u);
        EXPECT_EQ(info->getSubband(i).height, 384u);
        EXPECT_EQ(info->getSubband(i).subblockRows, 6);
        EXPECT_EQ(info->getSubband(i).subblockColumns, 8);
    }
    for (int i = 5; i <= 8; ++i) {
        EXPECT_EQ(info->getSubband(i).width, 256u);
        EXPECT_EQ(info->getSubband(i).subblockRows, 3);
        EXPECT_EQ(info->getSubband(i).subblockColumns, 4);
    }
    for (int i = 0; i <= 4; ++i) {
        EXPECT_EQ(info->getSubband(i).width, 128u);
        EXPECT_EQ(info->getSubband(i).height, 96u);
        EXPECT_EQ(info->getSubband(i).subblockRows, 2);
    }
    // Four subbands of 6 x 8 subblocks make 192, four of 3 x 4 make 48, and five of 2 x 2 make 20.
    EXPECT_EQ(info->getTotalNumSubblocks(), 260u);
    EXPECT_EQ(info->getSupportRect(), (Rect{0, 0, 1023, 767}));

    auto small = makeInfo(5, 3, 1, 64);
    // An odd size gives its larger half to the first part: 5 splits into 3 and 2, and 3 into 2 and
    // 1. Subband 0 has the size of subband 1.
    const uint32_t sizes[5][2] = {{3, 2}, {3, 2}, {2, 2}, {3, 1}, {2, 1}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(small->getSubband(i).width, sizes[i][0]) << i;
        EXPECT_EQ(small->getSubband(i).height, sizes[i][1]) << i;
    }
    // Without levels subband 0 is the image itself, cut into 2 x 3 subblocks because partial ones
    // count.
    auto none = makeInfo(7, 9, 0, 4);
    ASSERT_EQ(none->getNumSubbands(), 1);
    EXPECT_EQ(none->getSubband(0).width, 7u);
    EXPECT_EQ(none->getTotalNumSubblocks(), 6u);
}

TEST(QG3ImageInfoTest, OddSizesTileTheirSubbands) {
    struct Case {
        uint32_t width, height;
        uint8_t levels;
        uint16_t subblock;
    };
    const Case cases[] = {{1001, 333, 4, 32}, {1, 1, 3, 64}, {17, 2049, 6, 16}, {65, 63, 2, 7}};
    for (const Case& c : cases) {
        auto info = makeInfo(c.width, c.height, c.levels, c.subblock);
        uint32_t w = c.width, h = c.height;
        uint64_t total = 0;
        // Group k holds subbands 4k - 3 to 4k. Its first subband has the size that the next deeper
        // group splits again, so w and h follow it down: 1001 becomes 501, 251, 126 and 63. What
        // remains must be the size of subband 0.
        for (int k = c.levels; k >= 1; --k) {
            // Each level group splits the level's image into its four bands.
            EXPECT_EQ(info->getSubband(4 * k - 3).width + info->getSubband(4 * k - 2).width, w);
            EXPECT_EQ(info->getSubband(4 * k - 3).height + info->getSubband(4 * k - 1).height, h);
            EXPECT_EQ(info->getSubband(4 * k).width, info->getSubband(4 * k - 2).width);
            EXPECT_EQ(info->getSubband(4 * k).height, info->getSubband(4 * k - 1).height);
            w = info->getSubband(4 * k - 3).width;
            h = info->getSubband(4 * k - 3).height;
        }
        EXPECT_EQ(info->getSubband(0).width, w);
        EXPECT_EQ(info->getSubband(0).height, h);
        for (uint8_t sb = 0; sb < info->getNumSubbands(); ++sb) {
            const QG3ImageInfo::Subband& band = info->getSubband(sb);
            const uint32_t count = uint32_t(band.subblockRows) * band.subblockColumns;
            total += count;
            uint64_t area = 0;
            // Going from index to row and column and back must return the same index. The areas
            // have to add up to the subband's, so a subblock of the wrong size or a missing one
            // shows up.
            for (uint32_t index = 0; index < count; ++index) {
                uint16_t row, column, bw, bh;
                info->getSubblockInfo(sb, index, row, column, bw, bh);
                EXPECT_EQ(info->getSubblockIndex(sb, row, column), index);
                Rect support;
                info->getSubblockSupport(sb, index, support);
                EXPECT_EQ(support.getWidth(), bw);
                EXPECT_EQ(support.getHeight(), bh);
                EXPECT_EQ(support.x0, column * c.subblock);
                EXPECT_LT(support.x1, int(band.width));
                EXPECT_LT(support.y1, int(band.height));
                area += uint64_t(bw) * bh;
            }
            EXPECT_EQ(area, uint64_t(band.width) * band.height) << int(sb);
        }
        EXPECT_EQ(info->getTotalNumSubblocks(), total);
    }

    auto wide = makeInfo(200, 128, 1, 64);
    uint16_t bw, bh;
    // Subblock 1 starts at column 64 and gets the remaining 100 - 64 = 36 columns.
    wide->getSubblockWidthHeight(4, 1, bw, bh);  // subband 4 is 100 x 64
    EXPECT_EQ(bw, 36);
    Rect support;
    wide->getSubblockSupport(4, 1, support);
    EXPECT_EQ(support, (Rect{64, 0, 99, 63}));
}

TEST(QG3ImageInfoTest, RefusesGridsAndLevelsThatDoNotFit) {
    struct Case {
        uint32_t width;
        uint8_t levels;
        uint16_t subblock;
        QNStatus status;
    };
    // Subblock rows and columns are 16-bit counts, so 65535 columns fit and 65536 do not. One
    // level halves 131072 to 65536, which still fails with subblocks of one pixel and passes with
    // two. 4000000000 over 65535 rounds up to 61037 columns.
    const Case cases[] = {
        {65535, 0, 1, 0},
        {65536, 0, 1, QN_STS_QG3_INTEGER_OVERFLOW},
        {131072, 1, 1, QN_STS_QG3_INTEGER_OVERFLOW},
        {131072, 1, 2, 0},
        {4000000000u, 0, 65535, 0},
        {100, 62, 64, 0},
        {100, 63, 64, QN_STS_QG3_BAD_LEVELS},
        {100, 1, 0, QN_STS_QG3_BAD_ARGUMENT},
    };
    for (const Case& c : cases) {
        QG3ImageInfo info;
        info.setWidth(c.width);
        info.setHeight(1);
        info.setNumLevels(c.levels);
        info.setSubblockSize(c.subblock);
        EXPECT_EQ(info.setup_subbands(), c.status) << c.width << " " << int(c.levels);
    }
}

TEST(QG3ImageInfoTest, LevelsAndRangeBits) {
    // The smaller side decides. The result is how often it must be halved, rounding up, until it
    // is 4 or less: 33 goes to 17, 9, 5 and 3, four steps, while 32 needs three.
    const uint32_t levels[][3] = {{4, 1000, 0},
                                  {5, 1000, 1},
                                  {32, 32, 3},
                                  {33, 33, 4},
                                  {1, 1, 0},
                                  {0, 0, 0},
                                  {1u << 31, 0xFFFFFFFFu, 29}};
    for (const auto& l : levels) {
        EXPECT_EQ(QG3ImageInfo::calcMaxNLev(l[0], l[1]), l[2]) << l[0] << " " << l[1];
    }
    // The range is widened to include zero before its bits are counted: 5..9 counts as 0..9 and
    // needs 4 bits, and -1..-1 as -1..0 and needs 1. The last row spans 2^32 - 1, more than a
    // signed 32-bit difference can hold.
    const int32_t ranges[][3] = {{-100, 155, 8},
                                 {0, 0, 0},
                                 {0, 1, 1},
                                 {5, 9, 4},
                                 {-1, -1, 1},
                                 {0, 255, 8},
                                 {INT32_MIN, INT32_MAX, 32}};
    for (const auto& r : ranges) {
        QG3ImageInfo info;
        info.setDynamicRange(r[0], r[1]);
        EXPECT_EQ(info.getNumPrecisionBitsOfRange(), uint32_t(r[2])) << r[0] << " " << r[1];
    }
}

TEST(QG3ImageInfoTest, SupportAtScales) {
    auto plain = makeInfo(100, 60, 3, 32);
    auto placed = makeInfo(100, 60, 3, 32);
    placed->setSupport({50, 20, 149, 79}, 0);
    auto scaled = makeInfo(100, 60, 3, 32);
    // The rectangle is that of the plain image, but a scale other than 0 is enough to make it
    // count as a support.
    scaled->setSupport({0, 0, 99, 59}, -1);
    EXPECT_FALSE(plain->hasSupport());
    EXPECT_TRUE(placed->hasSupport());
    EXPECT_TRUE(scaled->hasSupport());
    struct Case {
        const QG3ImageInfo* info;
        int8_t scale;
        bool isVirtual, useSupport;
        QNStatus status;
        Rect out;
    };
    // A virtual scale counts from the support's scale. With the support at -1, virtual scale 1
    // halves 100 x 60 once to 50 x 30, while real scale 1 halves it twice to 25 x 15. With
    // useSupport off the whole image is projected, so virtual 0 gives 200 x 120.
    const Case cases[] = {
        {plain.get(), 0, true, true, 0, {0, 0, 99, 59}},
        {plain.get(), 2, true, true, 0, {0, 0, 24, 14}},
        {plain.get(), 3, true, true, 0, {0, 0, 12, 7}},
        {plain.get(), -1, true, true, 0, {0, 0, 199, 119}},
        {placed.get(), 0, true, true, 0, {50, 20, 149, 79}},
        {placed.get(), 1, true, true, 0, {25, 10, 74, 39}},
        {placed.get(), -1, true, true, 0, {100, 40, 199, 119}},  // clipped to the image
        {placed.get(), 1, false, false, 0, {0, 0, 49, 29}},
        {scaled.get(), 1, true, true, 0, {0, 0, 49, 29}},
        {scaled.get(), 1, false, true, 0, {0, 0, 24, 14}},
        {scaled.get(), 0, true, false, 0, {0, 0, 199, 119}},
        {plain.get(), -30, true, true, QN_STS_QG3_INTEGER_OVERFLOW, {}},
        {plain.get(), 100, true, true, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Rect out{};
        EXPECT_EQ(c.info->getSupportAtScale(c.scale, c.isVirtual, c.useSupport, out), c.status)
            << int(c.scale);
        if (c.status == 0) {
            EXPECT_EQ(out, c.out) << int(c.scale) << " " << out.x0 << "," << out.y0 << "," << out.x1
                                  << "," << out.y1;
        }
    }
}

TEST(QG3ImageInfoTest, QuantizationTablesAreCheckedAndCopied) {
    auto info = makeInfo(8, 8, 0, 8, 2, QG3_DATATYPE_FLOAT32);
    QuantizationInfo table[2];
    table[0] = {0.0f, 1000.0f, NAN, 0.5f};
    table[1] = {-1.0f, 1.0f, NAN, 1e-9f};
    // With true the table is checked, and the second entry, about two thousand million steps of
    // 1e-9 over -1..1, is refused and leaves no table behind. With false the same table is stored.
    EXPECT_EQ(info->setQuantizationInfo(table, true), QN_STS_QG3_FP_QUANTIZATION_OVERFLOW);
    EXPECT_EQ(info->getQuantizationInfo(), nullptr);
    EXPECT_EQ(info->setQuantizationInfo(table, false), 0);
    ASSERT_NE(info->getQuantizationInfo(), nullptr);
    QG3ImageInfo copy(*info);
    EXPECT_TRUE(copy == *info);
    EXPECT_EQ(copy.getNumSubbands(), 1);
    table[1].step = 0.25f;
    // The copy has a table of its own: replacing it must leave the first info as it was, so the
    // two now differ.
    copy.setQuantizationInfo(table, true);
    EXPECT_FALSE(copy == *info);
    EXPECT_EQ(info->setQuantizationInfo(nullptr, true), 0);
    EXPECT_EQ(info->getQuantizationInfo(), nullptr);
}

TEST(QG3HeaderPacketTest, BodySizesWithTheOptionalBlocks) {
    struct Case {
        bool support, quantization;
        uint16_t bands;
        size_t size;
        uint8_t minor;
    };
    // The fixed part has 40 bytes. A support adds 17, four 32-bit coordinates and a scale byte,
    // and a quantisation table adds 8 per band: 40 + 17 + 5 * 8 = 97. The table also raises the
    // minor version to 1.
    const Case cases[] = {{false, false, 3, 40, 0},
                          {true, false, 3, 57, 0},
                          {false, true, 3, 64, 1},
                          {true, true, 5, 97, 1}};
    for (const Case& c : cases) {
        auto info = makeInfo(300, 200, 2, 64, c.bands,
                             c.quantization ? QG3_DATATYPE_FLOAT32 : QG3_DATATYPE_UINT16);
        if (c.support) info->setSupport({10, 20, 309, 219}, 2);
        if (c.quantization) {
            std::vector<QuantizationInfo> table(c.bands);
            for (uint16_t b = 0; b < c.bands; ++b) table[b] = {float(-b), 50.0f, NAN, 0.125f};
            ASSERT_EQ(info->setQuantizationInfo(table.data(), true), 0);
            // The maximum is not stored, so a round trip brings it back as NaN.
            for (QuantizationInfo& q : table) q.maximum = NAN;
            ASSERT_EQ(info->setQuantizationInfo(table.data(), false), 0);
        }
        QG3PacketType type = QG3HeaderPacket::getPacketVersion(0, *info);
        EXPECT_EQ(type.getVersionMinor(), c.minor);
        QG3HeaderPacket packet(type);
        packet.setImageInfo(info.get(), false);
        const Bytes body = writeBody(packet);
        EXPECT_EQ(body.size(), c.size);
        EXPECT_EQ(body[7], 0x02 | (c.support ? 0x00 : 0) | (c.quantization ? 0 : 0));
        // Bytes count from the top of the flag word, so 0x80 in byte 6 is flag 0x8000, the
        // support, and 0x04 in byte 5 is flag 0x40000, the quantisation table.
        EXPECT_EQ(body[6] & 0x80, c.support ? 0x80 : 0);
        EXPECT_EQ(body[5] & 0x04, c.quantization ? 0x04 : 0);
        expectRoundTrip(packet, body);
    }
}

TEST(QG3HeaderPacketTest, FlagTable) {
    auto info = makeInfo(64, 64, 1, 64);
    QG3HeaderPacket writer(QG3PacketType(QG3_PACKET_HEADER, 0, 0, 0, 0, 1));
    writer.setImageInfo(info.get(), false);
    const Bytes plain = writeBody(writer);
    struct Case {
        uint64_t flags;
        QNStatus status;
        bool locked = false;
        uint8_t keyIdBytes = 0;
        bool mse = false;
    };
    // 0x8 locks the planes, and the bits 0x30 then select the key id size: 0x10 gives 2 bytes,
    // 0x20 gives 1, 0x30 gives 4 and neither gives 0. Without 0x8 these two bits are accepted but
    // have no effect. 0x4 says that MSE values are stored.
    const Case cases[] = {
        {0x2, 0, false, 0, false},
        {0x2 | 0x8 | 0x10, 0, true, 2, false},
        {0x2 | 0x8 | 0x20, 0, true, 1, false},
        {0x2 | 0x8 | 0x30, 0, true, 4, false},
        {0x2 | 0x8, 0, true, 0, false},
        {0x2 | 0x30, 0, false, 0, false},
        {0x2 | 0x4, 0, false, 0, true},
        {0x2 | 0x80 | 0x10000, 0, false, 0, false},
        {0x0, 0, false, 0, false},
        {0x1, QN_STS_QG3_BAD_VERSION},
        {0x40, QN_STS_QG3_BAD_VERSION},
        {0x100, QN_STS_QG3_BAD_VERSION},
        {0x4000, QN_STS_QG3_BAD_VERSION},
        {0x80000, QN_STS_QG3_BAD_VERSION},
        {uint64_t(1) << 63, QN_STS_QG3_BAD_VERSION},
        {0x2 | 0x20000, QN_STS_QG3_BAD_VERSION},  // shifted coefficients
    };
    for (const Case& c : cases) {
        Bytes body = plain;
        // Puts the flags over the first eight bytes, highest byte first; 0x10000 ends up as 0x01
        // in byte 5.
        for (int i = 0; i < 8; ++i) body[i] = uint8_t(c.flags >> (56 - 8 * i));
        QG3HeaderPacket packet(writer.getPacketType());
        EXPECT_EQ(readBody(body, packet), c.status) << std::hex << c.flags;
        // The flags stay readable after a refusal, so this check comes before the early exit.
        EXPECT_EQ(packet.getFlags(), c.flags);
        if (c.status != 0) continue;
        EXPECT_EQ(packet.getImageInfo()->arePlanesLocked(), c.locked) << std::hex << c.flags;
        EXPECT_EQ(packet.getImageInfo()->getKeyIdBytes(), c.keyIdBytes) << std::hex << c.flags;
        EXPECT_EQ(packet.getImageInfo()->isMSEStored(), c.mse);
        EXPECT_EQ(packet.isMSESecure(), (c.flags & 0x10000) != 0);
        // Written back, the interpreted bits come from the image info, the others stay.
        const Bytes again = writeBody(packet);
        // Key id bits without the lock bit are dropped on writing: 0x32 comes back as 0x02, while
        // 0x3A stays as it is.
        EXPECT_EQ(again[7], uint8_t(c.flags & 0xFF & ~(c.locked ? 0 : 0x30)));
    }

    QG3HeaderPacket shifted(writer.getPacketType());
    shifted.setImageInfo(info.get(), false);
    shifted.setShift(2);
    EXPECT_TRUE(shifted.isShifted());
    // The write reports an error although 40 bytes are already in the stream, so a caller has to
    // go by the status and not by the size.
    EXPECT_EQ(writeBody(shifted, QN_STS_QG3_NOTREACHED).size(), 40u);
    shifted.setShift(0);
    EXPECT_FALSE(shifted.isShifted());
}

TEST(QG3HeaderPacketTest, VersionZeroStoresBitsOfPrecision) {
    auto info = makeInfo(40, 30, 1, 16, 1, QG3_DATATYPE_UINT16);
    // The last argument decides what byte 22 holds: with 0 the bits per sample, here 16, and with
    // 1 a type code, here 7 for UINT16.
    QG3HeaderPacket packet(QG3PacketType(QG3_PACKET_HEADER, 0, 0, 3, 0, 0));
    packet.setImageInfo(info.get(), false);
    Bytes body = writeBody(packet);
    EXPECT_EQ(body[22], 16);  // after flags, sizes, levels, bands, planes and subblock size
    QG3HeaderPacket read(packet.getPacketType());
    ASSERT_EQ(readBody(body, read), 0);
    EXPECT_EQ(read.getImageInfo()->getDataType(), QG3_DATATYPE_UINT16);
    // makeInfo set image number 0; the 3 comes from the packet type.
    EXPECT_EQ(read.getImageInfo()->getImageNumber(), 3u);
    EXPECT_EQ(writeBody(read), body);

    QG3HeaderPacket coded(QG3PacketType(QG3_PACKET_HEADER, 0, 0, 3, 0, 1));
    coded.setImageInfo(info.get(), false);
    EXPECT_EQ(writeBody(coded)[22], 7);
}

TEST(QG3HeaderPacketTest, RefusesImpossibleBodies) {
    auto info = makeInfo(64, 48, 2, 32);
    info->setSupport({0, 0, 63, 47}, 0);
    QG3HeaderPacket packet(QG3PacketType(QG3_PACKET_HEADER, 0, 0, 0, 0, 1));
    packet.setImageInfo(info.get(), false);
    const Bytes body = writeBody(packet);
    EXPECT_EQ(body.size(), 40u);  // a support equal to the plain image is not stored
    struct Case {
        size_t offset;
        uint8_t value;
        QNStatus status;
    };
    // The width starts at offset 8, the height at 12, levels at 16, bands at 17, planes at 19, the
    // subblock size at 20, and the range minimum and maximum at 23 and 27, high bytes first. So a
    // 1 at offset 10 makes the width 256 + 64 = 320, which is accepted.
    const Case cases[] = {
        {10, 1, 0},
        {8, 0x80, QN_STS_QG3_CORRUPT},  // width 2^31 + 64
        {15, 0, QN_STS_QG3_CORRUPT},    // height 0 (48 & 0xFF00 is 0)
        {16, 63, QN_STS_QG3_BAD_LEVELS},
        {18, 0, QN_STS_QG3_CORRUPT},
        {19, 31, QN_STS_QG3_CORRUPT},
        {21, 0, QN_STS_QG3_CORRUPT},
        {18, 1, QN_STS_QG3_CORRUPT},     // one band named YIQ
        {33, 7, QN_STS_QG3_CORRUPT},     // YIQK over three bands
        {33, 0xFF, 0},                   // not a transform: the decoder ignores it
        {27, 0xFF, QN_STS_QG3_CORRUPT},  // dynamic range 0 to a negative maximum
        {29, 0x01, QN_STS_QG3_CORRUPT},  // a maximum of 511 over 8-bit samples
        {26, 0xFF, 0},                   // 255 to 255 is one value, still a range
    };
    for (const Case& c : cases) {
        Bytes bad = body;
        bad[c.offset] = c.value;
        // These fields span several bytes; clearing the byte before as well leaves the field with
        // the value of its low byte alone.
        if (c.offset == 15) bad[14] = 0;
        if (c.offset == 18) bad[17] = 0;
        if (c.offset == 21) bad[20] = 0;
        QG3HeaderPacket read(packet.getPacketType());
        EXPECT_EQ(readBody(bad, read), c.status) << c.offset;
    }
    // A body cut at a length from 0 to 39 must give a read error, which keeps a short stream apart
    // from one with corrupt contents.
    for (size_t cut = 0; cut < body.size(); ++cut) {
        QG3HeaderPacket read(packet.getPacketType());
        EXPECT_EQ(readBody(Bytes(body.begin(), body.begin() + cut), read), QN_STS_QG3_READ);
    }
    // Support and quantisation blocks announced by the flags but missing.
    for (uint8_t flagByte : {uint8_t(0x80), uint8_t(0x04)}) {
        Bytes announced = body;
        announced[flagByte == 0x80 ? 6 : 5] |= flagByte;
        QG3HeaderPacket read(packet.getPacketType());
        EXPECT_EQ(readBody(announced, read), QN_STS_QG3_READ);
    }
}

TEST(QG3HeaderPacketTest, SupportBlockDecidesHasSupport) {
    struct Case {
        Rect rect;
        int8_t scale;
        bool hasSupport;
        QNStatus status = 0;
    };
    // The support's size is the size the image reports: it must fit a scene.
    const Case cases[] = {{{0, 0, 63, 47}, 0, false},
                          {{0, 0, 63, 47}, -1, true},
                          {{-4, 8, 59, 55}, 0, true},
                          {{100, 200, 163, 247}, 3, true},
                          {{0, 0, INT32_MAX - 1, 47}, 0, true},
                          {{-1, 0, INT32_MAX - 1, 47}, 0, true, QN_STS_QG3_CORRUPT},
                          {{0, INT32_MIN, 63, 0}, 0, true, QN_STS_QG3_CORRUPT},
                          {{10, 0, 8, 47}, 0, true, QN_STS_QG3_CORRUPT}};
    auto info = makeInfo(64, 48, 2, 32);
    QG3HeaderPacket packet(QG3PacketType(QG3_PACKET_HEADER, 0, 0, 0, 0, 0));
    packet.setImageInfo(info.get(), false);
    Bytes body = writeBody(packet);
    // A plain image writes no support block, so the flag is set by hand and the block is appended
    // below in its stored order, with the scale last.
    body[6] |= 0x80;
    // 0..INT32_MAX - 1 is 2^31 - 1 columns, the largest size a signed 32-bit int holds; starting
    // at -1 adds one and is refused. 10..8 is refused because its end lies before its start.
    // Negative coordinates are accepted as long as the size fits.
    for (const Case& c : cases) {
        Bytes withSupport = body;
        for (int v : {c.rect.x0, c.rect.y0, c.rect.x1, c.rect.y1})
            appendBE(withSupport, uint32_t(v), 4);
        withSupport.push_back(uint8_t(c.scale));
        QG3HeaderPacket read(packet.getPacketType());
        ASSERT_EQ(readBody(withSupport, read), c.status);
        if (c.status) continue;
        // A support equal to the plain image at scale 0 counts as none even though it was stored,
        // so writing again drops its 17 bytes and gives 40.
        EXPECT_EQ(read.getImageInfo()->hasSupport(), c.hasSupport);
        EXPECT_EQ(read.getImageInfo()->getSupportRect(), c.rect);
        EXPECT_EQ(read.getImageInfo()->getSupportScale(), c.scale);
        EXPECT_EQ(writeBody(read).size(), c.hasSupport ? 57u : 40u);
    }
}

}  // namespace

}  // namespace headerpackettest
