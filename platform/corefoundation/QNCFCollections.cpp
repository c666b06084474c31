/*
 * Implements the array and dictionary objects and the C functions over them. A container holds one
 * reference to each element, key and value: the functions that add retain, and the destructors
 * release. Getters hand back borrowed pointers without retaining, so a caller that outlives the
 * container must retain them itself. Dictionary access goes through find, which compares keys with
 * CFEqual.
 */
#include "QNCFObjects.h"

QNCFArray::~QNCFArray() {
    for (CFTypeRef v : values) CFRelease(v);
}

// The cast is unchecked, so other must already be known to be an array. Order matters here.
bool QNCFArray::equals(const QNCFObject& other) const {
    auto& o = static_cast<const QNCFArray&>(other);
    if (values.size() != o.values.size()) return false;
    for (size_t i = 0; i < values.size(); ++i)
        if (!CFEqual(values[i], o.values[i])) return false;
    return true;
}

QNCFDictionary::~QNCFDictionary() {
    for (auto& [key, value] : entries) {
        CFRelease(key);
        CFRelease(value);
    }
}

// A linear scan, so the cost of a lookup or a set grows with the number of entries.
const std::pair<CFTypeRef, CFTypeRef>* QNCFDictionary::find(CFTypeRef key) const {
    for (auto& entry : entries)
        if (CFEqual(entry.first, key)) return &entry;
    return nullptr;
}

// Entry order does not matter. Checking one direction is enough, because the sizes match and
// CFDictionarySetValue keeps keys unique.
bool QNCFDictionary::equals(const QNCFObject& other) const {
    auto& o = static_cast<const QNCFDictionary&>(other);
    if (entries.size() != o.entries.size()) return false;
    for (auto& [key, value] : entries) {
        auto* match = o.find(key);
        if (!match || !CFEqual(match->second, value)) return false;
    }
    return true;
}

extern "C" {

const CFArrayCallBacks kCFTypeArrayCallBacks{0};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{0};

CFTypeID CFArrayGetTypeID() { return QNCFArrayType; }

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count,
                         const CFArrayCallBacks*) {
    // Null values are accepted only with a count of zero, which gives an empty array.
    if (count < 0 || (!values && count > 0)) return nullptr;
    auto* array = new QNCFArray;
    for (CFIndex i = 0; i < count; ++i) array->values.push_back(CFRetain(values[i]));
    return array;
}

// The capacity is ignored and does not limit later appends.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks*) {
    return new QNCFArray;
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value) {
    if (array && array->type == QNCFArrayType) array->values.push_back(CFRetain(value));
}

CFIndex CFArrayGetCount(CFArrayRef array) {
    auto* a = qnCFAs<QNCFArray>(array, QNCFArrayType);
    return a ? CFIndex(a->values.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
    auto* a = qnCFAs<QNCFArray>(array, QNCFArrayType);
    if (!a || index < 0 || size_t(index) >= a->values.size()) return nullptr;
    return a->values[size_t(index)];
}

CFTypeID CFDictionaryGetTypeID() { return QNCFDictionaryType; }

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex,
                                                 const CFDictionaryKeyCallBacks*,
                                                 const CFDictionaryValueCallBacks*) {
    return new QNCFDictionary;
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value) {
    if (!dictionary || dictionary->type != QNCFDictionaryType || !key || !value) return;
    // Retain before the release below: if the same object is set again and the dictionary holds
    // its last reference, releasing first would free it.
    CFRetain(value);
    for (auto& entry : dictionary->entries)
        if (CFEqual(entry.first, key)) {
            CFRelease(entry.second);
            // The stored key stays, so the key passed in is not retained on this path.
            entry.second = value;
            return;
        }
    // The value was retained above, so only the key still needs a reference.
    dictionary->entries.emplace_back(CFRetain(key), value);
}

// Null means absent without ambiguity, since CFDictionarySetValue ignores null values.
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key) {
    auto* d = qnCFAs<QNCFDictionary>(dictionary, QNCFDictionaryType);
    auto* entry = d ? d->find(key) : nullptr;
    return entry ? entry->second : nullptr;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef dictionary, const void* key) {
    auto* d = qnCFAs<QNCFDictionary>(dictionary, QNCFDictionaryType);
    return d && d->find(key);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) {
    auto* d = qnCFAs<QNCFDictionary>(dictionary, QNCFDictionaryType);
    return d ? CFIndex(d->entries.size()) : 0;
}

}  // extern "C"
