// The writing side of QG3SubblockData: bit-plane encoding and raw plane packing.
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "MSE_LUT.h"
#include "QG3CoefficientState.h"
#include "QG3ContextTables.h"
#include "QG3MQStateTable.h"
#include "QG3Status.h"
#include "QG3SubblockData.h"
#include "QNBacData.h"
#include "QNMQEncoder.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

using State = QG3CoefficientState;

// ⌈count / 8⌉ bytes (at least one) of the byte-per-bit values, first in the top bit.
unsigned char* packBits(const uint8_t* bits, uint32_t count, uint32_t& length) {
    length = (count + 7) / 8;
    unsigned char* bytes = new (std::nothrow) unsigned char[length ? length : 1];
    if (bytes == nullptr) return nullptr;
    std::memset(bytes, 0, length ? length : 1);
    for (uint32_t i = 0; i < count; ++i)
        if (bits[i]) bytes[i >> 3] |= uint8_t(0x80u >> (i & 7));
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
// neighbourhoods in coded planes, direct neighbours only in raw ones.
template <bool Raw, bool Last>
PlaneScan scanPlaneAt(uint32_t* co0, intptr_t coStride, uint32_t* st0, intptr_t stStride,
                      int32_t columns, int32_t rows, int p, const uint8_t* sigTable,
                      const MSE_LUT& lut, uint8_t* decisions, uint8_t* contexts) {
    PlaneScan scan;
    const uint32_t bit = 1u << (31 - p);
    const int shift = 32 - p;
    uint32_t n = 0;
    float gain = 0.0f;
    for (int32_t y = 0; y < rows; ++y) {
        const uint32_t* co = co0 + y * coStride;
        uint32_t* st = st0 + y * stStride;
        for (int32_t x = 0; x < columns; ++x) {
            const uint32_t s = st[x];
            const uint32_t magnitude = co[x] & State::MAGNITUDE;
            const uint8_t d = (magnitude & bit) ? 1 : 0;
            if (s & State::SIGNIFICANT) {
                if (!Raw)
                    contexts[n] =
                        (s & State::REFINED)
                            ? QG3MQStateTable::kRefineAgainContext
                            : QG3ContextTables::mag_refine_cntxt[State::significanceIndex(s)];
                decisions[n++] = d;
                st[x] = s | State::REFINED;
                gain += Last ? 0.25f : refinementGain(lut, magnitude, shift);
                continue;
            }
            if (!Raw) contexts[n] = sigTable[State::significanceIndex(s)];
            decisions[n++] = d;
            if (!d) continue;
            const unsigned si = State::signIndex(s);
            const bool negative = (co[x] & State::SIGN) != 0;
            if (!Raw) contexts[n] = QG3ContextTables::sign_cntxt[si];
            decisions[n++] = uint8_t((QG3ContextTables::est_sign[si] != 0) != negative);
            State::becomeSignificant<!Raw>(st + x, stStride, negative);
            gain += Last ? 1.0f : significanceGain(lut, magnitude, shift);
        }
    }
    scan.count = n;
    scan.gain = gain;
    return scan;
}

// The last plane's gains are fixed.
template <bool Raw>
PlaneScan scanPlane(uint32_t* co0, intptr_t coStride, uint32_t* st0, intptr_t stStride,
                    int32_t columns, int32_t rows, int p, const uint8_t* sigTable,
                    const MSE_LUT& lut, uint8_t* decisions, uint8_t* contexts) {
    return p == 31 ? scanPlaneAt<Raw, true>(co0, coStride, st0, stStride, columns, rows, p,
                                            sigTable, lut, decisions, contexts)
                   : scanPlaneAt<Raw, false>(co0, coStride, st0, stStride, columns, rows, p,
                                             sigTable, lut, decisions, contexts);
}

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
    std::unique_ptr<uint32_t[]> state(new (std::nothrow) uint32_t[stateWords]);
    std::unique_ptr<uint8_t[]> decisions(new (std::nothrow) uint8_t[2 * size_t(relevant)]);
    std::unique_ptr<uint8_t[]> contexts(new (std::nothrow) uint8_t[2 * size_t(relevant)]);
    if (!state || !decisions || !contexts) return QN_STS_QG3_OUT_OF_MEMORY;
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
        QNMQEncoder coder;
        std::memset(state.get(), 0, stateWords * sizeof(uint32_t));
        uint32_t* st0 =
            state.get() + (m_firstRow + State::kBorder) * stStride + m_firstColumn + State::kBorder;
        bool raw = false;
        for (int p = top; p < kPlanes; ++p) {
            const PlaneScan scan =
                raw ? scanPlane<true>(co0, rowStride, st0, stStride, columns, rows, p, sigTable,
                                      lut, decisions.get(), contexts.get())
                    : scanPlane<false>(co0, rowStride, st0, stStride, columns, rows, p, sigTable,
                                       lut, decisions.get(), contexts.get());
            float gain = scan.gain;
            if (scale != 0.0f) gain = gain / float(relevant) * scale;
            const float bitValue = float(1u << (31 - p));
            const uint16_t mse =
                QG3PlaneData::mseFromFloat(((gain * lut[0]) * bitValue) * bitValue);

            QG3PlaneData& plane = getPlane(b, uint8_t(p));
            const uint32_t rawLength = (scan.count + 7) / 8;
            if (!raw) {
                QNBacData coded;
                QNStatus status;
                try {
                    status = coder.encode(decisions.get(), contexts.get(), scan.count, coded);
                } catch (const QNUtilException&) {
                    status = QN_STS_QG3_OUT_OF_MEMORY;
                }
                if (status != QN_STS_SUCCESS) return status;
                if (coded.getLength() <= rawLength) {
                    const uint32_t length = coded.getLength();
                    plane.set(coded.detach(), true, length, mse, false);
                    continue;
                }
                raw = true;
            }
            const QNStatus status = bypassEncodePlane(decisions.get(), decisions.get() + scan.count,
                                                      mse, b, uint8_t(p));
            if (status != QN_STS_SUCCESS) return status;
        }
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
