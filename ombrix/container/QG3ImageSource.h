#pragma once

#include <cstdint>
#include <memory>

#include "QG3GeorefData.h"
#include "QG3ImageInfo.h"
#include "QNIGeomRect.h"
#include "QNStatus.h"

namespace Quenlo {

class QG3Container;
class QG3Packet;
class QNIGeoCoord;
class QNIPixel;

// What one image of a container is: its image info, sizes relative to its support, levels,
// bands and georeferencing. Initialised once, then read-only.
class QG3ImageSource {
public:
    // The container is borrowed and must outlive the source.
    QG3ImageSource(const QG3Container& container, uint32_t imageNumber)
        : m_container(container), m_imageNumber(imageNumber) {}
    QG3ImageSource(const QG3ImageSource&) = delete;
    QG3ImageSource& operator=(const QG3ImageSource&) = delete;
    virtual ~QG3ImageSource() = default;

    // QN_STS_QG3_BAD_CONTEXT when called again or without a header packet.
    virtual QNStatus initialize();
    // A rectangle at a level, relative to the support at that level.
    virtual QNStatus projectToScale(const QNIGeomRect<int, true>& rect, int8_t level,
                                    QNIGeomRect<int, true>& out) const;
    virtual QNStatus getDimsAtLevel(int8_t level, uint32_t& width, uint32_t& height) const;

    const QG3ImageInfo& getImageInfo() const { return *m_info; }
    const QG3Packet* getHeaderPacket() const { return m_header; }
    const QG3Container& getContainer() const { return m_container; }
    void getSourceVersion(uint8_t version[4]) const;
    const QG3GeorefData& getGeoData() const { return *m_geo; }
    uint32_t getImageNumber() const { return m_imageNumber; }

    uint32_t getWidth() const;
    uint32_t getHeight() const;
    uint32_t getOriginalWidth() const { return m_info->getWidth(); }
    uint32_t getOriginalHeight() const { return m_info->getHeight(); }
    uint32_t getVirtualWidth() const { return getWidth(); }
    uint32_t getVirtualHeight() const { return getHeight(); }
    bool isCropped() const;
    bool isScaled() const { return m_info->getSupportScale() != 0; }
    uint8_t getNumLevels() const;
    uint8_t getVirtualNumLevels() const;
    uint8_t getOriginalNumLevels() const { return m_info->getNumLevels(); }
    uint16_t getNumBands() const { return m_info->getNumBands(); }
    uint32_t getNumBytesPerSample() const { return m_info->getDomainBytes(); }
    uint64_t getNominalFileSize() const;

    bool hasGeoData() const { return m_geo->hasGeoData(); }
    void setupGeoCoord(QNIGeoCoord& geoCoord) const;
    double getGeoXResolution() const;
    double getGeoYResolution() const;
    double getGeoXUL() const;
    double getGeoYUL() const;
    double getGeoXLR() const;
    double getGeoYLR() const;
    const QNIPixel* getNoDataPixel() const { return m_geo->getNoDataPixel(); }
    const QNIPixel* getBackgroundPixel() const { return m_geo->getBackgroundPixel(); }

protected:
    const QG3Container& m_container;
    bool m_initialized = false;
    uint32_t m_imageNumber;
    std::unique_ptr<QG3ImageInfo> m_info;
    const QG3Packet* m_header = nullptr;
    std::unique_ptr<QG3GeorefData> m_geo;
};

}  // namespace Quenlo
