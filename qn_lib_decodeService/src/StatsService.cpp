#include "StatsService.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "Error.h"
#include "ImageCache.h"
#include "PipelineParams.h"
#include "QNFileSpec.h"
#include "QNIBandHistogram.h"
#include "QNIColorBalanceUtils.h"
#include "QNIHistogram.h"
#include "QNISceneBuffer.h"
#include "QNUrl.h"

namespace Quenlo {

std::string StatsService::stats(const QNUrl& url, const PipelineParams& params) {
    RC<QNIImageStage> stage = m_cache.getImageReader(url, true, params.shouldCacheReader());
    QNFileSpec file;
    if (const QNStatus status = url.getFileSpec(file, true))
        throw QN_ERROR(static_cast<int32_t>(status))("could not create filespec");
    return stats(file, stage.get());
}

// The side file is written under a temporary name and renamed into place, so requests that
// count the same image at once never read or leave a partial file.
std::string StatsService::stats(const QNFileSpec& file, QNIImageStage* stage) {
    QNISceneBuffer* decoded = nullptr;
    QNIHistogram* counted = nullptr;
    const QNStatus status = QNIColorBalanceUtils::getHistogram(stage, decoded, file, counted);
    const std::unique_ptr<QNISceneBuffer> buffer(decoded);
    const std::unique_ptr<QNIHistogram> histogram(counted);
    if (status != 0 || !histogram)
        throw QN_ERROR(static_cast<int32_t>(status ? status : 1))("could not get histogram");
    const QNIBandHistogramStats s = histogram->getCombinedHistogram().getStats();
    const nlohmann::json answer = {{"intensity",
                                    {{"count", s.count},
                                     {"max", s.maximum},
                                     {"mean", s.mean},
                                     {"min", s.minimum},
                                     {"stdev", s.standardDeviation},
                                     {"variance", s.variance}}}};
    return answer.dump();
}

}  // namespace Quenlo
