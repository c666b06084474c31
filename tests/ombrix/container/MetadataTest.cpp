// Format metadata: the container's metadata reader, georeferencing of image sources, and the
// metadata plan of an output file executed through a packet writer and a database.
#include <gtest/gtest.h>

#include "ContainerTestSupport.h"
#include "DBObjectProxy.h"
#include "QG3FileSimpleContainer.h"
#include "QG3FileSimpleImageSource.h"
#include "QG3GeorefData.h"
#include "QG3MetadataPacket.h"
#include "QG3MetadataSupport.h"
#include "QG3PacketDB.h"
#include "QG3PacketWriter.h"
#include "QG3Status.h"

namespace metadatatest {

using namespace ContainerTest;

namespace {

// Builds the body of a georeferencing item. The vertical resolution is negated because Y falls
// from the upper to the lower corner.
Bytes georefBlock(double ulx, double uly, double lrx, double lry, double res) {
    QG3GeorefData data;
    data.setCorners(ulx, uly, lrx, lry, res, -res);
    std::unique_ptr<QNIOStreamInf> out(QNIOStreamUtils::openTempStream());
    EXPECT_EQ(data.write(*out), 0u);
    return contentsOf(*out);
}

// Writes a 16 × 12 single-band file carrying the given items. The write status is not asked for,
// so a failure shows only as an empty result, which the callers pass on to openContainer.
Bytes fileWith(std::vector<std::pair<QG3MetadataDesc, Bytes>> metadata) {
    QG4Test::Options options;
    options.subblockSize = 8;
    options.metadata = std::move(metadata);
    return writeFile(QG4Test::makeImage(16, 12, 1), options);
}

// Records the metadata packets written through it.
class RecordingWriter : public QG3PacketWriter {
public:
    QNStatus writeBegin() override { return 0; }
    QNStatus writeEnd() override { return 0; }
    QNStatus writeUnknownPacket(QG3UnknownPacket&) override { return 0; }
    QNStatus writeHeaderPacket(QG3HeaderPacket&) override { return 0; }
    QNStatus writeSecurityPacket(QG3SecurityPacket&) override { return 0; }
    QNStatus writeMetadataPacket(QG3MetadataPacket& packet) override {
        const QG3PacketType& t = packet.getPacketType();
        // The descriptor is rebuilt from the packet type and the body copied, so the record does
        // not depend on the packet after this call. Entries keep the order of writing, which the
        // tests compare.
        m_written.push_back(
            {QG3MetadataDesc(t.getSubType(), t.getSubSubType(), t.getImageNumber()),
             Bytes(packet.getMetadata(), packet.getMetadata() + packet.getMetadataLength())});
        return 0;
    }
    QNStatus writePlanesetPacket(QG3PlanesetPacket&) override { return 0; }
    QNStatus writeQG2Packet(QG3QG2Packet&) override { return 0; }
    QNStatus writeContentsPacket(QG3ContentsPacket&) override { return 0; }
    QG3PlaneWriter* createPlaneWriter(QG3PlanesetOrder, QG3PlanesetStyle, bool, uint8_t,
                                      QNLock*) override {
        // No planes are written here; a plan of metadata actions has to execute without a plane
        // writer.
        return nullptr;
    }
    std::vector<std::pair<QG3MetadataDesc, Bytes>> m_written;
};

class BytesAdder : public QG3MetadataAdderDelegate {
public:
    explicit BytesAdder(Bytes bytes) : m_bytes(std::move(bytes)) {}
    QNStatus invoke(const QG3MetadataDesc&, QNIOStreamInf& out) override {
        // A short write is turned into a nonzero status.
        return out.write(m_bytes.data(), uint32_t(m_bytes.size())) == m_bytes.size() ? 0 : 1;
    }
    Bytes m_bytes;
};

// Appends one byte to the old body.
class Appender : public QG3MetadataModifierDelegate {
public:
    QNStatus invoke(const QG3MetadataDesc&, QNIOStreamInf& old, QNIOStreamInf& out) override {
        // The destination comes first. A body of 1, 2, 3 comes out as 1, 2, 3, 0xEE.
        if (QNStatus s = QNIOStreamUtils::copyStream(out, old)) return s;
        const uint8_t extra = 0xEE;
        return out.write(&extra, 1) == 1 ? 0 : 1;
    }
};

// The arguments are the sub-type, the sub-sub-type and the image number, in the order
// RecordingWriter reads them from a packet. All three items belong to image 0.
const QG3MetadataDesc kXmp(QG3MetadataDesc::XMP, 0, 0);
const QG3MetadataDesc kExif(QG3MetadataDesc::EXIF, 0, 0);
const QG3MetadataDesc kIcc(QG3MetadataDesc::ICC_PROFILE, 0, 0);

}  // namespace

TEST(Metadata, ReaderAndGeoreferencing) {
    {
        Stack file;
        ASSERT_EQ(file.openContainer(fileWith({})), 0u);
        const QG3MetadataReader& reader = file.container->getMetadataReader();
        EXPECT_TRUE(reader.getList().empty());
        EXPECT_FALSE(reader.lookup(kXmp));
        QG3GeorefData data;
        // Starts as true so that the check below proves the call cleared it.
        bool found = true;
        // A file without georeferencing is a normal case and reports success with found cleared,
        // whereas extracting an item that is not there, further down, is a failure.
        EXPECT_EQ(reader.extractGeorefData(0, found, data, QG3_COLORSPACE_GRAYSCALE), 0u);
        EXPECT_FALSE(found);
        QG3FileSimpleImageSource image(*file.container, 0);
        ASSERT_EQ(image.initialize(), 0u);
        EXPECT_FALSE(image.hasGeoData());
        std::unique_ptr<QNIOStreamInf> out(QNIOStreamUtils::openTempStream());
        EXPECT_EQ(reader.extract(kXmp, *out), QN_STS_FAILURE);
    }
    Stack file;
    // The corners fit the 16 × 12 image when counted from the first pixel to the last, not between
    // outer edges: 500 + 15 × 1 = 515 and 900 - 11 × 1 = 889.
    ASSERT_EQ(file.openContainer(fileWith({{kXmp, {'<', 'x', '/', '>'}},
                                           {QG3MetadataDesc(QG3MetadataDesc::GEOREFERENCING, 0, 0),
                                            georefBlock(500.0, 900.0, 515.0, 889.0, 1.0)}})),
              0u);
    const QG3MetadataReader& reader = file.container->getMetadataReader();
    ASSERT_EQ(reader.getList().size(), 2u);
    EXPECT_TRUE(reader.lookup(kXmp));
    std::unique_ptr<QNIOStreamInf> out(QNIOStreamUtils::openTempStream());
    ASSERT_EQ(reader.extract(kXmp, *out), 0u);
    EXPECT_EQ(contentsOf(*out), (Bytes{'<', 'x', '/', '>'}));
    int64_t offset = 0, length = 0;
    ASSERT_EQ(reader.getFileOffset(kXmp, offset, length), 0u);
    // The packet's body: the block's length, then the block.
    EXPECT_EQ(length, 8);
    // The length is stored with its high byte first, 00 00 00 04, so its last byte is at offset +
    // 3 and the text starts at offset + 4. The 4 + 4 bytes make the 8 checked above, while extract
    // returned the text alone.
    EXPECT_EQ(file.bytes[size_t(offset) + 3], 4);
    EXPECT_EQ(file.bytes[size_t(offset) + 4], '<');
    QG3FileSimpleImageSource image(*file.container, 0);
    ASSERT_EQ(image.initialize(), 0u);
    ASSERT_TRUE(image.hasGeoData());
    EXPECT_EQ(image.getGeoXUL(), 500.0);
    EXPECT_EQ(image.getGeoYLR(), 889.0);
    double xMin, yMax, xMax, yMin, xRes, yRes;
    ASSERT_EQ(reader.getGeoBounds(xMin, yMax, xMax, yMin, xRes, yRes), 0u);
    EXPECT_EQ(xMin, 500.0);
    EXPECT_EQ(yMax, 900.0);
    EXPECT_EQ(xRes, 1.0);
    // The vertical resolution was stored as -1 but is reported here as a positive size.
    EXPECT_EQ(yRes, 1.0);
}

TEST(Metadata, SupportPlansAndExecutes) {
    Stack file;
    ASSERT_EQ(file.openContainer(fileWith({{kExif, {1, 2, 3}}})), 0u);
    // The delegates are declared outside the blocks, so they outlive each support object they are
    // handed to.
    BytesAdder a({'A'}), c({'C'});
    {
        QG3MetadataSupport support(file.container.get());
        ASSERT_EQ(support.initialize(), 0u);
        EXPECT_EQ(support.requestAdd(kXmp, a), 0u);
        // A second add for the same descriptor is refused and leaves the first in place, as the
        // single action shows.
        EXPECT_EQ(support.requestAdd(kXmp, a), QN_STS_QG3_BAD_ARGUMENT);
        EXPECT_EQ(support.getActions().size(), 1u);
        EXPECT_EQ(support.requestCopy(kIcc), QN_STS_QG3_BAD_ARGUMENT);  // not in the source
        ASSERT_EQ(support.requestCopy(kExif), 0u);
        // Removing an item after asking for its copy cancels the copy: only the two added items
        // reach the writer.
        ASSERT_EQ(support.requestRemove(kExif), 0u);
        ASSERT_EQ(support.requestAdd(kIcc, c), 0u);
        EXPECT_FALSE(support.containedInNewList(kExif));
        RecordingWriter writer;
        ASSERT_EQ(support.execute(writer), 0u);
        ASSERT_EQ(writer.m_written.size(), 2u);
        // Packets come out in the order in which they were requested.
        EXPECT_EQ(writer.m_written[0].first, kXmp);
        EXPECT_EQ(writer.m_written[1].first, kIcc);
        // Executing uses up the plan, so a second execute would have no actions left.
        EXPECT_TRUE(support.getActions().empty());
    }
    {
        QG3MetadataSupport support(file.container.get());
        ASSERT_EQ(support.initialize(), 0u);
        Appender appender;
        ASSERT_EQ(support.requestCopy(kExif), 0u);
        // A modify requested after a copy replaces it instead of adding a second action; otherwise
        // the item would be written twice, once unchanged.
        ASSERT_EQ(support.requestModify(kExif, appender), 0u);
        ASSERT_EQ(support.getActions().size(), 1u);
        EXPECT_EQ(support.getActions().front()->getKind(), QG3MetadataSupport::MODIFY);
        RecordingWriter writer;
        ASSERT_EQ(support.execute(writer), 0u);
        ASSERT_EQ(writer.m_written.size(), 1u);
        // The delegate received the source's body without its length prefix: 1, 2, 3 and the
        // appended byte are all there is.
        EXPECT_EQ(writer.m_written[0].second, (Bytes{1, 2, 3, 0xEE}));
    }
    {
        // An add removed again leaves a remove action and the descriptor out of the plan.
        QG3MetadataSupport support(nullptr);
        ASSERT_EQ(support.initialize(), 0u);
        ASSERT_EQ(support.requestAdd(kXmp, a), 0u);
        ASSERT_EQ(support.requestRemove(kXmp), 0u);
        ASSERT_EQ(support.getActions().size(), 1u);
        EXPECT_EQ(support.getActions().front()->getKind(), QG3MetadataSupport::REMOVE);
        EXPECT_FALSE(support.containedInNewList(kXmp));
    }
}

// Through a database, a body is preceded by its length: 10 bytes become 00 00 00 0A and the 10
// bytes; copied and modified packets read back with their bodies.
TEST(Metadata, SupportThroughADatabase) {
    Stack file;
    ASSERT_EQ(file.openContainer(fileWith({{kExif, {7, 8, 9}}})), 0u);
    const Bytes ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    BytesAdder adder(ten);
    Appender appender;
    QG3MetadataSupport support(file.container.get());
    ASSERT_EQ(support.initialize(), 0u);
    ASSERT_EQ(support.requestAdd(kXmp, adder), 0u);
    ASSERT_EQ(support.requestCopy(kExif), 0u);
    ASSERT_EQ(support.requestModify(kExif, appender), 0u);
    QG3PacketDB db;
    // The refused call must leave the plan intact, because the next execute is expected to carry
    // out the same three requests.
    EXPECT_EQ(support.execute(nullptr), QN_STS_QG3_BAD_ARGUMENT);
    ASSERT_EQ(support.execute(&db), 0u);
    std::unique_ptr<QNIOStreamInf> out(QNIOStreamUtils::openTempStream());
    QNIOStreamWriter<true> writer(*out);
    ASSERT_EQ(db.write(writer), 0u);
    Bytes written = contentsOf(*out);
    Bytes prefixed = {0, 0, 0, 10};
    prefixed.insert(prefixed.end(), ten.begin(), ten.end());
    // Searching for the prefix and the body together proves that they are adjacent, wherever in
    // the file the packet lies.
    EXPECT_NE(std::search(written.begin(), written.end(), prefixed.begin(), prefixed.end()),
              written.end());

    // Reopens the written bytes as a new container, which checks that the database's output can be
    // read as a whole and not only that the bytes occur in it.
    Stack back;
    ASSERT_EQ(back.openContainer(written), 0u);
    std::unique_ptr<QNIOStreamInf> body(QNIOStreamUtils::openTempStream());
    ASSERT_EQ(back.container->getMetadataReader().extract(kXmp, *body), 0u);
    // The body comes back as the ten bytes alone; the reader has taken off the four length bytes
    // found above.
    EXPECT_EQ(contentsOf(*body), ten);
    std::unique_ptr<QNIOStreamInf> modified(QNIOStreamUtils::openTempStream());
    ASSERT_EQ(back.container->getMetadataReader().extract(kExif, *modified), 0u);
    // The copy and the modify of the same item gave one packet, holding the old body and the
    // appended byte.
    EXPECT_EQ(contentsOf(*modified), (Bytes{7, 8, 9, 0xEE}));
}

}  // namespace metadatatest
