#pragma once

#include <cstdint>

namespace Quenlo {

// Kind of the lock of a QG3/QG4 image, one byte in the security packet.
enum QG3LockType : int32_t {
    QG3_LOCK_NONE = 0,
    QG3_LOCK_IMAGE = 1,  // one key for the whole image
    QG3_LOCK_SCALE = 2,  // one key per scale over a range of scales
    QG3_LOCK_SCENE = 3,  // one key per scale for the planes supporting a scene rectangle
};

}  // namespace Quenlo
