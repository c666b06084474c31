/*
 * Keeps only a position and an open flag, so that code written for a real stream runs without
 * storing anything. It must be opened first, since a closed one transfers 0 bytes and refuses
 * seeks.
 */
#include "QNIONullStream.h"

#include <new>

namespace Quenlo {

QNStatus QNIONullStream::open() {
    // The position is not reset, so reopening continues where the stream stood.
    m_open = true;
    return QN_STS_SUCCESS;
}

QNStatus QNIONullStream::close() {
    m_open = false;
    return QN_STS_SUCCESS;
}

uint32_t QNIONullStream::read(void* /*buffer*/, uint32_t count) {
    if (!m_open) return 0;
    m_position += count;
    return count;
}

uint32_t QNIONullStream::write(const void* /*buffer*/, uint32_t count) {
    if (!m_open) return 0;
    m_position += count;
    // Reporting the full count makes callers that check for short writes see success.
    return count;
}

QNStatus QNIONullStream::seek(int64_t offset, QNIOSeekDir direction) {
    if (!m_open) return QN_STS_FAILURE;
    int64_t target;
    if (direction == QN_IO_SEEK_DIR_BEG) {
        target = offset;
    } else if (direction == QN_IO_SEEK_DIR_CUR) {
        target = m_position + offset;
    } else {
        return QN_STS_FAILURE;
    }
    if (target < 0) return QN_STS_FAILURE;
    m_position = target;
    return QN_STS_SUCCESS;
}

QNIOStreamInf* QNIONullStream::duplicate() { return new (std::nothrow) QNIONullStream; }

}  // namespace Quenlo
