/*
 * Opens an Ombrix file through a stage manager and presents it as one image stage. Both
 * initialize() overloads set up the manager and then share protectedInit(), which picks a single
 * reader stage or a mosaic, attaches it as the filter's input, and gathers the tile properties.
 * After a successful opening exactly one of m_single and m_mosaic is set, and the query methods
 * choose their target by testing them.
 */
#include "OmbrixImageReader.h"

#include <new>

#include "OmbrixImageStageManager.h"
#include "OmbrixSingleImageReaderBase.h"
#include "QG2ImageReader.h"
#include "QG4SingleImageReader.h"
#include "QNFileSpec.h"
#include "QNIGeoCoord.h"
#include "QNIMosaicFilter.h"
#include "QNIOStreamUtils.h"
#include "QNISceneBuffer.h"
#include "QNUtilException.h"

namespace Quenlo {

OmbrixImageReader* OmbrixImageReader::create() { return new (std::nothrow) OmbrixImageReader(); }

OmbrixImageReader::OmbrixImageReader() = default;

// The filter lets go of its input first, then the stages are released, and last the manager that
// supplied them.
OmbrixImageReader::~OmbrixImageReader() {
    releasePreviousStageNow();
    if (m_mosaic) m_mosaic->release();
    if (m_single) m_single->release();
    if (m_manager) m_manager->release();
}

QNStatus OmbrixImageReader::initialize(const QNFileSpec& path, bool useWorldFile,
                                       OmbrixMemoryUsage memoryUsage,
                                       OmbrixStreamUsage streamUsage) {
    // A reader can be initialized once. The manager stays set even after a failure, so a second
    // attempt is refused as well.
    if (m_manager) return QN_STS_BAD_CONTEXT;
    m_manager = OmbrixImageStageManager::create();
    if (!m_manager) return QN_STS_OUT_OF_MEMORY;
    QNStatus status = m_manager->initialize(path, memoryUsage, streamUsage);
    if (status != QN_STS_SUCCESS) return status;
    // Owned by this scope, so the stream is closed once protectedInit() has read it; null simply
    // means no override.
    const QNIOStreamPtr worldFile = openWorldFileStream(path, useWorldFile);
    return protectedInit(worldFile.get(), true);
}

QNStatus OmbrixImageReader::initialize(QNIOStreamInf* stream, QNIOStreamInf* worldFileStream,
                                       OmbrixMemoryUsage memoryUsage,
                                       OmbrixStreamUsage streamUsage) {
    if (m_manager) return QN_STS_BAD_CONTEXT;
    m_manager = OmbrixImageStageManager::create();
    if (!m_manager) return QN_STS_OUT_OF_MEMORY;
    const QNStatus status = m_manager->initialize(stream, memoryUsage, streamUsage);
    if (status != QN_STS_SUCCESS) return status;
    return protectedInit(worldFileStream, true);
}

// Requires an initialized manager. On failure the objects made so far stay in the members for the
// destructor to release.
QNStatus OmbrixImageReader::protectedInit(QNIOStreamInf* worldFileStream, bool deleteImages) {
    // Same layout as the start of a file, magic first and then major, minor, sub-version and
    // letter, because the interface later reads the version from bytes 4 to 7.
    unsigned char version[8] = {'o', 'm', 'b', 'x', 0, 0, 0, 0};
    char letter = 0;
    m_manager->getOmbrixVersion(version[4], version[5], version[6], letter);
    version[7] = static_cast<unsigned char>(letter);
    QNStatus status = OmbrixImageReaderInterface::init(m_manager->getMemoryUsage(),
                                                       m_manager->getStreamUsage(), version);
    if (status != QN_STS_SUCCESS) return status;

    QNIImageStage* inner = nullptr;
    // A count of zero also takes this branch, where the status of createImageStage() decides the
    // outcome.
    if (m_manager->getNumImages() < 2) {
        if ((status = m_manager->createImageStage(0, m_single)) != QN_STS_SUCCESS) return status;
        inner = m_single;
    } else {
        m_mosaic = QNIMosaicFilter::create();
        if (!m_mosaic) return QN_STS_OUT_OF_MEMORY;
        // With deleteImages true the memory usage is not consulted; with false, only usage 4 turns
        // deletion off.
        m_mosaic->setDeleteImages(deleteImages ? true : m_manager->getMemoryUsage() != 4);
        if ((status = m_mosaic->setResamplePixelCenter(false)) != QN_STS_SUCCESS ||
            (status = m_mosaic->initialize(m_manager, nullptr, true, true,
                                           QNIMosaicFilter::AlphaWhenTilesHaveIt)) !=
                QN_STS_SUCCESS ||
            (status = m_mosaic->setFillMethod(QNIPixelFillMethod::FUZZY,
                                              QNISceneBuffer::DefaultFuzzyThreshold)) !=
                QN_STS_SUCCESS) {
            return status;
        }
        inner = m_mosaic;
    }
    if ((status = QNIImageFilter::init(inner)) != QN_STS_SUCCESS) return status;
    if ((status = inner->setStripHeight(64)) != QN_STS_SUCCESS) return status;

    // The file counts as locked if any tile is, and its level count is the largest found: tiles
    // with 5, 7 and 6 levels give 7. Tiles without info are skipped.
    for (uint32_t i = 0; i < m_manager->getNumImages(); ++i) {
        const OmbrixImageStageManager::TileInfo* tile = m_manager->getTileInfo(i);
        if (!tile) continue;
        m_locked = m_locked || tile->locked;
        if (tile->levels > m_levels) m_levels = tile->levels;
    }
    if (worldFileStream) {
        // A world file that cannot be read leaves the georeference as it was.
        try {
            // The world file is read into a separate object, so the current georeference is
            // replaced only after a complete read. This must follow the filter's init(), which
            // attaches the stage.
            QNIGeoCoord geo(getGeoCoord());
            if (geo.readWorldFile(*worldFileStream) == QN_STS_SUCCESS) overrideGeoCoord(geo);
        } catch (const QNUtilException& e) {
            // Running out of memory is the one exception passed on as a failure.
            if (e.status == QN_STS_OUT_OF_MEMORY) return e.status;
        }
    }
    return QN_STS_SUCCESS;
}

// The mosaic gets no call of its own; for a tiled file the setting goes to the manager alone.
void OmbrixImageReader::setMaxWorkerThreads(int threads) {
    if (m_manager) m_manager->setMaxWorkerThreads(threads);
    if (m_single) m_single->setMaxWorkerThreads(threads);
}

// Returns -1 before initialization, when there is neither a stage nor a manager to ask.
int OmbrixImageReader::getMaxWorkerThreads() const {
    if (m_single) return m_single->getMaxWorkerThreads();
    return m_manager ? m_manager->getMaxWorkerThreads() : -1;
}

// Returns 0 before initialization, as does getEncodingCost().
uint32_t OmbrixImageReader::getModifications(const QNIScene& scene) const {
    if (m_single) return m_single->getModifications(scene);
    if (m_mosaic) return m_mosaic->getModifications(scene);
    return 0;
}

int64_t OmbrixImageReader::getEncodingCost(const QNIScene& scene) const {
    if (m_single) return m_single->getEncodingCost(scene);
    if (m_mosaic) return m_mosaic->getEncodingCost(scene);
    return 0;
}

// The kind check is what makes the static_casts in the two getters below valid. A tiled file has
// no single stage and yields null.
OmbrixSingleImageReaderBase* OmbrixImageReader::singleOfKind(int32_t kind) const {
    if (!m_single || !m_manager) return nullptr;
    const OmbrixImageStageManager::TileInfo* tile = m_manager->getTileInfo(0);
    return tile && tile->kind == kind ? m_single : nullptr;
}

QG2ImageReader* OmbrixImageReader::getQG2ImageReader() const {
    return static_cast<QG2ImageReader*>(singleOfKind(OmbrixImageStageManager::KIND_QG2));
}

}  // namespace Quenlo

namespace Quenlo {

// Both kinds lead to the same stage class, so a miss on QG4 is followed by a try for QG3 before
// null is returned.
QG4SingleImageReader* OmbrixImageReader::getQG4ImageReader() const {
    OmbrixSingleImageReaderBase* stage = singleOfKind(OmbrixImageStageManager::KIND_QG4);
    if (!stage) stage = singleOfKind(OmbrixImageStageManager::KIND_QG3);
    return static_cast<QG4SingleImageReader*>(stage);
}

}  // namespace Quenlo
