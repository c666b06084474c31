/*
 * Tests how a packet database indexes, loads and writes QG3 files, and how the null stream counts.
 * The loading tests build a file in memory from the header and body helpers, open it through a
 * CountingStream and call loadImage, which gives proxies that know where the bodies lie. Bodies
 * come in later through loadObject or loadAllObjects, or are copied by write. A load through the
 * index in the contents packet is checked against a load with TestPacketDB(false), which goes from
 * header to header, and the stream's counters show how much was really read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "DBObjectProxy.h"
#include "DBObjectProxyImpStream.h"
#include "QG3PacketWriter.h"
#include "QG3Status.h"
#include "QNIInterruptDelegate.h"
#include "QNIProgressDelegate.h"
#include "TestPacketDB.h"

namespace objectdatabasetest {

using namespace Quenlo;

namespace {

// Works in two steps like the real writer: writeHeader puts out a placeholder length and reports
// where it stands, then rewriteHeader patches the final value there. The length field is eight
// bytes wide whatever the value, so the size of the result depends on the type alone.
Bytes headerBytes(const QG3PacketType& type, int64_t length) {
    auto out = openOutput();
    QNIOStreamWriter<true> writer(*out);
    int64_t lengthPosition = 0;
    type.writeHeader(writer, lengthPosition);
    type.rewriteHeader(writer, lengthPosition, length);
    return contents(*out);
}

// Gives a body as a metadata packet stores it: a four-byte big-endian count, then n bytes rising
// from seed. metadataBody(2, 9) is 13 bytes whose payload starts with 2, and n = 0 still gives the
// four count bytes.
Bytes metadataBody(uint8_t seed, uint32_t n) {
    Bytes body;
    appendBE(body, n, 4);
    for (uint32_t i = 0; i < n; ++i) body.push_back(uint8_t(seed + i));
    return body;
}

// An image number of 0 takes no room in the header, so metadataType(1) has an 11-byte header and
// metadataType(6, 2) one of 15.
QG3PacketType metadataType(uint32_t subType, uint32_t image = 0) {
    return QG3PacketType(QG3_PACKET_METADATA, subType, 0, image, 0, 0);
}

const QG3PacketType kContents(QG3_PACKET_CONTENTS, 0, 0, 0, 1, 0);

// A file of metadata packets with a version 1.0 contents packet second; `copies` makes the
// contents body's header copies from the five true headers.
struct File {
    Bytes bytes;
    // Offset just past the contents body, which is the furthest point a load through a complete
    // index needs to reach.
    int64_t contentsBodyEnd = 0;
};

// Calls copies twice, so the callback must return the same number of bytes for the same header
// sizes. Damage done by a callback reaches only the copies in the index; the headers in front of
// the packets stay intact.
File buildFile(const std::function<Bytes(const std::vector<Bytes>&)>& copies) {
    std::vector<QG3PacketType> types = {metadataType(1), kContents, metadataType(4),
                                        metadataType(5), metadataType(6, 2)};
    std::vector<Bytes> bodies = {
        metadataBody(1, 6), {}, metadataBody(2, 9), metadataBody(3, 0), metadataBody(4, 30)};
    std::vector<Bytes> trueHeaders;
    int64_t copiesSize = 0;
    // The five headers take 11 + 12 + 11 + 11 + 15 = 60 bytes, so a complete index makes a
    // contents body of 4 + 60 = 64.
    for (const QG3PacketType& t : types) copiesSize += t.computeHeaderLength();
    bodies[1].assign(4, 0xFF);  // no overview image
    for (size_t i = 0; i < types.size(); ++i) {
        // The contents body is still only its four overview bytes here, so its length is worked
        // out in advance as if all five headers were copied.
        const int64_t length = i == 1 ? 4 + copiesSize : int64_t(bodies[i].size());
        trueHeaders.push_back(headerBytes(types[i], length));
    }
    // The copy of the contents header must carry the length the body really gets.
    Bytes index = copies(trueHeaders);
    // A callback that drops copies makes the body shorter than first assumed: with only the first
    // two headers the index is 23 bytes and the length becomes 27. The callback then runs again so
    // that its copy of this header agrees.
    trueHeaders[1] = headerBytes(types[1], int64_t(4 + index.size()));
    index = copies(trueHeaders);
    bodies[1].insert(bodies[1].end(), index.begin(), index.end());
    trueHeaders[1] = headerBytes(types[1], int64_t(bodies[1].size()));
    File file;
    for (size_t i = 0; i < types.size(); ++i) {
        file.bytes.insert(file.bytes.end(), trueHeaders[i].begin(), trueHeaders[i].end());
        file.bytes.insert(file.bytes.end(), bodies[i].begin(), bodies[i].end());
        if (i == 1) file.contentsBodyEnd = int64_t(file.bytes.size());
    }
    return file;
}

// Joins parts[from] up to but not including parts[to]. The default end is clipped to the number of
// parts, so join(h, 1) leaves out just the first.
Bytes join(const std::vector<Bytes>& parts, size_t from = 0, size_t to = SIZE_MAX) {
    Bytes all;
    for (size_t i = from; i < parts.size() && i < to; ++i) {
        all.insert(all.end(), parts[i].begin(), parts[i].end());
    }
    return all;
}

// Place of a packet body, not of its header. The defaulted comparison lets whole vectors of
// locations be compared in one expectation.
struct Located {
    int64_t offset, length;
    bool operator==(const Located&) const = default;
};

std::vector<Located> locations(const DB& db) {
    std::vector<Located> found;
    for (const DBObjectProxy* proxy : db.getProxies()) {
        auto* imp = dynamic_cast<const DBObjectProxyImpStream*>(proxy->getImp());
        // A proxy that is not backed by a stream gets -9 for both values, which no real location
        // can have; -1 would not do, since it is the length of a body that runs to the end.
        found.push_back(imp ? Located{imp->getOffset(), imp->getLength()} : Located{-9, -9});
    }
    return found;
}

// Gives the reference result for the index tests: the same bytes, loaded without help from the
// contents packet.
std::vector<Located> sequentialLocations(const Bytes& bytes) {
    CountingStream stream(bytes);
    QNIOStreamReader<true> reader(stream);
    TestPacketDB db(false);
    EXPECT_EQ(db.loadImage(reader), 0);
    return locations(db);
}

TEST(ObjectDatabaseTest, ContentsIndexLoadsOnlyTheStartOfTheFile) {
    const File file = buildFile([](const std::vector<Bytes>& h) { return join(h); });
    CountingStream stream(file.bytes);
    QNIOStreamReader<true> reader(stream);
    TestPacketDB db;
    ASSERT_EQ(db.loadImage(reader), 0);
    ASSERT_EQ(db.getNumObjects(), 5u);
    // The contents body ends at 11 + 10 + 12 + 64 = 97 of the file's 185 bytes, so the last three
    // packets are known without the stream ever going near them.
    EXPECT_EQ(stream.furthest(), file.contentsBodyEnd);
    // The ten-byte body of the first packet lies before the index. Passing over it must be a seek
    // and not a read, which keeps the count below 97.
    EXPECT_LT(stream.bytesRead(), uint64_t(file.contentsBodyEnd));
    EXPECT_EQ(locations(db), sequentialLocations(file.bytes));
    // Indexing alone must not create packet objects.
    for (const DBObjectProxy* proxy : db.getProxies()) EXPECT_EQ(proxy->getObject(), nullptr);

    // Loading one packet reads its body alone.
    stream.resetCounts();
    DBObject* object = nullptr;
    ASSERT_EQ(db.loadObject(*db.getProxies()[2], object), 0);
    EXPECT_EQ(stream.bytesRead(), 4u + 9u);
    EXPECT_EQ(static_cast<QG3MetadataPacket*>(object)->getMetadata()[0], 2);

    // The proxies load to the packets of a sequential load.
    TestPacketDB sequential(false);
    CountingStream again(file.bytes);
    QNIOStreamReader<true> againReader(again);
    ASSERT_EQ(sequential.loadImage(againReader), 0);
    EXPECT_FALSE(db == sequential);  // nothing of the sequential load is in memory yet
    ASSERT_EQ(db.loadAllObjects(), 0);
    ASSERT_EQ(sequential.loadAllObjects(), 0);
    EXPECT_TRUE(db == sequential);
    // The cast to QG3Packet& selects the comparison of packet contents, so two separately loaded
    // objects can be equal.
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(static_cast<QG3Packet&>(*db.getProxies()[i]->getObject()) ==
                    static_cast<QG3Packet&>(*sequential.getProxies()[i]->getObject()));
    }
}

// Runs loadImage over files whose packets are sound but whose index is short or damaged. A short
// index is completed from the packet headers, while a copy that is wrong gives an error. The
// proxies found before the error stay in the database, which is why each case states a count as
// well as a status.
TEST(ObjectDatabaseTest, BrokenOrShortIndexesEndInAStatusOrASequentialLoad) {
    struct Case {
        const char* name;
        std::function<Bytes(const std::vector<Bytes>&)> copies;
        QNStatus status;
        uint32_t proxies;
    };
    const Case cases[] = {
        {"empty", [](const std::vector<Bytes>&) { return Bytes(); }, 0, 5},
        {"first two", [](const std::vector<Bytes>& h) { return join(h, 0, 2); }, 0, 5},
        {"first three", [](const std::vector<Bytes>& h) { return join(h, 0, 3); }, 0, 5},
        {"first missing", [](const std::vector<Bytes>& h) { return join(h, 1); },
         QN_STS_QG3_CORRUPT, 2},
        {"cut copy",
         [](const std::vector<Bytes>& h) {
             Bytes b = join(h);
             // Leaves five of the eight length bytes of the last copy. The four complete copies
             // before it still count.
             b.erase(b.end() - 3, b.end());
             return b;
         },
         QN_STS_QG3_CORRUPT, 4},
        {"body past the end",
         [](const std::vector<Bytes>& h) {
             Bytes b = join(h);
             // The last eight bytes are the big-endian length, so the fifth from the end has
             // weight 2^32. Setting it to 0x7F turns 34 into 34 + 127 * 2^32, far past the end of
             // the file.
             b[b.size() - 5] = 0x7F;  // the last copy's length grows by 2^31
             return b;
         },
         QN_STS_QG3_CORRUPT, 4},
        {"reserved bits in a copy",
         [](const std::vector<Bytes>& h) {
             Bytes b = join(h);
             // The first two copies end at this index, so the byte is the first of the third copy.
             // Its top bit is reserved, and only the two packets already known remain.
             b[h[0].size() + h[1].size()] |= 0x80;
             return b;
         },
         QN_STS_QG3_BAD_VERSION, 2},
    };
    for (const Case& c : cases) {
        const File file = buildFile(c.copies);
        CountingStream stream(file.bytes);
        QNIOStreamReader<true> reader(stream);
        TestPacketDB db;
        EXPECT_EQ(db.loadImage(reader), c.status) << c.name;
        EXPECT_EQ(db.getNumObjects(), c.proxies) << c.name;
        // Locations are compared only for loads that succeed, as a failed one holds just part of
        // the packets.
        if (c.status == 0) {
            EXPECT_EQ(locations(db), sequentialLocations(file.bytes)) << c.name;
        }
    }
}

// Adds a sixth packet that the index does not list and then looks packets up by type, with and
// without wildcards, before and after one is removed.
TEST(ObjectDatabaseTest, PacketsAppendedAfterTheIndexAreFound) {
    File file = buildFile([](const std::vector<Bytes>& h) { return join(h); });
    const QG3PacketType late = metadataType(7, 9);
    // The length of 6 is the four count bytes plus the two payload bytes of lateBody.
    const Bytes lateHeader = headerBytes(late, 6);
    const Bytes lateBody = metadataBody(8, 2);
    file.bytes.insert(file.bytes.end(), lateHeader.begin(), lateHeader.end());
    file.bytes.insert(file.bytes.end(), lateBody.begin(), lateBody.end());

    CountingStream stream(file.bytes);
    QNIOStreamReader<true> reader(stream);
    TestPacketDB db;
    ASSERT_EQ(db.loadImage(reader), 0);
    ASSERT_EQ(db.getNumObjects(), 6u);
    EXPECT_EQ(locations(db), sequentialLocations(file.bytes));
    DBObjectProxy* proxy = nullptr;
    db.findProxy(QG3PacketType(QG3_PACKET_METADATA, QG3PacketType::ANY_SUBTYPE,
                               QG3PacketType::ANY_SUBSUBTYPE, 9, 0, 0),
                 proxy);
    // Image number 9 occurs only in the appended packet, so the wildcards for the two subtypes
    // still leave a single match.
    EXPECT_EQ(proxy, db.getProxies()[5]);

    // Two matches give no proxy; a removed proxy is no longer found.
    const QG3PacketType anyImage0(QG3_PACKET_METADATA, QG3PacketType::ANY_SUBTYPE,
                                  QG3PacketType::ANY_SUBSUBTYPE, 0, 0, 0);
    db.findProxy(anyImage0, proxy);
    // The pointer held the sixth proxy from the search before, so a search without a unique match
    // has to reset it.
    EXPECT_EQ(proxy, nullptr);
    std::vector<DBObjectProxy*> all;
    db.findAllProxies(anyImage0, all);
    // Subtypes 1, 4 and 5 have image 0. Subtype 6 belongs to image 2, subtype 7 to image 9, and
    // the contents packet is of another type.
    ASSERT_EQ(all.size(), 3u);
    // A proxy taken out of the database is deleted by the caller. The unique_ptr also keeps it
    // alive for the second removeProxy call, which must report that it is gone.
    std::unique_ptr<DBObjectProxy> removed(all[1]);
    EXPECT_TRUE(db.removeProxy(removed.get()));
    EXPECT_FALSE(db.removeProxy(removed.get()));
    DBObject* object = nullptr;
    // Subtype 4 was the removed one. Finding no packet is not an error: the status is 0 and the
    // object stays null.
    ASSERT_EQ(db.loadObject(QG3PacketType(QG3_PACKET_METADATA, 4, 0, 0, 0, 0), object), 0);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(db.loadObject(QG3PacketType(QG3_PACKET_METADATA, 5, 0, 0, 0, 0), object), 0);
    EXPECT_NE(object, nullptr);
}

TEST(ObjectDatabaseTest, SequentialLoadsAndUnknownTypes) {
    Bytes file;
    // A type number for which no packet class is registered. It must still be indexed and copied,
    // and only loading it fails.
    const QG3PacketType noClass(static_cast<QG3PacketTypeEnum>(3), 0, 0, 1, 0, 0);
    for (const Bytes& part : {headerBytes(metadataType(1), 5), metadataBody(1, 1),
                              headerBytes(noClass, 3), Bytes{7, 8, 9}}) {
        file.insert(file.end(), part.begin(), part.end());
    }
    // The last packet runs to the end of the stream.
    Bytes last = headerBytes(metadataType(4), 0);
    // The length is the last eight bytes of a header. All ones there read as -1, meaning that the
    // body goes on to the end of the stream.
    std::fill(last.end() - 8, last.end(), 0xFF);
    file.insert(file.end(), last.begin(), last.end());
    const Bytes lastBody = metadataBody(5, 3);
    file.insert(file.end(), lastBody.begin(), lastBody.end());

    CountingStream stream(file);
    QNIOStreamReader<true> reader(stream);
    TestPacketDB db;
    ASSERT_EQ(db.loadImage(reader), 0);
    ASSERT_EQ(db.getNumObjects(), 3u);
    // The bodies are 5, 3 and 7 bytes long, which leaves 11 + 14 + 11 = 36 header bytes out of 51.
    EXPECT_EQ(stream.bytesRead(), file.size() - 5 - 3 - 7);  // the headers alone
    EXPECT_EQ(locations(db)[2].length, -1);
    DBObject* object = nullptr;
    EXPECT_EQ(db.loadObject(*db.getProxies()[1], object), QN_STS_QG3_BAD_CONTEXT);
    ASSERT_EQ(db.loadObject(*db.getProxies()[2], object), 0);
    // The body is seven bytes up to the end of the stream, four for the count and three of
    // payload.
    EXPECT_EQ(static_cast<QG3MetadataPacket*>(object)->getMetadataLength(), 3u);

    // Never-loaded bodies, the one without a class included, are copied byte for byte.
    auto out = openOutput();
    QNIOStreamWriter<true> writer(*out);
    TestPacketDB copy;
    ASSERT_EQ(copy.addProxiesByDB(db), 0);
    ASSERT_EQ(copy.write(writer), 0);
    Bytes expected = file;
    // Written headers carry their final length, also for the one that ran to the end.
    const Bytes finalLength = {0, 0, 0, 0, 0, 0, 0, 7};
    // Steps back over the seven body bytes and the eight length bytes, to the start of the last
    // header's length field.
    std::copy(finalLength.begin(), finalLength.end(), expected.end() - lastBody.size() - 8);
    EXPECT_EQ(contents(*out), expected);

    // A body longer than the stream is refused while indexing.
    Bytes truncated(file.begin(), file.begin() + 12);
    CountingStream shortStream(truncated);
    QNIOStreamReader<true> shortReader(shortStream);
    TestPacketDB refused;
    EXPECT_EQ(refused.loadImage(shortReader), QN_STS_QG3_READ);
}

// Lets limit - 1 polls pass and returns the nonzero status 2007 from then on. With a limit of 2
// the first poll gives 0 and the second stops the work.
struct StopAfter : QNIInterruptDelegate {
    int polls = 0;
    int limit;
    explicit StopAfter(int n) : limit(n) {}
    QNStatus getInterruptStatus() override { return ++polls >= limit ? 2007 : 0; }
};

// Writes five packets built in memory, with the contents packet first, and checks the bytes, the
// reported progress and several reloads. The contents body lists the headers of packets that come
// after it, so it can be completed only once they are written, which takes a second pass.
TEST(ObjectDatabaseTest, TwoPassWriteWithAContentsPacketReloadsToEqualPackets) {
    auto out = openOutput();
    FakePlaneWriter planes(*out);
    TestPacketDB db;
    QG3ImageInfo info;
    info.setImageNumber(0);
    info.setWidth(50);
    info.setHeight(40);
    info.setNumLevels(2);
    info.setSubblockSize(16);
    info.setNumBands(1);
    info.setPlanesPerBand(32);
    info.setDataType(QG3_DATATYPE_UINT8);
    info.setColorTransform(QG3_COLORTRANSFORM_NONE);
    info.setVariantCode(0);
    info.setBoundaryCondition(0);
    ASSERT_EQ(info.setup_subbands(), 0);

    // Takes the database itself as an argument, since its body is made from the headers of the
    // packets there. It is added first and so stands at the front of the file.
    auto* contentsPacket = new QG3ContentsPacket(kContents, &db);
    contentsPacket->setOverviewImageNumber(0);
    db.addProxyByObject(contentsPacket);
    auto* header = new QG3HeaderPacket(QG3HeaderPacket::getPacketVersion(0, info));
    header->setImageInfo(new QG3ImageInfo(info), true);
    db.addProxyByObject(header);
    for (uint32_t kind : {1u, 4u}) {
        auto* metadata = new QG3MetadataPacket(metadataType(kind));
        Bytes body = metadataBody(uint8_t(kind), 5 * kind);
        uint8_t* bytes = new uint8_t[body.size() - 4];
        // setMetadata takes the payload and its length separately, so the four count bytes of the
        // helper's body are left out. That gives 5 payload bytes for subtype 1 and 20 for subtype
        // 4.
        std::copy(body.begin() + 4, body.end(), bytes);
        metadata->setMetadata(bytes, uint32_t(body.size() - 4));
        db.addProxyByObject(metadata);
    }
    db.addProxyByObject(
        new TestPlanesetPacket(QG3PacketType(QG3_PACKET_PLANESET, 0, 0, 0, 0, 1), planes, 3));

    RecordingProgress progress;
    db.setProgressDelegate(&progress);
    QNIOStreamWriter<true> writer(*out);
    ASSERT_EQ(db.write(writer), 0);
    ASSERT_EQ(progress.reports.size(), 7u);  // five packets, one rewrite, the end
    EXPECT_EQ(progress.reports.front(), 0.0f);
    EXPECT_EQ(progress.reports.back(), 1.0f);
    // Progress must not fall back when the rewrite starts after the last packet.
    EXPECT_TRUE(std::is_sorted(progress.reports.begin(), progress.reports.end()));
    const Bytes file = contents(*out);

    // The contents body is the overview number and every header as written.
    TestPacketDB sequential(false);
    CountingStream seqStream(file);
    QNIOStreamReader<true> seqReader(seqStream);
    ASSERT_EQ(sequential.loadImage(seqReader), 0);
    Bytes headers;
    int64_t position = 0;
    for (const Located& l : locations(sequential)) {
        // The bytes between the end of one body and the start of the next are exactly one header,
        // so this loop gathers the headers as they stand in the finished file, with their final
        // lengths.
        headers.insert(headers.end(), file.begin() + position, file.begin() + l.offset);
        position = l.offset + l.length;
    }
    const Located contentsBody = locations(sequential)[0];
    EXPECT_EQ(Bytes(file.begin() + contentsBody.offset, file.begin() + contentsBody.offset + 4),
              (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(Bytes(file.begin() + contentsBody.offset + 4,
                    file.begin() + contentsBody.offset + contentsBody.length),
              headers);

    // Reloaded through its index, the file gives the packets written.
    CountingStream stream(file);
    QNIOStreamReader<true> reader(stream);
    TestPacketDB reloaded;
    ASSERT_EQ(reloaded.loadImage(reader), 0);
    ASSERT_EQ(reloaded.getNumObjects(), 5u);
    // Nothing behind the contents packet is touched, which shows that the index was complete and
    // was used.
    EXPECT_EQ(stream.furthest(), contentsBody.offset + contentsBody.length);

    // Written again without loading, the bytes are copied unchanged.
    auto copyOut = openOutput();
    QNIOStreamWriter<true> copyWriter(*copyOut);
    ASSERT_EQ(reloaded.write(copyWriter), 0);
    EXPECT_EQ(contents(*copyOut), file);

    ASSERT_EQ(reloaded.loadAllObjects(), 0);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(static_cast<QG3Packet&>(*reloaded.getProxies()[i]->getObject()) ==
                    static_cast<QG3Packet&>(*db.getProxies()[i]->getObject()))
            << i;
    }
    // Loaded packets other than the planeset write back to the same bytes.
    TestPacketDB withoutPlaneset;
    ASSERT_EQ(withoutPlaneset.addProxiesByDB(reloaded), 0);
    // Index 4 is the planeset, the last packet added. Holding it in a unique_ptr gives it an owner
    // once it has left the database.
    std::unique_ptr<DBObjectProxy> planeset(withoutPlaneset.getProxies()[4]);
    withoutPlaneset.removeProxy(planeset.get());
    auto again = openOutput();
    QNIOStreamWriter<true> againWriter(*again);
    ASSERT_EQ(withoutPlaneset.write(againWriter), 0);
    TestPacketDB check;
    CountingStream checkStream(contents(*again));
    QNIOStreamReader<true> checkReader(checkStream);
    ASSERT_EQ(check.loadImage(checkReader), 0);
    ASSERT_EQ(check.getNumObjects(), 4u);
    ASSERT_EQ(check.loadAllObjects(), 0);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(static_cast<QG3Packet&>(*check.getProxies()[i]->getObject()) ==
                    static_cast<QG3Packet&>(*db.getProxies()[i]->getObject()))
            << i;
    }

    // An interrupt between packets ends the write with its status.
    StopAfter stop(2);
    db.setInterruptDelegate(&stop);
    auto interrupted = openOutput();
    QNIOStreamWriter<true> interruptedWriter(*interrupted);
    EXPECT_EQ(db.write(interruptedWriter), 2007);
}

TEST(ObjectDatabaseTest, EmptyDatabaseAndDelegates) {
    TestPacketDB empty;
    RecordingProgress progress;
    empty.setProgressDelegate(&progress);
    auto out = openOutput();
    QNIOStreamWriter<true> writer(*out);
    ASSERT_EQ(empty.write(writer), 0);
    // Without packets no byte is written, and the only progress report is the final 1.0. The same
    // output can therefore be used again below, with its contents still starting at offset 0.
    EXPECT_EQ(out->getLength(), 0u);
    EXPECT_EQ(progress.reports, std::vector<float>{1.0f});

    // A stream delegate supplies the body for loading and for writing; copies share it.
    struct Body : DBIndirectStreamDelegate {
        // Points to a counter in the test, because the delegate itself is handed over to the
        // database.
        int* calls;
        explicit Body(int* c) : calls(c) {}
        QNStatus invoke(QNIOStreamInf& stream) override {
            ++*calls;
            const Bytes body = metadataBody(40, 3);
            // A short write becomes a nonzero status, so a body that was cut off is not taken for
            // a complete one.
            return stream.write(body.data(), uint32_t(body.size())) == body.size() ? 0 : 1;
        }
    };
    // Makes the packet object directly instead of its bytes. The packet gets the requested type
    // and a two-byte payload, which is written as a six-byte body.
    struct Maker : DBIndirectObjectDelegate {
        QNStatus invoke(const DBObjectType& type, DBObject*& object) override {
            auto* packet = new QG3MetadataPacket(static_cast<const QG3PacketType&>(type));
            packet->setMetadata(new uint8_t[2]{5, 6}, 2);
            object = packet;
            return 0;
        }
    };
    int calls = 0;
    TestPacketDB db;
    ASSERT_NE(db.addProxyByIndirectStream(metadataType(4), new Body(&calls)), nullptr);
    ASSERT_NE(db.addProxyByIndirectObject(metadataType(5), new Maker), nullptr);
    TestPacketDB copy;
    ASSERT_EQ(copy.addProxiesByDB(db), 0);
    ASSERT_EQ(copy.write(writer), 0);
    // Adding the proxies to a second database does not run the delegate. Writing the copy runs it
    // once.
    EXPECT_EQ(calls, 1);
    const Bytes expected = [] {
        // The stream body is 4 + 3 = 7 bytes long and the object's body 4 + 2 = 6, and both
        // headers must carry these final lengths.
        Bytes b = headerBytes(metadataType(4), 7);
        Bytes body = metadataBody(40, 3);
        b.insert(b.end(), body.begin(), body.end());
        Bytes h = headerBytes(metadataType(5), 6);
        b.insert(b.end(), h.begin(), h.end());
        b.insert(b.end(), {0, 0, 0, 2, 5, 6});
        return b;
    }();
    EXPECT_EQ(contents(*out), expected);
    DBObject* object = nullptr;
    ASSERT_EQ(db.loadAllObjects(), 0);
    ASSERT_EQ(db.loadObject(*db.getProxies()[0], object), 0);
    // Loading all objects runs the delegate a second time, and the loadObject call that follows
    // finds the object already there. The payload is 40, 41, 42, so index 2 gives 42.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(static_cast<QG3MetadataPacket*>(object)->getMetadata()[2], 42);
    ASSERT_EQ(db.loadObject(*db.getProxies()[0], object), 0);
    EXPECT_EQ(calls, 2);  // kept with its proxy
}

// Checks that the null stream keeps a position but no data. While it is closed, a write moves 0
// bytes and a seek fails.
TEST(QNIONullStreamTest, DiscardsAndCounts) {
    QNIONullStream stream;
    uint8_t buffer[10] = {1};
    EXPECT_EQ(stream.write(buffer, 10), 0u);
    EXPECT_EQ(stream.seek(0, QN_IO_SEEK_DIR_BEG), 1);
    ASSERT_EQ(stream.open(), 0);
    EXPECT_EQ(stream.write(buffer, 10), 10u);
    EXPECT_EQ(stream.read(buffer, 5), 5u);
    // Reading reports five bytes and moves the position on, but leaves the buffer as it was.
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(stream.tell(), 15);
    // Seeking from the end is refused and leaves the position at 15, so the next step of -5
    // arrives at 10.
    EXPECT_EQ(stream.seek(0, QN_IO_SEEK_DIR_END), 1);
    EXPECT_EQ(stream.seek(-5, QN_IO_SEEK_DIR_CUR), 0);
    EXPECT_EQ(stream.tell(), 10);
    // From 10 this would lead to -1, and a position below zero is refused.
    EXPECT_EQ(stream.seek(-11, QN_IO_SEEK_DIR_CUR), 1);
    EXPECT_EQ(stream.seek(3, QN_IO_SEEK_DIR_BEG), 0);
    EXPECT_EQ(stream.tell(), 3);
    EXPECT_FALSE(stream.isEOF());
    EXPECT_EQ(stream.getLastError(), 0u);
    EXPECT_STREQ(stream.getID(), "null://null");
    std::unique_ptr<QNIOStreamInf> dup(stream.duplicate());
    // A duplicate starts closed and at position 0, whatever the state of the stream it was made
    // from.
    EXPECT_FALSE(dup->isOpen());
    EXPECT_EQ(dup->tell(), 0);

    TestPacketDB db;
    EXPECT_STREQ(db.getIndexStream().getID(), "null://null");
    EXPECT_TRUE(db.getIndexStream().isOpen());
    TestPacketDB other;
    // Each database has an index stream of its own, so positions counted in one do not disturb the
    // other.
    EXPECT_NE(&db.getIndexStream(), &other.getIndexStream());
}

}  // namespace

}  // namespace objectdatabasetest
