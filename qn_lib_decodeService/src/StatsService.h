#pragma once

#include <string>

namespace Quenlo {

class ImageCache;
class PipelineParams;
class QNFileSpec;
class QNIImageStage;
class QNUrl;

// The intensity statistics of an image (count, minimum, maximum, mean, variance, standard
// deviation of its combined histogram), from the image's histogram side file when one describes
// the image as it is now, else from a decode at icon size that then writes the side file. Answers
// are compact JSON.
class StatsService {
public:
    explicit StatsService(ImageCache& cache) : m_cache(cache) {}

    // Throws Error.
    std::string stats(const QNUrl& url, const PipelineParams& params);
    // The statistics of a stage read from `file`. Throws Error.
    static std::string stats(const QNFileSpec& file, QNIImageStage* stage);

private:
    ImageCache& m_cache;
};

}  // namespace Quenlo
