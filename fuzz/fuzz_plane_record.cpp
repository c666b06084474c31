// libFuzzer target for the stream form of plane records and the planeset length codes. The
// first byte picks the key-id width; records are read until one fails, then the rest is read
// as length codes. Nothing may read past the input or allocate more than it holds.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "QG3Multibyte64.h"
#include "QG3PlaneData.h"
#include "QNIOMemStream.h"
#include "QNIOStreamReader.h"

using namespace Quenlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const unsigned char widths[4] = {0, 1, 2, 4};
    const unsigned char keyIdWidth = widths[data[0] & 3];
    std::vector<uint8_t> bytes(data + 1, data + size);
    bytes.reserve(1);
    QNIOMemStream stream;
    if (stream.initialize(bytes.data(), bytes.size()) != 0 || stream.open() != 0) __builtin_trap();
    QNIOStreamReader<true> reader(stream);
    for (;;) {
        QG3PlaneData plane{};
        bool mse = false, present = false;
        const QNStatus status = plane.read(reader, mse, present, keyIdWidth);
        const bool read = status == 0 && plane.exists();
        if (plane.isPresent() && plane.m_length > 0 && plane.m_bytes == nullptr) __builtin_trap();
        plane.deleteBuffer();
        if (!read) break;
    }
    const int64_t at = stream.tell();
    if (at < 0 || uint64_t(at) > bytes.size()) __builtin_trap();
    unsigned char* cursor = bytes.data() + at;
    const unsigned char* end = bytes.data() + bytes.size();
    QG3Multibyte64 code(data[0] & 4 ? 2 : 0);
    while (cursor < end) {
        if (code.read(cursor, end) != 0) break;
        if (cursor > end) __builtin_trap();
    }
    return 0;
}
