// libFuzzer target for the TIFF reader: the input as a file, opened with its world-file lookup;
// then a bounded scene at two magnifications and the blobs.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "FuzzReaderSupport.h"
#include "FuzzSupport.h"
#include "TIFFXImageReader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::useInstalledGeoData();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzsupport::fuzzReaderFile<Quenlo::TIFFXImageReader>(
        data, size, "tif", [](Quenlo::TIFFXImageReader& r, const std::string& path) {
            return r.initialize(Quenlo::QNFileSpec(path.c_str()), true);
        });
}
