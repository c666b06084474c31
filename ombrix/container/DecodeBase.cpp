#include "DecodeBase.h"

#include <oneapi/tbb/parallel_pipeline.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "QG3ImageInfo.h"
#include "QG3PlaneStoreClient.h"
#include "QG3Status.h"
#include "QNIInterruptDelegate.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

// Runs one step of reading, unlocking or decoding so that no exception leaves it.
template <typename F>
QNStatus guarded(F&& step) {
    try {
        return step();
    } catch (const QNUtilException& e) {
        return e.status != QN_STS_SUCCESS ? e.status : QNStatus(QN_STS_QG3_UNHANDLED_EXCEPTION);
    } catch (const std::bad_alloc&) {
        return QN_STS_QG3_OUT_OF_MEMORY;
    } catch (...) {
        return QN_STS_FAILURE;
    }
}

}  // namespace

DecodeBase::DecodeBase(const QG3ImageInfo& info, const QG3PlaneStoreClient& client,
                       QNIInterruptDelegate* interrupt, int threads)
    : m_info(info),
      m_client(client),
      m_interrupt(interrupt),
      m_threads(std::max(1, threads)),
      m_subblockSize(info.getSubblockSize()),
      m_subbands(info.getNumSubbands()),
      m_bands(client.getComponents().getNumSelected()) {
    m_constructionStatus = guarded([&]() -> QNStatus {
        m_transformer.reset(QG3ColorTransformSupport::create(info, true, &client.getComponents()));
        m_cache = new (std::nothrow) CacheEntry[std::max<uint32_t>(1, m_subbands)];
        if (!m_cache) return QN_STS_QG3_OUT_OF_MEMORY;
        if (m_subblock.init(m_bands) != QN_STS_SUCCESS) return QN_STS_QG3_OUT_OF_MEMORY;
        if (m_threads > 1) m_arena = std::make_unique<tbb::task_arena>(m_threads);
        return QN_STS_SUCCESS;
    });
}

DecodeBase::~DecodeBase() {
    invalidateCache();
    if (m_cache) {
        for (uint32_t i = 0; i < m_subbands; ++i) delete[] m_cache[i].rows;
    }
    delete[] m_cache;
}

void DecodeBase::invalidateCache() {
    if (!m_cache) return;
    for (uint32_t i = 0; i < m_subbands; ++i) {
        CacheEntry& e = m_cache[i];
        delete[] e.block;
        e.block = nullptr;
        e.width = e.height = 0;
        e.first = e.last = 0;
    }
}

uint32_t DecodeBase::getDecodeCount(uint8_t subband) const {
    return m_cache && subband < m_subbands ? m_cache[subband].decodes : 0;
}

uint64_t DecodeBase::getCacheBytes() const {
    uint64_t bytes = 0;
    if (!m_cache) return 0;
    for (uint32_t i = 0; i < m_subbands; ++i) {
        if (m_cache[i].block)
            bytes += uint64_t(m_bands) * m_cache[i].width * m_cache[i].height * sizeof(int);
    }
    return bytes;
}

QNStatus DecodeBase::get_line(int** rows, uint8_t subband, uint32_t row, uint32_t x0, uint32_t x1) {
    if (!m_cache) return QN_STS_QG3_OUT_OF_MEMORY;
    if (subband >= m_subbands) return QN_STS_QG3_BAD_ARGUMENT;
    const QG3ImageInfo::Subband& sb = m_info.getSubband(subband);
    if (row >= sb.height || x1 >= sb.width || x0 > x1) return QN_STS_QG3_BAD_ARGUMENT;
    const uint32_t S = m_subblockSize;
    const uint32_t r = row / S, c0 = x0 / S, c1 = x1 / S;
    const uint32_t first = r * sb.subblockColumns + c0;
    const uint32_t last = r * sb.subblockColumns + c1;
    CacheEntry& e = m_cache[subband];
    if (!(e.block && first >= e.first && last <= e.last)) {
        ++e.decodes;
        const uint32_t width = std::min((c1 + 1) * S, sb.width) - c0 * S;
        const uint32_t height = std::min(S, sb.height - r * S);
        if (!e.block || e.width != width || e.height != height) {
            delete[] e.block;
            e.block = nullptr;
            if (!e.rows) e.rows = new (std::nothrow) int*[std::max<uint16_t>(1, m_bands)];
            if (e.rows) e.block = new (std::nothrow) int[uint64_t(m_bands) * width * height + 1];
            if (!e.block) return QN_STS_QG3_OUT_OF_MEMORY;
            e.width = width;
            e.height = height;
            for (uint16_t b = 0; b < m_bands; ++b)
                e.rows[b] = e.block + uint64_t(b) * width * height;
        }
        e.first = first;
        e.last = last;
        const QNStatus status = fillSpan(e, subband);
        if (status != QN_STS_SUCCESS) {
            // A half-filled span must not serve later rows.
            delete[] e.block;
            e.block = nullptr;
            return status;
        }
    }
    const uint64_t offset =
        uint64_t(row - r * S) * e.width + (x0 - (e.first % sb.subblockColumns) * S);
    for (uint16_t b = 0; b < m_bands; ++b) rows[b] = e.rows[b] + offset;
    return QN_STS_SUCCESS;
}

QNStatus DecodeBase::fillSpan(CacheEntry& e, uint8_t subband) {
    if (!m_client.hasSubblocksInRange(subband, e.first, e.last)) {
        std::memset(e.block, 0, uint64_t(m_bands) * e.width * e.height * sizeof(int));
        return QN_STS_SUCCESS;
    }
    if (e.last > e.first && m_arena) return fillParallel(e, subband);
    return fillSerial(e, subband);
}

QNStatus DecodeBase::readSubblock(QG3SubblockData& data, uint8_t subband, uint32_t index) const {
    data.setSubbandSubblockIndex(subband, index, m_info);
    return m_client.getSubblockData(subband, index, data, true);
}

QNStatus DecodeBase::decodeSubblock(const CacheEntry& e, const QG3SubblockData& data,
                                    QG3ColorTransformSupport::Transformer* transformer) const {
    const int offset = int((data.getSubblockIndex() - e.first) * m_subblockSize);
    const QNStatus status = data.decode(e.rows, int(e.width), offset, true);
    if (status != QN_STS_SUCCESS) return status;
    if (transformer) {
        transformer->transform(e.rows, int(e.width), offset, int(data.getWidth()),
                               int(data.getHeight()));
    }
    return QN_STS_SUCCESS;
}

void DecodeBase::zeroArea(const CacheEntry& e, uint32_t index) const {
    const uint32_t offset = (index - e.first) * m_subblockSize;
    const uint32_t width = std::min<uint32_t>(m_subblockSize, e.width - offset);
    for (uint16_t b = 0; b < m_bands; ++b) {
        for (uint32_t y = 0; y < e.height; ++y)
            std::memset(e.rows[b] + uint64_t(y) * e.width + offset, 0, width * sizeof(int));
    }
}

QNStatus DecodeBase::pollInterrupt() const {
    return m_interrupt ? m_interrupt->getInterruptStatus() : QN_STS_SUCCESS;
}

QNStatus DecodeBase::fillSerial(CacheEntry& e, uint8_t subband) {
    for (uint32_t index = e.first; index <= e.last; ++index) {
        const QNStatus status = guarded([&]() -> QNStatus {
            if (!m_client.hasSubblock(subband, index)) {
                zeroArea(e, index);
                return QN_STS_SUCCESS;
            }
            QNStatus s = readSubblock(m_subblock, subband, index);
            if (s == QN_STS_SUCCESS) s = decodeSubblock(e, m_subblock, m_transformer.get());
            if (s == QN_STS_SUCCESS) ++m_subblocksDecoded;
            if (s == QN_STS_SUCCESS) s = pollInterrupt();
            return s;
        });
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

// The serial reader fetches the planes of one subblock at a time (the client and its stream
// serve one thread) and polls the interrupt delegate there, so a caller's delegate is never
// called from two threads at once; the parallel decoder writes each subblock's own area.
QNStatus DecodeBase::fillParallel(CacheEntry& e, uint8_t subband) {
    std::atomic<QNStatus> failure{QN_STS_SUCCESS};
    std::atomic<uint64_t> decoded{0};
    uint32_t next = e.first;
    auto record = [&](QNStatus s) {
        QNStatus expected = QN_STS_SUCCESS;
        failure.compare_exchange_strong(expected, s);
    };
    auto reader = [&](tbb::flow_control& fc) -> QG3SubblockData* {
        QG3SubblockData* data = nullptr;
        const QNStatus s = guarded([&]() -> QNStatus {
            if (failure.load() != QN_STS_SUCCESS) return QN_STS_SUCCESS;
            while (next <= e.last && !m_client.hasSubblock(subband, next)) zeroArea(e, next++);
            if (next > e.last) return QN_STS_SUCCESS;
            QNStatus status = pollInterrupt();
            if (status != QN_STS_SUCCESS) return status;
            std::unique_ptr<QG3SubblockData> token(new QG3SubblockData);
            status = token->init(m_bands);
            if (status == QN_STS_SUCCESS) status = readSubblock(*token, subband, next);
            if (status != QN_STS_SUCCESS) return status;
            ++next;
            data = token.release();
            return QN_STS_SUCCESS;
        });
        if (s != QN_STS_SUCCESS) record(s);
        if (!data) fc.stop();
        return data;
    };
    auto decoder = [&](QG3SubblockData* data) {
        std::unique_ptr<QG3SubblockData> token(data);
        if (failure.load() != QN_STS_SUCCESS) return;
        std::unique_ptr<QG3ColorTransformSupport::Transformer> transformer;
        const QNStatus s = guarded([&]() -> QNStatus {
            // Transformers hold no state, but each belongs to one thread.
            if (m_transformer) {
                transformer.reset(
                    QG3ColorTransformSupport::create(m_info, true, &m_client.getComponents()));
                if (!transformer) return QN_STS_QG3_OUT_OF_MEMORY;
            }
            return decodeSubblock(e, *token, transformer.get());
        });
        if (s != QN_STS_SUCCESS)
            record(s);
        else
            decoded.fetch_add(1);
    };
    const QNStatus run = guarded([&]() -> QNStatus {
        m_arena->execute([&] {
            tbb::parallel_pipeline(
                size_t(m_threads),
                tbb::make_filter<void, QG3SubblockData*>(tbb::filter_mode::serial_in_order,
                                                         reader) &
                    tbb::make_filter<QG3SubblockData*, void>(tbb::filter_mode::parallel, decoder));
        });
        return QN_STS_SUCCESS;
    });
    m_subblocksDecoded += decoded.load();
    if (run != QN_STS_SUCCESS) return run;
    return failure.load();
}

}  // namespace Quenlo
