// The container and the image and plane sources over files from the test writer: image lists,
// overview, memory models, locked files, concurrent lookups and damaged files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "../reader/locks/LockTestSupport.h"
#include "ContainerTestSupport.h"
#include "QG3FilePlaneReader.h"
#include "QG3FilePlaneStore.h"
#include "QG3FilePlaneStoreClient.h"
#include "QG3FileSimpleContainer.h"
#include "QG3FileSimpleImageSource.h"
#include "QG3FileSimplePlaneSource.h"
#include "QG3PacketWriter.h"
#include "QG3PlanesetPacket.h"
#include "QG3Status.h"
#include "QNLockImage.h"

namespace containertest {

using namespace ContainerTest;

namespace {

// Sets an environment variable for one scope and restores what was there.
class EnvScope {
public:
    // A null `value` removes the variable for the scope; a string sets it, overwriting what was
    // there.
    EnvScope(const char* name, const char* value) : m_name(name) {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        // The old text is copied because a later `setenv` or `unsetenv` may invalidate the pointer
        // that `getenv` returned.
        if (m_had) m_old = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Puts back the old text, or removes the variable when it did not exist before, so the next
    // row or test starts from the environment this one found.
    ~EnvScope() {
        if (m_had) {
            setenv(m_name, m_old.c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }

private:
    // Kept as a pointer, not a copy: the name must outlive the scope, as a string literal does.
    const char* m_name;
    // Tells a variable that was unset from one set to an empty string, which `m_old` alone cannot.
    bool m_had = false;
    std::string m_old;
};

// Sets the process-wide threshold between the full and the partial memory model for one scope. It
// has to exist before the sources are opened, since the model is fixed by then. The end of the
// scope sets -1 and not the earlier value, so an inner scope would also end the effect of an outer
// one.
struct ThresholdScope {
    explicit ThresholdScope(int64_t bytes) {
        QG3FileSimplePlaneSource::setPartialThresholdForTesting(bytes);
    }
    ~ThresholdScope() { QG3FileSimplePlaneSource::setPartialThresholdForTesting(-1); }
};

// Reads every subblock through a client and compares its planes with what was written.
void expectAllSubblocks(QG3FileSimplePlaneSource& source, const QG4Test::Written& written,
                        bool shuffle = false) {
    // The caller owns the client. A failing ASSERT in this helper leaves only the helper, not the
    // test that called it.
    std::unique_ptr<QG3FilePlaneStoreClient> client(source.createFilePlaneStoreClient());
    ASSERT_NE(client, nullptr);
    const QG3ImageInfo& info = source.getImageInfo();
    std::vector<QG4Test::SubblockKey> keys;
    // Collects the key of each possible subblock from the image info, not from `written`, so
    // subblocks that were written without planes are read as well.
    for (uint8_t s = 0; s < info.getNumSubbands(); ++s) {
        const auto& sb = info.getSubband(s);
        for (uint32_t i = 0; i < uint32_t(sb.subblockRows) * sb.subblockColumns; ++i) {
            keys.push_back({s, i});
        }
    }
    // The fixed seed keeps the order the same from run to run. Reading out of order makes the
    // client jump between subbands, which an in-order pass does not do.
    if (shuffle) std::shuffle(keys.begin(), keys.end(), std::mt19937(11));
    const uint16_t bands = info.getNumBands();
    for (const auto& key : keys) {
        // Fresh for each subblock, so that planes left from the one before cannot pass as present.
        QG3SubblockData data;
        ASSERT_EQ(data.init(bands), 0u);
        ASSERT_EQ(client->getSubblockData(key.first, key.second, data, true), 0u);
        // A key that was never written is no error: the read above must still give status 0, and
        // the loop then expects each of its slots to be absent.
        const auto found = written.planes.find(key);
        // Each band has 32 plane slots, so an image of 3 bands has 96 to compare.
        for (uint32_t i = 0; i < uint32_t(bands) * 32; ++i) {
            const QG3PlaneData& got = data.getPlanes()[i];
            if (found == written.planes.end()) {
                ASSERT_FALSE(got.isPresent());
                continue;
            }
            const QG3PlaneData& want = found->second->getPlanes()[i];
            ASSERT_EQ(got.isPresent(), want.isPresent());
            if (!want.isPresent()) continue;
            // Lengths are compared before the bytes because `std::equal` below takes its range
            // from `got` alone and would run past the end of a shorter `want`.
            ASSERT_EQ(got.m_length, want.m_length);
            ASSERT_TRUE(std::equal(got.m_bytes, got.m_bytes + got.m_length, want.m_bytes))
                << int(key.first) << "." << key.second << " slot " << i;
        }
    }
}

// Small base options that the tests start from. Each call returns a new copy, so a test can change
// fields without touching another test.
QG4Test::Options styleTwo() {
    QG4Test::Options options;
    options.subblockSize = 8;
    options.levels = 2;
    return options;
}

}  // namespace

TEST(Container, ImageListOverviewAndVersions) {
    struct Row {
        const char* name;
        QG3Version version;
        bool contents;
        uint32_t overview;
        QG3ImageType kind;
        // -1 stands for no overview image.
        int32_t expectedOverview;
    };
    const Row rows[] = {
        {"QG4, no contents", QG3Version::getQG4Version(), false, 0, QG3_IMAGE_TYPE_QG4, -1},
        {"QG3 alpha version", QG3Version::getAlphaVersion(), false, 0, QG3_IMAGE_TYPE_QG3, -1},
        {"contents names image 0", QG3Version::getQG4Version(), true, 0, QG3_IMAGE_TYPE_QG4, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QG4Test::Options options = styleTwo();
        options.version = row.version;
        options.contents = row.contents;
        // Image 0 is set in each row, but only the row with `contents` expects it back: without a
        // contents packet the container reports -1.
        options.overviewImage = row.overview;
        Stack stack;
        ASSERT_EQ(stack.openContainer(writeFile(QG4Test::makeImage(20, 18, 1), options)), 0u);
        const QG3FileSimpleContainer& c = *stack.container;
        ASSERT_EQ(c.getImageList().size(), 1u);
        EXPECT_EQ(c.getImageList()[0].getType(), row.kind);
        EXPECT_FALSE(c.isMosaic());
        EXPECT_FALSE(c.hasQG2Data());
        EXPECT_EQ(c.getOverviewImageNumber(), row.expectedOverview);
        EXPECT_EQ(c.hasOverviewImage(), row.expectedOverview != -1);
        uint8_t version[4];
        c.getSourceVersion(version);
        // The last of the four version bytes carries the version letter.
        EXPECT_EQ(version[3], uint8_t(row.version.getLetter()));
        QG3ImageDesc desc;
        EXPECT_EQ(c.getImageDesc(0, desc), 0u);
        // The file holds only image 0, so number 9 must be refused as an argument.
        EXPECT_EQ(c.getImageDesc(9, desc), QN_STS_QG3_BAD_ARGUMENT);
        // A pointer that is neither null nor usable, never dereferenced. It shows that the failing
        // call itself sets the output to null; starting from null would prove nothing.
        QNIOStreamInf* qg2 = reinterpret_cast<QNIOStreamInf*>(1);
        EXPECT_EQ(c.createQG2DataStream(0, qg2), QN_STS_QG3_CORRUPT);
        EXPECT_EQ(qg2, nullptr);
        // The container has already been opened, and a second `initialize` is refused instead of
        // reading the packets again.
        EXPECT_EQ(stack.container->initialize(), QN_STS_QG3_BAD_CONTEXT);
    }
}

TEST(Container, TwoImagesMakeAMosaicAndKeepOpenDecidesTheStream) {
    QG4Test::Options first = styleTwo();
    QG4Test::Options second = styleTwo();
    // The two writer outputs are joined byte for byte. The second therefore takes image number 1
    // and leaves out its version, so that the joined file has two image numbers and one version.
    second.imageNumber = 1;
    second.writeVersion = false;
    Bytes file = writeFile(QG4Test::makeImage(20, 18, 1), first);
    const Bytes more = writeFile(QG4Test::makeImage(16, 16, 1, 3), second);
    file.insert(file.end(), more.begin(), more.end());
    for (bool keepOpen : {true, false}) {
        Stack stack;
        ASSERT_EQ(stack.openContainer(file, keepOpen), 0u);
        EXPECT_TRUE(stack.container->isMosaic());
        // With `keepOpen` false the container closes the stream once it has read its packets.
        EXPECT_EQ(stack.stream->isOpen(), keepOpen);
        // Image 1 is the second one written. Its width of 16 against the 20 of image 0 shows that
        // the right image was picked.
        ASSERT_EQ(stack.openSources(1), 0u);
        EXPECT_EQ(stack.image->getWidth(), 16u);
        // Opening the sources needs the stream again, and must leave it open or closed as it was
        // before.
        EXPECT_EQ(stack.stream->isOpen(), keepOpen);
    }
}

namespace {

// A packet of type 7 holding `body` as an embedded QG2 file of the image number.
Bytes qg2Packet(uint32_t imageNumber, const Bytes& body) {
    std::unique_ptr<QNIOStreamInf> out(QNIOStreamUtils::openTempStream());
    QNIOStreamWriter<true> writer(*out);
    const QG3PacketType type(QG3_PACKET_QG2, 0, 0, imageNumber, 0, 0);
    // `writeBeginPacket` fills in both positions and `writeEndPacket` needs them once the body is
    // known, so the body has to be written between the two calls.
    int64_t lengthPosition = 0, bodyStart = 0;
    EXPECT_EQ(QG3PacketWriter::writeBeginPacket(writer, type, lengthPosition, bodyStart), 0u);
    out->write(body.data(), uint32_t(body.size()));
    EXPECT_EQ(QG3PacketWriter::writeEndPacket(writer, type, lengthPosition, bodyStart), 0u);
    return contentsOf(*out);
}

}  // namespace

// Embedded QG2 images: listed with their kind (the first packet of a number decides it) and
// served as a window on their bytes.
TEST(Container, EmbeddedQG2Windows) {
    Bytes file = writeFile(QG4Test::makeImage(20, 18, 1), styleTwo());
    const Bytes body = {'q', 'g', '2', ' ', 'f', 'i', 'l', 'e'};
    // Number 2 is new and gets its own list entry. Number 0 already belongs to the QG4 image, so
    // its packet adds none: the list has 2 entries, not 3, and entry 0 keeps its type.
    for (uint32_t number : {2u, 0u}) {
        const Bytes packet = qg2Packet(number, body);
        file.insert(file.end(), packet.begin(), packet.end());
    }
    Stack stack;
    // Opened without keeping the stream open, so the window has to work on a stream that starts
    // out closed.
    ASSERT_EQ(stack.openContainer(file, false), 0u);
    const QG3FileSimpleContainer& c = *stack.container;
    ASSERT_EQ(c.getImageList().size(), 2u);
    EXPECT_EQ(c.getImageList()[0].getType(), QG3_IMAGE_TYPE_QG4);
    EXPECT_EQ(c.getImageList()[1].getType(), QG3_IMAGE_TYPE_QG2);
    EXPECT_TRUE(c.hasQG2Data());
    QNIOStreamInf* window = nullptr;
    ASSERT_EQ(c.createQG2DataStream(2, window), 0u);
    ASSERT_NE(window, nullptr);
    if (!window->isOpen()) window->open();
    // Four bytes more than the body. The packet for number 0 follows in the file, so a window
    // without an end would fill all 12 bytes; a correct one returns 8.
    Bytes got(body.size() + 4);
    EXPECT_EQ(window->read(got.data(), uint32_t(got.size())), body.size());
    // Drops the four spare bytes so that the comparison covers only the body.
    got.resize(body.size());
    EXPECT_EQ(got, body);
    QNIOStreamUtils::closeStream(window);
    // Closing the window must also leave the container's stream closed, as it was before.
    EXPECT_FALSE(stack.stream->isOpen());
}

// A planeset style without a reader fails the plane source instead of leaving it unindexed.
TEST(Container, UnknownPlanesetStyleFailsThePlaneSource) {
    // The intact file is opened first, only to learn where the style byte lies; the changed copy
    // is then opened in a new stack.
    Bytes file = writeFile(QG4Test::makeImage(20, 18, 1), styleTwo());
    {
        Stack stack;
        ASSERT_EQ(stack.openContainer(file), 0u);
        QG3Packet* packet = nullptr;
        ASSERT_EQ(stack.container->db_findSinglePacket(
                      QG3PacketType(QG3_PACKET_PLANESET, 0, 0, 0, 255, 255), packet),
                  0u);
        // The style byte lies nine bytes before the planeset data. Checking for the old value 2
        // guards that distance: if the layout moves, the test stops here instead of changing some
        // other byte.
        const int64_t styleAt = static_cast<QG3PlanesetPacket*>(packet)->getDataStart() - 9;
        ASSERT_EQ(file[size_t(styleAt)], 2);
        file[size_t(styleAt)] = 1;
    }
    Stack stack;
    // The container still opens, since the packet itself is well formed. The style is refused only
    // when the sources are opened.
    ASSERT_EQ(stack.openContainer(file), 0u);
    EXPECT_EQ(stack.openSources(), QN_STS_QG3_FORMAT);
}

TEST(Container, SourcesReportTheImage) {
    QG4Test::Options options = styleTwo();
    options.levels = 3;
    Stack stack;
    // Both sides are odd, so that the level sizes below show how halves are rounded.
    ASSERT_EQ(stack.open(writeFile(QG4Test::makeImage(41, 23, 3), options)), 0u);
    const QG3FileSimpleImageSource& image = *stack.image;
    EXPECT_EQ(image.getWidth(), 41u);
    EXPECT_EQ(image.getHeight(), 23u);
    EXPECT_FALSE(image.isCropped());
    EXPECT_FALSE(image.isScaled());
    EXPECT_EQ(image.getNumLevels(), 3u);
    EXPECT_EQ(image.getNumBands(), 3u);
    // One byte for each sample: 41 * 23 * 3 = 2829, whatever the size of the file itself.
    EXPECT_EQ(image.getNominalFileSize(), 41u * 23u * 3u);
    EXPECT_FALSE(image.hasGeoData());
    uint32_t w = 0, h = 0;
    // Halves round up: 41 / 2 = 20.5 gives 21 and 23 / 2 = 11.5 gives 12.
    ASSERT_EQ(image.getDimsAtLevel(1, w, h), 0u);
    EXPECT_EQ(w, 21u);
    EXPECT_EQ(h, 12u);
    EXPECT_EQ(stack.image->initialize(), QN_STS_QG3_BAD_CONTEXT);
    // The file was written without a lock, so there is no security packet to return.
    EXPECT_EQ(stack.planes->getSecurityPacket(), nullptr);
    EXPECT_EQ(stack.planes->getImageInfo().getPlanesetStyle(), QG3_PLANESET_STYLE_DATA_FIRST);

    // The constructor takes any image number; an image that the container does not have shows up
    // only in `initialize`.
    QG3FileSimpleImageSource missing(*stack.container, 4);
    EXPECT_EQ(missing.initialize(), QN_STS_QG3_BAD_CONTEXT);
}

// Sizes and levels relative to the support: a cropped image reports its rectangle and fewer
// levels, an uncropped one at a non-zero support scale all its levels but fewer virtual ones.
TEST(Container, SupportRelativeSizesAndLevels) {
    struct Row {
        const char* name;
        // Left, top, right and bottom, with the last column and row included: {4, 2, 35, 27} is 35
        // - 4 + 1 = 32 wide and 27 - 2 + 1 = 26 high.
        QNIGeomRect<int, true> support;
        int8_t scale;
        uint32_t width, height;
        bool cropped, scaled;
        // The file is written with 3 levels. Support scale 1 takes one off the virtual count, 3 -
        // 1 = 2, in both scaled rows, but off `levels` only where the image is cropped too.
        uint8_t levels, virtualLevels;
    };
    const Row rows[] = {
        {"cropped", {4, 2, 35, 27}, 0, 32, 26, true, false, 3, 3},
        {"scaled", {0, 0, 39, 29}, 1, 40, 30, false, true, 3, 2},
        {"cropped and scaled", {2, 2, 33, 21}, 1, 32, 20, true, true, 2, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QG4Test::Options options = styleTwo();
        options.levels = 3;
        options.support = row.support;
        options.supportScale = row.scale;
        Stack stack;
        ASSERT_EQ(stack.open(writeFile(QG4Test::makeImage(40, 30, 1), options)), 0u);
        const QG3FileSimpleImageSource& image = *stack.image;
        EXPECT_EQ(image.getWidth(), row.width);
        EXPECT_EQ(image.getHeight(), row.height);
        // The original size and level count ignore the support, so they are the same in each row.
        EXPECT_EQ(image.getOriginalWidth(), 40u);
        EXPECT_EQ(image.isCropped(), row.cropped);
        EXPECT_EQ(image.isScaled(), row.scaled);
        EXPECT_EQ(image.getNumLevels(), row.levels);
        EXPECT_EQ(image.getVirtualNumLevels(), row.virtualLevels);
        EXPECT_EQ(image.getOriginalNumLevels(), 3u);
        QNIGeomRect<int, true> out;
        // The whole image, relative to its support, stays itself at level 0.
        const QNIGeomRect<int, true> whole{0, 0, int(row.width) - 1, int(row.height) - 1};
        ASSERT_EQ(image.projectToScale(whole, 0, out), 0u);
        EXPECT_EQ(out, whole);
    }
}

// The environment, the constructed model and the estimate against the threshold; the partial
// model only for a data-first planeset in pipe order. Runs on one thread: it sets process-wide
// state.
TEST(Container, MemoryModelRules) {
    struct Row {
        const char* name;
        // Null removes the variable for the row, so a value set in the calling shell cannot change
        // the result.
        const char* env;
        QG3MemoryModel constructed;
        QG3PlanesetStyle style;
        int64_t thresholdBelowEstimate;  // threshold = estimate + this
        QG3MemoryModel expected;
    };
    // Where the variable is expected to win, the other inputs point the other way. With "partia"
    // both the constructed model and a threshold equal to the estimate would give full, so partial
    // can only come from the variable. In the "fullest" row the constructed model is partial and
    // the estimate is above the threshold, yet full is expected.
    const Row rows[] = {
        {"estimate above threshold", nullptr, QG3_MEMORY_MODEL_DEFAULT,
         QG3_PLANESET_STYLE_DATA_FIRST, -1, QG3_MEMORY_MODEL_PARTIAL},
        {"estimate equal to threshold", nullptr, QG3_MEMORY_MODEL_DEFAULT,
         QG3_PLANESET_STYLE_DATA_FIRST, 0, QG3_MEMORY_MODEL_FULL},
        {"constructed full", nullptr, QG3_MEMORY_MODEL_FULL, QG3_PLANESET_STYLE_DATA_FIRST, -1,
         QG3_MEMORY_MODEL_FULL},
        {"env partial prefix", "partia", QG3_MEMORY_MODEL_FULL, QG3_PLANESET_STYLE_DATA_FIRST, 0,
         QG3_MEMORY_MODEL_PARTIAL},
        {"env partial on interleaved", "partial", QG3_MEMORY_MODEL_FULL,
         QG3_PLANESET_STYLE_INTERLEAVED, 0, QG3_MEMORY_MODEL_FULL},
        {"env longer full", "fullest", QG3_MEMORY_MODEL_PARTIAL, QG3_PLANESET_STYLE_DATA_FIRST, -1,
         QG3_MEMORY_MODEL_FULL},
        {"env default estimates", "default", QG3_MEMORY_MODEL_FULL, QG3_PLANESET_STYLE_DATA_FIRST,
         -1, QG3_MEMORY_MODEL_PARTIAL},
        {"env unknown keeps partial", "xyz", QG3_MEMORY_MODEL_PARTIAL,
         QG3_PLANESET_STYLE_DATA_FIRST, 0, QG3_MEMORY_MODEL_PARTIAL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QG4Test::Options options = styleTwo();
        options.style = row.style;
        QG4Test::Written written;
        Bytes file = writeFile(QG4Test::makeImage(30, 26, 2), options, &written);
        Stack stack;
        ASSERT_EQ(stack.openContainer(file), 0u);
        int64_t estimate = 0;
        // The estimate needs only an opened container, so it can be used to place the threshold
        // before a plane source exists.
        ASSERT_EQ(
            QG3FileSimplePlaneSource::getMemoryUsageForFullTable(*stack.container, 0, estimate),
            0u);
        const QG3ImageInfo& info = *written.info;
        // Eight bytes for each slot, with 2 bands of 32 planes in a subblock, plus a share for
        // each plane record. With 10 subblocks and 100 records that is 640 * 8 + 100 * 3.4 / 2 =
        // 5290, and 17104 with the constant. The sum is cut to a whole number before the constant
        // is added; keep that order, since the comparison is exact.
        EXPECT_EQ(estimate, int64_t(double(info.getTotalNumSubblocks() * 2 * 32) * 8.0 +
                                    double(written.planeRecords) * 3.4 / 2.0) +
                                11814);
        // The variable and the threshold must both be set before `openSources`, where the model is
        // chosen.
        EnvScope env("QN_QG3_MEMORY_MODEL", row.env);
        ThresholdScope threshold(estimate + row.thresholdBelowEstimate);
        ASSERT_EQ(stack.openSources(0, row.constructed), 0u);
        EXPECT_EQ(stack.planes->getMemoryModel(), row.expected);
        // The model may change how planes are found but not what is read, so the same planes are
        // expected in each row.
        expectAllSubblocks(*stack.planes, written, true);
    }
}

TEST(Container, BufferedClientsFromTheEnvironment) {
    QG4Test::Written written;
    Bytes file = writeFile(QG4Test::makeImage(33, 30, 3), styleTwo(), &written);
    // The cast gives both list elements one type; a bare `nullptr` beside "1" would not compile
    // here.
    for (const char* value : {static_cast<const char*>(nullptr), "1"}) {
        EnvScope env("QG3_USE_STREAM_BUFFERS", value);
        // An estimate above 0 is enough to select the partial model, which is checked below.
        ThresholdScope threshold(0);
        Stack stack;
        ASSERT_EQ(stack.open(file), 0u);
        EXPECT_EQ(stack.planes->getMemoryModel(), QG3_MEMORY_MODEL_PARTIAL);
        std::unique_ptr<QG3FilePlaneStoreClient> client(stack.planes->createFilePlaneStoreClient());
        // With the variable set, the reader has one buffer for each subband and one more; without
        // it, a single buffer.
        EXPECT_EQ(client->getReader().getNumBuffers(),
                  value ? stack.planes->getImageInfo().getNumSubbands() + 1u : 1u);
        // Read in order and then shuffled: buffers that keep their own positions must give the
        // same bytes when the reads jump about.
        expectAllSubblocks(*stack.planes, written);
        expectAllSubblocks(*stack.planes, written, true);
    }
}

// Locked planes come back deciphered with the right password; a wrong or missing one fails.
TEST(Container, LockedFilesDecipher) {
    using namespace LockTest;
    QNLockImage lock;
    lock.setKeyProviderType(KeyProvider::TYPE_PASSWORD);
    QG4Test::Options options = styleTwo();
    options.lock = &lock;
    QG4Test::Written written;
    Bytes file;
    {
        // The provider covers the writing only. Each later block registers its own, so the
        // password used for reading is independent of the one used for writing.
        Registered provider(new ScriptedProvider("secret"));
        file = writeFile(QG4Test::makeImage(24, 20, 2), options, &written);
    }
    // Stops here if nothing was written, since the opens below would otherwise fail for another
    // reason than the password.
    ASSERT_FALSE(file.empty());
    {
        Registered provider(new ScriptedProvider("secret"));
        Stack stack;
        ASSERT_EQ(stack.open(file), 0u);
        ASSERT_NE(stack.planes->getSecurityPacket(), nullptr);
        std::unique_ptr<QG3FilePlaneStoreClient> client(stack.planes->createFilePlaneStoreClient());
        // The client works with the lock of the security packet, not with one of its own.
        EXPECT_EQ(client->getLock(), stack.planes->getSecurityPacket()->getLock());
        expectAllSubblocks(*stack.planes, written);
    }
    // The empty string plays the part of the missing password.
    for (const char* password : {"wrong", ""}) {
        Registered provider(new ScriptedProvider(password));
        Stack stack;
        // Opening succeeds even with a wrong password; the refusal comes only when planes are
        // read.
        ASSERT_EQ(stack.open(file), 0u);
        std::unique_ptr<QG3FilePlaneStoreClient> client(stack.planes->createFilePlaneStoreClient());
        // Stays 0 if no read fails, and the check after the loop then reports that. The loop stops
        // at the first failure so that a later read cannot replace its status.
        QNStatus status = 0;
        for (const auto& entry : written.planes) {
            QG3SubblockData data;
            ASSERT_EQ(data.init(2), 0u);
            status = client->getSubblockData(entry.first.first, entry.first.second, data, true);
            if (status != 0) break;
        }
        EXPECT_EQ(status, QN_STS_QG3_SECURITY) << password;
    }
}

// Lookups and subblock reads of one container from several threads, each with its own client.
TEST(Container, ConcurrentLookupsAndReads) {
    QG4Test::Written written;
    // Declared before the stack, so it is set when the sources open and reset only after they are
    // gone.
    ThresholdScope threshold(0);
    Stack stack;
    ASSERT_EQ(stack.open(writeFile(QG4Test::makeImage(40, 36, 2), styleTwo(), &written)), 0u);
    ASSERT_EQ(stack.planes->getMemoryModel(), QG3_MEMORY_MODEL_PARTIAL);
    std::vector<std::thread> threads;
    // Threads only count their failures; the main thread checks the sum after joining. The counter
    // is atomic because all of them may raise it at once.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop changes it while the thread is already
        // running. The rest is shared by reference and outlives the threads through the joins
        // below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                QG3Packet* packet = nullptr;
                const auto any = QG3PacketType::ANY_SUBTYPE;
                if (stack.container->db_findSinglePacket(
                        QG3PacketType(QG3_PACKET_HEADER, any, any, 0, 255, 255), packet) != 0 ||
                    packet == nullptr) {
                    ++failures;
                }
            }
            // The container and plane source are shared, but each thread creates its own client.
            std::unique_ptr<QG3FilePlaneStoreClient> client(
                stack.planes->createFilePlaneStoreClient());
            // Seeded with the thread number: the threads read different sequences, and each
            // sequence is the same in the next run.
            std::mt19937 rng(t);
            for (int i = 0; i < 200; ++i) {
                auto it = written.planes.begin();
                // The threads only read the map, so it needs no lock. It must not be empty, or the
                // remainder would divide by zero.
                std::advance(it, rng() % written.planes.size());
                QG3SubblockData data;
                data.init(2);
                // Only the first slot is checked here, and only for presence; `expectAllSubblocks`
                // is the helper that compares bytes.
                if (client->getSubblockData(it->first.first, it->first.second, data, true) != 0 ||
                    data.getPlanes()[0].isPresent() != it->second->getPlanes()[0].isPresent()) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

namespace {

// Opens, indexes and reads every subblock of a file, whatever its state: the first failing
// status, or 0 when everything read.
QNStatus readEverything(const Bytes& file, uint16_t bands) {
    Stack stack;
    // Each step needs the one before it, so the first failing status ends the run and is returned
    // unchanged.
    if (QNStatus status = stack.openContainer(file)) return status;
    if (QNStatus status = stack.openSources()) return status;
    std::unique_ptr<QG3FilePlaneStoreClient> client(stack.planes->createFilePlaneStoreClient());
    if (!client) return QN_STS_QG3_OUT_OF_MEMORY;
    // The counts come from the file as read, damage included. Plane contents are not compared, so
    // damage that still reads through counts as success.
    const QG3ImageInfo& info = stack.planes->getImageInfo();
    for (uint8_t s = 0; s < info.getNumSubbands(); ++s) {
        const auto& sb = info.getSubband(s);
        for (uint32_t i = 0; i < uint32_t(sb.subblockRows) * sb.subblockColumns; ++i) {
            QG3SubblockData data;
            // The band count comes from the caller and stays the same even if the damaged file
            // states another.
            if (QNStatus status = data.init(bands)) return status;
            if (QNStatus status = client->getSubblockData(s, i, data, true)) return status;
        }
    }
    return QN_STS_SUCCESS;
}

// A refusal of a damaged file: a container code with its text and the place it names.
void expectRefusal(QNStatus status, const std::string& what) {
    // The status must lie in the range of container codes, so an error from another layer that
    // leaks through fails the test.
    EXPECT_GE(status, QN_STS_QG3_READ) << what;
    EXPECT_LE(status, QN_STS_QG3_CORRUPT) << what;
    EXPECT_STRNE(getRawStatusString(status), "unknown status") << what;
    // The long text must have a part in brackets after the message, which names the place of the
    // damage.
    const std::string text = getLastStatusString(status);
    EXPECT_NE(text.find(" ("), std::string::npos) << what << ": " << text;
}

}  // namespace

// Clients of a locked image on several threads share the security packet's lock.
TEST(Container, ConcurrentLockedReads) {
    using namespace LockTest;
    QNLockImage lock;
    lock.setKeyProviderType(KeyProvider::TYPE_PASSWORD);
    QG4Test::Options options = styleTwo();
    options.lock = &lock;
    QG4Test::Written written;
    // Serves both the writing and the threads. Declared before the stack, it goes away only after
    // the stack has been destroyed.
    Registered provider(new ScriptedProvider("shared"));
    Stack stack;
    ASSERT_EQ(stack.open(writeFile(QG4Test::makeImage(32, 28, 1), options, &written)), 0u);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            std::unique_ptr<QG3FilePlaneStoreClient> client(
                stack.planes->createFilePlaneStoreClient());
            // All threads walk the same subblocks in the same order, which makes them likely to
            // use the shared lock at the same time.
            for (const auto& entry : written.planes) {
                QG3SubblockData data;
                data.init(1);
                if (client->getSubblockData(entry.first.first, entry.first.second, data, true) !=
                    0) {
                    ++failures;
                    // After a failed read the planes hold nothing worth comparing, so the subblock
                    // counts as one failure.
                    continue;
                }
                // The image has one band, hence 32 slots.
                for (uint32_t p = 0; p < 32; ++p) {
                    const QG3PlaneData& got = data.getPlanes()[p];
                    const QG3PlaneData& want = entry.second->getPlanes()[p];
                    // Presence is compared first; the bytes are looked at only when both sides
                    // have the plane.
                    if (got.isPresent() != want.isPresent() ||
                        (want.isPresent() &&
                         !std::equal(got.m_bytes, got.m_bytes + got.m_length, want.m_bytes))) {
                        ++failures;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// A file with any byte set to 00 or FF, or any four bytes to FF FF FF FF (a 32-bit field at its
// maximum), reads whole or is refused with a container status, in both memory models.
TEST(Container, TruncatedFilesGiveStatuses) {
    const std::vector<Bytes> patterns = {{0x00}, {0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}};
    for (QG3PlanesetStyle style : {QG3_PLANESET_STYLE_DATA_FIRST, QG3_PLANESET_STYLE_INTERLEAVED}) {
        QG4Test::Options options = styleTwo();
        options.style = style;
        options.mseStored = true;
        const Bytes file = writeFile(QG4Test::makeImage(12, 10, 2), options);
        // Threshold 0 asks for the partial model and -1 goes back to the usual threshold. An
        // interleaved planeset uses the full model either way.
        for (int64_t threshold : {int64_t(0), int64_t(-1)}) {
            ThresholdScope scope(threshold);
            for (const Bytes& pattern : patterns) {
                // The last position is the one where the pattern ends on the last byte: in a file
                // of 100 bytes, four bytes go in at 0 to 96.
                for (size_t at = 0; at + pattern.size() <= file.size(); ++at) {
                    Bytes damaged = file;
                    std::copy(pattern.begin(), pattern.end(), damaged.begin() + long(at));
                    // The bytes may already have these values; the file is then undamaged and
                    // shows nothing.
                    if (damaged == file) continue;
                    const QNStatus status = readEverything(damaged, 2);
                    // Success is allowed: a changed byte inside plane data, for example, need not
                    // break the structure of the file.
                    if (status != 0) {
                        expectRefusal(status, std::to_string(pattern.size()) + " bytes at " +
                                                  std::to_string(at) + " set to " +
                                                  std::to_string(pattern[0]));
                    }
                }
            }
        }
    }
}

// A file cut at any byte is refused, in both memory models: no cut leaves a whole image.
TEST(Container, CutFilesGiveStatuses) {
    for (QG3PlanesetStyle style : {QG3_PLANESET_STYLE_DATA_FIRST, QG3_PLANESET_STYLE_INTERLEAVED}) {
        QG4Test::Options options = styleTwo();
        options.style = style;
        options.mseStored = true;
        const Bytes file = writeFile(QG4Test::makeImage(12, 10, 2), options);
        for (int64_t threshold : {int64_t(0), int64_t(-1)}) {
            ThresholdScope scope(threshold);
            // Starts with an empty file and ends one byte short of the whole one, which is left
            // out because it reads without error.
            for (size_t cut = 0; cut < file.size(); ++cut) {
                const QNStatus status =
                    readEverything(Bytes(file.begin(), file.begin() + long(cut)), 2);
                EXPECT_NE(status, 0u) << "cut at " << cut << " of " << file.size();
                // A status of 0 has already been reported by the line above; checking it as a
                // refusal would only add misleading failures.
                if (status != 0) expectRefusal(status, "cut at " + std::to_string(cut));
            }
        }
    }
}

// Writes the seeds of the container fuzz target (run with --gtest_also_run_disabled_tests).
TEST(Container, DISABLED_WriteFuzzSeeds) {
    // The directory must already exist, because `fopen` does not create it; the assertion below
    // prints the path if the open fails.
    const std::string dir = std::string(QN_TEST_SOURCE_DIR) + "/../../../fuzz/corpus/qg3container/";
    struct Seed {
        // Also the name of the seed file.
        const char* name;
        QG3PlanesetStyle style;
        QG3PlanesetOrder order;
        bool mse;
        bool contents;
        bool minor0;
    };
    // The seeds differ in style, order and optional parts, so that a fuzzer starts with inputs
    // that reach different branches of the reader.
    const Seed seeds[] = {
        {"data_first_pipe", QG3_PLANESET_STYLE_DATA_FIRST, QG3_PLANESET_ORDER_PIPE, false, false,
         false},
        {"interleaved_subband", QG3_PLANESET_STYLE_INTERLEAVED, QG3_PLANESET_ORDER_SBCP, true,
         false, false},
        {"contents_mse", QG3_PLANESET_STYLE_DATA_FIRST, QG3_PLANESET_ORDER_PIPE, true, true, false},
        {"minor0_data_first", QG3_PLANESET_STYLE_DATA_FIRST, QG3_PLANESET_ORDER_PIPE, false, false,
         true},
    };
    for (const Seed& seed : seeds) {
        QG4Test::Options options = styleTwo();
        options.style = seed.style;
        options.order = seed.order;
        options.mseStored = seed.mse;
        options.contents = seed.contents;
        options.planesetMinor0 = seed.minor0;
        const Bytes file = writeFile(QG4Test::makeImage(12, 9, 2), options);
        ASSERT_FALSE(file.empty());
        // Opening with "wb" replaces a seed from an earlier run and writes the bytes without
        // newline translation.
        FILE* out = std::fopen((dir + seed.name).c_str(), "wb");
        ASSERT_NE(out, nullptr) << dir;
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
    }
}

}  // namespace containertest
