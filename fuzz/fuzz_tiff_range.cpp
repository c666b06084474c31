// The range that a float or 32-bit integer TIFF finds from its samples when a decode first
// needs it, and the side file that keeps it. An even first byte: the rest is a TIFF, opened,
// asked for its range (side files kept nowhere, so every input searches) and read bounded. An
// odd one: the rest is a range side file of a small float TIFF, its frame given that image's
// identity when the second byte is odd, so that the fields behind the frame are reached.

#include <tiffio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzReaderSupport.h"
#include "FuzzSupport.h"
#include "QNFileUtils.h"
#include "QNIOMemStream.h"
#include "QNSideFiles.h"
#include "TIFFFoundRange.h"
#include "TIFFXImageReader.h"

using namespace Quenlo;

namespace {

// A 4 x 4 float image the side files describe, made once per process.
std::string floatImage() {
    static const std::string path = [] {
        const std::string made = "/dev/shm/qn_fuzz_range_" + std::to_string(::getpid()) + ".tif";
        TIFF* tiff = TIFFOpen(made.c_str(), "w");
        if (!tiff) return std::string();
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 4);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 4);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 32);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);
        float samples[16];
        for (int i = 0; i < 16; ++i) samples[i] = float(i) * 3.5f;
        const bool written = TIFFWriteEncodedStrip(tiff, 0, samples, sizeof samples) > 0;
        TIFFClose(tiff);
        return written ? made : std::string();
    }();
    return path;
}

void searchRange(const uint8_t* data, size_t size) {
    QNSideFiles::setPlace(QNSideFiles::Place::NONE);
    const std::string path = fuzzsupport::writeTemp(data, size, "tif");
    if (path.empty()) return;
    TIFFXImageReader* reader = TIFFXImageReader::create();
    if (reader && reader->initialize(QNFileSpec(path.c_str()), false) == 0 &&
        reader->getNominalImageSizeWithAlpha() <= (64u << 20)) {
        (void)reader->getMinDynamicRange();
        (void)reader->getMaxDynamicRange();
        fuzzsupport::readBounded(*reader);
    }
    if (reader) reader->release();
    std::remove(path.c_str());
}

void loadSideFile(const uint8_t* data, size_t size) {
    const std::string image = floatImage();
    if (image.empty() || size == 0) return;
    QNSideFiles::setPlace(QNSideFiles::Place::BESIDE);
    QNFileIdentity identity;
    if (QNFileUtils::getIdentity(QNFileSpec(image.c_str()), identity) != 0) return;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The identity behind the tag and version, as the frame writer puts it.
    if ((data[0] & 1) && bytes.size() >= QNSideFiles::kFrameBytes) {
        QNIOMemStream stream;
        if (stream.initialize(bytes.data() + 5, QNSideFiles::kFrameBytes - 5) == 0 &&
            stream.open() == 0)
            QNFileUtils::writeIdentity(stream, identity);
    }
    const std::string side = TIFFFoundRange::sideFileOf(QNFileSpec(image.c_str())).utf8();
    FILE* file = std::fopen(side.c_str(), "wb");
    if (!file) return;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    std::fclose(file);
    TIFFSampleRange range;
    if (written && TIFFFoundRange::load(QNFileSpec(image.c_str()), identity, 1, range) &&
        (range.low.size() != 1 || range.high.size() != 1))
        __builtin_trap();
    std::remove(side.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::useInstalledGeoData();
    TIFFSetWarningHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1)
        loadSideFile(data + 1, size - 1);
    else
        searchRange(data + 1, size - 1);
    return 0;
}
