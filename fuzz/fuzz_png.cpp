// libFuzzer target for the PNG reader: the input as a file, its colour table expanded; then a
// bounded scene at two magnifications and the blobs.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "FuzzReaderSupport.h"
#include "FuzzSupport.h"
#include "PNGImageReader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::useInstalledGeoData();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzsupport::fuzzReaderFile<Quenlo::PNGImageReader>(
        data, size, "png", [](Quenlo::PNGImageReader& r, const std::string& path) {
            return r.initialize(Quenlo::QNFileSpec(path.c_str()), false, true);
        });
}
