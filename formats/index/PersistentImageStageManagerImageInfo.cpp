/*
 * Reads the description of a whole mosaic from an index and works out its size at reduced
 * magnifications. Reading follows stream order: a fixed header, one entry per band, then an
 * optional georeference, with the flags in the header deciding which optional values are present.
 * The band entries first become a template pixel, and the range, background and no-data pixels are
 * copies of it with values filled in. A failure is returned as a status and can leave the object
 * partly filled.
 */
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "PersistentImageStageManager.h"
#include "PersistentIndexFile.h"
#include "QNICoreStatus.h"
#include "QNIGeoCoord.h"
#include "QNIPixel.h"
#include "QNISample.h"
#include "QNIUtils.h"

namespace Quenlo {

namespace {

// These bits must match the literals 1, 2 and 4 from which ImageInfo::write builds the flags word.
constexpr uint64_t kFlagBackground = 1;
constexpr uint64_t kFlagNoData = 2;
constexpr uint64_t kFlagGeo = 4;
// Bytes of one band entry without the optional values.
constexpr int64_t kBandEntrySize = 18;

// Tested before the byte is cast to QNIDataType, so a 0 or a 9 fails the read.
bool isSampleType(uint8_t type) { return type >= 1 && type <= 8; }

}  // namespace

// Null when memory runs out; otherwise the caller owns the reference.
PersistentImageStageManager::ImageInfo* PersistentImageStageManager::ImageInfo::create() {
    return new (std::nothrow) ImageInfo();
}

QNStatus PersistentImageStageManager::ImageInfo::getDimsAtMag(double mag, uint32_t& width,
                                                              uint32_t& height) const {
    return QNIUtils::getDimsAtMag(getWidth(), getHeight(), mag, width, height);
}

// The longer side governs: 1024 by 512 pixels gives min(0.0625, 0.125) = 0.0625 before the snap. A
// side of zero would divide by zero, so it returns early.
double PersistentImageStageManager::ImageInfo::getMinMagnification() const {
    if (getWidth() == 0 || getHeight() == 0) return 1.0;
    // A mosaic smaller than 64 pixels still serves its full resolution.
    return std::min(
        1.0, QNIUtils::snapToOctave(std::min(64.0 / getWidth(), 64.0 / getHeight()), kOctaveBias));
}

// On success the stream stands just behind the description, where the writer puts the SRS string
// of the same chunk.
QNStatus PersistentImageStageManager::ImageInfo::read(QNIOStreamReader<true>& reader,
                                                      unsigned /*version*/, int64_t end) {
    uint64_t flags = 0;
    uint32_t width = 0, height = 0, colorSpace = 0;
    uint16_t bands = 0;
    uint8_t dataType = 0;
    if (reader.read(flags) || reader.read(width) || reader.read(height) || reader.read(bands) ||
        reader.read(dataType) || reader.read(colorSpace)) {
        return QN_STS_INDEX_READ_ERROR;
    }
    const bool hasBackground = flags & kFlagBackground;
    const bool hasNoData = flags & kFlagNoData;
    const bool hasGeo = flags & kFlagGeo;
    // The 18 bytes are type, colour and two doubles (1 + 1 + 8 + 8). With both optional values an
    // entry takes 34 bytes, so 4 bands need 136.
    const int64_t entry = kBandEntrySize + (hasBackground ? 8 : 0) + (hasNoData ? 8 : 0);
    // Checked before the vectors are sized, so a band count the chunk cannot hold costs no
    // allocation.
    if (bands == 0 ||
        int64_t(bands) * entry > PersistentIndexFile::bytesLeft(reader.getStream(), end)) {
        return QN_STS_INDEX_READ_ERROR;
    }

    std::vector<QNISample> samples;
    std::vector<double> minimum(bands), maximum(bands), background(bands), noData(bands);
    try {
        samples.reserve(bands);
        for (uint16_t b = 0; b < bands; ++b) {
            uint8_t type = 0, color = 0;
            if (reader.read(type) || reader.read(color) || reader.read(minimum[b]) ||
                reader.read(maximum[b]) || (hasBackground && reader.read(background[b])) ||
                (hasNoData && reader.read(noData[b]))) {
                return QN_STS_INDEX_READ_ERROR;
            }
            if (!isSampleType(type)) return QN_STS_INDEX_READ_ERROR;
            samples.emplace_back(b, QNIColor(color), QNIDataType(type), nullptr);
        }
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    (void)dataType;  // the samples carry their own types

    const QNIPixel pixel(samples.data(), bands, QNIColorSpace(colorSpace));
    QNStatus status = setDimensions(width, height);
    if (status == QN_STS_SUCCESS) status = setPixelProps(pixel);
    if (status != QN_STS_SUCCESS) return status;
    // Fills one value per band into a copy of the template; a sample that refuses its value counts
    // as a read error.
    auto valued = [&](const std::vector<double>& values, QNIPixel& out) {
        for (uint16_t b = 0; b < bands; ++b) {
            const QNStatus s = out.getSample(b).setValueFromDouble(values[b]);
            if (s != QN_STS_SUCCESS) return QN_STS_INDEX_READ_ERROR;
        }
        return QN_STS_SUCCESS;
    };
    QNIPixel minPixel(pixel), maxPixel(pixel);
    status = valued(minimum, minPixel);
    if (status == QN_STS_SUCCESS) status = valued(maximum, maxPixel);
    if (status == QN_STS_SUCCESS) status = setDynamicRange(minPixel, maxPixel);
    // Both pixels start out absent, so an index without the flags ends up without them.
    if (status == QN_STS_SUCCESS) status = setBackgroundPixel(nullptr);
    if (status == QN_STS_SUCCESS) status = setNoDataPixel(nullptr);
    if (status == QN_STS_SUCCESS && hasBackground) {
        QNIPixel p(pixel);
        status = valued(background, p);
        if (status == QN_STS_SUCCESS) status = setBackgroundPixel(&p);
    }
    if (status == QN_STS_SUCCESS && hasNoData) {
        QNIPixel p(pixel);
        status = valued(noData, p);
        if (status == QN_STS_SUCCESS) status = setNoDataPixel(&p);
    }
    if (status != QN_STS_SUCCESS) return status;

    if (!hasGeo) return setDefaultGeoCoord(*this);
    // The order is x, y, x and y resolution, x and y rotation, as in ImageInfo::write.
    double g[6];
    for (double& v : g) {
        if (reader.read(v) != QN_STS_SUCCESS) return QN_STS_INDEX_READ_ERROR;
    }
    // A georeference that is not finite would make every tile position meaningless.
    for (double v : g) {
        if (!std::isfinite(v)) return QN_STS_INDEX_READ_ERROR;
    }
    std::string wkt;
    status = PersistentIndexFile::readString(reader, end, wkt);
    if (status != QN_STS_SUCCESS) return status;
    // The writer stores a missing WKT as an empty string, which becomes null again here.
    return setGeoCoord(
        QNIGeoCoord(g[0], g[1], g[2], g[3], g[4], g[5], wkt.empty() ? nullptr : wkt.c_str()));
}

}  // namespace Quenlo
