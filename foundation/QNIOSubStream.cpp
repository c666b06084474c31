/*
 * Restricts a source stream to the bytes from m_start to m_end by translating positions and
 * clipping reads and writes. No cursor is kept: the position is the source's own, so moving the
 * source elsewhere moves this stream too. initialize comes first, then open, which seeks to the
 * window's start.
 */
#include "QNIOSubStream.h"

#include "QNIOStatus.h"

namespace Quenlo {

QNIOSubStream::~QNIOSubStream() { releaseSource(); }

// The close must come before the reset, which may delete the object m_source points to.
void QNIOSubStream::releaseSource() {
    // Closed even when not owned.
    if (m_source != nullptr) m_source->close();
    m_ownedSource.reset();
    m_source = nullptr;
}

QNStatus QNIOSubStream::initialize(QNIOStreamInf* source, int64_t start, int64_t end,
                                   bool ownsSource) {
    releaseSource();
    m_source = source;
    m_start = start;
    m_end = end;
    m_endOfData = false;
    // A refused window still leaves m_source set, so releaseSource will close it later, but
    // deleting it stays with the caller.
    if (source == nullptr || end < start) return QN_STS_FAILURE;
    if (ownsSource) m_ownedSource.reset(source);
    return QN_STS_SUCCESS;
}

bool QNIOSubStream::isOpen() { return m_source != nullptr && m_source->isOpen(); }

QNStatus QNIOSubStream::open() {
    m_endOfData = false;
    if (m_source == nullptr) return QN_STS_FAILURE;
    if (!m_source->isOpen()) {
        const QNStatus status = m_source->open();
        if (status != QN_STS_SUCCESS) return status;
    }
    return m_source->seek(m_start, QN_IO_SEEK_DIR_BEG);
}

QNStatus QNIOSubStream::close() { return m_source != nullptr ? m_source->close() : QN_STS_SUCCESS; }

uint32_t QNIOSubStream::read(void* buffer, uint32_t count) {
    const int64_t p = m_source != nullptr ? m_source->tell() : -1;
    if (p < 0) {
        m_endOfData = false;
        return 0;
    }
    // With a window of 100 to 150 and the source at 140, a read of 20 gives 10 bytes and marks the
    // end. A read of exactly 10 does not mark it; the next one does.
    if (p + static_cast<int64_t>(count) > m_end) {
        m_endOfData = true;
        if (p >= m_end) return 0;
        return m_source->read(buffer, static_cast<uint32_t>(m_end - p));
    }
    const uint32_t n = m_source->read(buffer, count);
    m_endOfData = n < count;
    return n;
}

uint32_t QNIOSubStream::write(const void* buffer, uint32_t count) {
    m_endOfData = false;
    const int64_t p = m_source != nullptr ? m_source->tell() : -1;
    if (p < 0 || p >= m_end) return 0;
    const int64_t left = m_end - p;
    const uint32_t n = left < count ? static_cast<uint32_t>(left) : count;
    return m_source->write(buffer, n);
}

QNStatus QNIOSubStream::seek(int64_t offset, QNIOSeekDir direction) {
    if (m_source == nullptr) return QN_STS_FAILURE;
    int64_t base;
    switch (direction) {
        case QN_IO_SEEK_DIR_BEG:
            base = m_start;
            break;
        case QN_IO_SEEK_DIR_END:
            base = m_end;
            break;
        case QN_IO_SEEK_DIR_CUR:
            base = m_source->tell();
            if (base < 0) return m_source->getLastError();
            break;
        default:
            return QN_STS_FAILURE;
    }
    m_endOfData = false;
    int64_t target;
    // A seek of -10 from the end of that window goes to 140, which tell() reports as 40. An
    // overflowing sum is refused like a target outside the window.
    if (__builtin_add_overflow(base, offset, &target) || target < m_start || target > m_end) {
        return QN_STS_IO_INVALID_ARGUMENTS;
    }
    return m_source->seek(target, QN_IO_SEEK_DIR_BEG);
}

int64_t QNIOSubStream::tell() {
    if (m_source == nullptr) return -1;
    const int64_t p = m_source->tell();
    return p < 0 ? p : p - m_start;
}

QNIOStreamInf* QNIOSubStream::duplicate() {
    QNIOSubStream* copy = new QNIOSubStream();
    // The copy shares the source and its position, and destroying the copy closes that source.
    copy->initialize(m_source, m_start, m_end, false);
    return copy;
}

}  // namespace Quenlo
