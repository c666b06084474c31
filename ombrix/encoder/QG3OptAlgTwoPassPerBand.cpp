#include "QG3OptAlgTwoPassPerBand.h"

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
            m_groups[g].target = sizes[g] > 0 ? sizes[g] : QG3OptMath::kNoLimit;
            m_groups[g].bytes.assign(kKeys, 0);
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

void QG3OptAlgTwoPassPerBand::addComponentToTable(OptComponent& x) {
    Group& g = groupOf(x);
    int64_t budget = QG3OptMath::plusOne(g.target);
    for (std::unique_ptr<OptConglomeration> c(x.nextConglomeration(budget)); c;
         c.reset(x.nextConglomeration(budget))) {
        g.bytes[c->key] += c->cost;
        budget -= c->cost;
    }
}

void QG3OptAlgTwoPassPerBand::calculateTruncationPoint() {
    QG3OptAlgTwoPassBase::calculateTruncationPoint();
    m_overhead = skipExcessEstimate();
    const std::vector<uint16_t>& order = slopeOrder();
    for (Group& g : m_groups) {
        g.thresholdKey = order.back();
        g.above = g.used = 0;
        g.budget = g.target < m_overhead ? 0 : g.target - m_overhead;
        int64_t sum = 0;
        for (uint16_t key : order) {
            sum += g.bytes[key];
            if (g.budget < sum) {
                g.thresholdKey = key;
                break;
            }
            g.above = sum;
        }
        g.threshold = QG3OptMath::fromKey(g.thresholdKey);
    }
}

QNStatus QG3OptAlgTwoPassPerBand::truncateComponentAndWrite(OptComponent& x) {
    Group& g = groupOf(x);
    int64_t budget = QG3OptMath::plusOne(g.target);
    for (std::unique_ptr<OptConglomeration> c(x.nextConglomeration(budget)); c;
         c.reset(x.nextConglomeration(budget))) {
        if (c->key == g.thresholdKey) {
            const int64_t used = g.used + c->cost;
            if (g.budget < g.above + used) break;
            g.used = used;
        } else if (float(c->slope) < g.threshold) {
            break;
        }
        budget -= c->cost;
    }
    return x.writeTruncatedComponent(m_writer);
}

}  // namespace Quenlo
