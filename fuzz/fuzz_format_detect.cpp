// libFuzzer target for format detection: the input's first byte picks a suffix, the rest is the
// file's content (sniffed for NITF, XML and the image signatures) and, as text, a keyword and a
// format name.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "FuzzReaderSupport.h"
#include "FuzzSupport.h"
#include "QNFileSpec.h"
#include "QNIFormatUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const suffixes[] = {"xml", "toc", "xyz", "tif", "raw", "mos", "null", "txt"};
    const char* suffix = suffixes[size ? data[0] % 8 : 0];
    const std::string path =
        fuzzsupport::writeTemp(size ? data + 1 : data, size ? size - 1 : 0, suffix);
    if (path.empty()) return 0;
    const Quenlo::QNFileSpec spec(path.c_str());
    const Quenlo::QNIImageFormat guessed = Quenlo::QNIFormatUtils::guessFormat(spec);
    if (Quenlo::QNIFormatUtils::getName(guessed) == nullptr) __builtin_trap();
    const Quenlo::QNIImageFormat sniffed = Quenlo::QNIFormatUtils::sniffFormat(spec);
    if (Quenlo::QNIFormatUtils::getName(sniffed) == nullptr) __builtin_trap();
    // A format the first bytes announce has a name to show.
    if (sniffed != Quenlo::QNI_FORMAT_INVALID && !Quenlo::QNIFormatUtils::sniffName(spec))
        __builtin_trap();
    const std::string text = fuzzsupport::textAfterFirstByte(data, size);
    (void)Quenlo::QNIFormatUtils::getFormatFromCmdLine(spec, text.c_str());
    (void)Quenlo::QNIFormatUtils::getFormat(text.c_str());
    (void)Quenlo::QNIFormatUtils::hasMatch(data, size, text.c_str());
    std::remove(path.c_str());
    return 0;
}
