/*
 * Turns a sequence of planes and skips into length codes and record data. The style writers choose
 * with setStreams where the codes go, and writeBegin, writePlane and writeEnd then share the
 * record count, the pending skip run and the start position. Skips are only counted until a record
 * or the end forces them out, so writeEnd must be called or a trailing run is lost.
 */
#include "QG3FilePlaneWriter.h"

#include <new>

#include "QG3DataFirstPlaneWriter.h"
#include "QG3InterleavedPlaneWriter.h"
#include "QG3PlaneData.h"
#include "QG3PlaneDesc.h"
#include "QG3Status.h"
#include "QNLock.h"

namespace Quenlo {

QG3FilePlaneWriter* QG3FilePlaneWriter::create(QG3PlanesetOrder order, QG3PlanesetStyle style,
                                               QNIOStreamInf& stream, QNIOStreamInf* tempStream,
                                               bool mseStored, uint8_t keyIdWidth, QNLock* lock) {
    switch (style) {
        case QG3_PLANESET_STYLE_DATA_FIRST:
            return QG3DataFirstPlaneWriter::create(order, stream, tempStream, mseStored, keyIdWidth,
                                                   lock);
        // This style keeps codes and data on one stream, so tempStream goes unused.
        case QG3_PLANESET_STYLE_INTERLEAVED:
            return QG3InterleavedPlaneWriter::create(order, stream, mseStored, keyIdWidth, lock);
        default:
            return nullptr;
    }
}

QG3FilePlaneWriter::QG3FilePlaneWriter(QG3PlanesetOrder order, QG3PlanesetStyle style,
                                       uint8_t majorVersion, uint8_t minorVersion,
                                       QNIOStreamInf& stream, bool mseStored, uint8_t keyIdWidth,
                                       QNLock* lock)
    : QG3PlaneWriter(order, style, majorVersion, minorVersion),
      m_stream(&stream),
      m_mseStored(mseStored),
      m_keyIdWidth(keyIdWidth),
      m_lock(lock) {}

QG3FilePlaneWriter::~QG3FilePlaneWriter() {
    delete m_dataWriter;
    delete m_codeWriter;
}

// Can be called again: the old writers are dropped first. If one allocation fails its pointer is
// null, which writeBegin detects and the destructor tolerates.
bool QG3FilePlaneWriter::setStreams(QNIOStreamInf* codes) {
    delete m_dataWriter;
    delete m_codeWriter;
    m_dataWriter = new (std::nothrow) QNIOStreamWriter<true>(*m_stream);
    m_codeWriter = new (std::nothrow) QNIOStreamWriter<true>(codes ? *codes : *m_stream);
    return m_dataWriter != nullptr && m_codeWriter != nullptr;
}

// The first byte holds the two flag bits, a continuation bit (0x20) and the low 5 value bits;
// later bytes hold 7 bits each, lowest first, with 0x80 for more. Value 300 with flags 0x80 gives
// 0xAC (300 & 31 = 12) and then 0x09 (300 >> 5). Eight bytes carry 5 + 7 * 7 = 54 bits, so the
// value must not exceed kMaxRun.
uint32_t QG3FilePlaneWriter::encodeCode(uint64_t value, uint8_t flags, uint8_t* out) {
    uint32_t count = 0;
    uint8_t first = uint8_t(flags | (value & 0x1F));
    value >>= 5;
    if (value != 0) first |= 0x20;
    out[count++] = first;
    while (value != 0 && count < 8) {
        uint8_t byte = uint8_t(value & 0x7F);
        value >>= 7;
        if (value != 0) byte |= 0x80;
        out[count++] = byte;
    }
    return count;
}

QNStatus QG3FilePlaneWriter::writeCode(uint64_t value, uint8_t flags) {
    uint8_t bytes[8];
    const uint32_t count = encodeCode(value, flags, bytes);
    QNIOStreamInf& target = m_codeWriter->getStream();
    if (target.write(bytes, count) != count) {
        // The stream's own error tells more than the general write error, so it is preferred when
        // set.
        const uint32_t error = target.getLastError();
        return error != 0 ? QNStatus(error) : QN_STS_QG3_WRITE;
    }
    return QN_STS_SUCCESS;
}

QNStatus QG3FilePlaneWriter::flushSkips() {
    // Runs too long for one code are split; each part still skips at least one plane.
    while (m_pendingSkips > 0) {
        const uint64_t run = m_pendingSkips > kMaxRun ? kMaxRun : m_pendingSkips;
        if (QNStatus status = writeCode(run, 0)) return status;
        // Reduced only after the code is out, so a failed write leaves that part still pending.
        m_pendingSkips -= run;
    }
    return QN_STS_SUCCESS;
}

QNStatus QG3FilePlaneWriter::writeBegin() {
    if (m_dataWriter == nullptr || m_codeWriter == nullptr) return QN_STS_QG3_BAD_CONTEXT;
    m_records = 0;
    m_pendingSkips = 0;
    if (m_dataWriter->write(uint8_t(m_order)) != 0 || m_dataWriter->write(uint8_t(m_style)) != 0) {
        return QN_STS_QG3_WRITE;
    }
    // Taken after the order and style bytes: the style writers put their header here and come back
    // to it in writeEnd.
    m_start = m_stream->tell();
    return m_start < 0 ? QN_STS_QG3_WRITE : QN_STS_SUCCESS;
}

QNStatus QG3FilePlaneWriter::writePlane(const QG3PlaneDesc& desc, QG3PlaneData& plane) {
    // Checked before anything is written; these widths also keep the key id within the 4-byte
    // buffer below.
    if (m_keyIdWidth != 0 && m_keyIdWidth != 1 && m_keyIdWidth != 2 && m_keyIdWidth != 4) {
        return QN_STS_QG3_WRITE;
    }
    if (m_lock != nullptr) {
        // Must run before the length, flags and bytes are read, because it works on the plane
        // itself.
        if (QNStatus status = QNLock::MyLock(m_lock, desc, plane)) return status;
    }
    // The codes form one sequence in plane order, so the skips before this plane must precede its
    // code.
    if (QNStatus status = flushSkips()) return status;
    // An absent plane still makes a record, with length 0 and with its error value and key id
    // where these are stored.
    const uint32_t length = plane.isPresent() ? plane.m_length : 0;
    if (QNStatus status = writeCode(length, uint8_t(0x80 | (plane.isRaw() ? 0x40 : 0)))) {
        return status;
    }
    if (m_mseStored && m_dataWriter->write(uint16_t(plane.m_mse)) != 0) return QN_STS_QG3_WRITE;
    if (m_keyIdWidth != 0) {
        uint8_t key[4];
        for (uint32_t i = 0; i < m_keyIdWidth; ++i) {
            // Highest byte first: with a width of 2, key id 0x0102 becomes 01 02.
            key[i] = uint8_t(plane.m_keyId >> (8 * (m_keyIdWidth - 1 - i)));
        }
        if (m_stream->write(key, m_keyIdWidth) != m_keyIdWidth) return QN_STS_QG3_WRITE;
    }
    if (length > 0 && m_stream->write(plane.m_bytes, length) != length) return QN_STS_QG3_WRITE;
    // Counts records only; skip runs are not part of the number stored in the header.
    ++m_records;
    return QN_STS_SUCCESS;
}

QNStatus QG3FilePlaneWriter::writeSkippedPlane() { return writeSkippedPlanes(1); }

QNStatus QG3FilePlaneWriter::writeSkippedPlanes(unsigned long long count) {
    if (count > UINT64_MAX - m_pendingSkips) {
        // Keeps the count exact: the run so far goes out first.
        if (QNStatus status = flushSkips()) return status;
    }
    // Normally nothing is written here, so a stream error shows up only at the next record or at
    // writeEnd.
    m_pendingSkips += count;
    return QN_STS_SUCCESS;
}

QNStatus QG3FilePlaneWriter::writeEnd() { return flushSkips(); }

}  // namespace Quenlo
