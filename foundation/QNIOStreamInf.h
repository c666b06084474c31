#pragma once

#include <cstdint>

#include "QNIOReadWindow.h"
#include "QNStatus.h"

namespace Quenlo {

// Origin of a seek. The fixed underlying type lets callers pass any value; kinds refuse the rest.
enum QNIOSeekDir : int32_t {
    QN_IO_SEEK_DIR_BEG = 2,
    QN_IO_SEEK_DIR_CUR = 3,
    QN_IO_SEEK_DIR_END = 4,
};

// Abstract byte stream through which every file format, blob and log of the library passes.
class QNIOStreamInf {
public:
    virtual ~QNIOStreamInf() = default;

    virtual bool isEOF() = 0;
    virtual bool isOpen() = 0;
    virtual QNStatus open() = 0;
    // The stream keeps its configuration and may be opened again.
    virtual QNStatus close() = 0;
    // Both return the bytes transferred; fewer than asked at the end of the data or on an error.
    virtual uint32_t read(void* buffer, uint32_t count) = 0;
    virtual uint32_t write(const void* buffer, uint32_t count) = 0;
    virtual QNStatus seek(int64_t offset, QNIOSeekDir direction) = 0;
    // Negative on failure for the file kinds; the memory kinds report 4294967295 while closed.
    virtual int64_t tell() = 0;
    // A new stream of the same kind over the same source, owned by the caller; null on failure.
    virtual QNIOStreamInf* duplicate() = 0;
    virtual uint32_t getLastError() const = 0;
    virtual const char* getID() const = 0;
    // Reads through the next byte equal to `delimiter` into a malloc'ed block (no terminator
    // added; the caller frees it). Null when the data ends or a read fails before the delimiter.
    virtual char* readString(char delimiter);

    // The window of bytes at the position that typed readers may take directly; null for kinds
    // that keep none. It stays the same object for the stream's life.
    virtual QNIOReadWindow* readWindow() { return nullptr; }
    // Refills the window with bytes from the position, when the kind can read ahead; false
    // leaves the reader to call read(), which behaves as if no window had been filled.
    virtual bool fillReadWindow() { return false; }
};

}  // namespace Quenlo
