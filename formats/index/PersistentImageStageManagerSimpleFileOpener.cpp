/*
 * Opens one tile as an image stage, for a single format. The format is tested before a reader
 * exists, and the caller's pointer is set only once the reader has been initialized.
 */
#include <new>

#include "OmbrixImageReader.h"
#include "PersistentImageStageManager.h"
#include "PersistentIndexFile.h"
#include "QNICoreStatus.h"

namespace Quenlo {

PersistentImageStageManager::SimpleFileOpener*
PersistentImageStageManager::SimpleFileOpener::create() {
    return new (std::nothrow) SimpleFileOpener();
}

QNStatus PersistentImageStageManager::SimpleFileOpener::openImageStage(const QNFileSpec& path,
                                                                       QNIImageFormat format,
                                                                       QNIImageStage*& stage) {
    stage = nullptr;
    if (format != QNI_FORMAT_OMBRIX) return QN_STS_UNSUPPORTED_INPUT_FORMAT;
    OmbrixImageReader* reader = OmbrixImageReader::create();
    if (reader == nullptr) return QN_STS_OUT_OF_MEMORY;
    const QNStatus status = reader->initialize(path, false, 1, 3);
    if (status != QN_STS_SUCCESS) {
        // The reader has not been handed out yet, so its reference must be given back here.
        reader->release();
        return status;
    }
    stage = reader;
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
