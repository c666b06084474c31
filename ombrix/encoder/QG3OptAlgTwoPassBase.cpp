/*
 * Shared machinery of the two-pass algorithms: slope keys ordered from steep to flat, a byte table
 * over that order, and a ledger that prices skip runs. Indexing builds a component per non-empty
 * band and hands it to addComponentToTable; writing builds it again and hands it to
 * truncateComponentAndWrite. Both passes have to visit the same bands in the same order, since a
 * component's index fixes its position in the runs.
 */
#include "QG3OptAlgTwoPassBase.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "OptComponent.h"
#include "OptConglomeration.h"
#include "QG3PlaneWriter.h"
#include "QG3SubblockData.h"

namespace Quenlo {

namespace {

// order lists the keys from the steepest slope to the flattest, and rank is its inverse, so ranks
// can be compared in place of slopes.
struct SlopeTables {
    std::vector<uint16_t> order;
    std::vector<uint32_t> rank;

    SlopeTables() : order(QG3OptAlgTwoPassBase::kKeys), rank(QG3OptAlgTwoPassBase::kKeys) {
        for (int k = 0; k < QG3OptAlgTwoPassBase::kKeys; ++k) order[k] = uint16_t(k);
        std::stable_sort(order.begin(), order.end(), [](uint16_t a, uint16_t b) {
            const float fa = QG3OptMath::fromKey(a), fb = QG3OptMath::fromKey(b);
            // Keys that decode to NaN go last. Comparing them with > alone would not give a
            // consistent order, which the sort requires.
            if (std::isnan(fa) || std::isnan(fb)) return !std::isnan(fa) && std::isnan(fb);
            return fa > fb;
        });
        for (int k = 0; k < QG3OptAlgTwoPassBase::kKeys; ++k) rank[order[k]] = uint32_t(k);
    }
};

const SlopeTables& tables() {
    // Built once, on first use, and shared by all instances.
    static const SlopeTables instance;
    return instance;
}

bool anyBytes(QG3SubblockData& subblock, uint16_t band) {
    for (int p = 0; p < 32; ++p) {
        if (subblock.getPlane(band, uint8_t(p)).isPresent()) return true;
    }
    return false;
}

}  // namespace

const std::vector<uint16_t>& QG3OptAlgTwoPassBase::slopeOrder() { return tables().order; }
const std::vector<uint32_t>& QG3OptAlgTwoPassBase::slopeRank() { return tables().rank; }

void QG3OptAlgTwoPassBase::RunLedger::reset(uint16_t topKey) {
    // The first record stands for the slot before the image, under the steepest key. The loops
    // below stop at it, so the ledger is never empty after a reset.
    m_records.clear();
    m_records.push_back(Record{topKey, -1});
}

// Each record tells where the last kept plane lies once its slope is reached, steepest first. With
// ends 9 and 40, position 70 and a new slope between theirs, the run is 60 slots before the
// flatter record counts and 29 after. The saving in field size goes to the flatter key, and the
// run of 60 is returned as the new piece's price.
int64_t QG3OptAlgTwoPassBase::RunLedger::first(uint16_t s, int64_t position, int64_t end,
                                               SlopeBytes& bytes) {
    using QG3OptMath::runFieldSize;
    const std::vector<uint32_t>& rank = slopeRank();
    size_t j = m_records.size() - 1;
    int64_t i = runFieldSize(position - m_records[j].end - 1);
    while (j > 0 && rank[m_records[j].key] > rank[s]) {
        const int64_t k = runFieldSize(position - m_records[j - 1].end - 1);
        if (k != i) {
            bytes.add(m_records[j].key, -(k - i));
            i = k;
        }
        --j;
    }
    // Flatter records end before the new piece, so they no longer decide any later run and are
    // dropped.
    m_records.resize(j + 1);
    if (m_records[j].key == s) {
        m_records[j].end = end;
    } else {
        m_records.push_back(Record{s, end});
    }
    // The first plane's cost holds a byte for the slots before it when it is not slot 0.
    return i - (position % 32 != 0 ? 1 : 0);
}

void QG3OptAlgTwoPassBase::RunLedger::close(int64_t z, SlopeBytes& bytes) const {
    using QG3OptMath::runFieldSize;
    size_t j = m_records.size() - 1;
    // Prices the run up to the image's end in the same way, for every slope still in the ledger.
    // What remains is the run with nothing kept, charged to the steepest key so that it always
    // counts first.
    int64_t i = runFieldSize(z - m_records[j].end - 1);
    for (; j >= 1; --j) {
        const int64_t k = runFieldSize(z - m_records[j - 1].end - 1);
        if (k != i) {
            bytes.add(m_records[j].key, -(k - i));
            i = k;
        }
    }
    bytes.add(m_records[0].key, i);
}

void QG3OptAlgTwoPassBase::SlopeBytes::reset() {
    m_byRank.assign(kKeys, 0);
    m_blocks.assign(kKeys / kBlock, Block{});
    m_total = 0;
}

void QG3OptAlgTwoPassBase::SlopeBytes::add(uint16_t key, int64_t bytes) {
    if (m_byRank.empty()) reset();
    const uint32_t r = slopeRank()[key];
    m_byRank[r] += bytes;
    // Block sums are only marked here and worked out again in threshold, which keeps each add
    // cheap.
    m_blocks[r / kBlock].stale = true;
    m_total += bytes;
}

// Walks the keys from steep to flat and returns the first whose bytes push the sum past the
// budget. above receives the sum before that key, which leaves budget - above for the pieces at
// the key itself.
uint16_t QG3OptAlgTwoPassBase::SlopeBytes::threshold(int64_t budget, int64_t& above) {
    const std::vector<uint16_t>& order = slopeOrder();
    above = 0;
    if (m_byRank.empty()) reset();
    int64_t sum = 0;
    for (size_t b = 0; b < m_blocks.size(); ++b) {
        Block& block = m_blocks[b];
        const int64_t* values = m_byRank.data() + b * kBlock;
        if (block.stale) {
            int64_t run = 0, peak = values[0];
            for (int i = 0; i < kBlock; ++i) {
                run += values[i];
                // Entries can be negative through shortened runs, so a block may pass the budget
                // inside and still end below it. Values 50 and -30 sum to 20 but peak at 50, which
                // a budget of 40 has to notice.
                peak = std::max(peak, run);
            }
            block.sum = run;
            block.peak = peak;
            block.stale = false;
        }
        if (budget < sum + block.peak) {
            for (int i = 0; i < kBlock; ++i) {
                sum += values[i];
                if (budget < sum) return order[b * kBlock + size_t(i)];
                above = sum;
            }
        }
        sum += block.sum;
        above = sum;
    }
    // Everything fits: the flattest key is returned and above holds the full total.
    return order.back();
}

void QG3OptAlgTwoPassBase::noteIndexed(const OptComponent& component, double slope) {
    // The coarsest level's first runs are written whatever the thresholds say: all its planes
    // are kept.
    const bool whole = component.isCoarsest();
    m_indexedRuns.push_back(
        IndexedRun{component.getDesc().m_component,
                   int8_t(whole ? component.getLastCodedPlane() : component.getEndPlane()),
                   whole ? HUGE_VALF : float(slope)});
}

QNStatus QG3OptAlgTwoPassBase::writeFirstRunOnly(OptComponent& component, int64_t budget) {
    // The conglomeration itself is not needed here and is freed on return.
    std::unique_ptr<OptConglomeration> first(component.firstConglomeration(budget));
    component.keepFirstRunOnly();
    return component.writeTruncatedComponent(m_writer);
}

QNStatus QG3OptAlgTwoPassBase::start(int64_t bytesWritten) {
    // Builds the slope tables up front, so the sort does not fall into the first subblock.
    tables();
    return QG3OptAlg::start(bytesWritten);
}

QNStatus QG3OptAlgTwoPassBase::indexSubblock(QG3SubblockData& subblock, bool recode,
                                             bool iconBias) {
    // The list describes the latest subblock only.
    m_indexedRuns.clear();
    if (QNStatus status = prepare(subblock, recode, iconBias)) return status;
    for (uint16_t b = 0; b < subblock.getNumBands(); ++b, ++m_counter) {
        // An empty band adds nothing to the table, but m_counter still moves past it and its 32
        // slots become part of a skip run.
        if (!anyBytes(subblock, b)) continue;
        OptComponent component(
            m_sourceInfo, QG3PlaneDesc(subblock.getSubband(), subblock.getSubblockIndex(), b, 255),
            &subblock.getPlane(b, 0), *this);
        component.setIndex(m_counter);
        addComponentToTable(component);
    }
    return QN_STS_SUCCESS;
}

QNStatus QG3OptAlgTwoPassBase::writeSubblock(QG3SubblockData& subblock, bool recode,
                                             bool iconBias) {
    if (QNStatus status = prepare(subblock, recode, iconBias)) return status;
    for (uint16_t b = 0; b < subblock.getNumBands(); ++b, ++m_counter) {
        if (!anyBytes(subblock, b)) {
            // An empty band still takes up its 32 slots in the output, matching the positions used
            // while indexing.
            if (QNStatus status = writeSkipped(32)) return status;
            continue;
        }
        OptComponent component(
            m_sourceInfo, QG3PlaneDesc(subblock.getSubband(), subblock.getSubblockIndex(), b, 255),
            &subblock.getPlane(b, 0), *this);
        // The index has to equal the one from the first pass, because the runs are measured from
        // it again.
        component.setIndex(m_counter);
        if (QNStatus status = truncateComponentAndWrite(component)) return status;
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
