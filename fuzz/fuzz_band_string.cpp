// libFuzzer target for band strings ("1, 3-5,2-0"): the parser, and a band selection made of
// what it accepts over a small image. Seeded with such strings.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QNIBandSelectFilter.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "QNISyntheticImageReader.h"

using namespace Quenlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    int* bands = nullptr;
    uint16_t count = 0;
    // c_str() ends the parsed text at its first NUL, so input bytes after one never reach the
    // parser.
    if (QNIBandSelectFilter::parseString(text.c_str(), bands, count) != 0) {
        // A refused string must leave the pointer null: this path returns without a delete[], so
        // an array handed out here would leak.
        if (bands != nullptr) __builtin_trap();
        return 0;
    }
    QNISyntheticImageReader* reader = QNISyntheticImageReader::create();
    // The limit of 64 keeps the stage list small however many bands the string names, since a
    // short range can stand for many.
    if (reader &&
        reader->initialize(2, 2, QNIPixel(QNIColorSpace::RGBA, 4, QNIDataType::UINT8)) == 0 &&
        count <= 64) {
        // Each selected band is taken from the same four-band reader, so one pointer is repeated
        // count times.
        std::vector<QNIImageStage*> stages(count, reader);
        QNIBandSelectFilter* filter = QNIBandSelectFilter::create();
        if (filter &&
            filter->initialize(stages.data(), bands, count, QNIColorSpace::MULTISPECTRAL) == 0) {
            QNISceneBuffer buffer(filter->getPixelProps(), 2, 2);
            filter->read(QNIScene(0, 0, 2, 2, 1), buffer);
        }
        if (filter) filter->release();
    }
    if (reader) reader->release();
    // After a successful parse the array belongs to the caller, also when the count was over the
    // limit.
    delete[] bands;
    return 0;
}
