// libFuzzer target for the Ombrix reader facade: the bytes are opened as a file of any
// generation from a memory stream and one small scene is decoded at full and at half size.
// Every outcome must be a status, never a crash, a hang or an unbounded allocation.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "OmbrixImageReader.h"
#include "QNIOMemStream.h"
#include "QNISceneBuffer.h"

using namespace Quenlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    bytes.reserve(1);  // a stream needs a block even for no bytes
    QNIOMemStream stream;
    if (stream.initialize(bytes.data(), bytes.size()) != 0 || stream.open() != 0) return 0;
    OmbrixImageReader* reader = OmbrixImageReader::create();
    if (!reader) return 0;
    if (reader->initialize(&stream, nullptr, 1, 3) == 0) {
        for (const double mag : {1.0, 0.5}) {
            uint32_t width = 0, height = 0;
            if (reader->getDimsAtMag(mag, width, height) != 0 || !width || !height) continue;
            width = std::min(width, 48u);
            height = std::min(height, 40u);
            QNISceneBuffer buffer(reader->getPixelProps(), width, height);
            reader->read(QNIScene(0, 0, width, height, mag), buffer);
        }
    }
    reader->release();
    return 0;
}
