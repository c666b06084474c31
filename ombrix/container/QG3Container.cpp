/*
 * Builds a container from its file's packet index and answers lookups in it. Initialisation runs
 * in a fixed order: the lock, an empty database, the subclass's loading step, the image list drawn
 * from the database's proxies, and last the metadata reader, which is handed the container itself.
 * Afterwards the db_ lookups go to the database under one lock, while the image list and overview
 * number are read without it, since only initialisation writes them.
 */
#include "QG3Container.h"

#include <new>

#include "QG3ContentsPacket.h"
#include "QG3Status.h"
#include "QNUtilCriticalSectionMonitor.h"

namespace Quenlo {

QG3Container::~QG3Container() { delete m_db; }

// The flag is set before the first step, so a failed attempt cannot be repeated on the same
// object. A database created before a later step fails stays in m_db for the destructor.
QNStatus QG3Container::initialize() {
    if (m_initialized) return QN_STS_QG3_BAD_CONTEXT;
    m_initialized = true;
    if (QNStatus status = m_section.initialize()) return status;
    m_db = new (std::nothrow) QG3PacketDB;
    if (m_db == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
    if (QNStatus status = m_db->initialize()) return status;
    if (QNStatus status = initializeLoadImage()) return status;
    if (QNStatus status = buildImageList()) return status;
    return m_metadata.initialize(*this);
}

// Lists each image number once, in proxy order; the first QG2 or header packet met for a number
// decides its type.
QNStatus QG3Container::buildImageList() {
    try {
        for (const DBObjectProxy* proxy : m_db->getProxies()) {
            const QG3PacketType* type = dynamic_cast<const QG3PacketType*>(&proxy->getType());
            if (type == nullptr) continue;
            QG3ImageType kind;
            if (type->getTypeEnum() == QG3_PACKET_QG2) {
                kind = QG3_IMAGE_TYPE_QG2;
            } else if (type->getTypeEnum() == QG3_PACKET_HEADER) {
                // A header packet takes its image type from the database's version, so all images
                // listed through headers share one type.
                kind = m_db->getVersion().toImageType();
            } else {
                continue;
            }
            // Proxies for images 0, 1, 0 must give two entries, because isMosaic() counts the
            // list.
            bool listed = false;
            for (const QG3ImageDesc& image : m_images) {
                listed = listed || image.getNumber() == type->getImageNumber();
            }
            if (!listed) m_images.emplace_back(type->getImageNumber(), kind);
        }
    } catch (const std::bad_alloc&) {
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    // The overview is optional: a failed lookup or a packet of another class leaves -1, and the
    // list still counts as built.
    QG3Packet* packet = nullptr;
    const QG3PacketType contents(QG3_PACKET_CONTENTS, QG3PacketType::ANY_SUBTYPE,
                                 QG3PacketType::ANY_SUBSUBTYPE, 0, QG3PacketType::ANY_MAJOR_VERSION,
                                 QG3PacketType::ANY_MINOR_VERSION);
    const QNStatus status = db_findSinglePacket(contents, packet);
    const QG3ContentsPacket* found = dynamic_cast<const QG3ContentsPacket*>(packet);
    m_overview = status == 0 && found != nullptr ? int32_t(found->getOverviewImageNumber()) : -1;
    return QN_STS_SUCCESS;
}

// The lock covers the search alone; the caller uses the returned packet after it is released.
QNStatus QG3Container::db_findSinglePacket(const QG3PacketType& type, QG3Packet*& packet) const {
    packet = nullptr;
    if (m_db == nullptr) return QN_STS_QG3_BAD_CONTEXT;
    QNUtilCriticalSectionMonitor monitor(m_section);
    return m_db->findSinglePacket(type, packet);
}

QNStatus QG3Container::db_findMultiplePackets(const QG3PacketType& type,
                                              std::vector<QG3Packet*>& list) const {
    if (m_db == nullptr) return QN_STS_QG3_BAD_CONTEXT;
    QNUtilCriticalSectionMonitor monitor(m_section);
    return m_db->findMultiplePackets(type, list);
}

QNStatus QG3Container::db_findMultipleProxies(const QG3PacketType& type,
                                              std::vector<DBObjectProxy*>& list) const {
    if (m_db == nullptr) return QN_STS_QG3_BAD_CONTEXT;
    QNUtilCriticalSectionMonitor monitor(m_section);
    try {
        return m_db->findAllProxies(type, list);
    } catch (const std::bad_alloc&) {
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
}

// Because `out` may be set on failure too, the caller has to dispose of it whatever the status.
// The lock is held for the whole copy.
QNStatus QG3Container::db_copyDatabase(QG3PacketDB*& out) const {
    out = new (std::nothrow) QG3PacketDB;
    if (out == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
    if (QNStatus status = out->initialize()) return status;
    if (m_db == nullptr) return QN_STS_QG3_BAD_CONTEXT;
    out->setVersion(m_db->getVersion());
    QNUtilCriticalSectionMonitor monitor(m_section);
    return out->copyDatabase(*m_db);
}

// `out` keeps its old value when the number is not listed.
QNStatus QG3Container::getImageDesc(uint32_t imageNumber, QG3ImageDesc& out) const {
    for (const QG3ImageDesc& image : m_images) {
        if (image.getNumber() == imageNumber) {
            out = image;
            return QN_STS_SUCCESS;
        }
    }
    return QN_STS_QG3_BAD_ARGUMENT;
}

bool QG3Container::hasQG2Data() const {
    for (const QG3ImageDesc& image : m_images) {
        if (image.getType() == QG3_IMAGE_TYPE_QG2) return true;
    }
    return false;
}

// Without a database the fields of a default QG3Version are reported.
void QG3Container::getSourceVersion(uint8_t version[4]) const {
    const QG3Version v = m_db != nullptr ? m_db->getVersion() : QG3Version();
    version[0] = v.getMajor();
    version[1] = v.getMinor();
    version[2] = v.getSubVersion();
    version[3] = uint8_t(v.getLetter());
}

}  // namespace Quenlo
