#pragma once

#include <array>
#include <cstdint>

#include "QG3MQStateTable.h"

namespace Quenlo {

// The MQ decoder of one coded plane. Everything is inline so that a coefficient loop holding a
// decoder as a local keeps its registers in machine registers.
//
// Past the plane's last byte the decoder feeds itself one-bits (0xFF, and 0x7F after an 0xFF),
// which is what the encoder's trailing-byte stripping relies on; it never reads outside the plane.
//
// A context is the address of its table entry, whose successors are addresses too, so a
// decision loads its probability straight from the context; A and Qe are held 16 bits up, so
// C's comparison and subtraction need no shifts and A's top bit is its sign.
struct QG3MQDecoder {
    struct State {
        uint32_t qe;  // shifted up by 16
        uint32_t mps;
        const State* nmps;  // entry after an MPS renormalisation
        const State* nlps;  // entry after an LPS
    };
    using Contexts = std::array<const State*, QG3MQStateTable::kContexts>;

    // The contexts of a band before its first plane.
    static Contexts initialContexts() {
        const auto initial = QG3MQStateTable::initialContexts();
        Contexts cx;
        for (int i = 0; i < QG3MQStateTable::kContexts; ++i) cx[i] = &kStates.entries[initial[i]];
        return cx;
    }
    // A context as the state table's entry number, state × 2 + MPS.
    static unsigned entryIndex(const State* cx) { return unsigned(cx - kStates.entries); }

    uint32_t a;
    uint32_t c;
    int ct;
    uint32_t last;  // the byte read before, for bit stuffing
    const uint8_t* p;
    const uint8_t* end;

    inline void init(const uint8_t* bytes, uint32_t length) {
        p = bytes;
        end = bytes + length;
        last = 0;
        a = 0x8000u << 16;
        const uint32_t first = nextByte();
        c = first << 16;
        last = first;
        byteIn();
        c <<= 7;
        ct -= 7;
    }

    inline uint32_t nextByte() {
        if (p < end) return *p++;
        return last == 0xFF ? 0x7F : 0xFF;
    }

    inline void byteIn() {
        const uint32_t b = nextByte();
        if (last == 0xFF) {
            c += b << 9;
            ct = 7;
        } else {
            c += b << 8;
            ct = 8;
        }
        last = b;
    }

    inline void renormalize() {
        // A is not 0: the shifts that bring its top bit up, all at once while no byte is due
        // within them.
        const int shifts = __builtin_clz(a);
        if (shifts <= ct) {
            a <<= shifts;
            c <<= shifts;
            ct -= shifts;
            return;
        }
        do {
            if (ct == 0) byteIn();
            a <<= 1;
            c <<= 1;
            --ct;
        } while (int32_t(a) >= 0);
    }

    // Decodes one decision in the context cx, updating it.
    inline uint32_t decode(const State*& cx) {
        const State& e = *cx;
        const uint32_t qe = e.qe;
        a -= qe;
        uint32_t bit;
        if (c < qe) {
            // LPS exchange: the lower sub-interval is the LPS's.
            if (a < qe) {
                bit = e.mps;
                cx = e.nmps;
            } else {
                bit = e.mps ^ 1u;
                cx = e.nlps;
            }
            a = qe;
        } else {
            c -= qe;
            if (int32_t(a) < 0) return e.mps;
            // MPS exchange.
            if (a < qe) {
                bit = e.mps ^ 1u;
                cx = e.nlps;
            } else {
                bit = e.mps;
                cx = e.nmps;
            }
        }
        renormalize();
        return bit;
    }

private:
    struct Table {
        State entries[2 * QG3MQStateTable::kStates];
        Table() {
            for (int i = 0; i < 2 * QG3MQStateTable::kStates; ++i) {
                const QG3MQStateTable::Entry& e = QG3MQStateTable::kEntries[i];
                entries[i] = {uint32_t(e.qe) << 16, e.mps, &entries[e.nmps], &entries[e.nlps]};
            }
        }
    };
    static inline const Table kStates;
};

}  // namespace Quenlo
