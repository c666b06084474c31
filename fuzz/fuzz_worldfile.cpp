// libFuzzer target for the world-file parser over a memory stream. A failed parse must leave
// the geo coordinate as it was, and the same bytes behind a prefix, read from the stream's
// position past it, must parse alike.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "QNIGeoCoord.h"
#include "QNIOMemStream.h"

using namespace Quenlo;

namespace {

QNStatus parse(std::vector<uint8_t>& bytes, size_t offset, QNIGeoCoord& geo) {
    QNIOMemStream in;
    if (in.initialize(bytes.data(), bytes.size()) != 0 || in.open() != 0 ||
        in.seek(static_cast<int64_t>(offset), QN_IO_SEEK_DIR_BEG) != 0) {
        __builtin_trap();
    }
    return geo.readWorldFile(in);
}

void values(const QNIGeoCoord& g, double (&v)[6]) { g.get(v[0], v[1], v[2], v[3], v[4], v[5]); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> input(data, data + size);
    input.reserve(1);
    const QNIGeoCoord before(7, 8, 9, -9, 0, 0);
    QNIGeoCoord geo = before;
    const QNStatus status = parse(input, 0, geo);
    double a[6], b[6];
    values(geo, a);
    values(before, b);
    if (status != 0 && std::memcmp(a, b, sizeof a) != 0) __builtin_trap();

    std::vector<uint8_t> behind(5, 'x');
    behind.insert(behind.end(), data, data + size);
    QNIGeoCoord other = before;
    if (parse(behind, 5, other) != status) __builtin_trap();
    values(other, b);
    if (std::memcmp(a, b, sizeof a) != 0) __builtin_trap();
    return 0;
}
