/*
 * Lists the metadata packets of a container and fetches their contents on request. initialize()
 * records only the type of each packet; the other methods check that list first and ask the
 * container for the packet itself when it is needed. Georeferencing is copied to a temporary
 * stream and parsed from there, and getGeoBounds merges the results of all images into one extent.
 */
#include "QG3MetadataReader.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "DBObjectProxy.h"
#include "QG3Container.h"
#include "QG3GeorefData.h"
#include "QG3MetadataPacket.h"
#include "QG3Status.h"
#include "QNIOStreamUtils.h"

namespace Quenlo {

QNStatus QG3MetadataReader::initialize(const QG3Container& container) {
    // The container is borrowed and used by every later fetch, so it has to outlive this reader.
    // Clearing the list lets initialize() be called again without doubling the entries.
    m_container = &container;
    m_list.clear();
    std::vector<DBObjectProxy*> proxies;
    const QG3PacketType any(QG3_PACKET_METADATA, QG3PacketType::ANY_SUBTYPE,
                            QG3PacketType::ANY_SUBSUBTYPE, QG3PacketType::ANY_IMAGE_NUMBER,
                            QG3PacketType::ANY_MAJOR_VERSION, QG3PacketType::ANY_MINOR_VERSION);
    if (QNStatus status = container.db_findMultipleProxies(any, proxies)) return status;
    try {
        for (const DBObjectProxy* proxy : proxies) {
            const QG3PacketType* type = dynamic_cast<const QG3PacketType*>(&proxy->getType());
            // A proxy whose type is not a packet type has no subtype or image number to record, so
            // it is passed over.
            if (type == nullptr) continue;
            m_list.emplace_back(type->getSubType(), type->getSubSubType(), type->getImageNumber());
        }
    } catch (const std::bad_alloc&) {
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    return QN_STS_SUCCESS;
}

bool QG3MetadataReader::lookup(const QG3MetadataDesc& desc) const {
    return std::find(m_list.begin(), m_list.end(), desc) != m_list.end();
}

QNStatus QG3MetadataReader::getMetadataPacket(const QG3MetadataDesc& desc,
                                              QG3MetadataPacket*& packet) const {
    packet = nullptr;
    // A reader that was never initialised and a description that is not listed give the same
    // status.
    if (m_container == nullptr || !lookup(desc)) return QN_STS_FAILURE;
    // The list takes in packets of any version, whereas this search names the default major and
    // minor versions.
    const QG3PacketType type(QG3_PACKET_METADATA, desc.getSubType(), desc.getSubSubType(),
                             desc.getImageNumber(), QG3MetadataPacket::getDefaultMajorVersion(),
                             QG3MetadataPacket::getDefaultMinorVersion());
    QG3Packet* found = nullptr;
    if (QNStatus status = m_container->db_findSinglePacket(type, found)) return status;
    packet = dynamic_cast<QG3MetadataPacket*>(found);
    // A packet was found but is of another class, which is told apart from one that is not listed.
    return packet != nullptr ? QN_STS_SUCCESS : QN_STS_QG3_BAD_ARGUMENT;
}

QNStatus QG3MetadataReader::extract(const QG3MetadataDesc& desc, QNIOStreamInf& out) const {
    QG3MetadataPacket* packet = nullptr;
    if (QNStatus status = getMetadataPacket(desc, packet)) return status;
    const uint32_t length = packet->getMetadataLength();
    // Empty metadata counts as success without a write; a short write is an error.
    if (length > 0 && out.write(packet->getMetadata(), length) != length) return QN_STS_QG3_WRITE;
    return QN_STS_SUCCESS;
}

QNStatus QG3MetadataReader::getFileOffset(const QG3MetadataDesc& desc, int64_t& offset,
                                          int64_t& length) const {
    QG3MetadataPacket* packet = nullptr;
    if (QNStatus status = getMetadataPacket(desc, packet)) return status;
    // Success needs a positive offset and a positive length, so a packet at offset 0 or with no
    // bytes is reported as a failure.
    return packet->getDiskOffset(offset, length) && offset > 0 && length > 0 ? QN_STS_SUCCESS
                                                                             : QN_STS_FAILURE;
}

QNStatus QG3MetadataReader::extractGeorefData(uint32_t imageNumber, bool& found,
                                              QG3GeorefData& data, QG3ColorSpace colorSpace) const {
    const QG3MetadataDesc desc(QG3MetadataDesc::GEOREFERENCING, 0, imageNumber);
    found = lookup(desc);
    // Having no georeferencing is not an error: the status is success, found is false and data is
    // left as it was. Callers must look at found to tell the cases apart.
    if (!found) return QN_STS_SUCCESS;
    const QNIOStreamPtr temp(QNIOStreamUtils::openTempStream());
    if (temp == nullptr) return QN_STS_QG3_IO;
    QNStatus status = extract(desc, *temp);
    // Writing left the stream at its end, so it has to go back to the start before parsing. Each
    // step runs only if the one before succeeded, and the first error is the one returned.
    if (status == 0) status = temp->seek(0, QN_IO_SEEK_DIR_BEG);
    if (status == 0) status = data.read(*temp, colorSpace);
    return status;
}

QNStatus QG3MetadataReader::getGeoBounds(double& xMin, double& yMax, double& xMax, double& yMin,
                                         double& xRes, double& yRes) const {
    if (m_container == nullptr) return QN_STS_FAILURE;
    bool first = true;
    for (const QG3ImageDesc& image : m_container->getImageList()) {
        QG3GeorefData data;
        bool found = false;
        if (QNStatus status =
                extractGeorefData(image.getNumber(), found, data, QG3_COLORSPACE_MULTISPECTRAL)) {
            return status;
        }
        // One image without georeferencing makes the whole call fail. The outputs may by then hold
        // the bounds of the images before it, so they are valid only on success.
        if (!found || !data.hasGeoData()) return QN_STS_FAILURE;
        double ulx, uly, lrx, lry, rx, ry;
        data.getCorners(ulx, uly, lrx, lry, rx, ry);
        if (first) {
            // The first image sets the outputs, as the caller's values may be uninitialised. The
            // corners are ordered by value because y often falls from top to bottom: an upper y of
            // 500 and a lower one of 200 give yMin = 200 and yMax = 500.
            xMin = std::min(ulx, lrx);
            xMax = std::max(ulx, lrx);
            yMin = std::min(uly, lry);
            yMax = std::max(uly, lry);
            xRes = std::fabs(rx);
            yRes = std::fabs(ry);
            first = false;
            continue;
        }
        xMin = std::min({xMin, ulx, lrx});
        xMax = std::max({xMax, ulx, lrx});
        yMin = std::min({yMin, uly, lry});
        yMax = std::max({yMax, uly, lry});
        // The finest resolution wins, whatever its sign: -30 and 10 give 10.
        xRes = std::min(xRes, std::fabs(rx));
        yRes = std::min(yRes, std::fabs(ry));
    }
    // Still true when the container has no images, in which case there are no bounds to report.
    return first ? QN_STS_FAILURE : QN_STS_SUCCESS;
}

}  // namespace Quenlo
