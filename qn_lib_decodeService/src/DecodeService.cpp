#include "DecodeService.h"

#include <fcntl.h>
#include <gdal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "Error.h"
#include "ImageCache.h"
#include "LoggerService.h"
#include "OutputParams.h"
#include "PipelineParams.h"
#include "QNFileSpec.h"
#include "QNFileUtils.h"
#include "QNICoreStatus.h"
#include "QNIEmbeddedImage.h"
#include "QNIGDALWarpFilter.h"
#include "QNIGeoCoord.h"
#include "QNIGeoMetadataUtils.h"
#include "QNIImageWriter.h"
#include "QNIMosaicFilter.h"
#include "QNIMultiResFilter.h"
#include "QNIOFileStream.h"
#include "QNIOLogger.h"
#include "QNIScene.h"
#include "QNIUtils.h"
#include "QNMath.h"
#include "QNMemoryBudget.h"
#include "QNUrl.h"
#include "QNUtilTimer.h"
#include "SceneParams.h"
#include "Utils.h"

namespace Quenlo {

namespace {

mode_t& fileMode() {
    static mode_t mode = [] {
        const mode_t mask = umask(022);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

using Utils::check;
using Utils::pushOnto;

// The source polls the request's interrupt delegate for the length of one decode, so a long
// library step inside a strip (a JPEG's scans) ends on a cancel or an abandoned request; a
// cached reader does not keep the delegate past the request.
class SourceInterrupt {
public:
    SourceInterrupt(RC<QNIImageStage> stage, QNIInterruptDelegate* delegate)
        : m_stage(std::move(stage)) {
        if (delegate != nullptr) m_stage->setInterruptDelegate(delegate);
        m_set = delegate != nullptr;
    }
    ~SourceInterrupt() {
        if (m_set) m_stage->setInterruptDelegate(nullptr);
    }
    SourceInterrupt(const SourceInterrupt&) = delete;
    SourceInterrupt& operator=(const SourceInterrupt&) = delete;

private:
    RC<QNIImageStage> m_stage;
    bool m_set = false;
};

// A mosaic scales its tiles itself, by the request's method as well.
void applyResampleMethod(QNIImageStage* stage, QNIResampleMethod method) {
    for (; stage != nullptr; stage = stage->getPreviousStage()) {
        if (auto* mosaic = dynamic_cast<QNIMosaicFilter*>(stage)) {
            check(mosaic->setResampleMethod(method), "could not set the mosaic's resampling");
        }
    }
}

QNIMultiResFilter* addMultiRes(RC<QNIImageStage>& stage, double mag, double minMag, double maxMag,
                               double stretch, QNIResampleMethod method) {
    RC<QNIMultiResFilter> multi = adopt(QNIMultiResFilter::create());
    if (!multi) throw QN_ERROR(QN_STS_OUT_OF_MEMORY)("could not add multi res filter");
    const double lower = QNIUtils::snapToOctave(mag, 1.0) / 2;
    if (!(lower > minMag)) minMag = lower;
    const double upper = 2 * QNIUtils::snapToOctave(mag, 0.0);
    if (!(maxMag > upper)) maxMag = upper;
    const double root = std::sqrt(std::fabs(stretch));
    multi->setDeltaMagXY(root, 1 / root);
    check(multi->initialize(stage.get(), 1.0, minMag, maxMag), "could not add multi res filter");
    multi->setResampleMethod(method);
    stage = multi;
    return multi.get();
}

// A scene whose edge lies between two pixel edges of the image at its magnification (map
// bounds that are not on the image's grid) is read from the grid moved by the remainder, so
// that the output's edges are exactly the scene's; what is left is whole columns and rows.
QNIScene onWholePixels(const QNIScene& scene, QNIMultiResFilter* multi, RC<QNIImageStage>& stage,
                       double minMag, double maxMag, QNIResampleMethod method) {
    const double x = QNIScene::round(scene.getX()), y = QNIScene::round(scene.getY());
    const double dx = scene.getX() - x, dy = scene.getY() - y;
    // Differences of rounding in the map-to-pixel conversion are no offset.
    constexpr double kTolerance = 1e-6;
    if (std::fabs(dx) > kTolerance || std::fabs(dy) > kTolerance) {
        const double mag = scene.getMag();
        if (multi == nullptr) multi = addMultiRes(stage, mag, minMag, maxMag, 1.0, method);
        check(multi->setGridOffset(dx / mag, dy / mag), "could not add multi res filter");
    }
    return QNIScene(x, y, scene.getWidth(), scene.getHeight(), scene.getMag());
}

std::string sceneText(const QNIScene& s) {
    char text[160];
    std::snprintf(text, sizeof text, "(%d, %d x %u, %u @ %f)", s.getUpperLeftCol(),
                  s.getUpperLeftRow(), s.getNumCols(), s.getNumRows(), s.getMag());
    return text;
}

// Makes the new file's data durable before it replaces the old one.
QNStatus syncFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return QN_STS_FAILURE;
    const int synced = ::fsync(fd);
    ::close(fd);
    return synced == 0 ? QN_STS_SUCCESS : QN_STS_FAILURE;
}

// A writer that goes back over its output cannot write into a pipe, a socket or a terminal: it
// is refused before a byte is written. The output is opened without waiting for a reader and
// closed again, so that a reader waiting at a pipe sees its end.
void refuseUnseekable(const QNFileSpec& outputFile, const OutputParams& output) {
    const int fd = ::open(outputFile.n_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // A pipe without a reader cannot be opened so, and cannot seek either; any other failure
    // is told by the open that follows.
    if (fd < 0 && errno != ENXIO) return;
    const bool seeks = fd >= 0 && ::lseek(fd, 0, SEEK_CUR) >= 0;
    if (fd >= 0) ::close(fd);
    if (seeks) return;
    const char* mime = output.getMimeType();
    const char* slash = std::strchr(mime, '/');
    throw QN_ERROR(QN_STS_BAD_PARAMETER)(
        "could not open: '%s': outputformat %s goes back over what it wrote, and this output "
        "cannot seek (a pipe, socket or terminal); jpeg and png can be written to it",
        outputFile.utf8(), slash ? slash + 1 : mime);
}

}  // namespace

void DecodeService::Delegate::updatePipelineParams(const QNIImageStage*, PipelineParams&) {}

void DecodeService::Delegate::checkScene(const QNIScene&) const {}

void DecodeService::noteFileMode() { (void)fileMode(); }

void DecodeService::setMemoryBudget(uint64_t maxMemory) {
    QNMemoryBudget::process().setLimit(maxMemory / 4);
    GDALSetCacheMax64(static_cast<GIntBig>(maxMemory / 16));
}

void DecodeService::setAdmission(unsigned waitSeconds, unsigned threads, uint32_t lightBytes) {
    QNMemoryBudget::Admission admission;
    admission.wait = std::chrono::seconds(waitSeconds);
    admission.lightBytes = lightBytes;
    admission.mostWaiting = threads - std::max(1u, threads / 4);
    admission.beyondLimitAlone = false;
    QNMemoryBudget::process().setAdmission(admission);
}

void DecodeService::setJobAdmission() {
    QNMemoryBudget::Admission admission = QNMemoryBudget::process().getAdmission();
    admission.oneRequest = true;
    QNMemoryBudget::process().setAdmission(admission);
}

uint32_t DecodeService::stripHeight(uint32_t pixelBytes, uint32_t columns, uint32_t rows,
                                    bool progress, uint32_t budget) {
    uint32_t h = budget / std::max(pixelBytes, 1u) / std::max(columns, 1u);
    if (progress) h = std::min(h, (rows + 7) / 8);
    h = std::max(h, 2u);
    h = std::min(h, 2 * rows);
    return h + (h & 1);
}

bool DecodeService::servesNatively(double mag, double minMag, double maxMag, double stretch,
                                   bool anyMag) {
    return minMag <= mag && mag <= maxMag && stretch == 1.0 &&
           (QNMath::isPowerOfTwo(mag) || anyMag);
}

void DecodeService::decode(const QNUrl& url, const PipelineParams& pipeline,
                           const SceneParams& scene, const OutputParams& output,
                           const QNFileSpec& outputFile, Delegate& delegate) {
    const char* path = outputFile.utf8();
    struct stat existing {};
    const bool exists = ::stat(outputFile.n_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        throw QN_ERROR(QN_STS_BAD_PARAMETER)("could not open: '%s': %s", path, strerror(EISDIR));
    // A device or pipe is written in place: it cannot be replaced by a renamed file, and what
    // was written to it cannot be taken back.
    if (exists && !S_ISREG(existing.st_mode)) {
        if (output.seeksInOutput()) refuseUnseekable(outputFile, output);
        QNIOFileStream stream;
        QNStatus status = stream.initialize(outputFile, "wb");
        if (status == 0) status = stream.open();
        if (status != 0)
            throw QN_ERROR(static_cast<int32_t>(status))("could not open: '%s': %s", path,
                                                         strerror(errno));
        try {
            writeTo(url, pipeline, scene, output, stream, path, delegate);
        } catch (...) {
            stream.close();
            throw;
        }
        return;
    }

    // The temporary file lies in the output's folder so that the rename stays on one volume.
    std::string pattern = std::string(path) + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        const int error = errno ? errno : EIO;
        throw QN_ERROR(QN_STS_ERROR_OPENING_OUTPUT_FILE)("could not open: '%s': %s", path,
                                                         strerror(error));
    }
    ::fchmod(fd, fileMode());
    ::close(fd);
    const QNFileSpec temporary(pattern.c_str(), QNFileSpec::UTF8);

    QNIOFileStream stream;
    QNStatus status = stream.initialize(temporary, "w+b");
    if (status == 0) status = stream.open();
    if (status != 0) {
        const int error = errno;
        QNFileUtils::deleteFile(temporary);
        throw QN_ERROR(static_cast<int32_t>(status))("could not open: '%s': %s", path,
                                                     strerror(error));
    }
    try {
        writeTo(url, pipeline, scene, output, stream, path, delegate);
        if (syncFile(pattern.c_str()) != 0 || std::rename(pattern.c_str(), outputFile.n_str()) != 0)
            throw QN_ERROR(QN_STS_FAILURE)("could not close: '%s': %s", path, strerror(errno));
    } catch (...) {
        stream.close();
        QNFileUtils::deleteFile(temporary);
        throw;
    }
}

void DecodeService::writeTo(const QNUrl& url, const PipelineParams& pipeline,
                            const SceneParams& scene, const OutputParams& output,
                            QNIOFileStream& stream, const char* path, Delegate& delegate) {
    // A write the disk refused is told by the system's reason, whatever the writer made of it;
    // a writer that let it pass still fails here rather than leave a short file.
    try {
        decode(url, pipeline, scene, output, static_cast<QNIOStreamInf&>(stream), delegate);
    } catch (const Error& e) {
        if (const int error = stream.getSystemError())
            throw QN_ERROR(e.error())("could not write '%s': %s", path, strerror(error));
        throw;
    }
    const QNStatus status = stream.close();
    if (const int error = stream.getSystemError())
        throw QN_ERROR(QN_STS_FAILURE)("could not write '%s': %s", path, strerror(error));
    if (status != 0) throw QN_ERROR(static_cast<int32_t>(status))("could not close: '%s'", path);
}

void DecodeService::decode(const QNUrl& url, const PipelineParams& pipeline,
                           const SceneParams& scene, const OutputParams& output,
                           QNIOStreamInf& stream, Delegate& delegate) {
    const std::string text = url.toString();
    RC<QNIImageStage> stage = m_cache.getImageReader(url, true, pipeline.shouldCacheReader());
    decode(text, stage, pipeline, scene, output, stream, delegate);
}

void DecodeService::decode(const std::string& url, RC<QNIImageStage>& stage,
                           const PipelineParams& pipeline, const SceneParams& scene,
                           const OutputParams& output, QNIOStreamInf& stream, Delegate& delegate) {
    const QNIOLogger logger(LoggerService::LogWriter.load());
    QNUtilTimer timer;
    timer.start();
    const SourceInterrupt interrupt(stage, delegate.getInterruptDelegate());
    const QNIResampleMethod method = pipeline.getResampleMethod();
    applyResampleMethod(stage.get(), method);

    // The output's parameters come first: whether it holds an alpha band decides what the
    // warps leave outside the source. A warp keeps its source's pixel properties.
    PipelineParams params = pipeline;
    output.updatePipelineParams(*stage, params);
    delegate.updatePipelineParams(stage.get(), params);
    Utils::pushWarps(stage, {.crs = pipeline.getCRS(),
                             .geoScene = scene.isGeoScene(),
                             .method = method,
                             .aspect = 1.0 / scene.getStretchRatio(nullptr),
                             .alpha = params.getOutputHasAlphaBand(stage.get()),
                             .logger = &logger});
    params.buildPipeline(stage);

    const double mag = scene.getMag(*stage);
    const double stretch = scene.getStretchRatio(stage.get());
    const double minMag = stage->getMinMagnification(), maxMag = stage->getMaxMagnification();
    QNIMultiResFilter* multi = nullptr;
    if (!servesNatively(mag, minMag, maxMag, stretch,
                        stage->getPipelineInfo(QNIPipelineInfo::ArbitraryMagnification)))
        multi = addMultiRes(stage, mag, minMag, maxMag, stretch, method);

    QNIScene written = onWholePixels(scene.getScene(*stage), multi, stage, minMag, maxMag, method);
    check(pushOnto(stage,
                   [&](QNIImageStage*& s) { return QNIEmbeddedImage::push(s, written, nullptr); }),
          "could not add an embedded image filter");
    delegate.checkScene(written);

    const std::unique_ptr<QNIImageWriter> writer(
        output.createImageWriter(*stage, written, &stream));
    writer->setProgressDelegate(delegate.getProgressDelegate());
    writer->setInterruptDelegate(delegate.getInterruptDelegate());
    logger.logDebugF("begin decoding: url = %s scene = %s", url.c_str(),
                     sceneText(written).c_str());
    check(writer->setStripHeight(stripHeight(
              stage->getPixelProps().getNumBytes(), written.getNumCols(), written.getNumRows(),
              delegate.getProgressDelegate() != nullptr, delegate.getStripBudget())),
          "could not set the strip height");
    check(writer->write(written), "could not decode scene");
    if (const std::string notice = writer->getNotice(); !notice.empty()) {
        logger.logWarningF("%s: %s", url.c_str(), notice.c_str());
        delegate.notice(notice);
    }
    timer.stop();
    logger.logDebugF("end decoding: url = %s scene = %s elapsed time = %f secs", url.c_str(),
                     sceneText(written).c_str(), timer.getElapsedRealTime());
}

}  // namespace Quenlo
