#pragma once

#include <cstdint>

namespace Quenlo {

// What a read of a scene did to the image's pixels, as getModifications reports it; the record
// "IMAGE::MODIFICATIONS" stores each bit as the word in the comment (0 alone as "LOSSLESS").
constexpr uint32_t QNI_MOD_UNKNOWN = 1;                   // "UNKNOWN"
constexpr uint32_t QNI_MOD_COMPRESSED = 2;                // "COMPRESSED"
constexpr uint32_t QNI_MOD_CROPPED = 4;                   // "CROPPED"
constexpr uint32_t QNI_MOD_EMBEDDED = 8;                  // "EMBEDDED"
constexpr uint32_t QNI_MOD_SCALED = 16;                   // "SCALED"
constexpr uint32_t QNI_MOD_MASKED = 32;                   // "MASKED"
constexpr uint32_t QNI_MOD_INTERPRETED_ALPHA = 64;        // "INTERPRETED-ALPHA"
constexpr uint32_t QNI_MOD_REORDERED_BANDS = 128;         // "REORDERED-BANDS"
constexpr uint32_t QNI_MOD_TRANSFORMED_COLORSPACE = 256;  // "TRANSFORMED-COLORSPACE"
constexpr uint32_t QNI_MOD_CHANGED_DATATYPE = 512;        // "CHANGED-DATATYPE"
constexpr uint32_t QNI_MOD_ALTERED_COLOR = 1024;          // "ALTERED-COLOR"
constexpr uint32_t QNI_MOD_MOSAICKED = 2048;              // "MOSAICKED"
constexpr uint32_t QNI_MOD_REPROJECTED = 4096;            // "REPROJECTED"
constexpr uint32_t QNI_MOD_WATERMARKED = 8192;            // "WATERMARKED"
constexpr uint32_t QNI_MOD_OVERLAID = 16384;              // "OVERLAID"
constexpr uint32_t QNI_MOD_COMPRESSED_PER_BAND = 32768;   // "COMPRESSED-PER-BAND"
constexpr uint32_t QNI_MOD_QUANTIZED = 65536;             // "QUANTIZED"
constexpr uint32_t QNI_MOD_OPAQUE_ALPHA = 131072;         // "OPAQUE-ALPHA"

}  // namespace Quenlo
