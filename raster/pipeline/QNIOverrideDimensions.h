#pragma once

#include "QNIOverrideDimensionsData.h"

namespace Quenlo {

// Answers getWidth and getHeight from its own data (getDimsAtMag stays the base's).
template <class Base>
class QNIOverrideDimensions : public Base, protected QNIOverrideDimensionsData {
public:
    using Base::Base;

    uint32_t getWidth() const override { return m_width; }
    uint32_t getHeight() const override { return m_height; }
};

}  // namespace Quenlo
