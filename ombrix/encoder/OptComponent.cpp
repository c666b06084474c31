/*
 * Splits the 32 planes of one band of one subblock into runs worth their bytes and writes the
 * planes finally kept. The constructor takes over the plane buffers and weighs their distortion;
 * conglomerationAt then builds runs on demand. Two marks carry the state: m_truncation is the last
 * committed slot, m_end the end of the run on offer. nextConglomeration commits the offered run
 * and looks further, while breakCurrentConglomeration drops it and tries again from the same slot
 * under the budget given. An offered run is therefore not written until a later call has committed
 * it.
 */
#include "OptComponent.h"

#include <cmath>
#include <new>

#include "OptConglomeration.h"
#include "QG3ImageInfo.h"
#include "QG3OptAlg.h"
#include "QG3OptimizerTypes.h"
#include "QG3PlaneWriter.h"
#include "QNUtilException.h"

namespace Quenlo {

OptComponent::OptComponent(const QG3ImageInfo& info, const QG3PlaneDesc& desc, QG3PlaneData* planes,
                           const QG3OptAlg& alg)
    : m_desc(desc) {
    m_planes = new (std::nothrow) QG3PlaneData[kPlanes];
    if (m_planes == nullptr) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    for (int p = 0; p < kPlanes; ++p) {
        m_planes[p] = QG3PlaneData{};
        m_planes[p].m_flags = planes[p].m_flags;
        m_planes[p].m_mse = planes[p].m_mse;
        m_planes[p].m_keyId = planes[p].m_keyId;
        if (planes[p].isPresent() && m_planes[p].performCopyAndTakeOwnership(planes[p]) != 0) {
            // The destructor does not run when a constructor throws, so the buffers taken so far
            // and the table are given back here.
            for (int q = 0; q < p; ++q) m_planes[q].deleteBuffer();
            delete[] m_planes;
            throw QNUtilException(QN_STS_OUT_OF_MEMORY);
        }
    }
    m_overhead = uint8_t(info.getKeyIdBytes() + (info.isMSEStored() ? 2 : 0));
    // Walking backwards leaves the lowest coded slot in m_firstCoded. Clamping the running sum at
    // 0 drops a tail that would lose distortion: gains of 5, 2 and -3 give 0, 2, then 7, not 4.
    for (int p = kPlanes - 1; p >= 0; --p) {
        if (!coded(p)) continue;
        m_firstCoded = uint8_t(p);
        m_desc.m_plane = uint8_t(p);
        m_weighted[p] = alg.computeWeightedMSE(m_planes[p].m_mse, m_desc);
        m_totalMSE += m_weighted[p];
        if (m_totalMSE < 0) m_totalMSE = 0;
    }
}

OptComponent::~OptComponent() {
    for (int p = 0; p < kPlanes; ++p) m_planes[p].deleteBuffer();
    delete[] m_planes;
}

int OptComponent::nextRealPlane(int p, bool& skipped) const {
    skipped = false;
    for (int q = p + 1; q < kPlanes; ++q) {
        if (coded(q)) return q;
        skipped = true;
    }
    return kPlanes;
}

int64_t OptComponent::planeCost(int p, bool gap) const {
    const uint32_t length = m_planes[p].isPresent() ? m_planes[p].m_length : 0;
    // A gap costs one byte however many slots it spans.
    return int64_t(length) + m_overhead + QG3OptMath::fieldSize(length) + (gap ? 1 : 0);
}

OptConglomeration* OptComponent::conglomerationAt(int first, int64_t budget) {
    bool skipped;
    const int i = nextRealPlane(first, skipped);
    if (i >= kPlanes) return nullptr;
    // Slots passed before the first plane cost one byte here too; the algorithms put the run
    // from the previous component's last kept plane in its place.
    double m = m_weighted[i];
    int64_t h = planeCost(i, skipped);
    if (h > budget) return nullptr;
    int end = i;
    double o = m / double(h);
    uint16_t r = QG3OptMath::keyOf(o);
    double s = 0;
    int64_t t = 0;
    // s and t gather planes that do not yet pay for themselves; they join once their joint slope
    // reaches the run's, or falls on the same key. With gains 100, 20, 280 at 10 bytes each, the
    // run starts at slope 10, 20/10 waits, then 300/20 = 15 brings in both and the run becomes
    // 400/30.
    for (int j = nextRealPlane(i, skipped); j < kPlanes; j = nextRealPlane(j, skipped)) {
        s += m_weighted[j];
        t += planeCost(j, skipped);
        if (h + t > budget) break;
        const double joint = s / double(t);
        if (joint >= o || QG3OptMath::keyOf(joint) == r) {
            end = j;
            m += s;
            h += t;
            o = m / double(h);
            r = QG3OptMath::keyOf(o);
            s = 0;
            t = 0;
        }
    }
    // A run with a negative slope is offered as the whole remainder at slope 0. If the loop
    // stopped on the budget, t still includes the plane that went over, so the test below answers
    // null.
    if (o < 0) {
        if (h + t > budget) return nullptr;
        end = kPlanes - 1;
        h += t;
        o = 0;
        r = 0;
    }
    OptConglomeration* c = new (std::nothrow) OptConglomeration;
    if (c == nullptr) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    // Set after the last possible failure, so a null answer or a throw leaves the end mark as it
    // was.
    m_end = int16_t(end);
    c->component = this;
    c->slope = o;
    c->key = r;
    c->cost = h;
    return c;
}

int OptComponent::getLastCodedPlane() const {
    for (int p = kPlanes - 1; p >= 0; --p) {
        if (coded(p)) return p;
    }
    return -1;
}

OptConglomeration* OptComponent::firstConglomeration(int64_t budget) {
    m_truncation = m_end = -1;
    if (!isCoarsest()) return conglomerationAt(-1, budget);
    OptConglomeration* c = conglomerationAt(-1, QG3OptMath::kNoLimit);
    if (c == nullptr) return nullptr;
    c->slope = HUGE_VAL;
    c->key = QG3OptMath::keyOf(HUGE_VAL);
    return c;
}

void OptComponent::keepFirstRunOnly() { m_truncation = m_end = isCoarsest() ? m_end : int16_t(-1); }

OptConglomeration* OptComponent::nextConglomeration(int64_t budget) {
    m_truncation = m_end;
    return conglomerationAt(m_truncation, budget);
}

OptConglomeration* OptComponent::breakCurrentConglomeration(int64_t budget) {
    m_end = m_truncation;
    return conglomerationAt(m_truncation, budget);
}

QNStatus OptComponent::writeTruncatedComponent(QG3PlaneWriter& writer) {
    // One writer call per slot, kept or skipped, so the writer sees 32 slots in order whatever the
    // truncation.
    for (int p = 0; p < kPlanes; ++p) {
        m_desc.m_plane = uint8_t(p);
        QNStatus status = p <= m_truncation && m_planes[p].isPresent()
                              ? writer.writePlane(m_desc, m_planes[p])
                              : writer.writeSkippedPlane();
        if (status != 0) return status;
    }
    return QN_STS_SUCCESS;
}

QNStatus OptComponent::writeComponent(QG3PlaneWriter& writer) {
    for (int p = 0; p < kPlanes; ++p) {
        m_desc.m_plane = uint8_t(p);
        QNStatus status = m_planes[p].isPresent() ? writer.writePlane(m_desc, m_planes[p])
                                                  : writer.writeSkippedPlane();
        if (status != 0) return status;
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
