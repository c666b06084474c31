#pragma once

// The inverse lifting steps of one wavelet level over a kernel type. A step runs over a low-pass
// array s of ns samples and a high-pass array d of nd samples and reads up to two samples
// beyond them on either side (the padding), which the caller fills with the extension.
// Integer steps wrap in the kernel width and shift arithmetically; SINT16 forms the weighted
// sum in 16 bits and adds the rounding constant without further loss.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Base.h"

namespace Quenlo {

template <class T>
class InverseWavelet {
public:
    using Step = void (*)(T* s, size_t ns, T* d, size_t nd);

    // The steps of a transform's wavelet kind (null for none): 40007 "unkown wavelet type" for a
    // transform outside the table, 40007 "unkown datatype" for a type T the kernel has not.
    static void getSteps(uint32_t transform, Step& predict, Step& update);

    static void update1(T* s, size_t ns, T* d, size_t) {
        for (ptrdiff_t k = 0; k < ptrdiff_t(ns); ++k)
            s[k] = sub(s[k], round(add(d[k - 1], d[k]), 2, 2));
    }
    static void predict1(T* s, size_t, T* d, size_t nd) {
        for (ptrdiff_t k = 0; k < ptrdiff_t(nd); ++k)
            d[k] = add(d[k], round(add(s[k], s[k + 1]), 0, 1));
    }
    static void update3(T* s, size_t ns, T* d, size_t) {
        for (ptrdiff_t k = 0; k < ptrdiff_t(ns); ++k) {
            if constexpr (std::is_floating_point_v<T>) {
                s[k] -= (T(9) * (d[k - 1] + d[k]) - (d[k - 2] + d[k + 1])) * T(0.03125);
            } else {
                const T w = sub(sub(nine(add(d[k - 1], d[k])), d[k - 2]), d[k + 1]);
                s[k] = sub(s[k], round(w, 30, 5));
            }
        }
    }
    static void predict3(T* s, size_t, T* d, size_t nd) {
        for (ptrdiff_t k = 0; k < ptrdiff_t(nd); ++k) {
            if constexpr (std::is_floating_point_v<T>) {
                d[k] += (T(9) * (s[k] + s[k + 1]) - (s[k - 1] + s[k + 2])) * T(0.0625);
            } else {
                const T w = sub(sub(nine(add(s[k], s[k + 1])), s[k - 1]), s[k + 2]);
                d[k] = add(d[k], round(w, 14, 4));
            }
        }
    }

private:
    template <class V, bool Integral = std::is_integral_v<V>>
    struct Unsigned {
        using type = V;
    };
    template <class V>
    struct Unsigned<V, true> {
        using type = std::make_unsigned_t<V>;
    };
    // The integer steps wrap in the kernel width.
    using Wide = typename Unsigned<T>::type;

    static T add(T a, T b) {
        if constexpr (std::is_floating_point_v<T>)
            return a + b;
        else
            return T(Wide(Wide(a) + Wide(b)));
    }
    static T sub(T a, T b) {
        if constexpr (std::is_floating_point_v<T>)
            return a - b;
        else
            return T(Wide(Wide(a) - Wide(b)));
    }
    static T nine(T a) { return T(Wide(Wide(a) * Wide(9))); }
    // (sum + c) >> shift for integers; the float steps scale by 2^-shift after their sums.
    static T round(T sum, int c, int shift) {
        if constexpr (std::is_floating_point_v<T>) {
            (void)c;
            return sum * (shift == 1 ? T(0.5) : T(0.25));
        } else if constexpr (sizeof(T) == 2) {
            return T((int32_t(sum) + c) >> shift);
        } else {
            return T(T(Wide(Wide(sum) + Wide(c))) >> shift);
        }
    }
};

extern template class InverseWavelet<int16_t>;
extern template class InverseWavelet<int32_t>;
extern template class InverseWavelet<int64_t>;
extern template class InverseWavelet<float>;
extern template class InverseWavelet<double>;

}  // namespace Quenlo
