#pragma once

#include <oneapi/tbb/task_arena.h>

#include <cstdint>
#include <memory>

#include "QG3ColorTransformSupport.h"
#include "QG3SubblockData.h"
#include "QNStatus.h"

namespace Quenlo {

class QG3ImageInfo;
class QG3PlaneStoreClient;
class QNIInterruptDelegate;

// Serves coefficient rows of any subband on demand: decodes the subblocks of one subblock row
// of a subband into a cache (in parallel when threads are allowed), converts YIQ-stored bands
// back and hands out pointers into the cache. Used by one thread; threads run only inside one
// get_line.
class DecodeBase {
public:
    // The cache record of one subband: the span of subblocks it holds and their rows.
    struct CacheEntry {
        uint32_t first = 0;
        uint32_t last = 0;
        int** rows = nullptr;  // one per selected band into `block`
        int* block = nullptr;
        uint32_t width = 0;   // coefficients per row
        uint32_t height = 0;  // rows of the subblock row
        uint32_t decodes = 0;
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
    void invalidateCache();

    uint16_t getNumBands() const { return m_bands; }
    const QG3ImageInfo& getImageInfo() const { return m_info; }
    const QG3PlaneStoreClient& getClient() const { return m_client; }
    int getNumThreads() const { return m_threads; }
    // Subblock rows decoded per subband since construction, and bytes the cache holds now.
    uint32_t getDecodeCount(uint8_t subband) const;
    uint64_t getCacheBytes() const;
    // Subblocks that were decoded (stored ones only) since construction.
    uint64_t getSubblocksDecoded() const { return m_subblocksDecoded; }

private:
    QNStatus fillSpan(CacheEntry& entry, uint8_t subband);
    QNStatus fillSerial(CacheEntry& entry, uint8_t subband);
    QNStatus fillParallel(CacheEntry& entry, uint8_t subband);
    // Reads the planes of a stored subblock.
    QNStatus readSubblock(QG3SubblockData& data, uint8_t subband, uint32_t index) const;
    QNStatus decodeSubblock(const CacheEntry& entry, const QG3SubblockData& data,
                            QG3ColorTransformSupport::Transformer* transformer) const;
    void zeroArea(const CacheEntry& entry, uint32_t index) const;
    QNStatus pollInterrupt() const;

    const QG3ImageInfo& m_info;
    const QG3PlaneStoreClient& m_client;
    QNIInterruptDelegate* m_interrupt;
    int m_threads;
    uint16_t m_subblockSize;
    uint8_t m_subbands;
    uint16_t m_bands;
    std::unique_ptr<QG3ColorTransformSupport::Transformer> m_transformer;
    CacheEntry* m_cache = nullptr;
    QG3SubblockData m_subblock;  // reused by the one-thread path
    std::unique_ptr<tbb::task_arena> m_arena;
    uint64_t m_subblocksDecoded = 0;
    QNStatus m_constructionStatus = QN_STS_SUCCESS;
};

}  // namespace Quenlo
