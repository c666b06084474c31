// libFuzzer target for the TIFF directory reader and the EXIF block; built with the others by
// ./build.sh fuzz (-DQN_FUZZ=ON). Seeded with blobs the system writes (QNIExifMetadata::save).

#include <cstddef>
#include <cstdint>

#include "QNIExifMetadata.h"
#include "QNIIFD.h"
#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"

using namespace Quenlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QNIOMemStream in;
    if (in.initialize(const_cast<uint8_t*>(data), size) != 0 || in.open() != 0) {
        return 0;
    }
    QNIExifMetadata exif;
    if (exif.load(in) != 0) {
        return 0;
    }
    // Whatever reads must write and read again, pruned or not.
    exif.prune(static_cast<long long>(size / 2));
    QNIODynamicMemStream out;
    if (out.initialize(4096, 2.0f) != 0 || out.open() != 0) {
        return 0;
    }
    if (exif.save(out, (size & 1) != 0) == 0) {
        QNIOMemStream again;
        again.initialize(out.getBuffer(), out.getLength());
        again.open();
        QNIExifMetadata reread;
        if (reread.load(again) != 0) {
            __builtin_trap();
        }
    }
    double a, b;
    const char* text;
    exif.getLocation(a, b, text);
    exif.getAltitude(a);
    exif.getOrientation();
    return 0;
}
