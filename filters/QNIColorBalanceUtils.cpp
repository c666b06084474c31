#include "QNIColorBalanceUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QNFileSpec.h"
#include "QNFileUtils.h"
#include "QNIFilterStatus.h"
#include "QNIHistogram.h"
#include "QNIHistogramFilter.h"
#include "QNIImageStage.h"
#include "QNIMakeNoThrow.h"
#include "QNIMultiResFilter.h"
#include "QNIOStreamReader.h"
#include "QNIOStreamUtils.h"
#include "QNIOStreamWriter.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"
#include "QNSideFiles.h"
#include "RC.h"

namespace Quenlo {

namespace {

// The band's histogram, the combined one when band is negative; null when there is none.
const QNIBandHistogram* bandOf(const QNIHistogram* histogram, int band) {
    if (!histogram || histogram->getNumBands() == 0) return nullptr;
    if (band < 0) return &histogram->getCombinedHistogram();
    if (band >= histogram->getNumBands()) return nullptr;
    return &histogram->getBandHistogram(uint16_t(band));
}

// Written behind the counts of a side file: a tag, a version byte, then the identity of the
// image counted. Version 1 holds the whole identity; version 0, of the round before, its size
// and its modification and status-change times as seconds and nanoseconds, which are still
// judged by those three.
constexpr char kIdentityTag[5] = "IDNT";
constexpr uint8_t kIdentityVersion = 1;

struct KeptIdentity {
    QNFileIdentity identity;
    bool whole = true;  // false for version 0: device and inode unknown
    bool describes(const QNFileIdentity& image) const {
        if (whole) return identity == image;
        return identity.size == image.size && identity.modified == image.modified &&
               identity.changed == image.changed;
    }
};

// The image's identity: the one its stage was opened from, else (a stage made in memory) that
// of the file as it is now.
std::optional<QNFileIdentity> identityOf(const QNIImageStage& stage, const QNFileSpec& image) {
    if (const QNFileIdentity* opened = stage.getFileIdentity()) return *opened;
    QNFileIdentity now;
    bool folder = false;
    if (QNFileUtils::getIdentity(image, now, &folder) != QN_STS_SUCCESS || folder)
        return std::nullopt;
    return now;
}

// What follows the counts: nothing (a side file of an earlier version, or one written under the
// plain name), an identity, or anything else, which makes the file unusable.
enum class Trailer { NONE, IDENTITY, DAMAGED };

Trailer readIdentity(QNIOStreamInf& stream, KeptIdentity& kept) {
    const int64_t at = stream.tell();
    uint8_t first = 0;
    if (stream.read(&first, 1) == 0) return Trailer::NONE;
    if (stream.seek(at, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS) return Trailer::DAMAGED;
    QNIOStreamReader<true> in(stream);
    uint8_t version = 0xff;
    if (!QNSideFiles::readFrame(stream, kIdentityTag, kIdentityVersion, version, kept.identity))
        return Trailer::DAMAGED;
    if (version == 0) {
        int64_t v[5] = {};
        for (int64_t& field : v) {
            if (in.read(field) != QN_STS_SUCCESS) return Trailer::DAMAGED;
        }
        constexpr int64_t kBillion = 1000000000;
        kept.whole = false;
        kept.identity.size = v[0];
        kept.identity.modified = v[1] * kBillion + v[2];
        kept.identity.changed = v[3] * kBillion + v[4];
    } else if (version != kIdentityVersion) {
        return Trailer::DAMAGED;
    }
    uint8_t more = 0;
    return stream.read(&more, 1) == 0 ? Trailer::IDENTITY : Trailer::DAMAGED;
}

// Whether a side file without an identity was written after the image last changed, judged by
// the image's status-change time; a file written in the same clock tick is not trusted.
bool writtenAfter(const QNFileSpec& side, const QNFileIdentity& image) {
    QNFileIdentity written;
    if (QNFileUtils::getIdentity(side, written) != QN_STS_SUCCESS) return false;
    return written.modified > image.changed;
}

// Beside the image, the side file is its whole name with ".histogram" added, so images that
// differ only in their suffix never share one.
QNFileSpec sideFileOf(const QNFileSpec& image) { return QNSideFiles::of(image, "histogram"); }

// A side file named by replacing the suffix is the image's only when no other file of the folder
// could have written it under that name or under the one above.
bool ownsPlainSideFile(const QNFileSpec& image, const QNFileSpec& plain) {
    std::vector<QNFileSpec> files, directories;
    if (QNFileUtils::getContents(image.dirname(), files, directories) != QN_STS_SUCCESS)
        return false;
    const std::string stem(image.utf8(), image.getPrefixLength());
    for (const QNFileSpec& file : files) {
        const QNFileSpec other(image.dirname(), file.basename());
        if (other == image || other == plain) continue;
        if (other.replaceSuffix("histogram") == plain || stem == other.utf8()) return false;
    }
    return true;
}

// The histogram of a side file that loads and describes the image as it is now: the identity
// kept behind its counts is the image's, or, without one, the file was written after the image
// last changed. None otherwise, and none when the image cannot be examined.
QNStatus loadSideFile(const QNFileSpec& side, const std::optional<QNFileIdentity>& image,
                      const QNIPixel& pixel, std::unique_ptr<QNIHistogram>& loaded) {
    if (!image || !QNFileUtils::fileExists(side)) return QN_STS_SUCCESS;
    loaded.reset(QNIHistogram::create(pixel));
    if (!loaded) return QN_STS_OUT_OF_MEMORY;
    const QNIOStreamPtr stream(QNIOStreamUtils::openFileStream(side, "rb"));
    KeptIdentity kept;
    bool current = stream && loaded->load(*stream) == QN_STS_SUCCESS;
    if (current) {
        switch (readIdentity(*stream, kept)) {
            case Trailer::NONE:
                current = writtenAfter(side, *image);
                break;
            case Trailer::IDENTITY:
                current = kept.describes(*image);
                break;
            case Trailer::DAMAGED:
                current = false;
                break;
        }
    }
    if (!current) loaded.reset();
    return QN_STS_SUCCESS;
}

// Saves the histogram with the identity of the image it was counted from; without one there is
// nothing to judge the file by later, and none is written. A failed save costs a recount.
void saveSideFile(const QNIHistogram& histogram, const QNFileSpec& side,
                  const std::optional<QNFileIdentity>& image) {
    if (!image) return;
    histogram.save(side, [&](QNIOStreamInf& stream) {
        return QNSideFiles::writeFrame(stream, kIdentityTag, kIdentityVersion, *image);
    });
}

double truncatedToInt32(double v) {
    if (std::isnan(v)) return v;
    return std::trunc(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
}

}  // namespace

QNStatus QNIColorBalanceUtils::decodeAtIcon(QNIImageStage* stage, QNISceneBuffer*& buffer) {
    if (!stage) return QN_STS_BAD_PARAMETER;
    RC<QNIImageStage> held(stage);
    const double w = stage->getWidth();
    const double h = stage->getHeight();
    if (w <= 0 || h <= 0) return QN_STS_BAD_PARAMETER;
    double mag = QNIUtils::snapToOctave(std::sqrt((256 / w) * 256 / h), 0.4150374992788438);
    mag = std::min(mag, 1.0);

    RC<QNIImageStage> source = held;
    if (stage->getMinMagnification() > mag) {
        QNIMultiResFilter* filter = QNIMultiResFilter::create();
        if (!filter) return QN_STS_OUT_OF_MEMORY;
        source = filter;
        filter->release();
        const QNStatus status = filter->initialize(stage);
        if (status != QN_STS_SUCCESS) return status;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    QNStatus status = source->getDimsAtMag(mag, width, height);
    if (status != QN_STS_SUCCESS) return status;
    buffer = qniMakeNoThrow<QNISceneBuffer>(source->getPixelProps(), width, height);
    if (!buffer) return QN_STS_OUT_OF_MEMORY;
    return source->read(QNIScene(0, 0, width, height, mag), *buffer);
}

QNStatus QNIColorBalanceUtils::getHistogram(QNIImageStage* stage, QNISceneBuffer*& buffer,
                                            const QNFileSpec& fileSpec, QNIHistogram*& histogram) {
    if (!stage) return QN_STS_BAD_PARAMETER;
    QNFileSpec side;
    std::optional<QNFileIdentity> identity;
    if (!fileSpec.empty() && !(side = sideFileOf(fileSpec)).empty()) {
        // The counts are the stage's, so they are kept under the identity of the file it was
        // opened from: an image replaced since no longer matches them.
        identity = identityOf(*stage, fileSpec);
        std::unique_ptr<QNIHistogram> loaded;
        const QNIPixel& pixel = stage->getPixelProps();
        const QNFileSpec plain = fileSpec.replaceSuffix("histogram");
        QNStatus status =
            side == plain ? QN_STS_SUCCESS : loadSideFile(side, identity, pixel, loaded);
        // Side files written beside the image under the plain name are still read where they
        // are this image's, and copied to its own name so later requests skip the folder
        // listing.
        const bool beside = QNSideFiles::getPlace() == QNSideFiles::Place::BESIDE;
        if (status == QN_STS_SUCCESS && !loaded && beside && QNFileUtils::fileExists(plain) &&
            ownsPlainSideFile(fileSpec, plain)) {
            status = loadSideFile(plain, identity, pixel, loaded);
            if (loaded && side != plain) saveSideFile(*loaded, side, identity);
        }
        if (status != QN_STS_SUCCESS) return status;
        if (loaded) {
            delete histogram;
            histogram = loaded.release();
            return QN_STS_SUCCESS;
        }
    }
    if (histogram) return QN_STS_SUCCESS;
    if (!buffer) {
        const QNStatus status = decodeAtIcon(stage, buffer);
        if (status != QN_STS_SUCCESS) return status;
    }
    histogram = QNIHistogram::create(stage->getPixelProps());
    if (!histogram)
        return QNIHistogram::serves(stage->getPixelProps()) ? QN_STS_OUT_OF_MEMORY
                                                            : QN_STS_FILTER_UNSUPPORTED_DATATYPE;
    const QNStatus status = QNIHistogramFilter::calculateHistogram(
        *buffer, 0, 0, buffer->getNumCols(), buffer->getNumRows(), stage, *histogram);
    if (status != QN_STS_SUCCESS) return status;
    if (!side.empty()) saveSideFile(*histogram, side, identity);
    return QN_STS_SUCCESS;
}

QNIBandHistogramStats QNIColorBalanceUtils::getStats(const QNIColorBalanceUtilsTileInfo* tiles,
                                                     uint32_t count, int band) {
    QNIBandHistogramStats pooled;
    for (uint32_t i = 0; tiles && i < count; ++i) {
        const QNIBandHistogram* h = bandOf(tiles[i].histogram, band);
        if (!h) return QNIBandHistogramStats();
        pooled.merge(h->getStats());
    }
    return pooled;
}

QNStatus QNIColorBalanceUtils::matchMeanAndVariance(const QNIBandHistogramStats& target,
                                                    const QNIBandHistogramStats& source,
                                                    double& offset, double& gain) {
    gain =
        source.standardDeviation == 0 ? 1.0 : target.standardDeviation / source.standardDeviation;
    offset = target.mean - gain * source.mean;
    return QN_STS_SUCCESS;
}

QNStatus QNIColorBalanceUtils::matchMeanAndVariance(QNIColorBalanceUtilsTileInfo& tile,
                                                    const QNIBandHistogramStats& target, int band) {
    if (band >= 3) return QN_STS_BAD_PARAMETER;
    const QNIBandHistogram* h = bandOf(tile.histogram, band);
    if (!h) return QN_STS_BAD_PARAMETER;
    double offset = 0;
    double gain = 1;
    matchMeanAndVariance(target, h->getStats(), offset, gain);
    for (int b = band < 0 ? 0 : band; b < (band < 0 ? 3 : band + 1); ++b) {
        tile.offsets[b] = offset;
        tile.gains[b] = gain;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIColorBalanceUtils::matchMeanAndVariance(QNIColorBalanceUtilsTileInfo* tiles,
                                                    uint32_t count,
                                                    const QNIBandHistogramStats& target, int band) {
    for (uint32_t i = 0; tiles && i < count; ++i) {
        const QNStatus status = matchMeanAndVariance(tiles[i], target, band);
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

QNIBandHistogramStats QNIColorBalanceUtils::applyBrightnessAndContrast(
    const QNIHistogram& histogram, double brightness, double contrast, int band) {
    const QNIBandHistogram* h = bandOf(&histogram, band);
    if (!h) return QNIBandHistogramStats();
    QNIBandHistogramStats s = h->getStats();
    if (s.count <= 0) return s;
    s.mean = s.mean * contrast + brightness;
    s.variance = s.variance * contrast * contrast;
    // A deviation is never negative; a negative contrast swaps the ends.
    s.standardDeviation = s.standardDeviation * std::fabs(contrast);
    const double a = truncatedToInt32(s.minimum * contrast + brightness);
    const double b = truncatedToInt32(s.maximum * contrast + brightness);
    s.minimum = std::min(a, b);
    s.maximum = std::max(a, b);
    return s;
}

}  // namespace Quenlo
