#include "QNIReferenceCountedObject.h"

namespace Quenlo {

QNIReferenceCountedObject::~QNIReferenceCountedObject() = default;

void QNIReferenceCountedObject::retain() const {
    m_refCount.fetch_add(1, std::memory_order_relaxed);
}

void QNIReferenceCountedObject::release() const {
    // acq_rel: the thread that destroys the object sees every write made before other releases.
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0) {
        delete this;
    }
}

}  // namespace Quenlo
