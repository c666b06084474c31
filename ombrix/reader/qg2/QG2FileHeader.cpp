/*
 * Parses the start of a QG2 stream in one forward pass, and offers setters that fill the same
 * fields by hand. The fixed fields come first and settle the length of the subband offset table;
 * optional marker blocks follow in a fixed order. Counts are checked before the table is sized
 * from them. A failed read leaves the fields read so far in place, so the object is usable only
 * after success.
 */
#include "QG2FileHeader.h"

#include <cstring>

#include "QG2DBInfo.h"
#include "QG2Status.h"
#include "QNIOStreamReader.h"

namespace Quenlo {

namespace {
constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kMetadataCode = 0xD0;
constexpr uint8_t kSupportCode = 0xD2;
constexpr uint8_t kDataCode = 0xD3;
}  // namespace

void QG2FileHeader::setImage(uint32_t bands, uint32_t levels, uint32_t width, uint32_t height) {
    m_numBands = bands;
    m_numLevels = levels;
    m_width = width;
    m_height = height;
    // Three subbands per level and one more: 2 levels give 7 offsets. An offset of 0 stands for an
    // absent subband.
    m_numOffsets = 3 * levels + 1;
    m_offsets.assign(m_numOffsets, 0);
}

void QG2FileHeader::setVersion(uint8_t major, uint8_t minor, uint8_t sub) {
    m_version[0] = major;
    m_version[1] = minor;
    m_version[2] = sub;
}

void QG2FileHeader::setSubbandOffset(uint32_t index, uint32_t offset) {
    if (index < m_numOffsets) m_offsets[index] = offset;
}

void QG2FileHeader::setVirtualSupport(const QNIGeomRect<int, true>& rect, uint32_t level) {
    m_hasVirtualSupport = true;
    m_virtualSupport = rect;
    m_virtualLevel = level;
}

QNStatus QG2FileHeader::read(QNIOStreamInf& stream) {
    QNIOStreamReader<true> in(stream);
    char magic[4];
    if (in.readBytes(magic, 4)) return qg2Refuse(QN_STS_QG2_READ, "qg2 header magic");
    if (std::memcmp(magic, "ombx", 4) != 0) return qg2Refuse(QN_STS_QG2_NOT_QG2, "qg2 header");
    if (in.readBytes(m_version, 3)) return qg2Refuse(QN_STS_QG2_READ, "qg2 header version");
    if (QNStatus s = QG2DBInfo::checkVersion(m_version)) return qg2Refuse(s, "qg2 header");

    if (in.read(m_numBands)) return qg2Refuse(QN_STS_QG2_READ, "qg2 header band count");
    if (m_numBands != 1 && m_numBands != 3 && m_numBands != 4)
        return qg2Refuse(QN_STS_QG2_CORRUPT, "qg2 header band count");
    uint32_t levels = 0;
    if (in.read(levels)) return qg2Refuse(QN_STS_QG2_READ, "qg2 header level count");
    // Checked before the table is allocated, so a damaged count cannot ask for a huge one; 9
    // levels give at most 28 offsets.
    if (levels > MaxLevels) return qg2Refuse(QN_STS_QG2_CORRUPT, "qg2 header level count");
    m_numLevels = levels;
    m_numOffsets = 3 * levels + 1;
    m_offsets.assign(m_numOffsets, 0);
    if (in.read(m_width) || in.read(m_height))
        return qg2Refuse(QN_STS_QG2_READ, "qg2 header image size");
    for (uint32_t& offset : m_offsets)
        if (in.read(offset)) return qg2Refuse(QN_STS_QG2_READ, "qg2 subband offset table");

    uint8_t marker[2];
    if (in.readBytes(marker, 2)) return qg2Refuse(QN_STS_QG2_READ, "qg2 header marker");
    // Each optional block ends by reading the next two bytes into marker, so the tests below see
    // whichever marker follows. This works only in the order D0, D2, D3. Without D0 the metadata
    // offset of a fresh header stays 0, meaning none.
    if (marker[0] == kMarker && marker[1] == kMetadataCode) {
        if (in.read(m_metadataOffset) || in.readBytes(marker, 2))
            return qg2Refuse(QN_STS_QG2_READ, "qg2 metadata marker");
    }
    if (marker[0] == kMarker && marker[1] == kSupportCode) {
        m_hasVirtualSupport = true;
        int32_t v[4];
        for (int32_t& value : v)
            if (in.read(value)) return qg2Refuse(QN_STS_QG2_READ, "qg2 virtual support");
        m_virtualSupport = {v[0], v[1], v[2], v[3]};
        if (in.read(m_virtualLevel) || in.readBytes(marker, 2))
            return qg2Refuse(QN_STS_QG2_READ, "qg2 virtual support");
    } else {
        m_hasVirtualSupport = false;
        // The default support is the whole image with inclusive corners: 640 by 480 gives {0, 0,
        // 639, 479}. A width of 0 wraps to -1, which makes the rectangle empty.
        m_virtualSupport = {0, 0, static_cast<int>(m_width - 1), static_cast<int>(m_height - 1)};
        m_virtualLevel = 0;
    }
    // Any other marker is accepted too and leaves the data start as it was.
    if (marker[0] == kMarker && marker[1] == kDataCode) {
        const int64_t position = stream.tell();
        m_dataStart = position < 0 ? 0 : static_cast<uint32_t>(position);
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
