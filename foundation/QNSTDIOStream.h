#pragma once

#include <cstdint>
#include <cstdio>

#include "QNIOStreamInf.h"

namespace Quenlo {

// A stream over a caller's stdio FILE, which it never closes. Before a FILE is bound every
// transfer moves nothing, seeks fail and tell() is -1.
class QNSTDIOStream : public QNIOStreamInf {
public:
    QNSTDIOStream() = default;
    ~QNSTDIOStream() override = default;
    QNSTDIOStream(const QNSTDIOStream&) = delete;
    QNSTDIOStream& operator=(const QNSTDIOStream&) = delete;

    bool isEOF() override;
    bool isOpen() override { return file_ != nullptr; }
    // Nothing is opened: 0 when a FILE is bound.
    QNStatus open() override;
    // Flushes; the FILE stays open.
    QNStatus close() override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* buffer, uint32_t count) override;
    QNStatus seek(int64_t offset, QNIOSeekDir direction) override;
    int64_t tell() override;
    QNIOStreamInf* duplicate() override;
    // The stdio error indicator; QN_STS_IO_STREAM_NOT_INITIALIZED before a FILE is bound.
    uint32_t getLastError() const override;
    const char* getID() const override { return "qn_stdiostream:"; }

    virtual QNStatus initialize(FILE* file);

    int stdio_fflush();
    int stdio_ferror() const;
    void stdio_clearerr();

private:
    FILE* file_ = nullptr;
};

}  // namespace Quenlo
