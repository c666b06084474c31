// libFuzzer target for the subblock bit-plane decoder over planes of any content. Input: width,
// height, subband, first and last relevant column and row (one byte each), then records of
// plane number, raw flag and a 16-bit big-endian length followed by that many bytes. The
// decode must return success or "corrupt qg3 file" and never read outside a plane.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "QG3Status.h"
#include "QG3SubblockData.h"

using namespace Quenlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) return 0;
    const int width = 1 + data[0] % 64, height = 1 + data[1] % 64;
    QG3SubblockData block;
    if (block.init(1) != 0) __builtin_trap();
    block.setSubbandSubblockIndex(data[2] % 13, 0);
    block.setGeometry({0, 0, width - 1, height - 1}, int8_t(data[3]), int8_t(data[4]),
                      int8_t(data[5]), int8_t(data[6]));
    size_t at = 7;
    while (at + 4 <= size) {
        const uint8_t plane = data[at] % 32;
        const bool raw = (data[at + 1] & 1) != 0;
        size_t length = (size_t(data[at + 2]) << 8) | data[at + 3];
        at += 4;
        if (length > size - at) length = size - at;
        // Exactly the plane's bytes, so that the sanitizer sees any read past them.
        unsigned char* bytes = new unsigned char[length ? length : 1];
        std::memcpy(bytes, data + at, length);
        at += length;
        QG3PlaneData& record = block.getPlane(0, plane);
        record.set(bytes, true, uint32_t(length ? length : 1), 0, raw);
        if (length == 0) record.m_length = 0;
    }
    std::vector<int> out(size_t(width) * height);
    int* row = out.data();
    const QNStatus status = block.decode(&row, width, 0, true);
    if (status != 0 && status != QN_STS_QG3_CORRUPT) __builtin_trap();
    return 0;
}
