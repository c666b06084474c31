/*
 * Zeroes memory through explicit_bzero, doing nothing for null or zero length.
 */
#include "QNSecureWipe.h"

#include <cstring>

namespace Quenlo {

void QNSecureWipe::wipe(void* bytes, size_t length) {
    if (bytes && length) explicit_bzero(bytes, length);
}

}  // namespace Quenlo
