#pragma once

#include <cstdint>

namespace Quenlo {

class QG3ImageInfo;
class QG3PlanesetPacket;

// What every plane reader knows of its image: the image info, the planeset packet and the shape
// of a plane record.
class QG3PlaneReader {
public:
    QG3PlaneReader(const QG3ImageInfo& info, const QG3PlanesetPacket& planeset, bool mseStored,
                   uint8_t keyIdWidth)
        : m_info(info), m_planeset(planeset), m_mseStored(mseStored), m_keyIdWidth(keyIdWidth) {}

    const QG3ImageInfo& getImageInfo() const { return m_info; }
    const QG3PlanesetPacket& getPlanesetPacket() const { return m_planeset; }

protected:
    // Bytes of a record's data-section part besides its data.
    uint32_t recordOverhead() const { return m_keyIdWidth + (m_mseStored ? 2u : 0u); }

    const QG3ImageInfo& m_info;
    const QG3PlanesetPacket& m_planeset;
    bool m_mseStored;
    uint8_t m_keyIdWidth;
};

}  // namespace Quenlo
