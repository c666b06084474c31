// libFuzzer target for the text conversions: Base64 and hex both ways, and UTF-8, UTF-16 and
// UTF-32 into each other, strict and lenient. What encodes must decode to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ConvertUTF.h"
#include "QNBinToXXX.h"

using namespace Quenlo;

namespace {

template <typename From, typename To, typename Convert>
void convert(const std::vector<From>& in, Convert conv, ConversionFlags flags) {
    std::vector<To> out(in.size() * 4 + 4);
    const From* source = in.data();
    To* target = out.data();
    conv(&source, in.data() + in.size(), &target, out.data() + out.size(), flags);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* end = data + size;
    // Base64 and hex of the bytes, and back.
    std::vector<char> text(size * 2 + 8);
    const size_t n64 = QNBinToXXX::encode64(data, end, text.data());
    std::vector<uint8_t> back(size + 8);
    if (QNBinToXXX::decode64(text.data(), text.data() + n64, back.data()) != size ||
        std::memcmp(back.data(), data, size) != 0) {
        __builtin_trap();
    }
    QNBinToXXX::bin2hex(data, end, text.data());
    QNBinToXXX::hex2bin(text.data(), text.data() + 2 * size, back.data());
    if (std::memcmp(back.data(), data, size) != 0) {
        __builtin_trap();
    }
    // The bytes taken as text of either alphabet.
    std::vector<uint8_t> decoded(size + 8);
    QNBinToXXX::decode64(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(end),
                         decoded.data());
    QNBinToXXX::hex2bin(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(end),
                        decoded.data());

    // The bytes as UTF-8, UTF-16 and UTF-32 units.
    const std::vector<UTF8> utf8(data, end);
    std::vector<UTF16> utf16(size / 2);
    if (!utf16.empty()) std::memcpy(utf16.data(), data, utf16.size() * 2);
    std::vector<UTF32> utf32(size / 4);
    if (!utf32.empty()) std::memcpy(utf32.data(), data, utf32.size() * 4);
    for (ConversionFlags flags : {strictConversion, lenientConversion}) {
        convert<UTF8, UTF16>(utf8, ConvertUTF8toUTF16, flags);
        convert<UTF8, UTF32>(utf8, ConvertUTF8toUTF32, flags);
        convert<UTF16, UTF8>(utf16, ConvertUTF16toUTF8, flags);
        convert<UTF16, UTF32>(utf16, ConvertUTF16toUTF32, flags);
        convert<UTF32, UTF8>(utf32, ConvertUTF32toUTF8, flags);
        convert<UTF32, UTF16>(utf32, ConvertUTF32toUTF16, flags);
    }
    isLegalUTF8Sequence(utf8.data(), utf8.data() + utf8.size());
    return 0;
}
