#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QNIDataType.h"
#include "QNIGeomRect.h"
#include "QNStatus.h"

namespace Quenlo {

class DecodeBase;
class Pipe;
class QG3ImageInfo;
class QNISceneBuffer;

// One decode request: owns the inverse pipe for a rectangle of the image at the decode scale,
// asks it for two rows at a time and turns them into the samples of the caller's strips.
class PipelinedWaveletDecoder {
public:
    using Rect = QNIGeomRect<int, true>;

    // `levels` synthesis levels (0: the rows of subband 0) for an image of height × width at
    // the signed scale byte. Null when the pipe cannot be made.
    static PipelinedWaveletDecoder* create(const Rect& rect, uint8_t levels, uint32_t height,
                                           uint32_t width, uint16_t bands, uint8_t scale,
                                           DecodeBase& base);
    PipelinedWaveletDecoder(const PipelinedWaveletDecoder&) = delete;
    PipelinedWaveletDecoder& operator=(const PipelinedWaveletDecoder&) = delete;
    virtual ~PipelinedWaveletDecoder();

    // Produces the rectangle's first row (first two when it starts at an even row).
    QNStatus begin(uint32_t stripHeight, int32_t rangeMin, int32_t rangeMax);
    // The rows rows.y0 … rows.y1 (decode-scale image coordinates, in order) into the buffer
    // from its row 0, column 0 on. Strips arrive top to bottom.
    QNStatus decodeStrip(const Rect& rows, QNISceneBuffer& buffer);
    // Converts `count` rows of the row buffer from srcRow on into the buffer's rows from destRow
    // on, by each band's sample type: integers clamped to the dynamic range and the type,
    // floats as minimum + step × coefficient.
    void copyOutBuffer(QNISceneBuffer& buffer, int count, int destRow, int srcRow);
    QNStatus end();

    const Pipe* getPipe() const { return m_pipe.get(); }
    uint64_t getBufferBytes() const;

private:
    PipelinedWaveletDecoder(const QG3ImageInfo& info, DecodeBase& base);
    // Rows the pipe is asked for at a time.
    static constexpr uint32_t kRowsPerStep = 16;
    // Where one band of the caller's buffer takes its samples from.
    struct OutBand {
        uint16_t band = 0;  // of the buffer
        uint16_t slot = 0;  // of the row buffer
        uint16_t source = 0;
        QNIDataType type = QNIDataType::NONE;
    };
    class CopySink;

    // Appends the rectangle's rows from … to to the row buffer; the sink may take them as they
    // are made.
    QNStatus produce(int32_t from, int32_t to, CopySink* sink);
    // Which row buffer band each band of the buffer takes (on the reading thread: the selection
    // belongs to the client).
    void planCopy(const QNISceneBuffer& buffer);
    // Rows srcRow … of the row buffer into the buffer's rows destRow …, columns i0 … i1 - 1.
    void copyRows(const OutBand& out, QNISceneBuffer& buffer, int count, int destRow, int srcRow,
                  uint32_t i0, uint32_t i1) const;

    const QG3ImageInfo& m_info;
    DecodeBase& m_base;
    uint32_t m_stripHeight = 0;
    int32_t m_rangeMin = 0;
    int32_t m_rangeMax = 0;
    uint16_t m_bands = 0;
    Rect m_rect{0, 1, -1, 0};
    std::unique_ptr<Pipe> m_pipe;
    std::unique_ptr<int[]> m_block;
    std::unique_ptr<int*[]> m_rows;  // row 0 of each band in the row buffer
    std::unique_ptr<int*[]> m_out;   // scratch pointers for the pipe
    std::vector<OutBand> m_outBands;
    uint32_t m_bufferRows = 0;
    int32_t m_bufferFirst = 0;  // image row of row 0 of the row buffer
    uint32_t m_bufferCount = 0;
    int32_t m_lastRow = -1;
};

}  // namespace Quenlo
