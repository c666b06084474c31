#pragma once

#include <cstdint>

#include "QG3PlaneData.h"
#include "QG3PlaneDesc.h"
#include "QNStatus.h"

namespace Quenlo {

class QG3ImageInfo;
class QG3OptAlg;
class QG3PlaneWriter;
struct OptConglomeration;

// The 32 planes of one band of one subblock, their costs and weighted distortions, split into
// conglomerations: runs of planes with the best distortion gained per byte.
class OptComponent {
public:
    static constexpr int kPlanes = 32;

    // Takes over the planes' buffers. Throws QNUtilException (out of memory) when the plane
    // table cannot be had.
    OptComponent(const QG3ImageInfo& info, const QG3PlaneDesc& desc, QG3PlaneData* planes,
                 const QG3OptAlg& alg);
    OptComponent(const OptComponent&) = delete;
    OptComponent& operator=(const OptComponent&) = delete;
    ~OptComponent();

    // New conglomerations (owned by the caller) or null.
    OptConglomeration* conglomerationAt(int first, int64_t budget);
    OptConglomeration* nextConglomeration(int64_t budget);
    OptConglomeration* breakCurrentConglomeration(int64_t budget);

    QNStatus writeTruncatedComponent(QG3PlaneWriter& writer);
    QNStatus writeComponent(QG3PlaneWriter& writer);
    // The next coded slot after p (32 when none); whether non-coded slots lay between.
    int nextRealPlane(int p, bool& skipped) const;

    int64_t getIndex() const { return m_index; }
    void setIndex(int64_t index) { m_index = index; }
    float getTotalMSE() const { return m_totalMSE; }
    int getTruncationPlane() const { return m_truncation; }
    int getEndPlane() const { return m_end; }
    int getFirstCodedPlane() const { return m_firstCoded; }
    const QG3PlaneDesc& getDesc() const { return m_desc; }
    // A band of the coarsest level (subband 0).
    bool isCoarsest() const { return m_desc.m_subband == 0; }
    // The last coded slot, -1 when none.
    int getLastCodedPlane() const;
    // The first conglomeration, as nextConglomeration from the start. A band of the coarsest
    // level is never left empty: its first run, whatever the budget, is written whatever its
    // slope (it comes with an infinite one).
    OptConglomeration* firstConglomeration(int64_t budget);
    // Right after firstConglomeration: commits the first run of a band of the coarsest level,
    // nothing of any other band (the smallest file that still holds every band).
    void keepFirstRunOnly();

private:
    bool coded(int p) const { return (m_planes[p].m_flags & QG3PlaneData::FLAG_MSE) != 0; }
    int64_t planeCost(int p, bool gap) const;

    int64_t m_index = 0;
    float m_totalMSE = 0.0f;
    QG3PlaneDesc m_desc;
    QG3PlaneData* m_planes = nullptr;
    float m_weighted[kPlanes] = {};
    int16_t m_truncation = -1;
    int16_t m_end = -1;
    uint8_t m_firstCoded = kPlanes;
    uint8_t m_overhead = 0;
};

}  // namespace Quenlo
