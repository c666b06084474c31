/*
 * Stateless size, swap and access rules that let one code path handle classic and BigTIFF records.
 */
#pragma once

// Layout rules of TIFF directories shared by the reading and writing code.

#include <cstdint>
#include <cstring>

#include "QNIIFD.h"

namespace Quenlo::QNIIFDLayout {

constexpr uint32_t kChunk = 1u << 20;

// Values up to this size sit in the record itself: three SHORTs, 6 bytes, are inline in BigTIFF
// but out of line in classic.
inline unsigned inlineCapacity(bool bigTIFF) { return bigTIFF ? 8 : 4; }
inline unsigned recordSize(bool bigTIFF) { return bigTIFF ? 20 : 12; }

// Unit whose bytes are reversed between byte orders.
inline unsigned swapUnit(unsigned type) {
    switch (type) {
        case QNIIFD::TYPE_SHORT:
        case QNIIFD::TYPE_SSHORT:
            return 2;
        case QNIIFD::TYPE_LONG:
        case QNIIFD::TYPE_SLONG:
        // Two 4-byte numbers, swapped separately; a unit of 8 would also exchange numerator and
        // denominator.
        case QNIIFD::TYPE_RATIONAL:
        case QNIIFD::TYPE_SRATIONAL:
        case QNIIFD::TYPE_FLOAT:
        case QNIIFD::TYPE_IFD:
            return 4;
        case QNIIFD::TYPE_DOUBLE:
        case QNIIFD::TYPE_LONG8:
        case QNIIFD::TYPE_SLONG8:
        case QNIIFD::TYPE_IFD8:
            return 8;
        default:
            return 1;
    }
}

// Copies bytes, so `data` needs no alignment; the index is unchecked, hence readSubIFD first
// requires a count of 1.
template <typename T>
T valueAt(const uint8_t* data, uint64_t index) {
    T value;
    std::memcpy(&value, data + index * sizeof(T), sizeof(T));
    return value;
}

inline bool isPointerTag(unsigned tag) {
    return tag == QNIIFD::TAG_EXIF_IFD || tag == QNIIFD::TAG_GPS_IFD ||
           tag == QNIIFD::TAG_INTEROPERABILITY_IFD;
}

}  // namespace Quenlo::QNIIFDLayout
