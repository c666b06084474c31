// Byte streams from the host through the frame reader and the transcoder's command loop.
#include <cstdio>
#include <string>

#include "HostMessages.h"
#include "TranscoderDelegate.h"

using namespace Quenlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // fmemopen needs a writable buffer of at least one byte.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (FILE* input = fmemopen(bytes.data(), bytes.size(), "rb")) {
        FrameReader reader(input);
        std::string payload;
        while (reader.read(payload) != FrameReader::END) {
        }
        std::fclose(input);
    }
    if (FILE* input = fmemopen(bytes.data(), bytes.size(), "rb")) {
        TranscoderDelegate delegate;
        delegate.runMessageLoop(input);
        (void)delegate.getInterruptStatus();
        std::fclose(input);
    }
    return 0;
}
