#pragma once

#include <cstdint>
#include <vector>

#include "J2KCodestream.h"
#include "J2KInputBox.h"
#include "QNStatus.h"

namespace Quenlo {

class QNIOStreamInf;

enum J2KFileFormat { J2K_NOT_JPEG2000 = 0, J2K_RAW_CODESTREAM = 1, J2K_JP2_FAMILY = 2 };

// File-type detection and the box reads shared by the reader's parts.
class J2KUtils {
public:
    J2KUtils() = delete;

    // UUID of the box holding the classical metadata block.
    static const unsigned char qni_uuid[16];

    // The stream's position is unchanged when the type is recognised.
    static QNStatus determineFileType(QNIOStreamInf& stream, J2KFileFormat& type);
    // Largest rows times largest columns of the components: the pixels behind a byte limit.
    static int64_t get_bpp_dims(const J2KKit::J2KCodestreamParams& siz);
    // The rest of the box's content as a new array (delete[] by the caller; 8 bytes when empty).
    static QNStatus readBoxBytes(J2KKit::J2KInputBox& box, unsigned char*& bytes,
                                 unsigned int& length);
    // The same into a vector (8 when memory runs out).
    static QNStatus readBoxBytes(J2KKit::J2KInputBox& box, std::vector<unsigned char>& bytes);
    // The content after the UUID of the first top-level "uuid" box with that UUID.
    static QNStatus readUuidBox(J2KKit::J2KByteSource* family, int64_t familyLength,
                                const unsigned char* uuid, unsigned char*& bytes,
                                unsigned int& length);
    // 50910, with the box type as context, for a box that cannot be opened or read.
    static QNStatus boxFault(uint32_t boxType);
};

}  // namespace Quenlo
