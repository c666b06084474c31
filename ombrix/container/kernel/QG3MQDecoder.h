#pragma once

#include <cstdint>

#include "QG3MQStateTable.h"

namespace Quenlo {

// The MQ decoder of one coded plane. Everything is inline so that a coefficient loop holding a
// decoder as a local keeps its registers in machine registers.
//
// Past the plane's last byte the decoder feeds itself one-bits (0xFF, and 0x7F after an 0xFF),
// which is what the encoder's trailing-byte stripping relies on; it never reads outside the plane.
struct QG3MQDecoder {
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
        a = 0x8000;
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
        do {
            if (ct == 0) byteIn();
            a <<= 1;
            c <<= 1;
            --ct;
        } while ((a & 0x8000) == 0);
    }

    // Decodes one decision in the context held at cx (state × 2 + MPS), updating it.
    inline uint32_t decode(uint8_t& cx) {
        const QG3MQStateTable::Entry& e = QG3MQStateTable::kEntries[cx];
        const uint32_t qe = e.qe;
        a -= qe;
        uint32_t bit;
        if ((c >> 16) < qe) {
            if (a < qe) {
                bit = e.mps;
                cx = e.nmps;
            } else {
                bit = e.mps ^ 1u;
                cx = e.nlps;
            }
            a = qe;
            renormalize();
        } else {
            c -= qe << 16;
            if ((a & 0x8000) != 0) return e.mps;
            if (a < qe) {
                bit = e.mps ^ 1u;
                cx = e.nlps;
            } else {
                bit = e.mps;
                cx = e.nmps;
            }
            renormalize();
        }
        return bit;
    }
};

}  // namespace Quenlo
