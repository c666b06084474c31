// One table of behaviour that every stream kind passes; each kind's own rules are tested beside it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"
#include "QNIOStreamReader.h"
#include "StreamKinds.h"

namespace streamkindstest {

using namespace Quenlo;

namespace {

// All 20 bytes differ, so the byte read tells the position it came from.
const std::string kContents = "0123456789abcdefghij";

// Collects everything from the current position to the end. The 7-byte buffer does not divide 20,
// so the reads give 7, 7, 6 and then 0, which covers a partial last block.
std::string readAll(QNIOStreamInf& s) {
    std::string out;
    char buf[7];
    uint32_t n;
    while ((n = s.read(buf, sizeof(buf))) > 0) out.append(buf, n);
    return out;
}

// Gives each test a fresh stream of the kind under test, so what one test writes or closes cannot
// reach another. A fatal failure in SetUp() keeps the test body from running on an unusable
// stream.
class StreamKinds : public ::testing::TestWithParam<StreamKind> {
protected:
    void SetUp() override {
        stream_ = GetParam().make(kContents);
        ASSERT_NE(stream_, nullptr);
        ASSERT_TRUE(stream_->isOpen());
        ASSERT_EQ(stream_->tell(), 0);
    }
    std::unique_ptr<QNIOStreamInf> stream_;
};

TEST_P(StreamKinds, ReadsAllThenEOF) {
    EXPECT_FALSE(stream_->isEOF());
    EXPECT_EQ(readAll(*stream_), kContents);
    // The flag rises once a read has run into the end, and a successful seek takes it down again.
    EXPECT_TRUE(stream_->isEOF());
    char c;
    EXPECT_EQ(stream_->read(&c, 1), 0u);
    EXPECT_EQ(stream_->seek(0, QN_IO_SEEK_DIR_BEG), 0u);
    EXPECT_FALSE(stream_->isEOF());
}

TEST_P(StreamKinds, WritesInPlace) {
    ASSERT_EQ(stream_->seek(2, QN_IO_SEEK_DIR_BEG), 0u);
    EXPECT_EQ(stream_->write("AB", 2), 2u);
    EXPECT_EQ(stream_->tell(), 4);
    ASSERT_EQ(stream_->seek(0, QN_IO_SEEK_DIR_BEG), 0u);
    std::string expected = kContents;
    // Two bytes replace two, so the length stays 20 and the bytes from 4 on must be untouched.
    expected.replace(2, 2, "AB");
    EXPECT_EQ(readAll(*stream_), expected);
}

TEST_P(StreamKinds, SeeksInThreeDirections) {
    const struct {
        int64_t offset;
        QNIOSeekDir dir;
        int64_t position;
    } steps[] = {
        {3, QN_IO_SEEK_DIR_BEG, 3},   {2, QN_IO_SEEK_DIR_CUR, 5},  {-1, QN_IO_SEEK_DIR_CUR, 4},
        {-4, QN_IO_SEEK_DIR_END, 16}, {0, QN_IO_SEEK_DIR_END, 20}, {0, QN_IO_SEEK_DIR_BEG, 0},
    };
    // The steps build on each other: 3, then 3 + 2 = 5, then 5 - 1 = 4. From the end, 20 - 4 = 16.
    for (const auto& s : steps) {
        EXPECT_EQ(stream_->seek(s.offset, s.dir), 0u) << s.offset << " " << s.dir;
        EXPECT_EQ(stream_->tell(), s.position) << s.offset << " " << s.dir;
        // The byte read confirms that the stream really is where tell() says. Stepping back
        // restores the position for the next relative seek. At 20 there is no byte to read.
        if (s.position < static_cast<int64_t>(kContents.size())) {
            char c = 0;
            EXPECT_EQ(stream_->read(&c, 1), 1u);
            EXPECT_EQ(c, kContents[s.position]);
            stream_->seek(-1, QN_IO_SEEK_DIR_CUR);
        }
    }
    // Values 1 and 5 must be refused as directions.
    EXPECT_NE(stream_->seek(0, static_cast<QNIOSeekDir>(1)), 0u);
    EXPECT_NE(stream_->seek(0, static_cast<QNIOSeekDir>(5)), 0u);
}

TEST_P(StreamKinds, TellWhenClosed) {
    EXPECT_EQ(stream_->close(), 0u);
    EXPECT_EQ(stream_->tell(), GetParam().closedTell);
}

TEST_P(StreamKinds, DuplicateReadsSameSource) {
    stream_->seek(5, QN_IO_SEEK_DIR_BEG);
    std::unique_ptr<QNIOStreamInf> dup(stream_->duplicate());
    ASSERT_NE(dup, nullptr);
    // A duplicate that shares the state of its source is open already; the others start closed and
    // have to be opened.
    EXPECT_EQ(dup->isOpen(), GetParam().duplicateShares);
    if (!dup->isOpen()) {
        EXPECT_EQ(dup->open(), 0u);
    }
    // Moves to the start explicitly, since the original stands at 5 and a duplicate may share that
    // position.
    EXPECT_EQ(dup->seek(0, QN_IO_SEEK_DIR_BEG), 0u);
    EXPECT_EQ(readAll(*dup), kContents);
    EXPECT_STREQ(dup->getID(), stream_->getID());
}

TEST_P(StreamKinds, LastErrorAfterGoodRead) {
    char buf[4];
    EXPECT_EQ(stream_->read(buf, 4), 4u);
    EXPECT_EQ(stream_->getLastError(), GetParam().lastErrorAfterRead);
}

TEST_P(StreamKinds, CloseAndReopenStartsAtBeginning) {
    stream_->seek(5, QN_IO_SEEK_DIR_BEG);
    EXPECT_EQ(stream_->close(), 0u);
    // Where the open state belongs to a wrapped object, closing need not show in isOpen(), so it
    // is checked only for the other kinds.
    if (!GetParam().duplicateShares) {
        EXPECT_FALSE(stream_->isOpen());
    }
    EXPECT_EQ(stream_->open(), 0u);
    EXPECT_EQ(stream_->tell(), GetParam().reopenPosition);
}

// Typed reads take bytes from the read windows of the kinds that have one; the stream must
// answer as if every field had come through read().
TEST_P(StreamKinds, TypedReadsAgreeWithTheStream) {
    QNIOStreamReader<true> r(*stream_);
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    uint8_t u8 = 0;
    char two[2];
    EXPECT_EQ(r.read(u32), 0u);
    // The characters '0' to '3' are bytes 0x30 to 0x33, read with the most significant first.
    EXPECT_EQ(u32, 0x30313233u);
    EXPECT_EQ(r.read(u16), 0u);
    EXPECT_EQ(stream_->tell(), 6);
    // A direct read must continue at 6, even if the reader has fetched more bytes in advance.
    EXPECT_EQ(stream_->read(two, 2), 2u);
    EXPECT_EQ(std::string(two, 2), "67");
    // From 8 one step back gives 7, where the character '7' stands.
    EXPECT_EQ(stream_->seek(-1, QN_IO_SEEK_DIR_CUR), 0u);
    EXPECT_EQ(r.read(u8), 0u);
    EXPECT_EQ(u8, '7');
    // 20 - 3 = 17, where 'h' and 'i' (0x68, 0x69) follow, leaving 'j' as the only byte.
    EXPECT_EQ(stream_->seek(-3, QN_IO_SEEK_DIR_END), 0u);
    EXPECT_EQ(r.read(u16), 0u);
    EXPECT_EQ(u16, 0x6869u);
    EXPECT_FALSE(stream_->isEOF());
    EXPECT_EQ(stream_->tell(), 19);
    EXPECT_NE(r.read(u16), 0u);  // one byte left
    EXPECT_TRUE(stream_->isEOF());
    // The failed read still uses up the last byte, moving from 19 to 20.
    EXPECT_EQ(stream_->tell(), 20);

    EXPECT_EQ(stream_->seek(2, QN_IO_SEEK_DIR_BEG), 0u);
    EXPECT_EQ(r.read(u8), 0u);
    // The typed read took the byte at 2, so the write goes to 3 and 4. The stream now begins with
    // "012AB5", which the array read below splits into three pairs.
    EXPECT_EQ(stream_->write("AB", 2), 2u);  // after a typed read, at its position
    EXPECT_EQ(stream_->tell(), 5);
    EXPECT_EQ(stream_->seek(0, QN_IO_SEEK_DIR_BEG), 0u);
    uint16_t values[3] = {};
    EXPECT_EQ(r.readArray(values, 3), 0u);
    EXPECT_EQ(values[0], 0x3031u);
    EXPECT_EQ(values[1], 0x3241u);
    EXPECT_EQ(values[2], 0x4235u);
    EXPECT_EQ(stream_->tell(), 6);
    uint32_t tooMany[4];
    // Four values need 16 bytes, but only 14 remain after position 6.
    EXPECT_NE(r.readArray(tooMany, 4), 0u);
    EXPECT_TRUE(stream_->isEOF());
}

// Long runs of fields cross the read-ahead blocks of file streams.
TEST_P(StreamKinds, LongRunsOfTypedReads) {
    std::string bytes(70000, '\0');
    // i * 7 alone repeats every 256 bytes. Adding i / 256 shifts each such run, so a block taken
    // from the wrong place gives wrong values.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
    auto s = GetParam().make(bytes);
    ASSERT_NE(s, nullptr);
    QNIOStreamReader<true> r(*s);
    auto expectedAt = [&](size_t i) {
        // Each byte is made unsigned first; a negative char would otherwise spread its sign over
        // the higher bits.
        return static_cast<uint32_t>(
            static_cast<uint8_t>(bytes[i]) << 24 | static_cast<uint8_t>(bytes[i + 1]) << 16 |
            static_cast<uint8_t>(bytes[i + 2]) << 8 | static_cast<uint8_t>(bytes[i + 3]));
    };
    // The last field starts at 29996, so the 7500 reads end at 30000.
    for (size_t i = 0; i + 4 <= 30001; i += 4) {
        uint32_t v = 0;
        ASSERT_EQ(r.read(v), 0u) << i;
        ASSERT_EQ(v, expectedAt(i)) << i;
    }
    EXPECT_EQ(s->tell(), 30000);
    // Odd positions after a seek, and a bulk read across a block end.
    ASSERT_EQ(s->seek(40001, QN_IO_SEEK_DIR_BEG), 0u);
    uint32_t v = 0;
    ASSERT_EQ(r.read(v), 0u);
    EXPECT_EQ(v, expectedAt(40001));
    std::vector<uint32_t> run(5000);
    ASSERT_EQ(r.readArray(run.data(), 5000), 0u);
    // The single read moved from 40001 to 40005, and 5000 values of 4 bytes lead on to 60005.
    for (size_t k = 0; k < run.size(); ++k) ASSERT_EQ(run[k], expectedAt(40005 + 4 * k)) << k;
    EXPECT_EQ(s->tell(), 60005);
    EXPECT_FALSE(s->isEOF());
}

// The kind's name becomes part of the test name, so it must be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(All, StreamKinds, ::testing::ValuesIn(allStreamKinds()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

}  // namespace streamkindstest
