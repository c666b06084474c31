// libFuzzer target for the JPEG reader: the input as a file (8-bit through libjpeg, 12-bit through
// GDAL); then a bounded scene at two magnifications and the blobs.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "FuzzReaderSupport.h"
#include "FuzzSupport.h"
#include "JpegImageReader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::useInstalledGeoData();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzsupport::fuzzReaderFile<Quenlo::JpegImageReader>(
        data, size, "jpg", [](Quenlo::JpegImageReader& r, const std::string& path) {
            return r.initialize(Quenlo::QNFileSpec(path.c_str()), false);
        });
}
