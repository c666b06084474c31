/*
 * Copies the caller's block into the box's own vector; a null pointer or a length of 0 or less
 * leaves it empty.
 */
#include "GeoTiffMDBox.h"

#include <new>

#include "QNUtilException.h"

namespace Quenlo {

GeoTiffMDBox::GeoTiffMDBox(const unsigned char* data, int length) {
    try {
        if (data != nullptr && length > 0) m_data.assign(data, data + length);
    } catch (const std::bad_alloc&) {
        throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    }
}

}  // namespace Quenlo
