// libFuzzer target for the TIFF reader: the input as a file, opened with its world-file lookup;
// then a bounded scene at two magnifications and the blobs.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "FuzzReaderSupport.h"
#include "FuzzSupport.h"
#include "QNIOStreamUtils.h"
#include "TIFFXImageReader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::useInstalledGeoData();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::writeTemp(data, size, "tif");
    if (path.empty()) return 0;
    Quenlo::TIFFXImageReader* reader = Quenlo::TIFFXImageReader::create();
    if (reader && reader->initialize(Quenlo::QNFileSpec(path.c_str()), true) == 0) {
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
