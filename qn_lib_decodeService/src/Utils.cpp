#include "Utils.h"

#include <strings.h>

#include "Error.h"
#include "OmbrixImageReader.h"

namespace Quenlo::Utils {

namespace {

bool suffixIn(const char* suffix, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (strcasecmp(suffix, name) == 0) return true;
    return false;
}

// Takes over the one reference of a stage made by create().
template <typename T>
RC<T> adopted(T* created) {
    RC<T> handle(created);
    if (created) created->release();
    return handle;
}

OpenedImage openOmbrix(const QNFileSpec& file, bool useWorldFile) {
    unsigned char generation = 0;
    bool hasRaster = false;
    QNStatus status = OmbrixImageReaderInterface::getOmbrixGeneration(file, generation, hasRaster);
    if (status != 0) throw QN_ERROR(static_cast<int32_t>(status))("could not get Ombrix version");
    if (!hasRaster) throw QN_ERROR(1)("could not open '%s' because its a lidar file", file.utf8());
    RC<OmbrixImageReader> reader = adopted(OmbrixImageReader::create());
    if (!reader) throw QN_ERROR(8)("could not create OmbrixImageReader");
    status = reader->initialize(file, useWorldFile, 1, 3);
    if (status != 0)
        throw QN_ERROR(static_cast<int32_t>(status))("could not open '%s'", file.utf8());
    return OpenedImage{reader, 0, 297022};
}

}  // namespace

OpenedImage openImage(const QNFileSpec& file, bool useWorldFile, ImageCache*) {
    const char* suffix = file.getSuffix();
    if (!suffix) suffix = "";
    if (suffixIn(suffix, {"omb", "qg4", "qg3", "qg2"})) return openOmbrix(file, useWorldFile);
    throw QN_ERROR(3)("unsupported image format");
}

}  // namespace Quenlo::Utils
