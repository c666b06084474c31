#pragma once

#include <cstdint>
#include <cstdio>

#include "QNFileSpec.h"
#include "QNIOFileStreamEnv.h"
#include "QNIOStreamInf.h"

namespace Quenlo {

// A stream over a file named by a spec, through stdio with 64-bit offsets. Once it has opened
// its file it rides out transient failures: a later open that fails, and a read failing with
// EINVAL, are retried with doubling waits for up to 180 seconds.
class QNIOFileStream : public QNIOStreamInf {
public:
    QNIOFileStream() = default;
    ~QNIOFileStream() override;
    QNIOFileStream(const QNIOFileStream&) = delete;
    QNIOFileStream& operator=(const QNIOFileStream&) = delete;

    bool isEOF() override;
    bool isOpen() override { return file_ != nullptr; }
    QNStatus open() override;
    QNStatus close() override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* buffer, uint32_t count) override;
    QNStatus seek(int64_t offset, QNIOSeekDir direction) override;
    int64_t tell() override;
    // A new stream on the same spec and mode, not opened.
    QNIOStreamInf* duplicate() override;
    // 145012 when closed, errno when the stdio error indicator is set, else 0.
    uint32_t getLastError() const override;
    // "file://" and the path for an absolute path, else the path.
    const char* getID() const override;

    virtual QNStatus initialize(const QNFileSpec& spec, const char* mode);
    QNStatus initialize(const char* path, const char* mode);

    int stdio_setvbuf(char* buffer, int mode, size_t size);
    int stdio_ferror() const;
    void stdio_clearerr();

    const QNFileSpec& getFileSpec() const { return spec_; }
    const char* getMode() const { return mode_; }
    // Replaces the clock, sleep and opener of the retries (null: the system's); not owned.
    void setEnv(QNIOFileStreamEnv* env) {
        env_ = env != nullptr ? env : &QNIOFileStreamEnv::system();
    }
    QNIOFileStreamEnv* getEnv() const { return env_; }

protected:
    FILE* getFile() const { return file_; }

private:
    enum LastOperation : uint32_t { kPositioned = 1, kReading = 2, kWriting = 3 };

    // Repositions between a write and a read, as stdio requires.
    void switchTo(LastOperation operation);
    bool reopenAt(int64_t position);

    FILE* file_ = nullptr;
    bool openedOnce_ = false;
    uint32_t lastOperation_ = kPositioned;
    QNFileSpec spec_;
    char* mode_ = nullptr;
    char* id_ = nullptr;
    QNIOFileStreamEnv* env_ = &QNIOFileStreamEnv::system();
};

}  // namespace Quenlo
