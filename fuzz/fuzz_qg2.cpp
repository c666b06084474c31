// libFuzzer target for the QG2 decoder: the database info over the bytes, then a full decode at
// a level and with a strip height taken from the first input byte, block caching on for odd
// bytes. Every failure must be a status.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "QG2Decoder.h"
#include "QG2FileDBInfo.h"
#include "QNIOMemStream.h"
#include "QNIPixel.h"
#include "QNISceneBuffer.h"

using namespace Quenlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    std::vector<uint8_t> bytes(data + 1, data + size);
    QNIOMemStream stream;
    if (stream.initialize(bytes.data(), bytes.size()) != 0 || stream.open() != 0) return 0;
    QG2FileDBInfo info(&stream, nullptr, (control & 2) != 0, true, (control & 1) != 0);
    if (info.init() != 0) return 0;
    // Keep the decoded area small so a hostile size cannot make the run slow.
    const int level = int((control >> 2) & 3) - 1;
    const uint32_t stripHeight = (control & 0x10) ? 1 : 16;
    const QNIGeomRect<int, true> rect{0, 0, 63, 63};
    QG2DBInfo* database = &info;
    QG2Decoder decoder(database, nullptr);
    decoder.initialize();
    if (decoder.begin(rect, int8_t(level), stripHeight) != 0) return 0;
    const uint32_t bands = info.getNumBands();
    const QNIColorSpace space = bands == 1   ? QNIColorSpace::GRAYSCALE
                                : bands == 3 ? QNIColorSpace::RGB
                                             : QNIColorSpace::CMYK;
    QNISceneBuffer buffer(QNIPixel(space, uint16_t(bands), QNIDataType::UINT8), 64, stripHeight);
    for (uint32_t s = 0; s < decoder.getNumStrips(); ++s)
        if (decoder.decodeStrip(buffer) != 0) break;
    decoder.end();
    return 0;
}
