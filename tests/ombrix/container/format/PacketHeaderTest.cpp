/*
 * Tests the QG3 packet header byte by byte, and the packet that keeps a body as raw bytes. A
 * header is a type byte with flags, a byte of width codes, the optional fields those codes
 * announce, and the body length. The writeHeader helper shows what the system writes, always with
 * an eight-byte length, while hand-made bytes given to readHeader also cover the shorter forms and
 * the refusals. The remaining tests cover matching of types with wildcards and the limits on a raw
 * body's length.
 */
#include <gtest/gtest.h>

#include "FormatTestSupport.h"
#include "QG3PacketType.h"
#include "QG3PacketWriter.h"
#include "QG3Status.h"
#include "QG3UnknownPacket.h"

namespace packetheadertest {

using namespace Quenlo;

namespace {

// Reads from a fresh stream at offset 0. The caller sets length beforehand, because a refused
// header can leave it unchanged.
QNStatus readHeader(const Bytes& bytes, QG3PacketType& type, int64_t& length) {
    CountingStream stream(bytes);
    QNIOStreamReader<true> reader(stream);
    return type.readHeader(reader, length);
}

Bytes writeHeader(const QG3PacketType& type, int64_t bodyLength) {
    auto out = openOutput();
    QNIOStreamWriter<true> writer(*out);
    int64_t lengthPosition = -1;
    EXPECT_EQ(type.writeHeader(writer, lengthPosition), 0);
    // The length is the last field and eight bytes wide, so its place follows from the header
    // size. Starting from -1 shows that writeHeader really sets it.
    EXPECT_EQ(lengthPosition, type.computeHeaderLength() - 8);
    // A negative bodyLength leaves the placeholder in the header.
    if (bodyLength >= 0) {
        EXPECT_EQ(type.rewriteHeader(writer, lengthPosition, bodyLength), 0);
    }
    return contents(*out);
}

TEST(QG3PacketTypeTest, WritesTheSmallestWidthsAndThePlaceholder) {
    struct Case {
        QG3PacketType type;
        Bytes bytes;  // with the placeholder length
    };
    // The four high bytes are zero, so the placeholder is 4294967295 and not -1.
    const Bytes placeholder = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    const Case cases[] = {
        {QG3PacketType(QG3_PACKET_METADATA, 3, 0, 0, 0, 0), {0x02, 0x43, 0x03}},
        {QG3PacketType(QG3_PACKET_PLANESET, 0, 0, 7, 0, 1), {0x44, 0x07, 0, 0, 0, 7, 0, 1}},
        {QG3PacketType(QG3_PACKET_HEADER, 0, 0, 0, 0, 0), {0x01, 0x03}},
        {QG3PacketType(QG3_PACKET_METADATA, 255, 256, 0, 0, 0), {0x02, 0x63, 0xFF, 0x01, 0x00}},
        {QG3PacketType(QG3_PACKET_METADATA, 65535, 65536, 0, 1, 0),
         {0x42, 0xB3, 0xFF, 0xFF, 0, 1, 0, 0, 1, 0}},
        {QG3PacketType(QG3_PACKET_CONTENTS, 0, 0, 0, 1, 0), {0x46, 0x03, 1, 0}},
    };
    for (const Case& c : cases) {
        Bytes expected = c.bytes;
        expected.insert(expected.end(), placeholder.begin(), placeholder.end());
        EXPECT_EQ(writeHeader(c.type, -1), expected);
        EXPECT_EQ(c.type.computeHeaderLength(), int64_t(expected.size()));
    }
    Bytes withLength = writeHeader(QG3PacketType(QG3_PACKET_METADATA, 3, 0, 0, 0, 0), 10);
    EXPECT_EQ(withLength, (Bytes{0x02, 0x43, 0x03, 0, 0, 0, 0, 0, 0, 0, 0x0A}));

    // A header whose length was never rewritten reads back as a plain length.
    QG3PacketType read;
    int64_t length = 0;
    ASSERT_EQ(readHeader(writeHeader(cases[0].type, -1), read, length), 0);
    EXPECT_EQ(length, 0xFFFFFFFF);
}

// Builds 16 headers by hand, so that each width code of both subtypes and of the length occurs,
// and each optional field is both present and absent.
TEST(QG3PacketTypeTest, ReadsEveryFieldWidth) {
    struct Case {
        uint8_t subCode, subSubCode;
        bool high, image, version;
        uint8_t lengthCode;
        uint32_t subType, subSubType;
    };
    std::vector<Case> cases;
    const uint32_t values[4] = {0, 0xAB, 0xABCD, 0x89ABCDEF};
    for (uint8_t s = 0; s < 4; ++s) {
        for (uint8_t l = 0; l < 4; ++l) {
            // The second subtype gets the opposite code to the first, and each value needs exactly
            // the width its code gives. For s = 1 and l = 2 the subtype is 0xAB in one byte, the
            // second one 0xABCD in two, the high image number is present and the length takes four
            // bytes.
            cases.push_back({s, uint8_t(3 - s), (s & 1) != 0, (l & 1) != 0, (s & 2) != 0, l,
                             values[s], values[3 - s]});
        }
    }
    const int widths[4] = {0, 1, 2, 4};
    const int lengthWidths[4] = {1, 2, 4, 8};
    for (const Case& c : cases) {
        // For s = 1 and l = 2 the bytes are 0x05 and 0x40 | 0x20 | 0x08 | 0x02 = 0x6A, and the
        // whole header has 2 + 1 + 2 + 4 + 4 = 13 bytes.
        Bytes b = {uint8_t(0x05 | (c.version ? 0x40 : 0)),
                   uint8_t(c.subCode << 6 | c.subSubCode << 4 | (c.high ? 8 : 0) |
                           (c.image ? 4 : 0) | c.lengthCode)};
        appendBE(b, c.subType, widths[c.subCode]);
        appendBE(b, c.subSubType, widths[c.subSubCode]);
        if (c.high) appendBE(b, 0x11223344, 4);
        if (c.image) appendBE(b, 0x55667788, 4);
        if (c.version) b.insert(b.end(), {2, 9});
        // 0x7F fits the narrowest length field, so one value serves all four widths.
        appendBE(b, 0x7F, lengthWidths[c.lengthCode]);
        b.push_back(0xEE);  // first body byte

        QG3PacketType type;
        int64_t length = 0;
        ASSERT_EQ(readHeader(b, type, length), 0);
        EXPECT_EQ(type.getTypeEnum(), QG3_PACKET_SECURITY);
        EXPECT_EQ(type.getSubType(), c.subType);
        EXPECT_EQ(type.getSubSubType(), c.subSubType);
        EXPECT_EQ(type.getImageNumberHigh(), c.high ? 0x11223344u : 0u);
        EXPECT_EQ(type.getImageNumber(), c.image ? 0x55667788u : 0u);
        EXPECT_EQ(type.getVersionMajor(), c.version ? 2 : 0);
        EXPECT_EQ(type.getVersionMinor(), c.version ? 9 : 0);
        EXPECT_EQ(length, 0x7F);
        EXPECT_TRUE(type.isLocationKnown());
        // The byte 0xEE behind the header must not be counted, which shows that reading stops
        // where the body begins.
        EXPECT_EQ(type.getHeaderLength(), int64_t(b.size() - 1));

        // What the system writes for the type reads back to the same fields.
        QG3PacketType again;
        ASSERT_EQ(readHeader(writeHeader(type, 33), again, length), 0);
        EXPECT_EQ(length, 33);
        EXPECT_EQ(again.getSubType(), type.getSubType());
        EXPECT_EQ(again.getSubSubType(), type.getSubSubType());
        EXPECT_EQ(again.getImageNumber(), type.getImageNumber());
        EXPECT_EQ(again.getImageNumberHigh(), type.getImageNumberHigh());
        EXPECT_EQ(again.getVersionMajor(), type.getVersionMajor());
        // The rewritten header may be longer than the one first read, as its length now takes
        // eight bytes. The size is therefore compared with computeHeaderLength and not with the
        // original.
        EXPECT_EQ(again.getHeaderLength(), type.computeHeaderLength());
    }
}

// Pairs each header with its status and with the length left behind. A length of 0 next to an
// error means the value was never stored; a length of 5 means it was read before the header was
// refused.
TEST(QG3PacketTypeTest, ReadsLengthsAndRefusesInOrder) {
    struct Case {
        Bytes bytes;
        QNStatus status;
        int64_t length;
    };
    const Case cases[] = {
        {{0x01, 0x00, 0x05}, 0, 5},
        {{0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0xFFFFFFFF},
        {{0x01, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, -1},
        {{0x01, 0x03, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, INT64_MAX},
        {{0x01, 0x03, 0x80, 0, 0, 0, 0, 0, 0, 0}, QN_STS_QG3_CORRUPT, 0},
        {{0x81, 0x00, 0x05}, QN_STS_QG3_BAD_VERSION, 5},
        {{0x11, 0x00, 0x05}, QN_STS_QG3_BAD_VERSION, 5},
        {{0x21, 0x00, 0x05}, QN_STS_QG3_BAD_VERSION, 5},
        {{0x40, 0x00, 0x05}, QN_STS_QG3_CORRUPT, 0},
        {{0x80}, QN_STS_QG3_CORRUPT, 0},  // type 0 is refused before the rest is read
        {{0x81}, QN_STS_QG3_READ, 0},     // the short read comes before the reserved bits
        {{}, QN_STS_QG3_READ, 0},
        {{0x01, 0x44, 0x00, 0x00}, QN_STS_QG3_READ, 0},
        {{0x41, 0x00, 0x01}, QN_STS_QG3_READ, 0},
        {{0x01, 0x03, 0, 0, 0}, QN_STS_QG3_READ, 0},
    };
    for (const Case& c : cases) {
        QG3PacketType type;
        int64_t length = 0;
        EXPECT_EQ(readHeader(c.bytes, type, length), c.status) << testing::PrintToString(c.bytes);
        EXPECT_EQ(length, c.length) << testing::PrintToString(c.bytes);
    }
    QG3PacketType type;
    int64_t length;
    ASSERT_EQ(readHeader({0x01, 0x00, 0x05}, type, length), 0);
    EXPECT_EQ(type.getTypeEnum(), QG3_PACKET_HEADER);
    EXPECT_EQ(type.getHeaderLength(), 3);
    EXPECT_EQ(type.getHeaderOffset(), 0);
}

// Checks that wildcards work from either side of the comparison and also through a reference to
// the base class DBObjectType.
TEST(QG3PacketTypeTest, MatchesWithWildcards) {
    const QG3PacketType metadata3(QG3_PACKET_METADATA, 3, 0, 4, 0, 0);
    struct Case {
        QG3PacketType wanted;
        bool matches;
    };
    // The same value serves as wildcard for both subtypes and for the image number.
    const uint32_t any = QG3PacketType::ANY_IMAGE_NUMBER;
    const Case cases[] = {
        {QG3PacketType(QG3_PACKET_METADATA, 3, any, any, 9, 9), true},
        {QG3PacketType(QG3_PACKET_ANY, any, any, any, 0, 0), true},
        {QG3PacketType(QG3_PACKET_METADATA, 3, 0, 4, 1, 2), true},  // versions take no part
        {QG3PacketType(QG3_PACKET_METADATA, 5, any, any, 0, 0), false},
        {QG3PacketType(QG3_PACKET_HEADER, any, any, 4, 0, 0), false},
        {QG3PacketType(QG3_PACKET_METADATA, 3, 1, any, 0, 0), false},
        {QG3PacketType(QG3_PACKET_METADATA, 3, 0, 5, 0, 0), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.wanted == metadata3, c.matches);
        EXPECT_EQ(metadata3 == c.wanted, c.matches);
        EXPECT_EQ(static_cast<const DBObjectType&>(c.wanted) == metadata3, c.matches);
    }
    QG3PacketType high = metadata3;
    // The high part of the image number takes no part in matching, just like the versions.
    high.setImageNumberHigh(1);
    EXPECT_TRUE(high == metadata3);

    // A read location travels with copies only while it is known.
    QG3PacketType located;
    int64_t length;
    CountingStream stream({0, 0, 0x01, 0x00, 0x05});
    // Starts two bytes into the stream, so the header offset of 2 is the position in the stream
    // and not one relative to the first read.
    stream.seek(2, QN_IO_SEEK_DIR_BEG);
    QNIOStreamReader<true> reader(stream);
    ASSERT_EQ(located.readHeader(reader, length), 0);
    std::unique_ptr<DBObjectType> copy(located.createCopy());
    EXPECT_EQ(static_cast<QG3PacketType&>(*copy).getHeaderOffset(), 2);
    EXPECT_TRUE(static_cast<QG3PacketType&>(*copy).isLocationKnown());
}

// Every case starts at offset 20 of a 30-byte stream, which leaves ten bytes for the body.
TEST(QG3UnknownPacketTest, ReadsBodiesThatFitTheStream) {
    Bytes file(30);
    for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i);
    struct Case {
        int64_t length;
        QNStatus status;
        uint32_t kept;
    };
    const Case cases[] = {
        {-1, 0, 10},
        {10, 0, 10},
        {4, 0, 4},
        {0, 0, 0},
        {11, QN_STS_QG3_READ, 0},
        {int64_t(1) << 40, QN_STS_QG3_CORRUPT, 0},
    };
    for (const Case& c : cases) {
        CountingStream stream(file);
        stream.seek(20, QN_IO_SEEK_DIR_BEG);
        QNIOStreamReader<true> reader(stream);
        QG3UnknownPacket packet(QG3PacketType(QG3_PACKET_RAW, 0, 0, 0, 0, 0));
        EXPECT_EQ(packet.read(reader, c.length), c.status) << c.length;
        const uint8_t* bytes;
        uint32_t length;
        packet.getRawData(bytes, length);
        EXPECT_EQ(length, c.kept);
        if (c.kept) {
            // Each byte of the file equals its offset, so 20 shows that the body starts where the
            // stream stood.
            EXPECT_EQ(bytes[0], 20);
        }
        // For the two refused lengths kept is 0, so the length has to be checked before any byte
        // is read.
        EXPECT_LE(stream.bytesRead(), c.kept);

        std::unique_ptr<DBObject> copy(packet.createCopy());
        EXPECT_TRUE(static_cast<QG3Packet&>(*copy) == packet);
        auto out = openOutput();
        QNIOStreamWriter<true> writer(*out);
        ASSERT_EQ(QG3PacketWriter::writePacket(writer, packet), 0);
        // A raw type with all fields zero has a header of two flag bytes and eight length bytes. A
        // packet left empty by a refused read can still be copied and written, as ten bytes.
        EXPECT_EQ(out->getLength(), 2 + 8 + c.kept);
    }
}

}  // namespace

}  // namespace packetheadertest
