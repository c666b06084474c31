#pragma once

#include <memory>

#include "QG3ImageInfo.h"
#include "QNStatus.h"

namespace Quenlo {

class QG3Container;
class QG3FilePlaneStore;
class QG3ImageSource;
class QG3PlaneStoreClient;
class QG3PlanesetPacket;
class QG3SecurityPacket;

// The coded planes of one image: its planeset and security packets and the plane store that
// hands out clients to decoders.
class QG3PlaneSource {
public:
    // The image source is borrowed and must outlive the plane source.
    explicit QG3PlaneSource(const QG3ImageSource& imageSource) : m_imageSource(imageSource) {}
    QG3PlaneSource(const QG3PlaneSource&) = delete;
    QG3PlaneSource& operator=(const QG3PlaneSource&) = delete;
    virtual ~QG3PlaneSource() = default;

    // Finds the planeset (QN_STS_QG3_BAD_CONTEXT without one) and security packets.
    virtual QNStatus initialize();
    // A new client owned by the caller; null when none can be made.
    virtual QG3PlaneStoreClient* createPlaneStoreClient() = 0;

    // The image info with the planeset's order and style.
    const QG3ImageInfo& getImageInfo() const { return *m_info; }
    const QG3ImageSource& getImageSource() const { return m_imageSource; }
    const QG3Container& getContainer() const;
    void getSourceVersion(uint8_t version[4]) const;
    const QG3PlanesetPacket* getPlanesetPacket() const { return m_planeset; }
    const QG3SecurityPacket* getSecurityPacket() const { return m_security; }
    const QG3FilePlaneStore* getPlaneStore() const { return m_store; }

protected:
    const QG3ImageSource& m_imageSource;
    const QG3FilePlaneStore* m_store = nullptr;
    std::unique_ptr<QG3ImageInfo> m_info;
    const QG3PlanesetPacket* m_planeset = nullptr;
    const QG3SecurityPacket* m_security = nullptr;
};

}  // namespace Quenlo
