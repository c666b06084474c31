// libFuzzer target for the camera-raw reader: the input as a DNG file, developed through LibRaw;
// then a bounded scene at two magnifications and the blobs.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "CameraRawImageReader.h"
#include "FuzzReaderSupport.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::useInstalledGeoData();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzsupport::fuzzReaderFile<Quenlo::CameraRawImageReader>(
        data, size, "dng", [](Quenlo::CameraRawImageReader& r, const std::string& path) {
            return r.initialize(Quenlo::QNFileSpec(path.c_str()));
        });
}
