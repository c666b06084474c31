#pragma once

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "QG3ColorTransformSupport.h"
#include "QG3ComponentSet.h"
#include "QG3SubblockData.h"
#include "QNStatus.h"

namespace Quenlo {

class QG3ImageInfo;
class QG3PlaneStoreClient;
class QNIInterruptDelegate;

// Serves coefficient rows of any subband on demand: decodes the subblocks of one subblock row
// of a subband into a cache, converts YIQ-stored bands back and hands out pointers into the
// cache. Used by one thread. With several threads the rows a read will need (announced through
// planRows) are decoded ahead: when a subband's subblock row comes into use, the next one is
// read on the calling thread and decoded by the workers of the base's arena while the caller
// goes on; every subband has its own row ahead, so no step waits for the whole arena.
class DecodeBase {
public:
    // The coefficients of one span of subblocks: `height` rows of `width`, one block per band.
    struct Span {
        uint32_t first = 0;
        uint32_t last = 0;
        int** rows = nullptr;  // one per selected band into `block`
        int* block = nullptr;
        uint64_t capacity = 0;  // coefficients the block holds
        uint32_t width = 0;     // coefficients per row
        uint32_t height = 0;    // rows of the subblock row
        // Leading coefficients of the block known to be 0: a span without stored subblocks (the
        // overflow bands mostly) is zeroed once, not again for every subblock row.
        uint64_t zeroed = 0;
    };

    // The cache record of one subband: the span in use and the rows it will be asked for.
    struct CacheEntry {
        Span span;
        bool valid = false;
        uint32_t decodes = 0;
        bool planned = false;
        uint32_t planX0 = 0, planX1 = 0, planRow0 = 0, planRow1 = 0;
        struct Ahead;
        std::unique_ptr<Ahead> ahead;
        CacheEntry();
        ~CacheEntry();
    };

    // Borrowed: info, client and delegate outlive the base. A thread count below 1 is taken as 1.
    DecodeBase(const QG3ImageInfo& info, const QG3PlaneStoreClient& client,
               QNIInterruptDelegate* interrupt, int threads);
    DecodeBase(const DecodeBase&) = delete;
    DecodeBase& operator=(const DecodeBase&) = delete;
    virtual ~DecodeBase();

    // QN_STS_QG3_OUT_OF_MEMORY when the construction could not allocate its cache table, the
    // transformer it needs or its thread arena.
    QNStatus getConstructionStatus() const { return m_constructionStatus; }

    // rows[b] points at coefficient (row, x0) of selected band b, columns x0 … x1 following.
    // Valid until the next call for the same subband that misses the cache, or
    // invalidateCache. QN_STS_QG3_BAD_ARGUMENT outside the subband; statuses of reading,
    // unlocking, decoding and the interrupt delegate pass through.
    QNStatus get_line(int** rows, uint8_t subband, uint32_t row, uint32_t x0, uint32_t x1);
    // Whether get_line would serve the row from the subblock row in use (pointers it gave for the
    // subband stay valid through the call).
    bool holds(uint8_t subband, uint32_t row, uint32_t x0, uint32_t x1) const;
    // Forgets the cached rows and every plan; waits for the rows being decoded ahead. The
    // blocks, subblock buffers and the arena stay for the next read.
    void invalidateCache();
    // Forgets the cache as invalidateCache does and gives back the blocks and the coded planes
    // of the rows ahead, so that a reader kept open between reads holds none of them; the next
    // read allocates them again.
    void releaseBuffers();
    // Whether the base decodes the bands `selection` names (it was made for one selection).
    bool servesSelection(const QG3ComponentSet& selection) const {
        return selection == m_selection;
    }
    // Starts another read with the base: forgets the cache and the counts, and polls `interrupt`.
    void beginRead(QNIInterruptDelegate* interrupt);
    // The rows row0 … row1 and columns x0 … x1 of the subband that the read will ask for, in
    // increasing order. Without threads, or for a request outside it, a plan has no effect.
    void planRows(uint8_t subband, uint32_t x0, uint32_t x1, uint32_t row0, uint32_t row1);

    // Runs f (returning a status) inside the base's arena, so the parallel loops it starts use
    // the read's threads; directly without threads.
    template <typename F>
    QNStatus execute(F&& f) {
        if (!m_arena) return f();
        QNStatus status = QN_STS_SUCCESS;
        m_arena->execute([&] { status = f(); });
        return status;
    }

    uint16_t getNumBands() const { return m_bands; }
    const QG3ImageInfo& getImageInfo() const { return m_info; }
    const QG3PlaneStoreClient& getClient() const { return m_client; }
    int getNumThreads() const { return m_threads; }
    // Subblock rows decoded per subband since construction or beginRead; bytes of the rows the
    // cache holds now (rows being decoded ahead included), and bytes it has allocated for them
    // (blocks are kept for the next rows while large enough).
    uint32_t getDecodeCount(uint8_t subband) const;
    uint64_t getCacheBytes() const;
    uint64_t getCacheCapacityBytes() const;
    // Subblocks that were decoded (stored ones only) since construction or beginRead.
    uint64_t getSubblocksDecoded() const { return m_subblocksDecoded; }

private:
    // Subblock row r of a subband over subblock columns c0 … c1.
    void locate(uint8_t subband, uint32_t r, uint32_t c0, uint32_t c1, Span& span) const;
    bool reserve(Span& span) const;
    QNStatus fillSerial(Span& span, uint8_t subband);
    // Reads the subblocks of the span and hands their decoding to the arena.
    void launch(CacheEntry& entry, uint8_t subband, uint32_t r, uint32_t c0, uint32_t c1);
    void startPlans();
    // Waits for the entry's row ahead; its status.
    QNStatus finish(CacheEntry& entry);
    // Decodes one subblock of another subband's row ahead that no task has taken; false when
    // there is none.
    bool claimAhead(const CacheEntry& busy);
    // Waits for every task of the entry.
    void drain(CacheEntry& entry);
    QNStatus fillAhead(CacheEntry& entry, uint8_t subband, uint32_t r, uint32_t c0, uint32_t c1);
    // Reads the planes of a stored subblock.
    QNStatus readSubblock(QG3SubblockData& data, uint8_t subband, uint32_t index) const;
    QNStatus decodeSubblock(const Span& span, const QG3SubblockData& data,
                            QG3ColorTransformSupport::Transformer* transformer) const;
    void zeroArea(const Span& span, uint32_t index) const;
    void zeroSpan(Span& span) const;
    QNStatus pollInterrupt() const;

    const QG3ImageInfo& m_info;
    const QG3PlaneStoreClient& m_client;
    QNIInterruptDelegate* m_interrupt;
    int m_threads;
    uint16_t m_subblockSize;
    uint8_t m_subbands;
    uint16_t m_bands;
    QG3ComponentSet m_selection;
    std::unique_ptr<QG3ColorTransformSupport::Transformer> m_transformer;
    CacheEntry* m_cache = nullptr;
    QG3SubblockData m_subblock;  // reused by the one-thread path
    std::unique_ptr<tbb::task_arena> m_arena;
    uint64_t m_subblocksDecoded = 0;
    bool m_plansStarted = false;
    QNStatus m_launchFailure = QN_STS_SUCCESS;
    QNStatus m_constructionStatus = QN_STS_SUCCESS;
};

}  // namespace Quenlo
