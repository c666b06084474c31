#pragma once

#include <cstdint>
#include <vector>

#include "QG3FormatTypes.h"
#include "QG3MetadataDesc.h"
#include "QNStatus.h"

namespace Quenlo {

class QG3Container;
class QG3GeorefData;
class QG3MetadataPacket;
class QNIOStreamInf;

// Lists the metadata packets of a container's file and hands out their bodies. The list is
// fixed at initialisation; lookups go through the container's critical section.
class QG3MetadataReader {
public:
    QG3MetadataReader() = default;
    QG3MetadataReader(const QG3MetadataReader&) = delete;
    QG3MetadataReader& operator=(const QG3MetadataReader&) = delete;

    // Lists the descriptors of every metadata packet without loading a body.
    QNStatus initialize(const QG3Container& container);
    bool lookup(const QG3MetadataDesc& desc) const;
    // 1 for a descriptor that is not listed, QN_STS_QG3_BAD_ARGUMENT when its packet is gone.
    QNStatus getMetadataPacket(const QG3MetadataDesc& desc, QG3MetadataPacket*& packet) const;
    // The packet's body bytes to `out` (QN_STS_QG3_WRITE on a short write).
    QNStatus extract(const QG3MetadataDesc& desc, QNIOStreamInf& out) const;
    const std::vector<QG3MetadataDesc>& getList() const { return m_list; }
    // 0 with the body's place in the file, 1 when the packet does not know it.
    QNStatus getFileOffset(const QG3MetadataDesc& desc, int64_t& offset, int64_t& length) const;
    // The image's georeferencing block, when it has one.
    QNStatus extractGeorefData(uint32_t imageNumber, bool& found, QG3GeorefData& data,
                               QG3ColorSpace colorSpace) const;
    // Bounds and finest resolutions over every image; 1 when an image has no georeferencing.
    QNStatus getGeoBounds(double& xMin, double& yMax, double& xMax, double& yMin, double& xRes,
                          double& yRes) const;

private:
    const QG3Container* m_container = nullptr;
    std::vector<QG3MetadataDesc> m_list;
};

}  // namespace Quenlo
