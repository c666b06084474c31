#include "Utils.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CameraRawImageReader.h"
#include "Error.h"
#include "ImageCache.h"
#include "J2KImageReader.h"
#include "JPCReader.h"
#include "JpegImageReader.h"
#include "OmbrixImageReader.h"
#include "PNGImageReader.h"
#include "QNFileUtils.h"
#include "QNIAddAlphaFilter.h"
#include "QNIApplyOrientationFilter.h"
#include "QNIFormatStatus.h"
#include "QNIFormatUtils.h"
#include "QNIGDALWarpFilter.h"
#include "QNIGeoCoord.h"
#include "QNIGeoMetadataUtils.h"
#include "QNIMosaicFilter.h"
#include "QNIMultiResFilter.h"
#include "QNIOLogger.h"
#include "QNIRPCWarpFilter.h"
#include "QNIWarpStatus.h"
#include "QNUrl.h"
#include "QNUtilStatusData.h"
#include "TIFFReaderStatus.h"
#include "TIFFXImageReader.h"

namespace Quenlo::Utils {

namespace {

// How far GDAL's approximate transformer may stray from the exact one, in source pixels.
constexpr double kMaxWarpError = 0.125;

bool isSearchableDirectory(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::access(path.c_str(), R_OK | X_OK) == 0 &&
           ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool setDataDirEnv(const char* variable, const char* subfolder, const char** directories,
                   QNStatus (*set)(const QNFileSpec&)) {
    const char* current = std::getenv(variable);
    if (current && *current && isSearchableDirectory(current)) return true;
    for (const char** base = directories; *base; ++base) {
        const std::string path = std::string(*base) + "/" + subfolder;
        if (path[0] == '/' && isSearchableDirectory(path))
            return set(QNFileSpec(path.c_str())) == 0;
    }
    QNFileSpec program;
    if (QNFileUtils::getProcessFullPath(program, nullptr) != 0) return false;
    const std::string folder = program.dirname().n_str();
    for (const char** base = directories; *base; ++base) {
        const std::string path = folder + "/" + *base + "/" + subfolder;
        if (isSearchableDirectory(path)) return set(QNFileSpec(path.c_str())) == 0;
    }
    return false;
}

bool refusesTIFFContent(QNStatus status) {
    return status == QN_STS_TIFF_UNSUPPORTED_COLORSPACE ||
           status == QN_STS_TIFF_UNSUPPORTED_PLANAR || status == QN_STS_TIFF_UNSUPPORTED_BPS ||
           status == QN_STS_TIFF_UNSUPPORTED_BANDS;
}

void opened(QNStatus status, const QNFileSpec& file) {
    if (status != 0)
        throw QN_ERROR(static_cast<int32_t>(status))("could not open '%s'", file.utf8());
}

// Makes a reader of the kind (named for the refusal when memory runs out) and opens the file with
// it: open calls the reader's initialize and returns its status.
template <typename Reader, typename Open>
RC<Reader> openWith(const char* name, const QNFileSpec& file, Open open) {
    RC<Reader> reader = adopt(Reader::create());
    if (!reader) throw QN_ERROR(QN_STS_OUT_OF_MEMORY)("could not create %s", name);
    opened(open(*reader), file);
    return reader;
}

OpenedImage openOmbrix(const QNFileSpec& file, bool useWorldFile) {
    unsigned char generation = 0;
    bool hasRaster = false;
    QNStatus status = OmbrixImageReaderInterface::getOmbrixGeneration(file, generation, hasRaster);
    if (status != 0) throw QN_ERROR(static_cast<int32_t>(status))("could not get Ombrix version");
    if (!hasRaster)
        throw QN_ERROR(QN_STS_FAILURE)("could not open '%s' because its a lidar file", file.utf8());
    const RC<OmbrixImageReader> reader =
        openWith<OmbrixImageReader>("OmbrixImageReader", file, [&](OmbrixImageReader& r) {
            return r.initialize(file, useWorldFile, OMBRIX_MEMORY_PER_FILE,
                                OMBRIX_STREAM_PER_ACCESS);
        });
    return OpenedImage{reader, 0, 297022};
}

// Turns the stage upright for its EXIF or TIFF orientation; the handle keeps the reader on
// failure, which the caller then drops.
void applyOrientation(RC<QNIImageStage>& handle, int orientation, bool fromBlob) {
    QNIImageStage* stage = handle.get();
    stage->retain();
    const QNStatus status = fromBlob ? QNIApplyOrientationFilter::push(stage)
                                     : QNIApplyOrientationFilter::push(stage, orientation);
    handle = stage;
    stage->release();
    if (status != 0)
        throw QN_ERROR(static_cast<int32_t>(status))("could not apply source orientation");
}

OpenedImage openCameraRaw(const QNFileSpec& file) {
    const RC<CameraRawImageReader> reader = openWith<CameraRawImageReader>(
        "CameraRawImageReader", file, [&](CameraRawImageReader& r) { return r.initialize(file); });
    return OpenedImage{reader, reader->getMemoryUsage(), 0};
}

OpenedImage openIndex(const QNFileSpec& file, ImageCache& cache) {
    RC<PersistentImageStageManager> manager = adopt(PersistentImageStageManager::create());
    if (!manager)
        throw QN_ERROR(QN_STS_OUT_OF_MEMORY)("could not create PersistentImageStageManager");
    RC<FileOpener> opener = adopt(FileOpener::create(&cache));
    if (!opener) throw QN_ERROR(QN_STS_OUT_OF_MEMORY)("could not create FileOpener");
    opened(manager->initialize(file, opener.get()), file);
    RC<QNIMosaicFilter> mosaic = adopt(QNIMosaicFilter::create());
    if (!mosaic) throw QN_ERROR(QN_STS_OUT_OF_MEMORY)("could not create QNIMosaicFilter");
    opened(mosaic->initialize(manager.get(), manager->getImageInfo(), manager->getRTree(),
                              QNIMosaicFilter::AlphaAlways),
           file);
    return OpenedImage{mosaic, 0, manager->getMemoryUsage()};
}

}  // namespace

FileOpener* FileOpener::create(ImageCache* cache) { return new (std::nothrow) FileOpener(cache); }

QNStatus FileOpener::openImageStage(const QNFileSpec& path, QNIImageFormat, QNIImageStage*& stage) {
    stage = nullptr;
    try {
        RC<QNIImageStage> opened =
            m_cache->getImageReader(QNUrl(m_cache->checkedPath(path)), true, true);
        stage = opened.get();
        stage->retain();
        return QN_STS_SUCCESS;
    } catch (const Error& e) {
        return static_cast<QNStatus>(e.error());
    } catch (...) {
        return QN_STS_FAILURE;
    }
}

namespace {

OpenedImage openJPEG2000(const QNFileSpec& file, bool useWorldFile) {
    const RC<J2KImageReader> reader = openWith<J2KImageReader>(
        "J2KImageReader", file,
        [&](J2KImageReader& r) { return r.initialize(file, true, -1.0f, useWorldFile); });
    // A codestream of one tile keeps its coded data and last band in its codec after a read.
    const uint64_t kept =
        reader->getCodestreamReader() ? reader->getCodestreamReader()->getKeptBytes() : 0;
    return OpenedImage{reader, 0, 1822393 + kept};
}

OpenedImage openPNG(const QNFileSpec& file, bool useWorldFile) {
    const RC<PNGImageReader> reader = openWith<PNGImageReader>(
        "PNGImageReader", file,
        [&](PNGImageReader& r) { return r.initialize(file, useWorldFile, true); });
    return OpenedImage{reader, 0, 524288 + reader->getKeptBytes()};
}

OpenedImage openJPEG(const QNFileSpec& file, bool useWorldFile) {
    RC<QNIImageStage> stage = openWith<JpegImageReader>(
        "JPEGImageReader", file,
        [&](JpegImageReader& r) { return r.initialize(file, useWorldFile); });
    applyOrientation(stage, 0, true);
    return OpenedImage{stage, 0, 524288};
}

// The calling thread's failure report, kept while another reader is tried, so that the first
// refusal, when it is the answer, still says what went wrong and where.
class KeptReport {
public:
    KeptReport() {
        m_open = QNUtilStatusData::popBegin(m_code) == QN_STS_SUCCESS;
        if (!m_open) return;
        const char* context = nullptr;
        if (QNUtilStatusData::popContext(context) == QN_STS_SUCCESS && context) m_context = context;
        char* value = nullptr;
        while (QNUtilStatusData::popString(value) == QN_STS_SUCCESS) {
            m_values.emplace_back(value);
            delete[] value;
        }
    }
    void restore() const {
        QNUtilStatusData::clear();
        if (!m_open) return;
        QNUtilStatusData::pushBegin(m_code);
        if (!m_context.empty()) QNUtilStatusData::pushContext(m_code, m_context.c_str());
        for (const std::string& value : m_values) QNUtilStatusData::pushString(value.c_str());
        QNUtilStatusData::pushEnd();
    }

private:
    bool m_open = false;
    QNStatus m_code = 0;
    std::string m_context;
    std::vector<std::string> m_values;
};

OpenedImage openTIFF(const QNFileSpec& file, bool useWorldFile) {
    RC<TIFFXImageReader> reader = adopt(TIFFXImageReader::create());
    if (!reader) throw QN_ERROR(QN_STS_OUT_OF_MEMORY)("could not create TIFFXImageReader");
    // Many camera-raw formats are TIFF containers: what the TIFF reader refuses is tried
    // as camera raw. When the camera-raw reader cannot open it either, a file that begins as
    // a TIFF, or whose colour space, sample size or bands the TIFF reader refuses, keeps the
    // TIFF reader's refusal (a file cut short says where), so the answer says what is wrong
    // with the file rather than that it is no camera raw.
    if (const QNStatus refused = reader->initialize(file, useWorldFile)) {
        const KeptReport report;
        try {
            return openCameraRaw(file);
        } catch (const Error&) {
            if (!refusesTIFFContent(refused) &&
                QNIFormatUtils::sniffFormat(file) != QNI_FORMAT_TIFF)
                throw;
            report.restore();
            opened(refused, file);
        }
    }
    RC<QNIImageStage> stage = reader;
    applyOrientation(stage, reader->getOrientation(), false);
    return OpenedImage{stage, 0, 524288};
}

// The format a suffix chooses, in the order the suffixes are tested; INVALID for none.
QNIImageFormat formatOfSuffix(const char* suffix, bool withCache) {
    if (QNIFormatUtils::isOmbrix(suffix)) return QNI_FORMAT_OMBRIX;
    if (QNIFormatUtils::isJPEG2000(suffix)) return QNI_FORMAT_JP2;
    if (QNIFormatUtils::isPNG(suffix)) return QNI_FORMAT_PNG;
    if (QNIFormatUtils::isJPEG(suffix)) return QNI_FORMAT_JPEG;
    if (QNIFormatUtils::isTIFF(suffix)) return QNI_FORMAT_TIFF;
    if (strcasecmp(suffix, "index") == 0 && withCache) return QNI_FORMAT_INDEX;
    if (QNIFormatUtils::isCameraRaw(suffix)) return QNI_FORMAT_CAMERA_RAW;
    return QNI_FORMAT_INVALID;
}

// A file of no readable format: what its first bytes say it is, and what can be read.
[[noreturn]] void refuseFormat(const QNFileSpec& file, bool withCache) {
    const char* found = QNIFormatUtils::sniffName(file);
    const std::string what =
        found ? std::string("the file is ") + found + ", which is not read here; " : std::string();
    throw QN_ERROR(QN_STS_BAD_PARAMETER)(
        "unsupported image format: '%s' (%sthe formats read are QG4, QG3, QG2, JPEG 2000, "
        "PNG, JPEG, TIFF, %s)",
        file.utf8(), what.c_str(), withCache ? "camera raw and mosaic indexes" : "and camera raw");
}

OpenedImage openAs(QNIImageFormat format, const QNFileSpec& file, bool useWorldFile,
                   ImageCache* cache) {
    switch (format) {
        case QNI_FORMAT_OMBRIX:
            return openOmbrix(file, useWorldFile);
        case QNI_FORMAT_JP2:
            return openJPEG2000(file, useWorldFile);
        case QNI_FORMAT_PNG:
            return openPNG(file, useWorldFile);
        case QNI_FORMAT_JPEG:
            return openJPEG(file, useWorldFile);
        case QNI_FORMAT_TIFF:
            return openTIFF(file, useWorldFile);
        case QNI_FORMAT_INDEX:
            return openIndex(file, *cache);
        case QNI_FORMAT_CAMERA_RAW:
            return openCameraRaw(file);
        default:
            refuseFormat(file, cache != nullptr);
    }
}

}  // namespace

void refuseUnreadable(const std::string& path, const std::string& shown) {
    // Without blocking, so that a pipe given as the image is not waited on here.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno == ENOENT || errno == ENOTDIR) return;
    const char* reason = std::strerror(errno);
    QNUtilStatusData::pushBegin(QN_STS_CANNOT_OPEN_FILE);
    QNUtilStatusData::pushFileSpec(QNFileSpec(shown.c_str(), QNFileSpec::UTF8));
    QNUtilStatusData::pushContext(QN_STS_CANNOT_OPEN_FILE, reason);
    QNUtilStatusData::pushEnd();
    throw QN_ERROR(QN_STS_CANNOT_OPEN_FILE)("could not open '%s': %s", shown.c_str(), reason);
}

namespace {

OpenedImage openBySuffix(const QNFileSpec& file, bool useWorldFile, ImageCache* cache) {
    const char* suffix = file.getSuffix();
    const QNIImageFormat named = formatOfSuffix(suffix ? suffix : "", cache != nullptr);
    if (named == QNI_FORMAT_INVALID)
        return openAs(QNIFormatUtils::sniffFormat(file), file, useWorldFile, cache);
    // The suffix chooses first; a file its reader refuses is opened as what its content says
    // it is, and keeps the first refusal when that says nothing else.
    try {
        return openAs(named, file, useWorldFile, cache);
    } catch (const Error&) {
        const QNIImageFormat found = QNIFormatUtils::sniffFormat(file);
        if (found == QNI_FORMAT_INVALID || found == named) throw;
        return openAs(found, file, useWorldFile, cache);
    }
}

}  // namespace

OpenedImage openImage(const QNFileSpec& file, bool useWorldFile, ImageCache* cache) {
    try {
        return openBySuffix(file, useWorldFile, cache);
    } catch (const Error&) {
        // Only a file its readers refused is opened once more, to tell the system's reason
        // when that is why; the readers' own opening is the test of every other.
        if (file.utf8()) refuseUnreadable(file.utf8(), file.utf8());
        throw;
    }
}

bool isTrue(const char* text) { return !strcasecmp(text, "true") || !strcasecmp(text, "yes"); }
bool isFalse(const char* text) { return !strcasecmp(text, "false") || !strcasecmp(text, "no"); }
bool isSame(const char* text) { return !strcasecmp(text, "same"); }

bool setupGdalData(const char** directories) {
    static const char* builtIn[] = {"../share", "share", nullptr};
    if (!directories) directories = builtIn;
    const bool gdal =
        setDataDirEnv("GDAL_DATA", "gdal", directories, &QNIGeoMetadataUtils::setGDALEnv);
    const bool proj =
        setDataDirEnv("PROJ_LIB", "proj", directories, &QNIGeoMetadataUtils::setPROJLibEnv);
    return gdal && proj;
}

void check(QNStatus status, const char* text) {
    if (status != 0) throw QN_ERROR(static_cast<int32_t>(status))("%s", text);
}

namespace {

// Readies a source for a warp. The output's alpha band, where the source has none, is made
// here (transparent where the source holds its no-data pixel, if any), so that the warp leaves
// what lies outside the source transparent in it. A warp reads its source at the power of two
// nearest its output: a source that cannot reduce itself is reduced for it, so that a reduced
// view warps a reduced source instead of reducing a warp of the whole image.
RC<QNIImageStage> warpSource(const RC<QNIImageStage>& stage, const WarpRequest& request) {
    RC<QNIImageStage> source = stage;
    if (request.alpha) {
        check(pushOnto(source,
                       [](QNIImageStage*& s) {
                           return QNIAddAlphaFilter::pushBeforeWarp(s, QNIAddAlphaFilter::NO_DATA);
                       }),
              "could not add an add alpha filter");
    }
    const double smallest = QNIMultiResFilter::magForIcon(*source, 1);
    check(pushOnto(source,
                   [&](QNIImageStage*& s) {
                       return QNIMultiResFilter::push(s, smallest, request.method);
                   }),
          "could not add multi res filter");
    return source;
}

// The orthorectification of a camera model, when the stage carries one; else `prepared` is
// the warp source it made, for the reprojection to read.
void pushRPCWarp(RC<QNIImageStage>& stage, const WarpRequest& request,
                 RC<QNIImageStage>& prepared) {
    RC<QNIImageStage> source = warpSource(stage, request);
    const QNIImageStage* unwarped = source.get();
    check(pushOnto(source,
                   [&](QNIImageStage*& s) {
                       return QNIRPCWarpFilter::push(s, /*height=*/0.0, request.method,
                                                     /*resolution=*/nullptr, /*snap=*/false,
                                                     /*aspect=*/1.0, /*sourceValidity=*/true,
                                                     QNIBaseWarpFilter::kDefaultOctaveBias);
                   }),
          "could not add rpc warp filter");
    if (source.get() != unwarped)
        stage = source;
    else
        prepared = source;
}

// `prepared` is the stage's warp source when one was made for it already.
void reproject(RC<QNIImageStage>& stage, const WarpRequest& request,
               const RC<QNIImageStage>& prepared) {
    const QNIGeoCoord source = stage->getGeoCoord();
    if (!source.getWKT() || !*source.getWKT())
        throw QN_ERROR(QN_STS_WARP_SOURCE_WKT_NOT_SET)("the source crs is not set");
    char* converted = nullptr;
    if (QNIGeoMetadataUtils::convertSRSToWKT(request.crs, converted) != 0 || !converted)
        throw QN_ERROR(QN_STS_WARP_DEST_WKT_NOT_SET)("the destination crs is not supported: '%s'",
                                                     request.crs);
    const std::unique_ptr<char[]> wkt(converted);
    if (QNIGeoMetadataUtils::wktsAreEqual(wkt.get(), source.getWKT(), true)) return;
    if (request.logger) request.logger->logDebugF("reprojecting to '%s'", request.crs);

    QNIGeoCoord destination;
    destination.setWKT(wkt.get());
    uint32_t width = 0, height = 0;
    check(QNIGDALWarpFilter::guessDestGeoCoord(stage->getWidth(), stage->getHeight(), source,
                                               /*gridShiftFiles=*/nullptr, destination,
                                               /*useDestinationResolution=*/false, request.aspect,
                                               /*snap=*/false, width, height),
          "could not guess projected image size");
    const RC<QNIImageStage> read = prepared.get() ? prepared : warpSource(stage, request);
    RC<QNIGDALWarpFilter> warp = adopt(QNIGDALWarpFilter::create());
    if (!warp) throw QN_ERROR(QN_STS_OUT_OF_MEMORY)("could not add warp filter");
    check(warp->initialize(read.get(), source, destination, width, height, request.method,
                           kMaxWarpError, /*gridShiftFiles=*/nullptr, /*sourceValidity=*/true,
                           QNIBaseWarpFilter::kDefaultOctaveBias),
          "could not add warp filter");
    stage = warp;
}

}  // namespace

void pushWarps(RC<QNIImageStage>& stage, const WarpRequest& request) {
    RC<QNIImageStage> prepared;
    if (request.geoScene || request.crs) pushRPCWarp(stage, request, prepared);
    if (request.crs) reproject(stage, request, prepared);
}

}  // namespace Quenlo::Utils
