// libFuzzer target for ICC profile bytes as the colour-profile filter reads them: the profile's
// name and dump, and a one-pixel read through a filter that converts from it (or into it).
// Seeded with installed profiles; the first byte picks the direction and the sample width.

#include <lcms2.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "QNIApplyColorProfileFilter.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamUtils.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "QNISyntheticImageReader.h"

using namespace Quenlo;

namespace {

const std::vector<uint8_t>& srgbBytes() {
    static const std::vector<uint8_t> bytes = [] {
        cmsHPROFILE profile = cmsCreate_sRGBProfile();
        cmsUInt32Number size = 0;
        cmsSaveProfileToMem(profile, nullptr, &size);
        std::vector<uint8_t> out(size);
        cmsSaveProfileToMem(profile, out.data(), &size);
        cmsCloseProfile(profile);
        return out;
    }();
    return bytes;
}

QNIOStreamInf* streamOf(const uint8_t* data, size_t size) {
    QNIOStreamInf* stream = nullptr;
    QNIOStreamUtils::wrapInMemoryStream(stream, data, size);
    return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const uint8_t* profile = data + 1;
    const size_t length = size - 1;

    if (QNIOStreamInf* stream = streamOf(profile, length)) {
        std::string name;
        QNIApplyColorProfileFilter::getProfileName(*stream, name);
        static FILE* sink = std::fopen("/dev/null", "w");
        if (sink) QNIApplyColorProfileFilter::dumpProfile(*stream, sink);
        QNIOStreamUtils::closeStream(stream);
    }

    // Four colour bands take a source profile of any of the served spaces.
    const QNIDataType type = (mode & 1) ? QNIDataType::UINT16 : QNIDataType::UINT8;
    QNISyntheticImageReader* reader = QNISyntheticImageReader::create();
    if (reader == nullptr) return 0;
    QNIImageStage* stage = reader;
    if (reader->initialize(1, 1, QNIPixel(QNIColorSpace::CMYK, 4, type)) == 0) {
        const std::vector<uint8_t>& srgb = srgbBytes();
        QNIOStreamInf* fuzzed = streamOf(profile, length);
        QNIOStreamInf* known = streamOf(srgb.data(), srgb.size());
        const bool intoFuzzed = (mode & 2) != 0;
        QNIApplyColorProfileFilter* filter = QNIApplyColorProfileFilter::create();
        if (filter && filter->initialize(stage, intoFuzzed ? known : fuzzed,
                                         intoFuzzed ? fuzzed : known, true) == 0) {
            QNISceneBuffer buffer(filter->getPixelProps(), 1, 1);
            filter->read(QNIScene(0, 0, 1, 1, 1), buffer);
            QNIOStreamPtr blob;
            filter->getMetadataBlob("iccprofile", blob);
        }
        if (filter) filter->release();
    }
    stage->release();
    return 0;
}
