/*
 * Exercises the bodies of the metadata, planeset, contents and QG2 packets against literal
 * big-endian bytes. readBody places a stream at the start of a body and passes the packet its
 * declared length; writeBody checks the write status and returns the bytes. The contents tests
 * also run whole database writes through TestPacketDB, where a first pass reserves room for copies
 * of the packet headers and a second pass fills it. The binding between a contents packet and its
 * database is shared state, so the order in which packets are built and destroyed matters there.
 */
#include <gtest/gtest.h>

#include <memory>

#include "DBObjectProxy.h"
#include "QG3PacketWriter.h"
#include "QG3Status.h"
#include "TestPacketDB.h"

namespace packetstest {

using namespace Quenlo;

namespace {

// Reads a body that starts `at` bytes into `bytes`.
template <typename Packet>
QNStatus readBody(Packet& packet, const Bytes& bytes, int64_t length, int64_t at = 0) {
    // The stream covers all of `bytes`, not just the body, so a packet that ignored `length` could
    // run into what follows. Cases with a nonzero `at` check that recorded offsets count from the
    // start of the stream and not from the body.
    CountingStream stream(bytes);
    stream.seek(at, QN_IO_SEEK_DIR_BEG);
    QNIOStreamReader<true> reader(stream);
    return packet.read(reader, length);
}

// A caller that expects a failure passes its status and ignores the returned bytes, which then
// hold only what was written before the failure.
Bytes writeBody(QG3Packet& packet, QNStatus expected = 0) {
    auto out = openOutput();
    QNIOStreamWriter<true> writer(*out);
    EXPECT_EQ(packet.write(writer), expected);
    return contents(*out);
}

TEST(QG3MetadataPacketTest, BodiesAndDeclaredLengths) {
    // The first descriptor field becomes the subtype and the third the image number, so 5 and 3
    // come back from the type.
    const QG3PacketType type = QG3MetadataPacket::makePacketType(QG3MetadataDesc(5, 0, 3));
    EXPECT_EQ(type.getSubType(), 5u);
    EXPECT_EQ(type.getImageNumber(), 3u);
    QG3MetadataPacket empty(type);
    EXPECT_EQ(writeBody(empty), (Bytes{0, 0, 0, 0}));
    QG3MetadataPacket readEmpty(type);
    // The body starts at offset 1, behind a filler byte, and consists of the four-byte block
    // length alone. Reading records offset 1 and length 4 as the disk position; `empty` was only
    // written, so it has none and reports false.
    ASSERT_EQ(readBody(readEmpty, {9, 0, 0, 0, 0}, 4, 1), 0);
    EXPECT_EQ(readEmpty.getMetadataLength(), 0u);
    int64_t offset = 0, length = 0;
    ASSERT_TRUE(readEmpty.getDiskOffset(offset, length));
    EXPECT_EQ(offset, 1);
    EXPECT_EQ(length, 4);
    EXPECT_FALSE(empty.getDiskOffset(offset, length));

    struct Case {
        Bytes bytes;
        int64_t length;
        QNStatus status;
        uint32_t kept;
    };
    // `length` is the declared body size and includes the four-byte block length, so the block has
    // to fill exactly length minus 4. With 7 declared, a block of 3 fits, a block of 2 leaves one
    // byte over and is corrupt, and a block of 4 asks for one too many and is a read error. A
    // refused body leaves the metadata length at 0.
    const Case cases[] = {
        {{0, 0, 0, 3, 1, 2, 3}, 7, 0, 3},
        // Declared beyond the body: the block would take bytes of the next packet.
        {{0, 0, 0, 3, 1, 2, 3, 4}, 5, QN_STS_QG3_READ, 0},
        {{0, 0, 0, 2, 1, 2, 3}, 7, QN_STS_QG3_CORRUPT, 0},  // a body the block leaves part of
        {{0, 0, 0, 4, 1, 2, 3}, 7, QN_STS_QG3_READ, 0},
        {{0xFF, 0xFF, 0xFF, 0xF0, 1}, 5, QN_STS_QG3_READ, 0},  // never allocated
        {{0, 0, 0}, 3, QN_STS_QG3_READ, 0},
    };
    for (const Case& c : cases) {
        QG3MetadataPacket packet(type);
        EXPECT_EQ(readBody(packet, c.bytes, c.length), c.status);
        EXPECT_EQ(packet.getMetadataLength(), c.kept);
        if (c.status != 0) continue;
        EXPECT_EQ(writeBody(packet), Bytes(c.bytes.begin(), c.bytes.begin() + 4 + c.kept));
        std::unique_ptr<DBObject> copy(packet.createCopy());
        EXPECT_TRUE(static_cast<QG3Packet&>(*copy) == packet);
        // The disk position belongs to the packet that was read. A copy equals it in content but
        // must not claim a place in the file.
        EXPECT_FALSE(static_cast<QG3MetadataPacket&>(*copy).getDiskOffset(offset, length));
        EXPECT_FALSE(static_cast<const QG3Packet&>(packet) == empty);
    }
}

TEST(QG3PlanesetPacketTest, VersionsAndDataStart) {
    // Three filler bytes come first, then order 1, style 2, the eight-byte record count 7 and one
    // byte of plane data. The body is therefore 1 + 1 + 8 + 1 = 11 bytes long, and its plane data
    // starts 10 bytes in.
    const Bytes body = {0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 7, 0xAA};
    struct Case {
        uint8_t major, minor;
        QNStatus status;
    };
    const Case cases[] = {{0, 0, 0},
                          {0, 1, 0},
                          {0, 2, QN_STS_QG3_BAD_VERSION},
                          {1, 0, QN_STS_QG3_BAD_VERSION},
                          {1, 1, QN_STS_QG3_BAD_VERSION}};
    for (const Case& c : cases) {
        // The constructor accepts any of these versions; it is read that refuses the unsupported
        // ones.
        QG3PlanesetPacket packet(QG3PacketType(QG3_PACKET_PLANESET, 0, 0, 0, c.major, c.minor));
        EXPECT_EQ(readBody(packet, body, 11, 3), c.status);
        if (c.status != 0) continue;
        EXPECT_EQ(packet.getOrder(), QG3_PLANESET_ORDER_PIPE);
        EXPECT_EQ(packet.getStyle(), QG3_PLANESET_STYLE_DATA_FIRST);
        EXPECT_EQ(packet.getNumPlaneRecords(), 7u);
        EXPECT_EQ(packet.getDataStart(), 3 + 10);
        std::unique_ptr<DBObject> copy(packet.createCopy());
        EXPECT_TRUE(static_cast<QG3Packet&>(*copy) == packet);
    }
    QG3PlanesetPacket truncated(QG3PacketType(QG3_PACKET_PLANESET, 0, 0, 0, 0, 1));
    // Starting at offset 6 leaves 14 - 6 = 8 bytes, fewer than the 10 that the fixed fields need.
    EXPECT_EQ(readBody(truncated, body, 11, 6), QN_STS_QG3_READ);

    // Writing runs the plane writer around writePlanes; the base class has no planes.
    QG3PlanesetPacket bare(QG3PacketType(QG3_PACKET_PLANESET, 0, 0, 0, 0, 1));
    // No plane writer is set yet, so write has nothing to produce the fixed fields with and
    // reports a bad context.
    writeBody(bare, QN_STS_QG3_BAD_CONTEXT);
    auto out = openOutput();
    FakePlaneWriter planes(*out);
    bare.setPlaneWriter(&planes);
    QNIOStreamWriter<true> writer(*out);
    EXPECT_EQ(bare.write(writer), QN_STS_QG3_NOTREACHED);
    auto good = openOutput();
    FakePlaneWriter goodPlanes(*good);
    TestPlanesetPacket planeset(QG3PacketType(QG3_PACKET_PLANESET, 0, 0, 0, 0, 1), goodPlanes, 2);
    QNIOStreamWriter<true> goodWriter(*good);
    ASSERT_EQ(planeset.write(goodWriter), 0);
    // Order 1, style 0 and the eight-byte count 2 precede the two records. The writer first puts a
    // count of 0 and patches it in writeEnd, so a 2 here also shows that writeEnd ran after
    // writePlanes.
    EXPECT_EQ(contents(*good), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0xA0, 0xA1}));
}

TEST(QG3ContentsPacketTest, VersionsAndBodies) {
    struct Case {
        uint8_t major;
        Bytes body;
        QNStatus status;
        uint32_t overview;
        size_t copies;
    };
    // Major version 0 holds exactly the four-byte overview number, so a fifth byte is an error.
    // Major version 1 lets header copies follow, and `copies` is how many bytes reach the index
    // stream: a 7-byte body leaves 7 - 4 = 3. The overview number stays 0xFFFFFFFF in the failing
    // cases except for version 2, where it has already been taken when the version is refused.
    const Case cases[] = {
        {0, {0, 0, 0, 4}, 0, 4, 0},
        {0, {0, 0, 0, 4, 9}, QN_STS_QG3_READ, 0xFFFFFFFF, 0},
        {0, {0, 0}, QN_STS_QG3_READ, 0xFFFFFFFF, 0},
        {1, {0, 0, 0, 2, 1, 2, 3}, 0, 2, 3},
        {1, {0, 0, 0, 2}, 0, 2, 0},
        {1, {0, 0}, QN_STS_QG3_CORRUPT, 0xFFFFFFFF, 0},
        {2, {0, 0, 0, 1}, QN_STS_QG3_BAD_VERSION, 1, 0},
    };
    for (const Case& c : cases) {
        QG3ContentsPacket packet(QG3PacketType(QG3_PACKET_CONTENTS, 0, 0, 0, c.major, 0), nullptr);
        Bytes stream = c.body;
        stream.insert(stream.end(), {0xEE, 0xEE});  // bytes behind the packet stay out
        EXPECT_EQ(readBody(packet, stream, int64_t(c.body.size())), c.status);
        EXPECT_EQ(packet.getOverviewImageNumber(), c.overview);
        EXPECT_EQ(packet.getIndexStream()->tell(), int64_t(c.copies));
    }
    QG3ContentsPacket longer(QG3PacketType(QG3_PACKET_CONTENTS, 0, 0, 0, 1, 0), nullptr);
    // Nine bytes are declared but the stream ends after five, so the copies behind the overview
    // number come up short.
    EXPECT_EQ(readBody(longer, {0, 0, 0, 1, 5}, 9), QN_STS_QG3_READ);

    QG3ContentsPacket old(QG3PacketType(QG3_PACKET_CONTENTS, 0, 0, 0, 0, 0), nullptr);
    old.setOverviewImageNumber(0x01020304);
    EXPECT_EQ(writeBody(old), (Bytes{1, 2, 3, 4}));
    // An index without a database to describe cannot be written.
    QG3ContentsPacket unbound(QG3PacketType(QG3_PACKET_CONTENTS, 0, 0, 0, 1, 0), nullptr);
    writeBody(unbound, QN_STS_QG3_BAD_CONTEXT);
}

TEST(QG3ContentsPacketTest, ReservesThenFillsTheIndex) {
    const QG3PacketType contentsType(QG3_PACKET_CONTENTS, 0, 0, 0, 1, 0);
    // A database of three packets: the contents packet, two metadata packets.
    auto fill = [&](TestPacketDB& db) {
        auto* contentsPacket = new QG3ContentsPacket(contentsType, &db);
        // Constructing the packet with a database is enough to bind its index stream; it need not
        // have been added yet.
        EXPECT_EQ(db.getBoundIndexStream(), contentsPacket->getIndexStream());
        contentsPacket->setOverviewImageNumber(7);
        db.addProxyByObject(contentsPacket);
        auto* metadata = new QG3MetadataPacket(QG3PacketType(QG3_PACKET_METADATA, 1, 0, 0, 0, 0));
        metadata->setMetadata(new uint8_t[3]{1, 2, 3}, 3);
        db.addProxyByObject(metadata);
        // Subtype 300 and image number 5 make this header longer than that of the first metadata
        // packet, 16 bytes against 11, so the copies differ in size.
        db.addProxyByObject(
            new QG3MetadataPacket(QG3PacketType(QG3_PACKET_METADATA, 300, 0, 5, 0, 0)));
        return contentsPacket;
    };
    // The overview number takes 4 bytes, followed by copies of the headers of the contents packet
    // and both metadata packets: 4 + 12 + 11 + 16 = 43.
    const int64_t reserved = 4 + 12 + 11 + 16;

    // Written outside a database write, the packet only reserves its body.
    {
        TestPacketDB db;
        QG3ContentsPacket* contentsPacket = fill(db);
        auto out = openOutput();
        QNIOStreamWriter<true> writer(*out);
        // The status tells the caller that these 43 bytes are only a placeholder and have to be
        // written again once the headers are known.
        EXPECT_EQ(contentsPacket->write(writer), QN_STS_QG3_NEEDS_REWRITE);
        EXPECT_EQ(out->getLength(), uint64_t(reserved));
    }
    TestPacketDB fresh;
    fill(fresh);

    auto out = openOutput();
    QNIOStreamWriter<true> writer(*out);
    ASSERT_EQ(fresh.write(writer), 0);
    const Bytes file = contents(*out);
    // The contents packet takes 12 + 43 bytes, the first metadata packet 11 + 7 and the second 16
    // + 4, which makes 93. Each metadata body includes its four-byte block length.
    ASSERT_EQ(file.size(), size_t(12 + reserved + 11 + 7 + 16 + 4));
    // The expected index is cut out of the file itself. The first metadata packet starts at 12 +
    // 43 = 55, and the second 18 bytes later, after an 11-byte header and a 7-byte body; its
    // header spans 16 bytes, from 18 to 34.
    const Bytes expectedBody = [&] {
        Bytes b = {0, 0, 0, 7};
        Bytes headers(file.begin(), file.begin() + 12);
        b.insert(b.end(), headers.begin(), headers.end());
        b.insert(b.end(), file.begin() + 12 + reserved, file.begin() + 12 + reserved + 11);
        b.insert(b.end(), file.begin() + 12 + reserved + 18, file.begin() + 12 + reserved + 34);
        return b;
    }();
    EXPECT_EQ(Bytes(file.begin() + 12, file.begin() + 12 + reserved), expectedBody);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 12),
              (Bytes{0x46, 0x03, 1, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(reserved)}));

    // Reading it back keeps exactly the copies.
    QG3ContentsPacket read(contentsType, nullptr);
    ASSERT_EQ(readBody(read, file, reserved, 12), 0);
    EXPECT_EQ(read.getIndexStream()->tell(), reserved - 4);
    EXPECT_EQ(read.getOverviewImageNumber(), 7u);
}

TEST(QG3ContentsPacketTest, BindingFollowsTheLivingPacket) {
    TestPacketDB db;
    const QG3PacketType type(QG3_PACKET_CONTENTS, 0, 0, 0, 1, 0);
    {
        QG3ContentsPacket packet(type, &db);
        std::unique_ptr<DBObject> copy(packet.createCopy());
        // The database follows the packet bound last, here the copy. Destroying the copy clears
        // the binding and does not hand it back to the original, although that is still alive.
        EXPECT_EQ(db.getBoundIndexStream(),
                  static_cast<QG3ContentsPacket&>(*copy).getIndexStream());
        copy.reset();
        EXPECT_EQ(db.getBoundIndexStream(), nullptr);
    }
    EXPECT_EQ(db.getBoundIndexStream(), nullptr);
    // A database whose contents packet went away writes its copies to its null stream.
    db.addProxyByObject(new QG3MetadataPacket(QG3PacketType(QG3_PACKET_METADATA, 1, 0, 0, 0, 0)));
    auto out = openOutput();
    QNIOStreamWriter<true> writer(*out);
    EXPECT_EQ(db.write(writer), 0);
    EXPECT_GT(db.getIndexStream().tell(), 0);

    // Copies that do not fill the reserved body fail the second pass.
    TestPacketDB other;
    auto* packet = new QG3ContentsPacket(type, &other);
    other.addProxyByObject(packet);
    // Header copies now go to this packet's stream, so the one that was added cannot fill its
    // reserved body. It is declared after `other` and is therefore destroyed first, while the
    // database it is bound to still exists.
    QG3ContentsPacket thief(type, &other);  // takes the index stream over
    auto second = openOutput();
    QNIOStreamWriter<true> secondWriter(*second);
    EXPECT_EQ(other.write(secondWriter), QN_STS_QG3_WRITE);
}

TEST(QG3QG2PacketTest, NotesWhereTheBodyLies) {
    // The body is not interpreted; only its bounds are kept. Start 5 with length 12 ends at 17,
    // while length -1 means that the body runs to the end of the stream, here 30. Writing such a
    // packet is refused.
    QG3QG2Packet packet(QG3PacketType(QG3_PACKET_QG2, 0, 0, 1, 0, 0));
    ASSERT_EQ(readBody(packet, Bytes(30), 12, 5), 0);
    EXPECT_EQ(packet.getStartOffset(), 5);
    EXPECT_EQ(packet.getEndOffset(), 17);
    ASSERT_EQ(readBody(packet, Bytes(30), -1, 5), 0);
    EXPECT_EQ(packet.getEndOffset(), 30);
    std::unique_ptr<DBObject> copy(packet.createCopy());
    EXPECT_TRUE(static_cast<QG3Packet&>(*copy) == packet);
    writeBody(packet, QN_STS_QG3_NOTREACHED);
}

}  // namespace

}  // namespace packetstest
