#pragma once

#include <cstdint>
#include <vector>

#include "QNStatus.h"

namespace Quenlo {

class QNIImage;

// Reads a named metadata blob of an image ("exif", "xmp", "iccprofile", "photoshop") whole, for
// the writers that carry blobs into their files.
class QNIMetadataBlobLoader {
public:
    QNIMetadataBlobLoader() = delete;

    // Appends the blob's bytes; found tells whether the image has the blob (absent: 0). The
    // blob's own failure or a failed seek is returned as it is, a size that cannot be had or a
    // short read as 1, memory running out as 8. The blob stream is closed in every case.
    static QNStatus load(const QNIImage& image, const char* name, std::vector<uint8_t>& bytes,
                         bool& found);
};

}  // namespace Quenlo
