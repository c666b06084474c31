#pragma once

// The LiDAR kernel's MQ decoder over a caller's bytes. Past the end it feeds 0xFF00; a byte of
// 0x90 or more after 0xFF is a marker, consumed but fed as 0xFF00. It counts the bytes it read,
// so the raw bits behind an MQ segment can be found.
//
// Everything is inline: a decoder on the caller's stack then keeps its registers in machine
// registers across a whole pass instead of in memory, which is most of a decision's cost.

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
        const State& e = *cx;
        // A and Qe are held 16 bits up: C's comparison and subtraction need no shifts and A's
        // top bit is its sign.
        const uint32_t qe = e.qe;
        m_a -= qe;
        int bit;
        if (m_c < qe) {
            // LPS exchange: the lower sub-interval is the LPS's.
            if (m_a < qe) {
                bit = int(e.mps);
                cx = e.nmps;
            } else {
                bit = 1 - int(e.mps);
                cx = e.nlps;
            }
            m_a = qe;
        } else {
            m_c -= qe;
            if (int32_t(m_a) < 0) return int(e.mps);
            // MPS exchange.
            if (m_a < qe) {
                bit = 1 - int(e.mps);
                cx = e.nlps;
            } else {
                bit = int(e.mps);
                cx = e.nmps;
            }
        }
        renormalise();
        return bit;
    }

    // Bytes read so far.
    size_t getReadCount() const { return size_t(m_cursor - m_start); }

private:
    // A table entry with its successors as addresses: a decision then reads and writes its
    // context without index arithmetic.
    struct State {
        uint32_t qe;  // shifted up by 16
        uint32_t mps;
        const State* nmps;
        const State* nlps;
    };
    struct States {
        State entries[2 * QG3MQStateTable::kStates];
        States() {
            for (size_t i = 0; i < std::size(entries); ++i) {
                const Entry& e = QG3MQStateTable::kEntries[i];
                entries[i] = {uint32_t(e.qe) << 16, e.mps, &entries[e.nmps], &entries[e.nlps]};
            }
        }
    };
    static inline const States kStates;

    void renormalise() {
        // A is non-zero: the shifts that bring its top bit up, at once while no byte is due
        // within them.
        const int shifts = __builtin_clz(m_a);
        if (shifts <= m_ct) {
            m_a <<= shifts;
            m_c <<= shifts;
            m_ct -= shifts;
            return;
        }
        do {
            if (m_ct == 0) byteIn();
            m_a <<= 1;
            m_c <<= 1;
            --m_ct;
        } while (int32_t(m_a) >= 0);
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
