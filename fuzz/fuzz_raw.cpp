// libFuzzer target for the camera-raw reader: the input as a DNG file, developed through LibRaw;
// then a bounded scene at two magnifications and the blobs.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "CameraRawImageReader.h"
#include "FuzzReaderSupport.h"
#include "FuzzSupport.h"
#include "QNIOStreamUtils.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::useInstalledGeoData();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::writeTemp(data, size, "dng");
    if (path.empty()) return 0;
    Quenlo::CameraRawImageReader* reader = Quenlo::CameraRawImageReader::create();
    if (reader && reader->initialize(Quenlo::QNFileSpec(path.c_str())) == 0) {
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
