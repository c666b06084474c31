// One table of behaviour that every stream kind passes; each kind's own rules are tested beside it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"
#include "StreamKinds.h"

using namespace Quenlo;

namespace {

const std::string kContents = "0123456789abcdefghij";

std::string readAll(QNIOStreamInf& s) {
    std::string out;
    char buf[7];
    uint32_t n;
    while ((n = s.read(buf, sizeof(buf))) > 0) out.append(buf, n);
    return out;
}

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
    for (const auto& s : steps) {
        EXPECT_EQ(stream_->seek(s.offset, s.dir), 0u) << s.offset << " " << s.dir;
        EXPECT_EQ(stream_->tell(), s.position) << s.offset << " " << s.dir;
        if (s.position < static_cast<int64_t>(kContents.size())) {
            char c = 0;
            EXPECT_EQ(stream_->read(&c, 1), 1u);
            EXPECT_EQ(c, kContents[s.position]);
            stream_->seek(-1, QN_IO_SEEK_DIR_CUR);
        }
    }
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
    EXPECT_EQ(dup->isOpen(), GetParam().duplicateShares);
    if (!dup->isOpen()) {
        EXPECT_EQ(dup->open(), 0u);
    }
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
    if (!GetParam().duplicateShares) {
        EXPECT_FALSE(stream_->isOpen());
    }
    EXPECT_EQ(stream_->open(), 0u);
    EXPECT_EQ(stream_->tell(), GetParam().reopenPosition);
}

INSTANTIATE_TEST_SUITE_P(All, StreamKinds, ::testing::ValuesIn(allStreamKinds()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
