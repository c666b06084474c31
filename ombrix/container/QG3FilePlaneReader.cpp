/*
 * Reads, skips and positions on the length codes and plane records of a planeset in a file. Calls
 * name a buffer by index; an index without a buffer works on the stream directly, with the same
 * results in the output parameters. The buffers share one stream, so each remembers the file
 * position of its own end and moves the stream there before reading. A buffer must be placed with
 * seekStreamBuffer before its first read, because refilling only continues an earlier fill.
 * Records are read in the order error value, key id, data, after their length has been taken from
 * a code.
 */
#include "QG3FilePlaneReader.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <new>

#include "QG3DataFirstPlaneReader.h"
#include "QG3ImageInfo.h"
#include "QG3InterleavedPlaneReader.h"
#include "QG3MSPTableCache.h"
#include "QG3PlaneData.h"
#include "QG3PlanesetPacket.h"
#include "QG3Status.h"
#include "QNIOStreamUtils.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

// Decodes one length code with two flag bits from `next`, which hands out the code's bytes one
// at a time. Long codes: up to eight bytes of seven value bits (five in the first). Short codes:
// up to four bytes, the fourth with eight value bits and no continuation bit.
template <typename Next>
QNStatus decodeCode(bool longCodes, Next&& next, uint8_t& first, uint64_t& value,
                    uint32_t& byteCount) {
    uint8_t byte = 0;
    if (QNStatus status = next(byte)) return status;
    first = byte;
    byteCount = 1;
    // The first byte holds two flags for the caller, a continuation bit and the five lowest value
    // bits. Bytes 0xA5 0x03 give 5 + (3 << 5) = 101, with flag 0x80 set and 0x40 clear.
    value = byte & 0x1F;
    bool more = (byte & 0x20) != 0;
    int shift = 5;
    while (more) {
        // The eighth byte still asked for another. Eight bytes carry at most 5 + 7 × 7 = 54 value
        // bits.
        if (longCodes && byteCount == 8) return QN_STS_QG3_BAD_CONTEXT;
        if (QNStatus status = next(byte)) return status;
        ++byteCount;
        if (!longCodes && byteCount == 4) {
            // The fourth byte lands at bit 19 and is used whole, so a short code ends here with at
            // most 27 value bits.
            value |= uint64_t(byte) << shift;
            break;
        }
        value |= uint64_t(byte & 0x7F) << shift;
        shift += 7;
        more = (byte & 0x80) != 0;
    }
    return QN_STS_SUCCESS;
}

// The end of the data is a read error whatever the stream kind reports.
QNStatus streamFailure(QNIOStreamInf& stream) {
    if (stream.isEOF()) return QN_STS_QG3_READ;
    const uint32_t error = stream.getLastError();
    // A stream that reports no error after a failed read must not turn the failure into success.
    return error != 0 ? QNStatus(error) : QN_STS_QG3_READ;
}

}  // namespace

// Moves only the cursor when the position lies in the bytes held, including those already
// consumed. With 4096 bytes ending at position 8192, position 5000 is 3192 back from the end, at
// offset 904. Otherwise the whole buffer is filled anew from the position.
QNStatus QG3FilePlaneReader::StreamBuffer::seek(int64_t position, QNIOStreamInf& stream) {
    if (position < 0) return QN_STS_QG3_READ;
    if (m_endPosition >= 0) {
        if (position == getPosition()) return QN_STS_SUCCESS;
        const int64_t back = m_endPosition - position;
        if (back >= 0 && back <= m_end - m_memory) {
            m_cursor = m_end - back;
            return QN_STS_SUCCESS;
        }
    }
    if (stream.tell() != position) {
        if (QNStatus status = stream.seek(position, QN_IO_SEEK_DIR_BEG)) return status;
    }
    if (m_memory == nullptr) {
        m_memory = new (std::nothrow) uint8_t[m_capacity];
        if (m_memory == nullptr) {
            m_cursor = m_end = nullptr;
            m_endPosition = -1;
            return QN_STS_OUT_OF_MEMORY;
        }
    }
    // A short or empty read is no error here. It leaves few or no bytes, and the next read through
    // the buffer reports the end of the data.
    const uint32_t got = stream.read(m_memory, m_capacity);
    m_cursor = m_memory;
    m_end = m_memory + got;
    m_endPosition = position + got;
    return QN_STS_SUCCESS;
}

bool QG3FilePlaneReader::StreamBuffer::refill(QNIOStreamInf& stream, QNStatus& status) {
    status = QN_STS_SUCCESS;
    // A fill that came up short is taken as the end of the data, so nothing more is tried. The
    // status stays success, which lets callers tell this from a failed seek.
    if (!lastFillComplete()) return false;
    const uint32_t left = getLeft();
    // The unread bytes move to the front, so a code or field across the old end becomes
    // contiguous: with 6 of 4096 bytes left, 4090 new ones follow them. The areas may overlap,
    // hence memmove.
    std::memmove(m_memory, m_cursor, left);
    m_cursor = m_memory;
    m_end = m_memory + left;
    // Another buffer may have moved the shared stream since the last fill.
    if (stream.tell() != m_endPosition) {
        if ((status = stream.seek(m_endPosition, QN_IO_SEEK_DIR_BEG)) != 0) return false;
    }
    const uint32_t got = stream.read(m_end, m_capacity - left);
    m_end += got;
    m_endPosition += got;
    return got > 0;
}

QG3FilePlaneReader* QG3FilePlaneReader::create(const QG3ImageInfo& info,
                                               const QG3PlanesetPacket& planeset,
                                               QNIOStreamInf& stream, bool ownsStream,
                                               bool mseStored, uint8_t keyIdWidth, bool keepOpen,
                                               bool useStreamBuffers) {
    switch (planeset.getStyle()) {
        case QG3_PLANESET_STYLE_DATA_FIRST:
            return QG3DataFirstPlaneReader::create2(info, planeset, stream, ownsStream, mseStored,
                                                    keyIdWidth, keepOpen, useStreamBuffers);
        case QG3_PLANESET_STYLE_INTERLEAVED:
            return QG3InterleavedPlaneReader::create2(info, planeset, stream, ownsStream, mseStored,
                                                      keyIdWidth, keepOpen, useStreamBuffers);
        default:
            // An owned stream is given up to this call even when no reader comes of it.
            releaseOwned(stream, ownsStream);
            return nullptr;
    }
}

QG3FilePlaneReader::QG3FilePlaneReader(const QG3ImageInfo& info, const QG3PlanesetPacket& planeset,
                                       QNIOStreamInf& stream, bool ownsStream, bool mseStored,
                                       uint8_t keyIdWidth, bool keepOpen)
    : QG3PlaneReader(info, planeset, mseStored, keyIdWidth),
      m_stream(&stream),
      m_ownedStream(ownsStream ? &stream : nullptr),
      m_keepOpen(keepOpen),
      m_longCodes(planeset.getVersionMinor() == 1) {}

// Defined here because deleting the table cache needs its complete type, which the header only
// declares.
QG3FilePlaneReader::~QG3FilePlaneReader() = default;

QNStatus QG3FilePlaneReader::init(uint32_t count) {
    // Old buffers and count go first, so a failed allocation leaves a reader that works on the
    // stream directly.
    m_buffers.reset();
    m_bufferCount = 0;
    if (count == 0) return QN_STS_SUCCESS;
    m_buffers.reset(new (std::nothrow) StreamBuffer[count]);
    if (m_buffers == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
    m_bufferCount = count;
    return QN_STS_SUCCESS;
}

QNStatus QG3FilePlaneReader::openStream() {
    return m_stream->isOpen() ? QN_STS_SUCCESS : m_stream->open();
}

QNStatus QG3FilePlaneReader::closeStream() {
    // A stream kept open keeps its buffers too, and a later read can use what they hold.
    if (m_keepOpen || !m_stream->isOpen()) return QN_STS_SUCCESS;
    // The buffers no longer match a stream that is opened again.
    for (uint32_t i = 0; i < m_bufferCount; ++i) m_buffers[i].empty();
    return m_stream->close();
}

void QG3FilePlaneReader::setMSPTableCache(QG3MSPTableCache* cache) {
    // Resetting the pointer to the object it already holds would delete that object and keep its
    // address.
    if (cache != m_cache.get()) m_cache.reset(cache);
}

void QG3FilePlaneReader::releaseOwned(QNIOStreamInf& stream, bool owns) {
    if (owns) QNIOStreamPtr(&stream).reset();
}

int64_t QG3FilePlaneReader::getStreamEnd() {
    // -2 means not asked yet; a result of -1 is kept as well, so an unknown length is looked up
    // only once.
    if (m_streamEnd == -2) m_streamEnd = QNIOStreamUtils::getEndPos(*m_stream);
    return m_streamEnd;
}

int64_t QG3FilePlaneReader::bytesFrom(int64_t position) {
    const int64_t end = getStreamEnd();
    if (end < 0) return std::numeric_limits<int64_t>::max();
    // With the end at 1000, position 900 gives 100, and 1000 or beyond gives 0.
    return position >= end ? 0 : end - position;
}

int64_t QG3FilePlaneReader::getPlanesetEnd() {
    const int64_t end = m_planeset.getDataEnd();
    return end >= 0 ? end : getStreamEnd();
}

QNStatus QG3FilePlaneReader::refusePlane(QNStatus code, const QG3PlaneDesc& plane,
                                         const char* format, ...) {
    va_list args;
    va_start(args, format);
    QNUtilStatusData::vrefuse(code, format, args);
    va_end(args);
    return QNUtilStatusData::within(code, "plane index at plane <%u.%u.%u.%u>",
                                    unsigned(plane.m_subband), unsigned(plane.m_subblock),
                                    unsigned(plane.m_component), unsigned(plane.m_plane));
}

QNStatus QG3FilePlaneReader::withinPlane(QNStatus status, const QG3PlaneDesc& plane,
                                         const char* what) {
    return QNUtilStatusData::within(status, "plane index at plane <%u.%u.%u.%u>, its %s",
                                    unsigned(plane.m_subband), unsigned(plane.m_subblock),
                                    unsigned(plane.m_component), unsigned(plane.m_plane), what);
}

uint32_t QG3FilePlaneReader::bandPlanes() const { return uint32_t(m_info.getNumBands()) * 32u; }

QNStatus QG3FilePlaneReader::readPlaneLength(uint32_t index, bool& isRecord, bool& raw,
                                             uint64_t& value, uint32_t& byteCount) {
    uint8_t first = 0;
    QNStatus status;
    if (index < m_bufferCount) {
        StreamBuffer& buffer = m_buffers[index];
        // The longest code has eight bytes, so ten or more in the buffer hold any code whole. Near
        // the end of the data the refill adds nothing, and the bytes left are still decoded.
        if (buffer.getLeft() < 10) {
            QNStatus fill;
            buffer.refill(*m_stream, fill);
            if (fill != 0) return fill;
        }
        if (buffer.getLeft() == 0) {
            return QNUtilStatusData::refuse(QN_STS_QG3_FORMAT,
                                            "length code at offset %lld past the end of the data",
                                            (long long)buffer.getPosition());
        }
        // A copy of the cursor is advanced, so a failing code leaves the buffer at its first byte
        // and the message gives that offset. The stream path below has already moved on, so it can
        // only say before which offset the code lies.
        uint8_t* cursor = buffer.m_cursor;
        const uint8_t* end = buffer.m_end;
        status = decodeCode(
            m_longCodes,
            [&](uint8_t& byte) -> QNStatus {
                if (cursor >= end) return QN_STS_QG3_FORMAT;
                byte = *cursor++;
                return QN_STS_SUCCESS;
            },
            first, value, byteCount);
        if (status != 0) {
            return QNUtilStatusData::refuse(status,
                                            "length code at offset %lld runs past the data or "
                                            "past eight bytes",
                                            (long long)buffer.getPosition());
        }
        buffer.m_cursor = cursor;
    } else {
        status = decodeCode(
            m_longCodes,
            [&](uint8_t& byte) -> QNStatus {
                return m_stream->read(&byte, 1) == 1 ? QN_STS_SUCCESS : streamFailure(*m_stream);
            },
            first, value, byteCount);
        if (status != 0) {
            return QNUtilStatusData::refuse(status,
                                            "length code before offset %lld runs past the data "
                                            "or past eight bytes",
                                            (long long)m_stream->tell());
        }
    }
    // Flag 0x80 tells a record from a skip run, and the value is then bytes or planes: 0x85 is a
    // record of 5 bytes, 0x05 a run of 5 skipped planes.
    isRecord = (first & 0x80) != 0;
    raw = (first & 0x40) != 0;
    // A run of 0 would use up a code without moving the scan to another plane. A record of length
    // 0 is valid.
    if (!isRecord && value == 0)
        return QNUtilStatusData::refuse(QN_STS_QG3_READ, "skip run of 0 planes, may be 1 or more");
    return QN_STS_SUCCESS;
}

QNStatus QG3FilePlaneReader::readDirect(void* target, uint32_t count) {
    return m_stream->read(target, count) == count ? QN_STS_SUCCESS : QN_STS_QG3_READ;
}

QNStatus QG3FilePlaneReader::takeBuffered(StreamBuffer& buffer, uint32_t count, uint64_t& value) {
    if (buffer.getLeft() < count) {
        QNStatus fill;
        buffer.refill(*m_stream, fill);
        if (fill != 0) return fill;
        if (buffer.getLeft() < count) return QN_STS_QG3_FORMAT;
    }
    value = 0;
    // Fields are stored with the high byte first: 0x01 0x2C gives 300. The cursor has not moved if
    // the field was incomplete.
    for (uint32_t i = 0; i < count; ++i) value = (value << 8) | *buffer.m_cursor++;
    return QN_STS_SUCCESS;
}

QNStatus QG3FilePlaneReader::readPlaneData(uint32_t index, QG3PlaneData& plane, uint32_t length,
                                           bool raw) {
    // The plane's old bytes are freed and its flags cleared first, so after a failure it is not
    // marked present and holds no data.
    plane.deleteBuffer();
    plane.m_flags &= uint8_t(~(QG3PlaneData::FLAG_MSE | QG3PlaneData::FLAG_PRESENT |
                               QG3PlaneData::FLAG_OWNED | QG3PlaneData::FLAG_RAW));
    plane.m_bytes = nullptr;
    plane.m_length = 0;
    plane.m_keyId = 0;
    // The width also bounds the reads into the four-byte field below and lets the key fit 32 bits.
    if (m_keyIdWidth != 0 && m_keyIdWidth != 1 && m_keyIdWidth != 2 && m_keyIdWidth != 4) {
        return QN_STS_QG3_NOTREACHED;
    }
    uint8_t* bytes = nullptr;
    if (index < m_bufferCount) {
        StreamBuffer& buffer = m_buffers[index];
        uint64_t value = 0;
        if (m_mseStored) {
            if (QNStatus status = takeBuffered(buffer, 2, value)) return status;
            plane.m_mse = uint16_t(value);
            plane.m_flags |= QG3PlaneData::FLAG_MSE;
        }
        if (m_keyIdWidth != 0) {
            if (QNStatus status = takeBuffered(buffer, m_keyIdWidth, value)) return status;
            plane.m_keyId = uint32_t(value);
        }
        if (length > 0) {
            // Checked before allocating, so a damaged length does not claim memory for bytes the
            // stream cannot hold.
            if (int64_t(length) > bytesFrom(buffer.getPosition())) return QN_STS_QG3_READ;
            bytes = new (std::nothrow) uint8_t[length];
            if (bytes == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
            uint32_t done = 0;
            // A record may be longer than the buffer: 10000 bytes with 1000 left and a capacity of
            // 4096 are copied as 1000, 4096, 4096 and 808.
            while (done < length) {
                if (buffer.getLeft() == 0) {
                    QNStatus fill;
                    if (!buffer.refill(*m_stream, fill)) {
                        // The plane takes the bytes only after the whole record is read, so until
                        // then they are freed here.
                        delete[] bytes;
                        return fill != 0 ? fill : QN_STS_QG3_READ;
                    }
                }
                const uint32_t take = std::min(buffer.getLeft(), length - done);
                std::memcpy(bytes + done, buffer.m_cursor, take);
                buffer.m_cursor += take;
                done += take;
            }
        }
    } else {
        uint8_t field[4];
        if (m_mseStored) {
            if (QNStatus status = readDirect(field, 2)) return status;
            plane.m_mse = uint16_t((field[0] << 8) | field[1]);
            plane.m_flags |= QG3PlaneData::FLAG_MSE;
        }
        if (m_keyIdWidth != 0) {
            if (QNStatus status = readDirect(field, m_keyIdWidth)) return status;
            uint32_t key = 0;
            for (uint32_t i = 0; i < m_keyIdWidth; ++i) key = (key << 8) | field[i];
            plane.m_keyId = key;
        }
        if (length > 0) {
            const int64_t at = m_stream->tell();
            // A stream that cannot tell its position is refused, since the length could not be
            // checked against it.
            if (at < 0 || int64_t(length) > bytesFrom(at)) return QN_STS_QG3_READ;
            bytes = new (std::nothrow) uint8_t[length];
            if (bytes == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
            if (QNStatus status = readDirect(bytes, length)) {
                delete[] bytes;
                return status;
            }
        }
    }
    plane.m_bytes = bytes;
    plane.m_length = length;
    if (bytes != nullptr) plane.m_flags |= QG3PlaneData::FLAG_OWNED;
    if (raw) plane.m_flags |= QG3PlaneData::FLAG_RAW;
    // Set for a record of length 0 too, whose m_bytes stays null.
    plane.m_flags |= QG3PlaneData::FLAG_PRESENT;
    return QN_STS_SUCCESS;
}

QNStatus QG3FilePlaneReader::skipPlaneData(uint32_t index, uint32_t length, bool /*raw*/) {
    // Summed in 64 bits, as a length close to 4 GiB plus the overhead would wrap in 32.
    const int64_t total = int64_t(length) + recordOverhead();
    if (index < m_bufferCount) {
        StreamBuffer& buffer = m_buffers[index];
        if (total <= int64_t(buffer.getLeft())) {
            buffer.m_cursor += total;
            return QN_STS_SUCCESS;
        }
        const int64_t position = buffer.getPosition();
        // An empty buffer has position -1, so there is no place to skip from.
        if (position < 0) return QN_STS_QG3_READ;
        // The target lies beyond the bytes held, so the seek refills the buffer there instead of
        // reading through the skipped data.
        return buffer.seek(position + total, *m_stream);
    }
    return m_stream->seek(total, QN_IO_SEEK_DIR_CUR);
}

QNStatus QG3FilePlaneReader::seekStreamBuffer(uint32_t index, int64_t position) {
    if (index < m_bufferCount) return m_buffers[index].seek(position, *m_stream);
    if (position < 0) return QN_STS_QG3_READ;
    return m_stream->seek(position, QN_IO_SEEK_DIR_BEG);
}

QNStatus QG3FilePlaneReader::flushStreamBuffer(uint32_t index) {
    if (index >= m_bufferCount) return QN_STS_SUCCESS;
    StreamBuffer& buffer = m_buffers[index];
    QNStatus status = QN_STS_SUCCESS;
    // Reading ahead has left the stream past the cursor: with an end at 8192 and 192 bytes unread
    // it goes back to 8000. An empty buffer has no position to restore, so the stream stays put.
    if (buffer.m_endPosition >= 0)
        status = m_stream->seek(buffer.getPosition(), QN_IO_SEEK_DIR_BEG);
    buffer.empty();
    return status;
}

void QG3FilePlaneReader::setStreamBufferSize(uint32_t index, uint32_t size) {
    if (index >= m_bufferCount || size == 0) return;
    StreamBuffer& buffer = m_buffers[index];
    if (buffer.m_capacity == size) return;
    // Changing the size discards the bytes held and the position, so the buffer needs a new seek,
    // which also allocates the new memory. An unchanged size keeps everything.
    delete[] buffer.m_memory;
    buffer.m_memory = buffer.m_cursor = buffer.m_end = nullptr;
    buffer.m_endPosition = -1;
    buffer.m_capacity = size;
}

}  // namespace Quenlo
