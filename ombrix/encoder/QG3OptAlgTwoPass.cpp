/*
 * Fits the whole file into one byte budget by a slope threshold found between two passes. The
 * first pass files each conglomeration's bytes under its slope key, with the skip runs added
 * through the ledger. calculateTruncationPoint closes the ledger and finds the key where the
 * budget runs out. The second pass keeps everything steeper, drops everything flatter, and fills
 * the remaining bytes with pieces at exactly that key in component order.
 */
#include "QG3OptAlgTwoPass.h"

#include <memory>

#include "OptComponent.h"
#include "OptConglomeration.h"

namespace Quenlo {

using QG3OptMath::runFieldSize;

QG3OptAlgTwoPass::QG3OptAlgTwoPass(const QG3ImageInfo& sourceInfo, const QG3ImageInfo& outputInfo,
                                   QG3PlaneWriter& writer, int64_t target, bool countsWrittenBytes)
    : QG3OptAlgTwoPassBase(sourceInfo, outputInfo, writer) {
    setTargetFilesize(target, countsWrittenBytes);
}

QNStatus QG3OptAlgTwoPass::start(int64_t bytesWritten) {
    if (QNStatus status = QG3OptAlgTwoPassBase::start(bytesWritten)) return status;
    m_bytes.reset();
    m_runs.reset(slopeOrder().front());
    m_lastPlane = 31;
    return QN_STS_SUCCESS;
}

void QG3OptAlgTwoPass::addComponentToTable(OptComponent& x) {
    // Positions count plane slots over the whole image: component 2, plane 6 is slot 70.
    const int64_t base = x.getIndex() * 32;
    int64_t budget = QG3OptMath::plusOne(m_target);
    std::unique_ptr<OptConglomeration> c(x.firstConglomeration(budget));
    if (!c) return;
    // Only the first piece has a skip run in front of it. Later pieces continue the same component
    // and just move its end in the ledger.
    m_bytes.add(c->key, m_runs.first(c->key, base + x.getFirstCodedPlane(), base + x.getEndPlane(),
                                     m_bytes) +
                            c->cost);
    noteIndexed(x, c->slope);
    budget -= c->cost;
    for (c.reset(x.nextConglomeration(budget)); c; c.reset(x.nextConglomeration(budget))) {
        noteIndexed(x, c->slope);
        m_bytes.add(c->key, c->cost);
        m_runs.push(c->key, base + x.getEndPlane());
        budget -= c->cost;
    }
}

void QG3OptAlgTwoPass::calculateTruncationPoint() {
    QG3OptAlgTwoPassBase::calculateTruncationPoint();
    // The run after the last kept plane is charged here, so this has to come before the threshold
    // is looked up.
    m_runs.close(m_componentTotal * 32, m_bytes);

    m_lastPosition = m_thresholdPosition = -1;
    m_lastPlane = m_thresholdPlane = 31;
    m_pending = false;
    m_used = 0;
    m_thresholdKey = m_bytes.threshold(m_target, m_above);
    m_threshold = QG3OptMath::fromKey(m_thresholdKey);
}

void QG3OptAlgTwoPass::updateSlopeFloors() {
    int64_t above = 0;
    const uint16_t key = m_bytes.threshold(m_target, above);
    // The last key also comes back when everything indexed so far fits, and then there is no floor
    // to report.
    m_floorKnown = key != slopeOrder().back();
    m_floor = QG3OptMath::fromKey(key);
}

bool QG3OptAlgTwoPass::getSlopeFloor(uint16_t, float& floor) const {
    floor = m_floor;
    return m_floorKnown;
}

QNStatus QG3OptAlgTwoPass::truncateComponentAndWrite(OptComponent& x) {
    const int64_t index = x.getIndex();
    const int first = x.getFirstCodedPlane();
    auto run = [&](int64_t position, int plane) {
        // Slots skipped between a kept plane and this component's first one. From component 3,
        // plane 9 to component 5, plane 2 that is 2 * 32 + 2 - 10 = 56.
        return runFieldSize((index - position) * 32 + first - (plane + 1));
    };
    int64_t budget = QG3OptMath::plusOne(m_target);
    if (keepsFirstRunsOnly(m_thresholdKey)) return writeFirstRunOnly(x, budget);
    for (std::unique_ptr<OptConglomeration> c(x.firstConglomeration(budget)); c;
         c.reset(x.nextConglomeration(budget))) {
        if (c->key == m_thresholdKey) {
            if (!m_pending) {
                m_thresholdPosition = m_lastPosition;
                m_thresholdPlane = m_lastPlane;
            }
            // The first plane's cost already has a byte for the run, hence f - 1. For a further
            // piece of the same component f is 1 and only its own cost counts.
            const int64_t f =
                index == m_thresholdPosition ? 1 : run(m_thresholdPosition, m_thresholdPlane);
            const int64_t used = m_used + f - 1 + c->cost;
            // Left out with the rest: the truncation plane stays the last one committed.
            if (m_target < m_above + used) break;
            m_used = used;
            m_pending = true;
            m_thresholdPosition = index;
            m_thresholdPlane = x.getEndPlane();
        } else {
            if (float(c->slope) < m_threshold) break;
            // The table priced the run up to here as if nothing at the threshold key had been
            // kept. Pieces kept since then shorten it from k1 to k2, and the difference goes back
            // to the budget.
            if (m_pending) {
                const int64_t k2 = run(m_thresholdPosition, m_thresholdPlane);
                const int64_t k1 = run(m_lastPosition, m_lastPlane);
                m_used -= k1 - k2;
                m_pending = false;
            }
            m_lastPosition = index;
            m_lastPlane = x.getEndPlane();
        }
        budget -= c->cost;
    }
    return x.writeTruncatedComponent(m_writer);
}

}  // namespace Quenlo
