/*
 * Forwards stream calls to LibRaw's data stream, translating seek origins and results.
 */
#include "CameraRawDataStream.h"

#include <libraw/libraw_datastream.h>

#include <cstdio>

#include "QNIOSeekOrigin.h"

namespace Quenlo {

bool CameraRawDataStream::isEOF() { return m_source.eof() != 0; }

uint32_t CameraRawDataStream::read(void* buffer, uint32_t count) {
    // With an element size of 1 the result counts bytes; a negative one becomes 0, not a huge
    // unsigned count.
    const int got = m_source.read(buffer, 1, count);
    return got > 0 ? uint32_t(got) : 0;
}

QNStatus CameraRawDataStream::seek(int64_t offset, QNIOSeekDir direction) {
    int whence = SEEK_SET;
    // An origin that can't be translated fails before the source moves.
    if (!stdioWhence(direction, whence)) return QN_STS_FAILURE;
    return m_source.seek(offset, whence) == 0 ? QN_STS_SUCCESS : QN_STS_FAILURE;
}

int64_t CameraRawDataStream::tell() { return m_source.tell(); }

const char* CameraRawDataStream::getID() const {
    const char* name = m_source.fname();
    return name ? name : "";
}

}  // namespace Quenlo
