// libFuzzer target for the DOQ and IMG coordinate-system records: a classical metadata block is
// read into a database and both record sets turned into WKT.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "QNIDOQMetadata.h"
#include "QNIIMGMetadata.h"
#include "QNIMetadataClassicalReader.h"
#include "QNIMetadataDatabase.h"
#include "QNIOMemStream.h"

using namespace Quenlo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::useInstalledGeoData();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QNIOMemStream in;
    if (in.initialize(const_cast<uint8_t*>(data), size) != 0 || in.open() != 0) {
        return 0;
    }
    QNIMetadataDatabase db;
    QNIMetadataClassicalReader(db, in).read();
    char* wkt = nullptr;
    if (QNIDOQMetadata::hasDOQTags(db) && QNIDOQMetadata::getWKT(db, wkt) == 0) {
        delete[] wkt;
    }
    wkt = nullptr;
    if (QNIIMGMetadata::hasIMGTags(db) && QNIIMGMetadata::getWKT(db, wkt) == 0) {
        delete[] wkt;
    }
    return 0;
}
