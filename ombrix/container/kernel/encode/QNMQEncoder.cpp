#include "QNMQEncoder.h"

#include <algorithm>
#include <memory>
#include <new>

#include "QG3Status.h"
#include "QNBacData.h"

namespace Quenlo {

namespace {

// Collects the bytes of one codeword in a fixed work area that is handed to the output whenever
// it fills. The first byte put is the zero byte before the codeword, which is not part of it.
class ByteSink {
public:
    ByteSink(uint8_t* area, uint32_t size, QNBacData& out)
        : m_area(area), m_size(size), m_out(out) {}

    void put(uint8_t byte) {
        if (m_skipFirst) {
            m_skipFirst = false;
            return;
        }
        if (m_used == m_size) flush();
        m_area[m_used++] = byte;
    }

    void flush() {
        m_out.append(m_area, m_used);
        m_used = 0;
    }

private:
    uint8_t* m_area;
    uint32_t m_size;
    uint32_t m_used = 0;
    bool m_skipFirst = true;
    QNBacData& m_out;
};

// One coding run: interval, code register, shift count and the byte waiting to go out.
struct Coder {
    uint32_t a = 0x8000;
    uint32_t c = 0;
    int ct = 12;
    uint32_t b = 0;

    inline void byteOut(ByteSink& sink) {
        if (b == 0xFF) {
            sink.put(uint8_t(b));
            b = c >> 20;
            c &= 0xFFFFF;
            ct = 7;
            return;
        }
        if (c & 0x8000000) {
            ++b;
            if (b == 0xFF) {
                c &= 0x7FFFFFF;
                sink.put(uint8_t(b));
                b = c >> 20;
                c &= 0xFFFFF;
                ct = 7;
                return;
            }
        }
        sink.put(uint8_t(b));
        b = (c >> 19) & 0xFF;
        c &= 0x7FFFF;
        ct = 8;
    }

    inline void renormalize(ByteSink& sink) {
        do {
            a <<= 1;
            c <<= 1;
            if (--ct == 0) byteOut(sink);
        } while ((a & 0x8000) == 0);
    }

    inline void code(uint32_t decision, uint8_t& cx, ByteSink& sink) {
        const QG3MQStateTable::Entry& e = QG3MQStateTable::kEntries[cx];
        const uint32_t qe = e.qe;
        a -= qe;
        if (decision != e.mps) {
            if (a < qe)
                c += qe;
            else
                a = qe;
            cx = e.nlps;
            renormalize(sink);
        } else if ((a & 0x8000) == 0) {
            if (a < qe)
                a = qe;
            else
                c += qe;
            cx = e.nmps;
            renormalize(sink);
        } else {
            c += qe;
        }
    }

    // Leaves the code register at the value within the interval with the most trailing ones,
    // then pushes out its remaining bytes.
    void flush(ByteSink& sink) {
        const uint32_t top = c + a;
        c |= 0xFFFF;
        if (c >= top) c -= 0x8000;
        c <<= ct;
        byteOut(sink);
        c <<= ct;
        byteOut(sink);
        if (b != 0xFF) sink.put(uint8_t(b));
    }
};

}  // namespace

QNMQEncoder::QNMQEncoder() : m_contexts(QG3MQStateTable::initialContexts()) {}

QNStatus QNMQEncoder::encode(const uint8_t* decisions, const uint8_t* contexts, uint32_t count,
                             QNBacData& out) {
    const uint32_t areaSize = std::max<uint32_t>(count, 10) + 4;
    std::unique_ptr<uint8_t[]> area(new (std::nothrow) uint8_t[areaSize]);
    if (!area) return QN_STS_QG3_OUT_OF_MEMORY;

    const uint32_t start = out.getLength();
    ByteSink sink(area.get(), areaSize, out);
    Coder coder;
    for (uint32_t i = 0; i < count; ++i) coder.code(decisions[i], m_contexts[contexts[i]], sink);
    coder.flush(sink);
    sink.flush();

    // The decoder supplies one-bits after a plane's end: drop the bytes that say just that.
    uint32_t length = out.getLength();
    const uint8_t* bytes = out.getBytes();
    while (length > start) {
        const uint8_t lastByte = bytes[length - 1];
        if (lastByte == 0xFF ||
            (lastByte == 0x7F && length - start >= 2 && bytes[length - 2] == 0xFF))
            --length;
        else
            break;
    }
    out.truncate(length);
    // An empty plane would read as absent.
    if (length == start) {
        static const uint8_t kOnes[2] = {0xFF, 0x7F};
        out.append(kOnes, 2);
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
