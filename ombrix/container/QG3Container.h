#pragma once

#include <cstdint>
#include <vector>

#include "DBObjectProxy.h"
#include "QG3ImageDesc.h"
#include "QG3MetadataReader.h"
#include "QG3PacketDB.h"
#include "QG3PacketType.h"
#include "QNUtilCriticalSection.h"

namespace Quenlo {

class QG3Packet;

// The in-memory view of one QG3/QG4 file: its packet index, the images it holds and its
// overview image. Lookups after initialisation run in one critical section, so reader stages
// of one file may query it from several threads; everything else is fixed at initialisation.
class QG3Container {
public:
    QG3Container() = default;
    QG3Container(const QG3Container&) = delete;
    QG3Container& operator=(const QG3Container&) = delete;
    virtual ~QG3Container();

    // Loads the index once; QN_STS_QG3_BAD_CONTEXT when called again.
    virtual QNStatus initialize();
    virtual const char* getSourceName() const = 0;

    QNStatus db_findSinglePacket(const QG3PacketType& type, QG3Packet*& packet) const;
    QNStatus db_findMultiplePackets(const QG3PacketType& type, std::vector<QG3Packet*>& list) const;
    QNStatus db_findMultipleProxies(const QG3PacketType& type,
                                    std::vector<DBObjectProxy*>& list) const;
    // A new database with copies of every packet; `out` is set even when the copy fails.
    QNStatus db_copyDatabase(QG3PacketDB*& out) const;
    QG3PacketDB* db_getDatabase() const { return m_db; }

    const std::vector<QG3ImageDesc>& getImageList() const { return m_images; }
    // QN_STS_QG3_BAD_ARGUMENT for a number that is not in the list.
    QNStatus getImageDesc(uint32_t imageNumber, QG3ImageDesc& out) const;
    bool isMosaic() const { return m_images.size() > 1; }
    bool hasQG2Data() const;
    bool hasOverviewImage() const { return m_overview != -1; }
    int32_t getOverviewImageNumber() const { return m_overview; }
    // Major, minor, sub-version and letter of the file's version block.
    void getSourceVersion(uint8_t version[4]) const;
    const QG3MetadataReader& getMetadataReader() const { return m_metadata; }

protected:
    virtual QNStatus initializeLoadImage() = 0;

    QG3PacketDB* m_db = nullptr;

private:
    QNStatus buildImageList();

    bool m_initialized = false;
    std::vector<QG3ImageDesc> m_images;
    QG3MetadataReader m_metadata;
    mutable QNUtilCriticalSection m_section;
    int32_t m_overview = -1;
};

}  // namespace Quenlo
