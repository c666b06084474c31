// Byte layout of both planeset styles, the reader's checks on codes, totals and buffers, and the
// subblock tables' own rules.
#include <gtest/gtest.h>

#include "ContainerTestSupport.h"
#include "QG3ComponentSet.h"
#include "QG3DataFirstPlaneWriter.h"
#include "QG3FilePacketWriter.h"
#include "QG3FilePlaneReader.h"
#include "QG3FilePlaneStore.h"
#include "QG3FilePlaneWriter.h"
#include "QG3FullMSPTable.h"
#include "QG3ImageInfo.h"
#include "QG3InterleavedPlaneWriter.h"
#include "QG3PacketDB.h"
#include "QG3PartialMSPTable.h"
#include "QG3PlanesetPacket.h"
#include "QG3Status.h"
#include "QG3SubblockData.h"
#include "QG3SubblockWriter.h"

namespace planeiotest {

using namespace ContainerTest;

namespace {

// One band; the size and subblock size decide the subblock count.
std::unique_ptr<QG3ImageInfo> imageInfo(uint32_t width, uint32_t height, uint16_t subblock,
                                        uint8_t levels, uint16_t bands = 1) {
    // The fields are set first because setup_subbands works from them. A 16 by 8 image with
    // subblocks of 8 has two subblocks, a 4 by 4 image has one, and each subblock of a band has 32
    // planes to account for.
    auto info = std::make_unique<QG3ImageInfo>();
    info->setWidth(width);
    info->setHeight(height);
    info->setNumLevels(levels);
    info->setSubblockSize(subblock);
    info->setNumBands(bands);
    info->setPlanesPerBand(32);
    info->setPlanesetOrder(QG3_PLANESET_ORDER_PIPE);
    // EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_EQ(info->setup_subbands(), 0u);
    return info;
}

// A planeset body written by a writer, and the planeset packet read back from it.
struct Body {
    // Used in a fixed order: a writer fills out, finish() takes its bytes and reads the packet,
    // and only then can index() run, since packet and stream are null before that. The bytes are
    // declared ahead of the stream over them and so outlive it.
    std::unique_ptr<QNIOStreamInf> out{QNIOStreamUtils::openTempStream()};
    Bytes bytes;
    std::unique_ptr<QNIOMemStream> stream;
    std::unique_ptr<QG3PlanesetPacket> packet;

    QNStatus finish() {
        bytes = contentsOf(*out);
        stream = streamOver(bytes);
        packet =
            std::make_unique<QG3PlanesetPacket>(QG3PacketType(QG3_PACKET_PLANESET, 0, 0, 0, 0, 1));
        QNIOStreamReader<true> reader(*stream);
        return packet->read(reader, int64_t(bytes.size()));
    }
    // The reader lives only for the indexing and does not own the stream. Tests that fetch planes
    // afterwards create their own reader over the same stream.
    QNStatus index(const QG3ImageInfo& info, QG3FilePlaneStore& store, bool mse = false,
                   uint8_t keyIdWidth = 0) {
        std::unique_ptr<QG3FilePlaneReader> reader(QG3FilePlaneReader::create(
            info, *packet, *stream, false, mse, keyIdWidth, true, false));
        return reader ? store.initialize(*reader) : QNStatus(QN_STS_QG3_OUT_OF_MEMORY);
    }
};

// The flag makes the value part of the record: 0x1234 appears as 12 34 between the code and the
// data.
QG3PlaneData rawPlane(Bytes& bytes, uint16_t mse) {
    QG3PlaneData plane{};
    plane.set(bytes.data(), false, uint32_t(bytes.size()), mse, true);
    plane.m_flags |= QG3PlaneData::FLAG_MSE;
    return plane;
}

// One subblock of one band whose planes 0 to 9 are empty and 10 to 31 hold one byte each.
void fillTenToThirtyOne(QG3SubblockData& data, Bytes& store) {
    ASSERT_EQ(data.init(1), 0u);
    data.setSubbandSubblockIndex(0, 0);
    // The store gets its full size before an address is taken, since growing it later could move
    // the bytes the planes were set from. Plane p holds the value p, so a misplaced plane is
    // visible in the written bytes.
    store.assign(22, 0);
    for (int p = 10; p < 32; ++p) {
        store[p - 10] = uint8_t(p);
        data.getPlane(0, uint8_t(p)).set(&store[p - 10], false, 1, 0, false);
    }
}

}  // namespace

TEST(PlaneIO, RecordAndRunCodes) {
    Body body;
    std::unique_ptr<QG3FilePlaneWriter> writer(
        QG3InterleavedPlaneWriter::create(QG3_PLANESET_ORDER_PIPE, *body.out, true, 0, nullptr));
    ASSERT_EQ(writer->writeBegin(), 0u);
    // This run and the single skip after it come out as one code, 06: a run is held back until a
    // stored plane or the end closes it.
    ASSERT_EQ(writer->writeSkippedPlanes(5), 0u);
    ASSERT_EQ(writer->writeSkippedPlane(), 0u);
    Bytes three = {0xA1, 0xA2, 0xA3};
    QG3PlaneData plane = rawPlane(three, 0x1234);
    ASSERT_EQ(writer->writePlane(QG3PlaneDesc(0, 0, 0, 6), plane), 0u);
    // Runs too long for one code are split.
    ASSERT_EQ(writer->writeSkippedPlanes((uint64_t(1) << 54) + 5), 0u);
    // Writes the run still held back and settles the record count, which stands ahead of the codes
    // in the body.
    ASSERT_EQ(writer->writeEnd(), 0u);
    EXPECT_EQ(writer->getNumRecords(), 1u);
    // Order, style and an eight-byte count make up the first ten bytes. In C3, 80 marks a record,
    // 40 its extra value and 3 the data length. The longest run code has eight bytes, 5 bits in
    // the first and 7 in each other, 54 in all, so it ends at 2^54 - 1; the 6 planes left over
    // give the closing 06.
    const Bytes expected = {1,    0,    0,    0,    0,    0,    0,    0,    0,
                            1,    0x06, 0xC3, 0x12, 0x34, 0xA1, 0xA2, 0xA3, 0x3F,
                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x06};
    EXPECT_EQ(contentsOf(*body.out), expected);
    // Style 1 lies between the written styles 0 and 2 and has no writer, so the result is null.
    EXPECT_EQ(
        QG3FilePacketWriter(*body.out, QG3Version(), false)
            .createPlaneWriter(QG3_PLANESET_ORDER_PIPE, QG3PlanesetStyle(1), false, 0, nullptr),
        nullptr);
}

TEST(PlaneIO, OlderPlanesetVersionIsNotWritten) {
    std::unique_ptr<QNIOStreamInf> out(QNIOStreamUtils::openTempStream());
    QG3FilePacketWriter writer(*out, QG3Version(), true);
    QG3PlanesetPacket planeset(QG3PacketType(QG3_PACKET_PLANESET, 0, 0, 0, 0, 0));
    EXPECT_EQ(writer.writePlanesetPacket(planeset), QN_STS_QG3_BAD_ARGUMENT);
    // The refusal comes before any output, so the stream does not end up with half a packet.
    EXPECT_EQ(out->tell(), 0);
}

// Planes 0 to 9 skipped and 10 to 31 stored: one run code 0A, then 22 records; the data-first
// body holds the same codes after the data, its position field 18 plus the data's length.
TEST(PlaneIO, BothStylesByteForByte) {
    auto info = imageInfo(4, 4, 8, 0);
    QG3SubblockData data;
    Bytes planeBytes;
    fillTenToThirtyOne(data, planeBytes);
    Bytes codes = {0x0A};
    for (int i = 0; i < 22; ++i) codes.push_back(0x81);

    Body interleaved;
    {
        std::unique_ptr<QG3FilePlaneWriter> w(QG3InterleavedPlaneWriter::create(
            QG3_PLANESET_ORDER_PIPE, *interleaved.out, false, 0, nullptr));
        ASSERT_EQ(w->writeBegin(), 0u);
        ASSERT_EQ(QG3SubblockWriter::writeSubblock(*w, data), 0u);
        ASSERT_EQ(w->writeEnd(), 0u);
    }
    // The count of 22 covers stored planes only; the run code is not part of it.
    Bytes expected = {1, 0, 0, 0, 0, 0, 0, 0, 0, 22, 0x0A};
    for (int p = 10; p < 32; ++p) {
        expected.push_back(0x81);
        expected.push_back(uint8_t(p));
    }
    EXPECT_EQ(contentsOf(*interleaved.out), expected);

    Body dataFirst;
    {
        std::unique_ptr<QG3FilePlaneWriter> w(QG3DataFirstPlaneWriter::create(
            QG3_PLANESET_ORDER_PIPE, *dataFirst.out, nullptr, false, 0, nullptr));
        ASSERT_EQ(w->writeBegin(), 0u);
        ASSERT_EQ(QG3SubblockWriter::writeSubblock(*w, data), 0u);
        ASSERT_EQ(w->writeEnd(), 0u);
    }
    // The 18 bytes are order, style, count and the position field itself, 1 + 1 + 8 + 8. The field
    // therefore gives 40, the offset of the first code from the start of the body.
    expected = {1, 2, 0, 0, 0, 0, 0, 0, 0, 22, 0, 0, 0, 0, 0, 0, 0, 18 + 22};
    for (int p = 10; p < 32; ++p) expected.push_back(uint8_t(p));
    expected.insert(expected.end(), codes.begin(), codes.end());
    EXPECT_EQ(contentsOf(*dataFirst.out), expected);

    // Both index and read back.
    for (Body* body : {&interleaved, &dataFirst}) {
        ASSERT_EQ(body->finish(), 0u);
        QG3FilePlaneStore store(*info, QG3_MEMORY_MODEL_FULL);
        ASSERT_EQ(body->index(*info, store), 0u);
        // The cast holds because the store was made with the full memory model. The entry names
        // plane 10, the first stored plane, and not the start of the skipped run.
        const QG3FullMSPTable* table = static_cast<const QG3FullMSPTable*>(store.getTable());
        ASSERT_NE(table->getEntry(0, 0), nullptr);
        EXPECT_EQ(table->getEntry(0, 0)->plane, 10u);
    }
}

// A run over the last 20 planes of one subblock and the first 12 of the next is one code of
// 32; the second subblock reads from plane 12 on.
TEST(PlaneIO, RunsMergeAcrossSubblocks) {
    auto info = imageInfo(16, 8, 8, 0);  // two subblocks in one row
    ASSERT_EQ(info->getTotalNumSubblocks(), 2u);
    Body body;
    std::unique_ptr<QG3FilePlaneWriter> w(QG3DataFirstPlaneWriter::create(
        QG3_PLANESET_ORDER_PIPE, *body.out, nullptr, false, 0, nullptr));
    ASSERT_EQ(w->writeBegin(), 0u);
    Bytes one = {0x55};
    for (uint32_t subblock = 0; subblock < 2; ++subblock) {
        for (int p = 0; p < 32; ++p) {
            // Every stored plane has the same one-byte content; only the pattern of stored and
            // skipped planes matters here.
            const bool stored = subblock == 0 ? p < 12 : p >= 12;
            QG3PlaneData plane{};
            plane.set(one.data(), false, 1, 0, false);
            ASSERT_EQ(stored ? w->writePlane(QG3PlaneDesc(0, subblock, 0, uint8_t(p)), plane)
                             : w->writeSkippedPlane(),
                      0u);
        }
    }
    ASSERT_EQ(w->writeEnd(), 0u);
    w.reset();
    ASSERT_EQ(body.finish(), 0u);
    // 12 records, the run of 32 (first byte 0x00 | 0x20 continuation | low bits 0, then 1), 20
    // records.
    const Bytes tail(body.bytes.end() - 34, body.bytes.end());
    // 12 + 2 + 20 codes make the 34 bytes taken from the end.
    Bytes codes(12, 0x81);
    codes.push_back(0x20);
    codes.push_back(0x01);
    codes.insert(codes.end(), 20, 0x81);
    EXPECT_EQ(tail, codes);
    QG3FilePlaneStore store(*info, QG3_MEMORY_MODEL_PARTIAL);
    ASSERT_EQ(body.index(*info, store), 0u);
    std::unique_ptr<QG3FilePlaneReader> reader(
        QG3FilePlaneReader::create(*info, *body.packet, *body.stream, false, false, 0, true, true));
    QG3ComponentSet all;
    all.setNumComponents(1);
    QG3SubblockData data;
    ASSERT_EQ(data.init(1), 0u);
    bool found = false;
    // The run began in subblock 0 and has 32 - 20 = 12 planes left for this one, so the reader has
    // to carry the rest of a run over the boundary to place the first stored plane at 12.
    ASSERT_EQ(store.getSubblockData(QG3PlaneDesc(0, 1, 65535, 255), all, *reader, found, data), 0u);
    EXPECT_TRUE(found);
    for (int p = 0; p < 32; ++p) EXPECT_EQ(data.getPlane(0, uint8_t(p)).isPresent(), p >= 12);

    // The scan stops at the end of the row: subblock 1 of a one-column subband lies in the next
    // row and is not found.
    auto column = imageInfo(8, 16, 8, 0);
    QG3PlaneDesc at;
    // Both start at 1, so the zeros checked below must have been written by the scan.
    int64_t code = 1, dataAt = 1;
    std::unique_ptr<QG3FilePlaneReader> scanner(QG3FilePlaneReader::create(
        *column, *body.packet, *body.stream, false, false, 0, true, false));
    // The same bytes are read with another geometry, one column of two rows. The codes fill the
    // last 34 bytes, and the data starts after the 18-byte header.
    const int64_t codeStart = int64_t(body.bytes.size()) - 34;
    ASSERT_EQ(
        scanner->advanceToSubblock(QG3PlaneDesc(0, 0, 0, 0), codeStart, 18, 1, at, code, dataAt),
        0u);
    // A target that is not reached is reported by zero positions with status 0, so the status
    // alone does not tell a caller whether the scan arrived.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(dataAt, 0);
}

// Codes and totals the reader refuses, and a key id at the very end of the file.
TEST(PlaneIO, ReaderRefusesBadCodesAndTotals) {
    auto info = imageInfo(4, 4, 8, 0);
    struct Row {
        const char* name;
        Bytes tail;  // after order, style and count of an interleaved body
        QNStatus expected;
    };
    // The one subblock needs exactly 32 planes: 1F and a record give 31 + 1, 1E and a record give
    // 31, and 21 01 is a run of 1 + 32 = 33. 83 announces three bytes where one is left. In the
    // last row the eighth byte still asks for another, beyond the longest code, and that has a
    // status of its own.
    const Row rows[] = {
        {"exact", {0x1F, 0x81, 0x07}, 0},  // 31 skipped, one record
        {"one plane too few", {0x1E, 0x81, 0x07}, QN_STS_QG3_READ},
        {"one plane too many", {0x21, 0x01}, QN_STS_QG3_READ},
        {"run of zero", {0x00}, QN_STS_QG3_READ},
        {"record past the end", {0x1F, 0x83, 0x07}, QN_STS_QG3_READ},
        {"nine-byte code",
         {0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
         QN_STS_QG3_BAD_CONTEXT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Body body;
        Bytes bytes = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        bytes.insert(bytes.end(), row.tail.begin(), row.tail.end());
        body.out->write(bytes.data(), uint32_t(bytes.size()));
        ASSERT_EQ(body.finish(), 0u);
        QG3FilePlaneStore store(*info, QG3_MEMORY_MODEL_FULL);
        EXPECT_EQ(body.index(*info, store), row.expected);
    }

    // A one-byte key id as the last byte of the file: buffered and direct reads agree.
    Body body;
    // After 31 skipped planes comes a record of length zero, 80, followed by its key id 2A. Such a
    // plane counts as present although it has no data.
    const Bytes bytes = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x1F, 0x80, 0x2A};
    body.out->write(bytes.data(), uint32_t(bytes.size()));
    ASSERT_EQ(body.finish(), 0u);
    QG3FilePlaneStore store(*info, QG3_MEMORY_MODEL_FULL);
    // The key id width is not stored in the body, so indexing and the readers below must be given
    // the same 1.
    ASSERT_EQ(body.index(*info, store, false, 1), 0u);
    for (bool buffers : {false, true}) {
        std::unique_ptr<QG3FilePlaneReader> reader(QG3FilePlaneReader::create(
            *info, *body.packet, *body.stream, false, false, 1, true, buffers));
        QG3ComponentSet all;
        all.setNumComponents(1);
        // A new object for each pass keeps the first pass's planes from satisfying the second.
        QG3SubblockData data;
        ASSERT_EQ(data.init(1), 0u);
        bool found = false;
        ASSERT_EQ(store.getSubblockData(QG3PlaneDesc(0, 0, 65535, 255), all, *reader, found, data),
                  0u)
            << buffers;
        EXPECT_EQ(data.getPlane(0, 31).m_keyId, 0x2Au);
        EXPECT_TRUE(data.getPlane(0, 31).isPresent());
    }

    QG3FilePlaneStore model4(*info, QG3_MEMORY_MODEL_DEFAULT);
    // The store takes only a definite memory model; after the refusal it has no table, so
    // getTable() is null.
    EXPECT_EQ(body.index(*info, model4), QN_STS_QG3_STATUS_INVALID);
    EXPECT_EQ(model4.getTable(), nullptr);
}

// A planeset style without a reader makes none, and a stream given to the reader to keep goes
// with the refusal (the leak check of the sanitizer build sees one left behind).
TEST(PlaneIO, StyleWithoutReaderFreesAnOwnedStream) {
    auto info = imageInfo(4, 4, 8, 0);
    for (QG3PlanesetStyle style : {QG3_PLANESET_STYLE_NONE, QG3PlanesetStyle(1)}) {
        SCOPED_TRACE(int(style));
        QG3PlanesetPacket planeset(QG3PacketType(QG3_PACKET_PLANESET, 0, 0, 0, 0, 1));
        planeset.setStyle(style);
        // The test does not free this stream: with the ownership argument true, create takes it
        // over even when it returns null, and a caller that deleted it as well would free it
        // twice.
        QNIOStreamInf* owned = QNIOStreamUtils::openTempStream();
        ASSERT_NE(owned, nullptr);
        EXPECT_EQ(QG3FilePlaneReader::create(*info, planeset, *owned, true, false, 0, true, false),
                  nullptr);
    }
}

// Indexing a data-first planeset reads the position field and the code section, nothing of the
// data section.
TEST(PlaneIO, DataFirstIndexingReadsOnlyCodes) {
    QG4Test::Options options;
    options.subblockSize = 8;
    QG4Test::Written written;
    Bytes file = writeFile(QG4Test::makeImage(40, 32, 3), options, &written);
    auto stream = streamOver(file);
    QG3PacketDB db;
    QNIOStreamReader<true> loader(*stream);
    ASSERT_EQ(db.loadImage(loader), 0u);
    QG3Packet* packet = nullptr;
    ASSERT_EQ(db.findSinglePacket(QG3PacketType(QG3_PACKET_PLANESET, 0, 0, 0, 0, 1), packet), 0u);
    // The cast is valid because the lookup asked for the planeset type.
    auto* planeset = static_cast<QG3PlanesetPacket*>(packet);
    const int64_t dataStart = planeset->getDataStart();
    uint64_t position = 0;
    // The position field is stored with its high byte first.
    for (int i = 0; i < 8; ++i) position = (position << 8) | file[size_t(dataStart) + i];
    // The position counts from the start of the body, ten bytes ahead of the data start, where
    // order, style and count lie. With a data start of 100 and a position of 2018 the codes begin
    // at 2108.
    const int64_t codeStart = dataStart - 10 + int64_t(position);

    // Loading went through the plain stream, and the counter is cleared once the reader exists, so
    // only the reads made by indexing are counted.
    CountingStream counting(*stream);
    QG3FilePlaneStore store(*written.info, QG3_MEMORY_MODEL_FULL);
    std::unique_ptr<QG3FilePlaneReader> reader(QG3FilePlaneReader::create(
        *written.info, *planeset, counting, false, false, 0, true, false));
    // Records the reads between the position field and the code section.
    counting.m_bytes = 0;
    ASSERT_EQ(store.initialize(*reader), 0u);
    // Eight bytes for the position field plus everything from the first code to the end of the
    // file; this equality needs the planeset to be the last thing in the file.
    EXPECT_EQ(counting.m_bytes, 8u + uint64_t(int64_t(file.size()) - codeStart));
    EXPECT_EQ(counting.m_lowest, dataStart);
    // Makes sure that there is a sizeable data section to skip, without which the count above
    // would show little.
    EXPECT_GT(codeStart - dataStart, 1000);
}

TEST(MSPTables, FullTableRules) {
    auto info = imageInfo(512, 512, 4, 1);
    const uint32_t counts[5] = {4096, 4096, 4096, 4096, 4096};
    std::unique_ptr<QG3FullMSPTable> table(QG3FullMSPTable::create(*info, 5, counts, 1));
    ASSERT_EQ(table->addMSP(QG3PlaneDesc(2, 7, 0, 9), {100, 200}), 0u);
    // A second position for the same subblock is accepted with status 0 but changes nothing: the
    // entry keeps 100, 200 and plane 9.
    ASSERT_EQ(table->addMSP(QG3PlaneDesc(2, 7, 0, 12), {300, 400}), 0u);
    const QG3FullMSPTable::Entry* first = table->getEntry(2, 7);
    EXPECT_EQ(first->first, 100);
    // Enough additions to make the table grow. The entry pointer taken earlier must still be valid
    // afterwards, so growth may not move entries.
    for (uint32_t i = 0; i < 1500; ++i)
        ASSERT_EQ(table->addMSP(QG3PlaneDesc(4, i, 0, 1), {i, i}), 0u);
    EXPECT_EQ(table->getEntry(2, 7), first);
    EXPECT_EQ(first->second, 200);
    // One entry for subblock 7 and 1500 here; the repeated addition is not counted.
    EXPECT_EQ(table->getNumEntries(), 1501u);
    bool found = false;
    QG3PlaneDesc start;
    int64_t second = 0, firstPosition = 0;
    std::unique_ptr<QNIOStreamInf> none(QNIOStreamUtils::openTempStream());
    QG3PlanesetPacket planeset(QG3PacketType(QG3_PACKET_PLANESET, 0, 0, 0, 0, 1));
    // Without a style that has a reader, create would return null. The stream is empty, so the
    // lookup has to be answered from the table alone.
    planeset.setStyle(QG3_PLANESET_STYLE_DATA_FIRST);
    std::unique_ptr<QG3FilePlaneReader> reader(
        QG3FilePlaneReader::create(*info, planeset, *none, false, false, 0, true, false));
    ASSERT_EQ(table->lookupMSP(QG3PlaneDesc(2, 7, 65535, 255), *reader, found, start, second,
                               firstPosition),
              0u);
    EXPECT_TRUE(found);
    EXPECT_EQ(start, QG3PlaneDesc(2, 7, 0, 9));
    // Ranges include both ends. Subblocks 0 to 1499 are filled, so 1000 to 1600 contains 500 of
    // them.
    EXPECT_EQ(table->countSubblocksInRange(4, 1000, 1600), 500u);
    EXPECT_FALSE(table->hasSubblocksInRange(3, 0, 4095));
}

TEST(MSPTables, PartialRowBits) {
    auto info = imageInfo(64, 64, 4, 0);  // one subband of 16 × 16 subblocks
    std::unique_ptr<QG3PartialMSPTable> table(QG3PartialMSPTable::create(*info));
    const uint32_t row = 2 * 16;
    for (uint32_t column : {3u, 5u, 6u}) {
        ASSERT_EQ(table->addMSP(QG3PlaneDesc(0, row + column, 0, 4), {int64_t(column), 1}), 0u);
    }
    // Adding a subblock again succeeds and leaves its bit as it was, so the count below stays at
    // three.
    ASSERT_EQ(table->addMSP(QG3PlaneDesc(0, row + 5, 0, 6), {99, 99}), 0u);
    for (uint32_t column = 0; column < 16; ++column) {
        EXPECT_EQ(table->hasSubblock(0, row + column), column == 3 || column == 5 || column == 6);
    }
    EXPECT_EQ(table->countSubblocksInRange(0, row + 2, row + 6), 3u);
    // A reversed range counts as empty and is not an error.
    EXPECT_EQ(table->countSubblocksInRange(0, row + 6, row + 2), 0u);
    // The bits belong to the third row; the first row, subblocks 0 to 15, must not pick them up.
    EXPECT_FALSE(table->hasSubblocksInRange(0, 0, 15));
}

}  // namespace planeiotest
