/*
 * Looks up one image's planeset and security packets in the container and keeps pointers to them,
 * then builds an image info of its own that takes over the planeset's order and style.
 * getImageInfo dereferences that info, so initialize must have succeeded first. Container and
 * version queries go on to the image source.
 */
#include "QG3PlaneSource.h"

#include <new>

#include "QG3Container.h"
#include "QG3ImageSource.h"
#include "QG3PlanesetPacket.h"
#include "QG3SecurityPacket.h"
#include "QG3Status.h"
#include "QNUtilException.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

QNStatus QG3PlaneSource::initialize() {
    const uint32_t image = m_imageSource.getImageNumber();
    const QG3Container& container = m_imageSource.getContainer();
    QG3Packet* packet = nullptr;
    const QG3PacketType planeset(
        QG3_PACKET_PLANESET, QG3PacketType::ANY_SUBTYPE, QG3PacketType::ANY_SUBSUBTYPE, image,
        QG3PacketType::ANY_MAJOR_VERSION, QG3PacketType::ANY_MINOR_VERSION);
    if (QNStatus status = container.db_findSinglePacket(planeset, packet)) return status;
    // A null packet casts to null too, so a missing packet and one of another class both end in
    // the refusal below.
    m_planeset = dynamic_cast<const QG3PlanesetPacket*>(packet);
    if (m_planeset == nullptr) {
        return QNUtilStatusData::refuse(QN_STS_QG3_BAD_CONTEXT,
                                        "image %u: no single planeset packet in the file", image);
    }
    const QG3PacketType security(
        QG3_PACKET_SECURITY, QG3PacketType::ANY_SUBTYPE, QG3PacketType::ANY_SUBSUBTYPE, image,
        QG3PacketType::ANY_MAJOR_VERSION, QG3PacketType::ANY_MINOR_VERSION);
    if (QNStatus status = container.db_findSinglePacket(security, packet)) return status;
    // Unlike the planeset, this one is optional: m_security stays null and initialization goes on.
    m_security = dynamic_cast<const QG3SecurityPacket*>(packet);
    try {
        // The nothrow form covers only the info's own block; a QNUtilException from its
        // constructor is caught and gives the same status.
        m_info.reset(new (std::nothrow) QG3ImageInfo(m_imageSource.getImageInfo()));
    } catch (const QNUtilException&) {
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    if (!m_info) return QN_STS_QG3_OUT_OF_MEMORY;
    m_info->setPlanesetOrder(m_planeset->getOrder());
    m_info->setPlanesetStyle(m_planeset->getStyle());
    return QN_STS_SUCCESS;
}

const QG3Container& QG3PlaneSource::getContainer() const { return m_imageSource.getContainer(); }

void QG3PlaneSource::getSourceVersion(uint8_t version[4]) const {
    m_imageSource.getSourceVersion(version);
}

}  // namespace Quenlo
