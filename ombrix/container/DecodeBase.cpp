#include "DecodeBase.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "QG3ImageInfo.h"
#include "QG3PlaneStoreClient.h"
#include "QG3Status.h"
#include "QNIInterruptDelegate.h"
#include "QNUtilGuard.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

// Runs one step of reading, unlocking or decoding so that no exception leaves it.
template <typename F>
QNStatus runDecodeStep(F&& step) {
    return qnUtilGuarded(step, QN_STS_FAILURE, QN_STS_QG3_OUT_OF_MEMORY,
                         QN_STS_QG3_UNHANDLED_EXCEPTION);
}

}  // namespace

// The rows ahead of one subband: the span being decoded, the subblocks read for it (each
// decoded by one task, which only writes that subblock's area) and the first failure. A token is
// claimed by whoever decodes it first: its task, or the thread that needs the row, which so
// decodes only what it waits for and never another subband's rows.
struct DecodeBase::CacheEntry::Ahead {
    enum : int { kQueued, kRunning, kDone };
    struct Token {
        QG3SubblockData data;
        // Transformers hold no state, but each belongs to one thread at a time.
        std::unique_ptr<QG3ColorTransformSupport::Transformer> transformer;
        std::atomic<int> state{kDone};
        // The token's task has not returned yet: the token is not read into again until it has.
        std::atomic<bool> live{false};
    };
    Span span;
    bool pending = false;
    tbb::task_group group;
    std::atomic<QNStatus> status{QN_STS_SUCCESS};
    std::atomic<uint64_t> decoded{0};
    std::vector<std::unique_ptr<Token>> tokens;
    std::vector<Token*> launched;                 // the tokens of the span being decoded
    size_t unclaimed = 0;                         // launched before this one are all taken
    std::vector<std::unique_ptr<Token>> retired;  // tokens whose task is still queued

    void record(QNStatus s) {
        QNStatus expected = QN_STS_SUCCESS;
        status.compare_exchange_strong(expected, s);
    }
    // Decodes the token unless someone else has claimed it.
    template <typename F>
    bool claim(Token& t, F&& decode) {
        int queued = kQueued;
        if (!t.state.compare_exchange_strong(queued, kRunning)) return false;
        if (status.load() == QN_STS_SUCCESS) {
            const QNStatus d = decode(t);
            if (d != QN_STS_SUCCESS)
                record(d);
            else
                decoded.fetch_add(1);
        }
        // The coded planes are not needed again.
        t.data.setInvalid();
        t.state.store(kDone, std::memory_order_release);
        return true;
    }
};

namespace {

void release(DecodeBase::Span& span) {
    delete[] span.block;
    delete[] span.rows;
    span = DecodeBase::Span{};
}

}  // namespace

DecodeBase::CacheEntry::CacheEntry() = default;

DecodeBase::CacheEntry::~CacheEntry() {
    release(span);
    if (ahead) release(ahead->span);
}

DecodeBase::DecodeBase(const QG3ImageInfo& info, const QG3PlaneStoreClient& client,
                       QNIInterruptDelegate* interrupt, int threads)
    : m_info(info),
      m_client(client),
      m_interrupt(interrupt),
      m_threads(std::max(1, threads)),
      m_subblockSize(info.getSubblockSize()),
      m_subbands(info.getNumSubbands()),
      m_bands(client.getComponents().getNumSelected()),
      m_selection(client.getComponents()) {
    m_constructionStatus = runDecodeStep([&]() -> QNStatus {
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
    delete[] m_cache;
}

void DecodeBase::invalidateCache() {
    if (!m_cache) return;
    for (uint32_t i = 0; i < m_subbands; ++i) {
        CacheEntry& e = m_cache[i];
        if (e.ahead) drain(e);
        e.valid = false;
        e.planned = false;
    }
    m_plansStarted = false;
    m_launchFailure = QN_STS_SUCCESS;
}

void DecodeBase::releaseBuffers() {
    invalidateCache();
    for (uint32_t i = 0; m_cache && i < m_subbands; ++i) {
        CacheEntry& e = m_cache[i];
        release(e.span);
        if (e.ahead) release(e.ahead->span);
        e.ahead.reset();
    }
}

void DecodeBase::beginRead(QNIInterruptDelegate* interrupt) {
    invalidateCache();
    m_interrupt = interrupt;
    m_subblocksDecoded = 0;
    for (uint32_t i = 0; m_cache && i < m_subbands; ++i) m_cache[i].decodes = 0;
}

void DecodeBase::planRows(uint8_t subband, uint32_t x0, uint32_t x1, uint32_t row0, uint32_t row1) {
    if (!m_cache || subband >= m_subbands) return;
    const QG3ImageInfo::Subband& sb = m_info.getSubband(subband);
    if (sb.width == 0 || sb.height == 0 || x0 > x1 || row0 > row1 || x0 >= sb.width ||
        row0 >= sb.height)
        return;
    CacheEntry& e = m_cache[subband];
    e.planned = true;
    e.planX0 = x0;
    e.planX1 = std::min(x1, sb.width - 1);
    e.planRow0 = row0;
    e.planRow1 = std::min(row1, sb.height - 1);
}

uint32_t DecodeBase::getDecodeCount(uint8_t subband) const {
    return m_cache && subband < m_subbands ? m_cache[subband].decodes : 0;
}

uint64_t DecodeBase::getCacheBytes() const {
    uint64_t samples = 0;
    if (!m_cache) return 0;
    auto used = [&](const Span& span) { return uint64_t(m_bands) * span.width * span.height; };
    for (uint32_t i = 0; i < m_subbands; ++i) {
        const CacheEntry& e = m_cache[i];
        if (e.valid) samples += used(e.span);
        if (e.ahead && e.ahead->pending) samples += used(e.ahead->span);
    }
    return samples * sizeof(int);
}

uint64_t DecodeBase::getCacheCapacityBytes() const {
    uint64_t samples = 0;
    if (!m_cache) return 0;
    for (uint32_t i = 0; i < m_subbands; ++i) {
        samples += m_cache[i].span.capacity;
        if (m_cache[i].ahead) samples += m_cache[i].ahead->span.capacity;
    }
    return samples * sizeof(int);
}

void DecodeBase::locate(uint8_t subband, uint32_t r, uint32_t c0, uint32_t c1, Span& span) const {
    const QG3ImageInfo::Subband& sb = m_info.getSubband(subband);
    const uint32_t S = m_subblockSize;
    span.first = r * sb.subblockColumns + c0;
    span.last = r * sb.subblockColumns + c1;
    span.width = std::min((c1 + 1) * S, sb.width) - c0 * S;
    span.height = std::min(S, sb.height - r * S);
}

// A block is kept while it is large enough, so the rows of a read reuse it.
bool DecodeBase::reserve(Span& span) const {
    const uint64_t need = std::max<uint64_t>(1, uint64_t(m_bands) * span.width * span.height);
    if (!span.rows) span.rows = new (std::nothrow) int*[std::max<uint16_t>(1, m_bands)];
    if (!span.rows) return false;
    if (span.capacity < need) {
        delete[] span.block;
        span.capacity = 0;
        span.zeroed = 0;
        span.block = new (std::nothrow) int[need];
        if (!span.block) return false;
        span.capacity = need;
    }
    for (uint16_t b = 0; b < m_bands; ++b)
        span.rows[b] = span.block + uint64_t(b) * span.width * span.height;
    return true;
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
    if (!(e.valid && first >= e.span.first && last <= e.span.last)) {
        ++e.decodes;
        // A half-filled span must not serve later rows.
        e.valid = false;
        QNStatus status;
        if (m_arena) {
            status = fillAhead(e, subband, r, c0, c1);
        } else {
            locate(subband, r, c0, c1, e.span);
            status = reserve(e.span) ? fillSerial(e.span, subband) : QN_STS_QG3_OUT_OF_MEMORY;
        }
        if (status != QN_STS_SUCCESS) {
            return QNUtilStatusData::within(status, "subband %u, subblocks %u to %u",
                                            unsigned(subband), first, last);
        }
        e.valid = true;
    }
    const uint64_t offset =
        uint64_t(row - r * S) * e.span.width + (x0 - (e.span.first % sb.subblockColumns) * S);
    for (uint16_t b = 0; b < m_bands; ++b) rows[b] = e.span.rows[b] + offset;
    return QN_STS_SUCCESS;
}

bool DecodeBase::holds(uint8_t subband, uint32_t row, uint32_t x0, uint32_t x1) const {
    if (!m_cache || subband >= m_subbands) return false;
    const QG3ImageInfo::Subband& sb = m_info.getSubband(subband);
    const uint32_t S = m_subblockSize;
    const uint32_t r = row / S;
    const CacheEntry& e = m_cache[subband];
    return e.valid && r * sb.subblockColumns + x0 / S >= e.span.first &&
           r * sb.subblockColumns + x1 / S <= e.span.last;
}

QNStatus DecodeBase::readSubblock(QG3SubblockData& data, uint8_t subband, uint32_t index) const {
    data.setSubbandSubblockIndex(subband, index, m_info);
    return m_client.getSubblockData(subband, index, data, true);
}

QNStatus DecodeBase::decodeSubblock(const Span& e, const QG3SubblockData& data,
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

void DecodeBase::zeroArea(const Span& e, uint32_t index) const {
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

void DecodeBase::zeroSpan(Span& e) const {
    const uint64_t need = uint64_t(m_bands) * e.width * e.height;
    if (e.zeroed >= need) return;
    std::memset(e.block, 0, need * sizeof(int));
    e.zeroed = need;
}

QNStatus DecodeBase::fillSerial(Span& e, uint8_t subband) {
    if (!m_client.hasSubblocksInRange(subband, e.first, e.last)) {
        zeroSpan(e);
        return QN_STS_SUCCESS;
    }
    e.zeroed = 0;
    for (uint32_t index = e.first; index <= e.last; ++index) {
        const QNStatus status = runDecodeStep([&]() -> QNStatus {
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

// The first planned row of every subband, coarsest first (the order the pipe asks for them),
// goes to the arena at once, so the read starts with the whole arena busy.
void DecodeBase::startPlans() {
    m_plansStarted = true;
    const uint32_t S = m_subblockSize;
    for (uint32_t i = 0; i < m_subbands; ++i) {
        CacheEntry& e = m_cache[i];
        if (!e.planned) continue;
        if (!e.ahead) e.ahead.reset(new (std::nothrow) CacheEntry::Ahead);
        if (e.ahead && !e.ahead->pending)
            launch(e, uint8_t(i), e.planRow0 / S, e.planX0 / S, e.planX1 / S);
    }
}

// The calling thread reads each stored subblock (the client and its stream serve one thread,
// and the interrupt delegate is never asked from two threads at once); a task of the arena
// decodes it. A failure is kept for the moment the row is needed.
void DecodeBase::launch(CacheEntry& e, uint8_t subband, uint32_t r, uint32_t c0, uint32_t c1) {
    using Ahead = CacheEntry::Ahead;
    Ahead& a = *e.ahead;
    a.status.store(QN_STS_SUCCESS);
    a.decoded.store(0);
    a.launched.clear();
    a.unclaimed = 0;
    a.pending = true;
    locate(subband, r, c0, c1, a.span);
    // After a failed read nothing more is read (nor a password asked for again) in this read.
    if (m_launchFailure != QN_STS_SUCCESS) {
        a.record(m_launchFailure);
        return;
    }
    std::erase_if(a.retired, [](const std::unique_ptr<Ahead::Token>& t) {
        return !t->live.load(std::memory_order_acquire);
    });
    const QNStatus status = runDecodeStep([&]() -> QNStatus {
        if (!reserve(a.span)) return QN_STS_QG3_OUT_OF_MEMORY;
        if (!m_client.hasSubblocksInRange(subband, a.span.first, a.span.last)) {
            zeroSpan(a.span);
            return QN_STS_SUCCESS;
        }
        a.span.zeroed = 0;
        if (a.tokens.size() < a.span.last - a.span.first + 1)
            a.tokens.resize(a.span.last - a.span.first + 1);
        for (uint32_t index = a.span.first; index <= a.span.last; ++index) {
            if (!m_client.hasSubblock(subband, index)) {
                zeroArea(a.span, index);
                continue;
            }
            QNStatus s = pollInterrupt();
            if (s != QN_STS_SUCCESS) return s;
            std::unique_ptr<Ahead::Token>& token = a.tokens[index - a.span.first];
            // A token whose task has not run yet keeps its planes until it does.
            if (token && token->live.load(std::memory_order_acquire))
                a.retired.push_back(std::move(token));
            if (!token) {
                token = std::make_unique<Ahead::Token>();
                s = token->data.init(m_bands);
                if (s == QN_STS_SUCCESS && m_transformer) {
                    token->transformer.reset(
                        QG3ColorTransformSupport::create(m_info, true, &m_client.getComponents()));
                    if (!token->transformer) s = QN_STS_QG3_OUT_OF_MEMORY;
                }
                if (s != QN_STS_SUCCESS) {
                    token.reset();
                    return s;
                }
            }
            s = readSubblock(token->data, subband, index);
            if (s != QN_STS_SUCCESS) return s;
            Ahead::Token* t = token.get();
            t->state.store(Ahead::kQueued);
            t->live.store(true);
            a.launched.push_back(t);
            m_arena->enqueue(a.group.defer([this, &a, t] {
                a.claim(*t, [&](Ahead::Token& k) {
                    return runDecodeStep(
                        [&] { return decodeSubblock(a.span, k.data, k.transformer.get()); });
                });
                t->live.store(false, std::memory_order_release);
            }));
        }
        return QN_STS_SUCCESS;
    });
    if (status != QN_STS_SUCCESS) {
        a.record(status);
        m_launchFailure = status;
    }
}

// The waiting thread decodes the subblocks of the row no task has taken yet, then waits for
// those the workers are decoding.
QNStatus DecodeBase::finish(CacheEntry& e) {
    using Ahead = CacheEntry::Ahead;
    Ahead& a = *e.ahead;
    if (!a.pending) return QN_STS_QG3_BAD_CONTEXT;
    for (Ahead::Token* t : a.launched) {
        a.claim(*t, [&](Ahead::Token& k) {
            return runDecodeStep(
                [&] { return decodeSubblock(a.span, k.data, k.transformer.get()); });
        });
    }
    for (Ahead::Token* t : a.launched) {
        // While a worker decodes it, the thread decodes a subblock of the rows ahead that no
        // task has taken (one at a time, so it is back soon), else yields. It never sleeps: on
        // a busy machine a sleeping reader waits for a processor once more after being woken.
        while (t->state.load(std::memory_order_acquire) != Ahead::kDone) {
            if (!claimAhead(e)) std::this_thread::yield();
        }
    }
    a.launched.clear();
    a.pending = false;
    m_subblocksDecoded += a.decoded.exchange(0);
    return a.status.load();
}

bool DecodeBase::claimAhead(const CacheEntry& busy) {
    using Ahead = CacheEntry::Ahead;
    for (uint32_t i = 0; i < m_subbands; ++i) {
        CacheEntry& other = m_cache[i];
        if (&other == &busy || !other.ahead || !other.ahead->pending) continue;
        Ahead& a = *other.ahead;
        for (; a.unclaimed < a.launched.size(); ++a.unclaimed) {
            const bool claimed = a.claim(*a.launched[a.unclaimed], [&](Ahead::Token& k) {
                return runDecodeStep(
                    [&] { return decodeSubblock(a.span, k.data, k.transformer.get()); });
            });
            if (claimed) return true;
        }
    }
    return false;
}

// Waits for every task of the entry (the tasks of tokens decoded by the caller return at once).
void DecodeBase::drain(CacheEntry& e) {
    if (!e.ahead || !m_arena) return;
    if (e.ahead->pending) finish(e);
    runDecodeStep([&]() -> QNStatus {
        m_arena->execute([&] { e.ahead->group.wait(); });
        return QN_STS_SUCCESS;
    });
    e.ahead->retired.clear();
}

// Takes the subblock row from the rows ahead (reading and decoding it now when it is not
// there), then starts the next planned row of the subband.
QNStatus DecodeBase::fillAhead(CacheEntry& e, uint8_t subband, uint32_t r, uint32_t c0,
                               uint32_t c1) {
    if (!m_plansStarted) startPlans();
    if (!e.ahead) e.ahead.reset(new (std::nothrow) CacheEntry::Ahead);
    if (!e.ahead) return QN_STS_QG3_OUT_OF_MEMORY;
    CacheEntry::Ahead& a = *e.ahead;
    Span wanted;
    locate(subband, r, c0, c1, wanted);
    if (!(a.pending && a.span.first <= wanted.first && a.span.last >= wanted.last)) {
        if (a.pending) finish(e);
        // A row asked for is read again after an earlier failure.
        m_launchFailure = QN_STS_SUCCESS;
        launch(e, subband, r, c0, c1);
    }
    const QNStatus status = finish(e);
    if (status != QN_STS_SUCCESS) return status;
    std::swap(e.span, a.span);
    const uint32_t S = m_subblockSize;
    if (e.planned && (r + 1) * S <= e.planRow1)
        launch(e, subband, r + 1, e.planX0 / S, e.planX1 / S);
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
