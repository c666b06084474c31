#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Quenlo::QNIOByteOrder {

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
    if constexpr (sizeof(T) > 1 && (BigEndian != (std::endian::native == std::endian::big))) {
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
    if constexpr (sizeof(T) > 1 && (BigEndian != (std::endian::native == std::endian::big))) {
        bits = byteSwap(bits);
    }
    std::memcpy(bytes, &bits, sizeof(T));
}

}  // namespace Quenlo::QNIOByteOrder
