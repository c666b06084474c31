/*
 * Provokes write and read failures at every point where a stream can let the format code down. One
 * test cuts the room for each writer to every length below the full one; the other makes the
 * stream lose its position after a chosen number of tells. Both first or also run a case that
 * succeeds, so that a failure can be put down to the stream and not to the object written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "FormatTestSupport.h"
#include "QG3GeorefData.h"
#include "QG3PacketWriter.h"
#include "QG3Status.h"
#include "QG3Version.h"
#include "QNIGeoCoord.h"
#include "QNIPixel.h"
#include "TestPacketDB.h"

namespace writefailurestest {

using namespace Quenlo;

namespace {

// A stream whose position cannot be learnt once `tellsLeft` tells have been answered.
class BlindStream : public CountingStream {
public:
    BlindStream(Bytes bytes, int tellsLeft) : CountingStream(std::move(bytes)), m_left(tellsLeft) {}
    // The counter drops on each call, so with `tellsLeft` 2 the first two calls are answered and
    // the third and later ones return -1.
    int64_t tell() override { return m_left-- > 0 ? CountingStream::tell() : -1; }

private:
    int m_left;
};

TEST(WriteFailuresTest, EveryShortWriteIsAWriteError) {
    auto info = std::make_unique<QG3ImageInfo>();
    info->setWidth(10);
    info->setHeight(10);
    info->setSubblockSize(8);
    info->setNumBands(1);
    info->setPlanesPerBand(32);
    ASSERT_EQ(info->setup_subbands(), 0);
    info->setSupport({1, 1, 10, 10}, 0);
    const QuantizationInfo table[1] = {{0.0f, NAN, NAN, 1.0f}};
    info->setQuantizationInfo(table, false);
    QG3HeaderPacket header(QG3HeaderPacket::getPacketVersion(0, *info));
    // The unique_ptr goes on owning the image info, so `info` has to stay alive for as long as
    // `header` is written.
    header.setImageInfo(info.get(), false);
    QG3MetadataPacket metadata(QG3PacketType(QG3_PACKET_METADATA, 1, 0, 0, 0, 0));
    metadata.setMetadata(new uint8_t[5]{1, 2, 3, 4, 5}, 5);
    // Major version 0 writes just the four-byte overview number and so works without a database.
    // Version 1 would need one for its index and could not serve as the case that succeeds.
    QG3ContentsPacket contentsPacket(QG3PacketType(QG3_PACKET_CONTENTS, 0, 0, 0, 0, 0), nullptr);
    QG3UnknownPacket unknown(QG3PacketType(QG3_PACKET_RAW, 0, 0, 0, 0, 0));
    unknown.setRawData(new uint8_t[3]{7, 8, 9}, 3);
    QG3GeorefData georef;
    georef.setGeoData(QNIGeoCoord(1, 2, 3, 4, 0, 0), 10, 10);
    georef.setZNumber(3);
    QNIPixel pixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT16);
    georef.setNoDataPixel(&pixel);
    georef.setBackgroundPixel(&pixel);
    const QG3PacketType type(QG3_PACKET_METADATA, 300, 70000, 5, 1, 2);

    struct Case {
        const char* name;
        std::function<QNStatus(QNIOStreamInf&)> write;
    };
    const Case cases[] = {
        {"version", [](QNIOStreamInf& s) { return QG3Version().write(s); }},
        {"header",
         [&](QNIOStreamInf& s) {
             QNIOStreamWriter<true> w(s);
             int64_t at;
             return type.writeHeader(w, at);
         }},
        {"header packet",
         [&](QNIOStreamInf& s) {
             QNIOStreamWriter<true> w(s);
             return header.write(w);
         }},
        {"metadata",
         [&](QNIOStreamInf& s) {
             QNIOStreamWriter<true> w(s);
             return QG3PacketWriter::writePacket(w, metadata);
         }},
        {"contents",
         [&](QNIOStreamInf& s) {
             QNIOStreamWriter<true> w(s);
             return contentsPacket.write(w);
         }},
        {"unknown",
         [&](QNIOStreamInf& s) {
             QNIOStreamWriter<true> w(s);
             return unknown.write(w);
         }},
        {"georef", [&](QNIOStreamInf& s) { return georef.write(s); }},
    };
    for (const Case& c : cases) {
        auto full = openOutput();
        // The run with enough room proves that the object can be written and gives the length that
        // bounds the loop below.
        ASSERT_EQ(c.write(*full), 0) << c.name;
        // Rooms run from 0 to one byte less than needed; the four-byte contents body, for
        // instance, is tried with 0, 1, 2 and 3.
        for (uint32_t room = 0; room < full->getLength(); ++room) {
            // The extra byte keeps the block non-empty, so `data()` is a real pointer at room 0 as
            // well. The stream itself is told only `room`.
            Bytes block(room + 1);
            QNIOMemStream stream;
            stream.initialize(block.data(), room);
            stream.open();
            EXPECT_EQ(c.write(stream), QN_STS_QG3_WRITE) << c.name << " " << room;
        }
    }
}

TEST(WriteFailuresTest, LostPositions) {
    const QG3PacketType type(QG3_PACKET_METADATA, 1, 0, 0, 0, 0);
    struct Case {
        int tells;
        QNStatus status;
    };
    // Tells: header position, body start, end, the rewrite's saved position.
    const Case writes[] = {{0, QN_STS_QG3_WRITE},
                           {1, QN_STS_QG3_WRITE},
                           {2, QN_STS_QG3_WRITE},
                           {3, QN_STS_QG3_IO},
                           {4, 0}};
    for (const Case& c : writes) {
        QG3MetadataPacket packet(type);
        // Header and empty body need 11 + 4 = 15 bytes, so 64 leave no shortage of room and only
        // the lost position can fail.
        BlindStream stream(Bytes(64), c.tells);
        QNIOStreamWriter<true> writer(stream);
        EXPECT_EQ(QG3PacketWriter::writePacket(writer, packet), c.status) << c.tells;
    }
    // Reading a header asks for the position twice, so two answered tells are the least that
    // succeed.
    const Case reads[] = {{0, QN_STS_QG3_READ}, {1, QN_STS_QG3_READ}, {2, 0}};
    for (const Case& c : reads) {
        BlindStream stream({0x01, 0x00, 0x05}, c.tells);
        QNIOStreamReader<true> reader(stream);
        QG3PacketType read;
        int64_t length;
        EXPECT_EQ(read.readHeader(reader, length), c.status) << c.tells;
    }
    // The second pass of a database write cannot find its way back.
    TestPacketDB db;
    // Major version 1 bound to the database is what causes a second pass, because its first write
    // only reserves the index.
    db.addProxyByObject(
        new QG3ContentsPacket(QG3PacketType(QG3_PACKET_CONTENTS, 0, 0, 0, 1, 0), &db));
    BlindStream blind(Bytes(64), 5);
    QNIOStreamWriter<true> writer(blind);
    EXPECT_EQ(db.write(writer), QN_STS_QG3_IO);
}

}  // namespace

}  // namespace writefailurestest
