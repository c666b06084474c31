// libFuzzer target for the PNG reader: the input as a file, its colour table expanded; then a
// bounded scene at two magnifications and the blobs.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "FuzzReaderSupport.h"
#include "FuzzSupport.h"
#include "PNGImageReader.h"
#include "QNIOStreamUtils.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::useInstalledGeoData();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::writeTemp(data, size, "png");
    if (path.empty()) return 0;
    Quenlo::PNGImageReader* reader = Quenlo::PNGImageReader::create();
    if (reader && reader->initialize(Quenlo::QNFileSpec(path.c_str()), false, true) == 0) {
        fuzzsupport::readBounded(*reader);
        for (const char* blob : {"exif", "xmp", "iccprofile", "photoshop"}) {
            Quenlo::QNIOStreamInf* stream = nullptr;
            if (reader->getMetadataBlob(blob, stream) == 0 && stream) {
                Quenlo::QNIOStreamUtils::closeStream(stream);
            }
        }
    }
    if (reader) reader->release();
    std::remove(path.c_str());
    return 0;
}
