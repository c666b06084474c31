/*
 * Reads stored planes subblock by subblock through a store client that the tool creates, opens and
 * closes itself. After initialize, getPlaneData serves single planes from a cache of one subblock,
 * while visitPlanes walks the whole planeset with a buffer of its own and so leaves that cache
 * alone. getComponentSizes builds on the walk with a visitor that sums lengths.
 */
#include "QG3PlaneInfoTool.h"

#include <new>

#include "QG3FilePlaneStoreClient.h"
#include "QG3FileSimplePlaneSource.h"
#include "QG3Status.h"
#include "QG3SubblockData.h"
#include "QG3SubblockIter.h"

namespace Quenlo {

namespace {

// Adds plane lengths per band.
class ComponentSizeCounter : public QG3PlaneInfoTool::PlaneVisitor {
public:
    explicit ComponentSizeCounter(unsigned long long* sizes) : m_sizes(sizes) {}
    QNStatus invoke(const QG3PlaneDesc& desc, const QG3PlaneData& data) override {
        // This compares values and does not test a bit: a plane with only a flag above
        // FLAG_PRESENT set counts as well. The sums are added to what sizes already holds, so the
        // caller has to zero it and provide one slot per selected band.
        if (data.m_flags >= QG3PlaneData::FLAG_PRESENT) m_sizes[desc.m_component] += data.m_length;
        return QN_STS_SUCCESS;
    }

private:
    unsigned long long* m_sizes;
};

}  // namespace

QG3PlaneInfoTool::QG3PlaneInfoTool() = default;

QG3PlaneInfoTool::~QG3PlaneInfoTool() {
    if (m_client) static_cast<QG3FilePlaneStoreClient*>(m_client)->closeStream();
    delete m_client;
}

// The plane source is kept by pointer and must outlive the tool. Call this before the other
// methods, and once per object, since it replaces m_client.
QNStatus QG3PlaneInfoTool::initialize(QG3FileSimplePlaneSource& planeSource) {
    m_planeSource = &planeSource;
    m_client = planeSource.createFilePlaneStoreClient();
    if (!m_client) return QN_STS_QG3_OUT_OF_MEMORY;
    m_cache.reset(new (std::nothrow) QG3SubblockData);
    if (!m_cache || m_cache->init(m_client->getComponents().getNumSelected()) != QN_STS_SUCCESS)
        return QN_STS_QG3_OUT_OF_MEMORY;
    return static_cast<QG3FilePlaneStoreClient*>(m_client)->openStream();
}

const QG3ImageInfo& QG3PlaneInfoTool::getImageInfo() const { return m_planeSource->getImageInfo(); }

QNStatus QG3PlaneInfoTool::getPlaneData(const QG3PlaneDesc& desc, QG3PlaneData& out, bool unlock) {
    if (!m_client || !m_cache) return QN_STS_QG3_BAD_CONTEXT;
    if (desc.m_component >= m_cache->getNumBands() || desc.m_plane >= QG3SubblockData::kPlanes)
        return QN_STS_QG3_BAD_ARGUMENT;
    if (!m_cacheValid || desc.m_subband != m_cache->getSubband() ||
        desc.m_subblock != m_cache->getSubblockIndex()) {
        // Cleared before the cache takes its new index. Otherwise a failed load would leave the
        // index matching, and the next request for that subblock would be served from data that
        // was never fully read.
        m_cacheValid = false;
        m_cache->setSubbandSubblockIndex(desc.m_subband, desc.m_subblock, getImageInfo());
        const QNStatus status =
            m_client->getSubblockData(desc.m_subband, desc.m_subblock, *m_cache, unlock);
        if (status != QN_STS_SUCCESS) return status;
        m_cacheValid = true;
    }
    out.empty();
    out.m_flags &= uint8_t(~(QG3PlaneData::FLAG_MSE | QG3PlaneData::FLAG_PRESENT));
    return out.performDeepCopy(m_cache->getPlane(desc.m_component, desc.m_plane));
}

QNStatus QG3PlaneInfoTool::visitPlanes(PlaneVisitor& visitor, bool unlock) {
    if (!m_client) return QN_STS_QG3_BAD_CONTEXT;
    const QG3ImageInfo& info = getImageInfo();
    const uint16_t bands = m_client->getComponents().getNumSelected();
    // Refilled for each subblock and gone when the walk returns, so a visitor that needs plane
    // bytes later has to copy them.
    QG3SubblockData buffer;
    QNStatus status = buffer.init(bands);
    if (status != QN_STS_SUCCESS) return status;
    std::unique_ptr<QG3SubblockIter> iter(QG3SubblockIter::create(info.getPlanesetOrder()));
    if (!iter) return QN_STS_QG3_OUT_OF_MEMORY;
    if (!iter->init(info)) return QN_STS_QG3_BAD_ARGUMENT;
    iter->begin();
    for (;;) {
        const QG3PlaneDesc& d = iter->m_desc;
        if (d.m_subband == QG3PlaneDesc::m_invalid_subband ||
            d.m_subblock == QG3PlaneDesc::m_invalid_subblock ||
            d.m_component == QG3PlaneDesc::m_invalid_component ||
            d.m_plane == QG3PlaneDesc::m_invalid_plane)
            break;
        const uint8_t subband = d.m_subband;
        const uint32_t subblock = d.m_subblock;
        buffer.setSubbandSubblockIndex(subband, subblock, info);
        status = m_client->getSubblockData(subband, subblock, buffer, unlock);
        if (status != QN_STS_SUCCESS) return status;
        // Absent planes are passed on too, so visitors must check the flags. The component given
        // is the band's position among the selected ones, from 0 to bands - 1.
        for (uint16_t b = 0; b < bands; ++b) {
            for (uint8_t p = 0; p < QG3SubblockData::kPlanes; ++p) {
                status =
                    visitor.invoke(QG3PlaneDesc(subband, subblock, b, p), buffer.getPlane(b, p));
                if (status != QN_STS_SUCCESS) return status;
            }
        }
        *iter += 1;
    }
    return QN_STS_SUCCESS;
}

// On a failure partway through, sizes keeps the lengths added so far. The local tool closes its
// stream on every return.
QNStatus QG3PlaneInfoTool::getComponentSizes(QG3FileSimplePlaneSource& planeSource,
                                             unsigned long long* sizes) {
    QG3PlaneInfoTool tool;
    QNStatus status = tool.initialize(planeSource);
    if (status != QN_STS_SUCCESS) return status;
    ComponentSizeCounter counter(sizes);
    return tool.visitPlanes(counter, false);
}

}  // namespace Quenlo
