// Buffered streams over the counting IO: read-ahead, direct transfers, seeks, lines, typed
// big-endian values, copies and write failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "CountingIO.h"
#include "LidarTestCases.h"
#include "Stream.h"

namespace streamtest {

using namespace Quenlo;

namespace {

// Byte i is the digit i % 10, so a wrong position shows in the text unless it is off by a multiple
// of ten.
std::string digits(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char('0' + i % 10);
    return s;
}

ObjectPtr<CountingIO> memory(const std::string& bytes = std::string()) {
    return ObjectPtr<CountingIO>(CountingIO::create(bytes));
}

// Cuts the result down to the bytes really read, so a short read gives a shorter string and no
// padding. got receives the same count when the caller passes it.
std::string readN(StreamReader& reader, size_t n, size_t* got = nullptr) {
    std::string out(n, '\0');
    const size_t count = reader.read(out.data(), n);
    if (got) *got = count;
    out.resize(count);
    return out;
}

TEST(StreamReader, ReadsAheadAWholeBuffer) {
    ObjectPtr<CountingIO> io = memory(digits(20));
    StreamReader reader;
    reader.init(io.get(), true, 4096);
    EXPECT_EQ(readN(reader, 10), digits(10));
    EXPECT_EQ(io->preads, 1);
    // Ten bytes were asked for, but the first pread fetched all 20. The next read is served from
    // the buffer and comes up short, with 10 of 15 bytes.
    EXPECT_EQ(io->bytesRead, 20u);
    size_t got;
    readN(reader, 15, &got);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(reader.tell(), 20);
}

struct ReadStep {
    size_t length;
    size_t expectedCount;
    // Counted from the opening of the stream, not for this step alone.
    int64_t expectedPreads;  // after this step
};

struct ReadCase {
    const char* label;
    size_t fileSize;
    size_t bufferSize;
    std::vector<ReadStep> steps;
};
LIDAR_CASE_PRINTS_LABEL(ReadCase)

const ReadCase kReads[] = {
    // A request of a buffer or more goes straight to the caller's memory.
    {"DirectReadOfTheRest", 100, 8, {{3, 3, 1}, {20, 20, 2}, {1, 1, 3}}},
    {"DirectReadOfExactlyABuffer", 100, 8, {{8, 8, 1}, {1, 1, 2}}},
    // Draining the buffer exactly reads ahead once more.
    {"ExactDrainReadsAhead", 100, 8, {{3, 3, 1}, {5, 5, 2}, {8, 8, 3}}},
    {"SmallReadsFromOneBuffer", 100, 8, {{2, 2, 1}, {2, 2, 1}, {3, 3, 1}}},
    {"ShortAtTheEnd", 10, 8, {{7, 7, 1}, {8, 3, 2}, {4, 0, 3}}},
    {"EmptyFile", 0, 8, {{4, 0, 1}, {20, 0, 2}}},
};

// DirectReadOfTheRest: 3 bytes fill the buffer with 8. Of the next 20, 5 come from the buffer and
// the other 15, being more than a buffer, take one direct pread. That leaves the buffer empty, so
// the last byte costs a third pread.
class StreamReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(StreamReads, CountsAndPreads) {
    const ReadCase& c = GetParam();
    const std::string bytes = digits(c.fileSize);
    ObjectPtr<CountingIO> io = memory(bytes);
    StreamReader reader;
    reader.init(io.get(), true, c.bufferSize);
    size_t position = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const ReadStep& step = c.steps[i];
        size_t got;
        const std::string out = readN(reader, step.length, &got);
        EXPECT_EQ(got, step.expectedCount) << "step " << i;
        // Compares with the file at the running position, so bytes skipped or delivered twice
        // where the buffer and a direct read meet would show.
        EXPECT_EQ(out, bytes.substr(position, got)) << "step " << i;
        EXPECT_EQ(io->preads, step.expectedPreads) << "step " << i;
        position += got;
        EXPECT_EQ(reader.tell(), int64_t(position)) << "step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Lidar, StreamReads, ::testing::ValuesIn(kReads), lidartest::CaseName());

struct SeekCase {
    const char* label;
    int64_t offset;
    Stream::Mode mode;
    int64_t expectedTell;
    bool readsAgain;  // the next 1-byte read needs a pread
};
LIDAR_CASE_PRINTS_LABEL(SeekCase)

// Reader over 100 bytes with an 8-byte buffer, after reading 3: bytes 0 to 7 are buffered.
const SeekCase kSeeks[] = {
    {"StartOfBuffer", 0, Stream::BEGIN, 0, false},
    {"LastBufferedByte", 7, Stream::BEGIN, 7, true},  // the read drains the buffer
    {"OnePastTheBuffer", 8, Stream::BEGIN, 8, true},
    {"BackFromCurrent", -2, Stream::CURRENT, 1, false},
    {"AheadFromCurrent", 10, Stream::CURRENT, 13, true},
    {"FromTheEnd", -5, Stream::END, 95, true},
    {"OtherModesCountAsEnd", -1, Stream::Mode(3), 99, true},
};

// A target inside bytes 0 to 7 keeps the buffer: -2 from position 3 gives 1 and needs no pread. A
// target of 8 or beyond gives the buffer up, but the IO is not asked until the next read.
class StreamSeeks : public ::testing::TestWithParam<SeekCase> {};

TEST_P(StreamSeeks, InsideTheBufferOnlyTheCursorMoves) {
    const SeekCase& c = GetParam();
    const std::string bytes = digits(100);
    ObjectPtr<CountingIO> io = memory(bytes);
    StreamReader reader;
    reader.init(io.get(), true, 8);
    readN(reader, 3);
    reader.seek(c.offset, c.mode);
    // The one pread is from the 3 bytes read before. Seeking alone adds none, whatever the target.
    EXPECT_EQ(io->preads, 1);
    EXPECT_EQ(reader.tell(), c.expectedTell);
    EXPECT_EQ(readN(reader, 1), bytes.substr(size_t(c.expectedTell), 1));
    EXPECT_EQ(io->preads, c.readsAgain ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Lidar, StreamSeeks, ::testing::ValuesIn(kSeeks), lidartest::CaseName());

TEST(StreamReader, FlushDropsTheReadAhead) {
    ObjectPtr<CountingIO> io = memory(digits(100));
    StreamReader reader;
    reader.init(io.get(), true, 8);
    readN(reader, 3);
    // The position stays at 3 although 8 bytes had been fetched. Without the flush the next two
    // bytes would come from the buffer and the count would stay at 1.
    reader.flush();
    EXPECT_EQ(reader.tell(), 3);
    EXPECT_EQ(readN(reader, 2), "34");
    EXPECT_EQ(io->preads, 2);
}

TEST(StreamReader, LinesKeepTheirLineFeed) {
    ObjectPtr<CountingIO> io = memory("ab\ncd");
    StreamReader reader;
    reader.init(io.get(), true, 4096);
    // Starting from null and 0 makes get_str allocate the block. It reuses or grows the block on
    // later calls, and the caller has to release it with XDEALLOC, also after the call that
    // returns false.
    char* text = nullptr;
    size_t capacity = 0;
    ASSERT_TRUE(reader.get_str(text, capacity));
    EXPECT_STREQ(text, "ab\n");
    EXPECT_EQ(capacity, 1024u);
    ASSERT_TRUE(reader.get_str(text, capacity));
    // The last line has no line feed and is still returned. The end shows in the following call.
    EXPECT_STREQ(text, "cd");
    EXPECT_FALSE(reader.get_str(text, capacity));
    XDEALLOC(text);
}

TEST(StreamReader, LongLinesGrowTheBlockAcrossBuffers) {
    const std::string line = digits(2500) + "\n";
    ObjectPtr<CountingIO> io = memory(line + "x\n");
    StreamReader reader;
    // With 7 bytes of buffer the line of 2501 characters arrives in hundreds of pieces, which have
    // to be joined without a gap.
    reader.init(io.get(), true, 7);
    char* text = nullptr;
    size_t capacity = 0;
    ASSERT_TRUE(reader.get_str(text, capacity));
    EXPECT_EQ(std::string(text), line);
    EXPECT_EQ(capacity % 1024, 0u);
    // Strictly greater, because the terminating NUL needs room too. In steps of 1024 that makes at
    // least 3072.
    EXPECT_GT(capacity, line.size());
    const size_t grown = capacity;
    ASSERT_TRUE(reader.get_str(text, capacity));  // fits: the block is kept
    EXPECT_STREQ(text, "x\n");
    EXPECT_EQ(capacity, grown);
    XDEALLOC(text);
}

TEST(StreamReader, TypedValuesAreBigEndian) {
    // The length is given explicitly because the data contains zero bytes, at which a plain C
    // string would end.
    const std::string bytes(
        "\x81"
        "\xFE"
        "\x12\x34"
        "\xFF\xFE"
        "\x89\xAB\xCD\xEF"
        "\xFF\xFF\xFF\xFD"
        "\x01\x02\x03\x04\x05\x06\x07\x08"
        "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFC"
        "\x3F\xF8\x00\x00\x00\x00\x00\x00"
        "\xC0\x20\x00\x00"
        "\x01\x02",
        44);
    ObjectPtr<CountingIO> io = memory(bytes);
    StreamReader reader;
    reader.init(io.get(), true, 5);  // values straddle the buffer's end
    uint8_t u8;
    int8_t s8;
    uint16_t u16;
    int16_t s16;
    uint32_t u32;
    int32_t s32;
    uint64_t u64;
    int64_t s64;
    double f64;
    float f32;
    EXPECT_EQ(reader.get(u8), 1u);
    EXPECT_EQ(u8, 0x81);
    EXPECT_EQ(reader.get(s8), 1u);
    EXPECT_EQ(s8, -2);
    EXPECT_EQ(reader.get(u16), 2u);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(reader.get(s16), 2u);
    EXPECT_EQ(s16, -2);
    EXPECT_EQ(reader.get(u32), 4u);
    EXPECT_EQ(u32, 0x89ABCDEFu);
    EXPECT_EQ(reader.get(s32), 4u);
    EXPECT_EQ(s32, -3);
    EXPECT_EQ(reader.get(u64), 8u);
    EXPECT_EQ(u64, 0x0102030405060708u);
    EXPECT_EQ(reader.get(s64), 8u);
    EXPECT_EQ(s64, -4);
    EXPECT_EQ(reader.get(f64), 8u);
    EXPECT_EQ(f64, 1.5);
    EXPECT_EQ(reader.get(f32), 4u);
    EXPECT_EQ(f32, -2.5f);
    // A marker value. Two bytes are left for a four-byte read, and a partly filled result would
    // change it.
    u32 = 7;
    EXPECT_EQ(reader.get(u32), 2u);  // short: the value is left alone
    EXPECT_EQ(u32, 7u);
}

TEST(StreamReader, SharesOneIOWithCountedOpens) {
    ObjectPtr<CountingIO> io = memory(digits(50));
    {
        StreamReader a, b;
        a.init(io.get(), true, 16);
        // Two readers on one IO keep their own positions and buffers. The location gives b its
        // start at byte 20 and limits its buffer to 4 bytes although 16 were asked for.
        b.init(IO::Location(io.get(), 20, 4), 16);  // buffer of the location's 4 bytes
        EXPECT_EQ(b.getBufferSize(), 4u);
        EXPECT_EQ(io->openCount, 2);
        EXPECT_EQ(readN(a, 3), "012");
        EXPECT_EQ(readN(b, 3), "012");  // bytes 20 to 22
        // tell() counts from the start of the file, not of the location: 20 + 3 = 23.
        EXPECT_EQ(b.tell(), 23);
        a.close();
        EXPECT_FALSE(a.isOpen());
        EXPECT_EQ(io->openCount, 1);
    }
    // Reader b was never closed by hand, so its destructor gave the open back. a was closed before
    // and must not be counted down twice.
    EXPECT_EQ(io->openCount, 0);
    EXPECT_EQ(io->opens, 2);
}

TEST(StreamReader, FailedOpenLeavesNoBuffer) {
    ObjectPtr<FileIO> io(FileIO::create());
    io->init("/nonexistent/lidar/file", "r");
    StreamReader reader;
    EXPECT_THROW(reader.init(io.get(), true, 64), Error);
    // The failed open throws out of init, and the reader must not pass for open afterwards.
    EXPECT_FALSE(reader.isOpen());
}

// ---- writer ----

TEST(StreamWriter, TypedValuesAreBigEndian) {
    ObjectPtr<CountingIO> io = memory();
    StreamWriter writer;
    // With a buffer of 5 bytes the first two values fill 3, so the four-byte value has to be split
    // between two writes.
    writer.init(io.get(), true, 5);
    writer.put(uint8_t(0x81));
    writer.put(int16_t(-2));
    writer.put(uint32_t(0x89ABCDEF));
    writer.put(int64_t(-4));
    writer.put(1.5);
    writer.close(true);
    EXPECT_EQ(io->contents(), std::string("\x81"
                                          "\xFF\xFE"
                                          "\x89\xAB\xCD\xEF"
                                          "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFC"
                                          "\x3F\xF8\x00\x00\x00\x00\x00\x00",
                                          23));
    EXPECT_EQ(io->openCount, 0);
}

struct WriteCase {
    const char* label;
    size_t first;      // bytes written first
    size_t second;     // then
    int64_t pwrites;   // pwrites after both
    int64_t buffered;  // bytes still in the buffer
};
LIDAR_CASE_PRINTS_LABEL(WriteCase)

// Writer with an 8-byte buffer.
const WriteCase kWrites[] = {
    {"BelowTheRoom", 3, 4, 0, 7},
    {"ExactlyTheFreeRoomFlushesAtOnce", 3, 5, 1, 0},
    {"PastTheRoomKeepsTheRest", 3, 9, 1, 4},
    {"LargeTailGoesStraightOut", 3, 20, 2, 0},
    {"WholeBufferFromEmpty", 0, 8, 1, 0},
};

// With 3 bytes buffered there is room for 5. PastTheRoomKeepsTheRest uses 5 of its 9 bytes to fill
// and flush the buffer and keeps 4. LargeTailGoesStraightOut has 15 left after the same flush, at
// least a buffer, so they go out in a second pwrite without being copied.
class StreamWrites : public ::testing::TestWithParam<WriteCase> {};

TEST_P(StreamWrites, BuffersUntilFull) {
    const WriteCase& c = GetParam();
    const std::string bytes = digits(c.first + c.second);
    ObjectPtr<CountingIO> io = memory();
    StreamWriter writer;
    writer.init(io.get(), true, 8);
    EXPECT_EQ(writer.write(bytes.data(), c.first), c.first);
    EXPECT_EQ(writer.write(bytes.data() + c.first, c.second), c.second);
    EXPECT_EQ(io->pwrites, c.pwrites);
    EXPECT_EQ(int64_t(io->bytesWritten), int64_t(bytes.size()) - c.buffered);
    // tell() includes the bytes that are still in the buffer.
    EXPECT_EQ(writer.tell(), int64_t(bytes.size()));
    writer.close(true);
    EXPECT_EQ(io->contents(), bytes);
}

INSTANTIATE_TEST_SUITE_P(Lidar, StreamWrites, ::testing::ValuesIn(kWrites), lidartest::CaseName());

struct ShortWriteCase {
    const char* label;
    size_t buffered;  // bytes written before the failing call
    // In FullBufferInWrite, 6 bytes meet a free room of 5, so the buffer fills up and the call has
    // to write it out.
    size_t length;    // the failing call's bytes (0: a flush)
    const char* function;
};
LIDAR_CASE_PRINTS_LABEL(ShortWriteCase)

const ShortWriteCase kShortWrites[] = {
    {"FullBufferInWrite", 3, 6, "write"},
    {"Flush", 3, 0, "flush"},
};

class StreamShortWrites : public ::testing::TestWithParam<ShortWriteCase> {};

TEST_P(StreamShortWrites, ThrowWithTheStreamUnchanged) {
    const ShortWriteCase& c = GetParam();
    ObjectPtr<CountingIO> io = memory();
    StreamWriter writer;
    writer.init(io.get(), true, 8);
    writer.write("abc", c.buffered);
    // Set after the first write, which stays in the buffer. The IO then takes 2 bytes and reports
    // a short count.
    io->shortWriteAfter = 2;
    try {
        if (c.length)
            writer.write("defghijk", c.length);
        else
            writer.flush();
        FAIL() << "short pwrite accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.error(), 40002);
        EXPECT_STREQ(error.what(), "write error");
        EXPECT_STREQ(error.function(), c.function);
    }
    // The bytes of the failed call do not count, even those that had already been used to fill the
    // buffer.
    EXPECT_EQ(writer.tell(), int64_t(c.buffered));
    // Once the IO takes bytes again, what was buffered is written where it belongs.
    io->shortWriteAfter = -1;
    // The retry starts at the old file position, so "abc" overwrites the bytes that got through
    // before and does not follow them.
    writer.flush();
    EXPECT_EQ(io->contents(), std::string("abc", c.buffered));
}

INSTANTIATE_TEST_SUITE_P(Lidar, StreamShortWrites, ::testing::ValuesIn(kShortWrites),
                         lidartest::CaseName());

TEST(StreamWriter, ShortDirectTailIsReportedByItsCount) {
    ObjectPtr<CountingIO> io = memory();
    StreamWriter writer;
    writer.init(io.get(), true, 8);
    // Lets through 13 of 30 bytes, so the first whole buffer gets out and the shortage hits what
    // goes straight to the IO. There the writer does not throw, and the caller has to compare the
    // returned count with the length.
    io->shortWriteAfter = 8 + 5;
    EXPECT_EQ(writer.write(digits(30).data(), 30), 8u + 5u);
}

TEST(StreamWriter, UnflushedBytesAreLostAtDestruction) {
    ObjectPtr<CountingIO> io = memory();
    {
        StreamWriter writer;
        writer.init(io.get(), true, 8);
        writer.write("abc", 3);
    }
    EXPECT_EQ(io->contents(), "");
    // The destructor closes the IO but does not write the buffer out. Whoever needs the data has
    // to call flush() or close(true) first.
    EXPECT_EQ(io->openCount, 0);
}

TEST(StreamWriter, PutStrWritesTheWholeTextWithoutItsNul) {
    ObjectPtr<CountingIO> io = memory();
    StreamWriter writer;
    // The text of 11 characters is longer than the buffer of 4, so it goes out in more than one
    // write.
    writer.init(io.get(), true, 4);
    EXPECT_TRUE(writer.put_str("hello world"));
    EXPECT_TRUE(writer.put_str("xyz", 2));
    writer.close(true);
    EXPECT_EQ(io->contents(), "hello worldxy");
}

TEST(StreamWriter, SeekFlushesAndMoves) {
    ObjectPtr<CountingIO> io = memory(digits(10));
    StreamWriter writer;
    writer.init(io.get(), true, 8);
    writer.write("AB", 2);
    // The buffered "AB" has to be written at 0 before the position moves, or it would land at 7.
    // "C" then goes to 7, the step of -4 from 8 leads to 4, and "D" goes there.
    writer.seek(-3, Stream::END);
    EXPECT_EQ(writer.tell(), 7);
    writer.write("C", 1);
    writer.seek(-4, Stream::CURRENT);
    writer.write("D", 1);
    writer.close(true);
    EXPECT_EQ(io->contents(), "AB23D56C89");
}

struct CopyCase {
    const char* label;
    int64_t offset;
    int64_t length;
    // What copy() returns. It is false when the source ends before length bytes were copied, which
    // is not treated as an error.
    bool complete;
};
LIDAR_CASE_PRINTS_LABEL(CopyCase)

// Source of 50 bytes; writer and reader buffers of 8 bytes.
const CopyCase kCopies[] = {
    {"WholeBuffersAndARest", 5, 30, true}, {"BelowOneBuffer", 0, 5, true},
    {"ExactlyBuffers", 2, 16, true},       {"SourceEndsInTheWholeBuffers", 40, 30, false},
    {"SourceEndsInTheRest", 45, 7, false},
};

// The lengths sit around the buffer size: 30 is three buffers and 6 bytes, 16 is exactly two. From
// offset 40 the source has 10 bytes left, so it ends in the second buffer, and from 45 it has 5 of
// the 7 wanted.
class StreamCopies : public ::testing::TestWithParam<CopyCase> {};

TEST_P(StreamCopies, FromAnIOAndALocation) {
    const CopyCase& c = GetParam();
    const std::string bytes = digits(50);
    for (bool byLocation : {false, true}) {
        SCOPED_TRACE(byLocation ? "location" : "io");
        ObjectPtr<CountingIO> source = memory(bytes);
        ObjectPtr<CountingIO> target = memory();
        StreamWriter writer;
        writer.init(target.get(), true, 8);
        // Leaves one byte in the writer's buffer, so the copy starts with a partly filled buffer
        // and must keep that byte in front of the copied ones.
        writer.write("<", 1);
        const bool done = byLocation ? writer.copy(IO::Location(source.get(), c.offset, c.length))
                                     : writer.copy(source.get(), c.offset, c.length);
        EXPECT_EQ(done, c.complete);
        // The copy opens the source itself, once, and closes it again even if the source turns out
        // too short.
        EXPECT_EQ(source->openCount, 0);
        EXPECT_EQ(source->opens, 1);
        writer.close(true);
        if (c.complete) {
            EXPECT_EQ(target->contents(), "<" + bytes.substr(size_t(c.offset), size_t(c.length)));
        }
    }
}

TEST_P(StreamCopies, FromAReader) {
    const CopyCase& c = GetParam();
    const std::string bytes = digits(50);
    ObjectPtr<CountingIO> source = memory(bytes);
    ObjectPtr<CountingIO> target = memory();
    StreamReader reader;
    reader.init(source.get(), true, 8);
    reader.seek(c.offset);
    StreamWriter writer;
    writer.init(target.get(), true, 8);
    writer.write("<", 1);
    EXPECT_EQ(writer.copy(reader, c.length), c.complete);
    if (c.complete) {
        // The reader ends exactly behind the copied range, although its own buffer may have read
        // further ahead.
        EXPECT_EQ(reader.tell(), c.offset + c.length);
        writer.close(true);
        EXPECT_EQ(target->contents(), "<" + bytes.substr(size_t(c.offset), size_t(c.length)));
    } else {
        // An incomplete copy uses the source up to its end.
        EXPECT_EQ(reader.tell(), 50);
    }
}

INSTANTIATE_TEST_SUITE_P(Lidar, StreamCopies, ::testing::ValuesIn(kCopies), lidartest::CaseName());

TEST(StreamWriter, ShortWriteInACopyClosesTheSource) {
    ObjectPtr<CountingIO> source = memory(digits(50));
    ObjectPtr<CountingIO> target = memory();
    StreamWriter writer;
    writer.init(target.get(), true, 8);
    // The target fails in the middle of the copy, while the source is open.
    target->shortWriteAfter = 3;
    try {
        writer.copy(source.get(), 0, 20);
        FAIL() << "short pwrite accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.error(), 40002);
        EXPECT_STREQ(error.function(), "copy");
    }
    // The exception leaves copy() early, and the source still has to be closed on that way out.
    EXPECT_EQ(source->openCount, 0);
}

}  // namespace

}  // namespace streamtest
