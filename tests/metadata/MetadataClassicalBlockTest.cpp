/*
 * Checks the classical metadata block from both sides: databases are written to memory and
 * compared byte for byte or read back, and hand-built or damaged blocks are given to the reader.
 * The append helpers spell out the layout independently of the writer, so an error shared by
 * writer and reader would still show. A block is a version word and a reserved word, a SOM framing
 * record, the records in name order, and an EOM framing record, optionally surrounded by markers
 * or followed by an end word. Each test builds its own database and streams, so nothing carries
 * over between tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "QNIMetadataClassicalReader.h"
#include "QNIMetadataClassicalWriter.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIMetadataStatus.h"
#include "QNIMetadataUtils.h"
#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"
#include "QNStatus.h"

namespace metadataclassicalblocktest {

using namespace Quenlo;

namespace {

using Bytes = std::vector<uint8_t>;
using Writer = QNIMetadataClassicalWriter;

// Returns the bytes even when the write fails, because the status is only compared with
// `expected`. Tests of refused records use this to see exactly how far the writer got. The stream
// starts at 64 bytes, less than the 70 of an empty block, so it has to grow in each complete
// write.
Bytes writeBlock(const QNIMetadataDatabase& db, uint64_t flags, QNStatus expected = 0) {
    QNIODynamicMemStream stream;
    EXPECT_EQ(stream.initialize(64, 2.0f), QN_STS_SUCCESS);
    stream.open();
    EXPECT_EQ(Writer(db, flags, stream).write(), expected);
    return Bytes(stream.getBuffer(), stream.getBuffer() + stream.getLength());
}

// Reads from `offset`; `consumed` gets where the reader stopped.
QNStatus readBlock(const Bytes& bytes, QNIMetadataDatabase& db, size_t offset = 0,
                   int64_t* consumed = nullptr) {
    // The stream wants a writable pointer while `bytes` is const, so it works on a copy that lives
    // until the function returns. An empty block is passed as a null pointer with size 0.
    Bytes copy = bytes;
    QNIOMemStream stream;
    stream.initialize(copy.empty() ? nullptr : copy.data(), copy.size());
    stream.open();
    stream.seek(static_cast<int64_t>(offset), QN_IO_SEEK_DIR_BEG);
    QNStatus status = QNIMetadataClassicalReader(db, stream).read();
    if (consumed) {
        *consumed = stream.tell();
    }
    return status;
}

// Big-endian, highest byte first: 0x0000001A becomes 00 00 00 1A. `shift` must stay signed, since
// the loop ends when it reaches -8.
void appendWord(Bytes& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uint8_t(v >> shift));
}

// The + 1 takes the terminating NUL along. The reader finds the end of a name by it, as no
// separate name length is stored.
void appendName(Bytes& b, const char* name) {
    b.insert(b.end(), name, name + std::strlen(name) + 1);
}

// The framing record: a UINT16 scalar of value 1.
void appendFraming(Bytes& b, const char* name) {
    // The 16 covers the four words after the name: type code, count, number of dimensions and the
    // single dimension. The NUL, the value and this word itself are not counted, so "IMAGE::SOM"
    // gives 10 + 16 = 26, while the whole record takes 4 + 11 + 16 + 2 = 33 bytes.
    appendWord(b, uint32_t(std::strlen(name) + 16));
    appendName(b, name);
    for (uint32_t w : {2u, 1u, 1u, 1u}) appendWord(b, w);
    b.push_back(0);
    b.push_back(1);
}

// Two 16-bit fields: version 1, then a reserved word that the reader ignores.
Bytes header() { return Bytes{0x00, 0x01, 0x00, 0x00}; }

// A record header as the writer lays it out.
void appendHeader(Bytes& b, const char* name, uint32_t code, uint32_t count,
                  std::vector<uint32_t> dims) {
    // Same rule as for framing records, with 12 for the three fixed words and 4 for each
    // dimension. "A" with one dimension gives 1 + 4 + 12 = 17. The values are left to the caller,
    // who must append them right after this header.
    appendWord(b, uint32_t(std::strlen(name) + 4 * dims.size() + 12));
    appendName(b, name);
    appendWord(b, code);
    appendWord(b, count);
    appendWord(b, uint32_t(dims.size()));
    for (uint32_t d : dims) appendWord(b, d);
}

// Gives the block the writer makes without flags, provided `records` is already in the writer's
// name order.
Bytes wrap(const Bytes& records) {
    Bytes b = header();
    appendFraming(b, "IMAGE::SOM");
    b.insert(b.end(), records.begin(), records.end());
    appendFraming(b, "IMAGE::EOM");
    return b;
}

void expectSameRecord(const QNIMetadataRecord& a, const QNIMetadataRecord& b) {
    SCOPED_TRACE(a.getTagName());
    EXPECT_STREQ(a.getTagName(), b.getTagName());
    // A different type or dimension count makes the comparisons below meaningless or out of
    // bounds, hence ASSERT. It leaves only this helper, so the calling test goes on with its next
    // record.
    ASSERT_EQ(a.getDataType(), b.getDataType());
    ASSERT_EQ(a.getNumDims(), b.getNumDims());
    for (unsigned i = 0; i < a.getNumDims(); ++i) EXPECT_EQ(a.getDims()[i], b.getDims()[i]);
    unsigned n = 0;
    const uint32_t* dims = nullptr;
    // Both calls fill the same `n` and `dims`. Only the returned data pointers are used, since the
    // shapes were already compared above.
    const void* va = a.getArrayData(n, dims);
    const void* vb = b.getArrayData(n, dims);
    // ASCII data is an array of string pointers that differ between two databases, so the texts
    // are compared instead of the memory.
    if (a.getDataType() == QNI_METADATA_ASCII) {
        for (unsigned i = 0; i < a.getNumValues(); ++i) {
            EXPECT_STREQ(static_cast<const char* const*>(va)[i],
                         static_cast<const char* const*>(vb)[i]);
        }
    } else {
        ASSERT_EQ(a.computeLen(), b.computeLen());
        // Comparing bits rather than numbers lets floating-point patterns that happen to be NaN
        // match, which == would reject.
        EXPECT_EQ(std::memcmp(va, vb, a.computeLen()), 0);
    }
}

// Looks records up by name rather than by position, because the writer sorts them and the database
// read back may have another order. With equal counts, finding each name of `a` in `b` is enough.
void expectSameDatabase(const QNIMetadataDatabase& a, const QNIMetadataDatabase& b) {
    ASSERT_EQ(a.getIndexCount(), b.getIndexCount());
    for (unsigned i = 0; i < a.getIndexCount(); ++i) {
        const QNIMetadataRecord* ra = nullptr;
        const QNIMetadataRecord* rb = nullptr;
        a.getDataByIndex(i, ra);
        ASSERT_EQ(b.get(ra->getTagName(), rb), QN_STS_SUCCESS) << ra->getTagName();
        expectSameRecord(*ra, *rb);
    }
}

// Records of every data type in every shape: scalar, vectors of 3 and of 0, and arrays of 2 to
// 10 dimensions (one dimension of 0 among them).
QNIMetadataDatabase everyTypeAndShape() {
    const QNIMetadataDataType types[] = {
        QNI_METADATA_UINT8,   QNI_METADATA_SINT8,   QNI_METADATA_UINT16,
        QNI_METADATA_SINT16,  QNI_METADATA_UINT32,  QNI_METADATA_SINT32,
        QNI_METADATA_FLOAT32, QNI_METADATA_FLOAT64, QNI_METADATA_ASCII};
    std::vector<std::vector<uint32_t>> shapes = {{1}, {3}, {0}, {2, 3}, {3, 0, 2}};
    // Each of these eight shapes multiplies to 2 * 3 = 6 values. The unequal first and last
    // dimensions reveal a reader that reverses the order. Together with the five shapes above this
    // makes 13.
    for (uint32_t n = 3; n <= 10; ++n) {
        std::vector<uint32_t> dims(n, 1);
        dims[0] = 2;
        dims[n - 1] = 3;
        shapes.push_back(dims);
    }
    QNIMetadataDatabase db;
    for (QNIMetadataDataType type : types) {
        for (size_t s = 0; s < shapes.size(); ++s) {
            const std::vector<uint32_t>& dims = shapes[s];
            uint32_t count = 1;
            for (uint32_t d : dims) count *= d;
            const unsigned size = QNIMetadataUtils::getValueSize(type);
            // The extra byte keeps `data()` usable for shapes with no values, and the fill loop
            // leaves it out.
            Bytes values(size_t(count) * size + 1);
            std::vector<std::string> texts;
            std::vector<const char*> pointers;
            // Stepping by 37 from 0x81 gives neighbouring bytes different values (0x81, 0xA6,
            // 0xCB, ...), so swapped or shifted bytes show up.
            for (size_t i = 0; i + 1 < values.size(); ++i) values[i] = uint8_t(0x81 + 37 * i);
            // Lengths cycle through 0 to 3, giving "", "b", "cc", "ddd", "", so empty strings are
            // covered too. The pointers are collected in a second loop because a growing `texts`
            // may move its strings and leave earlier pointers dangling.
            for (uint32_t i = 0; i < count; ++i) texts.push_back(std::string(i % 4, 'a' + i % 26));
            for (const std::string& t : texts) pointers.push_back(t.c_str());
            const void* data = type == QNI_METADATA_ASCII
                                   ? static_cast<const void*>(pointers.data())
                                   : values.data();
            // The shape index keeps names unique within a type; a repeated name would make `add`
            // fail.
            std::string name =
                std::string("T::") + QNIMetadataUtils::name(type) + "::" + std::to_string(s);
            EXPECT_EQ(db.add(QNIMetadataRecord(name.c_str(), type, data, unsigned(dims.size()),
                                               dims.data())),
                      QN_STS_SUCCESS);
        }
    }
    return db;
}

}  // namespace

TEST(MetadataClassicalBlock, RoundTripEveryTypeAndShape) {
    const QNIMetadataDatabase db = everyTypeAndShape();
    // Nine types times 13 shapes, 117 records. A lost record here would weaken the comparisons
    // below without failing them.
    ASSERT_EQ(db.getIndexCount(), 9u * 13);
    const struct {
        uint64_t flags;
        size_t skip;  // bytes before the version word
        // The last case shows that markers take precedence: with both flags set, the block ends in
        // FF D2 and has no end word.
        Bytes tail;   // bytes after the terminating record
    } cases[] = {
        {0, 0, {}},
        {Writer::FLAG_END_WORD, 0, {0xFF, 0xFF, 0xFF, 0xFF}},
        {Writer::FLAG_MARKERS, 2, {0xFF, 0xD2}},
        {Writer::FLAG_MARKERS | Writer::FLAG_END_WORD, 2, {0xFF, 0xD2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        Bytes block = writeBlock(db, c.flags);
        if (c.skip) {
            EXPECT_EQ(block[0], 0xFF);
            EXPECT_EQ(block[1], 0xD1);
        }
        QNIMetadataDatabase back;
        int64_t stop = 0;
        // Reading starts after the opening marker, at the version word. The reader must stop right
        // after the terminating record, so whatever follows `stop` has to equal the expected tail.
        ASSERT_EQ(readBlock(block, back, c.skip, &stop), QN_STS_SUCCESS);
        EXPECT_EQ(Bytes(block.begin() + stop, block.end()), c.tail);
        expectSameDatabase(db, back);
    }
}

TEST(MetadataClassicalBlock, EmptyDatabaseIsSeventyBytes) {
    Bytes expected = header();
    appendFraming(expected, "IMAGE::SOM");
    appendFraming(expected, "IMAGE::EOM");
    // 4 header bytes and two framing records of 33 bytes each.
    ASSERT_EQ(expected.size(), 70u);
    // Literal bytes check the helpers themselves, on which the other expected blocks depend.
    const uint8_t som[33] = {0x00, 0x00, 0x00, 0x1A, 'I',  'M',  'A',  'G',  'E',  ':',  ':',
                             'S',  'O',  'M',  0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                             0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01};
    EXPECT_EQ(std::memcmp(expected.data() + 4, som, 33), 0);

    QNIMetadataDatabase empty;
    EXPECT_EQ(writeBlock(empty, 0), expected);
    QNIMetadataDatabase back;
    EXPECT_EQ(readBlock(expected, back), QN_STS_SUCCESS);
    EXPECT_EQ(back.getIndexCount(), 0u);
}

TEST(MetadataClassicalBlock, AsciiVectorBytes) {
    QNIMetadataDatabase db;
    const char* strings[2] = {"a", "bc"};
    db.add(QNIMetadataRecord("S", QNI_METADATA_ASCII, strings, 2u));
    Bytes records;
    // The count is the number of strings, not of bytes: 2 here, although the values "a" and "bc"
    // take 5 bytes with their NULs.
    appendHeader(records, "S", 5, 2, {2});
    for (uint8_t b : {0x61, 0x00, 0x62, 0x63, 0x00}) records.push_back(b);
    EXPECT_EQ(writeBlock(db, 0), wrap(records));
}

TEST(MetadataClassicalBlock, NumbersAreBigEndian) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    ed.set_uint16("A", uint16_t(0x0102));
    ed.set_float("B", 1.0f);
    ed.set_double("C", -2.0);
    Bytes records;
    // Names A, B and C are already in sorted order, so the expected records can be listed in the
    // order they were set.
    appendHeader(records, "A", 2, 1, {1});
    records.insert(records.end(), {0x01, 0x02});
    appendHeader(records, "B", 6, 1, {1});
    records.insert(records.end(), {0x3F, 0x80, 0x00, 0x00});
    appendHeader(records, "C", 7, 1, {1});
    records.insert(records.end(), {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(writeBlock(db, 0), wrap(records));
}

TEST(MetadataClassicalBlock, WriterOrderAndInputName) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    ed.set_uint32(QNI_TAG_IMAGE_WIDTH, 1u);
    ed.set_uint32(QNI_TAG_IMAGE_HEIGHT, 1u);
    ed.set_comment("c");  // "ASCII::COMMENT" sorts before "IMAGE::SOM"
    ed.setInputName("in.tif");
    const Bytes block = writeBlock(db, 0);
    // Built from iterators so that the many zero bytes in the block do not cut the text short.
    const std::string text(block.begin(), block.end());
    const size_t som = text.find("IMAGE::SOM"), comment = text.find("ASCII::COMMENT");
    const size_t height = text.find("IMAGE::HEIGHT"), width = text.find("IMAGE::WIDTH");
    // The opening framing record stands outside the sorting. The others are sorted by name, so
    // HEIGHT comes before WIDTH although it was set later.
    EXPECT_LT(som, comment);
    EXPECT_LT(comment, height);
    EXPECT_LT(height, width);
    // The input name is left out unless FLAG_INPUT_NAME asks for it, as the second write below
    // does.
    EXPECT_EQ(text.find("IMAGE::INPUT_NAME"), std::string::npos);
    EXPECT_TRUE(db.has(QNI_TAG_IMAGE_INPUT_NAME));  // the database is not changed

    QNIMetadataDatabase back;
    ASSERT_EQ(readBlock(writeBlock(db, Writer::FLAG_INPUT_NAME), back), QN_STS_SUCCESS);
    const char* name = nullptr;
    EXPECT_EQ(QNIMetadataAcc(back).getInputName(name), QN_STS_SUCCESS);
    EXPECT_STREQ(name, "in.tif");
}

TEST(MetadataClassicalBlock, WriterRefusesWhatCannotBeReadBack) {
    uint32_t v[11] = {};
    const uint32_t elevenDims[11] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const struct {
        const char* what;
        QNIMetadataRecord record;
        // Tells whether the record's header reaches the stream before the refusal. An unknown type
        // is written with code 11 and fails afterwards, while too many dimensions or an empty name
        // stop the record before its first byte. In no case does the closing framing record
        // follow.
        bool headerWritten;
    } cases[] = {
        {"type 7", QNIMetadataRecord("A", static_cast<QNIMetadataDataType>(7), v), true},
        {"type 12", QNIMetadataRecord("A", static_cast<QNIMetadataDataType>(12), v), true},
        {"11 dimensions", QNIMetadataRecord("A", QNI_METADATA_UINT32, v, 11, elevenDims), false},
        {"empty name", QNIMetadataRecord("", QNI_METADATA_UINT32, v), false},
    };
    for (const auto& c : cases) {
        QNIMetadataDatabase db;
        db.add(c.record);
        Bytes block = writeBlock(db, 0, QN_STS_METADATA_COULD_NOT_WRITE);
        Bytes expected = header();
        appendFraming(expected, "IMAGE::SOM");
        if (c.headerWritten) appendHeader(expected, "A", 11, 1, {1});
        EXPECT_EQ(block, expected) << c.what;
    }
}

TEST(MetadataClassicalBlock, WriterSkipsFramingNamesOfTheDatabase) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    ed.set_uint16(QNI_TAG_IMAGE_EOM, uint16_t(1));
    ed.set_uint16(QNI_TAG_IMAGE_SOM, uint16_t(1));
    // "ZZZ" sorts after "IMAGE::EOM", so if the database's own EOM record were written, the reader
    // would stop there and never reach it. The count of 1 also shows that the reader does not
    // store framing records.
    ed.set_uint16("ZZZ", uint16_t(5));
    QNIMetadataDatabase back;
    ASSERT_EQ(readBlock(writeBlock(db, 0), back), QN_STS_SUCCESS);
    ASSERT_EQ(back.getIndexCount(), 1u);
    EXPECT_TRUE(back.has("ZZZ"));
}

TEST(MetadataClassicalBlock, ShortWrites) {
    QNIMetadataDatabase db;
    QNIMetadataEditor(db).set_double("A", 1.0);
    // Both blocks are 104 bytes long: 4 for the header, 33 for each framing record and 30 for "A",
    // plus either two markers of 2 bytes or an end word of 4.
    const Bytes full = writeBlock(db, Writer::FLAG_MARKERS);
    const Bytes withWord = writeBlock(db, Writer::FLAG_END_WORD);
    const struct {
        uint64_t flags;
        size_t room;
        QNStatus status;
    } cases[] = {
        {Writer::FLAG_MARKERS, 0, QN_STS_FAILURE},
        {Writer::FLAG_MARKERS, 1, QN_STS_FAILURE},
        {Writer::FLAG_MARKERS, 3, QN_STS_METADATA_COULD_NOT_WRITE},
        {Writer::FLAG_MARKERS, 20, QN_STS_METADATA_COULD_NOT_WRITE},
        {Writer::FLAG_MARKERS, full.size() - 6, QN_STS_METADATA_COULD_NOT_WRITE},
        {Writer::FLAG_MARKERS, full.size() - 1, QN_STS_FAILURE},
        {Writer::FLAG_END_WORD, withWord.size() - 1, QN_STS_METADATA_COULD_NOT_WRITE},
        {0, 0, QN_STS_METADATA_COULD_NOT_WRITE},
    };
    for (const auto& c : cases) {
        // One byte more than the stream is told about, so the pointer is usable even when the room
        // is 0.
        Bytes room(c.room + 1);
        QNIOMemStream stream;
        stream.initialize(room.data(), c.room);
        stream.open();
        EXPECT_EQ(Writer(db, c.flags, stream).write(), c.status) << c.room;
    }
}

// Records read from a block replace those of the same name, including earlier ones in the same
// block, so "A" ends as 3 and "B" as 2. "OLD" is not in the block and stays.
TEST(MetadataClassicalBlock, ReaderKeepsAndReplaces) {
    Bytes records;
    appendHeader(records, "A", 1, 1, {1});
    records.push_back(1);
    appendHeader(records, "B", 1, 1, {1});
    records.push_back(2);
    appendHeader(records, "A", 1, 1, {1});
    records.push_back(3);
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    ed.set_uint8("B", uint8_t(9));
    ed.set_uint8("OLD", uint8_t(7));
    ASSERT_EQ(readBlock(wrap(records), db), QN_STS_SUCCESS);
    uint8_t a = 0, b = 0, old = 0;
    EXPECT_EQ(ed.get_uint8("A", a), QN_STS_SUCCESS);
    EXPECT_EQ(ed.get_uint8("B", b), QN_STS_SUCCESS);
    EXPECT_EQ(ed.get_uint8("OLD", old), QN_STS_SUCCESS);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(old, 7);
    EXPECT_EQ(db.getIndexCount(), 3u);
}

TEST(MetadataClassicalBlock, EmptyNameEndsTheBlock) {
    Bytes b = header();
    // There is no SOM record here, and the reader accepts the block all the same.
    appendHeader(b, "A", 1, 1, {1});
    b.push_back(1);
    appendWord(b, 12);
    b.push_back(0);  // empty name
    appendHeader(b, "NEVER", 1, 1, {1});
    b.push_back(1);
    QNIMetadataDatabase db;
    int64_t stop = 0;
    EXPECT_EQ(readBlock(b, db, 0, &stop), QN_STS_SUCCESS);
    EXPECT_EQ(db.getIndexCount(), 1u);
    // Header 4, record "A" 4 + 2 + 16 + 1 = 23, then the length word 4 and the lone NUL 1, so 32
    // in all. Nothing after the empty name is consumed.
    EXPECT_EQ(stop, 4 + 4 + 2 + 16 + 1 + 4 + 1);
}

TEST(MetadataClassicalBlock, ZeroDimensionRecordIsAScalar) {
    Bytes records;
    // A count of 1 agrees with an empty list of dimensions, whose product is 1. The value follows
    // the dimension count directly.
    appendHeader(records, "A", 3, 1, {});
    appendWord(records, 77);
    QNIMetadataDatabase db;
    ASSERT_EQ(readBlock(wrap(records), db), QN_STS_SUCCESS);
    uint32_t v = 0;
    EXPECT_EQ(QNIMetadataAcc(db).get_uint32("A", v), QN_STS_SUCCESS);
    EXPECT_EQ(v, 77u);
}

TEST(MetadataClassicalBlock, EveryCutPointFails) {
    // One record of every type, a 3-D array and a record of no values.
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    const int16_t pair[2] = {-1, 2};
    const uint32_t dims[3] = {2, 1, 2};
    const uint8_t cube[4] = {1, 2, 3, 4};
    ed.set_uint8("U8", uint8_t(1));
    ed.set_sint8("S8", int8_t(-1));
    ed.set_uint16("U16", uint16_t(1));
    ed.set_sint16("S16", pair, 2);
    ed.set_uint32("U32", 1u);
    ed.set_sint32("S32", -1);
    ed.set_float("F32", 1.0f);
    ed.set_double("F64", 1.0);
    ed.set_string("TXT", "text");
    ed.set_double("NONE", static_cast<const double*>(nullptr), 0);
    db.add(QNIMetadataRecord("CUBE", QNI_METADATA_UINT8, cube, 3, dims));
    const Bytes block = writeBlock(db, 0);
    // From the empty block up to one missing just its last byte, which belongs to the value of the
    // closing framing record. So even that record must be complete, and end of data between two
    // records is no normal end.
    for (size_t cut = 0; cut < block.size(); ++cut) {
        QNIMetadataDatabase db;
        ASSERT_EQ(readBlock(Bytes(block.begin(), block.begin() + cut), db),
                  QN_STS_METADATA_COULD_NOT_READ)
            << cut;
    }
}

TEST(MetadataClassicalBlock, CorruptFields) {
    // One UINT16 vector {5, 6} named "A": offsets of its fields in the block.
    Bytes records;
    appendHeader(records, "A", 2, 2, {2});
    records.insert(records.end(), {0, 5, 0, 6});
    const Bytes good = wrap(records);
    // The record starts at 37, after the header and SOM. Adding the length word and "A" with its
    // NUL puts the code at 43, the count at 47, the number of dimensions at 51 and the first
    // dimension at 55.
    const size_t rec = 4 + 33;
    const size_t code = rec + 4 + 2, count = code + 4, dims = count + 4, dim0 = dims + 4;
    const struct {
        const char* what;
        size_t offset;
        uint32_t word;  // written as 4 bytes, or as 2 when `half`
        bool half;
        QNStatus status;
    } cases[] = {
        {"version 2", 0, 2, true, QN_STS_METADATA_VERSION_UNSUPPORTED},
        {"version 0x7FFF", 0, 0x7FFF, true, QN_STS_METADATA_VERSION_UNSUPPORTED},
        {"version 0", 0, 0, true, QN_STS_SUCCESS},
        {"version -1", 0, 0xFFFF, true, QN_STS_SUCCESS},
        {"reserved word", 2, 0xABCD, true, QN_STS_SUCCESS},
        {"length word", rec, 0xFFFFFFFF, false, QN_STS_SUCCESS},
        {"type code 4", code, 4, false, QN_STS_METADATA_CORRUPT},
        {"type code 0", code, 0, false, QN_STS_METADATA_CORRUPT},
        {"type code 11", code, 11, false, QN_STS_METADATA_CORRUPT},
        {"type code huge", code, 0xFFFFFFFF, false, QN_STS_METADATA_CORRUPT},
        {"count above product", count, 3, false, QN_STS_METADATA_CORRUPT},
        {"count below product", count, 1, false, QN_STS_METADATA_CORRUPT},
        {"count 0 with dimension 2", count, 0, false, QN_STS_METADATA_CORRUPT},
        {"11 dimensions", dims, 11, false, QN_STS_METADATA_CORRUPT},
        {"dimensions huge", dims, 0xFFFFFFFF, false, QN_STS_METADATA_CORRUPT},
        {"dimension 0", dim0, 0, false, QN_STS_METADATA_CORRUPT},
        {"dimension above count", dim0, 3, false, QN_STS_METADATA_CORRUPT},
    };
    for (const auto& c : cases) {
        Bytes b = good;
        if (c.half) {
            b[c.offset] = uint8_t(c.word >> 8);
            b[c.offset + 1] = uint8_t(c.word);
        } else {
            for (int i = 0; i < 4; ++i) b[c.offset + i] = uint8_t(c.word >> (24 - 8 * i));
        }
        QNIMetadataDatabase db;
        EXPECT_EQ(readBlock(b, db), c.status) << c.what;
        if (c.status != QN_STS_SUCCESS) {
            // The rendered text names where the block went wrong.
            const std::string text = getLastStatusString(c.status);
            // The offset is that of the record's start, not of the damaged field, so all record
            // errors here report 37.
            const std::string where = c.offset == 0 ? " (offset 0)" : " (offset 37, record A)";
            // Compares the end of the text. The min keeps the start position from wrapping below
            // zero when the text is shorter than `where`.
            EXPECT_EQ(text.substr(text.size() - std::min(text.size(), where.size())), where)
                << c.what << ": " << text;
        }
    }
}

TEST(MetadataClassicalBlock, HugeCountsNeverAllocate) {
    // Counts consistent with their dimensions but far beyond the block's bytes.
    const struct {
        uint32_t code;
        // Count and dimension agree, so the status is COULD_NOT_READ rather than CORRUPT. The
        // sizes also test 32-bit arithmetic: 0x40000000 values of 4 bytes are exactly 2^32 bytes,
        // which would wrap to 0 and look as if they fit.
        uint32_t count;
    } cases[] = {{1, 0xFFFFFFFF}, {7, 0xFFFFFFFF}, {5, 0xFFFFFFFF}, {3, 0x40000000}};
    for (const auto& c : cases) {
        Bytes records;
        appendHeader(records, "A", c.code, c.count, {c.count});
        records.insert(records.end(), 16, 'x');
        QNIMetadataDatabase db;
        EXPECT_EQ(readBlock(wrap(records), db), QN_STS_METADATA_COULD_NOT_READ) << c.code;
    }
}

namespace {

// A stream whose end cannot be found: the reader must still bound what it allocates.
class UnseekableStream : public QNIOMemStream {
public:
    // Only seeking fails; reading forward works as in the base class. Tests must therefore start
    // at the beginning of the block and cannot go through readBlock with an offset.
    QNStatus seek(int64_t, QNIOSeekDir) override { return QN_STS_FAILURE; }
};

}  // namespace

TEST(MetadataClassicalBlock, HugeCountsOnAStreamOfUnknownLength) {
    for (uint32_t code : {1u, 7u, 5u}) {
        Bytes records;
        appendHeader(records, "A", code, 0xFFFFFFFF, {0xFFFFFFFF});
        records.insert(records.end(), 16, 'x');
        Bytes block = wrap(records);
        UnseekableStream stream;
        stream.initialize(block.data(), block.size());
        stream.open();
        QNIMetadataDatabase db;
        EXPECT_EQ(QNIMetadataClassicalReader(db, stream).read(), QN_STS_METADATA_COULD_NOT_READ);
    }
    // And a sound block still reads.
    Bytes block = writeBlock(everyTypeAndShape(), 0);
    UnseekableStream stream;
    stream.initialize(block.data(), block.size());
    stream.open();
    QNIMetadataDatabase db;
    EXPECT_EQ(QNIMetadataClassicalReader(db, stream).read(), QN_STS_SUCCESS);
    // The fixture yields the same content on each call, so a fresh one can serve as the reference.
    expectSameDatabase(everyTypeAndShape(), db);
}

TEST(MetadataClassicalBlock, FlippedBytesNeverCrash) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    const uint16_t v[3] = {1, 2, 3};
    ed.set_uint16("A::VECTOR", v, 3);
    ed.set_string("B::TEXT", "hello");
    ed.set_double("C::REAL", 3.5);
    const Bytes good = writeBlock(db, 0);
    for (size_t i = 0; i < good.size(); ++i) {
        // Zero, all bits set, only the top bit set, and the lowest bit flipped. The last always
        // differs from the original byte, while the others may coincide with it.
        for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x80), uint8_t(good[i] ^ 1)}) {
            Bytes b = good;
            b[i] = value;
            QNIMetadataDatabase back;
            readBlock(b, back);  // any status will do; ASan watches the rest
        }
    }
}

}  // namespace metadataclassicalblocktest
