/*
 * Reads, writes and orders the version block at the start of a file. Comparison and the choice of
 * image type both rest on key(), which packs the four version bytes into one integer, while read()
 * accepts a version by the explicit list in isKnown(). Writing does not consult that list.
 */
#include "QG3Version.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "QG3Status.h"
#include "QNIOStreamInf.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

constexpr char kMagic[4] = {'o', 'm', 'b', 'x'};

}  // namespace

QG3Version::QG3Version(uint8_t major, uint8_t minor, uint8_t subVersion, char letter)
    : m_major(major), m_minor(minor), m_subVersion(subVersion), m_letter(letter) {}

// Major, minor and sub-version take one byte each above the letter, so 3.0.26.'q' gives
// 0x03001A71. The letter is added as a signed value: a byte of 0x80 or more is negative and
// borrows from the sub-version. The sum is unsigned to avoid signed overflow.
int32_t QG3Version::key() const {
    const uint32_t letter =
        static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(m_letter)));
    return static_cast<int32_t>(
        (uint32_t(m_major) << 24 | uint32_t(m_minor) << 16 | uint32_t(m_subVersion) << 8) + letter);
}

bool QG3Version::isKnown() const {
    if (m_major != 3) return false;
    if (m_minor == 4) return m_subVersion == 0 && m_letter == 'a';
    // strchr also finds the terminating zero of its list, so a zero letter needs the separate
    // test. The letter 'p' is not accepted.
    if (m_minor == 0 && m_subVersion == 26) return std::strchr("oqrstu", m_letter) && m_letter;
    return false;
}

QNStatus QG3Version::read(QNIOStreamInf& stream) {
    uint8_t bytes[8];
    if (stream.read(bytes, sizeof(bytes)) != sizeof(bytes))
        return QNUtilStatusData::refuse(QN_STS_QG3_READ, "version block: fewer than 8 bytes");
    if (std::memcmp(bytes, kMagic, sizeof(kMagic)) != 0) {
        return QNUtilStatusData::refuse(QN_STS_QG3_BAD_VERSION,
                                        "version block magic %02x %02x %02x %02x, may be \"ombx\"",
                                        bytes[0], bytes[1], bytes[2], bytes[3]);
    }
    // Stored before the check because isKnown() looks at the members. A wrong magic returns
    // earlier and leaves the previous version untouched.
    m_major = bytes[4];
    m_minor = bytes[5];
    m_subVersion = bytes[6];
    m_letter = static_cast<char>(bytes[7]);
    if (isKnown()) return QN_STS_SUCCESS;
    return QNUtilStatusData::refuse(QN_STS_QG3_BAD_VERSION,
                                    "version block %u.%u.%u.%02x, may be 3.4.0.'a' or 3.0.26.'o' "
                                    "and 'q' to 'u'",
                                    bytes[4], bytes[5], bytes[6], bytes[7]);
}

QNStatus QG3Version::write(QNIOStreamInf& stream) const {
    const uint8_t bytes[8] = {uint8_t(kMagic[0]),
                              uint8_t(kMagic[1]),
                              uint8_t(kMagic[2]),
                              uint8_t(kMagic[3]),
                              m_major,
                              m_minor,
                              m_subVersion,
                              static_cast<uint8_t>(m_letter)};
    return stream.write(bytes, sizeof(bytes)) == sizeof(bytes) ? QN_STS_SUCCESS : QN_STS_QG3_WRITE;
}

void QG3Version::toString(char*& text) const {
    // The longest text, three numbers of three digits with dots and a letter, takes 14 bytes with
    // its terminator.
    char buffer[32];
    const int length = std::snprintf(buffer, sizeof(buffer), "%d.%d.%d.%c", m_major, m_minor,
                                     m_subVersion, m_letter);
    text = new (std::nothrow) char[length + 1];
    if (text) std::memcpy(text, buffer, length + 1);
}

QG3ImageType QG3Version::toImageType() const {
    // Decided by order alone, without isKnown(): 3.0.26.'u' sorts below 3.4.0.'a' and is QG3,
    // anything above it has no image type.
    const int32_t qg4 = getQG4Version().key();
    if (key() < qg4) return QG3_IMAGE_TYPE_QG3;
    if (key() == qg4) return QG3_IMAGE_TYPE_QG4;
    return QG3_IMAGE_TYPE_NONE;
}

}  // namespace Quenlo
