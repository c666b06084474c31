/*
 * Holds the state common to Ombrix readers and works out a file's generation from its first eight
 * bytes. The static getOmbrixGeneration() overloads form a chain: a path is opened as a stream,
 * the stream yields eight bytes, and the bytes are checked for the magic and classified. The
 * password methods keep track of the current delegate and of the one this object owns. Two further
 * helpers complete a georeference from metadata and find the world file beside an image.
 */
#include "OmbrixImageReaderInterface.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "OmbrixReaderStatus.h"
#include "OmbrixSimplePasswordDelegate.h"
#include "QNFileSpec.h"
#include "QNFileUtils.h"
#include "QNIDOQMetadata.h"
#include "QNIGeoCoord.h"
#include "QNIGeoTIFFMetadata.h"
#include "QNIIMGMetadata.h"
#include "QNIOFileStream.h"
#include "QNIOStreamUtils.h"
#include "QNUtilException.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

constexpr unsigned char kMagic[4] = {'o', 'm', 'b', 'x'};

// Only major version 3 depends on the minor: 3.3 is generation 3, while 3.4 is already generation
// 4. Major version 4 is also generation 4 but without raster. For an unknown major version the
// outputs are left unset.
QNStatus classify(unsigned char major, unsigned char minor, unsigned char& generation,
                  bool& hasRaster) {
    switch (major) {
        case 1:
        case 2:
            generation = 2;
            hasRaster = true;
            return QN_STS_SUCCESS;
        case 3:
            generation = minor >= 4 ? 4 : 3;
            hasRaster = true;
            return QN_STS_SUCCESS;
        case 4:
            generation = 4;
            hasRaster = false;
            return QN_STS_SUCCESS;
        default:
            return QN_STS_OMBRIX_UNSUPPORTED_VERSION;
    }
}

}  // namespace

OmbrixImageReaderInterface::OmbrixImageReaderInterface() = default;

// Only the delegate made by setPassword() is deleted; one given to setPasswordDelegate() belongs
// to the caller.
OmbrixImageReaderInterface::~OmbrixImageReaderInterface() { delete m_ownedDelegate; }

// Null version bytes keep those already stored. They start as zeros, for which the generation
// query reports an unsupported version.
QNStatus OmbrixImageReaderInterface::init(OmbrixMemoryUsage memoryUsage,
                                          OmbrixStreamUsage streamUsage,
                                          const unsigned char* versionBytes) {
    m_memoryUsage = memoryUsage;
    m_streamUsage = streamUsage;
    if (versionBytes) std::memcpy(m_version, versionBytes, sizeof m_version);
    return QN_STS_SUCCESS;
}

QNStatus OmbrixImageReaderInterface::getOmbrixVersion(unsigned char& major, unsigned char& minor,
                                                      unsigned char& subVersion,
                                                      char& letter) const {
    major = m_version[4];
    minor = m_version[5];
    subVersion = m_version[6];
    letter = static_cast<char>(m_version[7]);
    return QN_STS_SUCCESS;
}

QNStatus OmbrixImageReaderInterface::getOmbrixGeneration(unsigned char& generation,
                                                         bool& hasRaster) const {
    return classify(m_version[4], m_version[5], generation, hasRaster);
}

QNStatus OmbrixImageReaderInterface::getOmbrixGeneration(const unsigned char* bytes,
                                                         unsigned char& generation,
                                                         bool& hasRaster) {
    // The buffer must reach at least through byte 5, the minor version; its length cannot be
    // checked here.
    if (!bytes) return QN_STS_BAD_PARAMETER;
    if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return QN_STS_OMBRIX_INVALID_FILE_FORMAT;
    return classify(bytes[4], bytes[5], generation, hasRaster);
}

QNStatus OmbrixImageReaderInterface::readVersionBytes(QNIOStreamInf& stream,
                                                      unsigned char bytes[8]) {
    QNStatus status = stream.seek(0, QN_IO_SEEK_DIR_BEG);
    if (status != QN_STS_SUCCESS) return status;
    const uint32_t got = stream.read(bytes, 8);
    QNStatus readStatus = QN_STS_SUCCESS;
    // A short read has two meanings. At end of file, or with no error recorded, the file is too
    // short to be an Ombrix file; otherwise reading itself failed, and the message names the
    // stream.
    if (got < 8) {
        // A stream's last error is its own kind's code (errno for a file), not a status.
        readStatus = stream.isEOF() || stream.getLastError() == 0
                         ? QN_STS_OMBRIX_INVALID_FILE_FORMAT
                         : QNUtilStatusData::refuse(QN_STS_OMBRIX_CANT_OPEN_FILE,
                                                    "%s: its first 8 bytes could not be read",
                                                    stream.getID());
    }
    // Back to the start whatever was read, so callers find the stream as the file begins.
    status = stream.seek(0, QN_IO_SEEK_DIR_BEG);
    // A failed read takes precedence over a failed rewind, since it is the earlier cause.
    return readStatus != QN_STS_SUCCESS ? readStatus : status;
}

QNStatus OmbrixImageReaderInterface::getOmbrixGeneration(QNIOStreamInf& stream,
                                                         unsigned char& generation,
                                                         bool& hasRaster) {
    unsigned char bytes[8];
    const QNStatus status = readVersionBytes(stream, bytes);
    if (status != QN_STS_SUCCESS) return status;
    return getOmbrixGeneration(bytes, generation, hasRaster);
}

QNStatus OmbrixImageReaderInterface::getOmbrixGeneration(const QNFileSpec& path,
                                                         unsigned char& generation,
                                                         bool& hasRaster) {
    const QNIOStreamPtr stream(QNIOStreamUtils::openFileStream(path, "rb"));
    if (!stream) return QN_STS_OMBRIX_INVALID_FILE_FORMAT;
    // Buffering has to be switched off before the first read, as setvbuf must precede other
    // operations on a stdio stream. Streams of other kinds are left as they are.
    if (auto* file = dynamic_cast<QNIOFileStream*>(stream.get()))
        file->stdio_setvbuf(nullptr, _IONBF, 0);
    return getOmbrixGeneration(*stream, generation, hasRaster);
}

// An owned delegate from setPassword() is not deleted here; it lives until the next setPassword()
// or the destructor.
void OmbrixImageReaderInterface::setPasswordDelegate(OmbrixPasswordDelegate* delegate) {
    m_delegate = delegate;
    if (delegate) delegate->registerProvider();
}

void OmbrixImageReaderInterface::setPassword(const unsigned char* password) {
    // The members are cleared before the new delegate is built, so if that throws, neither points
    // to the deleted one. A caller's delegate stays current in that case.
    if (m_delegate == m_ownedDelegate) m_delegate = nullptr;
    delete m_ownedDelegate;
    m_ownedDelegate = nullptr;
    OmbrixSimplePasswordDelegate* created = nullptr;
    try {
        created = new OmbrixSimplePasswordDelegate(reinterpret_cast<const char*>(password));
    } catch (const std::bad_alloc&) {
        // Translated so that callers meet the library's own exception type.
        throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    }
    m_ownedDelegate = created;
    m_delegate = created;
    created->registerProvider();
}

// Finding no georeference is a success with found false, and a coordinate-system text already
// present is never replaced.
QNStatus OmbrixImageReaderInterface::getGeoCoordFromMetadata(const QNIMetadataDatabase& metadata,
                                                             QNIGeoCoord& geoCoord, bool& found) {
    found = false;
    const QNStatus status = geoCoord.readMetadata(metadata, found);
    if (status != QN_STS_SUCCESS) return status;
    if (!found || geoCoord.getWKT()) return QN_STS_SUCCESS;
    // The first coordinate-system text obtained wins; the builders' statuses do not matter.
    char* wkt = nullptr;
    // Each later source is tried only while wkt is still null, so GeoTIFF outranks DOQ and DOQ
    // outranks IMG. A builder that fails without producing text just passes the turn on.
    if (QNIGeoTIFFMetadata::hasGeoTIFFTags(metadata)) QNIGeoTIFFMetadata::getWKT(metadata, wkt);
    if (!wkt && QNIDOQMetadata::hasDOQTags(metadata)) QNIDOQMetadata::getWKT(metadata, wkt);
    if (!wkt && QNIIMGMetadata::hasIMGTags(metadata)) QNIIMGMetadata::getWKT(metadata, wkt);
    if (wkt) {
        geoCoord.setWKT(wkt);
        // The builders hand over ownership of an array, which must be freed with delete[].
        delete[] wkt;
    }
    return QN_STS_SUCCESS;
}

// The world file is optional, so every obstacle, from an unknown extension to a missing file,
// gives null and not an error status.
QNIOStreamPtr OmbrixImageReaderInterface::openWorldFileStream(const QNFileSpec& image,
                                                              bool useWorldFile) {
    if (!useWorldFile) return nullptr;
    // Room for three characters and the terminating zero.
    char suffix[4] = {};
    if (QNIGeoCoord::getWorldFileExtension(image, suffix) != QN_STS_SUCCESS) return nullptr;
    const QNFileSpec worldFile = image.replaceSuffix(suffix);
    if (!QNFileUtils::fileExists(worldFile)) return nullptr;
    return QNIOStreamPtr(QNIOStreamUtils::openFileStream(worldFile, "rb"));
}

}  // namespace Quenlo
