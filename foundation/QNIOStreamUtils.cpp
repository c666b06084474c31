/*
 * Makes, copies, compares, prints and releases streams, keeping no state between calls. Copies and
 * comparisons run through heap blocks of 64 KiB, so the length of a stream does not change the
 * memory they need. A raw stream pointer returned from here belongs to the caller and ends in
 * closeStream, which QNIOStreamCloser also uses for handles. compareStreams, copyToFile and
 * getEndPos note tell() first and seek back to it later, so they need streams that can seek.
 * copyToFile chains the other operations: rewind, open, copy, close, then keep or delete the file.
 */
#include "QNIOStreamUtils.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "QNFileUtils.h"
#include "QNIODynamicMemStream.h"
#include "QNIOFileStream.h"
#include "QNIOMemStream.h"

namespace Quenlo {

namespace {

// compareStreams allocates twice this, one half per stream. A copy of 150,000 bytes moves blocks
// of 65,536, 65,536 and 18,928.
constexpr uint32_t kBlockSize = 65536;
// Writes in a row that move nothing before a stalled destination fails the copy.
constexpr int kMaxStalledWrites = 1000;

// A stream's error as a failure status: a stream that names no error still failed.
QNStatus failureOf(const QNIOStreamInf& stream) {
    const uint32_t error = stream.getLastError();
    return error != 0 ? error : QN_STS_FAILURE;
}

// Reads up to `want` bytes; a short read before the end is the source's failure.
QNStatus readBlock(QNIOStreamInf& source, uint8_t* block, uint32_t want, uint32_t& got) {
    got = source.read(block, want);
    // A partial block, even one of 0 bytes, passes when the source says it is at its end; isEOF()
    // is what tells the end from an error.
    if (got < want && !source.isEOF()) return failureOf(source);
    return QN_STS_SUCCESS;
}

// Resumes behind the bytes already taken: if 60 of 100 are written and the error is EAGAIN, the
// next write offers the 40 bytes from offset 60. It retries at once, without sleeping.
QNStatus writeWithRetry(QNIOStreamInf& destination, const uint8_t* block, uint32_t size) {
    uint32_t written = destination.write(block, size);
    int stalled = 0;
    while (written < size) {
        const uint32_t error = destination.getLastError();
        // Asked after a short write even when that write moved some bytes; an error other than
        // these two ends the copy.
        if (error != EAGAIN && error != EINTR) return error != 0 ? error : QN_STS_FAILURE;
        const uint32_t more = destination.write(block + written, size - written);
        // Progress of a single byte resets the count, so a slow destination is not mistaken for a
        // stalled one.
        stalled = more == 0 ? stalled + 1 : 0;
        if (stalled >= kMaxStalledWrites) return QN_STS_FAILURE;
        written += more;
    }
    return QN_STS_SUCCESS;
}

}  // namespace

// Takes the first short write as a failure, without the retries of the counted overload. Bytes
// written before a failure stay in the destination.
QNStatus QNIOStreamUtils::copyStream(QNIOStreamInf& destination, QNIOStreamInf& source) {
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kBlockSize]);
    if (!block) return QN_STS_OUT_OF_MEMORY;
    for (;;) {
        uint32_t got = 0;
        const QNStatus status = readBlock(source, block.get(), kBlockSize, got);
        if (status != QN_STS_SUCCESS) return status;
        // A partial block does not end the loop; the next read, giving 0 bytes, does. readBlock
        // has by then made sure that this 0 is the end of data and not an error.
        if (got == 0) return QN_STS_SUCCESS;
        if (destination.write(block.get(), got) != got) return QN_STS_FAILURE;
    }
}

// The count is an upper limit: a source that ends earlier still gives success, and the status does
// not tell the two cases apart. A count of 100,000 asks for 65,536 and then 34,464 bytes.
QNStatus QNIOStreamUtils::copyStream(QNIOStreamInf& destination, QNIOStreamInf& source,
                                     uint64_t count) {
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kBlockSize]);
    if (!block) return QN_STS_OUT_OF_MEMORY;
    uint64_t done = 0;
    while (done < count) {
        const uint64_t left = count - done;
        // Compared in 64 bits before narrowing, so a count such as INT64_MAX cannot be cut to a
        // wrong small value.
        const uint32_t want = left < kBlockSize ? static_cast<uint32_t>(left) : kBlockSize;
        uint32_t got = 0;
        QNStatus status = readBlock(source, block.get(), want, got);
        if (status != QN_STS_SUCCESS) return status;
        if (got == 0) return QN_STS_SUCCESS;
        status = writeWithRetry(destination, block.get(), got);
        if (status != QN_STS_SUCCESS) return status;
        done += got;
    }
    return QN_STS_SUCCESS;
}

QNIOStreamInf* QNIOStreamUtils::openFileStream(const QNFileSpec& fileSpec, const char* mode) {
    QNIOFileStream* stream = new (std::nothrow) QNIOFileStream();
    if (stream == nullptr) return nullptr;
    // The stream is initialized before it is opened, and a failure of either step deletes it here.
    // The caller sees null and does not learn the status.
    if (stream->initialize(fileSpec, mode) != QN_STS_SUCCESS || stream->open() != QN_STS_SUCCESS) {
        delete stream;
        return nullptr;
    }
    return stream;
}

QNIOStreamInf* QNIOStreamUtils::openFileStream(const char* path, const char* mode) {
    if (path == nullptr) return nullptr;
    return openFileStream(QNFileSpec(path, QNFileSpec::NATIVE), mode);
}

// A deleter has no way to return the status of the close, so it is dropped here. closeStream nulls
// just the local copy of the pointer.
void QNIOStreamCloser::operator()(QNIOStreamInf* stream) const {
    QNIOStreamUtils::closeStream(stream);
}

// The stream is deleted even when its close fails, so there is nothing left to retry. Because the
// pointer is nulled, a second call on it does nothing and succeeds.
QNStatus QNIOStreamUtils::closeStream(QNIOStreamInf*& stream) {
    if (stream == nullptr) return QN_STS_SUCCESS;
    const QNStatus status = stream->close();
    delete stream;
    stream = nullptr;
    return status;
}

QNIOStreamInf* QNIOStreamUtils::openTempStream() {
    QNIODynamicMemStream* stream = new (std::nothrow) QNIODynamicMemStream();
    if (stream == nullptr) return nullptr;
    if (stream->initialize(4096, 1.6f) != QN_STS_SUCCESS || stream->open() != QN_STS_SUCCESS) {
        delete stream;
        return nullptr;
    }
    return stream;
}

// Overwrites the pointer without releasing what it held, so the caller must not pass its last
// reference to an owned stream. After a failure the handle is empty and release() gives null.
QNStatus QNIOStreamUtils::wrapInMemoryStream(QNIOStreamInf*& stream, const void* data,
                                             uint64_t size) {
    QNIOStreamPtr owned;
    const QNStatus status = wrapInMemoryStream(owned, data, size);
    stream = owned.release();
    return status;
}

QNStatus QNIOStreamUtils::wrapInMemoryStream(QNIOStreamPtr& stream, const void* data,
                                             uint64_t size) {
    // The old stream goes first, even if the wrapping fails later, so data must not point into
    // memory which that stream owns.
    stream.reset();
    // One write takes at most 4 GiB - 1 bytes: refuse larger blocks before copying anything.
    if (size > UINT32_MAX) return QN_STS_FAILURE;
    std::unique_ptr<QNIOMemStream> memory(new (std::nothrow) QNIOMemStream());
    if (memory == nullptr) return QN_STS_OUT_OF_MEMORY;
    QNStatus status;
    // Turns an allocation that throws inside initialize into a status, like the nothrow allocation
    // above.
    try {
        status = memory->initialize(size);
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    if (status != QN_STS_SUCCESS) return status;
    status = memory->open();
    if (status != QN_STS_SUCCESS) return status;
    const uint32_t count = static_cast<uint32_t>(size);
    if (memory->write(data, count) != count) return memory->getLastError();
    // The write left the position behind the last byte; without this seek the caller's first read
    // would find no data.
    status = memory->seek(0, QN_IO_SEEK_DIR_BEG);
    if (status != QN_STS_SUCCESS) return status;
    // Ownership passes to the caller's handle after the last step that can fail; until then an
    // early return frees the stream through the local pointer.
    stream.reset(memory.release());
    return QN_STS_SUCCESS;
}

bool QNIOStreamUtils::writeAll(QNIOStreamInf& stream, const void* data, uint64_t bytes) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        // Pieces of at most 1 GiB: 2.5 GiB go out as 1, 1 and 0.5 GiB. Zero bytes give true
        // without a write.
        const uint32_t piece = uint32_t(std::min<uint64_t>(bytes, 1u << 30));
        if (stream.write(p, piece) != piece) return false;
        p += piece;
        bytes -= piece;
    }
    return true;
}

QNStatus QNIOStreamUtils::compareStreams(QNIOStreamInf& first, QNIOStreamInf& second) {
    const int64_t firstPosition = first.tell();
    const int64_t secondPosition = second.tell();
    if (firstPosition < 0 || secondPosition < 0) return QN_STS_FAILURE;
    if (first.seek(0, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS ||
        second.seek(0, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS) {
        return QN_STS_FAILURE;
    }
    std::unique_ptr<uint8_t[]> blocks(new (std::nothrow) uint8_t[2 * kBlockSize]);
    if (!blocks) return QN_STS_FAILURE;
    uint8_t* a = blocks.get();
    uint8_t* b = a + kBlockSize;
    bool equal;
    for (;;) {
        const uint32_t na = first.read(a, kBlockSize);
        const uint32_t nb = second.read(b, kBlockSize);
        // Blocks of different length mean different contents. Streams of 70,000 and 66,000 bytes
        // with the same beginning match in the first block and part here, at 4,464 against 464
        // bytes.
        if (na != nb) {
            equal = false;
            break;
        }
        if (na == 0) {
            equal = true;
            break;
        }
        if (std::memcmp(a, b, na) != 0) {
            equal = false;
            break;
        }
    }
    // The positions are restored before the verdict is given, and a failed restore is returned in
    // place of it.
    QNStatus status = first.seek(firstPosition, QN_IO_SEEK_DIR_BEG);
    if (status != QN_STS_SUCCESS) return status;
    status = second.seek(secondPosition, QN_IO_SEEK_DIR_BEG);
    if (status != QN_STS_SUCCESS) return status;
    return equal ? QN_STS_SUCCESS : QN_STS_FAILURE;
}

// The source is rewound before the file is opened, so a source that cannot seek leaves the path
// untouched. After a failed copy the source stays where the copy stopped.
QNStatus QNIOStreamUtils::copyToFile(QNIOStreamInf& source, const QNFileSpec& fileSpec) {
    const int64_t position = source.tell();
    if (position < 0) return QN_STS_FAILURE;
    QNStatus status = source.seek(0, QN_IO_SEEK_DIR_BEG);
    if (status != QN_STS_SUCCESS) return status;
    QNIOStreamInf* file = openFileStream(fileSpec, "wb");
    if (file == nullptr) return QN_STS_FAILURE;
    // A copy that fails part-way must not leave a truncated file that looks complete.
    status = copyStream(*file, source);
    if (status != QN_STS_SUCCESS) status = QN_STS_FAILURE;
    // Closed whatever the copy gave, and before any deletion. A failed close counts as a failed
    // copy, but an earlier copy failure keeps its own status.
    const QNStatus closed = closeStream(file);
    if (status == QN_STS_SUCCESS) status = closed;
    if (status != QN_STS_SUCCESS) {
        // Only a regular file is ours to remove; a device or pipe at that path stays.
        struct stat st;
        if (stat(fileSpec.utf8(), &st) == 0 && S_ISREG(st.st_mode)) {
            QNFileUtils::deleteFile(fileSpec);
        }
        return status;
    }
    // The file is complete by now and stays, even if this seek fails and its status is returned.
    return source.seek(position, QN_IO_SEEK_DIR_BEG);
}

int64_t QNIOStreamUtils::getEndPos(QNIOStreamInf& stream) {
    const int64_t position = stream.tell();
    if (position < 0) return -1;
    if (stream.seek(0, QN_IO_SEEK_DIR_END) != QN_STS_SUCCESS) return -1;
    const int64_t end = stream.tell();
    // The seek back stands first in the condition, so it runs even when tell() failed at the end.
    if (stream.seek(position, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS || end < 0) return -1;
    return end;
}

// A closed stream is duplicated as it is, without opening or seeking. For an open one the
// duplicate is opened if it is not open yet, then moved to the same position.
QNIOStreamInf* QNIOStreamUtils::clone(QNIOStreamInf& stream) {
    if (!stream.isOpen()) return stream.duplicate();
    const int64_t position = stream.tell();
    if (position < 0) return nullptr;
    QNIOStreamInf* copy = stream.duplicate();
    if (copy == nullptr) return nullptr;
    if ((!copy->isOpen() && copy->open() != QN_STS_SUCCESS) ||
        copy->seek(position, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS) {
        delete copy;
        return nullptr;
    }
    return copy;
}

int QNIOStreamUtils::print(QNIOStreamInf& stream, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int written = vprint(stream, format, arguments);
    va_end(arguments);
    return written;
}

// Formats into a buffer that vasprintf allocates, so the text has no fixed limit. An empty text
// gives 0; a short write gives -1 although some bytes may have gone out. The caller's argument
// list is used up afterwards.
int QNIOStreamUtils::vprint(QNIOStreamInf& stream, const char* format, va_list arguments) {
    if (format == nullptr) return -1;
    char* text = nullptr;
    const int length = vasprintf(&text, format, arguments);
    if (length < 0) return -1;
    const uint32_t written = stream.write(text, static_cast<uint32_t>(length));
    free(text);
    return written == static_cast<uint32_t>(length) ? length : -1;
}

}  // namespace Quenlo
