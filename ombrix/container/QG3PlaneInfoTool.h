#pragma once

#include <cstdint>
#include <memory>

#include "QG3PlaneData.h"
#include "QG3PlaneDesc.h"
#include "QNStatus.h"

namespace Quenlo {

class QG3FileSimplePlaneSource;
class QG3ImageInfo;
class QG3PlaneStoreClient;
class QG3SubblockData;

// Walks the stored planes of one image through a plane store client of its own, for instance
// to count the stored bytes of each band.
class QG3PlaneInfoTool {
public:
    class PlaneVisitor {
    public:
        virtual ~PlaneVisitor() = default;
        virtual QNStatus invoke(const QG3PlaneDesc& desc, const QG3PlaneData& data) = 0;
    };

    QG3PlaneInfoTool();
    QG3PlaneInfoTool(const QG3PlaneInfoTool&) = delete;
    QG3PlaneInfoTool& operator=(const QG3PlaneInfoTool&) = delete;
    virtual ~QG3PlaneInfoTool();

    // QN_STS_QG3_OUT_OF_MEMORY when no client or cache can be had; the client's stream opens.
    QNStatus initialize(QG3FileSimplePlaneSource& planeSource);
    const QG3ImageInfo& getImageInfo() const;
    // A deep copy of one plane into `out` (its earlier bytes freed).
    QNStatus getPlaneData(const QG3PlaneDesc& desc, QG3PlaneData& out, bool unlock);
    // Every plane of every stored subblock in the planeset's order; the first non-zero
    // visitor status ends the walk.
    QNStatus visitPlanes(PlaneVisitor& visitor, bool unlock);

    // Adds the stored length of every plane with data or a distortion value to sizes[band].
    static QNStatus getComponentSizes(QG3FileSimplePlaneSource& planeSource,
                                      unsigned long long* sizes);

private:
    QG3FileSimplePlaneSource* m_planeSource = nullptr;
    QG3PlaneStoreClient* m_client = nullptr;
    std::unique_ptr<QG3SubblockData> m_cache;
    bool m_cacheValid = false;
};

}  // namespace Quenlo
