#pragma once

#include <cstdint>

#include "PersistentImageStageManager.h"
#include "QNFileSpec.h"
#include "QNIImageStage.h"
#include "QNIResampleMethod.h"
#include "RC.h"

namespace Quenlo {

class QNIOLogger;

class ImageCache;

namespace Utils {

// Refuses a file that exists but cannot be opened for reading with the system's reason (naming it
// as `shown`); the readers would only say that it could not be opened. A missing file is left
// to the caller's own answer.
void refuseUnreadable(const std::string& path, const std::string& shown);

// Keyword tests of parameter text, in any case: "true"/"yes", "false"/"no", "same".
bool isTrue(const char* text);
bool isFalse(const char* text);
bool isSame(const char* text);

// Points GDAL_DATA at a "gdal" and PROJ_LIB at a "proj" folder under the first base directory
// (absolute ones first, then relative ones beside the executable) that holds it, leaving a
// variable that already names a readable folder alone. A null list means "../share", "share".
// True when both end up set. Changes the environment: call only at start-up, before any other
// thread runs.
bool setupGdalData(const char** directories);

// An opened image and what the image cache charges for it: an estimate shared by all readers
// of the image and one for this reader.
struct OpenedImage {
    RC<QNIImageStage> stage;
    uint64_t imageMemory = 0;
    uint64_t readerMemory = 0;
};

// Opens a file with the reader its suffix names (any case). `cache` may be null; mosaic
// indexes then cannot be opened. Throws Error on failure; a file that exists but cannot be read
// is refused with the system's reason (refuseUnreadable).
OpenedImage openImage(const QNFileSpec& file, bool useWorldFile, ImageCache* cache);

// Lets a mosaic index open its tiles through the image cache, so every tile becomes a cached
// reader that is idle again once the mosaic releases it.
class FileOpener : public PersistentImageStageManager::FileOpener {
public:
    static FileOpener* create(ImageCache* cache);
    // Never throws: every failure is a status.
    QNStatus openImageStage(const QNFileSpec& path, QNIImageFormat format,
                            QNIImageStage*& stage) override;

private:
    explicit FileOpener(ImageCache* cache) : m_cache(cache) {}
    ImageCache* m_cache;
};

// Throws `Error` with the status and the text when the status is a failure.
void check(QNStatus status, const char* text);

// Runs a push that takes a raw stage reference and replaces it on success; the handle follows.
template <typename Push>
QNStatus pushOnto(RC<QNIImageStage>& handle, Push push) {
    QNIImageStage* stage = handle.get();
    stage->retain();
    const QNStatus status = push(stage);
    handle = stage;
    stage->release();
    return status;
}

// Orthorectifies a stage that carries RPC metadata and a WGS 84 georeference, at the camera
// model's own height; any other stage stays as it is.
void pushRPCWarp(RC<QNIImageStage>& stage, QNIResampleMethod method);

// How a reprojection resamples, and how its size guess shapes the new grid: `aspect` shapes its
// square pixels, `snap` grows its bounds to whole multiples of the resolutions. The message
// "reprojecting to" goes to `logger` when given.
struct ReprojectOptions {
    QNIResampleMethod method = QNIResampleMethod::BILINEAR;
    double aspect = 1.0;
    bool snap = false;
    const QNIOLogger* logger = nullptr;
};

// Replaces the stage by a warp into `crs` unless the stage already is in it.
void reproject(RC<QNIImageStage>& stage, const char* crs, const ReprojectOptions& options);

}  // namespace Utils
}  // namespace Quenlo
