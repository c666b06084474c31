#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "OmbrixImageReaderInterface.h"
#include "QNIImageStageManager.h"

namespace Quenlo {

class OmbrixSingleImageReaderBase;
class QG2ImageReader;
class QG3SingleImageReader;
class QG4SingleImageReader;
class QG3Container;
class QG3FileSimpleContainer;
class QNFileSpec;
class QNIOStreamInf;

// The stage manager of one Ombrix file: opens it, tells its generation, builds the QG3/QG4
// container when there is one, lists the images as tiles plus an optional overview, settles
// the memory usage and makes one reader stage per tile on demand. Stages keep the manager (and
// so the container and stream) alive.
class OmbrixImageStageManager : public QNIImageStageManager {
public:
    // Kinds of tiles.
    enum TileKind : int32_t { KIND_NONE = 0, KIND_QG2 = 1, KIND_QG3 = 2, KIND_QG4 = 3 };

    struct TileInfo {
        uint32_t imageNumber = 0;
        int32_t kind = KIND_NONE;
        uint8_t levels = 0;
        bool locked = false;
        bool optimizable = false;
        uint32_t blockSize = 0;
    };

    // Above this many bytes of full subblock tables for the whole file, memory usage 1 becomes
    // 2 (partial tables).
    static constexpr int64_t FULL_TABLE_LIMIT = 268435456;

    static OmbrixImageStageManager* create();
    // Tests only: the limit of full tables for the whole file; a negative value restores the
    // product's.
    static void setFullTableLimitForTesting(int64_t bytes);

    QNStatus initialize(const QNFileSpec& path, OmbrixMemoryUsage memoryUsage,
                        OmbrixStreamUsage streamUsage);
    // The stream must be open; it stays the caller's and must outlive the manager and stages.
    QNStatus initialize(QNIOStreamInf* stream, OmbrixMemoryUsage memoryUsage,
                        OmbrixStreamUsage streamUsage);

    // A new stage (count 1, the caller's); the output is left unchanged after a failure.
    QNStatus createImageStage(uint32_t tileIndex, OmbrixSingleImageReaderBase*& stage);
    QNStatus createImageStage(uint32_t tileIndex, QNIImageStage*& stage) override;
    using QNIImageStageManager::createImageStage;
    QNStatus createOverviewImageStage(OmbrixSingleImageReaderBase*& stage);
    QNStatus createOverviewImageStage(QNIImageStage*& stage) override;

    const TileInfo* getTileInfo(uint32_t tileIndex) const;
    const TileInfo* getOverviewInfo() const { return m_hasOverview ? &m_overview : nullptr; }
    bool hasOverviewImage() const { return m_hasOverview; }
    uint32_t findTileId(uint32_t imageNumber) const;
    bool hasQG2Tiles() const { return m_hasQG2; }
    bool hasQG3Tiles() const { return m_hasQG3; }
    bool hasQG4Tiles() const { return m_hasQG4; }
    bool isOptimizable() const;
    QNStatus getOmbrixVersion(unsigned char& major, unsigned char& minor, unsigned char& subVersion,
                              char& letter) const;
    QG3Container* getContainer() const;
    OmbrixMemoryUsage getMemoryUsage() const { return m_memoryUsage; }
    OmbrixStreamUsage getStreamUsage() const { return m_streamUsage; }
    void treatQG3asQG4();
    void setMaxWorkerThreads(int threads) { m_maxWorkerThreads = threads; }
    int getMaxWorkerThreads() const { return m_maxWorkerThreads; }

    virtual QNStatus updateMemoryModel();
    virtual QNStatus createQG2Reader(uint32_t imageNumber, QG2ImageReader*& stage);
    virtual QNStatus createQG3Reader(uint32_t imageNumber, QG3SingleImageReader*& stage);
    virtual QNStatus createQG4Reader(uint32_t imageNumber, QG4SingleImageReader*& stage);

protected:
    OmbrixImageStageManager();
    ~OmbrixImageStageManager() override;

private:
    // Opens a new stage of the image over the container; a failure releases it.
    QNStatus openStage(uint32_t imageNumber, QG4SingleImageReader* reader,
                       QG4SingleImageReader*& stage);

    QNStatus buildTileList(uint32_t count);
    QNStatus createStage(TileInfo& tile, OmbrixSingleImageReaderBase*& stage);

    QNIOStreamInf* m_stream = nullptr;
    QNIOStreamPtr m_ownedStream;  // m_stream when the manager opened it
    OmbrixMemoryUsage m_memoryUsage = 0;
    OmbrixStreamUsage m_streamUsage = 0;
    unsigned char m_version[4] = {};
    std::unique_ptr<QG3FileSimpleContainer> m_container;  // over m_stream: goes first
    std::vector<TileInfo> m_tiles;
    TileInfo m_overview;
    bool m_hasOverview = false;
    bool m_hasQG2 = false;
    bool m_hasQG3 = false;
    bool m_hasQG4 = false;
    int m_maxWorkerThreads = -1;
};

}  // namespace Quenlo
