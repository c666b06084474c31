#pragma once

#include "QNIOverrideMagnificationData.h"

namespace Quenlo {

// Answers getMinMagnification and getMaxMagnification from its own data.
template <class Base>
class QNIOverrideMagnification : public Base, protected QNIOverrideMagnificationData {
public:
    using Base::Base;

    double getMinMagnification() const override { return m_minMagnification; }
    double getMaxMagnification() const override { return m_maxMagnification; }
};

}  // namespace Quenlo
