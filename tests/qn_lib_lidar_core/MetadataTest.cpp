// Metadata records: editing and lookups, the chunk body written and read back, hostile bodies
// and the console dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CountingIO.h"
#include "LidarTestCases.h"
#include "Metadata.h"
#include "Stream.h"

namespace metadatatest {

using namespace Quenlo;

namespace {

// Big-endian body bytes.
struct Body {
    std::string bytes;
    // Takes the highest byte first; the cast to char keeps the low eight bits of each shifted
    // value. 1000, or 0x3E8, becomes 00 00 03 E8. Each of these methods returns the body itself,
    // so calls can be chained in field order.
    Body& u32(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) bytes += char(v >> s);
        return *this;
    }
    Body& u16(uint16_t v) {
        bytes += char(v >> 8);
        bytes += char(v);
        return *this;
    }
    Body& raw(const std::string& s) {
        bytes += s;
        return *this;
    }
    // The stated length counts the NUL, and the NUL is written too: "k" becomes a length of 2 and
    // two bytes, 6 bytes in all.
    Body& text(const char* s) {
        return u32(uint32_t(std::strlen(s) + 1)).raw(std::string(s, std::strlen(s) + 1));
    }
    Body& cut(size_t n) {
        bytes.resize(bytes.size() - n);
        return *this;
    }
};

// The writer is closed before the contents are taken, so the string is the complete body.
std::string written(const Metadata& metadata) {
    ObjectPtr<CountingIO> io(CountingIO::create());
    StreamWriter writer;
    writer.init(io.get(), true, 16);
    metadata.write(writer);
    writer.close(true);
    return io->contents();
}

// The default length stands for no length given and picks the overload of read without one.
// Records read before an error stay in the caller's metadata, which the hostile cases count.
void readBody(Metadata& metadata, const std::string& body, int64_t length = INT64_MAX) {
    ObjectPtr<CountingIO> io(CountingIO::create(body));
    StreamReader reader;
    reader.init(io.get(), true, 16);
    if (length == INT64_MAX)
        metadata.read(reader);
    else
        metadata.read(reader, length);
}

// All three values are exact in binary, so they can be compared byte by byte and printed without
// rounding.
const double kReals[3] = {1.5, -2.25, 1e10};

// The tests rely on this order and on the odd arguments: a length of 99 for "hello", and a
// description that is present, empty or null.
void addEveryType(Metadata& m) {
    m.add("text", "a text", METADATA_DATATYPE_STRING, "hello", 99);
    m.add("blob", "", METADATA_DATATYPE_BLOB, "\x00\x01\x02", 3);
    m.add("reals", nullptr, METADATA_DATATYPE_REAL_ARRAY, kReals, 3);
    m.add("empty text", "none", METADATA_DATATYPE_STRING, "", 0);
}

TEST(Metadata, AddStoresCopiesWithTheirOwnLengths) {
    Metadata m;
    addEveryType(m);
    ASSERT_EQ(m.getNumRecords(), 4u);
    EXPECT_EQ(m.getValueLength(0), 6u);  // "hello" and its NUL, whatever length was passed
    EXPECT_STREQ(m.getDescription(0), "a text");
    EXPECT_EQ(m.getDescription(1), nullptr);  // empty description: none
    // The unit depends on the type: a REAL_ARRAY counts its doubles, so 3 here stands for the 24
    // bytes compared below, while strings and blobs count bytes.
    EXPECT_EQ(m.getValueLength(2), 3u);       // values, not bytes
    EXPECT_EQ(std::memcmp(m.getValue(2), kReals, 24), 0);
    // An empty text still has its NUL, so its length is 1 although 0 was passed.
    EXPECT_EQ(m.getValueLength(3), 1u);
    EXPECT_EQ(m.getDataType(2), METADATA_DATATYPE_REAL_ARRAY);
    const char *key, *description;
    MetadataDataType type;
    const void* value;
    size_t length;
    m.get(1, key, description, type, value, length);
    EXPECT_STREQ(key, "blob");
    EXPECT_EQ(type, METADATA_DATATYPE_BLOB);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::memcmp(value, "\x00\x01\x02", 3), 0);
}

// Keys need not be unique. Every call that takes a key acts on the first match, so a later record
// with the same key is reached by index or once the earlier one is removed.
TEST(Metadata, LookupsByKeyTakeTheFirstRecord) {
    Metadata m;
    m.add("a", nullptr, METADATA_DATATYPE_STRING, "first", 0);
    m.add("b", nullptr, METADATA_DATATYPE_STRING, "other", 0);
    m.add("a", "again", METADATA_DATATYPE_STRING, "second", 0);
    EXPECT_TRUE(m.has("a"));
    EXPECT_FALSE(m.has("c"));
    EXPECT_FALSE(m.has(nullptr));
    EXPECT_EQ(m.getKeyIndex("b"), 1);
    EXPECT_EQ(m.getKeyIndex("c"), -1);
    // The marker text tells two outcomes apart: a hit on a record with no description sets the
    // pointer to null, while a miss leaves the caller's variables as they were.
    const char* description = "untouched";
    MetadataDataType type;
    const void* value = nullptr;
    size_t length = 0;
    ASSERT_TRUE(m.get("a", description, type, value, length));
    EXPECT_STREQ(static_cast<const char*>(value), "first");
    EXPECT_EQ(description, nullptr);
    description = "untouched";
    EXPECT_FALSE(m.get("c", description, type, value, length));
    EXPECT_STREQ(description, "untouched");

    // Removes just the first "a". The list a, b, a becomes b, a, and the record described as
    // "again" moves from index 2 to 1.
    m.remove("a");
    EXPECT_EQ(m.getNumRecords(), 2u);
    EXPECT_STREQ(m.getKey(0), "b");
    EXPECT_STREQ(m.getDescription(1), "again");
    m.remove("missing");  // nothing to do
    EXPECT_EQ(m.getNumRecords(), 2u);
    // The cast is needed: a plain 0 could also be a null key pointer, and the call would be
    // ambiguous.
    m.remove(size_t(0));
    EXPECT_STREQ(m.getKey(0), "a");
    // Without an argument, remove empties the list.
    m.remove();
    EXPECT_EQ(m.getNumRecords(), 0u);
}

// The list stays empty throughout, so index 0 is out of range for each accessor. RemoveFromEmpty
// runs after the refused adds and so also shows that they left no record behind; keep that order.
TEST(Metadata, BadArgumentsAndIndexes) {
    Metadata m;
    struct {
        const char* label;
        std::function<void()> call;
        const char* message;
        const char* function;
    } cases[] = {
        {"NullKey", [&] { m.add(nullptr, nullptr, METADATA_DATATYPE_BLOB, "x", 1); },
         "metadata key not given", "add"},
        {"EmptyKey", [&] { m.add("", nullptr, METADATA_DATATYPE_BLOB, "x", 1); },
         "metadata key not given", "add"},
        {"NullValue", [&] { m.add("k", nullptr, METADATA_DATATYPE_BLOB, nullptr, 1); },
         "metadata value not given", "add"},
        {"RemoveFromEmpty", [&] { m.remove(size_t(0)); }, "bad index", "remove"},
        {"GetKey", [&] { m.getKey(0); }, "bad index", "getKey"},
        {"GetDescription", [&] { m.getDescription(0); }, "bad index", "getDescription"},
        {"GetDataType", [&] { m.getDataType(0); }, "bad index", "getDataType"},
        {"GetValue", [&] { m.getValue(0); }, "bad index", "getValue"},
        {"GetValueLength", [&] { m.getValueLength(0); }, "bad index", "getValueLength"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.label << ": no error";
        } catch (const Error& error) {
            // One code serves both bad arguments and bad indexes, so the message and the function
            // name are what tell the cases apart.
            EXPECT_EQ(error.error(), 40007) << c.label;
            EXPECT_STREQ(error.what(), c.message) << c.label;
            EXPECT_STREQ(error.function(), c.function) << c.label;
        }
    }
}

// Keys are compared by byte value, without regard to language: 'Z' (0x5A) comes before 'a' (0x61),
// and "a" comes before the longer "aa".
TEST(Metadata, SortIsByteOrderAndAddCopiesAnotherList) {
    Metadata m;
    for (const char* key : {"b", "a", "Z", "aa"}) m.add(key, "d", METADATA_DATATYPE_STRING, key, 0);
    m.sort();
    std::vector<std::string> keys;
    for (size_t i = 0; i < m.getNumRecords(); ++i) keys.push_back(m.getKey(i));
    EXPECT_EQ(keys, (std::vector<std::string>{"Z", "a", "aa", "b"}));

    Metadata copy;
    addEveryType(copy);
    // Appends after the four records already there, in the order of the other list, so its first
    // record lands at index 4 and its last at 7.
    copy.add(m);
    ASSERT_EQ(copy.getNumRecords(), 8u);
    EXPECT_STREQ(copy.getKey(4), "Z");
    EXPECT_STREQ(copy.getDescription(4), "d");
    EXPECT_STREQ(static_cast<const char*>(copy.getValue(7)), "b");
}

TEST(Metadata, WrittenBodyIsBigEndianAndReadsBack) {
    Metadata m;
    addEveryType(m);
    const std::string body = written(m);
    // The reals record: key, no description, type 3, 24 bytes of big-endian values.
    Body reals;
    reals.text("reals").u32(0).u16(3).u32(24);
    for (double v : kReals) {
        uint64_t bits;
        // Copies the bits of the double into an integer, so that the shifts below give its bytes
        // highest first whatever the byte order of the machine. 1.5 starts with 3F F8.
        std::memcpy(&bits, &v, 8);
        for (int s = 56; s >= 0; s -= 8) reals.bytes += char(bits >> s);
    }
    EXPECT_NE(body.find(reals.bytes), std::string::npos);
    // The body opens with eight bytes: the version, 0, and the number of records, 4. The reals
    // record is searched for instead, because two others come before it.
    EXPECT_EQ(body.substr(0, 8), Body().u32(0).u32(4).bytes);

    Metadata back;
    readBody(back, body);
    ASSERT_EQ(back.getNumRecords(), m.getNumRecords());
    for (size_t i = 0; i < m.getNumRecords(); ++i) {
        SCOPED_TRACE(m.getKey(i));
        EXPECT_STREQ(back.getKey(i), m.getKey(i));
        if (m.getDescription(i)) {
            EXPECT_STREQ(back.getDescription(i), m.getDescription(i));
        } else {
            EXPECT_EQ(back.getDescription(i), nullptr);
        }
        EXPECT_EQ(back.getDataType(i), m.getDataType(i));
        // Stops the test on a mismatch, as the comparison below would otherwise read past the end
        // of the shorter value.
        ASSERT_EQ(back.getValueLength(i), m.getValueLength(i));
        // memcmp needs bytes, but a real array gives its length in values: 3 * 8 = 24 for the
        // reals, and the plain length for the other types.
        const size_t bytes = m.getValueLength(i) * (m.getDataType(i) == 3 ? 8 : 1);
        EXPECT_EQ(std::memcmp(back.getValue(i), m.getValue(i), bytes), 0);
    }
    // Reading appends.
    readBody(back, body);
    EXPECT_EQ(back.getNumRecords(), 8u);
}

// A type the reader doesn't know is not an error: the record keeps the number 9 and its five
// bytes, with the length counted in bytes. A description length of 0 reads back as null.
TEST(Metadata, EmptyListAndUnknownTypes) {
    Metadata empty;
    EXPECT_EQ(written(empty), Body().u32(0).u32(0).bytes);
    Metadata m;
    readBody(m, Body().u32(0).u32(1).text("odd").u32(0).u16(9).u32(5).raw("12345").bytes);
    ASSERT_EQ(m.getNumRecords(), 1u);
    EXPECT_EQ(m.getDataType(0), MetadataDataType(9));
    EXPECT_EQ(m.getValueLength(0), 5u);
    EXPECT_EQ(m.getDescription(0), nullptr);
}

// recordsKept is the number of records that remain after the error, since a failed read does not
// take back those it had completed.
struct HostileCase {
    const char* label;
    std::string body;
    const char* message;
    size_t recordsKept;
};
LIDAR_CASE_PRINTS_LABEL(HostileCase)

// 39 bytes: room for the count of a second record.
const Body kOneGood = Body().text("good").u32(0).u16(1).text("yes, a longer value");

// Each body breaks at one field, and the message must name that field. A count of 3 is refused
// before any record is read: the lengths and type alone take 4 + 4 + 2 + 4 = 14 bytes a record, so
// three need 42 and only 39 follow. A count of 2 fits, so those cases fail later, with the first
// record kept. CutBeforeTheType keeps 10 bytes of its second record: 6 for the key and 4 for the
// empty description's length.
const HostileCase kHostile[] = {
    {"Empty", "", "bad read -- version", 0},
    {"VersionOne", Body().u32(1).u32(0).bytes, "unsupported version", 0},
    {"NoCount", Body().u32(0).bytes, "bad read -- numRecords", 0},
    {"CountBeyondTheChunk", Body().u32(0).u32(3).bytes + kOneGood.bytes, "bad read -- numRecords",
     0},
    {"HugeCount", Body().u32(0).u32(0xFFFFFFFF).bytes, "bad read -- numRecords", 0},
    {"CutInKeyLength", Body().u32(0).u32(2).bytes + kOneGood.bytes + "\0\0",
     "bad read -- key length", 1},
    {"KeyBeyondTheChunk", Body().u32(0).u32(1).u32(1000).raw(std::string(10, 'k')).bytes,
     "bad read -- key data", 0},
    {"HugeValue", Body().u32(0).u32(1).text("k").u32(0).u16(2).u32(0xFFFFFFF0).raw("abc").bytes,
     "bad read -- value data", 0},
    {"DescriptionBeyondTheChunk",
     Body().u32(0).u32(1).text("k").u32(50).raw("short").bytes + std::string(5, '\0'),
     "bad read -- description data", 0},
    {"CutBeforeTheType",
     Body().u32(0).u32(2).bytes + kOneGood.bytes +
         Body().text("k").u32(0).u32(0).bytes.substr(0, 10),
     "bad read -- datatype", 1},
    {"CutInsideTheValue",
     Body().u32(0).u32(2).bytes + kOneGood.bytes +
         Body().text("k").u32(0).u16(2).u32(8).raw("abcd").bytes,
     "bad read -- value data", 1},
    {"CutInValueLength",
     Body().u32(0).u32(2).bytes + kOneGood.bytes +
         Body().text("key").u32(0).u16(2).raw("\0\0").bytes,
     "bad read -- value length", 1},
};

class MetadataHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(MetadataHostile, RefusedWithItsText) {
    const HostileCase& c = GetParam();
    Metadata m;
    try {
        readBody(m, c.body);
        FAIL() << "accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.error(), 40008);
        EXPECT_STREQ(error.what(), c.message);
    }
    // A record that breaks off partway, as in CutInsideTheValue, is not added; only complete ones
    // count.
    EXPECT_EQ(m.getNumRecords(), c.recordsKept);
}

INSTANTIATE_TEST_SUITE_P(Lidar, MetadataHostile, ::testing::ValuesIn(kHostile),
                         lidartest::CaseName());

// The limit is the length passed in, not the end of the stream. The body has 8 + 39 = 47 bytes.
// With a limit of 45 the last value has 18 of its 20 bytes left, so it is refused although the
// stream itself goes on.
TEST(Metadata, StatedLengthBoundsTheBody) {
    const std::string body = Body().u32(0).u32(1).bytes + kOneGood.bytes;
    Metadata m;
    readBody(m, body, int64_t(body.size()));
    EXPECT_EQ(m.getNumRecords(), 1u);
    try {
        readBody(m, body + "trailing chunk", int64_t(body.size()) - 2);
        FAIL() << "value past the stated length accepted";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "bad read -- value data");
    }
}

// The lengths here leave out the NUL, unlike those that write produces. The reader must terminate
// the texts itself for the comparisons to work, yet the value's length stays at the stated 2 and
// does not become 3.
TEST(Metadata, TextsWithoutTheirNulAreKeptWhole) {
    Metadata m;
    readBody(m,
             Body().u32(0).u32(1).u32(3).raw("abc").u32(2).raw("de").u16(1).u32(2).raw("fg").bytes);
    ASSERT_EQ(m.getNumRecords(), 1u);
    EXPECT_STREQ(m.getKey(0), "abc");
    EXPECT_STREQ(m.getDescription(0), "de");
    EXPECT_STREQ(static_cast<const char*>(m.getValue(0)), "fg");
    EXPECT_EQ(m.getValueLength(0), 2u);
    EXPECT_TRUE(m.has("abc"));
}

TEST(Metadata, DumpPrintsEachRecord) {
    Metadata m;
    addEveryType(m);
    char* text = nullptr;
    size_t size = 0;
    // The stream allocates the buffer itself. text and size are settled only once it is flushed or
    // closed, so they are read after fclose, and the buffer must then be freed here.
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    m.dump(out);
    std::fclose(out);
    // Strings are printed in quotes, a blob only by its size, and reals with six decimals. The
    // brackets after the key are left out when there is no description, as for blob and reals.
    EXPECT_EQ(std::string(text, size),
              "   text (a text):\n"
              "      'hello'\n"
              "   blob:\n"
              "      (blob of 3 bytes)\n"
              "   reals:\n"
              "      { 1.500000 -2.250000 10000000000.000000 }\n"
              "   empty text (none):\n"
              "      ''\n");
    std::free(text);
}

}  // namespace

}  // namespace metadatatest
