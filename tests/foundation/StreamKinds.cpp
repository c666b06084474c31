/*
 * Builds an open stream of each kind over given bytes, and the table that pairs each factory with
 * the answers in which the kinds differ. Every factory leaves its stream at position 0. Small
 * subclasses own the memory or the file that a stream works on, so a test only has to drop the
 * stream.
 */
#include "StreamKinds.h"

#include <cstdio>
#include <cstring>

#include "QNIODynamicMemStream.h"
#include "QNIOFileStream.h"
#include "QNIOLockingFileStream.h"
#include "QNIOMemStream.h"
#include "QNIOSubStream.h"
#include "QNSTDIOStream.h"
#include "TestTempDir.h"

namespace streamkinds {

using namespace Quenlo;

namespace {

// Keeps the borrowed block alive as long as the stream.
class OwningMemStream : public QNIOMemStream {
public:
    // The stream is pointed at the member and not at the argument, which may be gone once the
    // constructor returns.
    explicit OwningMemStream(const std::string& bytes) : bytes_(bytes) {
        initialize(bytes_.data(), bytes_.size());
        open();
    }

private:
    std::string bytes_;
};

std::unique_ptr<QNIOStreamInf> makeMem(const std::string& bytes) {
    return std::make_unique<OwningMemStream>(bytes);
}

std::unique_ptr<QNIOStreamInf> makeDynamic(const std::string& bytes) {
    auto s = std::make_unique<QNIODynamicMemStream>();
    s->initialize(4, 1.6f);
    s->open();
    s->write(bytes.data(), bytes.size());
    // Writing leaves the position behind the last byte, so the stream has to be wound back.
    s->seek(0, QN_IO_SEEK_DIR_BEG);
    return s;
}

// A stream of kind S on a file of its own, removed with the stream.
template <typename S>
class TempFileStream : public S {
public:
    explicit TempFileStream(const std::string& bytes) {
        path_ = dir_.write("f.bin", bytes);
        S::initialize(path_.c_str(), "r+b");
        S::open();
    }
    // The body runs before dir_ is destroyed, so the file is closed before its directory goes.
    ~TempFileStream() override { S::close(); }

private:
    TestTempDir dir_;
    std::string path_;
};

std::unique_ptr<QNIOStreamInf> makeFile(const std::string& bytes) {
    return std::make_unique<TempFileStream<QNIOFileStream>>(bytes);
}

std::unique_ptr<QNIOStreamInf> makeLockingFile(const std::string& bytes) {
    return std::make_unique<TempFileStream<QNIOLockingFileStream>>(bytes);
}

std::unique_ptr<QNIOStreamInf> makeSub(const std::string& bytes) {
    // Foreign bytes on both sides reveal a stream that strays out of its range. For 20 bytes the
    // range is 4 to 24, end excluded.
    auto* source = new TempFileStream<QNIOFileStream>("XXXX" + bytes + "YYYY");
    auto s = std::make_unique<QNIOSubStream>();
    s->initialize(source, 4, 4 + static_cast<int64_t>(bytes.size()), true);
    s->open();
    return s;
}

class OwningStdioStream : public QNSTDIOStream {
public:
    explicit OwningStdioStream(const std::string& bytes) : file_(tmpfile()) {
        fwrite(bytes.data(), 1, bytes.size(), file_);
        // The stream takes the file at its current position, so it is rewound before being handed
        // over.
        rewind(file_);
        initialize(file_);
    }
    ~OwningStdioStream() override { fclose(file_); }

private:
    FILE* file_;
};

std::unique_ptr<QNIOStreamInf> makeStdio(const std::string& bytes) {
    return std::make_unique<OwningStdioStream>(bytes);
}

}  // namespace

}  // namespace streamkinds

std::vector<StreamKind> allStreamKinds() {
    using namespace streamkinds;
    // 4294967295 is -1 in 32 unsigned bits and does not equal -1 in the 64-bit field. Stdio keeps
    // its position through close: the tell test has not moved from 0, while the reopen test has
    // first gone to 5.
    std::vector<StreamKind> kinds = {
        {"Mem", makeMem, 4294967295, false, 1, 0},
        {"DynamicMem", makeDynamic, 4294967295, false, 1, 0},
        {"File", makeFile, -1, false, 0, 0},
        {"LockingFile", makeLockingFile, -1, false, 0, 0},
        {"Sub", makeSub, -1, true, 1, 0},
        {"Stdio", makeStdio, 0, true, 0, 5},
    };
    return kinds;
}
