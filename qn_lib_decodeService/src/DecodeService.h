#pragma once

// How one request and one job flow through the worker:
//   1. Entry: a transcoder job (Worker.cpp, main.cpp) reads its JSON into a ParameterBag over the
//      configuration bag; an HTTP request (HttpFrontEnd.cpp) copies its query arguments into a
//      bag whose parent is the configuration, checks the image path (RequestPaths.cpp) and runs
//      as a task.
//   2. Parameters: the bag gives SceneParams (what scene, at what magnification),
//      PipelineParams (which filters) and OutputParams (which writer and its settings).
//   3. Reader: DecodeService asks the ImageCache (ImageCache.cpp) for a reader of the image; a miss
//      opens it by its suffix (Utils::openImage).
//   4. Pipeline: the warps when asked (Utils::pushWarps), then the filter chain
//      (PipelineBuild.cpp), a multi-resolution filter for magnifications the source cannot
//      serve, and the scene's embedded-image filter.
//   5. Writer: OutputParams makes the writer of the output format, which pulls the scene strip
//      by strip into the output stream; a job writes a temporary file beside its output and
//      renames it at the end; a request's output goes to a spool and is sent from there
//      (HttpFrontEnd.cpp, AnswerSpool.cpp).
//   /info and /stats take steps 1 to 3 and answer from the reader (InfoService.cpp,
//   StatsService.cpp); /info with `crs` takes the decode's warps of step 4 too.

#include <cstdint>
#include <string>

#include "RC.h"

namespace Quenlo {

class ImageCache;
class OutputParams;
class PipelineParams;
class QNFileSpec;
class QNIImageStage;
class QNIInterruptDelegate;
class QNIOFileStream;
class QNIOStreamInf;
class QNIProgressDelegate;
class QNIScene;
class QNUrl;
class SceneParams;

// Runs one decode: a reader from the image cache, reprojection when asked, the filter chain,
// the scene and the writer of the output format. Holds no state of its own, so decodes may run
// on several threads at once. Every failure throws Error.
class DecodeService {
public:
    // The caller's callbacks into a decode.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void updatePipelineParams(const QNIImageStage* stage, PipelineParams& params);
        virtual QNIProgressDelegate* getProgressDelegate() { return nullptr; }
        virtual QNIInterruptDelegate* getInterruptDelegate() { return nullptr; }
        // The most bytes one strip of the written scene may hold.
        virtual uint32_t getStripBudget() const { return kStripBudget; }
        // Sees the scene about to be written before any writer exists; throws Error to refuse it.
        virtual void checkScene(const QNIScene& scene) const;
        // What the writer had to tell about an output it wrote (QNIImageWriter::getNotice).
        virtual void notice(const std::string& /*text*/) {}
    };

    static constexpr uint32_t kStripBudget = 536870912u;

    explicit DecodeService(ImageCache& cache) : m_cache(cache) {}

    // Writes into a temporary file beside `output`, renamed over it only on success; on any
    // failure the temporary file is removed and whatever was at `output` stays. An output that
    // is a device or a pipe is written in place; a folder is refused.
    void decode(const QNUrl& url, const PipelineParams& pipeline, const SceneParams& scene,
                const OutputParams& output, const QNFileSpec& outputFile, Delegate& delegate);
    void decode(const QNUrl& url, const PipelineParams& pipeline, const SceneParams& scene,
                const OutputParams& output, QNIOStreamInf& stream, Delegate& delegate);
    void decode(const std::string& url, RC<QNIImageStage>& stage, const PipelineParams& pipeline,
                const SceneParams& scene, const OutputParams& output, QNIOStreamInf& stream,
                Delegate& delegate);

    // The rows per strip for a scene of columns x rows pixels of `pixelBytes` bytes.
    static uint32_t stripHeight(uint32_t pixelBytes, uint32_t columns, uint32_t rows, bool progress,
                                uint32_t budget = kStripBudget);
    // Whether a stage of magnifications [minMag, maxMag] serves mag at that stretch itself.
    static bool servesNatively(double mag, double minMag, double maxMag, double stretch,
                               bool anyMag);
    // Reads the process's file-creation mask; call once before threads start.
    static void noteFileMode();
    // The worker's one memory budget (`maxmemory`), divided once before threads start: a
    // quarter for what requests hold beyond their strips (QNMemoryBudget::process(): turned
    // scenes, readers' working buffers), a sixteenth for GDAL's block cache (which serves only
    // the 12-bit JPEG decoder here); the image cache takes half (cacheShare).
    static void setMemoryBudget(uint64_t maxMemory);
    // How a request waits for its holdings, set with the server's threads before they start:
    // up to `waitSeconds`, first come first served; holdings of a strip's size pass the line,
    // and at most three quarters of the threads (all but one of fewer than eight) may wait in
    // it, so light requests always find a thread: the server sets further ones aside without a
    // thread until a place frees.
    static void setAdmission(unsigned waitSeconds, unsigned threads, uint32_t lightBytes);
    // The admission of a job's process: its holdings are all its own, so none waits for another.
    static void setJobAdmission();
    static constexpr unsigned kDefaultMemoryWaitSeconds = 30;
    static uint64_t cacheShare(uint64_t maxMemory) { return maxMemory / 2; }
    static constexpr uint64_t kDefaultMaxMemory = uint64_t(1) << 30;

private:
    // Decodes into the open file stream and closes it; `path` names the output in failures.
    void writeTo(const QNUrl& url, const PipelineParams& pipeline, const SceneParams& scene,
                 const OutputParams& output, QNIOFileStream& stream, const char* path,
                 Delegate& delegate);

    ImageCache& m_cache;
};

}  // namespace Quenlo
