/*
 * Holds the read geometry and the growable bit mask that per-pixel kernels share. begin asks the
 * previous stage for the image size at the scene's magnification and derives the centre and the
 * reciprocal diagonal, which scaleScene then uses to normalise a strip's coordinates, so begin has
 * to succeed first. Mask keeps its bits in one block with a table of row pointers into it.
 */
#include "QNIPixelTransformKernel.h"

#include <cmath>

namespace Quenlo {

QNIPixelTransformKernel::QNIPixelTransformKernel(const QNIPixel& pixel) : m_pixel(pixel) {}

QNIPixelTransformKernel::~QNIPixelTransformKernel() = default;

QNStatus QNIPixelTransformKernel::begin(const QNIImageStage* previous, const QNIScene& scene,
                                        const QNIPixel&) {
    uint32_t width = 0;
    uint32_t height = 0;
    const QNStatus status = previous->getDimsAtMag(scene.getMag(), width, height);
    if (status != QN_STS_SUCCESS) return status;
    m_centerX = width * 0.5;
    m_centerY = height * 0.5;
    m_scale = 1 / std::sqrt(double(width) * width + double(height) * height);
    return QN_STS_SUCCESS;
}

void QNIPixelTransformKernel::scaleScene(const Rect& rect, double& x, double& y,
                                         double& step) const {
    x = (rect.x0 - m_centerX) * m_scale;
    y = (rect.y0 - m_centerY) * m_scale;
    step = m_scale;
}

QNStatus QNIPixelTransformKernel::Mask::grow(int32_t rows, int32_t columns) {
    if (rows < 0 || columns < 0) return QN_STS_BAD_PARAMETER;
    if (rows <= m_numRows && columns <= m_numCols) return QN_STS_SUCCESS;
    // Keeping the larger of both sizes makes growth one-way: a 10 x 40 mask asked for 5 x 70
    // becomes 10 x 70, with three words per row.
    rows = std::max(rows, m_numRows);
    columns = std::max(columns, m_numCols);
    const size_t perRow = (size_t(columns) + 31) / 32;
    const size_t words = size_t(rows) * perRow;
    if (size_t(rows) > m_tableRows) {
        std::unique_ptr<uint32_t*[]> table(new (std::nothrow) uint32_t*[size_t(rows)]);
        if (!table) return QN_STS_OUT_OF_MEMORY;
        m_rows = std::move(table);
        m_tableRows = size_t(rows);
    }
    if (words > m_words) {
        std::unique_ptr<uint32_t[]> block(new (std::nothrow) uint32_t[words]());
        if (!block) return QN_STS_OUT_OF_MEMORY;
        m_block = std::move(block);
        m_words = words;
    }
    m_numRows = rows;
    m_numCols = columns;
    // A wider row moves the later row starts, so bits set before a growth no longer belong to the
    // same pixels; clear has to run before new bits are set.
    for (int32_t r = 0; r < rows; ++r) m_rows[size_t(r)] = m_block.get() + size_t(r) * perRow;
    return QN_STS_SUCCESS;
}

void QNIPixelTransformKernel::Mask::clear() {
    if (m_block) std::memset(m_block.get(), 0, m_words * sizeof(uint32_t));
}

void QNIPixelTransformKernel::Mask::release() {
    m_rows.reset();
    m_block.reset();
    m_numRows = m_numCols = 0;
    m_tableRows = m_words = 0;
}

}  // namespace Quenlo
