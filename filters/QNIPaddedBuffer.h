#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "QNIGeomDim.h"
#include "QNIGeomRect.h"
#include "QNIImageStage.h"
#include "QNIMakeNoThrow.h"
#include "QNISceneBuffer.h"

namespace Quenlo {

// A strip buffer with a border read from the previous stage, for filters whose output pixel
// depends on its neighbours. The rows that consecutive strips share stay in the buffer, so
// every row of the padded scene (clipped to the image) is read from the previous stage once:
// the 2 py rows around the scene's top by one complete read in init, the rest by one streaming
// read whose strips load takes in order.
//
// Traits (a small type nested in the owning filter, which the padded buffer derives from):
//   QNIGeomDim<int32_t> getPadding() const;   columns and rows of border on each side
//   static constexpr bool ReplicateEdges;     load replicates the image's edge pixels into
//                                             the border outside the image; else that border
//                                             holds the previous stage's no-data pixel or zero
// Strips must arrive top to bottom, each directly below the last, as the pull protocol gives.
template <class Traits>
class QNIPaddedBuffer : public Traits {
public:
    using Rect = QNIGeomRect<int, true>;

    template <class... Args>
    explicit QNIPaddedBuffer(Args&&... args) : Traits(std::forward<Args>(args)...) {}

    // Sizes and fills the buffer, pre-reads the rows above the first strip and begins the
    // streaming read of the previous stage.
    QNStatus init(const QNIPixel& pixel, QNIImageStage* previous, const QNIScene& scene);
    // Makes the buffer hold the strip plus its border.
    QNStatus load(QNIImageStage* previous, const QNIScene& strip);
    // Ends the streaming read of the previous stage when init began one.
    QNStatus end(QNIImageStage* previous);
    void fillEdgePixels();

    // Row `source` copied over the rows [from, to) of every band.
    static void copyRow(QNISceneBuffer& buffer, unsigned source, unsigned from, unsigned to);
    // Column `source` copied over the columns [from, to) of every row and band.
    static void copyCols(QNISceneBuffer& buffer, unsigned source, unsigned from, unsigned to);

    QNISceneBuffer* getBuffer() const { return m_buffer.get(); }
    // The image area that row 0, column 0 onwards of the buffer stands for.
    const Rect& getBufferRect() const { return m_bufferRect; }
    const Rect& getImageRect() const { return m_imageRect; }

private:
    static Rect intersect(const Rect& a, const Rect& b) {
        return Rect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                    std::min(a.y1, b.y1)};
    }
    static bool isEmpty(const Rect& r) { return r.x1 < r.x0 || r.y1 < r.y0; }
    // The rows [from, numRows) of the buffer set to the no-data pixel or zero.
    QNStatus fillRows(QNIImageStage* previous, uint32_t from);
    QNStatus windowOf(const Rect& area, int32_t originX, int32_t originY, QNISceneBuffer& window);

    std::unique_ptr<QNISceneBuffer> m_buffer;
    Rect m_imageRect{0, 0, -1, -1};
    Rect m_bufferRect{0, 0, -1, -1};
    double m_mag = 1;
    bool m_streaming = false;
};

template <class Traits>
QNStatus QNIPaddedBuffer<Traits>::fillRows(QNIImageStage* previous, uint32_t from) {
    if (from >= m_buffer->getNumRows()) return QN_STS_SUCCESS;
    QNISceneBuffer window;
    QNStatus status = window.initialize(*m_buffer, 0, from, m_buffer->getNumCols(),
                                        m_buffer->getNumRows() - from);
    if (status != QN_STS_SUCCESS) return status;
    if (const QNIPixel* noData = previous->getNoDataPixel()) return window.fill(*noData);
    window.zero();
    return QN_STS_SUCCESS;
}

template <class Traits>
QNStatus QNIPaddedBuffer<Traits>::windowOf(const Rect& area, int32_t originX, int32_t originY,
                                           QNISceneBuffer& window) {
    return window.initialize(*m_buffer, uint32_t(area.x0 - originX), uint32_t(area.y0 - originY),
                             uint32_t(area.getWidth()), uint32_t(area.getHeight()));
}

template <class Traits>
QNStatus QNIPaddedBuffer<Traits>::init(const QNIPixel& pixel, QNIImageStage* previous,
                                       const QNIScene& scene) {
    m_mag = scene.getMag();
    uint32_t width = 0;
    uint32_t height = 0;
    QNStatus status = previous->getDimsAtMag(m_mag, width, height);
    if (status != QN_STS_SUCCESS) return status;
    m_imageRect = Rect{0, 0, int(width) - 1, int(height) - 1};

    const Rect s = scene.getRect();
    const QNIGeomDim<int32_t> pad = Traits::getPadding();
    const uint64_t sceneRows = scene.getNumRows();
    uint64_t rows = sceneRows + 2 * uint64_t(pad.height);
    rows = std::min(rows, uint64_t(previous->getStripHeight()) + 2 * uint64_t(pad.height));
    const uint64_t cols = uint64_t(scene.getNumCols()) + 2 * uint64_t(pad.width);
    if (rows > UINT32_MAX || cols > UINT32_MAX) return QN_STS_OUT_OF_MEMORY;
    m_buffer.reset(qniMakeNoThrow<QNISceneBuffer>(pixel, uint32_t(cols), uint32_t(rows)));
    if (!m_buffer) return QN_STS_OUT_OF_MEMORY;
    status = fillRows(previous, 0);
    if (status != QN_STS_SUCCESS) return status;

    m_bufferRect =
        Rect{s.x0 - pad.width, s.y0 - pad.height, s.x1 + pad.width, s.y0 + pad.height - 1};
    const Rect above = intersect(m_bufferRect, m_imageRect);
    if (!isEmpty(above)) {
        QNISceneBuffer window;
        status = windowOf(above, m_bufferRect.x0, m_bufferRect.y0, window);
        if (status == QN_STS_SUCCESS) status = previous->read(QNIScene(above, m_mag), window);
        if (status != QN_STS_SUCCESS) return status;
    }
    const Rect streamed =
        intersect(Rect{s.x0 - pad.width, s.y0 + pad.height, s.x1 + pad.width, s.y1 + pad.height},
                  m_imageRect);
    if (!isEmpty(streamed)) {
        status = previous->readBegin(pixel, QNIScene(streamed, m_mag));
        if (status != QN_STS_SUCCESS) return status;
        m_streaming = true;
    }
    return QN_STS_SUCCESS;
}

template <class Traits>
QNStatus QNIPaddedBuffer<Traits>::load(QNIImageStage* previous, const QNIScene& strip) {
    if (!m_buffer) return QN_STS_BAD_CONTEXT;
    const Rect s = strip.getRect();
    const QNIGeomDim<int32_t> pad = Traits::getPadding();
    const Rect next{s.x0 - pad.width, s.y0 - pad.height, s.x1 + pad.width, s.y1 + pad.height};
    const int32_t heldEnd = m_bufferRect.y1;

    // Rows both windows share move to the top instead of being read again.
    if (m_bufferRect.y0 < next.y0 && next.y0 <= m_bufferRect.y1) {
        const uint32_t keep = uint32_t(m_bufferRect.y1 - next.y0 + 1);
        const uint32_t shift = uint32_t(next.y0 - m_bufferRect.y0);
        for (uint16_t b = 0; b < m_buffer->getNumBands(); ++b) {
            const size_t bytes = size_t(m_buffer->getNumCols()) *
                                 m_buffer->getPixelProps().getSample(b).getNumBytes();
            for (uint32_t i = 0; i < keep; ++i) {
                std::memmove(m_buffer->getSample(0, i, b), m_buffer->getSample(0, shift + i, b),
                             bytes);
            }
        }
        m_bufferRect.x0 = next.x0;
        m_bufferRect.y0 = next.y0;
    }

    const uint32_t rows = uint32_t(next.getHeight());
    const uint32_t oldRows = m_buffer->getNumRows();
    if (rows > oldRows) {
        QNStatus status = m_buffer->realloc(uint32_t(next.getWidth()), rows);
        if (status == QN_STS_SUCCESS) status = fillRows(previous, oldRows);
        if (status != QN_STS_SUCCESS) return status;
    }

    const Rect fresh = intersect(Rect{next.x0, heldEnd + 1, next.x1, next.y1}, m_imageRect);
    if (!isEmpty(fresh)) {
        QNISceneBuffer window;
        QNStatus status = windowOf(fresh, next.x0, next.y0, window);
        if (status == QN_STS_SUCCESS) {
            status = previous->readStrip(window, QNIScene(fresh, strip.getMag()));
        }
        if (status != QN_STS_SUCCESS) return status;
    }
    if (next.y1 > m_imageRect.y1) {
        const QNStatus status = fillRows(previous, uint32_t(m_imageRect.y1 - next.y0 + 1));
        if (status != QN_STS_SUCCESS) return status;
    }
    m_bufferRect = next;
    if constexpr (Traits::ReplicateEdges) fillEdgePixels();
    return QN_STS_SUCCESS;
}

template <class Traits>
QNStatus QNIPaddedBuffer<Traits>::end(QNIImageStage* previous) {
    if (!m_streaming) return QN_STS_SUCCESS;
    m_streaming = false;
    return previous->readEnd();
}

template <class Traits>
void QNIPaddedBuffer<Traits>::fillEdgePixels() {
    if (!m_buffer) return;
    QNISceneBuffer& buffer = *m_buffer;
    if (m_bufferRect.y0 < m_imageRect.y0) {
        const unsigned t = unsigned(m_imageRect.y0 - m_bufferRect.y0);
        copyRow(buffer, t, 0, t);
    }
    if (m_bufferRect.y1 > m_imageRect.y1) {
        const unsigned b = unsigned(m_imageRect.y1 - m_bufferRect.y0);
        copyRow(buffer, b, b + 1, buffer.getNumRows());
    }
    if (m_bufferRect.x0 < m_imageRect.x0) {
        const unsigned l = unsigned(m_imageRect.x0 - m_bufferRect.x0);
        copyCols(buffer, l, 0, l);
    }
    if (m_bufferRect.x1 > m_imageRect.x1) {
        const unsigned r = unsigned(m_imageRect.x1 - m_bufferRect.x0);
        copyCols(buffer, r, r + 1, buffer.getNumCols());
    }
}

template <class Traits>
void QNIPaddedBuffer<Traits>::copyRow(QNISceneBuffer& buffer, unsigned source, unsigned from,
                                      unsigned to) {
    if (from >= to || buffer.getNumBands() == 0) return;
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
        const size_t bytes =
            size_t(buffer.getNumCols()) * buffer.getPixelProps().getSample(b).getNumBytes();
        for (unsigned r = from; r < to; ++r) {
            std::memcpy(buffer.getSample(0, r, b), buffer.getSample(0, source, b), bytes);
        }
    }
}

namespace padded_buffer_detail {
template <typename W>
void fillColumns(QNISceneBuffer& buffer, uint16_t band, unsigned source, unsigned from,
                 unsigned to) {
    for (uint32_t r = 0; r < buffer.getNumRows(); ++r) {
        W* row = static_cast<W*>(buffer.getSample(0, r, band));
        std::fill(row + from, row + to, row[source]);
    }
}
}  // namespace padded_buffer_detail

template <class Traits>
void QNIPaddedBuffer<Traits>::copyCols(QNISceneBuffer& buffer, unsigned source, unsigned from,
                                       unsigned to) {
    using namespace padded_buffer_detail;
    if (from >= to || buffer.getNumBands() == 0) return;
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
        switch (buffer.getPixelProps().getSample(b).getNumBytes()) {
            case 1:
                fillColumns<uint8_t>(buffer, b, source, from, to);
                break;
            case 2:
                fillColumns<uint16_t>(buffer, b, source, from, to);
                break;
            case 4:
                fillColumns<uint32_t>(buffer, b, source, from, to);
                break;
            case 8:
                fillColumns<uint64_t>(buffer, b, source, from, to);
                break;
            default:
                break;
        }
    }
}

// Ends a filter's read of the previous stage: through the padded buffer, which is then dropped,
// when the filter read padded, else directly when its plain read had begun.
template <class Traits>
QNStatus endPaddedRead(std::unique_ptr<QNIPaddedBuffer<Traits>>& padded, bool& previousBegun,
                       QNIImageStage* previous) {
    QNStatus status = QN_STS_SUCCESS;
    if (padded) {
        status = padded->end(previous);
        padded.reset();
    } else if (previousBegun) {
        status = previous->readEnd();
    }
    previousBegun = false;
    return status;
}

}  // namespace Quenlo
