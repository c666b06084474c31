/*
 * Keeps one plane pointer per band and fills, masks, swaps or grows the samples behind them. A
 * successful initialize passes through reset, which installs the pixel, the dimensions and a null
 * pointer array; the pointers are then aimed at new planes, the caller's planes or a parent's.
 * Operations work through m_bandData, while m_ownedPlanes decides which memory is freed.
 * Consecutive rows lie m_totalNumCols samples apart, of which m_numCols are visible.
 */
#include "QNISceneBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "QNICoreStatus.h"
#include "QNIMask.h"
#include "QNIOByteOrder.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

// Bytes of `samples` samples of `width` bytes, or false when that does not fit 64 bits.
bool planeBytes(uint64_t samples, uint32_t width, uint64_t& bytes) {
    return !__builtin_mul_overflow(samples, uint64_t(width), &bytes);
}

// Turns the status of initialize into an exception for the constructors. The destructor does not
// run after such a throw, so initialize must leave no m_bandData behind when it fails.
void throwOnFailure(QNStatus status) {
    if (status != QN_STS_SUCCESS) throw QNUtilException(status);
}

// The stride counts samples, not bytes. With 3 columns and a stride of 5, row 1 fills samples 5 to
// 7 and leaves 8 and 9 alone, since in a view they can belong to the surrounding image. Without
// such a gap the plane is one contiguous run.
template <typename T>
void fillRows(uint8_t* plane, uint32_t cols, uint32_t rows, uint32_t stride, T value) {
    if (cols == stride) {
        std::fill_n(reinterpret_cast<T*>(plane), uint64_t(cols) * rows, value);
        return;
    }
    for (uint32_t r = 0; r < rows; ++r) {
        std::fill_n(reinterpret_cast<T*>(plane) + uint64_t(r) * stride, cols, value);
    }
}

template <typename T>
void fillMaskRuns(const QNIMask& mask, uint8_t* plane, uint32_t cols, uint32_t rows,
                  uint32_t stride, T value) {
    // Rows present in just one of mask and buffer are left alone.
    const uint32_t n = std::min(mask.getNumRows(), rows);
    for (uint32_t r = 0; r < n; ++r) {
        const QNIMask::Row* row = mask.getRow(r);
        if (!row) continue;
        T* line = reinterpret_cast<T*>(plane) + uint64_t(r) * stride;
        for (const QNIMask::Run* run = row->begin(0); run != row->end(); ++run) {
            const int64_t start = std::max<int64_t>(run->start, 0);
            // A run includes its end column, so 1 is added to get an exclusive bound, in 64 bits
            // so that the largest end cannot overflow. With 4 columns, a run from -2 to 4 is cut
            // to columns 0 to 3.
            const int64_t end = std::min<int64_t>(int64_t(run->end) + 1, cols);
            // Stopping here relies on the runs of a row being ordered by start.
            if (start >= int64_t(cols)) break;
            if (start < end) std::fill(line + start, line + end, value);
        }
    }
}

// Calls f with a sample value read as the unsigned type of `width` bytes (1, 2, 4 or 8).
template <typename F>
void withValueOfWidth(const void* value, uint32_t width, F&& f) {
    // Filling needs just the bit pattern, so signed and floating-point values travel as unsigned
    // integers of equal width. For another width f is not called and nothing is written.
    switch (width) {
        case 1:
            f(*static_cast<const uint8_t*>(value));
            break;
        case 2: {
            uint16_t v;
            std::memcpy(&v, value, 2);
            f(v);
            break;
        }
        case 4: {
            uint32_t v;
            std::memcpy(&v, value, 4);
            f(v);
            break;
        }
        case 8: {
            uint64_t v;
            std::memcpy(&v, value, 8);
            f(v);
            break;
        }
        default:
            break;
    }
}

template <typename T, typename Swap>
void swapRows(uint8_t* plane, uint32_t cols, uint32_t rows, uint32_t stride, Swap swap) {
    for (uint32_t r = 0; r < rows; ++r) {
        T* p = reinterpret_cast<T*>(plane) + uint64_t(r) * stride;
        for (uint32_t c = 0; c < cols; ++c) p[c] = swap(p[c]);
    }
}

}  // namespace

QNISceneBuffer::QNISceneBuffer() = default;

QNISceneBuffer::QNISceneBuffer(const QNIPixel& pixel, uint32_t numCols, uint32_t numRows,
                               void* const* data, uint32_t totalNumCols) {
    throwOnFailure(initialize(pixel, numCols, numRows, data, totalNumCols));
}

QNISceneBuffer::QNISceneBuffer(const QNIPixel& pixel, uint32_t totalNumCols, uint32_t totalNumRows,
                               uint32_t colOffset, uint32_t rowOffset, uint32_t numCols,
                               uint32_t numRows, void* const* data) {
    throwOnFailure(initialize(pixel, totalNumCols, totalNumRows, colOffset, rowOffset, numCols,
                              numRows, data));
}

QNISceneBuffer::QNISceneBuffer(const QNISceneBuffer& parent, uint32_t colOffset, uint32_t rowOffset,
                               uint32_t numCols, uint32_t numRows) {
    throwOnFailure(initialize(parent, colOffset, rowOffset, numCols, numRows));
}

QNISceneBuffer::QNISceneBuffer(QNISceneBuffer&& other) noexcept { *this = std::move(other); }

QNISceneBuffer& QNISceneBuffer::operator=(QNISceneBuffer&& other) noexcept {
    // Without this test a self-move would release the contents before moving them.
    if (this == &other) return *this;
    releaseAll();
    // The source is left with no bands and no pointer array, so its destructor cannot free what
    // was taken over.
    m_numBands = std::exchange(other.m_numBands, 0);
    m_pixel = std::move(other.m_pixel);
    m_numCols = std::exchange(other.m_numCols, 0);
    m_numRows = std::exchange(other.m_numRows, 0);
    m_totalNumCols = std::exchange(other.m_totalNumCols, 0);
    m_bandData = std::exchange(other.m_bandData, nullptr);
    m_ownedPlanes = std::move(other.m_ownedPlanes);
    return *this;
}

QNISceneBuffer::~QNISceneBuffer() { releaseAll(); }

void QNISceneBuffer::releaseAll() {
    m_ownedPlanes.reset();
    // This frees the array of pointers, not the planes they point to. Own planes went with
    // m_ownedPlanes above, and borrowed ones stay with their owner.
    std::free(m_bandData);
    m_bandData = nullptr;
    m_numBands = 0;
    m_numCols = m_numRows = m_totalNumCols = 0;
    m_pixel = QNIPixel();
}

// Drops the old contents and prepares an empty layout whose plane pointers are still null; the
// calling initialize must set them before samples are touched.
QNStatus QNISceneBuffer::reset(const QNIPixel& pixel, uint32_t numCols, uint32_t numRows,
                               uint32_t totalNumCols) {
    QNIPixel copy;
    try {
        copy = pixel;  // before releasing: pixel may be this buffer's own
    } catch (const QNUtilException& e) {
        // Nothing has been released yet, so a failed copy leaves the buffer as it was.
        return e.status;
    }
    releaseAll();
    m_pixel = std::move(copy);
    m_numBands = m_pixel.getNumBands();
    m_numCols = numCols;
    m_numRows = numRows;
    m_totalNumCols = totalNumCols;
    // At least one element is requested because calloc may return null for zero elements, which
    // would look like lack of memory.
    m_bandData = static_cast<void**>(std::calloc(m_numBands ? m_numBands : 1, sizeof(void*)));
    if (m_bandData) return QN_STS_SUCCESS;
    releaseAll();
    return QN_STS_OUT_OF_MEMORY;
}

// Allocates zeroed planes for the full stride and row count. On failure some bands may already
// have memory, and the caller clears them with releaseAll.
QNStatus QNISceneBuffer::allocateOwnPlanes(uint32_t totalNumRows) {
    m_ownedPlanes.reset(new (std::nothrow) std::unique_ptr<void, QNFreeDeleter>[m_numBands]);
    if (!m_ownedPlanes) return QN_STS_OUT_OF_MEMORY;
    // The product is formed in 64 bits and one sample is added: 4 columns by 3 rows give 13
    // samples, or 26 bytes at 2 bytes each. An empty image thus still asks for one sample.
    const uint64_t samples = uint64_t(totalNumRows) * m_totalNumCols + 1;
    for (uint16_t b = 0; b < m_numBands; ++b) {
        uint64_t bytes;
        // The comparison with SIZE_MAX matters where size_t is narrower than 64 bits, as calloc
        // would receive a truncated size.
        if (!planeBytes(samples, width(b), bytes) || bytes > SIZE_MAX) {
            return QN_STS_OUT_OF_MEMORY;
        }
        m_ownedPlanes[b].reset(std::calloc(bytes ? bytes : 1, 1));
        if (!m_ownedPlanes[b]) return QN_STS_OUT_OF_MEMORY;
        m_bandData[b] = m_ownedPlanes[b].get();
    }
    return QN_STS_SUCCESS;
}

QNStatus QNISceneBuffer::initialize(const QNIPixel& pixel, uint32_t numCols, uint32_t numRows,
                                    void* const* data, uint32_t totalNumCols) {
    // A totalNumCols of 0 means rows without a gap, so the stride equals the visible width.
    const uint32_t stride = totalNumCols ? totalNumCols : numCols;
    if (stride < numCols) return QN_STS_BAD_PARAMETER;
    return initialize(pixel, stride, numRows, 0, 0, numCols, numRows, data);
}

QNStatus QNISceneBuffer::initialize(const QNIPixel& pixel, uint32_t totalNumCols,
                                    uint32_t totalNumRows, uint32_t colOffset, uint32_t rowOffset,
                                    uint32_t numCols, uint32_t numRows, void* const* data) {
    // Own planes ignore the offsets; borrowed ones must hold the visible part.
    const uint64_t firstCol = data ? colOffset : 0;
    const uint64_t firstRow = data ? rowOffset : 0;
    // The sums are formed in 64 bits, so a large offset cannot wrap around and pass the test.
    if (firstCol + numCols > totalNumCols || firstRow + numRows > totalNumRows) {
        return QN_STS_BAD_PARAMETER;
    }
    QNStatus status = reset(pixel, numCols, numRows, totalNumCols);
    if (status != QN_STS_SUCCESS) return status;
    if (data) {
        // The offset is in samples and is scaled by each band's width below. Row 1, column 2 with
        // a stride of 10 gives sample 12, which is byte 24 in a 2-byte band.
        const uint64_t offset = firstRow * totalNumCols + firstCol;
        for (uint16_t b = 0; b < m_numBands; ++b) {
            m_bandData[b] = static_cast<uint8_t*>(data[b]) + offset * width(b);
        }
        return QN_STS_SUCCESS;
    }
    status = allocateOwnPlanes(totalNumRows);
    if (status != QN_STS_SUCCESS) releaseAll();
    return status;
}

// Makes this buffer a view: it points into the parent's planes and owns none, so writes show up in
// both. The view must not be used after the parent frees or reallocates its planes.
QNStatus QNISceneBuffer::initialize(const QNISceneBuffer& parent, uint32_t colOffset,
                                    uint32_t rowOffset, uint32_t numCols, uint32_t numRows) {
    // Using itself as parent would make reset release the very planes the view is to point to.
    if (this == &parent) return QN_STS_BAD_PARAMETER;
    if (uint64_t(colOffset) + numCols > parent.m_totalNumCols ||
        uint64_t(rowOffset) + numRows > parent.m_numRows) {
        return QN_STS_BAD_PARAMETER;
    }
    const QNStatus status = reset(parent.m_pixel, numCols, numRows, parent.m_totalNumCols);
    if (status != QN_STS_SUCCESS) return status;
    const uint64_t offset = uint64_t(rowOffset) * m_totalNumCols + colOffset;
    for (uint16_t b = 0; b < m_numBands; ++b) {
        m_bandData[b] = static_cast<uint8_t*>(parent.m_bandData[b]) + offset * width(b);
    }
    return QN_STS_SUCCESS;
}

// The first match wins when several bands share a source index. The wider signed return type keeps
// -1 distinct from all band numbers.
int32_t QNISceneBuffer::getDestinationBandIndex(uint16_t sourceBand) const {
    for (uint16_t b = 0; b < m_numBands; ++b) {
        if (getSourceBandIndex(b) == sourceBand) return b;
    }
    return -1;
}

QNStatus QNISceneBuffer::checkImpedance(const QNIPixel& pixel) const {
    return m_pixel.checkImpedanceWithoutAlpha(pixel);
}

// Rounds up to the next multiple: 13 with alignment 8 gives 20 - 4 = 16, and 16 stays 16.
// Alignments 0 and 1 return early, which also avoids a division by zero.
uint32_t QNISceneBuffer::addAlignment(uint32_t value, uint32_t alignment) {
    if (alignment < 2) return value;
    return value + alignment - 1 - ((value + alignment - 1) % alignment);
}

// Works on own planes without a gap between rows. A 100 x 50 buffer asked for 80 x 40 stays as it
// is, but asked for 120 x 40 it takes exactly that shape. Bytes are carried over without
// rearranging, so a changed column count moves the row starts, and added memory is not cleared.
QNStatus QNISceneBuffer::realloc(uint32_t numCols, uint32_t numRows) {
    if (!m_ownedPlanes || m_numCols != m_totalNumCols) return QN_STS_FAILURE;
    if (m_numCols >= numCols && m_numRows >= numRows) return QN_STS_SUCCESS;
    const uint64_t samples = uint64_t(numCols) * numRows;
    for (uint16_t b = 0; b < m_numBands; ++b) {
        uint64_t bytes;
        if (!planeBytes(samples, width(b), bytes) || bytes > SIZE_MAX) {
            return QN_STS_OUT_OF_MEMORY;
        }
        // On failure the old plane stays valid and owned; on success realloc took it.
        void* grown = std::realloc(m_ownedPlanes[b].get(), bytes ? bytes : 1);
        if (!grown) return QN_STS_OUT_OF_MEMORY;
        // Ownership is given up before reset, which would otherwise free a block that realloc has
        // already dealt with.
        static_cast<void>(m_ownedPlanes[b].release());
        m_ownedPlanes[b].reset(grown);
        m_bandData[b] = grown;
    }
    m_numCols = m_totalNumCols = numCols;
    m_numRows = numRows;
    return QN_STS_SUCCESS;
}

// Swaps the visible samples in place, so a second call restores them. On a view this alters the
// parent's memory too. Single-byte bands need no change.
void QNISceneBuffer::byteSwap() {
    for (uint16_t b = 0; b < m_numBands; ++b) {
        uint8_t* plane = static_cast<uint8_t*>(m_bandData[b]);
        switch (width(b)) {
            case 2:
                swapRows<uint16_t>(plane, m_numCols, m_numRows, m_totalNumCols,
                                   QNIOByteOrder::byteSwap<uint16_t>);
                break;
            case 4:
                swapRows<uint32_t>(plane, m_numCols, m_numRows, m_totalNumCols,
                                   QNIOByteOrder::byteSwap<uint32_t>);
                break;
            case 8:
                swapRows<uint64_t>(plane, m_numCols, m_numRows, m_totalNumCols,
                                   QNIOByteOrder::byteSwap<uint64_t>);
                break;
            default:
                break;
        }
    }
}

QNStatus QNISceneBuffer::fill(const QNIPixel& pixel, uint16_t band) {
    if (band >= m_numBands) return QN_STS_BAD_PARAMETER;
    // The pixel is indexed by source band, not by position in this buffer: if band 0 has source
    // band 2, it takes sample 2 of the pixel. The value's bits are copied without conversion, and
    // data types are not compared here.
    const uint16_t source = getSourceBandIndex(band);
    if (source >= pixel.getNumBands()) return QN_STS_BAD_PARAMETER;
    uint8_t* plane = static_cast<uint8_t*>(m_bandData[band]);
    withValueOfWidth(pixel.getSample(source).getValueAddr(), width(band),
                     [&](auto v) { fillRows(plane, m_numCols, m_numRows, m_totalNumCols, v); });
    return QN_STS_SUCCESS;
}

QNStatus QNISceneBuffer::fill(const QNIPixel& pixel) {
    // Compatibility is checked before the first write, so a mismatch leaves all bands untouched.
    const QNStatus status = QNIPixel::checkCompatible(m_pixel, pixel);
    if (status != QN_STS_SUCCESS) return status;
    for (uint16_t b = 0; b < m_numBands; ++b) fill(pixel, b);
    return QN_STS_SUCCESS;
}

// Clearing bytes suits all sample types because zero is all zero bits for integers and IEEE floats
// alike. Rows are cleared one at a time when there is a gap, to spare the samples outside the
// visible columns.
QNStatus QNISceneBuffer::zero(uint16_t band) {
    if (band >= m_numBands) return QN_STS_BAD_PARAMETER;
    const uint64_t rowBytes = uint64_t(m_numCols) * width(band);
    if (m_numCols == m_totalNumCols) {
        std::memset(m_bandData[band], 0, rowBytes * m_numRows);
        return QN_STS_SUCCESS;
    }
    for (uint32_t r = 0; r < m_numRows; ++r) std::memset(row(band, r), 0, rowBytes);
    return QN_STS_SUCCESS;
}

void QNISceneBuffer::zero() {
    for (uint16_t b = 0; b < m_numBands; ++b) zero(b);
}

// Overwrites the samples inside the mask's runs with the pixel's value and keeps the rest. The
// value is picked by source band index, as in fill.
QNStatus QNISceneBuffer::applyMask(const QNIMask& mask, const QNIPixel& pixel, uint16_t band) {
    if (band >= m_numBands) return QN_STS_BAD_PARAMETER;
    const uint16_t source = getSourceBandIndex(band);
    if (source >= pixel.getNumBands()) return QN_STS_BAD_PARAMETER;
    uint8_t* plane = static_cast<uint8_t*>(m_bandData[band]);
    withValueOfWidth(pixel.getSample(source).getValueAddr(), width(band), [&](auto v) {
        fillMaskRuns(mask, plane, m_numCols, m_numRows, m_totalNumCols, v);
    });
    return QN_STS_SUCCESS;
}

QNStatus QNISceneBuffer::applyMask(const QNIMask& mask, const QNIPixel& pixel) {
    const QNStatus status = QNIPixel::checkCompatible(m_pixel, pixel);
    if (status != QN_STS_SUCCESS) return status;
    for (uint16_t b = 0; b < m_numBands; ++b) applyMask(mask, pixel, b);
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
