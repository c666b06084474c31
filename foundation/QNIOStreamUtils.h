#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>

#include "QNFileSpec.h"
#include "QNIOStreamInf.h"

namespace Quenlo {

// Closes and deletes an owned stream; a close that fails is the owner's to ask for first
// (QNIOStreamUtils::closeStream on release()), when its status matters.
struct QNIOStreamCloser {
    void operator()(QNIOStreamInf* stream) const;
};
// An owned stream, closed and deleted when the handle goes.
using QNIOStreamPtr = std::unique_ptr<QNIOStreamInf, QNIOStreamCloser>;

// Static operations that make, copy, compare and release streams. Streams they return are owned
// by the caller and released with closeStream.
class QNIOStreamUtils {
public:
    QNIOStreamUtils() = delete;

    // Copies from the source's position to its end. A source that stops short of its end with an
    // error fails the copy with that error (1 when it names none); a short write gives 1.
    static QNStatus copyStream(QNIOStreamInf& destination, QNIOStreamInf& source);
    // Copies up to `count` bytes (INT64_MAX for everything). A destination reporting EAGAIN or
    // EINTR is written again, but a destination that stays stalled fails the copy with 1.
    static QNStatus copyStream(QNIOStreamInf& destination, QNIOStreamInf& source, uint64_t count);
    // Writes all the bytes, in pieces a stream's 32-bit count takes; false at the first short
    // write, whose reason the stream keeps.
    static bool writeAll(QNIOStreamInf& stream, const void* data, uint64_t bytes);

    // A new, opened file stream; null when any step fails. Its open does not retry.
    static QNIOStreamInf* openFileStream(const QNFileSpec& fileSpec, const char* mode);
    static QNIOStreamInf* openFileStream(const char* path, const char* mode);
    // Closes and deletes the stream and nulls the pointer; the status of the close.
    static QNStatus closeStream(QNIOStreamInf*& stream);
    // The library's temporary stream: growable, 4096 bytes at first, factor 1.6, open.
    static QNIOStreamInf* openTempStream();
    // An open memory stream owning a copy of the bytes, at its start; null on failure.
    static QNStatus wrapInMemoryStream(QNIOStreamPtr& stream, const void* data, uint64_t size);
    static QNStatus wrapInMemoryStream(QNIOStreamInf*& stream, const void* data, uint64_t size);
    // 0 when the whole contents are equal, else 1; both streams end where they were.
    static QNStatus compareStreams(QNIOStreamInf& first, QNIOStreamInf& second);
    // Writes the whole source into a new file; on failure the file is removed again.
    static QNStatus copyToFile(QNIOStreamInf& source, const QNFileSpec& fileSpec);
    // The size of the stream, -1 when it cannot be had; the position is kept.
    static int64_t getEndPos(QNIOStreamInf& stream);
    // A duplicate, opened at the stream's position when the stream is open; null on failure.
    static QNIOStreamInf* clone(QNIOStreamInf& stream);
    // Formats and writes the text without terminator; bytes written, or -1.
    static int print(QNIOStreamInf& stream, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    static int vprint(QNIOStreamInf& stream, const char* format, va_list arguments)
        __attribute__((format(printf, 2, 0)));
};

}  // namespace Quenlo
