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

// What a request asks of the warps in front of its source.
struct WarpRequest {
    const char* crs = nullptr;  // the output's coordinate system; none: no reprojection
    bool geoScene = false;      // a scene in map units, which orthorectifies a camera model too
    QNIResampleMethod method = QNIResampleMethod::BILINEAR;
    double aspect = 1.0;  // the shape of the new grid's pixels: 1 / the scene's stretch
    bool alpha = false;   // the output holds an alpha band
    const QNIOLogger* logger = nullptr;  // gets "reprojecting to"
};

// Puts the warps a request asks for in front of its source: the orthorectification of a stage
// that carries RPC metadata and a WGS 84 georeference, at the camera model's own height, for a
// geographic scene or a `crs`; then a warp into `crs` unless the stage already is in it. A warp
// reads its source at the power of two nearest its output, reduced for it where the source
// cannot reduce itself. "/decode" and "/info" build their grid here alone, so that "/info"
// describes the grid a decode writes.
void pushWarps(RC<QNIImageStage>& stage, const WarpRequest& request);

}  // namespace Utils
}  // namespace Quenlo
