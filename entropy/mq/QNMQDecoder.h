#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "QG3MQStateTable.h"

namespace Quenlo {

// A context of the MQ decoder: the address of its state table entry, whose successors are
// addresses too, so a decision loads its probability straight from the context and moves it on
// without index arithmetic. Qe is held 16 bits up, as the decoder holds A and C.
struct QNMQState {
    uint32_t qe;
    uint32_t mps;
    const QNMQState* next[3];  // itself, after an MPS renormalisation, after an LPS

    // The entry of a state table index, state × 2 + MPS, and back.
    static const QNMQState* entry(unsigned index);
    static unsigned index(const QNMQState* cx);
};

// Every entry, built once from the shared table.
struct QNMQStates {
    QNMQState entries[2 * QG3MQStateTable::kStates];
    QNMQStates() {
        for (size_t i = 0; i < std::size(entries); ++i) {
            const QG3MQStateTable::Entry& e = QG3MQStateTable::kEntries[i];
            entries[i] = {
                uint32_t(e.qe) << 16, e.mps, {&entries[i], &entries[e.nmps], &entries[e.nlps]}};
        }
    }
};
inline const QNMQStates kQNMQStates;

inline const QNMQState* QNMQState::entry(unsigned index) { return &kQNMQStates.entries[index]; }
inline unsigned QNMQState::index(const QNMQState* cx) { return unsigned(cx - kQNMQStates.entries); }

// How the decoder takes a byte after 0xFF: every one stuffed, carrying 7 bits, or one of 0x90
// or more taken as a marker, consumed but fed as 0xFF00.
enum class QNMQStuffing { everyByte, markers };

// How a decision is formed: with branches, which are cheap where most decisions are predictable
// (the raster coder's skewed contexts), or from masks, where the outcome is as unpredictable as
// the data (the LiDAR coder's) and a branch would miss often.
enum class QNMQDecision { branches, masks };

// The MQ decoder shared by the raster subblock coder and the LiDAR kernel. Everything is
// inline, so a decoder held as a local through a coding pass keeps its registers in machine
// registers.
//
// The two coders agree on the registers, the start (two bytes in, seven bits up), the
// exchanges, the renormalisation and the end: past the last byte the decoder feeds itself
// one-bits (0xFF00 a byte, which is what the encoders' trailing-byte stripping relies on) and
// never reads outside the bytes. They differ in:
// - a byte after 0xFF: the raster coder stuffs every one, the LiDAR coder knows markers
//   (kStuffing);
// - the contexts: the raster coder has 19, which the caller carries across the planes of a band
//   and which start in the states of QG3MQStateTable::initialContexts; the LiDAR coder has 64,
//   all in state 0 at the start of every segment. The decoder decodes in the context it is
//   given and holds none;
// - the form of a decision (kDecision), which each coder's own data decides, as measured:
//
//   form of a decision          raster ns/block  raster Ir   LiDAR ms  LiDAR Ir
//   each coder's own, before    822000           4.84M       394       5.24G
//   masks for both              940000           6.02M       448       5.24G
//   branches for both           835000           4.77M       683       3.54G
//   a branch for the MPS        786000           4.94M       658       4.41G
//     without renormalisation,
//     masks for the rest
//   kept: branches for the raster coder, masks for the LiDAR coder
//
//   Raster: bench_subblock_coding BM_Decode, 3 bands, 16 planes, CPU time of one block; LiDAR:
//   bench_lidar_decode BM_Decode of the MQ family, one thread, whole file, CPU time. Release,
//   medians of 2 to 10 runs of 5 repetitions at a load average of 30 to 40 on 8 cores, so the
//   times move by 10 to 20 %; Ir (instructions, callgrind) are exact: one block through
//   QG3SubblockData::decode, two whole decodes through MQInteger::decodeMQPlanes. Masks cost the
//   raster coder a fifth more instructions; branches save the LiDAR coder a third of its
//   instructions and cost it 60 % more time in mispredicted decisions.
template <QNMQStuffing kStuffing, QNMQDecision kDecision>
class QNMQDecoder {
public:
    using State = QNMQState;

    void init(const uint8_t* bytes, size_t length) {
        m_start = m_p = bytes;
        m_end = bytes + length;
        m_last = m_p < m_end ? *m_p++ : 0xFF;
        m_c = m_last << 16;
        byteIn();
        m_c <<= 7;
        m_ct -= 7;
        m_a = 0x8000u << 16;
    }

    // Decodes one decision in the context cx, moving it on.
    uint32_t decode(const State*& cx) {
        if constexpr (kDecision == QNMQDecision::masks) {
            return decodeByMasks(cx);
        } else {
            return decodeByBranches(cx);
        }
    }

    // Bytes read so far.
    size_t readCount() const { return size_t(m_p - m_start); }

private:
    uint32_t decodeByBranches(const State*& cx) {
        const State& e = *cx;
        const uint32_t qe = e.qe;
        m_a -= qe;
        uint32_t bit;
        if (m_c < qe) {
            // LPS exchange: the lower sub-interval is the LPS's.
            if (m_a < qe) {
                bit = e.mps;
                cx = e.next[1];
            } else {
                bit = e.mps ^ 1u;
                cx = e.next[2];
            }
            m_a = qe;
        } else {
            m_c -= qe;
            if (int32_t(m_a) < 0) return e.mps;
            // MPS exchange.
            if (m_a < qe) {
                bit = e.mps ^ 1u;
                cx = e.next[2];
            } else {
                bit = e.mps;
                cx = e.next[1];
            }
        }
        renormalise();
        return bit;
    }

    uint32_t decodeByMasks(const State*& cx) {
        const State* e = cx;
        const uint32_t qe = e->qe;
        const uint32_t a = m_a - qe;
        // The sub-interval C lies in and whether A fell below Qe decide together whether the LPS
        // came (the conditional exchange); the context moves on only when A needs renormalising.
        const uint32_t lower = 0u - uint32_t(m_c < qe);
        const uint32_t lps = (lower ^ (0u - uint32_t(a < qe))) & 1u;
        m_a = a ^ ((a ^ qe) & lower);
        m_c -= qe & ~lower;
        // Entry 0 is the state itself, kept while A's top bit stays up.
        const uint32_t keep = uint32_t(int32_t(m_a) >> 31);
        cx = e->next[(1u + lps) & ~keep];
        renormalise();
        return e->mps ^ lps;
    }

    void renormalise() {
        // The shifts that bring A's top bit up (none while it is up), at once while no byte is
        // due within them.
        int shifts = __builtin_clz(m_a);
        if (shifts <= m_ct) [[likely]] {
            m_a <<= shifts;
            m_c <<= shifts;
            m_ct -= shifts;
            return;
        }
        do {
            m_a <<= m_ct;
            m_c <<= m_ct;
            shifts -= m_ct;
            byteIn();
        } while (shifts > m_ct);
        m_a <<= shifts;
        m_c <<= shifts;
        m_ct -= shifts;
    }

    void byteIn() {
        if (m_p >= m_end) {
            m_c += 0xFF00;
            m_ct = 8;
            return;
        }
        const uint32_t byte = *m_p++;
        if (m_last != 0xFF) {
            m_c += byte << 8;
            m_ct = 8;
        } else if (kStuffing == QNMQStuffing::everyByte || byte < 0x90) {
            m_c += byte << 9;
            m_ct = 7;
        } else {
            m_c += 0xFF00;
            m_ct = 8;
        }
        m_last = byte;
    }

    uint32_t m_a = 0;
    uint32_t m_c = 0;
    int m_ct = 0;
    uint32_t m_last = 0;  // the byte read before, for bit stuffing
    const uint8_t* m_start = nullptr;
    const uint8_t* m_p = nullptr;
    const uint8_t* m_end = nullptr;
};

}  // namespace Quenlo
