/*
 * Checks the callbacks that write metadata packet bodies into an output stream. An adder produces
 * a new body, either from a blob stream it owns or from a metadata database, while a modifier also
 * receives the present body and may replace it. A blob stream serves one invoke() and is then
 * gone, so these adders are used once.
 */
#include <gtest/gtest.h>

#include <memory>

#include "EncoderTestStreams.h"
#include "QNIMetadataAdder.h"
#include "QNIMetadataBlobAdder.h"
#include "QNIMetadataBlobModifier.h"
#include "QNIMetadataClassicalReader.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"

namespace Quenlo {
namespace {

using test::blobOf;
using test::bytesOf;
using test::newMemStream;

// The zero in the middle shows that the copy goes by length and does not stop where a string copy
// would.
const std::vector<uint8_t> kBlob = {'<', 'x', 'm', 'p', '>', 0, 1, 2, 0xFF, '/', '>'};

TEST(QNIMetadataBlobAdder, CopiesTheBlobOnceAndFreesIt) {
    QNIMetadataBlobAdder adder(QG3MetadataDesc(4, 0, 0), blobOf(kBlob));
    EXPECT_EQ(adder.getDesc(), QG3MetadataDesc(4, 0, 0));
    EXPECT_TRUE(adder.useLength());
    std::unique_ptr<QNIODynamicMemStream> out(newMemStream());
    ASSERT_EQ(adder.invoke(QG3MetadataDesc(4, 0, 0), *out), QN_STS_SUCCESS);
    EXPECT_EQ(bytesOf(*out), kBlob);
    // The stream is gone: a second use has nothing to copy.
    EXPECT_NE(adder.invoke(QG3MetadataDesc(4, 0, 0), *out), QN_STS_SUCCESS);
    EXPECT_EQ(bytesOf(*out), kBlob);
}

TEST(QNIMetadataBlobAdder, AFailingOpenIsReturnedAndNotRetried) {
    int opens = 0;
    // The adder takes over the stream and opens it itself inside invoke(). One failed open uses
    // the stream up, so the counter is still 1 after the second call.
    QNIMetadataBlobAdder adder(QG3MetadataDesc(5, 0, 0), new test::FailingOpenStream(&opens));
    std::unique_ptr<QNIODynamicMemStream> out(newMemStream());
    EXPECT_EQ(adder.invoke(QG3MetadataDesc(5, 0, 0), *out), 145001u);
    EXPECT_NE(adder.invoke(QG3MetadataDesc(5, 0, 0), *out), QN_STS_SUCCESS);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(out->getLength(), 0u);
}

TEST(QNIMetadataBlobAdder, AnUnusedStreamIsFreedWithTheAdder) {
    // Leak checking under the sanitizers is the assertion here.
    QNIMetadataBlobAdder adder(QG3MetadataDesc(6, 0, 0), blobOf(kBlob));
}

TEST(QNIMetadataBlobModifier, KeepsOrReplacesTheBody) {
    const std::vector<uint8_t> old = {9, 8, 7, 6};
    // A null blob makes the modifier pass the present body through. Otherwise the new bytes
    // replace it whole, so none of the four old bytes remain beside the eleven of kBlob.
    struct Case {
        bool replace;
        std::vector<uint8_t> expected;
    } cases[] = {{false, old}, {true, kBlob}};
    for (const Case& c : cases) {
        QNIMetadataBlobModifier modifier(QG3MetadataDesc(7, 0, 0),
                                         c.replace ? blobOf(kBlob) : nullptr);
        std::unique_ptr<QNIOStreamInf> in(blobOf(old));
        in->open();
        std::unique_ptr<QNIODynamicMemStream> out(newMemStream());
        ASSERT_EQ(modifier.invoke(QG3MetadataDesc(7, 0, 0), *in, *out), QN_STS_SUCCESS);
        EXPECT_EQ(bytesOf(*out), c.expected) << c.replace;
    }
}

TEST(QNIMetadataAdder, WritesTheDatabaseAsAClassicalBlockWithItsEndWord) {
    QNIMetadataDatabase db;
    QNIMetadataEditor editor(db);
    ASSERT_EQ(editor.setDimensions(31, 17), QN_STS_SUCCESS);
    QNIMetadataAdder adder(db);
    std::unique_ptr<QNIODynamicMemStream> out(newMemStream());
    ASSERT_EQ(adder.invoke(QG3MetadataDesc(1, 0, 0), *out), QN_STS_SUCCESS);
    const std::vector<uint8_t> body = bytesOf(*out);
    ASSERT_GE(body.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(body.end() - 4, body.end()), std::vector<uint8_t>(4, 0xFF));

    // Writing has moved the stream position, and the reader needs the block from its first byte.
    out->seek(0, QN_IO_SEEK_DIR_BEG);
    QNIMetadataDatabase back;
    ASSERT_EQ(QNIMetadataClassicalReader(back, *out).read(), QN_STS_SUCCESS);
    uint32_t w = 0, h = 0;
    QNIMetadataAcc acc(back);
    ASSERT_EQ(acc.getDimensions(w, h), QN_STS_SUCCESS);
    EXPECT_EQ(w, 31u);
    EXPECT_EQ(h, 17u);
}

}  // namespace
}  // namespace Quenlo
