#pragma once

#include <cstdint>

namespace Quenlo {

// Strip height of a stage built on QNIOverrideStripHeight.
class QNIOverrideStripHeightData {
protected:
    uint32_t m_stripHeight = 16;
};

}  // namespace Quenlo
