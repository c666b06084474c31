#pragma once

#include <cstddef>
#include <new>

#include "QNUtilSmartPointer.h"

namespace Quenlo {

// A shared array of key bytes: copies share the array, which is wiped and freed with the last.
template <typename T>
class EncryptSupportSharedBuffer {
public:
    EncryptSupportSharedBuffer() = default;
    virtual ~EncryptSupportSharedBuffer() = default;
    EncryptSupportSharedBuffer(const EncryptSupportSharedBuffer&) = default;
    EncryptSupportSharedBuffer& operator=(const EncryptSupportSharedBuffer&) = default;

    // Replaces the array by a new, zeroed one of `size` elements. Null, and no array held, when
    // size is 0 or the array cannot be allocated.
    T* allocate(size_t size) {
        m_data.reset();
        if (size == 0 || size > SIZE_MAX / sizeof(T)) return nullptr;
        T* array = new (std::nothrow) T[size]();
        if (!array) return nullptr;
        try {
            m_data.resetWiped(array, size * sizeof(T));
        } catch (const QNUtilException&) {
            return nullptr;  // the holder freed the array
        }
        return array;
    }

    T* get() const { return m_data.get(); }
    T& operator[](size_t index) const { return m_data[index]; }
    bool isNull() const { return m_data.isNull(); }
    void release() { m_data.reset(); }

protected:
    QNUtilSmartPointer<T, true> m_data;
};

}  // namespace Quenlo
