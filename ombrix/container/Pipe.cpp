/*
 * Rebuilds the rows of a rectangle from top to bottom through a chain of PipeSeg levels, or copies
 * subband 0 when there are none; a null m_segments selects the copy. planReads may first announce
 * the rows that will be needed. fillPipe checks range and order, then runs fillRows inside the
 * base's arena, where the finest segment pulls rows from the coarser ones and coefficients from
 * DecodeBase.
 */
#include "Pipe.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "DecodeBase.h"
#include "PipeSeg.h"
#include "QG3Lifting.h"
#include "QG3Status.h"
#include "QG3SubblockLocator.h"

namespace Quenlo {

bool Pipe::validGeometry(uint32_t height, uint32_t width, uint16_t bands, const Rect& rect) {
    // The sign checks come before the casts, which would turn a negative bound into a large
    // unsigned value. Bounds are inclusive, so x1 == x0 is one column.
    if (height < 3 || width < 3 || bands == 0) return false;
    if (rect.x0 < 0 || rect.y0 < 0 || rect.x1 < rect.x0 || rect.y1 < rect.y0) return false;
    return uint32_t(rect.x1) < width && uint32_t(rect.y1) < height;
}

Pipe* Pipe::create(uint8_t levels, uint32_t height, uint32_t width, uint16_t bands,
                   const Rect& rect, int8_t scale) {
    if (levels < 1 || !validGeometry(height, width, bands, rect)) return nullptr;
    const int imageLevels = int(levels) + scale;
    if (imageLevels < 0) return nullptr;
    Pipe* pipe = new (std::nothrow) Pipe;
    if (!pipe) return nullptr;
    pipe->m_levels = levels;
    pipe->m_scale = scale;
    pipe->m_bands = bands;
    pipe->m_imageLevels = uint8_t(imageLevels);
    pipe->m_height = height;
    pipe->m_width = width;
    pipe->m_rect = rect;
    pipe->m_nextRow = rect.y0;
    // The segments add band 4g - 3 for groups g up to levels; this is the same formula for g =
    // levels + 1, whose band goes onto the output rows. With 3 levels it is band 13.
    if (scale > 0) pipe->m_overflowBand = int16_t(4 * levels + 1);
    pipe->m_rows = new (std::nothrow) int*[bands];
    pipe->m_outRows = new (std::nothrow) int*[uint64_t(PipeSeg::kMaxRows) * bands];
    // The extra entry stays null and ends the loops over m_segments.
    pipe->m_segments = new (std::nothrow) PipeSeg*[levels + 1]();
    if (!pipe->m_rows || !pipe->m_outRows || !pipe->m_segments) {
        delete pipe;
        return nullptr;
    }

    // Geometry finest first: each level needs the low-pass columns of the finer level's rule.
    std::vector<PipeSeg::Geometry> geometry(levels);
    uint32_t w = width, h = height;
    int32_t x0 = rect.x0, x1 = rect.x1;
    for (int k = 0; k < levels; ++k) {
        PipeSeg::Geometry& g = geometry[k];
        g.bands = bands;
        g.width = w;
        g.height = h;
        g.x0 = x0;
        g.x1 = x1;
        // Groups count from the coarsest level. With levels 3 and scale -1 the image has 2 levels,
        // so group 3, the finest, gets zero details.
        g.group = uint8_t(levels - k);
        g.zeroDetails = g.group > imageLevels;
        g.addOverflow = !g.zeroDetails;
        int32_t lx0, lx1;
        QG3SubblockLocator::lowRange(x0, x1, w, lx0, lx1);
        x0 = lx0;
        x1 = lx1;
        // Rounds up because the low-pass half keeps the extra sample of an odd side: 101 columns
        // give 51, then 26.
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    PipeSeg* coarser = nullptr;
    // Coarsest first, because each segment borrows a pointer to the coarser one; the coarsest gets
    // null and reads subband 0 itself.
    for (int k = levels - 1; k >= 0; --k) {
        PipeSeg* seg = PipeSeg::create(geometry[k], coarser);
        if (!seg) {
            delete pipe;
            return nullptr;
        }
        pipe->m_segments[k] = seg;
        coarser = seg;
    }
    return pipe;
}

Pipe* Pipe::create(uint32_t height, uint32_t width, int8_t scale, uint16_t bands,
                   const Rect& rect) {
    if (!validGeometry(height, width, bands, rect)) return nullptr;
    Pipe* pipe = new (std::nothrow) Pipe;
    if (!pipe) return nullptr;
    pipe->m_scale = scale;
    pipe->m_bands = bands;
    pipe->m_imageLevels = uint8_t(scale > 0 ? scale : 0);
    pipe->m_height = height;
    pipe->m_width = width;
    pipe->m_rect = rect;
    pipe->m_nextRow = rect.y0;
    pipe->m_rows = new (std::nothrow) int*[bands];
    if (!pipe->m_rows) {
        delete pipe;
        return nullptr;
    }
    return pipe;
}

Pipe::~Pipe() {
    if (m_segments) {
        for (int k = 0; m_segments[k]; ++k) delete m_segments[k];
        delete[] m_segments;
    }
    delete[] m_rows;
    delete[] m_outRows;
}

uint64_t Pipe::getBufferBytes() const {
    uint64_t bytes = 0;
    if (m_segments) {
        for (int k = 0; m_segments[k]; ++k) bytes += m_segments[k]->getBufferBytes();
    }
    return bytes;
}

void Pipe::planReads(DecodeBase& base) const {
    const uint32_t y0 = uint32_t(m_rect.y0), y1 = uint32_t(m_rect.y1);
    const uint32_t x0 = uint32_t(m_rect.x0), x1 = uint32_t(m_rect.x1);
    if (!m_segments) {
        base.planRows(0, x0, x1, y0, y1);
        return;
    }
    if (m_overflowBand >= 0) base.planRows(uint8_t(m_overflowBand), x0, x1, y0, y1);
    uint32_t r0 = y0, r1 = y1;
    // r0 and r1 go in by value and come back as the low-pass rows this level needs, which the next
    // coarser level must produce: rows 10 … 21 become 5 … 11, then 2 … 6 in a tall enough image.
    for (int k = 0; m_segments[k]; ++k) m_segments[k]->planRows(base, r0, r1, r0, r1);
}

QNStatus Pipe::fillPipe(const Rect& rows, int** out, uint32_t outWidth, DecodeBase& base,
                        PipeSeg::Sink* sink) {
    if (m_failure != QN_STS_SUCCESS) return m_failure;
    // A request rejected here is not kept in m_failure, so a valid one may follow. Rows may be
    // skipped but not repeated.
    if (rows.y1 < rows.y0 || rows.y0 < m_nextRow || rows.y1 > m_rect.y1)
        return QN_STS_QG3_BAD_ARGUMENT;
    const QNStatus status = base.execute([&] { return fillRows(rows, out, outWidth, base, sink); });
    if (status != QN_STS_SUCCESS) m_failure = status;
    return status;
}

QNStatus Pipe::fillRows(const Rect& rows, int** out, uint32_t outWidth, DecodeBase& base,
                        PipeSeg::Sink* sink) {
    const uint32_t n = uint32_t(m_rect.x1 - m_rect.x0 + 1);
    // The overflow band is added to the finished rows: only then may the sink take them.
    PipeSeg::Sink* finest = m_overflowBand >= 0 ? nullptr : sink;
    // getRows refuses more than kMaxRows rows and m_outRows has room for no more, hence the
    // batches.
    for (int64_t y0 = rows.y0; y0 <= rows.y1; y0 += PipeSeg::kMaxRows) {
        const int64_t y1 = std::min<int64_t>(rows.y1, y0 + PipeSeg::kMaxRows - 1);
        QNStatus status = QN_STS_SUCCESS;
        if (m_segments) {
            // The finest level writes the rows in place.
            for (int64_t y = y0; y <= y1; ++y)
                for (uint16_t b = 0; b < m_bands; ++b)
                    m_outRows[uint64_t(y - y0) * m_bands + b] =
                        out[b] + uint64_t(y - rows.y0) * outWidth;
            status = m_segments[0]->getRows(uint32_t(y0), uint32_t(y1), base, m_outRows, finest);
            if (status != QN_STS_SUCCESS) return status;
        }
        for (int64_t y = y0; y <= y1 && (!m_segments || m_overflowBand >= 0); ++y) {
            const uint64_t offset = uint64_t(y - rows.y0) * outWidth;
            if (!m_segments) {
                status =
                    base.get_line(m_rows, 0, uint32_t(y), uint32_t(m_rect.x0), uint32_t(m_rect.x1));
                if (status != QN_STS_SUCCESS) return status;
                for (uint16_t b = 0; b < m_bands; ++b)
                    std::memcpy(out[b] + offset, m_rows[b], n * sizeof(int));
            }
            if (m_overflowBand >= 0) {
                status = base.get_line(m_rows, uint8_t(m_overflowBand), uint32_t(y),
                                       uint32_t(m_rect.x0), uint32_t(m_rect.x1));
                if (status != QN_STS_SUCCESS) return status;
                for (uint16_t b = 0; b < m_bands; ++b) {
                    int* dst = out[b] + offset;
                    for (uint32_t i = 0; i < n; ++i) dst[i] = QG3Lifting::add(dst[i], m_rows[b][i]);
                }
            }
        }
        // Without an overflow band the finest segment has already reported its stripes, and a
        // second report would deliver them twice. Here one stripe per band spans the full width, n
        // exclusive.
        if (sink && (!m_segments || !finest)) {
            for (uint16_t b = 0; b < m_bands; ++b)
                sink->stripe(uint32_t(y0), uint32_t(y1), b, 0, n);
        }
    }
    // Moves on only after every batch succeeded.
    m_nextRow = rows.y1 + 1;
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
