/*
 * Checks how the main metadata packet is rewritten on its way from an input stream to an output
 * stream. A present body is built with the classical writer, a modifier is given its changes, and
 * invoke() then merges them with that body or puts another database in its place. The result is
 * read back with the classical reader, so the tests judge decoded values and not raw bytes.
 * Setters must be called before invoke(), which does the writing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "EncoderTestStreams.h"
#include "QG4WriterStatus.h"
#include "QNIMetadataClassicalReader.h"
#include "QNIMetadataClassicalWriter.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIMetadataModifier.h"

namespace Quenlo {
namespace {

using test::newMemStream;

// The present body of a main metadata packet: 100 x 80, an input name, flags 2.
std::unique_ptr<QNIODynamicMemStream> presentBody() {
    QNIMetadataDatabase db;
    QNIMetadataEditor editor(db);
    EXPECT_EQ(editor.setDimensions(100, 80), QN_STS_SUCCESS);
    EXPECT_EQ(editor.set_string(QNI_TAG_IMAGE_INPUT_NAME, "source.tif"), QN_STS_SUCCESS);
    EXPECT_EQ(editor.set_modifications(2), QN_STS_SUCCESS);
    std::unique_ptr<QNIODynamicMemStream> body(newMemStream());
    // A packet that a rewrite made before, so it keeps its input name.
    EXPECT_EQ(QNIMetadataClassicalWriter(db,
                                         QNIMetadataClassicalWriter::FLAG_END_WORD |
                                             QNIMetadataClassicalWriter::FLAG_INPUT_NAME,
                                         *body)
                  .write(),
              QN_STS_SUCCESS);
    return body;
}

// Rewinds the stream first, because invoke() has left its position behind the written data. The
// check is an EXPECT since the fatal ASSERT macros cannot be used in a function that returns a
// value.
QNIMetadataDatabase readBack(QNIODynamicMemStream& out) {
    out.seek(0, QN_IO_SEEK_DIR_BEG);
    QNIMetadataDatabase db;
    EXPECT_EQ(QNIMetadataClassicalReader(db, out).read(), QN_STS_SUCCESS);
    return db;
}

TEST(QNIMetadataModifier, CropsAndAddsAnAreaAndModificationFlags) {
    std::unique_ptr<QNIODynamicMemStream> in = presentBody();
    QNIMetadataModifier modifier(nullptr);
    // The region is given in coordinates of the uncropped image. The crop starts at (10, 10), so
    // (20, 20) is written as (10, 10), and the 30x30 size survives because 10 + 30 = 40 still fits
    // in the 50x40 result.
    ASSERT_EQ(modifier.setROI(QNIScene(20, 20, 30, 30, 1.0), QNIMetadataAcc::ROI_WEIGHT, 3.0),
              QN_STS_SUCCESS);
    ASSERT_EQ(modifier.setCropScene(nullptr, QNIScene(10, 10, 50, 40, 1.0)), QN_STS_SUCCESS);
    ASSERT_EQ(modifier.setModifications(0x10), QN_STS_SUCCESS);
    std::unique_ptr<QNIODynamicMemStream> out(newMemStream());
    ASSERT_EQ(modifier.invoke(QG3MetadataDesc(1, 0, 0), *in, *out), QN_STS_SUCCESS);

    QNIMetadataDatabase db = readBack(*out);
    QNIMetadataAcc acc(db);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(acc.getDimensions(w, h), QN_STS_SUCCESS);
    EXPECT_EQ(w, 50u);
    EXPECT_EQ(h, 40u);
    unsigned flags = 0;
    ASSERT_EQ(acc.get_modifications(flags), QN_STS_SUCCESS);
    // The new flags are joined to those in the packet, not put in their place: 2 | 0x10 = 0x12.
    EXPECT_EQ(flags, 0x12u);
    QNIScene roi;
    QNIMetadataAcc::ROIEncodingMethod method;
    double weight = 0;
    int layer = -1;
    ASSERT_EQ(acc.get_roi(0, roi, method, weight, nullptr, layer, nullptr, nullptr, nullptr),
              QN_STS_SUCCESS);
    EXPECT_EQ(roi.getUpperLeftCol(), 10);
    EXPECT_EQ(roi.getUpperLeftRow(), 10);
    EXPECT_EQ(roi.getNumCols(), 30u);
    EXPECT_EQ(weight, 3.0);
    // The input name stays in the rewritten packet.
    const char* name = nullptr;
    ASSERT_EQ(acc.get_string(QNI_TAG_IMAGE_INPUT_NAME, name), QN_STS_SUCCESS);
    EXPECT_EQ(std::string(name), "source.tif");
}

TEST(QNIMetadataModifier, AnOwnDatabaseReplacesThePacketButKeepsItsInputName) {
    std::unique_ptr<QNIODynamicMemStream> in = presentBody();
    // This database gets a size but no input name. The name read back below must therefore come
    // from the old packet, while the width of 7 instead of 100 shows that the rest is taken from
    // here.
    QNIMetadataDatabase own;
    ASSERT_EQ(QNIMetadataEditor(own).setDimensions(7, 9), QN_STS_SUCCESS);
    QNIMetadataModifier modifier(&own);
    std::unique_ptr<QNIODynamicMemStream> out(newMemStream());
    ASSERT_EQ(modifier.invoke(QG3MetadataDesc(1, 0, 0), *in, *out), QN_STS_SUCCESS);

    QNIMetadataDatabase db = readBack(*out);
    QNIMetadataAcc acc(db);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(acc.getDimensions(w, h), QN_STS_SUCCESS);
    EXPECT_EQ(w, 7u);
    unsigned flags = 0;
    ASSERT_EQ(acc.get_modifications(flags), QN_STS_SUCCESS);
    // Bit 0 is neither in the packet's flags, which were 2, nor set on own by the test, so the
    // modifier itself adds it.
    EXPECT_EQ(flags & 1u, 1u);
    const char* name = nullptr;
    ASSERT_EQ(acc.get_string(QNI_TAG_IMAGE_INPUT_NAME, name), QN_STS_SUCCESS);
    EXPECT_EQ(std::string(name), "source.tif");
}

TEST(QNIMetadataModifier, RefusesOtherPacketsAndCorruptBodies) {
    // The first two rows differ from the accepted descriptor (1, 0, 0) in one number. The third
    // has that descriptor, but its two bytes are too few to be read as a metadata block.
    struct Case {
        QG3MetadataDesc desc;
        std::vector<uint8_t> body;
        QNStatus expected;
    } cases[] = {
        {QG3MetadataDesc(4, 0, 0), {}, QN_STS_OMBRIX_WRITER_INTERNAL_METADATA_ERROR},
        {QG3MetadataDesc(1, 1, 0), {}, QN_STS_OMBRIX_WRITER_INTERNAL_METADATA_ERROR},
        {QG3MetadataDesc(1, 0, 0), {0, 0}, 50508},
    };
    for (const Case& c : cases) {
        QNIMetadataModifier modifier(nullptr);
        // Rows that are refused for their descriptor list no body, and get a single zero byte as
        // input.
        std::unique_ptr<QNIOStreamInf> in(
            test::blobOf(c.body.empty() ? std::vector<uint8_t>{0} : c.body));
        in->open();
        std::unique_ptr<QNIODynamicMemStream> out(newMemStream());
        EXPECT_EQ(modifier.invoke(c.desc, *in, *out), c.expected);
        // A refusal has to come before the first byte is written, or the output would hold a
        // partial packet.
        EXPECT_EQ(out->getLength(), 0u);
    }
}

}  // namespace
}  // namespace Quenlo
