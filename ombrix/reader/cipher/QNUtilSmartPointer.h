#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "QNSecureWipe.h"
#include "QNUtilException.h"
#include "QNUtilSync.h"

namespace Quenlo {

// The use count of the holders of one object, and how many of its bytes to wipe when it goes.
struct QNUtilSmartPointerCell {
    int count;
    size_t wipeBytes;
};

// A shared pointer to one object (IsArray false) or to an array (IsArray true). The use count
// lives in its own cell and changes atomically, so copies may be made and dropped on any thread;
// the object goes with the last copy. An array handed over with a wipe length is wiped before it
// is freed (key buffers travel this way). Failing to allocate the count cell frees what was
// handed over and throws QNUtilException with 8.
template <typename T, bool IsArray>
class QNUtilSmartPointer {
public:
    QNUtilSmartPointer() noexcept = default;
    explicit QNUtilSmartPointer(T* pointer) { adopt(pointer, 0); }
    QNUtilSmartPointer(const QNUtilSmartPointer& other) noexcept
        : m_pointer(other.m_pointer), m_cell(other.m_cell) {
        retain();
    }
    // From a pointer to a derived type (single objects only; the base needs a virtual destructor).
    template <typename U, typename = std::enable_if_t<!IsArray && std::is_convertible_v<U*, T*>>>
    QNUtilSmartPointer(const QNUtilSmartPointer<U, false>& other) noexcept  // NOLINT
        : m_pointer(other.m_pointer), m_cell(other.m_cell) {
        retain();
    }
    QNUtilSmartPointer(QNUtilSmartPointer&& other) noexcept
        : m_pointer(std::exchange(other.m_pointer, nullptr)),
          m_cell(std::exchange(other.m_cell, nullptr)) {}
    ~QNUtilSmartPointer() { release(); }

    QNUtilSmartPointer& operator=(const QNUtilSmartPointer& other) noexcept {
        if (m_cell != other.m_cell) {
            QNUtilSmartPointer copy(other);
            swap(copy);
        }
        return *this;
    }
    QNUtilSmartPointer& operator=(QNUtilSmartPointer&& other) noexcept {
        if (this != &other) {
            QNUtilSmartPointer taken(std::move(other));
            swap(taken);
        }
        return *this;
    }
    // Releases the held object and starts a count of 1 for `pointer`; the pointer already held
    // changes nothing.
    QNUtilSmartPointer& operator=(T* pointer) {
        if (pointer != m_pointer) reset(pointer);
        return *this;
    }

    void reset() noexcept {
        QNUtilSmartPointer empty;
        swap(empty);
    }
    void reset(T* pointer) {
        QNUtilSmartPointer fresh;
        fresh.adopt(pointer, 0);
        swap(fresh);
    }
    // Arrays only: the last holder wipes `wipeBytes` bytes of the array before freeing it.
    void resetWiped(T* pointer, size_t wipeBytes) {
        static_assert(IsArray, "only arrays are wiped");
        QNUtilSmartPointer fresh;
        fresh.adopt(pointer, wipeBytes);
        swap(fresh);
    }

    T* get() const noexcept { return m_pointer; }
    T& operator*() const noexcept { return *m_pointer; }
    T* operator->() const noexcept { return m_pointer; }
    T& operator[](size_t index) const noexcept { return m_pointer[index]; }
    explicit operator bool() const noexcept { return m_pointer != nullptr; }
    bool isNull() const noexcept { return m_pointer == nullptr; }
    // The number of holders; 0 when null.
    int getCount() const noexcept {
        return m_cell ? __atomic_load_n(&m_cell->count, __ATOMIC_SEQ_CST) : 0;
    }

    bool operator==(const QNUtilSmartPointer& other) const noexcept {
        return m_pointer == other.m_pointer;
    }

    void swap(QNUtilSmartPointer& other) noexcept {
        std::swap(m_pointer, other.m_pointer);
        std::swap(m_cell, other.m_cell);
    }

private:
    template <typename U, bool A>
    friend class QNUtilSmartPointer;

    using Cell = QNUtilSmartPointerCell;

    static void destroy(T* pointer, size_t wipeBytes) noexcept {
        if constexpr (IsArray) {
            QNSecureWipe::wipe(pointer, wipeBytes);
            delete[] pointer;
        } else {
            (void)wipeBytes;
            delete pointer;
        }
    }

    // Takes over `pointer` in an empty holder.
    void adopt(T* pointer, size_t wipeBytes) {
        if (!pointer) return;
        Cell* cell = new (std::nothrow) Cell{1, wipeBytes};
        if (!cell) {
            destroy(pointer, wipeBytes);
            throw QNUtilException(QN_STS_OUT_OF_MEMORY);
        }
        m_pointer = pointer;
        m_cell = cell;
    }

    void retain() noexcept {
        if (m_cell) QNUtilSync::atomicIncrementAndReturn(m_cell->count);
    }

    void release() noexcept {
        if (m_cell && QNUtilSync::atomicDecrementAndReturn(m_cell->count) == 0) {
            destroy(m_pointer, m_cell->wipeBytes);
            delete m_cell;
        }
        m_pointer = nullptr;
        m_cell = nullptr;
    }

    T* m_pointer = nullptr;
    Cell* m_cell = nullptr;
};

}  // namespace Quenlo
