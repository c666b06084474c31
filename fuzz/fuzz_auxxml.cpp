// libFuzzer target for the ".aux.xml" side-file reader: the input becomes the side file of an
// image path in a scratch folder of this process, and is read as the georeference of a small
// image.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "QNFileSpec.h"
#include "QNIESRIMetadata.h"
#include "QNIGeoCoord.h"

using namespace Quenlo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::useInstalledGeoData();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string image = [] {
        char dir[] = "/tmp/fuzz_auxxml_XXXXXX";
        const char* made = mkdtemp(dir);
        return std::string(made != nullptr ? made : "/tmp") + "/image.tif";
    }();
    const std::string side = image + ".aux.xml";
    FILE* file = std::fopen(side.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) {
        return 0;
    }
    QNIESRIMetadata::Image info;
    info.width = 64;
    info.height = 32;
    info.bands = 3;
    info.dataType = QNIDataType::UINT8;
    QNIGeoCoord geo;
    bool found = false;
    QNIESRIMetadata::readAuxXmlFile(info, QNFileSpec(image.c_str(), QNFileSpec::UTF8), geo, found);
    std::remove(side.c_str());
    return 0;
}
