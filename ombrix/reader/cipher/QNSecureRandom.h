#pragma once

#include <cstddef>
#include <cstdint>

#include "QNStatus.h"

namespace Quenlo {

// Random key bytes from the operating system's generator.
class QNSecureRandom {
public:
    QNSecureRandom() = delete;

    // Fills `length` bytes with values 0 to 254 (a drawn 255 is drawn again, since stored keys
    // never hold it). 0, or 4100 when the system cannot supply random bytes.
    static QNStatus fillKeyBytes(uint8_t* bytes, size_t length);
};

}  // namespace Quenlo
