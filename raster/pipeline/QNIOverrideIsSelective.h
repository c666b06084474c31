#pragma once

#include "QNIOverrideIsSelectiveData.h"

namespace Quenlo {

// Answers isSelective from its own data.
template <class Base>
class QNIOverrideIsSelective : public Base, protected QNIOverrideIsSelectiveData {
public:
    using Base::Base;

    bool isSelective() const override { return m_selective; }
};

}  // namespace Quenlo
