#pragma once

#include <cstddef>
#include <cstdint>

namespace Quenlo {

// Bytes to hexadecimal and to a file-name-safe Base64 ("-" for 62, "." for 63, "_" as pad) and
// back. The caller provides an output area large enough; nothing writes a terminating zero.
class QNBinToXXX {
public:
    QNBinToXXX() = delete;

    // Two upper-case hexadecimal digits per byte.
    static void bin2hex(const uint8_t* begin, const uint8_t* end, char* out);
    // One byte per pair of hexadecimal digits (either case). A character that is not a
    // hexadecimal digit counts as 0; a last, unpaired character is ignored.
    static void hex2bin(const char* begin, const char* end, uint8_t* out);

    // Returns the number of characters written: 4 for every 3 bytes, the last group padded.
    static size_t encode64(const uint8_t* begin, const uint8_t* end, char* out);
    // Returns the number of bytes written. Trailing "_" and "=" are ignored; both the standard
    // and the file-name-safe alphabet are accepted. Any other character, or a pad character
    // before the end, counts as 0.
    static size_t decode64(const char* begin, const char* end, uint8_t* out);
};

}  // namespace Quenlo
