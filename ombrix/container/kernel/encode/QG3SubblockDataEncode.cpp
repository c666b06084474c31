// The writing side of QG3SubblockData: bit-plane encoding and raw plane packing.
#include <array>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "MSE_LUT.h"
#include "QG3CoefficientState.h"
#include "QG3ContextTables.h"
#include "QG3MQStateTable.h"
#include "QG3Status.h"
#include "QG3SubblockData.h"
#include "QNMQEncoder.h"

namespace Quenlo {

namespace {

using State = QG3CoefficientState;

// ⌈count / 8⌉ bytes (at least one) of the byte-per-bit values (any but 0 is a one), first in
// the top bit.
unsigned char* packBits(const uint8_t* bits, uint32_t count, uint32_t& length) {
    length = (count + 7) / 8;
    unsigned char* bytes = new (std::nothrow) unsigned char[length ? length : 1];
    if (bytes == nullptr) return nullptr;
    bytes[0] = 0;
    // Eight values at a time: each byte's top bit says whether it is not 0, and the product
    // gathers those bits, the first value's in the top bit of the result's top byte.
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, bits + i, 8);
        const uint64_t ones = ((((word & kLow7) + kLow7) | word) >> 7) & 0x0101010101010101ull;
        bytes[i >> 3] = uint8_t((ones * 0x8040201008040201ull) >> 56);
    }
    if (i < count) {
        uint8_t last = 0;
        for (uint32_t k = 0; i + k < count; ++k) {
            if (bits[i + k] != 0) last |= uint8_t(0x80u >> k);
        }
        bytes[i >> 3] = last;
    }
    return bytes;
}

// Distortion removed by refining `magnitude` on plane p (p < 31), and by its becoming
// significant there: seven bits of the magnitude from the plane's bit down, those below bit 0
// zero, by one shift of a 64-bit word (`shift` = 32 - p) whatever the plane.
float refinementGain(const MSE_LUT& lut, uint32_t magnitude, int shift) {
    const uint32_t a = uint32_t((uint64_t(magnitude) << 7) >> shift) & 127;
    return lut[MSE_LUT::kRefinement + int(a)];
}

float significanceGain(const MSE_LUT& lut, uint32_t magnitude, int shift) {
    const uint32_t a = uint32_t((uint64_t(magnitude) << 8) >> shift) & 127;
    return lut[MSE_LUT::kSignificance + int(a)];
}

struct PlaneScan {
    uint32_t count = 0;  // decisions
    float gain = 0.0f;
};

// The decisions of one plane in scan order, with the same state updates as the decoder: full
// neighbourhoods in coded planes, direct neighbours only in raw ones. A coded plane's decisions
// go to `coder` as they are found, in the context states `cx`; both kinds are stored in
// `decisions`, for the raw copy of a plane that codes to more than its raw size.
template <bool Raw, bool Last>
PlaneScan scanPlaneAt(uint32_t* co0, intptr_t coStride, uint32_t* st0, intptr_t stStride,
                      int32_t columns, int32_t rows, int p, const uint8_t* sigTable,
                      const MSE_LUT& lut, uint8_t* decisions, QNMQCoder* coder, uint8_t* cx) {
    PlaneScan scan;
    const uint32_t bit = 1u << (31 - p);
    const int shift = 32 - p;
    uint32_t n = 0;
    float gain = 0.0f;
    // The coder's registers stay in locals over the plane.
    QNMQCoder mq = Raw ? QNMQCoder(nullptr) : *coder;
    for (int32_t y = 0; y < rows; ++y) {
        const uint32_t* co = co0 + y * coStride;
        uint32_t* st = st0 + y * stStride;
        for (int32_t x = 0; x < columns; ++x) {
            const uint32_t s = st[x];
            const uint32_t magnitude = co[x] & State::MAGNITUDE;
            const uint8_t d = (magnitude & bit) ? 1 : 0;
            if (s & State::SIGNIFICANT) {
                if (!Raw) {
                    const uint8_t context =
                        (s & State::REFINED)
                            ? QG3MQStateTable::kRefineAgainContext
                            : QG3ContextTables::mag_refine_cntxt[State::significanceIndex(s)];
                    mq.code(d, cx[context]);
                }
                decisions[n++] = d;
                st[x] = s | State::REFINED;
                gain += Last ? 0.25f : refinementGain(lut, magnitude, shift);
                continue;
            }
            if (!Raw) mq.code(d, cx[sigTable[State::significanceIndex(s)]]);
            decisions[n++] = d;
            if (!d) continue;
            const unsigned si = State::signIndex(s);
            const bool negative = (co[x] & State::SIGN) != 0;
            const uint8_t sign = uint8_t((QG3ContextTables::est_sign[si] != 0) != negative);
            if (!Raw) mq.code(sign, cx[QG3ContextTables::sign_cntxt[si]]);
            decisions[n++] = sign;
            State::becomeSignificant<!Raw>(st + x, stStride, negative);
            gain += Last ? 1.0f : significanceGain(lut, magnitude, shift);
        }
    }
    if (!Raw) *coder = mq;
    scan.count = n;
    scan.gain = gain;
    return scan;
}

// The last plane's gains are fixed.
template <bool Raw>
PlaneScan scanPlane(uint32_t* co0, intptr_t coStride, uint32_t* st0, intptr_t stStride,
                    int32_t columns, int32_t rows, int p, const uint8_t* sigTable,
                    const MSE_LUT& lut, uint8_t* decisions, QNMQCoder* coder, uint8_t* cx) {
    return p == 31 ? scanPlaneAt<Raw, true>(co0, coStride, st0, stStride, columns, rows, p,
                                            sigTable, lut, decisions, coder, cx)
                   : scanPlaneAt<Raw, false>(co0, coStride, st0, stStride, columns, rows, p,
                                             sigTable, lut, decisions, coder, cx);
}

// Work areas of the subblocks one thread codes, kept from one to the next: the state words,
// the decisions of a plane and its codeword.
struct Scratch {
    std::vector<uint32_t> state;
    std::vector<uint8_t> decisions;
    std::vector<uint8_t> codeword;
};

}  // namespace

QNStatus QG3SubblockData::bypassEncodePlane(const uint8_t* bits, const uint8_t* end, uint16_t mse,
                                            uint16_t band, uint8_t plane) {
    uint32_t length;
    unsigned char* bytes = packBits(bits, uint32_t(end - bits), length);
    if (bytes == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
    getPlane(band, plane).set(bytes, true, length, mse, true);
    return QN_STS_SUCCESS;
}

QNStatus QG3SubblockData::encode(int** bandRows, int rowStride, int offset, const MSE_LUT& lut,
                                 bool empty) {
    setInvalid();
    if (empty || m_bands == 0 || !hasRelevantCoefficients()) return QN_STS_SUCCESS;
    if (rowStride == -1) rowStride = int(m_width);

    const int32_t columns = m_lastColumn - m_firstColumn + 1;
    const int32_t rows = m_lastRow - m_firstRow + 1;
    const uint32_t relevant = uint32_t(columns) * uint32_t(rows);
    const intptr_t stStride = intptr_t(m_width) + 2 * State::kBorder;
    const size_t stateWords = size_t(stStride) * (m_height + 2 * State::kBorder);
    // A plane has at most two decisions per coefficient.
    const uint64_t maxDecisions = 2 * uint64_t(relevant);
    static thread_local Scratch scratch;
    try {
        if (scratch.state.size() < stateWords) scratch.state.resize(stateWords);
        if (scratch.decisions.size() < maxDecisions) scratch.decisions.resize(maxDecisions);
        if (scratch.codeword.size() < QNMQCoder::maxBytes(maxDecisions))
            scratch.codeword.resize(QNMQCoder::maxBytes(maxDecisions));
    } catch (const std::bad_alloc&) {
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    uint8_t* decisions = scratch.decisions.data();
    uint8_t* codeword = scratch.codeword.data();
    const uint8_t* sigTable = QG3ContextTables::getSignificanceContext(m_subband);
    const uint64_t area = uint64_t(m_width) * m_height;
    const float scale = relevant < area ? float(area) : 0.0f;

    for (uint16_t b = 0; b < m_bands; ++b) {
        uint32_t* co0 = reinterpret_cast<uint32_t*>(bandRows[b] + offset) +
                        intptr_t(m_firstRow) * rowStride + m_firstColumn;
        // Sign-magnitude in place; the most negative value has no magnitude of 31 bits and
        // is taken as the largest one.
        uint32_t largest = 0;
        for (int32_t y = 0; y < rows; ++y) {
            uint32_t* co = co0 + intptr_t(y) * rowStride;
            for (int32_t x = 0; x < columns; ++x) {
                const int32_t v = int32_t(co[x]);
                uint32_t magnitude =
                    v < 0 ? (v == INT_MIN ? State::MAGNITUDE : uint32_t(-v)) : uint32_t(v);
                co[x] = v < 0 ? (magnitude | State::SIGN) : magnitude;
                if (magnitude > largest) largest = magnitude;
            }
        }
        if (largest == 0) continue;

        const int top = __builtin_clz(largest);
        std::array<uint8_t, QG3MQStateTable::kContexts> cx = QG3MQStateTable::initialContexts();
        std::memset(scratch.state.data(), 0, stateWords * sizeof(uint32_t));
        uint32_t* st0 = scratch.state.data() + (m_firstRow + State::kBorder) * stStride +
                        m_firstColumn + State::kBorder;
        bool raw = false;
        for (int p = top; p < kPlanes; ++p) {
            QNMQCoder coder(codeword);
            const PlaneScan scan =
                raw ? scanPlane<true>(co0, rowStride, st0, stStride, columns, rows, p, sigTable,
                                      lut, decisions, nullptr, nullptr)
                    : scanPlane<false>(co0, rowStride, st0, stStride, columns, rows, p, sigTable,
                                       lut, decisions, &coder, cx.data());
            float gain = scan.gain;
            if (scale != 0.0f) gain = gain / float(relevant) * scale;
            const float bitValue = float(1u << (31 - p));
            const uint16_t mse =
                QG3PlaneData::mseFromFloat(((gain * lut[0]) * bitValue) * bitValue);

            QG3PlaneData& plane = getPlane(b, uint8_t(p));
            const uint32_t rawLength = (scan.count + 7) / 8;
            if (!raw) {
                coder.flush();
                const uint32_t length =
                    QNMQCoder::finish(codeword + 1, uint32_t(coder.next - codeword - 1));
                if (length <= rawLength) {
                    unsigned char* bytes = new (std::nothrow) unsigned char[length];
                    if (bytes == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
                    std::memcpy(bytes, codeword + 1, length);
                    plane.set(bytes, true, length, mse, false);
                    continue;
                }
                raw = true;
            }
            const QNStatus status =
                bypassEncodePlane(decisions, decisions + scan.count, mse, b, uint8_t(p));
            if (status != QN_STS_SUCCESS) return status;
        }
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
