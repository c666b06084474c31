#pragma once

#include <string>

namespace Quenlo {

class ImageCache;
class PipelineParams;
class QNFileSpec;
class QNIImageStage;
class QNUrl;

// Describes an image as a request will see it after an optional reprojection and orientation
// change: size, samples, colour space, source format, compression, file facts, no-data values
// and georeferencing with its corners in its own system and in WGS 84. Answers are compact JSON.
class InfoService {
public:
    explicit InfoService(ImageCache& cache) : m_cache(cache) {}

    // Throws Error.
    std::string info(const QNUrl& url, const PipelineParams& params);
    // The description of a stage read from `file`. Throws Error.
    static std::string info(const QNFileSpec& file, QNIImageStage* stage);

private:
    ImageCache& m_cache;
};

}  // namespace Quenlo
