#pragma once

#include <cstdint>
#include <vector>

#include "QG3OptAlg.h"

namespace Quenlo {

class OptComponent;
struct OptConglomeration;

// Two passes: the first counts the bytes of every conglomeration per slope key, the second
// writes those above the threshold that fits the budget. Keys are the upper halves of
// single-precision slopes, so every table has 65536 slots.
class QG3OptAlgTwoPassBase : public QG3OptAlg {
public:
    static constexpr int kKeys = 65536;

    QG3OptAlgTwoPassBase(const QG3ImageInfo& sourceInfo, const QG3ImageInfo& outputInfo,
                         QG3PlaneWriter& writer)
        : QG3OptAlg(sourceInfo, outputInfo, writer, 2) {}

    QNStatus start(int64_t bytesWritten) override;
    QNStatus indexSubblock(QG3SubblockData& subblock, bool recode, bool iconBias) override;
    QNStatus writeSubblock(QG3SubblockData& subblock, bool recode, bool iconBias) override;
    bool notesIndexedRuns() const override { return true; }

    // The keys by the value they stand for, largest first; patterns that are not numbers last.
    static const std::vector<uint16_t>& slopeOrder();
    // The position of each key in the slope order.
    static const std::vector<uint32_t>& slopeRank();

protected:
    // Bytes per slope key, held in slope order with a sum and a largest running sum per block
    // of keys, so that a threshold is found by passing over blocks rather than every key.
    class SlopeBytes {
    public:
        void reset();
        void add(uint16_t key, int64_t bytes);
        // The sum over all keys.
        int64_t total() const { return m_total; }
        // The first key in slope order at which the running sum passes `budget` (the last key
        // when it never does); `above` receives the sum of the keys before it.
        uint16_t threshold(int64_t budget, int64_t& above);

    private:
        static constexpr int kBlock = 256;
        struct Block {
            int64_t sum = 0;
            // The largest running sum within the block, from its first key on.
            int64_t peak = 0;
            bool stale = false;
        };
        std::vector<int64_t> m_byRank;
        std::vector<Block> m_blocks;
        int64_t m_total = 0;
    };
    // The first runs of the coarsest level come first in slope order (OptComponent::
    // firstConglomeration): a threshold at their key is a budget below them, which writes them
    // and nothing else, the smallest file that still holds every band.
    static bool keepsFirstRunsOnly(uint16_t thresholdKey) {
        return thresholdKey == slopeOrder().front();
    }
    // The second pass of such a budget.
    QNStatus writeFirstRunOnly(OptComponent& component, int64_t budget);
    // Notes a conglomeration of the component being indexed (getIndexedRuns).
    void noteIndexed(const OptComponent& component, double slope);

    // The skip runs between kept planes, charged to the slope keys at which they arise: a
    // table of bytes per key then holds, summed over the keys down to a threshold, the bytes of
    // the runs a cut at that threshold leaves. Positions count plane slots over the handed-over
    // band-subblocks (index x 32 + slot).
    class RunLedger {
    public:
        void reset(uint16_t topKey);
        // Before the first conglomeration (key s) of a component whose first coded plane sits at
        // `position`: charges the run that reaches it and answers the bytes that go with s (to
        // be added to s with the conglomeration's cost). `end` is the position of its end plane.
        int64_t first(uint16_t s, int64_t position, int64_t end, SlopeBytes& bytes);
        // A further conglomeration of the same component, ending at `end`.
        void push(uint16_t key, int64_t end) { m_records.push_back(Record{key, end}); }
        // The run from the last kept plane to the end of the planes (position z).
        void close(int64_t z, SlopeBytes& bytes) const;

    private:
        struct Record {
            uint16_t key;
            int64_t end;
        };
        // Grows past 65536 entries if it must.
        std::vector<Record> m_records;
    };

    virtual void addComponentToTable(OptComponent& component) = 0;
    virtual QNStatus truncateComponentAndWrite(OptComponent& component) = 0;
};

}  // namespace Quenlo
