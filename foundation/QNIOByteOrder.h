#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "QNIOStreamInf.h"

namespace Quenlo::QNIOByteOrder {

constexpr bool kHostBigEndian = std::endian::native == std::endian::big;

template <typename U>
inline U byteSwap(U value) {
    if constexpr (sizeof(U) == 2) {
        return static_cast<U>(__builtin_bswap16(value));
    } else if constexpr (sizeof(U) == 4) {
        return static_cast<U>(__builtin_bswap32(value));
    } else {
        return static_cast<U>(__builtin_bswap64(value));
    }
}

// The unsigned integer of the same width as T, through which floats travel as bit patterns.
template <typename T>
using Bits =
    std::conditional_t<sizeof(T) == 1, uint8_t,
                       std::conditional_t<sizeof(T) == 2, uint16_t,
                                          std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;

// Converts between the bytes of a field in the given byte order and a host value.
template <bool BigEndian, typename T>
inline T fromBytes(const uint8_t* bytes) {
    Bits<T> bits;
    std::memcpy(&bits, bytes, sizeof(T));
    if constexpr (sizeof(T) > 1 && (BigEndian != kHostBigEndian)) {
        bits = byteSwap(bits);
    }
    T value;
    std::memcpy(&value, &bits, sizeof(T));
    return value;
}

template <bool BigEndian, typename T>
inline void toBytes(T value, uint8_t* bytes) {
    Bits<T> bits;
    std::memcpy(&bits, &value, sizeof(T));
    if constexpr (sizeof(T) > 1 && (BigEndian != kHostBigEndian)) {
        bits = byteSwap(bits);
    }
    std::memcpy(bytes, &bits, sizeof(T));
}

// Converts `count` values of T between the given byte order and the host's, in place.
template <bool BigEndian, typename T>
inline void convertArray(T* values, size_t count) {
    if constexpr (sizeof(T) > 1 && (BigEndian != kHostBigEndian)) {
        auto* bytes = reinterpret_cast<uint8_t*>(values);
        for (size_t i = 0; i < count; ++i) {
            Bits<T> bits;
            std::memcpy(&bits, bytes + i * sizeof(T), sizeof(T));
            bits = byteSwap(bits);
            std::memcpy(bytes + i * sizeof(T), &bits, sizeof(T));
        }
    } else {
        (void)values;
        (void)count;
    }
}

// Byte order known only at run time, as in formats that name their own (TIFF).

inline bool needsSwap(bool bigEndian) { return bigEndian != kHostBigEndian; }

// Reverses the bytes of every `unit`-byte value of the block (units of 2, 4 or 8; others leave
// it alone); a tail shorter than a unit stays as it is.
inline void swapUnits(void* data, size_t bytes, unsigned unit) {
    auto* p = static_cast<uint8_t*>(data);
    const size_t n = unit > 1 ? bytes / unit : 0;
    switch (unit) {
        case 2:
            convertArray<!kHostBigEndian>(reinterpret_cast<uint16_t*>(p), n);
            break;
        case 4:
            convertArray<!kHostBigEndian>(reinterpret_cast<uint32_t*>(p), n);
            break;
        case 8:
            convertArray<!kHostBigEndian>(reinterpret_cast<uint64_t*>(p), n);
            break;
        default:
            break;
    }
}

// An unsigned number of `width` bytes (1 to 8) in the given order.
inline uint64_t unsignedFromBytes(const uint8_t* bytes, unsigned width, bool bigEndian) {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        const unsigned shift = 8 * (bigEndian ? width - 1 - i : i);
        value |= static_cast<uint64_t>(bytes[i]) << shift;
    }
    return value;
}

inline void unsignedToBytes(uint64_t value, unsigned width, bool bigEndian, uint8_t* bytes) {
    for (unsigned i = 0; i < width; ++i) {
        const unsigned shift = 8 * (bigEndian ? width - 1 - i : i);
        bytes[i] = static_cast<uint8_t>(value >> shift);
    }
}

// Reads or writes one unsigned number of `width` bytes (1 to 8); false on a short transfer.
inline bool readUnsigned(QNIOStreamInf& stream, bool bigEndian, unsigned width, uint64_t& value) {
    uint8_t bytes[8];
    if (width > sizeof bytes || stream.read(bytes, width) != width) return false;
    value = unsignedFromBytes(bytes, width, bigEndian);
    return true;
}

inline bool writeUnsigned(QNIOStreamInf& stream, bool bigEndian, unsigned width, uint64_t value) {
    uint8_t bytes[8];
    if (width > sizeof bytes) return false;
    unsignedToBytes(value, width, bigEndian, bytes);
    return stream.write(bytes, width) == width;
}

}  // namespace Quenlo::QNIOByteOrder
