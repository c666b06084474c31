// libFuzzer target for the GeoTIFF key directory: a TIFF file's first directory, its keys
// loaded, saved into a fresh directory and loaded again to the same keys; then the whole
// georeference into metadata (key records, model tags, WKT) and back into a directory.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "GeoTIFFDirectory.h"
#include "QNIGeoCoord.h"
#include "QNIGeoTIFFMetadata.h"
#include "QNIIFD.h"
#include "QNIMetadataDatabase.h"
#include "QNIOMemStream.h"

using namespace Quenlo;

namespace {

unsigned valueBytes(uint16_t type) { return type == 12 ? 8 : type == 3 ? 2 : 1; }

}  // namespace

// WKT needs GDAL's and PROJ's data; the installed packages hold them unless told otherwise.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::useInstalledGeoData();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> input(data, data + size);
    input.reserve(1);
    QNIOMemStream in;
    if (in.initialize(input.data(), input.size()) != 0 || in.open() != 0) {
        return 0;
    }
    QNIIFD ifd;
    if (ifd.readFirstIFD(in) != 0) {
        return 0;
    }
    GeoTIFFDirectory keys;
    if (keys.load(ifd) != 0) {
        return 0;
    }
    QNIIFD written;
    if (keys.save(written) != 0) {
        return 0;
    }
    GeoTIFFDirectory again;
    if (again.load(written) != 0 || again.getNumKeys() != keys.getNumKeys()) {
        __builtin_trap();
    }
    for (unsigned i = 0; i < keys.getNumKeys(); ++i) {
        const GeoTIFFDirectory::GeoKey* a = keys.getGeoKey(i);
        const GeoTIFFDirectory::GeoKey* b = again.getGeoKey(i);
        if (a->getId() != b->getId() || a->getType() != b->getType() ||
            a->getCount() != b->getCount() ||
            (a->getCount() > 0 && std::memcmp(a->getValues(), b->getValues(),
                                              a->getCount() * valueBytes(a->getType())))) {
            __builtin_trap();
        }
    }

    QNIMetadataDatabase db;
    QNIGeoCoord coord;
    bool found = false;
    if (QNIGeoTIFFMetadata::loadMetadata(ifd, db, coord, found) == 0) {
        QNIIFD out;
        QNIGeoTIFFMetadata::saveMetadata(db, out);
    }
    return 0;
}
