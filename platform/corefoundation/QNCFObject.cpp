/*
 * Implements the lifetime, equality and hash calls shared by the object types. An object starts
 * with one reference, and CFRelease deletes it when the last one goes. Immortal objects skip both
 * the reference counting and the live-object total.
 */
#include "QNCFObjects.h"

namespace {
std::atomic<long> liveObjects{0};
}

QNCFObject::QNCFObject(CFTypeID t, bool i) : type(t), immortal(i) {
    if (!immortal) ++liveObjects;
}

QNCFObject::~QNCFObject() {
    if (!immortal) --liveObjects;
}

extern "C" {

CFTypeRef CFRetain(CFTypeRef ref) {
    auto* object = const_cast<QNCFObject*>(static_cast<const QNCFObject*>(ref));
    if (object && !object->immortal) object->count.fetch_add(1, std::memory_order_relaxed);
    return ref;
}

void CFRelease(CFTypeRef ref) {
    auto* object = const_cast<QNCFObject*>(static_cast<const QNCFObject*>(ref));
    if (!object || object->immortal) return;
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes other threads' earlier writes visible before the delete.
    if (object->count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

CFIndex CFGetRetainCount(CFTypeRef ref) {
    auto* object = static_cast<const QNCFObject*>(ref);
    return object ? object->count.load() : 0;
}

CFTypeID CFGetTypeID(CFTypeRef ref) {
    auto* object = static_cast<const QNCFObject*>(ref);
    return object ? object->type : 0;
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
    if (a == b) return true;
    if (!a || !b) return false;
    auto* x = static_cast<const QNCFObject*>(a);
    auto* y = static_cast<const QNCFObject*>(b);
    // Types are compared first because the equals overrides cast without checking.
    return x->type == y->type && x->equals(*y);
}

CFHashCode CFHash(CFTypeRef ref) {
    auto* object = static_cast<const QNCFObject*>(ref);
    return object ? object->hash() : 0;
}

long QNCFLiveObjectCount() { return liveObjects.load(); }

}  // extern "C"
