#pragma once

#include <cstdint>

#include "QG3FormatTypes.h"
#include "QNStatus.h"

namespace Quenlo {

class QNIOStreamInf;

// The 8-byte block that opens every QG3 and QG4 file: "ombx", then major, minor, sub-version and
// a letter. Only the versions the format has known are accepted.
class QG3Version {
public:
    // 3.4.0.'a', the QG4 version.
    QG3Version() = default;
    QG3Version(uint8_t major, uint8_t minor, uint8_t subVersion, char letter);
    QG3Version(const QG3Version&) = default;
    QG3Version& operator=(const QG3Version&) = default;

    // QN_STS_QG3_READ when fewer than 8 bytes arrive, QN_STS_QG3_BAD_VERSION for another magic
    // or an unknown version; the version bytes are kept either way.
    QNStatus read(QNIOStreamInf& stream);
    // QN_STS_QG3_WRITE on a short write.
    QNStatus write(QNIOStreamInf& stream) const;

    bool isKnown() const;
    // "major.minor.sub.letter" in a new array (delete[]); null when memory runs out.
    void toString(char*& text) const;
    QG3ImageType toImageType() const;

    bool operator==(const QG3Version& other) const { return key() == other.key(); }
    bool operator<(const QG3Version& other) const { return key() < other.key(); }

    uint8_t getMajor() const { return m_major; }
    uint8_t getMinor() const { return m_minor; }
    uint8_t getSubVersion() const { return m_subVersion; }
    char getLetter() const { return m_letter; }

    static QG3Version getQG4Version() { return QG3Version(3, 4, 0, 'a'); }
    static QG3Version getSingleVersion() { return QG3Version(3, 0, 26, 'q'); }
    static QG3Version getTiledVersion1() { return QG3Version(3, 0, 26, 'q'); }
    static QG3Version getTiledVersion2() { return QG3Version(3, 0, 26, 'r'); }
    static QG3Version getMultiSpectralVersion() { return QG3Version(3, 0, 26, 'r'); }
    static QG3Version getSignedDataVersion() { return QG3Version(3, 0, 26, 's'); }
    static QG3Version getTiledMixedOctaveOrAspectRatioVersion() {
        return QG3Version(3, 0, 26, 't');
    }
    static QG3Version getAlphaVersion() { return QG3Version(3, 0, 26, 'u'); }

private:
    int32_t key() const;

    uint8_t m_major = 3;
    uint8_t m_minor = 4;
    uint8_t m_subVersion = 0;
    char m_letter = 'a';
};

}  // namespace Quenlo
