#include "StatsService.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "Error.h"
#include "ImageCache.h"
#include "PipelineParams.h"
#include "QNFileSpec.h"
#include "QNIBandHistogram.h"
#include "QNIColorBalanceUtils.h"
#include "QNIFilterStatus.h"
#include "QNIHistogram.h"
#include "QNIODynamicMemStream.h"
#include "QNISceneBuffer.h"
#include "QNUrl.h"

namespace Quenlo {

namespace {

// The histogram as its side file holds it. The file keeps the bins only, and their statistics
// differ from the exact sums of a fresh count; answering from this form gives the first request
// for an image the same answer as every later one, which reads the side file.
std::unique_ptr<QNIHistogram> fileForm(const QNIHistogram& counted, const QNIPixel& pixel) {
    QNIODynamicMemStream stream;
    std::unique_ptr<QNIHistogram> loaded(QNIHistogram::create(pixel));
    QNStatus status = loaded ? stream.initialize(65536, 2.0f) : QN_STS_OUT_OF_MEMORY;
    if (status == 0) status = stream.open();
    if (status == 0) status = counted.save(stream);
    if (status == 0) status = stream.seek(0, QN_IO_SEEK_DIR_BEG);
    if (status == 0) status = loaded->load(stream);
    if (status != 0) throw QN_ERROR(static_cast<int32_t>(status))("could not get histogram");
    return loaded;
}

}  // namespace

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
    const QNIPixel& pixel = stage->getPixelProps();
    if (!QNIHistogram::serves(pixel)) {
        const QNIDataType type = pixel.getDataType();
        throw QN_ERROR(static_cast<int32_t>(QN_STS_FILTER_UNSUPPORTED_DATATYPE))(
            "could not get histogram: '%s' has %s samples; statistics are counted for 8- and "
            "16-bit integer and float samples",
            file.utf8(), type == QNIDataType::NONE ? "mixed" : nameOf(type).c_str());
    }
    QNISceneBuffer* decoded = nullptr;
    QNIHistogram* counted = nullptr;
    const QNStatus status = QNIColorBalanceUtils::getHistogram(stage, decoded, file, counted);
    const std::unique_ptr<QNISceneBuffer> buffer(decoded);
    const std::unique_ptr<QNIHistogram> histogram(counted);
    if (status != 0 || !histogram)
        throw QN_ERROR(static_cast<int32_t>(status ? status : QN_STS_FAILURE))(
            "could not get histogram");
    const QNIBandHistogramStats s =
        fileForm(*histogram, stage->getPixelProps())->getCombinedHistogram().getStats();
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
