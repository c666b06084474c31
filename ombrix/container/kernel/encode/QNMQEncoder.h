#pragma once

#include <array>
#include <cstdint>

#include "QG3MQStateTable.h"
#include "QNStatus.h"

namespace Quenlo {

class QNBacData;

// The registers of one MQ codeword while it is being made, as a value the coding loop keeps in
// locals: interval, code register, shift count, the byte waiting to go out, and where the next
// byte goes. The caller gives room for maxBytes(decisions) bytes, so that no byte is checked
// against the end. The first byte put is the zero byte before the codeword, not part of it.
struct QNMQCoder {
    uint32_t a = 0x8000;
    uint32_t c = 0;
    int ct = 12;
    uint32_t b = 0;
    uint8_t* next = nullptr;

    // Room a codeword of `decisions` decisions may take with its leading byte: a decision
    // shifts the registers by at most 15 bits, a byte goes out every 7 or more, and the flush
    // puts at most 3.
    static uint64_t maxBytes(uint64_t decisions) { return 3 * decisions + 8; }

    explicit QNMQCoder(uint8_t* room) : next(room) {}

    void byteOut() {
        if (b == 0xFF) {
            *next++ = uint8_t(b);
            b = c >> 20;
            c &= 0xFFFFF;
            ct = 7;
            return;
        }
        if (c & 0x8000000) {
            ++b;
            if (b == 0xFF) {
                c &= 0x7FFFFFF;
                *next++ = uint8_t(b);
                b = c >> 20;
                c &= 0xFFFFF;
                ct = 7;
                return;
            }
        }
        *next++ = uint8_t(b);
        b = (c >> 19) & 0xFF;
        c &= 0x7FFFF;
        ct = 8;
    }

    // Doubles the interval until its top bit is set, all shifts that do not reach a byte
    // boundary at once.
    void renormalize() {
        int n = __builtin_clz(a) - 16;
        a <<= n;
        while (n >= ct) {
            c <<= ct;
            n -= ct;
            byteOut();
        }
        c <<= n;
        ct -= n;
    }

    // Codes one decision (0 or 1) in the context whose state entry is `cx`.
    void code(uint32_t decision, uint8_t& cx) {
        const QG3MQStateTable::Entry& e = QG3MQStateTable::kEntries[cx];
        const uint32_t qe = e.qe;
        a -= qe;
        if (decision != e.mps) {
            if (a < qe)
                c += qe;
            else
                a = qe;
            cx = e.nlps;
            renormalize();
        } else if (a < 0x8000) {
            if (a < qe)
                a = qe;
            else
                c += qe;
            cx = e.nmps;
            renormalize();
        } else {
            c += qe;
        }
    }

    // Leaves the code register at the value within the interval with the most trailing ones,
    // then pushes out its remaining bytes.
    void flush() {
        const uint32_t top = c + a;
        c |= 0xFFFF;
        if (c >= top) c -= 0x8000;
        c <<= ct;
        byteOut();
        c <<= ct;
        byteOut();
        if (b != 0xFF) *next++ = uint8_t(b);
    }

    // After flush: the codeword starts one byte after the room given. Drops the bytes at its end
    // that only say what the decoder supplies by itself after a plane's end (one-bits), and
    // makes an empty codeword, which would read as an absent plane, the two bytes that say
    // nothing else. Answers the codeword's length.
    static uint32_t finish(uint8_t* codeword, uint32_t length) {
        while (length > 0) {
            const uint8_t lastByte = codeword[length - 1];
            if (lastByte == 0xFF ||
                (lastByte == 0x7F && length >= 2 && codeword[length - 2] == 0xFF))
                --length;
            else
                break;
        }
        if (length == 0) {
            codeword[0] = 0xFF;
            codeword[1] = 0x7F;
            length = 2;
        }
        return length;
    }
};

// The MQ encoder of one band of a subblock. Its context states carry over from one call to the
// next, and each call of encode yields one self-contained codeword (one plane), so planes are
// coded from the most significant down, as they are decoded.
class QNMQEncoder {
public:
    QNMQEncoder();

    // Codes `count` decisions (0 or 1) in their contexts (0 to 18) and appends the codeword to
    // `out`. The codeword is never empty and carries no trailing bytes the decoder supplies by
    // itself. QN_STS_QG3_OUT_OF_MEMORY when the work area cannot be had; QNUtilException(8)
    // when `out` cannot grow.
    QNStatus encode(const uint8_t* decisions, const uint8_t* contexts, uint32_t count,
                    QNBacData& out);

    // The context's state index (0 to 46) and MPS.
    int getState(int context) const { return m_contexts[context] >> 1; }
    int getMps(int context) const { return m_contexts[context] & 1; }

private:
    std::array<uint8_t, QG3MQStateTable::kContexts> m_contexts;
};

}  // namespace Quenlo
