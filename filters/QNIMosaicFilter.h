#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "QNIImageReader.h"
#include "QNIPixelFillMethod.h"
#include "QNIResampleMethod.h"
#include "RC.h"

namespace Quenlo {

class QNIEmbeddedImage;
class QNIImageStageManager;
class QNIMultiResFilter;
class QNIPipelineBuilder;
class QNIRStarTree;

// Many tile images of a stage manager shown as one image stage on a common georeferenced pixel
// grid. It has no previous stage: its properties are held by the reader's mix-ins. A strip
// reads only the tiles whose boxes in the spatial index overlap it, each opened when a read
// first needs it, scaled to the mosaic's grid by a multi-resolution filter and placed on the
// mosaic's canvas by an embedded image; tiles of higher index merge over lower ones. Low
// magnifications are served by the manager's overview image when it has one.
class QNIMosaicFilter : public QNIImageReaderBase {
public:
    enum AlphaMode : uint32_t {
        // An alpha band only when some tile has one.
        AlphaWhenTilesHaveIt = 0,
        // Always an alpha band; tiles without one are placed with the embedded image's
        // AddAlpha.
        AlphaAlways = 1,
        // As AlphaAlways, with the areas of tiles without alpha made opaque.
        AlphaAlwaysOpaqueTiles = 2,
    };

    // Called by forEachImageStageInScene for each tile of a scene; non-zero stops it.
    class InSceneCallback {
    public:
        virtual ~InSceneCallback() = default;
        virtual QNStatus onImageStage(const QNIScene& scene, uint32_t tile,
                                      QNIEmbeddedImage* embedded, QNIImageStage* tileStage) = 0;
    };

    static QNIMosaicFilter* create();
    // 0 when a mosaic of the manager's tiles can be built; 50206 or 50207 when their
    // resolutions disagree, or the failure of the set-up.
    static QNStatus checkResolutionConformance(QNIImageStageManager* manager,
                                               bool mixedResolutions);

    // From an image that describes the whole mosaic and a prebuilt index of the tiles.
    QNStatus initialize(QNIImageStageManager* manager, const QNIImage* image,
                        const QNIRStarTree* tree, AlphaMode alphaMode);
    // From the tiles' own descriptions; background null takes the tiles'. mergeMetadata joins
    // the tiles' input names and sizes and their modification flags into the metadata.
    QNStatus initialize(QNIImageStageManager* manager, const QNIPixel* background,
                        bool mixedResolutions, bool mergeMetadata, AlphaMode alphaMode);

    // Tiles placed afterwards get the values; tiles already placed keep theirs.
    QNStatus setFillMethod(QNIPixelFillMethod method, double fuzzyThreshold);
    QNIPixelFillMethod getFillMethod() const { return m_fillMethod; }
    double getFuzzyThreshold() const { return m_fuzzyThreshold; }
    // Between reads: every tile and the overview are scaled by the method from the next read on.
    QNStatus setResampleMethod(QNIResampleMethod method);
    QNIResampleMethod getResampleMethod() const { return m_resampleMethod; }
    QNStatus setResamplePixelCenter(bool pixelCenter);
    QNStatus setMagSnapThreshold(double threshold);
    // Whether tiles are released as soon as no read needs them.
    void setDeleteImages(bool deleteImages) { m_deleteImages = deleteImages; }
    bool getDeleteImages() const { return m_deleteImages; }
    // The builder (borrowed) is applied to every tile placed from now on; tiles placed so far
    // lose their placement (their stages stay open).
    QNStatus setPipelineBuilder(QNIPipelineBuilder* builder);

    const QNIRStarTree* getRTree() const { return m_tree.get(); }
    QNIImageStageManager* getImageStageManager() const { return m_manager.get(); }
    bool hasOverviewImage() const { return m_overview.get() != nullptr; }
    double getOverviewMag() const { return m_overviewMag; }

    // Opens and places tile i when needed; no new references.
    QNStatus loadImage(uint32_t tile, QNIEmbeddedImage*& embedded, QNIImageStage*& tileStage);
    // Releases tile i when no read needs it and tiles are released after use.
    QNStatus closeImage(uint32_t tile);
    QNStatus forEachImageStageInScene(const QNIScene& scene, InSceneCallback& callback);
    // Whether tile i covers part of the scene: that part in mosaic pixels, and the scene of
    // the tile's reader.
    bool getReaderScene(uint32_t tile, const QNIScene& scene, QNIScene& tileScene,
                        QNIScene& readerScene);
    bool getOverviewReaderScene(const QNIScene& scene, QNIScene& overviewScene,
                                QNIScene& readerScene) const;

    // Tiles open now (with a stage or a placement), and the strip counter of a tile: above 0
    // while a read of it is under way (the strips still to come), -1 while it is idle.
    size_t getNumOpenTiles() const { return m_openTiles.size(); }
    int32_t getStripCounter(uint32_t tile) const;

    QNStatus getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
    uint32_t getModifications(const QNIScene& scene) const override;
    int64_t getEncodingCost(const QNIScene& scene) const override;
    // False: the mosaic has no single reader scene.
    bool getReaderScene(const QNIScene& scene, QNIScene& readerScene) const override;
    QNIMaskSource* getMask() const override;
    bool getPipelineInfo(QNIPipelineInfo query) const override;
    QNIImageStage* getPreviousStage() const override;

protected:
    QNIMosaicFilter();
    ~QNIMosaicFilter() override;

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

private:
    struct TileInfo;
    struct TileSurvey;
    struct Tile {
        QNIImageStage* stage = nullptr;
        QNIEmbeddedImage* embedded = nullptr;
        int32_t counter = -1;
    };

    QNStatus beginInitialize(QNIImageStageManager* manager, AlphaMode alphaMode);
    // Lets go of the open tiles' filters, so the next read places them again.
    void placeOpenTilesAgain();
    QNStatus derivePixelProps(std::vector<TileInfo>& tiles, const QNIPixel* background,
                              bool mergeMetadata);
    // The steps of derivePixelProps: what the tiles have, the metadata merged from them, the
    // mosaic's pixel with its no-data and background pixels, and its dynamic range.
    QNStatus surveyTiles(std::vector<TileInfo>& tiles, const QNIPixel* background,
                         bool mergeMetadata, TileSurvey& survey);
    QNStatus mergeTileMetadata(const TileSurvey& survey);
    QNStatus deriveFillPixels(const TileInfo& first, const TileSurvey& survey,
                              const QNIPixel* background, QNIPixel& props, QNIPixel& working);
    QNStatus deriveDynamicRange(const std::vector<TileInfo>& tiles, const TileSurvey& survey,
                                const QNIPixel& props, const QNIPixel& working);
    QNStatus deriveGeometry(std::vector<TileInfo>& tiles, bool mixedResolutions);
    QNStatus allocateTiles();
    QNStatus setUpOverview();
    // The embedded image's alpha mode for a stage placed on the mosaic.
    uint32_t placementAlphaMode(const QNIPixel& stagePixel) const;
    // The tiles whose boxes overlap the scene (not merely touch it), in the index's order.
    QNStatus findTiles(const QNIScene& scene, std::vector<uint32_t>& ids) const;
    bool servedByOverview(double mag) const;
    QNStatus beginTileRead(uint32_t tile, QNISceneBuffer& buffer, const QNIScene& strip);
    QNStatus readTileStrip(uint32_t tile, QNISceneBuffer& buffer, const QNIScene& strip);
    // The end of a mosaic strip for the tiles read in it and those whose reads continue.
    QNStatus endStrip();
    void keepReadsForTheEnd();
    void releaseTile(uint32_t tile);
    QNStatus closeTile(uint32_t tile);

    RC<QNIImageStageManager> m_manager;
    RC<QNIRStarTree> m_tree;
    std::vector<Tile> m_tiles;
    QNIPixelFillMethod m_fillMethod = QNIPixelFillMethod::EXACT;
    double m_fuzzyThreshold = 16.0;
    AlphaMode m_alphaMode = AlphaWhenTilesHaveIt;
    QNIResampleMethod m_resampleMethod = QNIResampleMethod::NEAREST_NEIGHBOR;
    bool m_resamplePixelCenter = true;
    double m_magSnapThreshold = 0.4150374992788438;
    bool m_deleteImages = true;
    QNIPipelineBuilder* m_pipelineBuilder = nullptr;
    bool m_initialized = false;
    // Scratch of one strip: the tiles it reads, sorted, and the tiles visited at its end.
    std::vector<uint32_t> m_tileIndex;
    std::vector<uint32_t> m_visit;
    // Tiles whose reads continue into the next strip, sorted.
    std::vector<uint32_t> m_reading;
    // Tiles with a stage or a placement, in index order.
    std::set<uint32_t> m_openTiles;
    RC<QNIEmbeddedImage> m_overview;
    QNIMultiResFilter* m_overviewScaled = nullptr;  // held by m_overview
    double m_overviewMag = 0;
};

}  // namespace Quenlo
