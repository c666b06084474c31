// libFuzzer target for the metadata box parser: it reads only within the given length, and a
// box it parses writes back to as many bytes as it says.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "MDBox.h"

using namespace Quenlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> input(data, data + size);
    MDBox box;
    const int result = box.ReadMDBox(input.data(), unsigned(input.size()));
    double xRes, yRes, xRot, yRot, x, y;
    box.GetGeoData(xRes, yRes, xRot, yRot, x, y);
    int length = 0;
    char* payload = nullptr;
    box.GetUserMetadata(length, payload);
    box.GetCmdLineMetadata(length, payload);
    if (result == 0) {
        std::vector<unsigned char> out(box.GetMDBoxLen());
        unsigned written = 0;
        box.WriteMDBox(out.data(), written);
        if (written != out.size()) __builtin_trap();
    }
    return 0;
}
