#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "QNIODynamicMemStream.h"
#include "QNIOFileStream.h"
#include "QNIOMemStream.h"
#include "QNIOStatus.h"
#include "QNIOStreamUtils.h"
#include "TestTempDir.h"

namespace streamutilstest {

using namespace Quenlo;

namespace {

std::unique_ptr<QNIODynamicMemStream> memOf(const std::string& bytes) {
    auto s = std::make_unique<QNIODynamicMemStream>();
    s->initialize(16, 2.0f);
    s->open();
    s->write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    s->seek(0, QN_IO_SEEK_DIR_BEG);
    return s;
}

std::string contentsOf(QNIODynamicMemStream& s) {
    return std::string(reinterpret_cast<const char*>(s.getBuffer()), s.getLength());
}

std::string pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 256);
    return s;
}

// A destination that takes at most `perWrite` bytes a call, then reports `error`.
class ChokingStream : public QNIODynamicMemStream {
public:
    ChokingStream(uint32_t perWrite, uint32_t error) : perWrite_(perWrite), error_(error) {
        initialize(16, 2.0f);
        open();
    }
    uint32_t write(const void* buffer, uint32_t count) override {
        ++writes;
        return QNIODynamicMemStream::write(buffer, count < perWrite_ ? count : perWrite_);
    }
    uint32_t getLastError() const override { return error_; }
    int writes = 0;

private:
    uint32_t perWrite_;
    uint32_t error_;
};

// A source whose reads fail part-way with an I/O error, not at its end.
class FailingSource : public QNIODynamicMemStream {
public:
    explicit FailingSource(uint32_t goodBytes) : left_(goodBytes) {
        initialize(16, 2.0f);
        open();
        std::string bytes(goodBytes + 100, 'x');
        QNIODynamicMemStream::write(bytes.data(), static_cast<uint32_t>(bytes.size()));
        seek(0, QN_IO_SEEK_DIR_BEG);
    }
    uint32_t read(void* buffer, uint32_t count) override {
        const uint32_t n = QNIODynamicMemStream::read(buffer, count < left_ ? count : left_);
        left_ -= n;
        return n;
    }
    bool isEOF() override { return false; }
    uint32_t getLastError() const override { return EIO; }

private:
    uint32_t left_;
};

}  // namespace

TEST(StreamUtils, CopyStreamCases) {
    const std::string big = pattern(200000);
    const struct {
        std::string source;
        uint64_t count;
        bool counted;
        std::string copied;
    } cases[] = {
        {"", 0, false, ""},
        {"", 10, true, ""},
        {big, 0, false, big},
        {big, INT64_MAX, true, big},
        {big, 70000, true, big.substr(0, 70000)},
        {"abc", 0, true, ""},
        {"abc", 100, true, "abc"},
    };
    for (const auto& c : cases) {
        auto src = memOf(c.source);
        auto dst = memOf("");
        const QNStatus status = c.counted ? QNIOStreamUtils::copyStream(*dst, *src, c.count)
                                          : QNIOStreamUtils::copyStream(*dst, *src);
        EXPECT_EQ(status, 0u) << c.source.size() << " " << c.count;
        EXPECT_EQ(contentsOf(*dst), c.copied) << c.source.size() << " " << c.count;
    }
}

TEST(StreamUtils, CopyStreamFromPosition) {
    auto src = memOf("0123456789");
    auto dst = memOf("");
    src->seek(4, QN_IO_SEEK_DIR_BEG);
    EXPECT_EQ(QNIOStreamUtils::copyStream(*dst, *src), 0u);
    EXPECT_EQ(contentsOf(*dst), "456789");
}

TEST(StreamUtils, CopyReportsReadErrorsOfSource) {
    for (bool counted : {false, true}) {
        FailingSource src(70000);
        auto dst = memOf("");
        const QNStatus status = counted ? QNIOStreamUtils::copyStream(*dst, src, INT64_MAX)
                                        : QNIOStreamUtils::copyStream(*dst, src);
        EXPECT_EQ(status, static_cast<QNStatus>(EIO)) << counted;
    }
}

TEST(StreamUtils, CountedCopyRetriesPartialWrites) {
    const std::string bytes = pattern(100000);
    for (uint32_t error : {static_cast<uint32_t>(EAGAIN), static_cast<uint32_t>(EINTR)}) {
        auto src = memOf(bytes);
        ChokingStream dst(1000, error);
        EXPECT_EQ(QNIOStreamUtils::copyStream(dst, *src, INT64_MAX), 0u);
        EXPECT_EQ(contentsOf(dst), bytes);
    }
}

TEST(StreamUtils, CountedCopyGivesUpOnStalledDestination) {
    auto src = memOf("abc");
    ChokingStream dst(0, EAGAIN);
    EXPECT_EQ(QNIOStreamUtils::copyStream(dst, *src, INT64_MAX), QN_STS_FAILURE);
    EXPECT_LE(dst.writes, 1001);
}

TEST(StreamUtils, ShortWritesFail) {
    auto src = memOf("abcdef");
    ChokingStream full(2, 1);
    EXPECT_EQ(QNIOStreamUtils::copyStream(full, *src), QN_STS_FAILURE);
    src->seek(0, QN_IO_SEEK_DIR_BEG);
    ChokingStream other(2, 77);
    EXPECT_EQ(QNIOStreamUtils::copyStream(other, *src, 6), 77u);
    // A destination that names no error has still failed.
    src->seek(0, QN_IO_SEEK_DIR_BEG);
    ChokingStream silent(2, 0);
    EXPECT_EQ(QNIOStreamUtils::copyStream(silent, *src, 6), QN_STS_FAILURE);
}

TEST(StreamUtils, OpenAndCloseStreams) {
    QNIOStreamInf* none = nullptr;
    EXPECT_EQ(QNIOStreamUtils::closeStream(none), 0u);
    TestTempDir dir;
    EXPECT_EQ(QNIOStreamUtils::openFileStream(dir.file("missing").c_str(), "rb"), nullptr);
    EXPECT_EQ(QNIOStreamUtils::openFileStream(static_cast<const char*>(nullptr), "rb"), nullptr);
    QNIOStreamInf* s = QNIOStreamUtils::openFileStream(dir.file("new").c_str(), "wb");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->isOpen());
    EXPECT_EQ(QNIOStreamUtils::closeStream(s), 0u);
    EXPECT_EQ(s, nullptr);

    QNIOStreamInf* temp = QNIOStreamUtils::openTempStream();
    ASSERT_NE(temp, nullptr);
    auto* dyn = static_cast<QNIODynamicMemStream*>(temp);
    EXPECT_TRUE(temp->isOpen());
    EXPECT_EQ(dyn->getCapacity(), 4096u);
    const std::string bytes(4097, 'x');
    temp->write(bytes.data(), 4097);
    EXPECT_EQ(dyn->getCapacity(), 6553u);
    QNIOStreamUtils::closeStream(temp);
}

TEST(StreamUtils, WrapInMemoryStream) {
    QNIOStreamInf* s = nullptr;
    EXPECT_EQ(QNIOStreamUtils::wrapInMemoryStream(s, "hello", 5), 0u);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->tell(), 0);
    char buf[8];
    EXPECT_EQ(s->read(buf, 8), 5u);
    EXPECT_EQ(std::string(buf, 5), "hello");
    QNIOStreamUtils::closeStream(s);

    EXPECT_EQ(QNIOStreamUtils::wrapInMemoryStream(s, nullptr, 0), 0u);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->isOpen());
    EXPECT_EQ(s->read(buf, 1), 0u);
    EXPECT_TRUE(s->isEOF());
    QNIOStreamUtils::closeStream(s);

    s = reinterpret_cast<QNIOStreamInf*>(&buf);
    EXPECT_EQ(QNIOStreamUtils::wrapInMemoryStream(s, "x", uint64_t{1} << 32), QN_STS_FAILURE);
    EXPECT_EQ(s, nullptr);
}

TEST(StreamUtils, CompareStreams) {
    const std::string base = pattern(70000);
    std::string changed = base;
    changed[65537] ^= 1;
    const struct {
        std::string a, b;
        QNStatus result;
    } cases[] = {
        {base, base, 0},
        {base, changed, 1},
        {"0123456789", "0123456789a", 1},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        auto a = memOf(c.a);
        auto b = memOf(c.b);
        a->seek(3, QN_IO_SEEK_DIR_BEG);
        b->seek(1, QN_IO_SEEK_DIR_BEG);
        EXPECT_EQ(QNIOStreamUtils::compareStreams(*a, *b), c.result) << c.a.size();
        EXPECT_EQ(a->tell(), 3);
        EXPECT_EQ(b->tell(), 1);
    }
    auto a = memOf("x");
    auto b = memOf("x");
    // A closed growable stream reads nothing, and its closed position cannot be sought back to.
    b->close();
    EXPECT_EQ(QNIOStreamUtils::compareStreams(*a, *b), QN_STS_IO_INVALID_ARGUMENTS);
    QNIOFileStream closed;
    EXPECT_EQ(QNIOStreamUtils::compareStreams(*a, closed), QN_STS_FAILURE);
}

TEST(StreamUtils, CopyToFile) {
    TestTempDir dir;
    auto src = memOf("0123456789");
    src->seek(7, QN_IO_SEEK_DIR_BEG);
    const QNFileSpec out(dir.file("out.bin").c_str(), QNFileSpec::UTF8);
    EXPECT_EQ(QNIOStreamUtils::copyToFile(*src, out), 0u);
    EXPECT_EQ(TestTempDir::read(dir.file("out.bin")), "0123456789");
    EXPECT_EQ(src->tell(), 7);

    QNIOFileStream closed;
    EXPECT_EQ(QNIOStreamUtils::copyToFile(closed, out), QN_STS_FAILURE);
    EXPECT_EQ(QNIOStreamUtils::copyToFile(
                  *src, QNFileSpec(dir.file("no/such").c_str(), QNFileSpec::UTF8)),
              QN_STS_FAILURE);
}

TEST(StreamUtils, CopyToFileLeavesNoPartialFile) {
    TestTempDir dir;
    const QNFileSpec out(dir.file("partial.bin").c_str(), QNFileSpec::UTF8);
    FailingSource src(70000);
    EXPECT_NE(QNIOStreamUtils::copyToFile(src, out), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("partial.bin")));
}

TEST(StreamUtils, GetEndPosAndClone) {
    TestTempDir dir;
    dir.write("k.bin", std::string(1000, 'k'));
    QNIOFileStream f;
    f.initialize(dir.file("k.bin").c_str(), "rb");
    EXPECT_EQ(QNIOStreamUtils::getEndPos(f), -1);
    f.open();
    f.seek(10, QN_IO_SEEK_DIR_BEG);
    EXPECT_EQ(QNIOStreamUtils::getEndPos(f), 1000);
    EXPECT_EQ(f.tell(), 10);

    f.seek(500, QN_IO_SEEK_DIR_BEG);
    QNIOStreamInf* c = QNIOStreamUtils::clone(f);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isOpen());
    EXPECT_EQ(c->tell(), 500);
    c->seek(0, QN_IO_SEEK_DIR_BEG);
    EXPECT_EQ(f.tell(), 500);  // independent
    QNIOStreamUtils::closeStream(c);
    f.close();
    c = QNIOStreamUtils::clone(f);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->isOpen());
    QNIOStreamUtils::closeStream(c);
}

TEST(StreamUtils, Print) {
    auto s = memOf("");
    EXPECT_EQ(QNIOStreamUtils::print(*s, "%d-%s", 7, "x"), 3);
    EXPECT_EQ(contentsOf(*s), "7-x");
    ChokingStream full(1, 1);
    EXPECT_EQ(QNIOStreamUtils::print(full, "%s", "abc"), -1);
}

}  // namespace streamutilstest
