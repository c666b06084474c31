#pragma once

#include <cstddef>
#include <cstring>

#include "EncryptSupportSharedBuffer.h"

namespace Quenlo {

// A shared key-byte array that knows its size in elements (0 when it holds none).
template <typename T>
class EncryptSupportSizeAwareBuffer : public EncryptSupportSharedBuffer<T> {
public:
    EncryptSupportSizeAwareBuffer() = default;

    T* allocate(size_t size) {
        T* array = EncryptSupportSharedBuffer<T>::allocate(size);
        m_size = array ? size : 0;
        return array;
    }

    // A new array holding a copy of `size` elements; null (and size 0) as for allocate.
    T* assign(const T* data, size_t size) {
        T* array = allocate(size);
        if (array) std::memcpy(array, data, size * sizeof(T));
        return array;
    }

    void release() {
        EncryptSupportSharedBuffer<T>::release();
        m_size = 0;
    }

    size_t getSize() const { return m_size; }

private:
    size_t m_size = 0;
};

}  // namespace Quenlo
