#pragma once

#include <utility>

#include "QNIReferenceCountedObject.h"

namespace Quenlo {

// Handle holding one reference to a reference-counted object. Assignment retains the new object
// before releasing the old one, so assigning a handle its own object is safe.
template <class T>
class RC {
public:
    RC() = default;
    RC(T* object) : m_object(object) {
        if (m_object) m_object->retain();
    }
    RC(const RC& other) : RC(other.m_object) {}
    template <class U>
    RC(const RC<U>& other) : RC(other.get()) {}
    RC(RC&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ~RC() { reset(); }

    // Takes over the one reference that create() gave its caller (null stays null).
    static RC adopt(T* created) {
        RC handle;
        handle.m_object = created;
        return handle;
    }

    RC& operator=(T* object) {
        if (object) object->retain();
        T* old = std::exchange(m_object, object);
        if (old) old->release();
        return *this;
    }
    RC& operator=(const RC& other) { return *this = other.m_object; }
    template <class U>
    RC& operator=(const RC<U>& other) {
        return *this = other.get();
    }
    RC& operator=(RC&& other) noexcept {
        if (this != &other) {
            T* old = std::exchange(m_object, std::exchange(other.m_object, nullptr));
            if (old) old->release();
        }
        return *this;
    }

    void reset() {
        T* old = std::exchange(m_object, nullptr);
        if (old) old->release();
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    operator T*() const { return m_object; }

private:
    T* m_object = nullptr;
};

// RC<T>::adopt with T taken from the argument.
template <class T>
RC<T> adopt(T* created) {
    return RC<T>::adopt(created);
}

}  // namespace Quenlo
