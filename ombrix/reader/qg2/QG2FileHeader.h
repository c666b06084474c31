#pragma once

#include <cstdint>
#include <vector>

#include "QNIGeomRect.h"
#include "QNIOStreamInf.h"

namespace Quenlo {

// The fixed fields at the start of a QG2 stream: magic, version, image size, the subband
// offset table and the optional metadata, virtual-support and data-start markers.
class QG2FileHeader {
public:
    static constexpr uint32_t MaxLevels = 9;

    QG2FileHeader() = default;

    // Reads from the stream's position: 8101 short read, 8104 wrong magic, 8105 version, 8120
    // band or level count.
    QNStatus read(QNIOStreamInf& stream);
    // Magic, version, sizes, table and the optional FF D0 / FF D2 markers; 8102 on a short write.
    QNStatus write(QNIOStreamInf& stream) const;

    // Sets the image fields and a zeroed table of 3 * levels + 1 offsets.
    void setImage(uint32_t bands, uint32_t levels, uint32_t width, uint32_t height);
    void setVersion(uint8_t major, uint8_t minor, uint8_t sub);
    void setSubbandOffset(uint32_t index, uint32_t offset);
    void setMetadataOffset(uint32_t offset) { m_metadataOffset = offset; }
    void setVirtualSupport(const QNIGeomRect<int, true>& rect, uint32_t level);

    const uint8_t* getVersion() const { return m_version; }
    uint32_t getNumBands() const { return m_numBands; }
    uint32_t getNumLevels() const { return m_numLevels; }
    uint32_t getWidth() const { return m_width; }
    uint32_t getHeight() const { return m_height; }
    uint32_t getNumSubbandOffsets() const { return m_numOffsets; }
    uint32_t getSubbandOffset(uint32_t index) const { return m_offsets[index]; }
    uint32_t getMetadataOffset() const { return m_metadataOffset; }
    bool hasVirtualSupport() const { return m_hasVirtualSupport; }
    const QNIGeomRect<int, true>& getVirtualSupport() const { return m_virtualSupport; }
    uint32_t getVirtualLevel() const { return m_virtualLevel; }
    uint32_t getDataStart() const { return m_dataStart; }

private:
    uint8_t m_version[3] = {1, 0, 1};
    uint32_t m_numBands = 0;
    uint32_t m_numLevels = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_numOffsets = 0;
    std::vector<uint32_t> m_offsets;
    uint32_t m_metadataOffset = 0;
    bool m_hasVirtualSupport = false;
    QNIGeomRect<int, true> m_virtualSupport{0, 1, -1, 0};
    uint32_t m_virtualLevel = 0;
    uint32_t m_dataStart = 0;
};

}  // namespace Quenlo
