/*
 * Fits each group of bands to its own byte budget in two passes. In the first, addComponentToTable
 * charges the conglomerations and skip runs of a component to its group's table of bytes per slope
 * key. calculateTruncationPoint then closes the runs, settles the budgets and reads one threshold
 * per group from its table. In the second, truncateComponentAndWrite keeps what lies above the
 * threshold and spends the rest of the budget on conglomerations exactly at it. setup has to
 * succeed before either pass, because groupOf indexes the map and the groups without a check.
 */
#include "QG3OptAlgTwoPassPerBand.h"

#include <cmath>
#include <memory>
#include <new>

#include "OptComponent.h"
#include "OptConglomeration.h"
#include "QG3ImageInfo.h"
#include "QG3Status.h"

namespace Quenlo {

QNStatus QG3OptAlgTwoPassPerBand::setup(uint16_t groups, const uint16_t* bandMap,
                                        const int64_t* sizes) {
    const uint16_t bands = m_outputInfo.getNumBands();
    if (bandMap == nullptr || (groups > 0 && sizes == nullptr)) return QN_STS_QG3_BAD_ARGUMENT;
    for (uint16_t b = 0; b < bands; ++b) {
        if (bandMap[b] >= groups) return QN_STS_QG3_BAD_ARGUMENT;
    }
    try {
        m_groups.assign(groups, Group{});
        for (uint16_t g = 0; g < groups; ++g) {
            // A size of 0 or less becomes kNoLimit, the mark by which bytesBeyondGroups and
            // setBudgets tell lossless groups from sized ones.
            m_groups[g].target = sizes[g] > 0 ? sizes[g] : QG3OptMath::kNoLimit;
            m_groups[g].bytes.reset();
        }
        m_bandMap.assign(bandMap, bandMap + bands);
    } catch (const std::bad_alloc&) {
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    return QN_STS_SUCCESS;
}

QG3OptAlgTwoPassPerBand::Group& QG3OptAlgTwoPassPerBand::groupOf(const OptComponent& component) {
    return m_groups[m_bandMap[component.getDesc().m_component]];
}

QNStatus QG3OptAlgTwoPassPerBand::start(int64_t bytesWritten) {
    if (QNStatus status = QG3OptAlgTwoPassBase::start(bytesWritten)) return status;
    for (Group& g : m_groups) {
        g.bytes.reset();
        g.runs.reset(slopeOrder().front());
        // With -1 as the last kept position, the gap before a plane at position 0 comes out as 0 -
        // (-1) - 1 = 0 slots.
        g.lastKept = -1;
    }
    return QN_STS_SUCCESS;
}

void QG3OptAlgTwoPassPerBand::addComponentToTable(OptComponent& x) {
    Group& g = groupOf(x);
    // Each component takes 32 positions, so plane 2 of component 3 lies at 98.
    const int64_t base = x.getIndex() * 32;
    int64_t budget = QG3OptMath::plusOne(g.target);
    bool first = true;
    for (std::unique_ptr<OptConglomeration> c(x.firstConglomeration(budget)); c;
         c.reset(x.nextConglomeration(budget))) {
        // Runs are counted within the group: the kept planes of other groups only shorten them.
        if (first) {
            g.bytes.add(c->key, g.runs.first(c->key, base + x.getFirstCodedPlane(),
                                             base + x.getEndPlane(), g.bytes));
            first = false;
        } else {
            g.runs.push(c->key, base + x.getEndPlane());
        }
        noteIndexed(x, c->slope);
        g.bytes.add(c->key, c->cost);
        // The second pass counts down from the same start by the same costs, so it asks for
        // conglomerations with the same budgets as here.
        budget -= c->cost;
    }
}

int64_t QG3OptAlgTwoPassPerBand::bytesBeyondGroups() const {
    if (!m_fileTarget) return 0;
    int64_t bytes = m_bytesBeforePlanes + m_bytesAfterPlanes;
    for (const Group& g : m_groups) {
        // Sized groups are left out, as their planes and runs are paid from their own budgets.
        if (g.target != QG3OptMath::kNoLimit) continue;
        bytes += g.bytes.total();
    }
    return bytes;
}

void QG3OptAlgTwoPassPerBand::setBudgets() {
    // The skip runs a cut leaves are in the groups' tables (at most what the file holds, where
    // the kept planes of other groups split them), so no estimate of them is held back.
    const int64_t beyond = bytesBeyondGroups();
    double sized = 0;
    for (const Group& g : m_groups) {
        if (g.target != QG3OptMath::kNoLimit) sized += double(g.target);
    }
    for (Group& g : m_groups) {
        int64_t share = 0;
        if (g.target != QG3OptMath::kNoLimit && beyond > 0) {
            // With 1000 bytes beyond the groups and targets of 3000 and 1000, the shares are 750
            // and 250, leaving budgets of 2250 and 750. Rounding up keeps the shares from adding
            // up to less than the bytes they cover.
            share = int64_t(std::ceil(double(beyond) * (double(g.target) / sized)));
        }
        g.budget = g.target < share ? 0 : g.target - share;
    }
}

void QG3OptAlgTwoPassPerBand::calculateTruncationPoint() {
    QG3OptAlgTwoPassBase::calculateTruncationPoint();
    // The closing runs must be in the tables before setBudgets, which counts the totals of the
    // lossless groups, and before the thresholds are searched.
    for (Group& g : m_groups) g.runs.close(m_componentTotal * 32, g.bytes);
    setBudgets();
    for (Group& g : m_groups) {
        g.used = 0;
        g.lastKept = -1;
        g.thresholdKey = g.bytes.threshold(g.budget, g.above);
        g.threshold = QG3OptMath::fromKey(g.thresholdKey);
    }
}

void QG3OptAlgTwoPassPerBand::updateSlopeFloors() {
    // Budgets from what is known so far are at least the final ones, so these thresholds are
    // at most the final ones.
    setBudgets();
    for (Group& g : m_groups) {
        int64_t above = 0;
        const uint16_t key = g.bytes.threshold(g.budget, above);
        // The last key is also the answer when the running sum never passes the budget, so it does
        // not count as a known floor.
        g.floorKnown = key != slopeOrder().back();
        g.floor = QG3OptMath::fromKey(key);
    }
}

// The floor is meaningful only when the result is true; a band outside the map leaves it
// untouched.
bool QG3OptAlgTwoPassPerBand::getSlopeFloor(uint16_t band, float& floor) const {
    if (band >= m_bandMap.size()) return false;
    const Group& g = m_groups[m_bandMap[band]];
    floor = g.floor;
    return g.floorKnown;
}

QNStatus QG3OptAlgTwoPassPerBand::truncateComponentAndWrite(OptComponent& x) {
    Group& g = groupOf(x);
    const int64_t base = x.getIndex() * 32;
    int64_t budget = QG3OptMath::plusOne(g.target);
    if (keepsFirstRunsOnly(g.thresholdKey)) return writeFirstRunOnly(x, budget);
    bool first = true;
    for (std::unique_ptr<OptConglomeration> c(x.firstConglomeration(budget)); c;
         c.reset(x.nextConglomeration(budget))) {
        // Conglomerations at the threshold key share what is left of the budget across the group's
        // components, in writing order. With a budget of 1000, 900 bytes above and 60 used, one of
        // cost 30 with a run of 5 fits at 995; a further one of cost 10 would reach 1005 and ends
        // its component.
        if (c->key == g.thresholdKey) {
            // A component first kept at the threshold splits the group's run that passes it;
            // the new run before it is at most what that costs.
            const int64_t run =
                first ? QG3OptMath::runFieldSize(base + x.getFirstCodedPlane() - g.lastKept - 1) -
                            (x.getFirstCodedPlane() > 0 ? 1 : 0)
                      : 0;
            const int64_t used = g.used + c->cost + run;
            if (g.budget < g.above + used) break;
            g.used = used;
        } else if (float(c->slope) < g.threshold) {
            break;
        }
        first = false;
        budget -= c->cost;
    }
    // A component that keeps no plane leaves lastKept alone, so the next gap is measured across
    // it.
    if (x.getTruncationPlane() >= 0) g.lastKept = base + x.getTruncationPlane();
    return x.writeTruncatedComponent(m_writer);
}

}  // namespace Quenlo
