// libFuzzer target for MGRS references read back to UTM and UPS coordinates, and those
// coordinates made into references again.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "QNIMGRS.h"

using namespace Quenlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(std::strlen(text.c_str()));
    int zone = 0;
    char hemisphere = 0;
    double easting = 0, northing = 0;
    QNIMGRS::isPolar(text.c_str());
    char again[QNIMGRS::BufferSize];
    if (QNIMGRS::toUTM(text.c_str(), zone, hemisphere, easting, northing) == 0) {
        const double latitude = hemisphere == 'S' ? -0.5 : 0.5;
        QNIMGRS::fromUTM(zone, latitude, easting, northing, 5, again);
    }
    if (QNIMGRS::toUPS(text.c_str(), hemisphere, easting, northing) == 0) {
        QNIMGRS::fromUPS(hemisphere, easting, northing, 5, again);
    }
    return 0;
}
