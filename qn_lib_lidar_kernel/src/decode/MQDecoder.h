#pragma once

// The LiDAR kernel's MQ decoder over a caller's bytes. Past the end it feeds 0xFF00; a byte of
// 0x90 or more after 0xFF is a marker, consumed but fed as 0xFF00. It counts the bytes it read,
// so the raw bits behind an MQ segment can be found.
//
// Everything is inline: a decoder on the caller's stack then keeps its registers in machine
// registers across a whole pass instead of in memory.

#include <iterator>

#include "MQBase.h"

namespace Quenlo {

class MQDecoder : public MQBase {
public:
    void begin(const void* data, size_t length) {
        m_start = m_cursor = static_cast<const uint8_t*>(data);
        m_end = m_start + length;
        for (const State*& cx : m_states) cx = &kStates.entries[0];
        m_b = m_cursor < m_end ? *m_cursor++ : 0xFF;
        m_c = uint32_t(m_b) << 16;
        if (length == 1) {
            m_c += 0xFF00;
            m_ct = 8;
        } else {
            byteIn();
        }
        m_c <<= 7;
        m_ct -= 7;
        m_a = 0x8000u << 16;
    }
    void end() {}

    int decode(int context) {
        const State*& cx = m_states[context];
        const State* e = cx;
        // A and Qe are held 16 bits up: C's comparison and subtraction need no shifts and A's
        // top bit is its sign. A decision's outcome is as unpredictable as the data, so it is
        // formed from masks, not branches, which would miss often: the sub-interval C lies in
        // and whether A fell below Qe decide together whether the LPS came (the conditional
        // exchange), and the context moves on only when A needs renormalising.
        const uint32_t qe = e->qe;
        const uint32_t a = m_a - qe;
        const uint32_t lower = 0u - uint32_t(m_c < qe);
        const uint32_t lps = (lower ^ (0u - uint32_t(a < qe))) & 1u;
        m_a = a ^ ((a ^ qe) & lower);
        m_c -= qe & ~lower;
        // Entry 0 is the state itself, kept while A's top bit stays up.
        const uint32_t keep = uint32_t(int32_t(m_a) >> 31);
        cx = e->next[(1u + lps) & ~keep];
        renormalise();
        return int(e->mps ^ lps);
    }

    // Bytes read so far.
    size_t getReadCount() const { return size_t(m_cursor - m_start); }

private:
    // A table entry with its successors as addresses: a decision then reads and writes its
    // context without index arithmetic.
    struct State {
        uint32_t qe;  // shifted up by 16
        uint32_t mps;
        const State* next[3];  // itself, after an MPS renormalisation, after an LPS
    };
    struct States {
        State entries[2 * QG3MQStateTable::kStates];
        States() {
            for (size_t i = 0; i < std::size(entries); ++i) {
                const Entry& e = QG3MQStateTable::kEntries[i];
                entries[i] = {
                    uint32_t(e.qe) << 16, e.mps, {&entries[i], &entries[e.nmps], &entries[e.nlps]}};
            }
        }
    };
    static inline const States kStates;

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
        if (m_cursor >= m_end) {
            m_c += 0xFF00;
            m_ct = 8;
            return;
        }
        const uint8_t byte = *m_cursor++;
        if (m_b != 0xFF) {
            m_c += uint32_t(byte) << 8;
            m_ct = 8;
        } else if (byte < 0x90) {
            m_c += uint32_t(byte) << 9;
            m_ct = 7;
        } else {
            m_c += 0xFF00;
            m_ct = 8;
        }
        m_b = byte;
    }

    const uint8_t* m_start = nullptr;
    const uint8_t* m_cursor = nullptr;
    const uint8_t* m_end = nullptr;
    uint8_t m_b = 0;
    const State* m_states[kContexts];
};

}  // namespace Quenlo
