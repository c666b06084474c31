/*
 * Turns a QG2 stream into an image stage: protectedInit reads the metadata, measures the file,
 * builds the database over stream and cipher, and lets describeImage set dimensions, pixel, geo
 * coordinates and magnification range. Decoding then runs from decodeBegin through decodeStrip to
 * decodeEnd. The first decodeBegin unlocks a locked image and makes the decoder, and later scenes
 * reuse both. Database and unlock share one cipher object, so a key set after the opening still
 * reaches the reads.
 */
#include "QG2ImageReader.h"

#include <new>

#include "Encryption.h"
#include "KeyProviderRegistry.h"
#include "OmbrixEncrypt.h"
#include "OmbrixReaderStatus.h"
#include "QG2Decoder.h"
#include "QG2FileDBInfo.h"
#include "QNFileSpec.h"
#include "QNICoreStatus.h"
#include "QNIGeoCoord.h"
#include "QNIMetadataClassicalReader.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIMetadataStatus.h"
#include "QNIOStreamUtils.h"
#include "QNMath.h"
#include "QNSecurityStatus.h"
#include "QNUtilException.h"
#include "QNUtilGuard.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

QG2ImageReader* QG2ImageReader::create() { return new (std::nothrow) QG2ImageReader(); }

QG2ImageReader::QG2ImageReader() : OmbrixSingleImageReaderBase(false) { setStripHeight(64); }

// After this body the members go, m_ownedStream among them, and then the base destructor releases
// the manager. An embedded stream thus ends while the container it came from still exists.
QG2ImageReader::~QG2ImageReader() {
    // The decoder reads the database, which reads through the cipher.
    delete m_decoder;
    delete m_database;
    delete m_cipher;
}

QNStatus QG2ImageReader::initialize(const QNFileSpec& path, bool useWorldFile,
                                    OmbrixMemoryUsage memoryUsage, OmbrixStreamUsage streamUsage) {
    QNIOStreamPtr stream(QNIOStreamUtils::openFileStream(path, "rb"));
    if (!stream) {
        QNUtilStatusData::pushBegin(QN_STS_OMBRIX_CANT_OPEN_FILE);
        QNUtilStatusData::pushFileSpec(path);
        QNUtilStatusData::pushEnd();
        return QN_STS_OMBRIX_CANT_OPEN_FILE;
    }
    // Needed during the opening alone: protectedInit does not keep the pointer, so the local may
    // close the world file on return.
    const QNIOStreamPtr worldFile = openWorldFileStream(path, useWorldFile);
    return protectedInit(nullptr, stream.release(), true, worldFile.get(), memoryUsage,
                         streamUsage);
}

QNStatus QG2ImageReader::initialize(QNIOStreamInf* stream, QNIOStreamInf* worldFileStream,
                                    OmbrixMemoryUsage memoryUsage, OmbrixStreamUsage streamUsage) {
    return protectedInit(nullptr, stream, false, worldFileStream, memoryUsage, streamUsage);
}

QNStatus QG2ImageReader::protectedInit(OmbrixImageStageManager* manager, QNIOStreamInf* stream,
                                       bool ownsStream, QNIOStreamInf* worldFileStream,
                                       OmbrixMemoryUsage memoryUsage,
                                       OmbrixStreamUsage streamUsage) {
    // An owned stream is taken over before the first check, so after any failure it is left to the
    // destructor and the caller must not delete it.
    m_stream = stream;
    if (ownsStream) m_ownedStream.reset(stream);
    if (!stream) return QN_STS_BAD_PARAMETER;
    QNStatus status = QNIGeoImageReader::init(false);
    if (status != QN_STS_SUCCESS) return status;

    if (!stream->isOpen() && (status = stream->open()) != QN_STS_SUCCESS) return status;
    unsigned char version[8];
    if ((status = readVersionBytes(*stream, version)) != QN_STS_SUCCESS) return status;
    version[7] = 0;

    // The metadata has to be loaded before the database is built, because the dither flag handed
    // to QG2FileDBInfo comes from it.
    if ((status = loadMetadata()) != QN_STS_SUCCESS) return status;
    if ((status = stream->seek(0, QN_IO_SEEK_DIR_END)) != QN_STS_SUCCESS) return status;
    const int64_t size = stream->tell();
    if (size < 0) {
        // A negative position is a failure even if the stream recorded no error; the fallback
        // status keeps this from returning success.
        status = stream->getLastError();
        return status != QN_STS_SUCCESS ? status : QN_STS_OMBRIX_INVALID_FILE_FORMAT;
    }
    if ((status = stream->close()) != QN_STS_SUCCESS) return status;

    QNIMetadataDatabase& metadata = *m_metadata;
    QNIMetadataEditor editor(metadata);
    // A size or name already stored in the metadata wins; the stream's own is added when the tag
    // is missing.
    if (!metadata.has(QNI_TAG_IMAGE_INPUT_FILE_SIZE) &&
        (status = editor.set_input_file_size(double(size))) != QN_STS_SUCCESS) {
        return status;
    }
    if (stream->getID() && !metadata.has(QNI_TAG_IMAGE_INPUT_NAME) &&
        (status = editor.setInputName(stream->getID())) != QN_STS_SUCCESS) {
        return status;
    }
    m_dithered = !metadata.has(QNI_TAG_IMAGE_NO_DITHER);
    m_locked = OmbrixEncrypt::isLocked(metadata);

    // Made for unlocked images too, and still without a key. The database is given this pointer,
    // so unlock has to set the key in this object and not replace it.
    m_cipher = new (std::nothrow) Encryption();
    if (!m_cipher) return QN_STS_OUT_OF_MEMORY;
    auto* database = new (std::nothrow)
        QG2FileDBInfo(stream, m_cipher, m_dithered, streamUsage == 2, memoryUsage == 4);
    if (!database) return QN_STS_OUT_OF_MEMORY;
    // Anything the database throws that carries no status of ours is an initialisation error.
    status = qnUtilGuarded([&] { return database->init(); }, QN_STS_OMBRIX_OMBLET_INIT_ERROR);
    if (status != QN_STS_SUCCESS) {
        delete database;
        return status;
    }
    // Stored once init has succeeded. Several methods take a non-null m_database as the sign of an
    // opened image.
    m_database = database;

    // The chain relies on success being zero: the first other status ends it and is returned. The
    // second call retains the manager, which keeps the container behind an embedded stream alive.
    if ((status = OmbrixImageReaderInterface::init(memoryUsage, streamUsage, version)) ||
        (status = OmbrixSingleImageReaderBase::init(manager))) {
        return status;
    }
    return describeImage(worldFileStream);
}

QNStatus QG2ImageReader::describeImage(QNIOStreamInf* worldFileStream) {
    // The corners are inclusive, hence the + 1 below: x0 = 0 and x1 = 1023 give a width of 1024.
    // Subtracting in 64 bits keeps a wide span from overflowing int.
    const QNIGeomRect<int, true>& support = m_database->getVirtualSupportRect();
    // The database refused sizes past the 32-bit scene.
    QNStatus status = setDimensions(uint32_t(int64_t(support.x1) - support.x0 + 1),
                                    uint32_t(int64_t(support.y1) - support.y0 + 1));
    if (status != QN_STS_SUCCESS) return status;
    const QNIColorSpace space = colorSpaceOfBands(uint32_t(m_database->getNumBands()));
    if (space == QNIColorSpace::NONE) return QN_STS_OMBRIX_UNSUPPORTED_COLORSPACE;
    try {
        QNIPixel pixel(space, uint16_t(m_database->getNumBands()), QNIDataType::UINT8);
        if ((status = setPixelProps(pixel)) != QN_STS_SUCCESS) return status;

        QNIGeoCoord geo;
        bool found = false;
        if ((status = getGeoCoordFromMetadata(*m_metadata, geo, found)) != QN_STS_SUCCESS) {
            return status;
        }
        status = found ? setGeoCoord(geo) : setDefaultGeoCoord(*this);
        if (status != QN_STS_SUCCESS) return status;
        status = loadMetadataIntoObjects(*m_metadata, pixel, true, false);
        if (status != QN_STS_SUCCESS) return status;
    } catch (const QNUtilException& e) {
        return e.status;
    }
    // The range runs from the level equal to the number of levels to level -20, and getDimsAtMag
    // refuses magnifications outside it. getNumLevels gives 0 without a database, so m_database
    // must be set before this method runs.
    status = setMagnification(QNMath::levelToMag(getNumLevels()), QNMath::levelToMag(-20));
    if (status != QN_STS_SUCCESS) return status;
    m_locked = OmbrixEncrypt::isLocked(*m_metadata);
    // The world file is read last, after the coordinates from the metadata are set. The found
    // result is not looked at, so finding nothing is no error while the status is success.
    if (!worldFileStream) return QN_STS_SUCCESS;
    bool found = false;
    return readWorldFile(*worldFileStream, found, false);
}

QNStatus QG2ImageReader::loadMetadata() {
    if (m_stream->seek(0, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS) {
        return QN_STS_OMBRIX_ERROR_READING_METADATA;
    }
    uint32_t offset = 0;
    QNStatus status = QG2FileDBInfo::getMetadataOffset(*m_stream, offset);
    if (status != QN_STS_SUCCESS) return status;
    // Offset 0 means that the file has no metadata block, which is valid.
    if (offset == 0) return QN_STS_SUCCESS;
    if (m_stream->seek(offset, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS) {
        return QN_STS_OMBRIX_ERROR_READING_METADATA;
    }
    unsigned char marker[2];
    if (m_stream->read(marker, 2) < 2) return QN_STS_OMBRIX_ERROR_READING_METADATA;
    // Any other marker is taken as no metadata, not as an error.
    if (marker[0] != 0xFF || marker[1] != 0xD1) return QN_STS_SUCCESS;
    // A damaged block keeps what was read before the damage, but a block that runs past the end
    // of the file is a cut file, refused as one cut at the block's start is.
    try {
        status = QNIMetadataClassicalReader(*m_metadata, *m_stream).read();
    } catch (const QNUtilException& e) {
        // Running out of memory says nothing about the file, so it is passed on and not treated as
        // damage.
        if (e.status == QN_STS_OUT_OF_MEMORY) return e.status;
        status = e.status;
    }
    // Of the statuses that reach this point, this one fails the opening; the others end as success
    // with the tags read so far.
    if (status == QN_STS_METADATA_COULD_NOT_READ) {
        QNUtilStatusData::pushContext(QN_STS_OMBRIX_ERROR_READING_METADATA, "qg2 metadata block");
        return QN_STS_OMBRIX_ERROR_READING_METADATA;
    }
    return QN_STS_SUCCESS;
}

uint8_t QG2ImageReader::getNumLevels() const {
    if (!m_database) return 0;
    // Levels below the virtual one are not offered: 9 levels with a virtual level of 2 give 7.
    return static_cast<uint8_t>(int(m_database->getNumLevels()) - m_database->getVirtualLevel());
}

QNStatus QG2ImageReader::getSupport(const QNIScene& scene, QNIGeomRect<int, true>& support,
                                    int& level) const {
    if (!m_database) return QN_STS_BAD_CONTEXT;
    const QNIGeomRect<int, true> rect{scene.getUpperLeftCol(), scene.getUpperLeftRow(),
                                      scene.getLowerRightCol(), scene.getLowerRightRow()};
    return m_database->getRealSupport(rect, QNMath::magToLevel(scene.getMag()), support, level);
}

QNStatus QG2ImageReader::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
    // A stage that has not been opened gives the same status as a magnification out of range.
    if (!m_database || mag < getMinMagnification() || mag > getMaxMagnification()) {
        return QN_STS_SCENE_MAG_OUT_OF_RANGE;
    }
    m_database->getDimsAtScale(QNMath::magToLevel(mag), width, height);
    return QN_STS_SUCCESS;
}

const char* QG2ImageReader::getSourceName() const { return m_stream ? m_stream->getID() : nullptr; }

// A missing provider, an empty key or one that checkKey refuses returns before the cipher is
// touched. From setKey on, a failure resets the cipher.
QNStatus QG2ImageReader::unlock() {
    const QNIMetadataDatabase& metadata = *m_metadata;
    KeyProviderRegistry::Provider provider =
        KeyProviderRegistry::get(OmbrixEncrypt::getLockType(metadata));
    if (!provider) return QN_STS_SEC_UNLOCK_NEEDS_PROVIDER;
    try {
        const QNSecretText key = provider->getKey(KeyProvider::DIR_UNLOCK);
        if (key.empty()) return QN_STS_SEC_UNLOCK_NEEDS_KEY;
        if (Encryption::checkKey(key.c_str()) != 2) return QN_STS_SEC_INVALID_KEY;
        m_cipher->setKey(key.c_str());
        OmbrixEncrypt::setVIDKey(*m_cipher, OmbrixEncrypt::extractKey(metadata));
        if (OmbrixEncrypt::keyMatchesLock(metadata, *m_cipher)) return QN_STS_SUCCESS;
        // A wrong key must not stay in the cipher: the next read starts from a clean one.
        m_cipher->resetKey();
        provider->notifyKeyIncorrect();
        return QN_STS_SEC_KEY_DOES_NOT_MATCH;
    } catch (const QNUtilException& e) {
        // The exception may have come after setKey, so the key is dropped here as well. Apart from
        // memory running out, an exception is reported as a key that does not match.
        m_cipher->resetKey();
        if (e.status == QN_STS_OUT_OF_MEMORY) return e.status;
        return QN_STS_SEC_KEY_DOES_NOT_MATCH;
    } catch (const std::bad_alloc&) {
        m_cipher->resetKey();
        return QN_STS_OUT_OF_MEMORY;
    } catch (...) {
        m_cipher->resetKey();
        return QN_STS_SEC_KEY_DOES_NOT_MATCH;
    }
}

QNStatus QG2ImageReader::decodeBegin(const QNIPixel&, const QNIScene& scene) {
    if (!m_database) return QN_STS_BAD_CONTEXT;
    QNStatus status = QN_STS_SUCCESS;
    // A non-null m_decoder means that the lock has been dealt with, so later scenes skip this
    // block.
    if (!m_decoder) {
        // A successful unlock leaves its key in the cipher. If making the decoder then fails, the
        // next attempt finds the key matching and does not ask the provider again.
        if (m_locked && !OmbrixEncrypt::keyMatchesLock(*m_metadata, *m_cipher) &&
            (status = unlock()) != QN_STS_SUCCESS) {
            return status;
        }
        auto* decoder = new (std::nothrow) QG2Decoder(m_database, getInterruptDelegate());
        if (!decoder) return QN_STS_OUT_OF_MEMORY;
        status = qnUtilGuarded([&] { return decoder->initialize(); }, QN_STS_FAILURE);
        if (status != QN_STS_SUCCESS) {
            delete decoder;
            return status;
        }
        // Stored once initialize has succeeded, so after a failure the next scene starts with a
        // new decoder.
        m_decoder = decoder;
    }
    // An empty rectangle until getSupport fills it: counted inclusively, the width is -1 - 0 + 1 =
    // 0 and the height 0 - 1 + 1 = 0.
    QNIGeomRect<int, true> support{0, 1, -1, 0};
    int level = 0;
    if ((status = getSupport(scene, support, level)) != QN_STS_SUCCESS) return status;
    return qnUtilGuarded([&] { return m_decoder->begin(support, int8_t(level), getStripHeight()); },
                         QN_STS_FAILURE);
}

QNStatus QG2ImageReader::decodeStrip(QNISceneBuffer& buffer, const QNIScene&) {
    // The decoder comes from decodeBegin, so a strip asked for before a first successful one is
    // refused.
    if (!m_decoder) return QN_STS_BAD_CONTEXT;
    return qnUtilGuarded([&] { return m_decoder->decodeStrip(buffer); }, QN_STS_FAILURE);
}

QNStatus QG2ImageReader::decodeEnd() {
    if (!m_decoder) return QN_STS_BAD_CONTEXT;
    // Ends the scene but keeps m_decoder, so the next decodeBegin neither unlocks nor builds
    // again.
    return qnUtilGuarded([&] { return m_decoder->end(); }, QN_STS_FAILURE);
}

}  // namespace Quenlo
