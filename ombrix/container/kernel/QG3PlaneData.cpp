/*
 * Keeps the bytes of one plane together with flags that say whether data are present and whether
 * this record must free them, and moves such records between memory and a stream. The present and
 * owned bits steer deleteBuffer, so the functions that replace the pointer call it before they
 * store a new one. read wraps readRecord and puts length and present bit right when a record
 * breaks off halfway. write stores the length in groups of seven bits, which readRecord joins
 * again.
 */
#include "QG3PlaneData.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "QG3Status.h"

namespace Quenlo {

namespace {

unsigned char* copyBytes(const unsigned char* bytes, uint32_t length) {
    unsigned char* copy = new (std::nothrow) unsigned char[length];
    if (copy) std::memcpy(copy, bytes, length);
    return copy;
}

// A stream that fails without saying why still fails.
QNStatus streamFailure(QNIOStreamInf& stream) {
    const QNStatus error = stream.getLastError();
    return error ? error : QN_STS_QG3_READ;
}

// Reads `length` bytes in growing steps, so that a length from a corrupt record cannot make
// us allocate more than the stream really holds.
QNStatus readData(QNIOStreamReader<true>& reader, uint32_t length, unsigned char*& bytes) {
    constexpr uint32_t kStep = 1u << 20;
    std::vector<unsigned char> data;
    try {
        while (data.size() < length) {
            // A length of 2.5 MiB is read as 1 MiB, 1 MiB and 0.5 MiB; a stream that ends early
            // fails at the step it cannot fill.
            const uint32_t chunk = std::min<uint32_t>(kStep, length - uint32_t(data.size()));
            const size_t at = data.size();
            data.resize(at + chunk);
            if (reader.readBytes(data.data() + at, chunk) != QN_STS_SUCCESS) return QN_STS_QG3_READ;
        }
    } catch (const std::bad_alloc&) {
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    // The vector frees its own storage, so the plane gets a separate array from new[] that
    // deleteBuffer can release with delete[].
    bytes = copyBytes(data.data(), length);
    return bytes ? QN_STS_SUCCESS : QN_STS_QG3_OUT_OF_MEMORY;
}

}  // namespace

// Puts the stored half back on top of zero bits: 0x3F80 becomes 0x3F800000, which is 1.0.
float QG3PlaneData::getMseFloat() const {
    const uint32_t bits = uint32_t(m_mse) << 16;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Cuts off the lower 16 mantissa bits without rounding, so a value that needs them comes back
// slightly nearer to zero.
uint16_t QG3PlaneData::mseFromFloat(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return uint16_t(bits >> 16);
}

void QG3PlaneData::deleteBuffer() {
    if (!isPresent() || m_bytes == nullptr) return;
    if (ownsBytes()) delete[] m_bytes;
    m_bytes = nullptr;
}

void QG3PlaneData::empty() {
    // Must come before the present bit is cleared, because deleteBuffer does nothing for an absent
    // plane and the bytes would leak.
    deleteBuffer();
    m_flags &= uint8_t(~(FLAG_PRESENT | FLAG_MSE));
}

void QG3PlaneData::set(unsigned char* bytes, bool own, unsigned int length, unsigned short mse,
                       bool raw) {
    // Runs while the flags still describe the old buffer. `bytes` must not be a buffer this plane
    // already owns, since it would be freed here.
    deleteBuffer();
    uint8_t flags = m_flags | FLAG_MSE;
    if (length != 0 && bytes != nullptr)
        flags |= FLAG_PRESENT;
    else
        flags &= uint8_t(~FLAG_PRESENT);
    // The pointer is not kept for a zero length, so this is the last chance to free an owned
    // buffer.
    if (length == 0 && bytes != nullptr && own) delete[] bytes;
    m_bytes = length != 0 ? bytes : nullptr;
    m_length = length;
    m_mse = mse;
    flags = own ? (flags | FLAG_OWNED) : (flags & uint8_t(~FLAG_OWNED));
    flags = raw ? (flags | FLAG_RAW) : (flags & uint8_t(~FLAG_RAW));
    m_flags = flags;
}

QNStatus QG3PlaneData::performDeepCopy(const QG3PlaneData& other) {
    deleteBuffer();
    if (other.m_bytes != nullptr && other.m_length > 0) {
        unsigned char* copy = copyBytes(other.m_bytes, other.m_length);
        if (copy == nullptr) {
            m_bytes = nullptr;
            return QN_STS_QG3_OUT_OF_MEMORY;
        }
        m_bytes = copy;
    } else {
        m_bytes = nullptr;
    }
    m_length = other.m_length;
    m_keyId = other.m_keyId;
    m_mse = other.m_mse;
    // The copy belongs to this plane even when `other` only borrowed its bytes.
    m_flags = other.m_flags | FLAG_OWNED;
    return QN_STS_SUCCESS;
}

QNStatus QG3PlaneData::performCopyAndTakeOwnership(QG3PlaneData& other) {
    // Going on with the same object would free the bytes before they are taken over.
    if (&other == this) return QN_STS_SUCCESS;
    if (!other.ownsBytes()) return performDeepCopy(other);
    deleteBuffer();
    m_bytes = other.m_bytes;
    // `other` still points at the bytes but no longer frees them, so it must not use them once
    // this plane has released them.
    other.m_flags &= uint8_t(~FLAG_OWNED);
    m_length = other.m_length;
    m_keyId = other.m_keyId;
    m_mse = other.m_mse;
    // The owned bit was just cleared in `other`, so it has to be set again here.
    m_flags = other.m_flags | FLAG_OWNED;
    return QN_STS_SUCCESS;
}

QNStatus QG3PlaneData::read(QNIOStreamReader<true>& reader, bool& msePresent, bool& dataPresent,
                            unsigned char keyIdWidth) {
    const uint32_t length = m_length;
    const QNStatus status = readRecord(reader, msePresent, dataPresent, keyIdWidth);
    if (status != QN_STS_SUCCESS) {
        // A record cut short must not leave a plane whose length promises bytes it lacks.
        m_length = length;
        if (m_bytes == nullptr) m_flags &= uint8_t(~FLAG_PRESENT);
    }
    return status;
}

QNStatus QG3PlaneData::readRecord(QNIOStreamReader<true>& reader, bool& msePresent,
                                  bool& dataPresent, unsigned char keyIdWidth) {
    uint8_t flags;
    if (reader.read(flags) != QN_STS_SUCCESS) return QN_STS_QG3_READ;
    // Ownership never comes from a file: a stored owned bit would free bytes this plane borrows.
    flags &= uint8_t(~FLAG_OWNED);
    // Stored flags are added to those already set, so a record with the length and a later one
    // with the data can fill the same plane. The two results report the merged flags, while the
    // parsing below mostly follows the flags of this record.
    m_flags |= flags;
    msePresent = (m_flags & FLAG_MSE) != 0;
    dataPresent = (m_flags & FLAG_PRESENT) != 0;
    // Below 0x40 neither the MSE bit nor the present bit is set, and the record ends with its flag
    // byte.
    if (m_flags < FLAG_PRESENT) return QN_STS_SUCCESS;

    if (flags & FLAG_MSE) {
        uint64_t length = 0;
        int count = 0;
        uint8_t byte;
        do {
            if (count == 8) return QN_STS_QG3_BAD_CONTEXT;
            if (reader.read(byte) != QN_STS_SUCCESS) return streamFailure(reader.getStream());
            // Low groups come first: 0xAC 0x02 gives 44 + (2 << 7) = 300.
            length |= uint64_t(byte & 0x7F) << (7 * count);
            ++count;
        } while (byte & 0x80);
        // A plane's length is a 32-bit field.
        if (length > UINT32_MAX) return QN_STS_QG3_BAD_CONTEXT;
        m_length = uint32_t(length);
        if (reader.read(m_mse) != QN_STS_SUCCESS) return QN_STS_QG3_READ;
    }

    QNStatus status = QN_STS_SUCCESS;
    // With a width other than 1, 2 or 4 nothing is read and the key id keeps its value.
    if (keyIdWidth == 1) {
        uint8_t id = 0;
        status = reader.read(id);
        m_keyId = id;
    } else if (keyIdWidth == 2) {
        uint16_t id = 0;
        status = reader.read(id);
        m_keyId = id;
    } else if (keyIdWidth == 4) {
        status = reader.read(m_keyId);
    }
    if (status != QN_STS_SUCCESS) return QN_STS_QG3_READ;

    if (flags & FLAG_PRESENT) {
        unsigned char* bytes = nullptr;
        // Without a length in this record, m_length is the one the plane already had.
        if (m_length > 0) {
            status = readData(reader, m_length, bytes);
            if (status != QN_STS_SUCCESS) return status;
        }
        // The old buffer goes only after the new bytes have arrived in full, so a failed read
        // leaves it in place.
        deleteBuffer();
        m_bytes = bytes;
        m_flags |= FLAG_OWNED;
    }
    return QN_STS_SUCCESS;
}

QNStatus QG3PlaneData::write(QNIOStreamWriter<true>& writer, bool withLength, bool withData,
                             unsigned char keyIdWidth) const {
    uint8_t flags = 0;
    if (exists()) {
        flags = m_flags & uint8_t(~FLAG_OWNED);
        if (!withData) flags &= uint8_t(~FLAG_PRESENT);
        if (!withLength) flags &= uint8_t(~FLAG_MSE);
    }
    if (writer.write(flags) != QN_STS_SUCCESS) return QN_STS_QG3_WRITE;
    if (!exists()) return QN_STS_SUCCESS;

    if (hasMse() && withLength) {
        // Five groups of seven bits hold 35 bits, enough for a 32-bit length.
        uint8_t code[5];
        int n = 0;
        uint32_t v = m_length;
        do {
            code[n] = uint8_t(v & 0x7F);
            v >>= 7;
            if (v) code[n] |= 0x80;
            ++n;
        } while (v);
        if (writer.writeBytes(code, n) != QN_STS_SUCCESS) return QN_STS_QG3_WRITE;
        if (writer.write(m_mse) != QN_STS_SUCCESS) return QN_STS_QG3_WRITE;
    }

    QNStatus status = QN_STS_SUCCESS;
    if (keyIdWidth == 1)
        status = writer.write(uint8_t(m_keyId));
    else if (keyIdWidth == 2)
        status = writer.write(uint16_t(m_keyId));
    else if (keyIdWidth == 4)
        status = writer.write(m_keyId);
    if (status != QN_STS_SUCCESS) return QN_STS_QG3_WRITE;

    if ((flags & FLAG_PRESENT) && m_length > 0 && m_bytes != nullptr) {
        if (writer.writeBytes(m_bytes, m_length) != QN_STS_SUCCESS) return QN_STS_QG3_WRITE;
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
