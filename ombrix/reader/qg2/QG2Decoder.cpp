/*
 * Decodes a rectangle of an image at one level, strip by strip, into a scene buffer. begin() clips
 * the rectangle and takes the database's decode turn, successive decodeStrip() calls deliver the
 * strips from top to bottom, and end() frees the state and gives the turn back. Neighbouring
 * strips share wavelet data: the next strip's tree is set up early, the part it has in common with
 * the current one is kept in m_overlap, and the last synthesized tree lends its rows. The
 * resulting float planes are then converted to one, three or four output bands.
 */
#include "QG2Decoder.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "QG2DBInfo.h"
#include "QG2Status.h"
#include "QG2Subband.h"
#include "QNICoreStatus.h"
#include "QNISceneBuffer.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

// Each channel is y plus weighted i and q, so with i and q at 0 the three are equal and the pixel
// is grey.
constexpr float kRI = 0.94521606f, kRQ = 0.63271606f;
constexpr float kGI = -0.28935185f, kGQ = -0.60185188f;
constexpr float kBI = -1.099537f, kBQ = 1.712963f;

bool emptyRect(const QG2Decoder::Rect& r) { return r.x1 < r.x0 || r.y1 < r.y0; }

template <typename T>
struct Output {
    // Not above 0 (NaN included) gives 0; selects rather than branches, and the whole number
    // through 32 bits (exact below max), so rows vectorise.
    static T put(float v, float max) {
        const float low = v > 0.0f ? v : 0.0f;
        return T(int32_t(low >= max ? max : low));
    }
};

template <>
struct Output<float> {
    // Infinity is cut to FLT_MAX, and the test is written so that NaN fails it and gives 0; max is
    // not used.
    static float put(float v, float) {
        if (!(v > 0.0f)) return 0.0f;
        return std::min(v, FLT_MAX);
    }
};

// One row of YIQ to RGB. The strip buffer and the planes never overlap; saying so lets the row
// vectorise.
template <typename T>
void convertRowRGB(T* __restrict ro, T* __restrict go, T* __restrict bo, const float* y,
                   const float* i, const float* q, uint32_t width, float max) {
    for (uint32_t c = 0; c < width; ++c) {
        ro[c] = Output<T>::put(((i[c] * kRI + y[c]) + q[c] * kRQ) + 0.5f, max);
        go[c] = Output<T>::put(((i[c] * kGI + y[c]) + q[c] * kGQ) + 0.5f, max);
        bo[c] = Output<T>::put(((i[c] * kBI + y[c]) + q[c] * kBQ) + 0.5f, max);
    }
}

#if defined(__SSE2__)
// Bytes are the common output; the compiler narrows 32-bit lanes to bytes a lane at a time, so the
// row is done 16 pixels at once by hand. The same operations in the same order as put(), each
// exact in single precision, so the bytes are those of the plain loop: a value not above 0 (NaN
// included) is 0, one at or above 255 is 255, and the truncation of one in between fits 16 bits.
template <>
void convertRowRGB<uint8_t>(uint8_t* __restrict ro, uint8_t* __restrict go, uint8_t* __restrict bo,
                            const float* y, const float* i, const float* q, uint32_t width,
                            float max) {
    const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(max), half = _mm_set1_ps(0.5f);
    const auto put = [&](__m128 v) {
        // The comparison is false for NaN, so the mask clears such a lane to 0 just as it does for
        // negatives.
        const __m128 low = _mm_and_ps(v, _mm_cmpgt_ps(v, zero));
        // The cut comes before the conversion, since a float beyond the 32-bit range would convert
        // to INT32_MIN.
        return _mm_cvttps_epi32(_mm_min_ps(low, top));
    };
    const auto channel = [&](__m128 yv, __m128 iv, __m128 qv, float ci, float cq) {
        // Float addition is not associative, so this grouping must stay that of the scalar loops;
        // otherwise the tail of a row could round differently from the rest.
        return put(_mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(iv, _mm_set1_ps(ci)), yv),
                                         _mm_mul_ps(qv, _mm_set1_ps(cq))),
                              half));
    };
    uint32_t c = 0;
    for (; c + 16 <= width; c += 16) {
        __m128i r[4], g[4], b[4];
        for (int k = 0; k < 4; ++k) {
            const __m128 yv = _mm_loadu_ps(y + c + 4 * k), iv = _mm_loadu_ps(i + c + 4 * k),
                         qv = _mm_loadu_ps(q + c + 4 * k);
            r[k] = channel(yv, iv, qv, kRI, kRQ);
            g[k] = channel(yv, iv, qv, kGI, kGQ);
            b[k] = channel(yv, iv, qv, kBI, kBQ);
        }
        const auto pack = [](const __m128i* v) {
            // Both packs keep the pixel order, and as the lanes lie in 0..255 neither one
            // saturates.
            return _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3]));
        };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ro + c), pack(r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(go + c), pack(g));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bo + c), pack(b));
    }
    // Handles the last width % 16 pixels: a width of 100 leaves 4 after six rounds of 16.
    for (; c < width; ++c) {
        ro[c] = Output<uint8_t>::put(((i[c] * kRI + y[c]) + q[c] * kRQ) + 0.5f, max);
        go[c] = Output<uint8_t>::put(((i[c] * kGI + y[c]) + q[c] * kGQ) + 0.5f, max);
        bo[c] = Output<uint8_t>::put(((i[c] * kBI + y[c]) + q[c] * kBQ) + 0.5f, max);
    }
}
#endif

template <typename T>
void convert(QNISceneBuffer& buffer, uint32_t bands, uint32_t width, uint32_t height,
             float* const* planes, float max) {
    // The buffer's rows are pitch samples apart, while the planes are packed at the strip's width,
    // so the two need separate row offsets.
    const size_t pitch = buffer.getTotalNumCols();
    const auto out = [&](uint32_t band, uint32_t r) {
        return static_cast<T*>(buffer.getBandData(uint16_t(band))) + r * pitch;
    };
    for (uint32_t r = 0; r < height; ++r) {
        const size_t at = size_t(r) * width;
        if (bands == 1) {
            T* o = out(0, r);
            for (uint32_t c = 0; c < width; ++c)
                o[c] = Output<T>::put(planes[0][at + c] + 0.5f, max);
            continue;
        }
        const float *y = planes[0] + at, *i = planes[1] + at, *q = planes[2] + at;
        if (bands == 3) {
            convertRowRGB(out(0, r), out(1, r), out(2, r), y, i, q, width, max);
            continue;
        }
        const float* k = planes[3] + at;
        T *co = out(0, r), *mo = out(1, r), *yo = out(2, r), *ko = out(3, r);
        const float twice = 2.0f * max;
        for (uint32_t c = 0; c < width; ++c) {
            const float rr = (i[c] * kRI + y[c]) + q[c] * kRQ;
            const float gg = (i[c] * kGI + y[c]) + q[c] * kGQ;
            const float bb = (i[c] * kBI + y[c]) + q[c] * kBQ;
            // Ink amounts run up to twice max before black is taken out. With max 255 and rr, gg,
            // bb of 55, 105, 155 they are 400, 300 and 200.
            const float cc = std::clamp(2.0f * (max - rr), 0.0f, twice);
            const float mm = std::clamp(2.0f * (max - gg), 0.0f, twice);
            const float yy = std::clamp(2.0f * (max - bb), 0.0f, twice);
            // g starts as the amount common to the three inks, and the k plane says how much of it
            // stays in them; the rest moves to black. In the same example g is 200 and k = 50
            // reduces it to 150, so the output is 250, 150, 50 and 150. Limiting k to 0..g keeps g
            // between 0 and the smallest ink.
            float g = std::min(cc, std::min(mm, yy));
            g = g - std::min(std::max(k[c], 0.0f), g);
            co[c] = Output<T>::put(cc + 0.5f - g, max);
            mo[c] = Output<T>::put(mm + 0.5f - g, max);
            yo[c] = Output<T>::put(yy + 0.5f - g, max);
            ko[c] = Output<T>::put(g + 0.5f, max);
        }
    }
}

}  // namespace

QG2Decoder::QG2Decoder(QG2DBInfo* const& database, QNIInterruptDelegate* interrupt)
    : m_interrupt(interrupt), m_database(database) {}

QG2Decoder::~QG2Decoder() { deleteTrees(); }

void QG2Decoder::deleteTrees() {
    delete m_current;
    delete m_next;
    delete m_overlap;
    m_current = m_next = m_overlap = nullptr;
    m_synthesized = false;
}

QNStatus QG2Decoder::initialize() {
    deleteTrees();
    return QN_STS_SUCCESS;
}

QNStatus QG2Decoder::calcSceneRect() {
    if (m_database == nullptr) return QN_STS_NULL_POINTER;
    const int64_t w = m_database->getWidth(), h = m_database->getHeight();
    int64_t wl, hl;
    if (m_level >= 0) {
        wl = w == 0 ? 0 : ((w - 1) >> m_level) + 1;
        hl = h == 0 ? 0 : ((h - 1) >> m_level) + 1;
    } else {
        wl = w << -m_level;
        hl = h << -m_level;
    }
    // The clipped rectangle is kept in 32 bits, as are all tree coordinates.
    if (wl > INT32_MAX || hl > INT32_MAX)
        return qg2Refuse(QN_STS_QG2_SUPPORT_TOO_LARGE, "qg2 decode level");
    // Corners are inclusive, hence the - 1: a width of 101 at level 2 has (100 >> 2) + 1 = 26
    // columns, so x1 is cut to 25.
    Rect c{std::max(m_rect.x0, 0), std::max(m_rect.y0, 0),
           int(std::min<int64_t>(m_rect.x1, wl - 1)), int(std::min<int64_t>(m_rect.y1, hl - 1))};
    if (emptyRect(c)) c = {0, 1, -1, 0};
    m_clipped = c;
    // y1 - y0 is the height less one, so this rounds up: rows 0..99 in strips of 32 give (99 + 32)
    // / 32 = 4 strips, the last with 4 rows. A strip height of 0 gives no strips instead of a
    // division by zero.
    m_numStrips = emptyRect(c) || m_stripHeight == 0
                      ? 0
                      : uint32_t((uint64_t(c.y1 - c.y0) + m_stripHeight) / m_stripHeight);
    return QN_STS_SUCCESS;
}

QG2Decoder::Rect QG2Decoder::getStripRect(uint32_t index) const {
    if (emptyRect(m_clipped) || index >= m_numStrips) return {0, 1, -1, 0};
    const int64_t top = int64_t(m_clipped.y0) + int64_t(index) * m_stripHeight;
    const int64_t bottom = std::min<int64_t>(m_clipped.y1, top + m_stripHeight - 1);
    return {m_clipped.x0, int(top), m_clipped.x1, int(bottom)};
}

QNStatus QG2Decoder::begin(const Rect& rect, int8_t level, uint32_t stripHeight) {
    try {
        // A decode that was not ended is closed first, so that its endDecodeX() comes before the
        // next beginDecodeX(); a serialising database would otherwise be locked twice.
        if (m_decoding) {
            deleteTrees();
            m_restarts.clear();
            m_decoders.clear();
            m_decoding = false;
            m_database->endDecodeX();
        }
        m_rect = rect;
        m_level = level;
        m_stripHeight = stripHeight;
        if (m_database == nullptr) return QN_STS_NULL_POINTER;
        if (QNStatus s = m_database->beginDecodeX()) return s;
        // Set before the rectangle is checked: when calcSceneRect() refuses it the turn is still
        // held, and end() or the next begin() gives it back.
        m_decoding = true;
        m_stripIndex = 0;
        return calcSceneRect();
    } catch (const QNUtilException& e) {
        return e.status;
    } catch (...) {
        return QN_STS_QG2_UNKNOWN_EXCEPTION;
    }
}

void QG2Decoder::decodeStripRect(const Rect& strip, QNISceneBuffer& buffer, QNStatus& status) {
    const QG2DBInfo& database = *m_database;
    // The last strip's synthesized tree lends its rows to this strip's synthesis.
    std::unique_ptr<QG2Subband> previous(m_current);
    // A tree whose synthesize() did not finish has no rows to lend and is dropped.
    if (!m_synthesized) previous.reset();
    // previous owns the tree now, so the member is cleared to keep deleteTrees() from deleting it
    // a second time if something throws below.
    m_current = nullptr;
    m_synthesized = false;
    if (m_next) {
        m_current = m_next;
        m_next = nullptr;
        if (m_overlap) {
            // Only the part of the strip outside the overlap goes through input_data(); the
            // overlap is copied in from what the last call kept. Nothing else owns rest, so both
            // the normal and the throwing path delete it.
            QG2Subband* rest = QG2Subband::difference(m_current, m_overlap, nullptr);
            try {
                m_current->lend(*rest, m_overlap);
                rest->input_data(database, m_level, m_restarts, m_interrupt, &m_decoders);
                m_current->copy(*rest);
            } catch (...) {
                delete rest;
                throw;
            }
            delete rest;
            m_current->copy(*m_overlap);
            delete m_overlap;
            m_overlap = nullptr;
        } else {
            m_current->input_data(database, m_level, m_restarts, m_interrupt, &m_decoders);
        }
    } else {
        m_current = QG2Subband::subband_init(database, strip, m_level);
        m_current->input_data(database, m_level, m_restarts, m_interrupt, &m_decoders);
    }
    const Rect following = getStripRect(m_stripIndex + 1);
    if (!emptyRect(following)) m_next = QG2Subband::subband_init(database, following, m_level);
    delete m_overlap;
    // Formed after input_data() has filled the current tree and before synthesize() works on it;
    // the next call uses it in place of loading that part again.
    m_overlap = QG2Subband::intersect(m_current, m_next, nullptr);
    m_current->synthesize(m_interrupt, previous.get());
    m_synthesized = true;
    previous.reset();
    float* planes[4] = {};
    for (int32_t b = 0; b < m_current->getNumBands() && b < 4; ++b) planes[b] = m_current->plane(b);
    status = extractFromYIQFloats(buffer, uint32_t(strip.x1 - strip.x0 + 1),
                                  uint32_t(strip.y1 - strip.y0 + 1), planes);
}

QNStatus QG2Decoder::decodeStrip(QNISceneBuffer& buffer) {
    QNStatus status = QN_STS_SUCCESS;
    bool begun = false;
    try {
        const Rect strip = getStripRect(m_stripIndex);
        // Past the last strip, or with an empty rectangle, the call succeeds and leaves the buffer
        // as it is.
        if (emptyRect(strip)) {
            ++m_stripIndex;
            return QN_STS_SUCCESS;
        }
        if (QNStatus s = m_database->openStream()) return s;
        begun = true;
        decodeStripRect(strip, buffer, status);
        // A decoding error takes precedence; the status of closing counts only after a good
        // decode.
        if (status != QN_STS_SUCCESS)
            m_database->closeStream();
        else
            status = m_database->closeStream();
    } catch (const QNUtilException& e) {
        status = e.status;
    } catch (...) {
        status = QN_STS_QG2_UNKNOWN_EXCEPTION;
    }
    if (status != QN_STS_SUCCESS) {
        // A strip that failed part way may have left its trees half filled and its records'
        // restart states moved on: the next call decodes the strip again from nothing.
        if (begun) {
            deleteTrees();
            m_restarts.clear();
        }
        return status;
    }
    ++m_stripIndex;
    return QN_STS_SUCCESS;
}

QNStatus QG2Decoder::end() {
    try {
        deleteTrees();
        m_restarts.clear();
        m_decoders.clear();
        if (!m_decoding || m_database == nullptr) return QN_STS_SUCCESS;
        // Cleared before endDecodeX(), so a second end() does not give the turn back twice.
        m_decoding = false;
        return m_database->endDecodeX();
    } catch (const QNUtilException& e) {
        return e.status;
    } catch (...) {
        return QN_STS_QG2_UNKNOWN_EXCEPTION;
    }
}

QNStatus QG2Decoder::extractFromYIQFloats(QNISceneBuffer& buffer, uint32_t width, uint32_t height,
                                          float* const* planes) const {
    const uint32_t bands = m_database ? m_database->getNumBands() : 0;
    if (bands != 1 && bands != 3 && bands != 4) return QN_STS_SUCCESS;
    const QNIDataType type = buffer.getPixelProps().getDataType();
    if (type != QNIDataType::UINT8 && type != QNIDataType::UINT16 && type != QNIDataType::FLOAT32)
        return QN_STS_UNSUPPORTED_DATATYPE;
    // The four-band conversion needs twice the full scale, which for float would be 2 * FLT_MAX
    // and thus infinite.
    if (bands == 4 && type == QNIDataType::FLOAT32) return QN_STS_QG2_BAD_COLOR_CONVERSION;
    if (width == 0 || height == 0) return QN_STS_SUCCESS;
    // The strip must fit the buffer's first rows, one plane per band.
    if (buffer.getNumBands() < bands || buffer.getNumCols() < width || buffer.getNumRows() < height)
        return qg2Refuse(QN_STS_BAD_PARAMETER, "qg2 strip buffer");
    switch (type) {
        case QNIDataType::UINT8:
            convert<uint8_t>(buffer, bands, width, height, planes, 255.0f);
            break;
        case QNIDataType::UINT16:
            convert<uint16_t>(buffer, bands, width, height, planes, 65535.0f);
            break;
        default:
            convert<float>(buffer, bands, width, height, planes, FLT_MAX);
            break;
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
