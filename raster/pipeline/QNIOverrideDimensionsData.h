#pragma once

#include <cstdint>

#include "QNStatus.h"

namespace Quenlo {

// Width and height at magnification 1 of a stage built on QNIOverrideDimensions.
class QNIOverrideDimensionsData {
public:
    QNStatus setDimensions(uint32_t width, uint32_t height) {
        m_width = width;
        m_height = height;
        return QN_STS_SUCCESS;
    }

protected:
    uint32_t m_width = 0;
    uint32_t m_height = 0;
};

}  // namespace Quenlo
