#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "QNStatus.h"
#include "TIFFResolutionUnit.h"

namespace Quenlo {

class QNIImage;

// The application markers a JPEG file of this library carries, built once for both sample
// precisions: the JFIF segment with the print density, the EXIF block (APP1, pruned to one
// marker, the print resolution folded in), the XMP packet (APP1, wrapped once) and the ICC
// profile (APP2, in as many chunks as it needs).
class JpegMarkers {
public:
    struct Marker {
        uint8_t code;  // 0xE0 + n for APPn
        std::vector<uint8_t> payload;
    };

    // The print density of the image's metadata, as JFIF holds it.
    struct Density {
        bool found = false;
        uint16_t x = 1;
        uint16_t y = 1;
        uint8_t jfifUnit = 0;  // 0 none, 1 per inch, 2 per centimetre
        float exifX = 0;
        float exifY = 0;
        TIFFResolutionUnit exifUnit = QN_TIFF_RESUNIT_UNKNOWN;
    };

    static constexpr uint8_t APP0 = 0xE0;
    static constexpr uint8_t APP1 = 0xE1;
    static constexpr uint8_t APP2 = 0xE2;
    // Payload bytes a marker segment holds (its length field counts itself).
    static constexpr size_t MAX_PAYLOAD = 65533;
    static constexpr size_t EXIF_HEADER_SIZE = 6;
    static constexpr size_t EXIF_CAPACITY = MAX_PAYLOAD - EXIF_HEADER_SIZE;
    static constexpr size_t XMP_MAX_PAYLOAD = 65532;
    static constexpr size_t ICC_CHUNK = 65519;
    static constexpr size_t ICC_MAX_PROFILE = 255 * ICC_CHUNK;

    JpegMarkers() = delete;

    static Density getDensity(const QNIImage& image);
    // The 14-byte JFIF 1.01 APP0 payload.
    static std::vector<uint8_t> jfifPayload(const Density& density);

    // The EXIF, XMP and ICC markers of the image's blobs, in that order. A blob that does not
    // fit its markers is left out; one that cannot be read fails with the blob's status.
    static QNStatus collect(const QNIImage& image, const Density& density,
                            std::vector<Marker>& markers);

    // The steps of collect, over blob bytes.
    static QNStatus addExif(std::vector<uint8_t>& blob, const Density& density,
                            std::vector<Marker>& markers);
    // 1 (with the reason as context) when the packet is not well-formed XML.
    static QNStatus addXmp(std::vector<uint8_t>& blob, std::vector<Marker>& markers);
    static void addIcc(const std::vector<uint8_t>& profile, std::vector<Marker>& markers);
};

}  // namespace Quenlo
