/*
 * Opens an Ombrix file in stages: the eight version bytes give the generation, a QG3 or QG4 file
 * gets a container over the stream, and buildTileList turns the images into TileInfo records
 * before updateMemoryModel settles the memory usage. Reader stages are made later through
 * createStage, which picks the reader by tile kind and writes what the opened reader reports back
 * into the record. A QG2 file has no container, and the later methods recognise it by a null
 * m_container. Initialisation must come before the first request for a stage, because the tile
 * list is empty until then.
 */
#include "OmbrixImageStageManager.h"

#include <atomic>
#include <cstring>
#include <new>

#include "OmbrixReaderStatus.h"
#include "QG2ImageReader.h"
#include "QG3FileSimpleContainer.h"
#include "QG3FileSimplePlaneSource.h"
#include "QG3SingleImageReader.h"
#include "QG4SingleImageReader.h"
#include "QNFileSpec.h"
#include "QNIOStreamUtils.h"
#include "QNUtilException.h"
#include "QNUtilGuard.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

// Shared by all managers in the process, and atomic so that a test can change it while another
// thread opens a file.
std::atomic<int64_t> g_fullTableLimit{OmbrixImageStageManager::FULL_TABLE_LIMIT};

}  // namespace

void OmbrixImageStageManager::setFullTableLimitForTesting(int64_t bytes) {
    // Zero is a valid limit. Since a negative value is replaced, the limit never falls below zero,
    // and updateMemoryModel relies on this when its sum stays 0.
    g_fullTableLimit = bytes < 0 ? FULL_TABLE_LIMIT : bytes;
}

OmbrixImageStageManager* OmbrixImageStageManager::create() {
    // Null when memory runs out, so the caller has to test the result.
    return new (std::nothrow) OmbrixImageStageManager();
}

OmbrixImageStageManager::OmbrixImageStageManager() = default;

// Deleting the container needs its complete type, which the header only forward-declares, so this
// definition has to stay where QG3FileSimpleContainer.h is included.
OmbrixImageStageManager::~OmbrixImageStageManager() = default;

QNStatus OmbrixImageStageManager::initialize(const QNFileSpec& path, OmbrixMemoryUsage memoryUsage,
                                             OmbrixStreamUsage streamUsage) {
    QNIOStreamPtr stream(QNIOStreamUtils::openFileStream(path, "rb"));
    if (!stream) {
        QNUtilStatusData::pushBegin(QN_STS_OMBRIX_CANT_OPEN_FILE);
        QNUtilStatusData::pushFileSpec(path);
        QNUtilStatusData::pushEnd();
        return QN_STS_OMBRIX_CANT_OPEN_FILE;
    }
    const QNStatus status = initialize(stream.get(), memoryUsage, streamUsage);
    if (status != QN_STS_SUCCESS) {
        // Whatever the failed opening built over the stream goes before the stream.
        m_container.reset();
        // The stream dies with the local pointer on return, so the raw pointer to it must not stay
        // behind.
        m_stream = nullptr;
        return status;
    }
    m_ownedStream = std::move(stream);
    return QN_STS_SUCCESS;
}

QNStatus OmbrixImageStageManager::initialize(QNIOStreamInf* stream, OmbrixMemoryUsage memoryUsage,
                                             OmbrixStreamUsage streamUsage) {
    // A set m_stream refuses a second opening. The version and raster tests run before m_stream is
    // set, so a failure there leaves it null.
    if (!stream || m_stream) return QN_STS_BAD_PARAMETER;
    unsigned char bytes[8];
    QNStatus status = OmbrixImageReaderInterface::readVersionBytes(*stream, bytes);
    if (status != QN_STS_SUCCESS) return status;
    unsigned char generation = 0;
    bool hasRaster = false;
    status = OmbrixImageReaderInterface::getOmbrixGeneration(bytes, generation, hasRaster);
    if (status != QN_STS_SUCCESS) return status;
    // Bytes 4 to 7 are the version that getOmbrixVersion returns. They are kept before the raster
    // test, so a file refused as lidar can still report its version.
    std::memcpy(m_version, bytes + 4, sizeof m_version);
    if (!hasRaster) return QN_STS_OMBRIX_LIDAR_DATA;

    m_stream = stream;
    m_memoryUsage = memoryUsage;
    m_streamUsage = streamUsage;
    // Generation 2 ends here with m_container null, and createQG2Reader then reads from m_stream
    // itself.
    if (generation == 2) return buildTileList(1);

    std::unique_ptr<QG3FileSimpleContainer> container(
        new (std::nothrow) QG3FileSimpleContainer(*stream, streamUsage == 2));
    if (!container) return QN_STS_OUT_OF_MEMORY;
    // The container stays local until it has opened, so a failure destroys it and leaves
    // m_container null.
    status = qnUtilGuarded([&] { return container->initialize(); }, QN_STS_FAILURE);
    if (status != QN_STS_SUCCESS) return status;
    m_container = std::move(container);
    return buildTileList(uint32_t(m_container->getImageList().size()));
}

QNStatus OmbrixImageStageManager::buildTileList(uint32_t count) {
    if (!m_container) {
        // A QG2 file: its one image, without a container.
        m_tiles.assign(1, TileInfo{});
        // The image number stays 0, and createQG2Reader does not use it when there is no
        // container.
        m_tiles[0].kind = KIND_QG2;
        m_hasQG2 = true;
        setNumImages(1);
        return updateMemoryModel();
    }
    try {
        m_tiles.clear();
        // The count includes an overview, which goes to m_overview instead, so the list may end
        // one shorter than reserved.
        m_tiles.reserve(count);
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    m_hasQG2 = m_hasQG3 = m_hasQG4 = false;
    const int32_t overview = m_container->getOverviewImageNumber();
    for (const QG3ImageDesc& image : m_container->getImageList()) {
        TileInfo info;
        info.imageNumber = image.getNumber();
        bool* flag = nullptr;
        switch (image.getType()) {
            case QG3_IMAGE_TYPE_QG3:
                info.kind = KIND_QG3;
                flag = &m_hasQG3;
                break;
            case QG3_IMAGE_TYPE_QG2:
                info.kind = KIND_QG2;
                flag = &m_hasQG2;
                break;
            case QG3_IMAGE_TYPE_QG4:
                info.kind = KIND_QG4;
                flag = &m_hasQG4;
                break;
            default:
                // One image of an unknown type refuses the whole file, even when the others could
                // be read.
                return QN_STS_OMBRIX_UNKNOWN_TILE_FORMAT;
        }
        // A negative number means no overview. The sign has to be tested before the cast, which
        // would turn -1 into image number 4294967295.
        if (overview >= 0 && image.getNumber() == uint32_t(overview)) {
            m_overview = info;
            m_hasOverview = true;
        } else {
            m_tiles.push_back(info);
        }
        *flag = true;
    }
    // The overview is left out of the count: four images, one of them the overview, give 3. The
    // hasQG2, hasQG3 and hasQG4 flags, in contrast, take in the overview's type as well.
    setNumImages(uint32_t(m_tiles.size()));
    return updateMemoryModel();
}

QNStatus OmbrixImageStageManager::updateMemoryModel() {
    // Without a container there are no tables to estimate, so a QG2 file keeps the usage it was
    // asked for.
    if (!m_container) return QN_STS_SUCCESS;
    QNStatus status = m_container->openStream();
    if (status != QN_STS_SUCCESS) return status;
    // A plain addition could overflow, which is undefined for a signed type. With sum at INT64_MAX
    // - 10, an estimate of 20 exceeds the 10 that are left, and the sum becomes INT64_MAX.
    int64_t sum = 0;
    if (m_memoryUsage == 1) {
        for (const QG3ImageDesc& image : m_container->getImageList()) {
            if (image.getType() == QG3_IMAGE_TYPE_QG2) continue;
            if (image.getType() != QG3_IMAGE_TYPE_QG3 && image.getType() != QG3_IMAGE_TYPE_QG4) {
                // Once openStream has succeeded, each return has to close the stream again. Here
                // and below the error that was found is returned, not one that closing might give.
                m_container->closeStream();
                return QN_STS_OMBRIX_UNKNOWN_TILE_FORMAT;
            }
            int64_t bytes = 0;
            status = QG3FileSimplePlaneSource::getMemoryUsageForFullTable(*m_container,
                                                                          image.getNumber(), bytes);
            if (status != QN_STS_SUCCESS) {
                m_container->closeStream();
                return status;
            }
            // Saturates rather than wraps on absurd estimates from a damaged file.
            sum = bytes > INT64_MAX - sum ? INT64_MAX : sum + bytes;
        }
    }
    if ((status = m_container->closeStream()) != QN_STS_SUCCESS) return status;
    // The limit itself is still allowed: by default a sum of 268435456 keeps usage 1, and
    // 268435457 gives 2. For usages other than 1 the sum stays 0, which cannot exceed the limit,
    // so they pass unchanged.
    if (sum > g_fullTableLimit.load()) m_memoryUsage = 2;
    return QN_STS_SUCCESS;
}

const OmbrixImageStageManager::TileInfo* OmbrixImageStageManager::getTileInfo(
    uint32_t tileIndex) const {
    // The pointer leads into m_tiles, so it shows the values createStage fills in later and must
    // not be used after the list is rebuilt or the manager is gone.
    return tileIndex < getNumImages() && tileIndex < m_tiles.size() ? &m_tiles[tileIndex] : nullptr;
}

// Searches the tiles but not the overview, whose number therefore gives 0xFFFFFFFF, as an unknown
// one does. If a number occurs twice, the lowest index wins.
uint32_t OmbrixImageStageManager::findTileId(uint32_t imageNumber) const {
    for (uint32_t i = 0; i < m_tiles.size(); ++i) {
        if (m_tiles[i].imageNumber == imageNumber) return i;
    }
    return 0xFFFFFFFFu;
}

bool OmbrixImageStageManager::isOptimizable() const {
    for (const TileInfo& tile : m_tiles) {
        // The flag is false until createStage has opened a reader for the tile, so the answer
        // stays false while a tile, or the overview, has not yet had a stage.
        if (!tile.optimizable) return false;
    }
    return !m_hasOverview || m_overview.optimizable;
}

QNStatus OmbrixImageStageManager::getOmbrixVersion(unsigned char& major, unsigned char& minor,
                                                   unsigned char& subVersion, char& letter) const {
    major = m_version[0];
    minor = m_version[1];
    subVersion = m_version[2];
    letter = static_cast<char>(m_version[3]);
    return QN_STS_SUCCESS;
}

QG3Container* OmbrixImageStageManager::getContainer() const { return m_container.get(); }

// Affects stages made from now on: createStage then calls createQG4Reader for these tiles. Stages
// already made keep their reader.
void OmbrixImageStageManager::treatQG3asQG4() {
    for (TileInfo& tile : m_tiles) {
        if (tile.kind == KIND_QG3) tile.kind = KIND_QG4;
    }
    if (m_hasOverview && m_overview.kind == KIND_QG3) m_overview.kind = KIND_QG4;
    m_hasQG3 = false;
    m_hasQG4 = true;
}

// Each failure returns before the first write to the record, so a failed call leaves both tile and
// stage as they were.
QNStatus OmbrixImageStageManager::createStage(TileInfo& tile, OmbrixSingleImageReaderBase*& stage) {
    QNStatus status = QN_STS_SUCCESS;
    if (tile.kind == KIND_QG2) {
        QG2ImageReader* reader = nullptr;
        if ((status = createQG2Reader(tile.imageNumber, reader)) != QN_STS_SUCCESS) return status;
        tile.optimizable = false;
        tile.blockSize = 0;
        stage = reader;
    } else if (tile.kind == KIND_QG3 || tile.kind == KIND_QG4) {
        QG4SingleImageReader* reader = nullptr;
        if (tile.kind == KIND_QG3) {
            QG3SingleImageReader* qg3 = nullptr;
            if ((status = createQG3Reader(tile.imageNumber, qg3)) != QN_STS_SUCCESS) return status;
            reader = qg3;
        } else if ((status = createQG4Reader(tile.imageNumber, reader)) != QN_STS_SUCCESS) {
            return status;
        }
        tile.optimizable = reader->isOptimizable();
        tile.blockSize = reader->getBlockSize();
        stage = reader;
    } else {
        return QN_STS_OMBRIX_UNKNOWN_TILE_FORMAT;
    }
    tile.locked = stage->isLocked();
    tile.levels = stage->getNumLevels();
    // Takes the limit as it stands now; a later setMaxWorkerThreads on the manager does not reach
    // this stage.
    stage->setMaxWorkerThreads(m_maxWorkerThreads);
    return QN_STS_SUCCESS;
}

QNStatus OmbrixImageStageManager::createImageStage(uint32_t tileIndex,
                                                   OmbrixSingleImageReaderBase*& stage) {
    if (tileIndex >= getNumImages() || tileIndex >= m_tiles.size()) {
        return QNUtilStatusData::refuse(QN_STS_BAD_PARAMETER, "image %u of a file of %u images",
                                        tileIndex, unsigned(getNumImages()));
    }
    return createStage(m_tiles[tileIndex], stage);
}

QNStatus OmbrixImageStageManager::createImageStage(uint32_t tileIndex, QNIImageStage*& stage) {
    // This overload clears the output before it tries, so a failure gives null.
    stage = nullptr;
    OmbrixSingleImageReaderBase* created = nullptr;
    const QNStatus status = createImageStage(tileIndex, created);
    if (status == QN_STS_SUCCESS) stage = created;
    return status;
}

QNStatus OmbrixImageStageManager::createOverviewImageStage(OmbrixSingleImageReaderBase*& stage) {
    stage = nullptr;
    // A file without an overview gives success and a null stage, so the caller has to test the
    // pointer as well as the status.
    if (!m_hasOverview) return QN_STS_SUCCESS;
    // An embedded QG2 overview takes the QG2 stage; QG3 and QG4 overviews the QG4 stage.
    TileInfo asRead = m_overview;
    // The change is made on a copy, so m_overview.kind still reports QG3 afterwards. The fields
    // copied back below leave kind out.
    if (asRead.kind == KIND_QG3) asRead.kind = KIND_QG4;
    OmbrixSingleImageReaderBase* created = nullptr;
    const QNStatus status = createStage(asRead, created);
    if (status != QN_STS_SUCCESS) return status;
    m_overview.optimizable = asRead.optimizable;
    m_overview.blockSize = asRead.blockSize;
    m_overview.locked = asRead.locked;
    m_overview.levels = asRead.levels;
    stage = created;
    return QN_STS_SUCCESS;
}

QNStatus OmbrixImageStageManager::createOverviewImageStage(QNIImageStage*& stage) {
    OmbrixSingleImageReaderBase* created = nullptr;
    const QNStatus status = createOverviewImageStage(created);
    stage = created;
    return status;
}

QNStatus OmbrixImageStageManager::createQG2Reader(uint32_t imageNumber, QG2ImageReader*& stage) {
    QG2ImageReader* reader = QG2ImageReader::create();
    if (!reader) return QN_STS_OUT_OF_MEMORY;
    QNIOStreamInf* stream = m_stream;
    bool owns = false;
    QNStatus status = QN_STS_SUCCESS;
    // An embedded image gets a stream from the container, and the reader owns it. A plain QG2 file
    // is read from m_stream, which the reader must not delete.
    if (m_container) {
        stream = nullptr;
        status = m_container->createQG2DataStream(imageNumber, stream);
        owns = true;
    }
    if (status == QN_STS_SUCCESS) {
        status = reader->protectedInit(this, stream, owns, nullptr, m_memoryUsage, m_streamUsage);
    }
    if (status != QN_STS_SUCCESS) {
        // protectedInit takes over an owned stream before its first check, so releasing the reader
        // frees that stream too.
        reader->release();
        return status;
    }
    stage = reader;
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo

namespace Quenlo {

// Takes over the reader whatever happens: it ends up in stage or is released here. Both callers
// pass the result of create() untested, so a null reader is turned into an out-of-memory status
// here.
QNStatus OmbrixImageStageManager::openStage(uint32_t imageNumber, QG4SingleImageReader* reader,
                                            QG4SingleImageReader*& stage) {
    if (!m_container) {
        if (reader) reader->release();
        return QN_STS_BAD_CONTEXT;
    }
    if (!reader) return QN_STS_OUT_OF_MEMORY;
    const QNStatus status = reader->protectedInit(this, m_container.get(), imageNumber, nullptr,
                                                  m_memoryUsage, m_streamUsage);
    if (status != QN_STS_SUCCESS) {
        reader->release();
        return status;
    }
    stage = reader;
    return QN_STS_SUCCESS;
}

QNStatus OmbrixImageStageManager::createQG3Reader(uint32_t imageNumber,
                                                  QG3SingleImageReader*& stage) {
    QG3SingleImageReader* reader = QG3SingleImageReader::create();
    QG4SingleImageReader* opened = nullptr;
    const QNStatus status = openStage(imageNumber, reader, opened);
    // opened is the same object under its QG4 type. After a failure it has been released, so
    // reader must not be used then.
    if (status == QN_STS_SUCCESS) stage = reader;
    return status;
}

QNStatus OmbrixImageStageManager::createQG4Reader(uint32_t imageNumber,
                                                  QG4SingleImageReader*& stage) {
    return openStage(imageNumber, QG4SingleImageReader::create(), stage);
}

}  // namespace Quenlo
