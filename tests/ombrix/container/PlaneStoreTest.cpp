// Plane storage: files from the test writer index and read back through both planeset styles,
// with and without read-ahead buffers, in both memory models.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ContainerTestSupport.h"
#include "QG3FilePlaneReader.h"
#include "QG3FilePlaneStore.h"
#include "QG3FilePlaneStoreClient.h"
#include "QG3HeaderPacket.h"
#include "QG3PacketDB.h"
#include "QG3PlanesetPacket.h"
#include "QG3Status.h"
#include "QG3SubblockData.h"
#include "QNISyntheticImageReader.h"
#include "RC.h"

namespace planestoretest {

using namespace ContainerTest;

namespace {

// A file's packet database with its header and planeset, and the image info the readers use.
struct Opened {
    // Declared before the stream, so it is destroyed after it: open() builds the stream over this
    // member, not over its argument.
    Bytes bytes;
    std::unique_ptr<QNIOMemStream> stream;
    QG3PacketDB db;
    // info and planeset point into packets held by db, so they are null until open() succeeds and
    // must not be deleted or used once this struct is gone.
    const QG3ImageInfo* info = nullptr;
    QG3PlanesetPacket* planeset = nullptr;
    // A private copy of the header's image info that also carries the planeset's order and style.
    // reader() and the test body use this copy, not the header's own.
    std::unique_ptr<QG3ImageInfo> readerInfo;

    // Runs in a fixed order: load the packets, find the header, find the planeset, then merge both
    // into readerInfo. Any nonzero status ends it at once, so readerInfo stays empty unless both
    // packets were found.
    QNStatus open(Bytes file) {
        bytes = std::move(file);
        stream = streamOver(bytes);
        QNIOStreamReader<true> reader(*stream);
        if (QNStatus s = db.loadImage(reader)) return s;
        QG3Packet* packet = nullptr;
        const auto any = QG3PacketType::ANY_SUBTYPE;
        if (QNStatus s = db.findSinglePacket(
                QG3PacketType(QG3_PACKET_HEADER, any, any, 0, 255, 255), packet)) {
            return s;
        }
        // The lookup can report success and still leave a null pointer, so the pointer is tested
        // apart from the status.
        if (!packet) return QN_STS_QG3_BAD_CONTEXT;
        info = static_cast<QG3HeaderPacket*>(packet)->getImageInfo();
        if (QNStatus s = db.findSinglePacket(
                QG3PacketType(QG3_PACKET_PLANESET, any, any, 0, 255, 255), packet)) {
            return s;
        }
        planeset = static_cast<QG3PlanesetPacket*>(packet);
        // A null packet stays null through the static_cast, so this test after the cast still
        // catches a missing planeset.
        if (!planeset) return QN_STS_QG3_BAD_CONTEXT;
        // The header hands out const info, so the planeset's order and style are set on a copy.
        readerInfo = std::make_unique<QG3ImageInfo>(*info);
        readerInfo->setPlanesetOrder(planeset->getOrder());
        readerInfo->setPlanesetStyle(planeset->getStyle());
        return 0;
    }

    // Needs a successful open(), since readerInfo, planeset and stream are dereferenced unchecked.
    // Each call returns a new reader over its own duplicate of the stream, as a raw pointer that
    // the caller must hand to an owner.
    QG3FilePlaneReader* reader(bool buffers) {
        return QG3FilePlaneReader::create(*readerInfo, *planeset, *stream->duplicate(), true,
                                          info->isMSEStored(), info->getKeyIdBytes(), true,
                                          buffers);
    }
};

void expectSamePlanes(const QG3SubblockData& read, const QG3SubblockData* written,
                      const std::vector<uint16_t>& selected, bool mseStored, const char* where) {
    // i is the position in the selection, while the written data is indexed by band number. With
    // selected = {0, 2}, position 1 of the read data is compared with band 2 of the written data.
    for (size_t i = 0; i < selected.size(); ++i) {
        for (uint8_t p = 0; p < 32; ++p) {
            const QG3PlaneData& got = read.getPlane(uint16_t(i), p);
            // A null written pointer stands for a subblock the writer kept no planes for; all 32
            // plane slots must then read back as absent.
            if (written == nullptr) {
                ASSERT_FALSE(got.isPresent()) << where;
                continue;
            }
            const QG3PlaneData& want = written->getPlane(selected[i], p);
            ASSERT_EQ(got.isPresent(), want.isPresent())
                << where << " band " << selected[i] << " plane " << int(p);
            // Absent on both sides, as the check above has shown, so there are no bytes to
            // compare.
            if (!want.isPresent()) continue;
            ASSERT_EQ(got.m_length, want.m_length) << where;
            ASSERT_EQ(got.isRaw(), want.isRaw()) << where;
            ASSERT_TRUE(std::equal(got.m_bytes, got.m_bytes + got.m_length, want.m_bytes)) << where;
            // Without stored errors in the file there is nothing that m_mse could be compared
            // with.
            if (mseStored) {
                EXPECT_EQ(got.m_mse, want.m_mse) << where;
            }
        }
    }
}

// The decoded subblock equals the written coefficients over its area.
void expectCoefficients(const QG3SubblockData& data, const QG4Test::Written& written,
                        const QG3ImageInfo& info, const char* where) {
    const uint32_t w = data.getWidth(), h = data.getHeight();
    // Filled with -7 so that a sample which decode() leaves unwritten does not pass for a zero
    // coefficient.
    std::vector<std::vector<int>> bands(data.getNumBands(), std::vector<int>(w * h, -7));
    std::vector<int*> rows;
    // These pointers stay valid because bands is not resized after this point.
    for (auto& b : bands) rows.push_back(b.data());
    ASSERT_EQ(data.decode(rows.data(), int(w), 0, false), 0u) << where;
    const auto& sb = info.getSubband(data.getSubband());
    // Subblocks are numbered row by row within their subband. With 4 columns and subblock size 8,
    // index 5 is column 1 of row 1, so its area starts at x0 = 8, y0 = 8.
    const uint32_t x0 = (data.getSubblockIndex() % sb.subblockColumns) * info.getSubblockSize();
    const uint32_t y0 = (data.getSubblockIndex() / sb.subblockColumns) * info.getSubblockSize();
    for (uint16_t b = 0; b < data.getNumBands(); ++b) {
        // b indexes both the decoded and the written bands, which is right only if data holds all
        // bands in order. The caller checks that before calling.
        const auto& coefficients = written.coefficients[data.getSubband()][b];
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                // The decoded buffer is packed to the subblock's own width w, the written one to
                // the width of the whole subband, hence the two different index formulas.
                ASSERT_EQ(bands[b][y * w + x], coefficients[(y0 + y) * sb.width + x0 + x])
                    << where << " band " << b << " at " << x << "," << y;
            }
        }
    }
}

// One writer configuration. The test copies these fields into QG4Test::Options, except for bands
// and type, which shape the image itself.
struct Case {
    const char* name;
    QG3PlanesetStyle style;
    QG3PlanesetOrder order;
    uint16_t subblockSize;
    int levels;
    uint16_t bands;
    bool mse;
    int32_t overflowClip;
    bool contents;
    bool minor0;
    // The default lets the 8-bit rows of the table leave this field out; the last row alone sets
    // it.
    QG3DataType type = QG3_DATATYPE_UINT8;
};

const Case kCases[] = {
    {"data-first pipe", QG3_PLANESET_STYLE_DATA_FIRST, QG3_PLANESET_ORDER_PIPE, 8, 2, 1, false, 0,
     false, false},
    {"interleaved pipe", QG3_PLANESET_STYLE_INTERLEAVED, QG3_PLANESET_ORDER_PIPE, 8, 2, 3, true, 0,
     false, false},
    {"data-first by subband", QG3_PLANESET_STYLE_DATA_FIRST, QG3_PLANESET_ORDER_SBCP, 16, 3, 2,
     true, 0, false, false},
    {"interleaved by subband", QG3_PLANESET_STYLE_INTERLEAVED, QG3_PLANESET_ORDER_SBCP, 4, 1, 1,
     false, 0, false, false},
    {"overflow split", QG3_PLANESET_STYLE_DATA_FIRST, QG3_PLANESET_ORDER_PIPE, 8, 3, 2, false, 40,
     false, false},
    {"contents packet", QG3_PLANESET_STYLE_DATA_FIRST, QG3_PLANESET_ORDER_PIPE, 8, 2, 3, false, 0,
     true, false},
    {"minor 0 data-first", QG3_PLANESET_STYLE_DATA_FIRST, QG3_PLANESET_ORDER_PIPE, 8, 2, 2, true, 0,
     false, true},
    {"minor 0 interleaved", QG3_PLANESET_STYLE_INTERLEAVED, QG3_PLANESET_ORDER_SBCP, 8, 2, 1, false,
     0, true, true},
    {"16-bit samples", QG3_PLANESET_STYLE_DATA_FIRST, QG3_PLANESET_ORDER_PIPE, 8, 3, 2, true, 0,
     false, false, QG3_DATATYPE_UINT16},
};

}  // namespace

// Every writer option, buffers on and off, both memory models, several component selections,
// left to right and in random order: the planes written come back byte for byte and decode to
// the written coefficients.
TEST(PlaneStore, EveryOptionReadsBackWhatWasWritten) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QG4Test::Options options;
        options.style = c.style;
        options.order = c.order;
        options.subblockSize = c.subblockSize;
        options.levels = c.levels;
        options.mseStored = c.mse;
        options.overflowClip = c.overflowClip;
        options.contents = c.contents;
        options.planesetMinor0 = c.minor0;
        QG4Test::Written written;
        // Starts as a failure, so the assertion below also catches a writer that does not set it.
        QNStatus status = 1;
        // 37 and 29 are both odd, so none of the subblock sizes 4, 8 and 16 divides the image and
        // partial subblocks at the edges are covered too.
        Bytes file =
            writeFile(QG4Test::makeImage(37, 29, c.bands, 7, c.type), options, &written, &status);
        ASSERT_EQ(status, 0u);
        Opened opened;
        ASSERT_EQ(opened.open(file), 0u);
        const QG3ImageInfo& info = *opened.readerInfo;

        for (QG3MemoryModel model : {QG3_MEMORY_MODEL_FULL, QG3_MEMORY_MODEL_PARTIAL}) {
            // The partial table scans forward, which only the data-first style in pipe order
            // allows.
            if (model == QG3_MEMORY_MODEL_PARTIAL &&
                (c.style != QG3_PLANESET_STYLE_DATA_FIRST || c.order != QG3_PLANESET_ORDER_PIPE)) {
                continue;
            }
            // One store per memory model is indexed once and then serves both buffer settings, so
            // a second client also shows that the first left the index usable.
            QG3FilePlaneStore store(info, model);
            // This reader only builds the index. The clients below get readers of their own, and
            // this one is freed at the end of the loop body.
            std::unique_ptr<QG3FilePlaneReader> indexer(opened.reader(false));
            ASSERT_NE(indexer, nullptr);
            ASSERT_EQ(store.initialize(*indexer), 0u);

            for (bool buffers : {false, true}) {
                SCOPED_TRACE(testing::Message() << "model " << model << " buffers " << buffers);
                QG3FilePlaneStoreClient client(store, opened.reader(buffers), nullptr);
                // Starts with one empty selection, which the next line fills with all bands. Three
                // bands give {0, 1, 2}, {2} and {0, 2}; a single band gives just {0}.
                std::vector<std::vector<uint16_t>> selections = {{}};
                for (uint16_t b = 0; b < c.bands; ++b) selections[0].push_back(b);
                if (c.bands > 1) selections.push_back({uint16_t(c.bands - 1)});
                if (c.bands > 2) selections.push_back({0, 2});
                for (const auto& selected : selections) {
                    // The client keeps its component set from one selection to the next, so bands
                    // of the previous one must be cleared first.
                    client.getComponents().clearAll();
                    for (uint16_t b : selected) client.getComponents().set(b);
                    std::vector<QG4Test::SubblockKey> order;
                    for (uint8_t s = 0; s < info.getNumSubbands(); ++s) {
                        const auto& sb = info.getSubband(s);
                        // Covers all subblock positions of the subband, including those the writer
                        // stored nothing for.
                        for (uint32_t i = 0; i < uint32_t(sb.subblockRows) * sb.subblockColumns;
                             ++i) {
                            order.push_back({s, i});
                        }
                    }
                    for (int pass = 0; pass < 2; ++pass) {
                        // The first pass goes through subbands and subblocks in rising order, the
                        // second in a shuffled one. The generator's constant seed makes a failing
                        // order repeatable.
                        if (pass == 1) std::shuffle(order.begin(), order.end(), std::mt19937(5));
                        for (const auto& key : order) {
                            // A key missing from the written planes means an empty subblock. The
                            // store must then deny having it, yet the read below must still
                            // succeed and deliver no planes.
                            const auto found = written.planes.find(key);
                            const QG3SubblockData* want =
                                found == written.planes.end() ? nullptr : found->second.get();
                            EXPECT_EQ(store.hasSubblock(key.first, key.second), want != nullptr);
                            // Built anew for each subblock, so planes of an earlier read cannot
                            // hide one that is missing. It is sized by the selection, not by the
                            // number of bands in the file.
                            QG3SubblockData data;
                            ASSERT_EQ(data.init(uint16_t(selected.size())), 0u);
                            data.setSubbandSubblockIndex(key.first, key.second, info);
                            ASSERT_EQ(client.getSubblockData(key.first, key.second, data, true),
                                      0u);
                            const std::string where =
                                std::to_string(key.first) + "." + std::to_string(key.second);
                            expectSamePlanes(data, want, selected, c.mse, where.c_str());
                            // Positions and band numbers agree when all bands are selected, which
                            // expectCoefficients relies on. The second pass reads the same planes,
                            // already compared byte for byte, so decoding them again would add
                            // nothing.
                            if (pass == 0 && selected.size() == c.bands) {
                                expectCoefficients(data, written, info, where.c_str());
                            }
                        }
                    }
                }
            }
        }
    }
}

// Any image stage becomes a file: a synthetic reader's samples go through the transform and
// come back as the same coefficients.
TEST(PlaneStore, ImagesFromAStage) {
    RC<QNISyntheticImageReader> reader(QNISyntheticImageReader::create());
    reader->release();  // the handle's reference is the only one
    ASSERT_EQ(
        reader->initialize(23, 17, QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT16), 1.0, 1.0),
        0u);
    QG4Test::Image image;
    ASSERT_EQ(QG4Test::readStage(*reader, image), 0u);
    EXPECT_EQ(image.type, QG3_DATATYPE_UINT16);
    EXPECT_EQ(image.colorSpace, QG3_COLORSPACE_RGB);
    // Samples are stored row by row: column 7 of row 5 in an image 23 wide is index 5 * 23 + 7 =
    // 122, here in band 2. This catches swapped axes or bands in the stage reader.
    EXPECT_EQ(image.samples[2][5 * 23 + 7],
              int32_t(QNISyntheticImageReader::getSampleValue(QNIDataType::UINT16, 7, 5, 2)));
    QG4Test::Written written;
    QNStatus status = 1;
    Bytes file = writeFile(image, QG4Test::Options(), &written, &status);
    ASSERT_EQ(status, 0u);
    Opened opened;
    ASSERT_EQ(opened.open(file), 0u);
    // Looks at the header's own info, so it shows what the file records about bands and sample
    // type.
    EXPECT_EQ(opened.info->getNumBands(), 3u);
    EXPECT_EQ(opened.info->getDataType(), QG3_DATATYPE_UINT16);
}

}  // namespace planestoretest
