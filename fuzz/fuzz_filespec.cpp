// libFuzzer target for file specs: paths from UTF-8, UTF-16 and UTF-32 components, and the
// path operations (dirname, basename, suffixes, joining, comparison, the encoded forms).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QNFileSpec.h"

using namespace Quenlo;

namespace {

// The results are dropped, as only a crash or a sanitizer report counts here; no result is
// compared with an expected one.
void exercise(const QNFileSpec& spec) {
    spec.n_str();
    spec.w_str();
    spec.empty();
    spec.absolute();
    const QNFileSpec dir = spec.dirname();
    spec.basename();
    spec.getSuffix();
    spec.getPrefixLength();
    const QNFileSpec replaced = spec.replaceSuffix("tfw");
    const QNFileSpec removed = spec.removeSuffix();
    // Joins the folder with the whole spec, not its basename, so an absolute path also arrives as
    // the second component.
    const QNFileSpec joined(dir, spec);
    (void)(joined < spec);
    (void)(replaced == removed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string text = fuzzsupport::textAfterFirstByte(data, size);
    // Cases 0 and 1 use the text cut at its first NUL; cases 2 and 3 take the raw bytes, because
    // zero bytes are ordinary inside wider units.
    switch (data[0] % 4) {
        case 0:
            exercise(QNFileSpec(text.c_str(), QNFileSpec::UTF8));
            break;
        case 1: {
            // Five bytes split into two and three. The cut ignores character boundaries, so a
            // multi-byte sequence may be torn across the components.
            const size_t half = text.size() / 2;
            const std::string a = text.substr(0, half);
            const std::string b = text.substr(half);
            exercise(QNFileSpec(a.c_str(), b.c_str(), QNFileSpec::NATIVE));
            break;
        }
        case 2: {
            // Units of the bytes after the first, up to a terminating 0.
            std::vector<uint16_t> units((size - 1) / 2 + 1, 0);
            // Copied bytewise because data + 1 need not be aligned for the unit type. With size 6,
            // five bytes remain: two units are copied, the odd byte is dropped, and the third
            // element stays 0.
            std::memcpy(units.data(), data + 1, (size - 1) / 2 * 2);
            units.back() = 0;
            exercise(QNFileSpec(units.data()));
            break;
        }
        default: {
            // The same rounding with wchar_t units: where they are four bytes wide, size 10 leaves
            // nine bytes, giving two units and the terminator.
            std::vector<wchar_t> units((size - 1) / sizeof(wchar_t) + 1, 0);
            std::memcpy(units.data(), data + 1, (size - 1) / sizeof(wchar_t) * sizeof(wchar_t));
            units.back() = 0;
            exercise(QNFileSpec(units.data()));
            break;
        }
    }
    return 0;
}
