#pragma once

#include <atomic>
#include <cstdint>

namespace Quenlo {

// Base of every object shared through reference counts (stages, stage managers, mask sources,
// R*-trees). A new object holds one reference, owned by its creator; the release that drops the
// count to zero or below destroys it.
class QNIReferenceCountedObject {
public:
    QNIReferenceCountedObject() = default;
    // A copy is a new object with its own single reference; the count never travels.
    QNIReferenceCountedObject(const QNIReferenceCountedObject&) {}
    QNIReferenceCountedObject& operator=(const QNIReferenceCountedObject&) { return *this; }

    virtual ~QNIReferenceCountedObject();
    virtual void retain() const;
    virtual void release() const;

private:
    mutable std::atomic<int32_t> m_refCount{1};
};

}  // namespace Quenlo
