#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "AnswerSpool.h"

namespace answerspooltest {
using namespace Quenlo;

namespace {

// What the spool's file holds, read through its descriptor.
std::string fileBytes(int fd) {
    std::string bytes;
    char block[65536];
    off_t at = 0;
    for (ssize_t got; (got = ::pread(fd, block, sizeof block, at)) > 0; at += got)
        bytes.append(block, size_t(got));
    return bytes;
}

}  // namespace

// Writes and seeks as the writers make them (runs of small writes, a header patched at the end,
// a seek past the end, blocks larger than the spool's own), against the same steps on a string;
// each case ends in memory or in a file, and its bytes are the string's.
TEST(AnswerSpool, HoldsWhatWasWrittenWhereverItWasWritten) {
    const struct {
        const char* name;
        unsigned seed;
        uint64_t span;     // writes land below this offset
        uint32_t longest;  // longest single write
        bool inFile;
    } cases[] = {
        {"small answer", 1, 100000, 4096, false},
        {"header patched after spilling", 2, 3000000, 70000, true},
        {"writes larger than a block", 3, 4000000, 1500000, true},
        {"a few bytes at a time", 4, 600000, 64, true},
    };
    for (const auto& c : cases) {
        char folder[] = "/tmp/qn_spool_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        AnswerSpool spool(folder);
        ASSERT_EQ(spool.open(), 0);
        std::string model;
        unsigned seed = c.seed;
        const auto next = [&seed](uint64_t below) {
            seed = seed * 1103515245u + 12345u;
            return below ? (uint64_t(seed >> 8) * 2654435761u) % below : 0;
        };
        uint64_t position = 0;
        for (int step = 0; step < 200 || model.size() < c.span / 2; ++step) {
            if (next(8) == 0) {
                // Back somewhere, or past the end.
                position = next(2) ? next(model.size()) : model.size() + next(1000);
                ASSERT_EQ(spool.seek(int64_t(position), QN_IO_SEEK_DIR_BEG), 0) << c.name;
            }
            if (position >= c.span) position = next(c.span);
            ASSERT_EQ(spool.seek(int64_t(position), QN_IO_SEEK_DIR_BEG), 0) << c.name;
            const std::string bytes(size_t(1 + next(c.longest)), char('a' + next(26)));
            ASSERT_EQ(spool.write(bytes.data(), uint32_t(bytes.size())), bytes.size()) << c.name;
            if (model.size() < position + bytes.size()) model.resize(position + bytes.size());
            model.replace(position, bytes.size(), bytes);
            position += bytes.size();
            ASSERT_EQ(spool.tell(), int64_t(position)) << c.name;
            if (next(16) == 0) {
                // Read back what lies at a place already written.
                const uint64_t from = next(model.size());
                const uint32_t count = uint32_t(std::min<uint64_t>(5000, model.size() - from));
                std::string back(count, '\0');
                ASSERT_EQ(spool.seek(int64_t(from), QN_IO_SEEK_DIR_BEG), 0);
                ASSERT_EQ(spool.read(back.data(), count), count) << c.name;
                EXPECT_EQ(back, model.substr(from, count)) << c.name;
                position = from + count;
            }
        }
        ASSERT_EQ(spool.seek(0, QN_IO_SEEK_DIR_END), 0);
        EXPECT_EQ(spool.tell(), int64_t(model.size())) << c.name;
        ASSERT_EQ(spool.close(), 0) << c.name << ": " << spool.failure();
        EXPECT_EQ(spool.size(), model.size()) << c.name;
        ASSERT_EQ(spool.inFile(), c.inFile) << c.name;
        if (c.inFile) {
            const int fd = spool.releaseFile();
            struct stat info {};
            ASSERT_EQ(fstat(fd, &info), 0);
            // Nobody else can open it: no name, and for the worker alone.
            EXPECT_EQ(info.st_nlink, 0u) << c.name;
            EXPECT_EQ(info.st_mode & 0777, 0600u) << c.name;
            EXPECT_TRUE(fileBytes(fd) == model) << c.name;
            ::close(fd);
        } else {
            EXPECT_TRUE(std::string(spool.memory().begin(), spool.memory().end()) == model)
                << c.name;
        }
        EXPECT_EQ(rmdir(folder), 0) << c.name << ": the spool left a file";
    }
}

// A folder the spool cannot use fails the first write beyond memory, naming the folder.
TEST(AnswerSpool, AFolderThatCannotHoldTheAnswerIsNamed) {
    AnswerSpool spool("/nonexistent/spool");
    ASSERT_EQ(spool.open(), 0);
    const std::string bytes(AnswerSpool::kMemoryBytes, 'x');
    EXPECT_EQ(spool.write(bytes.data(), uint32_t(bytes.size())), bytes.size());
    EXPECT_EQ(spool.write("y", 1), 0u);
    EXPECT_EQ(spool.failure(),
              "could not spool the answer in the spool folder '/nonexistent/spool' "
              "(spoolfolder): No such file or directory");
    EXPECT_NE(spool.close(), 0);
}

}  // namespace answerspooltest
