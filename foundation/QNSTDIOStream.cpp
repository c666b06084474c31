/*
 * Forwards stream calls to a stdio FILE that the caller opened and must keep open while this
 * object or a duplicate uses it. initialize() has to bind the FILE first; the methods that reach
 * stdio test the pointer before they do. Position, end-of-file and error state live in the FILE,
 * not here.
 */
#include "QNSTDIOStream.h"

#include "QNIOSeekOrigin.h"
#include "QNIOStatus.h"

namespace Quenlo {

QNStatus QNSTDIOStream::initialize(FILE* file) {
    file_ = file;
    return file != nullptr ? QN_STS_SUCCESS : QN_STS_FAILURE;
}

// The end shows only after a read has run into it; standing just past the last byte is not enough.
bool QNSTDIOStream::isEOF() { return file_ == nullptr || feof(file_) != 0; }

QNStatus QNSTDIOStream::open() { return file_ != nullptr ? QN_STS_SUCCESS : QN_STS_FAILURE; }

QNStatus QNSTDIOStream::close() {
    if (file_ != nullptr) fflush(file_);
    return QN_STS_SUCCESS;
}

uint32_t QNSTDIOStream::read(void* buffer, uint32_t count) {
    if (file_ == nullptr) return 0;
    // Items of one byte make the result a byte count, so a short read returns what did arrive.
    return static_cast<uint32_t>(fread(buffer, 1, count, file_));
}

uint32_t QNSTDIOStream::write(const void* buffer, uint32_t count) {
    if (file_ == nullptr) return 0;
    return static_cast<uint32_t>(fwrite(buffer, 1, count, file_));
}

QNStatus QNSTDIOStream::seek(int64_t offset, QNIOSeekDir direction) {
    int whence;
    if (!stdioWhence(direction, whence) || file_ == nullptr) return QN_STS_FAILURE;
    return fseek(file_, static_cast<long>(offset), whence) == 0 ? QN_STS_SUCCESS : QN_STS_FAILURE;
}

int64_t QNSTDIOStream::tell() { return file_ != nullptr ? ftell(file_) : -1; }

// The caller owns the copy, but both share the FILE, so a read or seek through either moves both.
QNIOStreamInf* QNSTDIOStream::duplicate() {
    if (file_ == nullptr) return nullptr;
    QNSTDIOStream* copy = new QNSTDIOStream();
    copy->initialize(file_);
    return copy;
}

uint32_t QNSTDIOStream::getLastError() const {
    if (file_ == nullptr) return QN_STS_IO_STREAM_NOT_INITIALIZED;
    return static_cast<uint32_t>(ferror(file_));
}

int QNSTDIOStream::stdio_fflush() { return file_ != nullptr ? fflush(file_) : EOF; }

int QNSTDIOStream::stdio_ferror() const { return file_ != nullptr ? ferror(file_) : 1; }

void QNSTDIOStream::stdio_clearerr() {
    if (file_ != nullptr) clearerr(file_);
}

}  // namespace Quenlo
