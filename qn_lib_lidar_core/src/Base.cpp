/*
 * Implements checked allocation, the release of counted objects, data type names and box overlap.
 * The string copies allocate through XALLOC and so fail as it does, with errno set to ENOMEM
 * before the throw. Both name lookups scan one table, so an entry added there works in both
 * directions.
 */
#include "Base.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Quenlo {

void* XALLOC(size_t size) {
    // malloc(0) may return null, which would pass for a failure, so a size of 0 asks for one byte.
    void* block = std::malloc(size ? size : 1);
    if (!block) {
        errno = ENOMEM;
        throw QN_OS_ERROR();
    }
    return block;
}

void* XREALLOC(void* pointer, size_t size) {
    // When realloc fails the old block stays valid, so the caller still owns `pointer` after the
    // throw.
    void* block = std::realloc(pointer, size ? size : 1);
    if (!block) {
        errno = ENOMEM;
        throw QN_OS_ERROR();
    }
    return block;
}

void XDEALLOC(void* pointer) { std::free(pointer); }

char* STRDUP(const char* text) {
    if (!text) return nullptr;
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(XALLOC(length + 1));
    std::memcpy(copy, text, length + 1);
    return copy;
}

char* STRDUP(const char* text, size_t maxLength) {
    if (!text) return nullptr;
    // strnlen stops at maxLength, so an unterminated text of that length is fine: "abcdef" with 3
    // gives "abc".
    const size_t length = strnlen(text, maxLength);
    char* copy = static_cast<char*>(XALLOC(length + 1));
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

Object::~Object() = default;

int32_t Object::release() const {
    // fetch_sub yields the count before the decrement. The result is kept in a local because the
    // member is gone after the delete.
    const int32_t count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete this;
    return count;
}

namespace {

struct NamedType {
    DataType type;
    const char* name;
};

constexpr NamedType kTypeNames[] = {
    {DATATYPE_INVALID, "INVALID"}, {DATATYPE_UINT8, "UINT8"},     {DATATYPE_SINT8, "SINT8"},
    {DATATYPE_UINT16, "UINT16"},   {DATATYPE_SINT16, "SINT16"},   {DATATYPE_UINT32, "UINT32"},
    {DATATYPE_SINT32, "SINT32"},   {DATATYPE_FLOAT32, "FLOAT32"}, {DATATYPE_UINT64, "UINT64"},
    {DATATYPE_SINT64, "SINT64"},   {DATATYPE_FLOAT64, "FLOAT64"}};

// A source from 0 to 10 and a query from 5 to 20 share 5 to 10, which gives 0.5.
double axisFactor(double smin, double smax, double qmin, double qmax) {
    if (qmin >= qmax) return 1;
    if (smin >= smax) return 1;
    const double width = smax - smin;
    // Dividing by an infinite width would give 0 or NaN.
    if (width == Bounds::kInf) return 1;
    const double lo = std::max(smin, qmin);
    const double hi = std::min(smax, qmax);
    if (lo >= hi) return 0;
    return (hi - lo) / width;
}

}  // namespace

const char* DataTypeUtils::toString(DataType type) {
    for (const NamedType& entry : kTypeNames)
        if (entry.type == type) return entry.name;
    return "UNKNOWN";
}

DataType DataTypeUtils::toDataType(const char* name) {
    if (!name) return DATATYPE_INVALID;
    for (const NamedType& entry : kTypeNames)
        if (strcasecmp(entry.name, name) == 0) return entry.type;
    return DATATYPE_INVALID;
}

const Bounds& Bounds::Huge() {
    // A function-local static is built once, thread-safely.
    static const Bounds huge{-kInf, kInf, -kInf, kInf, -kInf, kInf};
    return huge;
}

double Bounds::overlapFraction(const Bounds& source, const Bounds& query) {
    // The axes multiply: halves in x and y with z wholly inside give 0.25, and one disjoint axis
    // makes the result 0.
    return axisFactor(source.xmin, source.xmax, query.xmin, query.xmax) *
           axisFactor(source.ymin, source.ymax, query.ymin, query.ymax) *
           axisFactor(source.zmin, source.zmax, query.zmin, query.zmax);
}

}  // namespace Quenlo
