/*
 * Decodes a rectangle of an image through the inverse wavelet pipe and hands it out strip by
 * strip, from top to bottom, holding only a small group of rows at a time. The order of calls is
 * create, begin, decodeStrip for strips of increasing rows, then end. The pipe writes each group
 * into a planar row buffer, and a sink converts finished stripes into the caller's scene buffer
 * while the group is still being made. Rows made beyond the end of a strip wait in the row buffer,
 * and the next strip takes them first.
 */
#include "PipelinedWaveletDecoder.h"

#include <algorithm>
#include <limits>
#include <new>
#include <type_traits>

#include "DecodeBase.h"
#include "Pipe.h"
#include "PipeSeg.h"
#include "QG3ImageInfo.h"
#include "QG3PlaneStoreClient.h"
#include "QG3Status.h"
#include "QNIDataTypeDispatch.h"
#include "QNISceneBuffer.h"

namespace Quenlo {

namespace {

// Narrows the range to what T can hold, then clamps: for uint8_t and a range of 0 to 1023, hi
// becomes 255, so 300 is stored as 255 and -5 as 0. The limits are 64-bit because the maximum of
// uint32_t does not fit in an int.
template <typename T>
void copyInteger(const int* __restrict src, T* __restrict dst, uint32_t n, int64_t lo, int64_t hi) {
    lo = std::max<int64_t>(lo, std::numeric_limits<T>::min());
    hi = std::min<int64_t>(hi, std::numeric_limits<T>::max());
    if constexpr (sizeof(T) <= 2) {
        // Both limits fit the coefficients' own width, so the loop vectorises.
        const int l = int(lo), h = int(hi);
        for (uint32_t i = 0; i < n; ++i) dst[i] = T(std::min(std::max(src[i], l), h));
    } else {
        for (uint32_t i = 0; i < n; ++i) dst[i] = T(std::clamp<int64_t>(src[i], lo, hi));
    }
}

}  // namespace

// Copies the stripes of the strip's rows out as the pipe finishes them, on whichever thread made
// them, while they are in its cache.
class PipelinedWaveletDecoder::CopySink final : public PipeSeg::Sink {
public:
    CopySink(const PipelinedWaveletDecoder& decoder, QNISceneBuffer& buffer, int32_t y0, int32_t y1)
        : m_decoder(decoder), m_buffer(buffer), m_y0(y0), m_y1(y1) {}
    void stripe(uint32_t y0, uint32_t y1, uint16_t band, uint32_t i0, uint32_t i1) override {
        // A group may reach past the strip, so it is clipped here: for a strip ending at row 4, a
        // group of rows 2 to 5 copies only 2 to 4.
        const int32_t first = std::max(int32_t(y0), m_y0), last = std::min(int32_t(y1), m_y1);
        if (first > last) return;
        for (const OutBand& out : m_decoder.m_outBands) {
            // Several output bands may show the same decoded band, so the search goes on after a
            // match.
            if (out.slot != band) continue;
            m_decoder.copyRows(out, m_buffer, last - first + 1, first - m_y0,
                               first - m_decoder.m_bufferFirst, i0, i1);
        }
    }

private:
    const PipelinedWaveletDecoder& m_decoder;
    QNISceneBuffer& m_buffer;
    int32_t m_y0, m_y1;  // the strip's rows
};

// Returns null if either allocation fails; otherwise the caller owns the result. The row buffers
// come later, in begin.
PipelinedWaveletDecoder* PipelinedWaveletDecoder::create(const Rect& rect, uint8_t levels,
                                                         uint32_t height, uint32_t width,
                                                         uint16_t bands, uint8_t scale,
                                                         DecodeBase& base) {
    std::unique_ptr<PipelinedWaveletDecoder> decoder(
        new (std::nothrow) PipelinedWaveletDecoder(base.getImageInfo(), base));
    if (!decoder) return nullptr;
    const int8_t z = int8_t(scale);
    decoder->m_pipe.reset(levels > 0 ? Pipe::create(levels, height, width, bands, rect, z)
                                     : Pipe::create(height, width, z, bands, rect));
    if (!decoder->m_pipe) return nullptr;
    decoder->m_bands = bands;
    decoder->m_rect = rect;
    return decoder.release();
}

PipelinedWaveletDecoder::PipelinedWaveletDecoder(const QG3ImageInfo& info, DecodeBase& base)
    : m_info(info), m_base(base) {}

PipelinedWaveletDecoder::~PipelinedWaveletDecoder() = default;

uint64_t PipelinedWaveletDecoder::getBufferBytes() const {
    const uint64_t row = uint64_t(m_rect.x1 - m_rect.x0 + 1) * m_bands * m_bufferRows;
    return (m_block ? row * sizeof(int) : 0) + (m_pipe ? m_pipe->getBufferBytes() : 0);
}

// Appends rows from … to of the rectangle to the row buffer.
QNStatus PipelinedWaveletDecoder::produce(int32_t from, int32_t to, CopySink* sink) {
    const uint32_t width = uint32_t(m_rect.x1 - m_rect.x0 + 1);
    const uint64_t offset = uint64_t(from - m_bufferFirst) * width;
    for (uint16_t b = 0; b < m_bands; ++b) m_out[b] = m_rows[b] + offset;
    const QNStatus status =
        m_pipe->fillPipe({m_rect.x0, from, m_rect.x1, to}, m_out.get(), width, m_base, sink);
    if (status != QN_STS_SUCCESS) return status;
    m_bufferCount = uint32_t(to - m_bufferFirst + 1);
    m_lastRow = to;
    return QN_STS_SUCCESS;
}

QNStatus PipelinedWaveletDecoder::begin(uint32_t stripHeight, int32_t rangeMin, int32_t rangeMax) {
    m_stripHeight = stripHeight;
    m_rangeMin = rangeMin;
    m_rangeMax = rangeMax;
    if (!m_pipe) return QN_STS_QG3_BAD_CONTEXT;
    // One group of rows, copied out before the next is made.
    m_bufferRows = kRowsPerStep;
    const uint64_t width = uint64_t(m_rect.x1 - m_rect.x0 + 1);
    m_block.reset(new (std::nothrow) int[width * m_bands * m_bufferRows]);
    m_rows.reset(new (std::nothrow) int*[m_bands]);
    m_out.reset(new (std::nothrow) int*[m_bands]);
    if (!m_block || !m_rows || !m_out) return QN_STS_QG3_OUT_OF_MEMORY;
    // Planar layout: each band owns m_bufferRows consecutive rows of the rectangle's width.
    for (uint16_t b = 0; b < m_bands; ++b) m_rows[b] = m_block.get() + b * width * m_bufferRows;
    m_lastRow = m_rect.y0 - 1;
    m_bufferFirst = m_rect.y0;
    m_bufferCount = 0;
    if (m_rect.y1 < m_rect.y0) return QN_STS_SUCCESS;
    m_pipe->planReads(m_base);
    // The first group ends on an odd row or at the rectangle's end: y0 = 6 makes rows 6 and 7, y0
    // = 7 makes row 7 alone. No output buffer exists yet, so the rows stay here for the first
    // decodeStrip.
    return produce(m_rect.y0, std::min(m_rect.y1, (m_rect.y0 & ~1) + 1), nullptr);
}

// The rows are made a few at a time and copied out as they come, while they are in cache.
QNStatus PipelinedWaveletDecoder::decodeStrip(const Rect& rows, QNISceneBuffer& buffer) {
    if (!m_block) return QN_STS_QG3_BAD_CONTEXT;
    if (rows.y1 < rows.y0) return QN_STS_SUCCESS;
    // Rows before m_bufferFirst have already been overwritten, so a strip can't go back to them.
    if (rows.y0 < m_rect.y0 || rows.y1 > m_rect.y1 || rows.y0 < m_bufferFirst)
        return QN_STS_QG3_BAD_ARGUMENT;
    // Must come before produce: the sink reads m_outBands from the arena's threads, so the list
    // may not change while rows are being made.
    planCopy(buffer);
    CopySink sink(*this, buffer, rows.y0, rows.y1);
    // Rows left in the buffer from the last strip.
    int32_t y = rows.y0;
    if (y <= m_lastRow) {
        const int32_t last = std::min(m_lastRow, rows.y1);
        copyOutBuffer(buffer, last - y + 1, y - rows.y0, y - m_bufferFirst);
        y = last + 1;
    }
    while (y <= rows.y1) {
        // Moved before produce, since both the write position and the sink's source row count from
        // it. The old rows are given up here.
        m_bufferFirst = m_lastRow + 1;
        m_bufferCount = 0;
        // The strip's last row is rounded up to an odd one. For a strip of rows 0 to 4 the limit
        // is 5 if the buffer and rectangle reach that far; row 5 is then kept for the next strip.
        const int32_t limit =
            std::min(m_bufferFirst + int32_t(m_bufferRows) - 1, std::min(m_rect.y1, rows.y1 | 1));
        while (m_lastRow < limit) {
            const int32_t from = m_lastRow + 1;
            const int32_t to = std::min(limit, from + int32_t(kRowsPerStep) - 1);
            const QNStatus status = produce(from, to, &sink);
            if (status != QN_STS_SUCCESS) return status;
        }
        // If the strip starts beyond the rows made so far, y stays put while the skipped rows are
        // decoded and dropped by the sink.
        y = std::max(y, std::min(m_lastRow, rows.y1) + 1);
    }
    return QN_STS_SUCCESS;
}

void PipelinedWaveletDecoder::planCopy(const QNISceneBuffer& buffer) {
    m_outBands.clear();
    const QG3ComponentSet& selected = m_base.getClient().getComponents();
    for (uint16_t b = 0; b < m_bands && b < buffer.getNumBands(); ++b) {
        OutBand out;
        out.band = b;
        out.type = buffer.getPixelProps().getSample(b).getDataType();
        // The slot is the number of selected bands before the source band: with 1, 3 and 4
        // selected, source band 4 lies in slot 2.
        out.source = buffer.getSourceBandIndex(b);
        // The decoded rows come in source band order, whatever order the buffer asks for.
        for (uint16_t s = 0; s < out.source; ++s) out.slot += selected.isSet(s) ? 1 : 0;
        if (out.slot < m_bands) m_outBands.push_back(out);
    }
}

// destRow counts from the strip's first row, srcRow from m_bufferFirst, and i0 to i1 - 1 from the
// rectangle's left column. Calls for separate columns write separate samples, so they can run at
// once.
void PipelinedWaveletDecoder::copyRows(const OutBand& out, QNISceneBuffer& buffer, int count,
                                       int destRow, int srcRow, uint32_t i0, uint32_t i1) const {
    const uint32_t width = uint32_t(m_rect.x1 - m_rect.x0 + 1);
    const QuantizationInfo* quantization = m_info.getQuantizationInfo();
    const uint32_t n = i1 - i0;
    for (int r = 0; r < count; ++r) {
        const int* src = m_rows[out.slot] + uint64_t(srcRow + r) * width + i0;
        void* dst = buffer.getSample(i0, uint32_t(destRow + r), out.band);
        dispatchDataType(out.type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            T* to = static_cast<T*>(dst);
            if constexpr (std::is_same_v<T, float>) {
                if (!quantization || out.source >= m_info.getNumBands()) return QN_STS_SUCCESS;
                const QuantizationInfo& q = quantization[out.source];
                // Maps the integer back to its real value: minimum -10, step 0.5 and coefficient
                // 24 give 2.
                for (uint32_t i = 0; i < n; ++i) to[i] = q.minimum + q.step * float(src[i]);
            } else if constexpr (std::is_integral_v<T>) {
                copyInteger<T>(src, to, n, m_rangeMin, m_rangeMax);
            }
            return QN_STS_SUCCESS;
        });
    }
}

void PipelinedWaveletDecoder::copyOutBuffer(QNISceneBuffer& buffer, int count, int destRow,
                                            int srcRow) {
    if (count <= 0) return;
    planCopy(buffer);
    const uint32_t width = uint32_t(m_rect.x1 - m_rect.x0 + 1);
    for (const OutBand& out : m_outBands) copyRows(out, buffer, count, destRow, srcRow, 0, width);
}

// Frees the pipe and the buffers. Afterwards begin and decodeStrip both return
// QN_STS_QG3_BAD_CONTEXT, so decoding again takes a new object.
QNStatus PipelinedWaveletDecoder::end() {
    m_pipe.reset();
    m_block.reset();
    m_rows.reset();
    m_out.reset();
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
