#include "InfoService.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "CameraRawImageReader.h"
#include "Error.h"
#include "ImageCache.h"
#include "J2KImageReader.h"
#include "JpegImageReader.h"
#include "PNGImageReader.h"
#include "PipelineParams.h"
#include "QG2ImageReader.h"
#include "QG3SingleImageReader.h"
#include "QG4SingleImageReader.h"
#include "QNFileSpec.h"
#include "QNFileUtils.h"
#include "QNIApplyOrientationFilter.h"
#include "QNIGeoCoord.h"
#include "QNIGeoMetadataUtils.h"
#include "QNIModificationFlags.h"
#include "QNIMosaicFilter.h"
#include "QNIReprojectPoints.h"
#include "QNIScene.h"
#include "QNUrl.h"
#include "TIFFXImageReader.h"
#include "Utils.h"

namespace Quenlo {

namespace {

constexpr char kWgs84Wkt[] =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,"
    "AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,"
    "AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.01745329251994328,"
    "AUTHORITY[\"EPSG\",\"9122\"]],AUTHORITY[\"EPSG\",\"4326\"]]";

using Utils::check;
using Utils::pushOnto;

// QG3 readers are QG4 readers too, so they are asked first; null for a stage of no known reader.
const char* readerFormat(const QNIImageStage* stage) {
    if (dynamic_cast<const QG3SingleImageReader*>(stage)) return "QG3";
    if (dynamic_cast<const QG4SingleImageReader*>(stage)) return "QG4";
    if (dynamic_cast<const QG2ImageReader*>(stage)) return "QG2";
    if (dynamic_cast<const QNIMosaicFilter*>(stage)) return "Composite Ombrix";
    if (dynamic_cast<const J2KImageReader*>(stage)) return "JPEG2000";
    if (dynamic_cast<const PNGImageReader*>(stage)) return "PNG";
    if (dynamic_cast<const JpegImageReader*>(stage)) return "JPEG";
    if (dynamic_cast<const TIFFXImageReader*>(stage)) return "TIFF";
    if (dynamic_cast<const CameraRawImageReader*>(stage)) return "RAW";
    return nullptr;
}

// The reader the chain reads from: the stage nearest to the output that is one of the known
// readers (some readers are filters over a decoder of their own), else the first stage.
const QNIImageStage* sourceReader(const QNIImageStage* stage) {
    for (const QNIImageStage* s = stage; s; s = s->getPreviousStage())
        if (readerFormat(s)) return s;
    while (const QNIImageStage* previous = stage->getPreviousStage()) stage = previous;
    return stage;
}

const char* inputFormat(const QNIImageStage* reader) {
    const char* name = readerFormat(reader);
    return name ? name : "UNKNOWN";
}

const char* dataTypeName(QNIDataType type) {
    switch (type) {
        case QNIDataType::UINT8:
            return "UINT8";
        case QNIDataType::SINT8:
            return "SINT8";
        case QNIDataType::UINT16:
            return "UINT16";
        case QNIDataType::SINT16:
            return "SINT16";
        case QNIDataType::UINT32:
            return "UINT32";
        case QNIDataType::SINT32:
            return "SINT32";
        case QNIDataType::FLOAT32:
            return "FLOAT32";
        case QNIDataType::FLOAT64:
            return "FLOAT64";
        default:
            return "UNKNOWN";
    }
}

// A space names its bands only when there are no more of them than it has colours.
const char* colorSpaceName(const QNIPixel& pixel) {
    const uint32_t space = colorSpaceCode(pixel.getColorSpaceWithoutAlpha());
    const uint32_t colours = (space >> 8) & 0xFF;
    if (pixel.getNumBandsWithoutAlpha() > colours) return "MULTISPECTRAL";
    switch (colorSpaceFromCode(space)) {
        case QNIColorSpace::GRAYSCALE:
            return "GRAYSCALE";
        case QNIColorSpace::PALETTE:
            return "PALETTE";
        case QNIColorSpace::RGB:
            return "RGB";
        case QNIColorSpace::CMY:
            return "CMY";
        case QNIColorSpace::YIQ:
            return "YIQ";
        case QNIColorSpace::RGBK:
            return "RGBK";
        case QNIColorSpace::CMYK:
            return "CMYK";
        case QNIColorSpace::YIQK:
            return "YIQK";
        default:
            return "MULTISPECTRAL";
    }
}

bool isOmbrixSingleImage(const QNIImageStage* reader) {
    return dynamic_cast<const QG4SingleImageReader*>(reader) ||
           dynamic_cast<const QG2ImageReader*>(reader);
}

std::string compressionRatio(const QNIImageStage* reader, int64_t fileSize) {
    if (isOmbrixSingleImage(reader)) {
        const QNIScene whole(0, 0, reader->getWidth(), reader->getHeight(), 1.0);
        if ((reader->getModifications(whole) & ~QNI_MOD_OPAQUE_ALPHA) == 0) return "lossless";
    }
    const double nominal = static_cast<double>(reader->getNominalImageSizeWithoutAlpha());
    char text[64];
    std::snprintf(text, sizeof text, "%.1f",
                  fileSize > 0 ? nominal / static_cast<double>(fileSize) : 0.0);
    return text;
}

// A TIFF of several pages is read at its first: the answer says so, and its compression ratio
// is that of the page read, not of the whole file.
void describePages(const QNIImageStage* reader, nlohmann::json& image) {
    const auto* tiff = dynamic_cast<const TIFFXImageReader*>(reader);
    const uint32_t pages = tiff ? tiff->countPages() : 1;
    if (pages < 2) return;
    image["pages"] = pages;
    image["pageread"] = 1;
    image["compressionratio"] =
        compressionRatio(reader, static_cast<int64_t>(tiff->getPageBytes()));
}

// The bits a colour sample holds (4 for a 4-bit gray, 12 for a 12-bit TIFF in 16-bit words).
uint32_t bitsPerSample(const QNIPixel& pixel) {
    uint32_t bits = 0;
    for (uint16_t b = 0; b < pixel.getNumBandsWithoutAlpha(); ++b)
        bits = std::max(bits, pixel.getSample(b).getPrecision());
    return bits;
}

nlohmann::json imageMembers(const QNIImageStage* stage, const QNFileSpec& file) {
    const QNIPixel& pixel = stage->getPixelProps();
    const QNIImageStage* reader = sourceReader(stage);
    QNFileStat facts;
    if (QNFileUtils::getStats(file, facts) != 0)
        throw QN_ERROR(QN_STS_BAD_PARAMETER)("could not get the file's size and time: '%s'",
                                             file.utf8());
    const uint16_t bands = pixel.getNumBandsWithoutAlpha();
    // An alpha band known to be opaque (a QG4 file always stores one) is left out of decodes.
    nlohmann::json image = {
        {"alpha", stage->hasRealAlphaBand()},
        {"bitspersample", bitsPerSample(pixel)},
        {"colorspace", colorSpaceName(pixel)},
        {"compressionratio", compressionRatio(reader, facts.size)},
        {"datatype", dataTypeName(pixel.getDataType())},
        {"filesize", static_cast<uint64_t>(facts.size)},
        {"height", static_cast<uint64_t>(stage->getHeight())},
        {"inputformat", inputFormat(reader)},
        {"numberofbands", bands},
        {"timestamp", static_cast<uint64_t>(facts.modificationTime)},
        {"width", static_cast<uint64_t>(stage->getWidth())},
    };
    describePages(reader, image);
    if (const QNIPixel* nodata = stage->getNoDataPixel()) {
        nlohmann::json values = nlohmann::json::array();
        for (uint16_t b = 0; b < bands && b < nodata->getNumBands(); ++b)
            values.push_back(nodata->getSample(b).getValueAsDouble());
        image["nodata"] = std::move(values);
    }
    return image;
}

// The outer corners of the image: upper-left, upper-right, lower-right, lower-left.
void corners(const QNIImageStage* stage, const QNIGeoCoord& geo, double x[4], double y[4]) {
    const double w = stage->getWidth(), h = stage->getHeight();
    const double col[4] = {-0.5, w - 0.5, w - 0.5, -0.5};
    const double row[4] = {-0.5, -0.5, h - 0.5, h - 0.5};
    for (int i = 0; i < 4; ++i)
        check(geo.pixelToGeo(col[i], row[i], 1.0, x[i], y[i]), "could not convert the corners");
}

nlohmann::json cornerList(const double x[4], const double y[4]) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < 4; ++i) list.push_back({x[i], y[i]});
    return list;
}

nlohmann::json geoMembers(const QNIImageStage* stage) {
    const QNIGeoCoord& geo = stage->getGeoCoord();
    nlohmann::json out = {{"affine",
                           {{"xorg", geo.getX()},
                            {"yorg", geo.getY()},
                            {"xres", geo.getXRes()},
                            {"yres", geo.getYRes()},
                            {"xrot", geo.getXRot()},
                            {"yrot", geo.getYRot()}}}};
    double x[4], y[4];
    corners(stage, geo, x, y);
    out["nativebounds"] = cornerList(x, y);
    const char* wkt = geo.getWKT();
    if (!wkt || !*wkt) return out;

    nlohmann::json crs = {{"wkt", wkt}};
    int epsg = 0;
    bool exact = false;
    if (QNIGeoMetadataUtils::getEPSGForWKT(wkt, epsg, exact) == 0 && exact) crs["epsgcode"] = epsg;
    out["crs"] = std::move(crs);

    bool ok[4] = {};
    QNIReprojectPoints reprojector;
    if (reprojector.initialize(wkt, kWgs84Wkt) == 0 &&
        reprojector.reproject(true, x, y, nullptr, ok, 4) == 0 && ok[0] && ok[1] && ok[2] && ok[3])
        out["wgs84bounds"] = cornerList(x, y);
    return out;
}

}  // namespace

std::string InfoService::info(const QNUrl& url, const PipelineParams& params) {
    // Even reading properties goes through the reader's own state, so it is taken busy like a
    // decode's: no reader serves two threads at once.
    RC<QNIImageStage> stage = m_cache.getImageReader(url, true, params.shouldCacheReader());
    // The decode's own warps, so that the grid described is the one a decode writes.
    Utils::pushWarps(stage, {.crs = params.getCRS(), .method = params.getResampleMethod()});
    const uint16_t orientation = params.checkedTiffOrientation();
    check(pushOnto(
              stage,
              [&](QNIImageStage*& s) { return QNIApplyOrientationFilter::push(s, orientation); }),
          "could not add orientation filter");
    QNFileSpec file;
    check(url.getFileSpec(file, true), "could not create filespec");
    return info(file, stage.get());
}

std::string InfoService::info(const QNFileSpec& file, QNIImageStage* stage) {
    if (!stage) throw QN_ERROR(QN_STS_BAD_PARAMETER)("no image to describe");
    nlohmann::json answer = {{"image", imageMembers(stage, file)}};
    if (!stage->isGeoCoordImplicit()) answer["geo"] = geoMembers(stage);
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace Quenlo
