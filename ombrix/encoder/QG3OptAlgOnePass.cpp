/*
 * Holds a component for each band that has planes until done, then shares the byte budget out over
 * the whole image. writeSubblock only stores components by index, so start has to size the vector
 * first. In done, truncateComponents settles how far each component is kept, and the components
 * are then written in index order. The skip runs between kept components are part of the price, so
 * accepting one changes what its neighbours cost.
 */
#include "QG3OptAlgOnePass.h"

#include <cmath>
#include <limits>
#include <new>
#include <set>

#include "OptConglomeration.h"
#include "QG3ImageInfo.h"
#include "QG3PlaneWriter.h"
#include "QG3Status.h"
#include "QG3SubblockData.h"
#include "QNPriorityQueue.h"

namespace Quenlo {

QNStatus QG3OptAlgOnePass::start(int64_t bytesWritten) {
    if (m_componentTotal > std::numeric_limits<int32_t>::max()) return QN_STS_QG3_BAD_CONTEXT;
    try {
        m_components.clear();
        m_components.resize(size_t(m_componentTotal));
    } catch (const std::bad_alloc&) {
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    return QG3OptAlg::start(bytesWritten);
}

QNStatus QG3OptAlgOnePass::writeSubblock(QG3SubblockData& subblock, bool recode, bool iconBias) {
    if (QNStatus status = prepare(subblock, recode, iconBias)) return status;
    // m_counter moves on even for a band that gets no component, so the vector index stays the
    // band's place in the image and a null entry stands for 32 skipped planes.
    for (uint16_t b = 0; b < subblock.getNumBands(); ++b, ++m_counter) {
        QG3PlaneData* planes = &subblock.getPlane(b, 0);
        bool any = false;
        for (int p = 0; p < 32 && !any; ++p) any = planes[p].exists();
        if (!any || m_counter >= m_componentTotal) continue;
        auto component = std::make_unique<OptComponent>(
            m_sourceInfo, QG3PlaneDesc(subblock.getSubband(), subblock.getSubblockIndex(), b, 255),
            planes, *this);
        component->setIndex(m_counter);
        m_components[size_t(m_counter)] = std::move(component);
    }
    return QN_STS_SUCCESS;
}

QNStatus QG3OptAlgOnePass::writeSkipSubblock(QG3SubblockData& subblock) {
    m_counter += subblock.getNumBands();
    return QN_STS_SUCCESS;
}

void QG3OptAlgOnePass::truncateComponents() {
    using namespace QG3OptMath;
    QNPriorityQueue<OptConglomeration> queue;
    const int64_t total = m_componentTotal;
    const int64_t field = fieldSize(uint64_t(total) * 32);
    // The starting state is an image with nothing kept, which is one run over all total * 32
    // slots. Its field is paid up front, and the loop below swaps runs as components are accepted.
    int64_t a = m_target < field ? 0 : m_target - field;
    // The first runs of the coarsest level come first and are always taken; a budget below
    // them writes them and nothing else, the smallest file that still holds every band.
    int64_t firstRuns = 0;
    for (auto& component : m_components) {
        if (!component) continue;
        OptConglomeration* c = component->firstConglomeration(plusOne(m_target));
        if (!c) continue;
        if (component->isCoarsest()) firstRuns += c->cost;
        // The queue hands out its minimum, so the negated slope brings the steepest conglomeration
        // out first.
        queue.insert(-c->slope, c);
    }
    if (a < firstRuns) {
        while (!queue.empty()) delete queue.removeMin();
        for (auto& component : m_components) {
            if (component) component->keepFirstRunOnly();
        }
        return;
    }
    std::set<int64_t> written;
    // Index total acts as a component starting at plane 0 and index -1 as one ending at plane 31,
    // so the image's edges need no special case.
    auto first = [&](int64_t k) -> int64_t {
        return k >= total ? 0 : m_components[size_t(k)]->getFirstCodedPlane();
    };
    auto truncation = [&](int64_t k) -> int64_t {
        return k < 0 ? 31 : m_components[size_t(k)]->getTruncationPlane();
    };
    while (!queue.empty()) {
        std::unique_ptr<OptConglomeration> c(queue.removeMin());
        OptComponent& component = *c->component;
        const int64_t x = component.getIndex();
        // prev is the nearest written index at or before x, and equals x once this component has
        // been accepted before. next is the written index after it, or total.
        auto after = written.upper_bound(x);
        int64_t prev = -1;
        if (after != written.begin()) prev = *std::prev(after);
        auto nextIt = written.upper_bound(prev);
        const int64_t next = nextIt == written.end() ? total : *nextIt;
        const int64_t g = c->cost;
        // Slots skipped after this piece. With x = 4 ending at plane 9 and next = 6 starting at
        // plane 3, that is 22 + 32 + 3 = 57, and (6 - 4) * 32 + 3 - 1 - 9 gives the same.
        const int64_t afterRun = (next - x) * 32 + first(next) - 1 - component.getEndPlane();
        int64_t cost = afterRun != 0 ? g + fieldSize(uint64_t(afterRun)) : g;
        if (prev < x) {
            // The first plane's cost holds one byte for the slots before it, when there are
            // any: the run that reaches it replaces that byte.
            const int64_t before =
                (x - prev) * 32 + component.getFirstCodedPlane() - 1 - truncation(prev);
            cost += runFieldSize(before) - (component.getFirstCodedPlane() > 0 ? 1 : 0);
        }
        // The run that spanned prev to next disappears when x is accepted, so its field is
        // credited against the new ones.
        const int64_t old = (next - prev) * 32 + first(next) - truncation(prev) - 1;
        cost -= runFieldSize(old);
        OptConglomeration* follow;
        // An infinite slope is accepted whatever it costs. Anything else that does not fit is
        // retried with a limit one byte below its cost, and a returned piece competes again by its
        // own slope.
        if (a < cost && !std::isinf(c->slope)) {
            follow = component.breakCurrentConglomeration(g - 1);
        } else {
            written.insert(x);
            a -= cost;
            follow = component.nextConglomeration(a);
        }
        if (follow) queue.insert(-follow->slope, follow);
    }
}

QNStatus QG3OptAlgOnePass::done() {
    QNStatus status = QN_STS_SUCCESS;
    truncateComponents();
    for (auto& component : m_components) {
        status = component ? component->writeTruncatedComponent(m_writer) : writeSkipped(32);
        if (status != 0) break;
    }
    m_components.clear();
    m_components.shrink_to_fit();
    return status;
}

}  // namespace Quenlo
