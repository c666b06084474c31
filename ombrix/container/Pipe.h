#pragma once

#include <cstdint>

#include "PipeSeg.h"
#include "QNIGeomRect.h"
#include "QNStatus.h"

namespace Quenlo {

class DecodeBase;

// The inverse wavelet pipe of one decode request: reconstructs a rectangle of the image at one
// scale from top to bottom, pulling coefficient rows from the decode base only when a level
// needs them. Scale Z counts halvings (0 full resolution); a negative scale adds levels with
// zero details above full resolution.
class Pipe {
public:
    using Rect = QNIGeomRect<int, true>;

    // `levels` synthesis levels (the image's levels minus Z, at least 1) for an image of
    // height × width at scale Z. Null when a side is below 3, bands is 0, the rectangle is
    // empty or outside the image, or memory runs out.
    static Pipe* create(uint8_t levels, uint32_t height, uint32_t width, uint16_t bands,
                        const Rect& rect, int8_t scale);
    // The pipe without synthesis levels: the rows of subband 0 as stored.
    static Pipe* create(uint32_t height, uint32_t width, int8_t scale, uint16_t bands,
                        const Rect& rect);
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe();

    // Rows rows.y0 … rows.y1 of the rectangle (its columns) into out[band] + (row − rows.y0)
    // × outWidth. Rows come in increasing order; QN_STS_QG3_BAD_ARGUMENT for rows outside the
    // rectangle or before the last ones produced. After a failure the pipe returns it again. The
    // sink, when given, takes the rows stripe by stripe (columns from the rectangle's x0) once
    // they are final.
    QNStatus fillPipe(const Rect& rows, int** out, uint32_t outWidth, DecodeBase& base,
                      PipeSeg::Sink* sink = nullptr);

    // Tells the base which rows and columns of which subbands the rectangle's rows will ask
    // for, so it can decode them ahead.
    void planReads(DecodeBase& base) const;

    const Rect& getRect() const { return m_rect; }
    uint16_t getNumBands() const { return m_bands; }
    // Bytes of row buffers the pipe holds.
    uint64_t getBufferBytes() const;

private:
    Pipe() = default;
    QNStatus fillRows(const Rect& rows, int** out, uint32_t outWidth, DecodeBase& base,
                      PipeSeg::Sink* sink);
    static bool validGeometry(uint32_t height, uint32_t width, uint16_t bands, const Rect& rect);

    uint8_t m_levels = 0;
    int8_t m_scale = 0;
    uint16_t m_bands = 0;
    uint8_t m_imageLevels = 0;
    PipeSeg** m_segments = nullptr;  // finest first
    uint32_t m_height = 0;
    uint32_t m_width = 0;
    Rect m_rect{0, 1, -1, 0};
    int64_t m_nextRow = 0;
    int16_t m_overflowBand = -1;  // added to the delivered rows at a reduced scale
    int** m_rows = nullptr;
    int** m_outRows = nullptr;  // kMaxRows × bands row pointers for the finest level
    QNStatus m_failure = QN_STS_SUCCESS;
};

}  // namespace Quenlo
