#pragma once

#include <cstdint>

namespace Quenlo {

// Distortion removed by one coded bit, for the encoder's plane distortion estimates: [0] the
// band weight, [1 + a] a coefficient becoming significant with the seven magnitude bits a below
// its new bit, [129 + a] a refinement bit with a the current bit and the six bits below it.
class MSE_LUT {
public:
    static constexpr int kSize = 257;
    static constexpr int kSignificance = 1;
    static constexpr int kRefinement = 129;

    MSE_LUT();

    float& operator[](int i) { return m_values[i]; }
    float operator[](int i) const { return m_values[i]; }

    // How much one unit of a subband's coefficients weighs in the image.
    static float band_weight(uint8_t subband);

private:
    float m_values[kSize];
};

}  // namespace Quenlo
