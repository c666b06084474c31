#include "QG2HuffmanDecode.h"

#include <algorithm>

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
    uint32_t node = 0;
    while (true) {
        node = bits.bit(false) ? m_one[node] : m_zero[node];
        if (node >= 256) break;
    }
    if (node >= 512) fail(QN_STS_QG2D_DECODE_ERROR);
    return int(node - 256);
}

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

std::unique_ptr<QG2HuffmanDecode::State> QG2HuffmanDecode::decompress(
    const uint8_t* record, uint32_t length, int32_t* out, const QNIGeomRect<int, true>& recordRect,
    const QNIGeomRect<int, true>& region, const State* state) const {
    const uint64_t limit = uint64_t(length) + 2;
    State start;
    if (state) {
        start = *state;
    } else {
        if (limit < 4 || record[0] != 0xFF || record[1] != 0xA3) fail(QN_STS_QG2D_RECORD_MARKER);
        start.current = record[2];
        start.offset = 3;
        if (start.current == 0xFF) {
            if (record[3] != 0) return nullptr;
            start.offset = 4;
        }
    }
    BitReader bits(record, limit, start);

    const int64_t m = int64_t(recordRect.x1) - recordRect.x0 + 1;
    const int64_t l = int64_t(region.x1) - region.x0 + 1;
    const int64_t rows = int64_t(region.y1) - region.y0 + 1;
    uint64_t count = start.count;
    if (l > 0 && rows > 0) {
        int64_t row = 0;
        uint64_t u = uint64_t((int64_t(region.y0) - recordRect.y0) * m +
                              (int64_t(region.x0) - recordRect.x0));
        uint64_t w = u + uint64_t(l);
        while (row < rows) {
            while (count < u) {  // skip to the first wanted coefficient of this row
                const Symbol s = interpret(decodeSymbol(bits), bits);
                count += s.isValue ? 1 : s.run;
            }
            while (count >= w && row < rows) {
                ++row;
                u += uint64_t(m);
                w += uint64_t(m);
            }
            if (row >= rows) break;
            if (count < u) continue;
            while (count < w) {  // store this row's wanted stretch
                const Symbol s = interpret(decodeSymbol(bits), bits);
                if (s.isValue) {
                    out[row * l + int64_t(count - u)] = s.value;
                    ++count;
                } else {
                    count += s.run;
                }
            }
        }
    }
    if (region.x1 == recordRect.x1 && region.y1 == recordRect.y1) return nullptr;
    auto next = std::make_unique<State>(bits.state());
    next->count = count;
    return next;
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
