// libFuzzer target for the JPEG 2000 reader over a memory stream: opening (boxes, header,
// georeferencing), then a small region decoded at full resolution and at the smallest
// magnification. Every outcome must be a status.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "J2KImageReader.h"
#include "QNIOMemStream.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"

using namespace Quenlo;

namespace {

void readRegion(J2KImageReader& reader, double mag) {
    uint32_t width = 0, height = 0;
    if (reader.getDimsAtMag(mag, width, height) != 0 || width == 0 || height == 0) return;
    const QNIScene scene(0, 0, std::min<uint32_t>(width, 48), std::min<uint32_t>(height, 48), mag);
    QNISceneBuffer buffer(reader.getPixelProps(), scene.getNumCols(), scene.getNumRows());
    reader.read(scene, buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzzsupport::useInstalledGeoData();
        return true;
    }();
    (void)ready;
    std::vector<uint8_t> input(data, data + size);
    input.reserve(1);
    QNIOMemStream stream;
    if (stream.initialize(input.data(), input.size()) != 0) return 0;
    J2KImageReader* reader = J2KImageReader::create();
    if (reader == nullptr) return 0;
    if (reader->initialize(stream, true, -1.0f, false) == 0) {
        readRegion(*reader, 1.0);
        readRegion(*reader, reader->getMinMagnification());
    }
    reader->release();
    return 0;
}
