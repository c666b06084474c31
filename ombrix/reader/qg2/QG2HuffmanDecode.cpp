#include "QG2HuffmanDecode.h"

#include <algorithm>
#include <cstring>

#include "QG2Status.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {
[[noreturn]] void fail(QNStatus code) { throw QNUtilException(code); }
}  // namespace

// Bits of a record, most significant first, with the 0x00 stuffed behind every 0xFF skipped.
// It never fetches beyond the record and the two bytes behind it.
class QG2HuffmanDecode::BitReader {
public:
    BitReader(const uint8_t* data, uint64_t limit, const State& s)
        : m_data(data), m_limit(limit), m_state(s) {}

    uint32_t bit(bool raw) {
        if (m_state.exhausted) fail(QN_STS_QG2D_DECODE_ERROR);
        const uint32_t b = (m_state.current >> (7 - m_state.bitPos)) & 1u;
        if (++m_state.bitPos == 8) fetch(raw);
        return b;
    }
    // n raw bits, taken a byte's worth at a time.
    uint32_t bits(uint32_t n) {
        uint32_t v = 0;
        while (n > 0) {
            if (m_state.exhausted) fail(QN_STS_QG2D_DECODE_ERROR);
            const uint32_t left = 8 - m_state.bitPos;
            const uint32_t take = std::min(n, left);
            v = (v << take) | ((uint32_t(m_state.current) >> (left - take)) & ((1u << take) - 1));
            n -= take;
            m_state.bitPos += take;
            if (m_state.bitPos == 8) fetch(true);
        }
        return v;
    }
    // The bits left in the current byte followed by the next byte as a code would fetch it:
    // `available` (9 to 16) bits at the bottom of `window`. False when that byte lies past the
    // record.
    bool peek(uint32_t& window, uint32_t& available) const {
        if (m_state.exhausted || m_state.offset >= m_limit) return false;
        const uint32_t left = 8 - m_state.bitPos;
        window = ((uint32_t(m_state.current) & ((1u << left) - 1)) << 8) | m_data[m_state.offset];
        available = left + 8;
        return true;
    }
    // Steps over n code bits that peek has shown, fetching where bit(false) would.
    void skip(uint32_t n) {
        const uint32_t left = 8 - m_state.bitPos;
        if (n < left) {
            m_state.bitPos += n;
            return;
        }
        fetch(false);
        m_state.bitPos = n - left;
        if (m_state.bitPos == 8) fetch(false);
    }
    const State& state() const { return m_state; }
    // Whether the bits in use start at an end marker (0xFF and a non-zero byte).
    bool atMarker() const {
        return m_state.bitPos == 0 && m_state.current == 0xFF && m_currentAt + 1 < m_limit &&
               m_data[m_currentAt + 1] != 0;
    }

private:
    void fetch(bool raw) {
        m_state.bitPos = 0;
        if (m_state.offset >= m_limit) {
            m_state.exhausted = true;
            return;
        }
        m_currentAt = m_state.offset;
        m_state.current = m_data[m_state.offset];
        if (m_state.current != 0xFF) {
            ++m_state.offset;
            return;
        }
        const bool stuffed = m_state.offset + 1 < m_limit && m_data[m_state.offset + 1] == 0;
        // Inside raw bits a marker is not stepped over: its bits repeat until the value ends.
        if (raw && !stuffed) return;
        m_state.offset += 2;
    }

    const uint8_t* m_data;
    uint64_t m_limit;
    State m_state;
    uint64_t m_currentAt = 2;
};

namespace {

// What one symbol contributes: a value, or a run of zeros (run 0 for symbol 0).
struct Symbol {
    bool isValue;
    int32_t value;
    uint64_t run;
};

template <typename Reader>
Symbol interpret(int symbol, Reader& bits) {
    if (symbol == 0) return {false, 0, 0};
    if (symbol <= 100) return {false, 0, uint64_t(symbol)};
    switch (symbol) {
        case 101:
            return {true, int32_t(bits.bits(8)), 0};
        case 102:
            return {true, -int32_t(bits.bits(8)), 0};
        case 103:
            return {true, int32_t(int16_t(bits.bits(16))), 0};
        case 104:
            return {true, -int32_t(int16_t(bits.bits(16))), 0};
        case 105:
            return {false, 0, bits.bits(8)};
        case 106:
            return {false, 0, bits.bits(16)};
        default:
            return {true, symbol - 180, 0};
    }
}

}  // namespace

// The same bits as BitReader, taken from a 64-bit buffer filled up to eight bytes at a time. The
// buffer stops short of a 0xFF that no 0x00 follows (where code and raw bits part ways) and of the
// end of the record; a request it cannot serve hands over to a BitReader at the exact bit, which
// then finishes the call. With `fast` false BitReader does all the work from the start.
class QG2HuffmanDecode::FastReader {
public:
    FastReader(const uint8_t* data, uint64_t limit, const State& s, bool fast)
        : m_data(data), m_limit(limit), m_slow(data, limit, s), m_fast(fast && !s.exhausted) {
        if (!m_fast) return;
        m_first = s.offset;
        m_pos = s.offset;
        m_firstByte = s.current;
        m_n = 8 - s.bitPos;
        m_acc = (uint64_t(s.current) << 56) << s.bitPos;
        refill();
    }

    bool fast() const { return m_fast; }
    BitReader& slow() { return m_slow; }

    // Bits at hand (up to 64) without consuming them: the next one in the top bit.
    uint64_t window() const { return m_acc; }
    uint32_t available() {
        if (m_n < 32) refill();
        return m_n;
    }
    void consume(uint32_t n, bool raw) {
        m_acc <<= n;
        m_n -= n;
        m_lastRaw = raw;
    }
    // n (at most 16) raw bits.
    uint32_t bits(uint32_t n) {
        if (m_fast) {
            if (available() >= n) {
                const uint32_t v = uint32_t(m_acc >> (64 - n));
                consume(n, true);
                return v;
            }
            handOver();
        }
        return m_slow.bits(n);
    }
    // Decodes symbols while count < end; a value at count >= from goes to base[count - from].
    // Codes the fast table knows are taken from locals; anything else goes through decodeSymbol
    // and interpret one symbol at a time.
    void run(const QG2HuffmanDecode& d, int32_t* base, uint64_t& count, uint64_t from,
             uint64_t end) {
        uint64_t c = count;
        if (m_fast) {
            // The common shapes get loops of their own: skipping (nothing stored), storing from
            // the first symbol on, both with the table width known.
            const bool full = d.m_lookupBits == LookupBits;
            if (base == nullptr && full)
                c = fastLoop<Skip, LookupBits>(d, base, c, from, end);
            else if (c >= from && full)
                c = fastLoop<Store, LookupBits>(d, base, c, from, end);
            else
                c = fastLoop<Check, 0>(d, base, c, from, end);
        }
        while (c < end) c = apply(interpret(d.decodeSymbol(m_slow), m_slow), base, c, from, end);
        count = c;
    }

    // Continues in the BitReader from the next unconsumed bit.
    void handOver() {
        m_slow = BitReader(m_data, m_limit, bufferState());
        m_fast = false;
    }
    State state() const { return m_fast ? bufferState() : m_slow.state(); }

private:
    enum Mode { Skip, Store, Check };

    // Zeros the coefficients a..b-1 of the stretch that starts at from (those at or above from).
    static void zeros(int32_t* base, uint64_t from, uint64_t a, uint64_t b) {
        a = std::max(a, from);
        if (a < b) std::fill(base + (a - from), base + (b - from), 0);
    }
    // A value, or the zeros of a run up to end.
    static uint64_t apply(const Symbol& s, int32_t* base, uint64_t c, uint64_t from, uint64_t end) {
        if (base == nullptr) return c + (s.isValue ? 1 : s.run);
        if (!s.isValue) {
            zeros(base, from, c, std::min(c + std::max<uint64_t>(s.run, 1), end));
            return c + s.run;
        }
        if (c >= from) base[c - from] = s.value;
        return c + 1;
    }

    // The loop of run() while the buffer serves; returns the count it reached. Width 0 takes the
    // table width from the decoder.
    template <Mode M, uint32_t Width>
    uint64_t fastLoop(const QG2HuffmanDecode& d, int32_t* base, uint64_t c, uint64_t from,
                      uint64_t end) {
        const uint32_t width = Width ? Width : d.m_lookupBits;
        const uint64_t* table = d.m_fastLookup;
        uint64_t acc = m_acc, pos = m_pos;
        uint32_t n = m_n;
        while (c < end) {
            if (n < 32) {
                uint64_t word = 0;
                if (pos + 8 <= m_limit) {
                    std::memcpy(&word, m_data + pos, 8);
                    word = __builtin_bswap64(word);
                }
                const uint64_t inverted = ~word;
                if (pos + 8 <= m_limit &&
                    ((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) == 0) {
                    const uint32_t take = (64 - n) >> 3;
                    acc |= word >> n;
                    pos += take;
                    n += 8 * take;
                    if (n < 64) acc &= ~uint64_t(0) << (64 - n);
                } else {
                    m_acc = acc, m_pos = pos, m_n = n;
                    refill();
                    acc = m_acc, pos = m_pos, n = m_n;
                }
            }
            const uint64_t e = n >= width ? table[acc >> (64 - width)] : 0;
            if (e == 0) {
                m_acc = acc, m_pos = pos, m_n = n;
                c = apply(interpret(d.decodeSymbol(*this), *this), base, c, from, end);
                if (!m_fast) return c;
                acc = m_acc, pos = m_pos, n = m_n;
                continue;
            }
            // A value or a run's first zero is stored without a branch on the kind; the rest of
            // a run's zeros follow.
            const uint64_t step = (e >> 8) & 0xFF;
            if (M == Store || (M == Check && c >= from)) base[c - from] = int8_t(e >> 16);
            if (M != Skip && step > 1) zeros(base, from, c + 1, std::min(c + step, end));
            c += step;
            uint32_t length = e & 0xFF;
            const uint32_t both = (e >> 24) & 0xFF;
            if (M == Check) {
                if (both != 0 && c < end) {
                    const uint64_t second = (e >> 40) & 0xFF;
                    if (c >= from) base[c - from] = int8_t(e >> 48);
                    if (second > 1) zeros(base, from, c + 1, std::min(c + second, end));
                    c += second;
                    length = both;
                }
            } else if (c < end) {
                // Without a second code this stores 0 and steps 0: the next code, read because
                // c < end, writes that coefficient again. No branch on whether two codes fit.
                const uint64_t second = (e >> 40) & 0xFF;
                if (M == Store) {
                    base[c - from] = int8_t(e >> 48);
                    if (second > 1) zeros(base, from, c + 1, std::min(c + second, end));
                }
                c += second;
                length = both != 0 ? both : length;
            }
            acc <<= length;
            n -= length;
            // Who read the last bit only matters once none are left.
            if (n == 0) m_lastRaw = false;
        }
        m_acc = acc, m_pos = pos, m_n = n;
        return c;
    }

    void refill() {
        if (m_pos + 8 <= m_limit) {
            uint64_t word = 0;
            for (int i = 0; i < 8; ++i) word = word << 8 | m_data[m_pos + i];
            // No byte 0xFF among the eight: take as many whole bytes as fit.
            const uint64_t inverted = ~word;
            if (((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) == 0) {
                const uint32_t take = (64 - m_n) >> 3;
                m_acc |= word >> m_n;
                m_pos += take;
                m_n += 8 * take;
                if (m_n < 64) m_acc &= ~uint64_t(0) << (64 - m_n);
                return;
            }
        }
        while (m_n <= 56 && m_pos < m_limit) {
            const uint8_t b = m_data[m_pos];
            if (b == 0xFF) {
                if (m_pos + 1 >= m_limit || m_data[m_pos + 1] != 0) return;
                m_pos += 2;
            } else {
                ++m_pos;
            }
            m_acc |= uint64_t(b) << (56 - m_n);
            m_n += 8;
        }
    }

    // Where the byte that ends at `end` starts (the buffer holds no 0xFF without its 0x00).
    uint64_t byteBefore(uint64_t end) const {
        return end >= m_first + 2 && m_data[end - 2] == 0xFF && m_data[end - 1] == 0 ? end - 2
                                                                                     : end - 1;
    }

    // The state BitReader would be in after the bits consumed so far.
    State bufferState() const {
        State s;
        if (m_n == 0) {
            // BitReader has fetched the next byte as the last reader of a bit asked for it.
            s.offset = m_pos;
            s.bitPos = 0;
            if (m_pos >= m_limit) {
                s.exhausted = true;
                s.current = m_pos == m_first ? m_firstByte : m_data[byteBefore(m_pos)];
                return s;
            }
            s.current = m_data[m_pos];
            const bool stuffed = m_pos + 1 < m_limit && m_data[m_pos + 1] == 0;
            if (s.current != 0xFF)
                s.offset = m_pos + 1;
            else if (!m_lastRaw || stuffed)
                s.offset = m_pos + 2;
            return s;
        }
        const uint32_t left = ((m_n - 1) & 7) + 1;  // bits left in the byte in use
        uint64_t next = m_pos;
        for (uint32_t k = (m_n - left) >> 3; k > 0; --k) next = byteBefore(next);
        s.offset = next;
        s.bitPos = 8 - left;
        s.current = next == m_first ? m_firstByte : m_data[byteBefore(next)];
        return s;
    }

    const uint8_t* m_data;
    uint64_t m_limit;
    BitReader m_slow;
    bool m_fast;
    bool m_lastRaw = false;
    uint8_t m_firstByte = 0;
    uint32_t m_n = 0;
    uint64_t m_acc = 0;
    uint64_t m_pos = 0;
    uint64_t m_first = 0;  // where the buffer's bytes begin, behind the starting byte
};

QG2HuffmanDecode::QG2HuffmanDecode(const uint8_t* bits, const uint8_t* huffval, uint32_t numHuffval,
                                   uint32_t lookupBits)
    : m_bits(bits),
      m_huffval(huffval),
      m_numHuffval(numHuffval),
      m_lookupBits(std::min(lookupBits, LookupBits)) {
    gen_size_table();
    gen_code_table();
    build_tree();
    build_lookup();
}

void QG2HuffmanDecode::gen_size_table() {
    uint32_t k = 0;
    for (uint32_t n = 1; n <= 16; ++n) {
        const uint32_t count = m_bits[n - 1];
        if (k + count > 255 || k + count > m_numHuffval) fail(QN_STS_QG2D_DECODE_ERROR);
        for (uint32_t i = 0; i < count; ++i) m_sizes[k++] = uint8_t(n);
    }
    m_sizes[k] = 0;
    m_numCodes = k;
}

void QG2HuffmanDecode::gen_code_table() {
    if (m_numCodes == 0) return;
    uint32_t code = 0;
    uint32_t size = m_sizes[0];
    uint32_t k = 0;
    while (true) {
        while (k < m_numCodes && m_sizes[k] == size) {
            // A code that does not fit its length means the counts are not a prefix code.
            if (code >= (1u << size)) fail(QN_STS_QG2D_DECODE_ERROR);
            m_codes[k++] = uint16_t(code++);
        }
        if (k >= m_numCodes) break;
        code <<= (m_sizes[k] - size);
        size = m_sizes[k];
    }
}

void QG2HuffmanDecode::build_tree() {
    std::fill(m_zero, m_zero + 256, Unused);
    std::fill(m_one, m_one + 256, Unused);
    uint32_t nextNode = 1;
    for (uint32_t k = 0; k < m_numCodes; ++k) {
        const uint32_t size = m_sizes[k];
        const uint32_t code = m_codes[k];
        uint32_t node = 0;
        for (uint32_t b = size; b > 1; --b) {
            uint16_t* branch = ((code >> (b - 1)) & 1u) ? m_one : m_zero;
            if (branch[node] == Unused) {
                if (nextNode >= 256) fail(QN_STS_QG2D_DECODE_ERROR);
                branch[node] = uint16_t(nextNode++);
            } else if (branch[node] >= 256) {
                fail(QN_STS_QG2D_DECODE_ERROR);
            }
            node = branch[node];
        }
        uint16_t* branch = (code & 1u) ? m_one : m_zero;
        if (branch[node] != Unused) fail(QN_STS_QG2D_DECODE_ERROR);
        branch[node] = uint16_t(m_huffval[k] + 256);
    }
}

void QG2HuffmanDecode::build_lookup() {
    // The tree has accepted the codes as a prefix code, so their spans never overlap.
    for (uint32_t k = 0; k < m_numCodes; ++k) {
        const uint32_t size = m_sizes[k];
        if (size > m_lookupBits) continue;
        const uint32_t first = uint32_t(m_codes[k]) << (m_lookupBits - size);
        const uint32_t span = 1u << (m_lookupBits - size);
        std::fill(m_lookup + first, m_lookup + first + span, uint16_t(size << 8 | m_huffval[k]));
    }
    if (m_lookupBits == 0) return;
    // What the codes do, for the decoding loop: per value of the next bits the first code's
    // length and action and, when a second code fits behind it, both lengths and its action. An
    // action is the value to store at the count (0 for a run, whose first coefficient is zero)
    // and how far the count moves on.
    const uint32_t mask = (1u << m_lookupBits) - 1;
    const auto action = [](uint32_t symbol) -> uint64_t {
        if (symbol <= 100) return uint64_t(symbol);
        if (symbol > 106) return uint64_t(uint8_t(int8_t(int32_t(symbol) - 180))) << 8 | 1u;
        return ~uint64_t(0);  // raw bits follow
    };
    for (uint32_t i = 0; i <= mask; ++i) {
        const uint32_t first = m_lookup[i];
        if (first == 0) continue;
        const uint64_t a1 = action(first & 0xFF);
        if (a1 == ~uint64_t(0)) continue;
        const uint32_t length1 = first >> 8;
        uint64_t entry = length1 | a1 << 8;
        const uint32_t second = m_lookup[(i << length1) & mask];
        if (second != 0 && (second >> 8) <= m_lookupBits - length1) {
            const uint64_t a2 = action(second & 0xFF);
            if (a2 != ~uint64_t(0)) entry |= uint64_t(length1 + (second >> 8)) << 24 | a2 << 40;
        }
        m_fastLookup[i] = entry;
    }
}

int QG2HuffmanDecode::decodeSymbol(FastReader& bits) const {
    if (!bits.fast()) return decodeSymbol(bits.slow());
    const uint32_t n = bits.available();
    const uint64_t window = bits.window();
    if (n >= m_lookupBits) {
        const uint16_t entry = m_lookup[window >> (64 - m_lookupBits)];
        if (entry) {
            bits.consume(entry >> 8, false);
            return entry & 0xFF;
        }
    }
    // A code longer than the table, or the last bits before a marker: the tree, bit by bit.
    uint32_t node = 0;
    for (uint32_t i = 0; i < n; ++i) {
        node = ((window >> (63 - i)) & 1u) ? m_one[node] : m_zero[node];
        if (node >= 256) {
            bits.consume(i + 1, false);
            if (node >= 512) fail(QN_STS_QG2D_DECODE_ERROR);
            return int(node - 256);
        }
    }
    // With no bits at hand the last reader of a bit stays the one the state remembers.
    if (n > 0) bits.consume(n, false);
    bits.handOver();
    return walkTree(bits.slow(), node);
}

int QG2HuffmanDecode::walkTree(BitReader& bits, uint32_t node) const {
    while (true) {
        node = bits.bit(false) ? m_one[node] : m_zero[node];
        if (node >= 256) break;
    }
    if (node >= 512) fail(QN_STS_QG2D_DECODE_ERROR);
    return int(node - 256);
}

int QG2HuffmanDecode::decodeSymbol(BitReader& bits) const {
    uint32_t window, available;
    if (m_lookupBits && bits.peek(window, available)) {
        const uint16_t entry =
            m_lookup[(window >> (available - m_lookupBits)) & ((1u << m_lookupBits) - 1)];
        if (entry >> 8) {
            bits.skip(entry >> 8);
            return entry & 0xFF;
        }
    }
    return walkTree(bits, 0);
}

std::unique_ptr<QG2HuffmanDecode::State> QG2HuffmanDecode::decompress(
    const uint8_t* record, uint32_t length, int32_t* out, const QNIGeomRect<int, true>& recordRect,
    const QNIGeomRect<int, true>& region, const State* state) const {
    State next;
    if (!decompress(record, length, out, recordRect, region, state, next)) return nullptr;
    return std::make_unique<State>(next);
}

bool QG2HuffmanDecode::decompress(const uint8_t* record, uint32_t length, int32_t* out,
                                  const QNIGeomRect<int, true>& recordRect,
                                  const QNIGeomRect<int, true>& region, const State* state,
                                  State& next) const {
    const uint64_t limit = uint64_t(length) + 2;
    State start;
    if (state) {
        start = *state;
    } else {
        if (limit < 4 || record[0] != 0xFF || record[1] != 0xA3) fail(QN_STS_QG2D_RECORD_MARKER);
        start.current = record[2];
        start.offset = 3;
        if (start.current == 0xFF) {
            if (record[3] != 0) {  // an empty record: all zeros
                if (region.x1 >= region.x0 && region.y1 >= region.y0)
                    std::fill_n(
                        out,
                        (int64_t(region.x1) - region.x0 + 1) * (int64_t(region.y1) - region.y0 + 1),
                        0);
                return false;
            }
            start.offset = 4;
        }
    }
    FastReader bits(record, limit, start, m_lookupBits != 0);

    const int64_t m = int64_t(recordRect.x1) - recordRect.x0 + 1;
    const int64_t l = int64_t(region.x1) - region.x0 + 1;
    const int64_t rows = int64_t(region.y1) - region.y0 + 1;
    uint64_t count = start.count;
    if (l > 0 && rows > 0) {
        int64_t row = 0;
        uint64_t u = uint64_t((int64_t(region.y0) - recordRect.y0) * m +
                              (int64_t(region.x0) - recordRect.x0));
        uint64_t w = u + uint64_t(l);
        // Row by row: skip to its first wanted coefficient, zero what a run has already passed
        // over, then store the rest of its stretch. Every wanted coefficient gets written.
        for (; row < rows; ++row, u += uint64_t(m), w += uint64_t(m)) {
            bits.run(*this, nullptr, count, u, u);
            int32_t* stretch = out + row * l;
            std::fill(stretch, stretch + (std::min(count, w) - u), 0);
            if (count < w) bits.run(*this, stretch, count, u, w);
        }
    }
    if (region.x1 == recordRect.x1 && region.y1 == recordRect.y1) return false;
    next = bits.state();
    next.count = count;
    return true;
}

QNStatus QG2HuffmanDecode::decodeData(const uint8_t* record, uint32_t length, int16_t* out,
                                      uint32_t capacity, uint32_t& count) const {
    count = 0;
    if (length < 2 || record[0] != 0xFF || record[1] != 0xA3) return QN_STS_QG2_BAD_MARKER;
    try {
        State start;
        start.current = record[2];
        start.offset = 3;
        BitReader bits(record, uint64_t(length) + 2, start);
        if (start.current == 0xFF && record[3] != 0) return QN_STS_SUCCESS;
        if (start.current == 0xFF) {
            start.offset = 4;
            bits = BitReader(record, uint64_t(length) + 2, start);
        }
        while (!bits.atMarker()) {
            const Symbol s = interpret(decodeSymbol(bits), bits);
            const uint64_t n = s.isValue ? 1 : s.run;
            if (count + n > capacity) return QN_STS_QG2D_DECODE_ERROR;
            for (uint64_t i = 0; i < n; ++i) out[count++] = s.isValue ? int16_t(s.value) : 0;
        }
    } catch (const QNUtilException& e) {
        return e.status;
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
