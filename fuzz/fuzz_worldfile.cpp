// libFuzzer target for the world-file parser over a memory stream; a failed parse must leave
// the geo coordinate as it was.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "QNIGeoCoord.h"
#include "QNIOMemStream.h"

using namespace Quenlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> input(data, data + size);
    input.reserve(1);
    QNIOMemStream in;
    if (in.initialize(input.data(), input.size()) != 0 || in.open() != 0) {
        return 0;
    }
    QNIGeoCoord geo;
    const QNIGeoCoord before = geo;
    if (geo.readWorldFile(in) != 0) {
        const double a[] = {geo.getX(),    geo.getY(),    geo.getXRes(),
                            geo.getYRes(), geo.getXRot(), geo.getYRot()};
        const double b[] = {before.getX(),    before.getY(),    before.getXRes(),
                            before.getYRes(), before.getXRot(), before.getYRot()};
        if (std::memcmp(a, b, sizeof a) != 0) __builtin_trap();
    }
    return 0;
}
