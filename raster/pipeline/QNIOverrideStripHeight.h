#pragma once

#include "QNIOverrideStripHeightData.h"
#include "QNStatus.h"

namespace Quenlo {

// Keeps the stage's own strip height instead of its previous stage's.
template <class Base>
class QNIOverrideStripHeight : public Base, protected QNIOverrideStripHeightData {
public:
    using Base::Base;

    uint32_t getStripHeight() const override { return m_stripHeight; }
    QNStatus setStripHeight(uint32_t rows) override {
        m_stripHeight = rows;
        return QN_STS_SUCCESS;
    }
};

}  // namespace Quenlo
