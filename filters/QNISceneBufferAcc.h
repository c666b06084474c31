#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "QNICoreStatus.h"
#include "QNISceneBuffer.h"

namespace Quenlo {

// Where the accessor's row tables come from: the non-throwing heap.
struct QNISceneBufferAccHeap {
    template <typename P>
    static P* allocate(size_t count) {
        return new (std::nothrow) P[count];
    }
    template <typename P>
    static void free(P* block) {
        delete[] block;
    }
};

// Typed row-pointer access to the samples of a scene buffer, for the per-sample loops: after
// alloc(), acc[band][row][col] is the sample, rows stepping by the buffer's row stride (its total
// column count), so windows are served as they lie in their parent's planes. The accessor owns
// the row tables, never the samples; it is made on the stack of the loop that uses it. The loop
// that writes through it is the buffer's writer. `Heap` supplies the tables (tests inject
// failures through it).
template <typename T, typename Heap = QNISceneBufferAccHeap>
class QNISceneBufferAcc {
    static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, int8_t> ||
                      std::is_same_v<T, uint16_t> || std::is_same_v<T, int16_t> ||
                      std::is_same_v<T, float> || std::is_same_v<T, double>,
                  "a scene-buffer accessor serves 8- and 16-bit integer and floating samples");

public:
    explicit QNISceneBufferAcc(const QNISceneBuffer& buffer) : m_buffer(buffer) {}
    QNISceneBufferAcc(const QNISceneBufferAcc&) = delete;
    QNISceneBufferAcc& operator=(const QNISceneBufferAcc&) = delete;
    ~QNISceneBufferAcc() { releaseRows(m_buffer.getNumBands()); }

    // Builds one table of row pointers per band; 0, or "memory allocation failed" with nothing
    // left allocated. Called once, right after construction.
    QNStatus alloc() {
        const uint16_t bands = m_buffer.getNumBands();
        const uint32_t rows = m_buffer.getNumRows();
        const size_t stride = m_buffer.getTotalNumCols();
        m_rows = Heap::template allocate<T**>(bands);
        if (!m_rows) return QN_STS_MEMORY_ALLOCATION_FAILED;
        for (uint16_t b = 0; b < bands; ++b) {
            T** table = Heap::template allocate<T*>(rows);
            if (!table) {
                releaseRows(b);
                return QN_STS_MEMORY_ALLOCATION_FAILED;
            }
            T* row = static_cast<T*>(m_buffer.getBandData(b));
            for (uint32_t r = 0; r < rows; ++r, row += stride) table[r] = row;
            m_rows[b] = table;
        }
        return QN_STS_SUCCESS;
    }

    bool isReady() const { return m_rows != nullptr; }
    // The row pointers of a band; unchecked.
    T* const* operator[](uint16_t band) { return m_rows[band]; }
    const T* const* operator[](uint16_t band) const { return m_rows[band]; }

private:
    // Frees the tables of the first `bands` bands and the band table.
    void releaseRows(uint16_t bands) {
        if (!m_rows) return;
        for (uint16_t b = 0; b < bands; ++b) Heap::free(m_rows[b]);
        Heap::free(m_rows);
        m_rows = nullptr;
    }

    const QNISceneBuffer& m_buffer;
    T*** m_rows = nullptr;
};

}  // namespace Quenlo
