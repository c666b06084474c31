/*
 * Defines the object types that the layer's opaque references point to. They share the base
 * QNCFObject, whose type id lets qnCFAs turn an untyped reference back into a concrete object. The
 * generic calls reach type-specific equality, hashing and cleanup through its virtual methods.
 */
#pragma once

// The objects behind the layer's references; private to the layer.

#include <array>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "QNCFLayer.h"

// Ids count up from 7 to 14 in this order. None is 0, which CFGetTypeID returns for null.
enum : CFTypeID {
    QNCFStringType = 7,
    QNCFNumberType,
    QNCFBooleanType,
    QNCFDateType,
    QNCFArrayType,
    QNCFDictionaryType,
    QNCFUUIDType,
    QNCFURLType,
};

struct QNCFObject {
    explicit QNCFObject(CFTypeID type, bool immortal = false);
    virtual ~QNCFObject();
    // Copying is barred because an object's identity and count belong to one address.
    QNCFObject(const QNCFObject&) = delete;
    QNCFObject& operator=(const QNCFObject&) = delete;

    // Identity is the default: a type that overrides neither method, such as QNCFURL, equals just
    // itself.
    virtual bool equals(const QNCFObject& other) const { return this == &other; }
    virtual CFHashCode hash() const { return CFHashCode(this); }

    const CFTypeID type;
    const bool immortal;
    // Starts at 1, the reference that the creating call hands to its caller.
    std::atomic<long> count{1};
};

// The object behind a reference when it is of the type, else null.
template <class T>
const T* qnCFAs(CFTypeRef ref, CFTypeID type) {
    // Null is tested before type is read; the downcast happens after the id has matched.
    auto* object = static_cast<const QNCFObject*>(ref);
    return object && object->type == type ? static_cast<const T*>(object) : nullptr;
}

struct QNCFString : QNCFObject {
    explicit QNCFString(std::string utf8, bool immortal = false)
        : QNCFObject(QNCFStringType, immortal), text(std::move(utf8)) {}
    bool equals(const QNCFObject& other) const override;
    CFHashCode hash() const override;
    std::string text;
};

struct QNCFNumber : QNCFObject {
    QNCFNumber() : QNCFObject(QNCFNumberType) {}
    bool equals(const QNCFObject& other) const override;
    CFHashCode hash() const override;
    CFNumberType kind = kCFNumberSInt64Type;
    // Selects the valid field: real when true, integer when false. The other keeps its zero.
    bool isFloat = false;
    long long integer = 0;
    double real = 0;
};

struct QNCFBoolean : QNCFObject {
    // Passes true for immortal, so the two shared booleans survive unbalanced releases.
    explicit QNCFBoolean(bool v) : QNCFObject(QNCFBooleanType, true), value(v) {}
    bool value;
};

struct QNCFDate : QNCFObject {
    explicit QNCFDate(CFAbsoluteTime t) : QNCFObject(QNCFDateType), at(t) {}
    bool equals(const QNCFObject& other) const override;
    CFAbsoluteTime at;
};

struct QNCFArray : QNCFObject {
    QNCFArray() : QNCFObject(QNCFArrayType) {}
    ~QNCFArray() override;
    bool equals(const QNCFObject& other) const override;
    std::vector<CFTypeRef> values;
};

struct QNCFDictionary : QNCFObject {
    QNCFDictionary() : QNCFObject(QNCFDictionaryType) {}
    ~QNCFDictionary() override;
    bool equals(const QNCFObject& other) const override;
    const std::pair<CFTypeRef, CFTypeRef>* find(CFTypeRef key) const;
    std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;
};

struct QNCFUUID : QNCFObject {
    QNCFUUID(const std::array<uint8_t, 16>& b, bool immortal)
        : QNCFObject(QNCFUUIDType, immortal), bytes(b) {}
    bool equals(const QNCFObject& other) const override;
    CFHashCode hash() const override;
    std::array<uint8_t, 16> bytes;
};

struct QNCFURL : QNCFObject {
    QNCFURL() : QNCFObject(QNCFURLType) {}
    ~QNCFURL() override;
    std::string path;
    // An owned reference, retained when the URL is created and released by its destructor; null
    // when there is no base.
    CFURLRef base = nullptr;
};
