/*
 * Implements numbers, booleans and dates as objects behind plain C calls. A number is held either
 * as a long long or as a double, together with the type it was created with; CFNumberCreate widens
 * into that form and CFNumberGetValue converts back out of it. For integer types the result of
 * CFNumberGetValue tells whether the value survived. The getters go through qnCFAs, so a null
 * reference or one of another type yields a fallback.
 */
#include <cmath>
#include <cstring>
#include <functional>

#include "QNCFObjects.h"

namespace {

bool floatType(CFNumberType type) {
    return type == kCFNumberFloat64Type || type == kCFNumberDoubleType;
}

// Stores v into the C type of the number type; false when it does not hold v exactly.
template <class T>
bool store(void* out, T v) {
    std::memcpy(out, &v, sizeof v);
    return true;
}

template <class T>
bool storeInteger(void* out, long long v) {
    // The narrowed value is written even when the result is false: 70000 as int16_t becomes 4464,
    // which does not widen back to 70000.
    const T t = T(v);
    std::memcpy(out, &t, sizeof t);
    return (long long)t == v;
}

}  // namespace

bool QNCFNumber::equals(const QNCFObject& other) const {
    // The cast relies on CFEqual having matched the two types first.
    auto& o = static_cast<const QNCFNumber&>(other);
    if (!isFloat && !o.isFloat) return integer == o.integer;
    // A mixed pair is compared as doubles, so integer 3 equals real 3.0.
    const double a = isFloat ? real : double(integer);
    const double b = o.isFloat ? o.real : double(o.integer);
    return a == b;
}

CFHashCode QNCFNumber::hash() const {
    return isFloat ? std::hash<double>{}(real) : std::hash<long long>{}(integer);
}

bool QNCFDate::equals(const QNCFObject& other) const {
    return at == static_cast<const QNCFDate&>(other).at;
}

extern "C" {

CFTypeID CFNumberGetTypeID() { return QNCFNumberType; }

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value) {
    if (!value) return nullptr;
    auto* n = new QNCFNumber;
    // Keeps the caller's own choice, so CFNumberGetType can tell kCFNumberIntType from
    // kCFNumberSInt32Type although both are stored alike.
    n->kind = type;
    switch (type) {
        case kCFNumberSInt16Type:
        case kCFNumberShortType:
            n->integer = *static_cast<const int16_t*>(value);
            break;
        case kCFNumberSInt32Type:
        case kCFNumberIntType:
            n->integer = *static_cast<const int32_t*>(value);
            break;
        case kCFNumberLongType:
            n->integer = *static_cast<const long*>(value);
            break;
        case kCFNumberSInt64Type:
        case kCFNumberLongLongType:
            n->integer = *static_cast<const long long*>(value);
            break;
        case kCFNumberFloat64Type:
        case kCFNumberDoubleType:
            n->isFloat = true;
            n->real = *static_cast<const double*>(value);
            break;
        default:
            delete n;
            return nullptr;
    }
    return n;
}

CFNumberType CFNumberGetType(CFNumberRef number) {
    auto* n = qnCFAs<QNCFNumber>(number, QNCFNumberType);
    return n ? n->kind : kCFNumberSInt64Type;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value) {
    auto* n = qnCFAs<QNCFNumber>(number, QNCFNumberType);
    if (!n || !value) return false;
    if (floatType(type)) return store(value, n->isFloat ? n->real : double(n->integer));
    long long v = n->integer;
    bool exact = true;
    if (n->isFloat) {
        v = (long long)n->real;
        // A fraction is cut toward zero: 3.7 leaves 3 in v, and since 3.0 differs from 3.7 the
        // call returns false with the 3 already written.
        exact = std::isfinite(n->real) && double(v) == n->real;
    }
    bool fits = false;
    switch (type) {
        case kCFNumberSInt16Type:
        case kCFNumberShortType:
            fits = storeInteger<int16_t>(value, v);
            break;
        case kCFNumberSInt32Type:
        case kCFNumberIntType:
            fits = storeInteger<int32_t>(value, v);
            break;
        case kCFNumberLongType:
            fits = storeInteger<long>(value, v);
            break;
        case kCFNumberSInt64Type:
        case kCFNumberLongLongType:
            fits = storeInteger<long long>(value, v);
            break;
        default:
            return false;
    }
    return fits && exact;
}

CFTypeID CFBooleanGetTypeID() { return QNCFBooleanType; }

// Created during static initialisation, so a static initialiser in another source file may still
// see null here.
const CFBooleanRef kCFBooleanTrue = new QNCFBoolean(true);
const CFBooleanRef kCFBooleanFalse = new QNCFBoolean(false);

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
    auto* b = qnCFAs<QNCFBoolean>(boolean, QNCFBooleanType);
    return b && b->value;
}

// 11323 days of 86400 seconds, from the start of 1970 to the start of 2001.
const CFTimeInterval kCFAbsoluteTimeIntervalSince1970 = 978307200.0;

CFTypeID CFDateGetTypeID() { return QNCFDateType; }

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at) { return new QNCFDate(at); }

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date) {
    auto* d = qnCFAs<QNCFDate>(date, QNCFDateType);
    // The fallback of 0 is also a valid time, so it does not prove a failure.
    return d ? d->at : 0;
}

}  // extern "C"
