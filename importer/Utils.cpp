/*
 * Leads from Core Foundation paths and URLs to the Ombrix reader: each call turns its argument
 * into file-system bytes in a fixed buffer, then asks for the generation or opens the file. Both
 * public open calls end in one private overload. The content type is ignored throughout.
 */
#include "Utils.h"

#include "QNFileSpec.h"

namespace Quenlo::Utils {
namespace {

constexpr CFIndex pathBytes = 1024;

QNStatus openFile(const QNFileSpec& spec, RC<OmbrixImageReader>& reader) {
    // Emptied first, so a failed open never leaves an earlier reader in the handle.
    reader.reset();
    OmbrixImageReader* made = OmbrixImageReader::create();
    if (!made) return QN_STS_FAILURE;
    const QNStatus status = made->initialize(spec, false, 1, 3);
    // The handle takes its own reference, so the release below drops only the creating one; after
    // a failure that release gives the reader up.
    if (status == 0) reader = made;
    made->release();
    return status;
}

}  // namespace

bool getVersion(CFStringRef path, CFStringRef, int& generation, bool& raster) {
    char buffer[pathBytes];
    if (!CFStringGetFileSystemRepresentation(path, buffer, sizeof buffer)) return false;
    unsigned char gen = 0;
    bool hasRaster = false;
    if (OmbrixImageReaderInterface::getOmbrixGeneration(QNFileSpec(buffer, QNFileSpec::UTF8), gen,
                                                        hasRaster) != 0)
        return false;
    // The outputs are written only on success.
    generation = gen;
    raster = hasRaster;
    return true;
}

QNStatus openFile(CFStringRef path, CFStringRef, RC<OmbrixImageReader>& reader) {
    char buffer[pathBytes];
    if (!CFStringGetFileSystemRepresentation(path, buffer, sizeof buffer))
        return QN_STS_BAD_PARAMETER;
    return openFile(QNFileSpec(buffer, QNFileSpec::UTF8), reader);
}

QNStatus openFile(CFURLRef url, CFStringRef, RC<OmbrixImageReader>& reader) {
    uint8_t buffer[pathBytes];
    if (!CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer))
        return QN_STS_BAD_PARAMETER;
    return openFile(QNFileSpec(reinterpret_cast<const char*>(buffer), QNFileSpec::UTF8), reader);
}

}  // namespace Quenlo::Utils
