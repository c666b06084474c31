#pragma once

#include <cstddef>

namespace Quenlo {

// The one way key material leaves memory: keys, key schedules, passwords and the texts derived
// from them are overwritten with zeros before their memory is freed or reused. The write is not
// optimised away even when the memory is never read again.
class QNSecureWipe {
public:
    QNSecureWipe() = delete;

    static void wipe(void* bytes, size_t length);
};

}  // namespace Quenlo
