#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "QNFileSpec.h"
#include "QNFileUtils.h"
#include "QNIOFileStreamEnv.h"
#include "QNIOStreamInf.h"

namespace Quenlo {

// A stream over a file named by a spec, through stdio with 64-bit offsets. Once it has opened
// its file it rides out transient failures: a later open that fails, and a read failing with
// EINVAL, are retried with doubling waits for up to 180 seconds, or until the calling thread's
// interrupt scope ends them. A stream that only reads opens the same file every time: a later
// open that finds another file at the path (replaced, rewritten or touched: another device,
// inode, size or modification time) fails at once, so a reader that reopens never goes on in another file's bytes.
class QNIOFileStream : public QNIOStreamInf {
public:
    QNIOFileStream() = default;
    ~QNIOFileStream() override;
    QNIOFileStream(const QNIOFileStream&) = delete;
    QNIOFileStream& operator=(const QNIOFileStream&) = delete;

    bool isEOF() override;
    bool isOpen() override { return m_file != nullptr; }
    QNStatus open() override;
    QNStatus close() override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* buffer, uint32_t count) override;
    QNStatus seek(int64_t offset, QNIOSeekDir direction) override;
    int64_t tell() override;
    // A new stream on the same spec and mode, not opened, on the file this one opened.
    QNIOStreamInf* duplicate() override;
    // QN_STS_IO_INVALID_STATE when closed, errno when the stdio error indicator is set, else 0.
    uint32_t getLastError() const override;
    // "file://" and the path for an absolute path, else the path.
    const char* getID() const override;
    // The errno of the first write or close that failed (0: none), kept for the caller's text
    // after later calls have changed errno.
    int getSystemError() const { return m_systemError; }
    QNIOReadWindow* readWindow() override { return &m_window; }
    // Reads ahead from the position into the stream's own block, starting small after every
    // seek or write and doubling up to 64 KiB. Every other operation first gives the unread
    // part back (a seek back to the reader's position), so each behaves as without it.
    bool fillReadWindow() override;

    virtual QNStatus initialize(const QNFileSpec& spec, const char* mode);
    QNStatus initialize(const char* path, const char* mode);

    int stdio_setvbuf(char* buffer, int mode, size_t size);
    int stdio_ferror() const;
    void stdio_clearerr();

    const QNFileSpec& getFileSpec() const { return m_spec; }
    // The identity of the file the first open found; null before it, for a stream that writes
    // and for a file that cannot be examined.
    const QNFileIdentity* getFileIdentity() const {
        return m_identityKnown ? &m_identity : nullptr;
    }
    const char* getMode() const { return m_mode; }
    // Replaces the clock, sleep and opener of the retries (null: the system's); not owned.
    void setEnv(QNIOFileStreamEnv* env) {
        m_env = env != nullptr ? env : &QNIOFileStreamEnv::system();
    }
    QNIOFileStreamEnv* getEnv() const { return m_env; }

protected:
    FILE* getFile() const { return m_file; }

private:
    enum LastOperation : uint32_t { kPositioned = 1, kReading = 2, kWriting = 3 };

    // Repositions between a write and a read, as stdio requires.
    void switchTo(LastOperation operation);
    // `changed` is set when another file stands at the path.
    bool reopenAt(int64_t position, bool& changed);
    // Opens the path; a file that is not the one first opened is closed again and `changed`
    // set.
    FILE* openChecked(bool& changed);
    // A read-only stream's first open notes its file; false when `file` is another one.
    bool sameFile(FILE* file);
    bool interruptedRetry() { return m_env->interrupted(); }

    // Moves the file back to where the reader of the window stands and drops the window.
    void giveBack();

    FILE* m_file = nullptr;
    bool m_openedOnce = false;
    int m_systemError = 0;
    uint32_t m_lastOperation = kPositioned;
    QNFileSpec m_spec;
    char* m_mode = nullptr;
    char* m_id = nullptr;
    QNIOFileStreamEnv* m_env = &QNIOFileStreamEnv::system();
    bool m_identityKnown = false;
    QNFileIdentity m_identity;
    QNIOReadWindow m_window;
    std::unique_ptr<uint8_t[]> m_ahead;
    uint32_t m_aheadSize = 0;
    // File position at the window's end.
    int64_t m_aheadEnd = 0;
};

}  // namespace Quenlo
