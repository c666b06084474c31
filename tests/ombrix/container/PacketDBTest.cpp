// The file's packet database: loading, lookups, unknown packet kinds and the composite order;
// and the partial table's scans through a reader that records them.
#include <gtest/gtest.h>

#include "ContainerTestSupport.h"
#include "DBObjectProxy.h"
#include "QG3FilePlaneReader.h"
#include "QG3ImageInfo.h"
#include "QG3PacketDB.h"
#include "QG3PacketWriter.h"
#include "QG3PartialMSPTable.h"
#include "QG3PlanesetPacket.h"
#include "QG3Status.h"
#include "QG3UnknownPacket.h"

namespace packetdbtest {

using namespace ContainerTest;

namespace {

// The caller keeps the bytes and the stream beside the database, while the reader over them ends
// with this call.
QNStatus load(QG3PacketDB& db, Bytes& bytes, std::unique_ptr<QNIOMemStream>& stream) {
    stream = streamOver(bytes);
    QNIOStreamReader<true> reader(*stream);
    return db.loadImage(reader);
}

// Gives a version with no packet after it, so an accepted one must load as an empty database.
Bytes versionBlock(const QG3Version& version) {
    std::unique_ptr<QNIOStreamInf> out(QNIOStreamUtils::openTempStream());
    version.write(*out);
    return contentsOf(*out);
}

// A reader whose only work is the forward scan, which it records and answers from a script.
class ScanRecorder : public QG3FilePlaneReader {
public:
    // The first false leaves the stream with the caller, which lets two recorders share one.
    ScanRecorder(const QG3ImageInfo& info, const QG3PlanesetPacket& planeset, QNIOStreamInf& stream)
        : QG3FilePlaneReader(info, planeset, stream, false, false, 0, true) {}

    QNStatus readPlanesFromSubblock(const QG3PlaneOffset&, const QG3PlaneDesc&,
                                    const QG3ComponentSet&, QG3SubblockData&) override {
        return 0;
    }
    QNStatus readAllPlaneLengths(QG3FilePlaneStore&, int64_t) override { return 0; }
    // Reports success for hits and misses alike; a miss shows only as zero positions. On a hit the
    // positions are 1000 and 2000 plus the target, so subblock 21 gives 1021 and 2021, which
    // cannot be mistaken for the small values the test puts into the table.
    QNStatus advanceToSubblock(const QG3PlaneDesc& start, int64_t codePosition, int64_t,
                               uint32_t target, QG3PlaneDesc& found, int64_t& foundCode,
                               int64_t& foundData) override {
        m_scans.push_back({start.m_subblock, codePosition, target});
        found = QG3PlaneDesc(start.m_subband, target, 0, 3);
        foundCode = m_miss ? 0 : 1000 + target;
        foundData = m_miss ? 0 : 2000 + target;
        return 0;
    }

    struct Scan {
        uint32_t from;
        int64_t code;
        uint32_t target;
    };
    std::vector<Scan> m_scans;
    bool m_miss = false;
};

}  // namespace

TEST(PacketDB, LoadsVersionsAndUnknownKinds) {
    {
        Bytes bytes = versionBlock(QG3Version::getQG4Version());
        std::unique_ptr<QNIOMemStream> stream;
        QG3PacketDB db;
        ASSERT_EQ(load(db, bytes, stream), 0u);
        EXPECT_EQ(db.getNumObjects(), 0u);
        EXPECT_EQ(db.getVersion(), QG3Version::getQG4Version());
    }
    {
        Bytes bytes = versionBlock(QG3Version(3, 0, 26, 'p'));
        std::unique_ptr<QNIOMemStream> stream;
        QG3PacketDB db;
        EXPECT_EQ(load(db, bytes, stream), QN_STS_QG3_BAD_VERSION);
        EXPECT_EQ(db.getNumObjects(), 0u);
    }
    // A packet of type number 3 stays a proxy: its object cannot be made, its bytes survive a
    // database write.
    std::unique_ptr<QNIOStreamInf> out(QNIOStreamUtils::openTempStream());
    QG3Version().write(*out);
    QNIOStreamWriter<true> writer(*out);
    int64_t lengthPosition = 0, bodyStart = 0;
    const QG3PacketType three(QG3PacketTypeEnum(3), 0, 0, 0, 0, 0);
    // The two positions set here go back to writeEndPacket after the body, whose length is not
    // known before then.
    ASSERT_EQ(QG3PacketWriter::writeBeginPacket(writer, three, lengthPosition, bodyStart), 0u);
    const uint8_t body[5] = {1, 2, 3, 4, 5};
    out->write(body, 5);
    ASSERT_EQ(QG3PacketWriter::writeEndPacket(writer, three, lengthPosition, bodyStart), 0u);
    Bytes bytes = contentsOf(*out);
    std::unique_ptr<QNIOMemStream> stream;
    QG3PacketDB db;
    // An unknown kind does not fail the load; the refusal comes only when the object is asked for.
    ASSERT_EQ(load(db, bytes, stream), 0u);
    ASSERT_EQ(db.getNumObjects(), 1u);
    DBObject* object = nullptr;
    EXPECT_EQ(db.getProxies()[0]->loadObject(object), QN_STS_QG3_BAD_CONTEXT);
    std::unique_ptr<QNIOStreamInf> copy(QNIOStreamUtils::openTempStream());
    QNIOStreamWriter<true> copyWriter(*copy);
    // Writing after the failed loadObject also shows that the attempt did not cost the proxy its
    // bytes.
    ASSERT_EQ(db.write(copyWriter), 0u);
    EXPECT_EQ(contentsOf(*copy), bytes);
}

TEST(PacketDB, LookupsInAMosaic) {
    QG4Test::Options options;
    options.subblockSize = 8;
    Bytes file;
    for (uint32_t image : {0u, 5u}) {
        options.imageNumber = image;
        // Only the first part carries a version block, so the joined parts form one file with a
        // single version in front.
        options.writeVersion = image == 0;
        const Bytes part = writeFile(QG4Test::makeImage(10, 10, 1, image), options);
        file.insert(file.end(), part.begin(), part.end());
    }
    std::unique_ptr<QNIOMemStream> stream;
    QG3PacketDB db;
    ASSERT_EQ(load(db, file, stream), 0u);
    const auto any = QG3PacketType::ANY_SUBTYPE;
    QG3Packet* packet = nullptr;
    ASSERT_EQ(db.findSinglePacket(QG3PacketType(QG3_PACKET_HEADER, any, any, 5, 255, 255), packet),
              0u);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->getPacketType().getImageNumber(), 5u);
    // Both headers match once the image number is left open, so there is no single packet. That is
    // no error: the status is 0 and the pointer, still set from the lookup above, becomes null.
    // Callers have to test both.
    ASSERT_EQ(
        db.findSinglePacket(QG3PacketType(QG3_PACKET_HEADER, any, any, any, 255, 255), packet), 0u);
    EXPECT_EQ(packet, nullptr);
    std::vector<QG3Packet*> planesets;
    ASSERT_EQ(db.findMultiplePackets(QG3PacketType(QG3_PACKET_PLANESET, any, any, any, 255, 255),
                                     planesets),
              0u);
    ASSERT_EQ(planesets.size(), 2u);
    EXPECT_EQ(planesets[1]->getPacketType().getImageNumber(), 5u);
}

TEST(PacketDB, CompositeOrder) {
    QG3PacketDB db;
    const QG3PacketType types[] = {
        {QG3_PACKET_PLANESET, 0, 0, 0, 0, 1}, {QG3_PACKET_HEADER, 0, 0, 1, 0, 0},
        {QG3_PACKET_METADATA, 5, 0, 0, 0, 0}, {QG3_PACKET_HEADER, 0, 0, 0, 0, 0},
        {QG3_PACKET_METADATA, 3, 0, 0, 0, 0}, {QG3_PACKET_CONTENTS, 0, 0, 0, 1, 0},
    };
    for (const QG3PacketType& type : types) db.addProxyByObject(new QG3UnknownPacket(type));
    ASSERT_EQ(db.sortForIndexedComposite(), 0u);
    // Indices into types: contents, then the header of image 0 with its metadata by subtype, 3
    // before 5, then the header of image 1. The planeset comes last although it belongs to image
    // 0, so planesets wait until the headers of all images are out.
    const int expected[] = {5, 3, 4, 2, 1, 0};
    for (int i = 0; i < 6; ++i) {
        const auto& got = static_cast<const QG3PacketType&>(db.getProxies()[i]->getType());
        const QG3PacketType& want = types[expected[i]];
        EXPECT_EQ(got.getTypeEnum(), want.getTypeEnum()) << i;
        EXPECT_EQ(got.getImageNumber(), want.getImageNumber()) << i;
        EXPECT_EQ(got.getSubType(), want.getSubType()) << i;
    }
}

// Left to right a row's scans continue from the cached position; a lookup to the left starts
// again at the row's entry and finds it without a scan; a scan that misses a subblock whose bit
// is set is a corrupt file.
TEST(PacketDB, PartialLookupsUseTheReadersCache) {
    QG3ImageInfo info;
    info.setWidth(64);
    info.setHeight(64);
    info.setNumLevels(0);
    info.setSubblockSize(4);
    info.setNumBands(1);
    info.setPlanesPerBand(32);
    ASSERT_EQ(info.setup_subbands(), 0u);
    std::unique_ptr<QG3PartialMSPTable> table(QG3PartialMSPTable::create(info));
    // With 64 / 4 = 16 subblocks to a row, 16 is the first subblock of the second row, and column
    // 5 is subblock 21.
    const uint32_t row = 16;
    for (uint32_t column : {3u, 5u, 6u}) {
        // Each pair is a code position and a data position. Column 3 comes first and becomes the
        // row's entry with code 13; columns 5 and 6 only leave their bits, so their own positions
        // 15 and 16 never come back from a lookup.
        ASSERT_EQ(table->addMSP(QG3PlaneDesc(0, row + column, 0, 4), {int64_t(10 + column), 20}),
                  0u);
    }
    std::unique_ptr<QNIOStreamInf> none(QNIOStreamUtils::openTempStream());
    QG3PlanesetPacket planeset(QG3PacketType(QG3_PACKET_PLANESET, 0, 0, 0, 0, 1));
    ScanRecorder reader(info, planeset, *none);
    // lookupMSP returns the data position before the code position, the reverse of the pair given
    // to addMSP.
    auto lookup = [&](uint32_t subblock, bool& found, QG3PlaneDesc& start, int64_t& code) {
        int64_t data = 0;
        return table->lookupMSP(QG3PlaneDesc(0, subblock, 65535, 255), reader, found, start, data,
                                code);
    };
    bool found = false;
    QG3PlaneDesc start;
    int64_t code = 0;
    // No position is cached yet, so the scan starts at the row's entry, subblock 19, and the
    // recorder answers with code 1021.
    ASSERT_EQ(lookup(row + 5, found, start, code), 0u);
    EXPECT_TRUE(found);
    EXPECT_EQ(code, 1000 + row + 5);
    ASSERT_EQ(lookup(row + 6, found, start, code), 0u);
    ASSERT_EQ(reader.m_scans.size(), 2u);
    EXPECT_EQ(reader.m_scans[0].from, row + 3);
    EXPECT_EQ(reader.m_scans[1].from, row + 5);
    EXPECT_EQ(reader.m_scans[1].code, 1000 + row + 5);
    ASSERT_EQ(lookup(row + 3, found, start, code), 0u);
    EXPECT_TRUE(found);
    EXPECT_EQ(code, 13);
    EXPECT_EQ(start, QG3PlaneDesc(0, row + 3, 0, 4));
    EXPECT_EQ(reader.m_scans.size(), 2u);
    // Column 4 has no bit, so the lookup reports not found with status 0.
    ASSERT_EQ(lookup(row + 4, found, start, code), 0u);
    EXPECT_FALSE(found);

    // A fresh recorder has no cached position from the scans above. Column 6 has its bit set, so
    // the table does scan for it, and the zero positions then contradict the bit.
    ScanRecorder missing(info, planeset, *none);
    missing.m_miss = true;
    int64_t data = 0;
    EXPECT_EQ(
        table->lookupMSP(QG3PlaneDesc(0, row + 6, 65535, 255), missing, found, start, data, code),
        QN_STS_QG3_CORRUPT);
}

}  // namespace packetdbtest
