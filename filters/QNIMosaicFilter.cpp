/*
 * Presents many georeferenced tiles as one image, opening a tile only when a scene touches it.
 * Both initialize forms settle size, pixel, magnifications and geographic frame, either from a
 * ready description or by surveying the tiles, and then allocate the tile table and set up the
 * optional overview. Small magnifications are read from the overview; for others decodeStrip finds
 * the tiles through the spatial index, paints the background and reads the tiles over it. Each
 * tile's counter holds the strips its read still has to deliver, and m_reading lists the tiles
 * whose reads go on. endStrip and decodeEnd end those reads and release the tiles unless they are
 * to be kept.
 */
#include "QNIMosaicFilter.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>
#include <string>

#include "QNIAddAlphaFilter.h"
#include "QNICoreStatus.h"
#include "QNIEmbeddedImage.h"
#include "QNIFilterStatus.h"
#include "QNIGeoCoord.h"
#include "QNIImageStageManager.h"
#include "QNIMemoryRStarTree.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIModificationFlags.h"
#include "QNIMultiResFilter.h"
#include "QNIPipelineBuilder.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"
#include "QNUtilException.h"
#include "QNUtilGuard.h"

namespace Quenlo {

// What the discovery form learns of one tile.
struct QNIMosaicFilter::TileInfo {
    // Copied out of the tile's image, which is released as soon as it has been surveyed, so the
    // later steps need no tile open.
    uint32_t width = 0;
    uint32_t height = 0;
    double minMag = 1.0;
    double maxMag = 1.0;
    QNIPixel pixel;
    QNIPixel minRange;
    QNIPixel maxRange;
    QNIGeoCoord geo;
};

namespace {

// The largest area, in pixels, the mosaic has at its smallest magnification.
constexpr double kIconPixels = 1024;

// The geographic box of a scene's pixels. A pixel at magnification m spans 1/m full-resolution
// pixels, so its outer edges are taken at full resolution: at m = 1 this is the index's own
// sceneToRect, below it the box does not reach half a full pixel into the neighbouring strips
// (which would open their tiles for nothing).
QNIGeomBBox<double> sceneBox(const QNIScene& scene, const QNIGeoCoord& geo) {
    // At magnification 0.5, columns 0 to 9 give x0 = 0 * 2 - 0.5 = -0.5 and x1 = 10 * 2 - 0.5 =
    // 19.5, the outer edges of full-resolution pixels 0 to 19.
    const double inv = 1 / scene.getMag();
    const double x0 = scene.getUpperLeftCol() * inv - 0.5;
    const double y0 = scene.getUpperLeftRow() * inv - 0.5;
    const double x1 = (double(scene.getLowerRightCol()) + 1) * inv - 0.5;
    const double y1 = (double(scene.getLowerRightRow()) + 1) * inv - 0.5;
    const double corners[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    QNIGeomBBox<double> box;
    // All four corners go in because the axes may be flipped or turned against the pixel grid; two
    // opposite corners would not always bound the area.
    for (int i = 0; i < 4; ++i) {
        double x = 0, y = 0;
        geo.pixelToGeo(corners[i][0], corners[i][1], 1.0, x, y);
        if (i == 0) {
            box = QNIGeomBBox<double>::fromPoint(x, y);
        } else {
            box.grow(x, y);
        }
    }
    return box;
}

// The part of a scene that a placed image covers, in the canvas's pixels.
QNIScene partOnCanvas(const QNIEmbeddedImage& placed, const QNIScene& scene) {
    // getChildScene answers in the placed image's own pixels; adding its position at the same
    // magnification moves the result onto the canvas.
    QNIScene part;
    placed.getChildScene(scene, part);
    const double mag = part.getMag();
    return QNIScene(double(part.getUpperLeftCol()) + placed.getChildXPosAtMag(mag),
                    double(part.getUpperLeftRow()) + placed.getChildYPosAtMag(mag), part.getWidth(),
                    part.getHeight(), mag);
}

// Zero counts as positive, so a resolution of 0 passes this test beside a positive one and has to
// be refused elsewhere.
bool sameSign(double a, double b) { return (a < 0) == (b < 0); }

// Takes the pixel's samples band by band from `from`; further bands go to their minimum.
void takeSamples(QNIPixel& pixel, const QNIPixel& from) {
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
        QNISample& sample = pixel.getSample(b);
        if (b < from.getNumBands()) {
            // The value goes through double, so the source may have another data type than the
            // pixel being filled.
            sample.setValueFromDouble(from.getSample(b).getValueAsDouble());
        } else {
            sample.setValueToMin();
        }
    }
}

// Used on pixels whose last band is alpha: a fill pixel then carries the lowest alpha, whatever
// value its source had there.
void lastBandToMin(QNIPixel& pixel) {
    if (pixel.getNumBands() > 0) pixel.getSample(pixel.getNumBands() - 1).setValueToMin();
}

}  // namespace

// The nothrow form covers only the allocation of the object itself; exceptions thrown while its
// members are built still need the catch.
QNIMosaicFilter* QNIMosaicFilter::create() {
    try {
        return new (std::nothrow) QNIMosaicFilter();
    } catch (const std::exception&) {
        return nullptr;
    }
}

QNIMosaicFilter::QNIMosaicFilter() : QNIImageReaderBase() {}

QNIMosaicFilter::~QNIMosaicFilter() {
    // The table holds plain pointers that each own a reference, so they have to be given back by
    // hand.
    for (Tile& tile : m_tiles) {
        if (tile.embedded) tile.embedded->release();
        if (tile.stage) tile.stage->release();
    }
}

// Runs the whole discovery on a throwaway mosaic and reports its status. Failures other than
// resolution, such as a tile that cannot be opened, therefore come back as well.
QNStatus QNIMosaicFilter::checkResolutionConformance(QNIImageStageManager* manager,
                                                     bool mixedResolutions) {
    QNIMosaicFilter* mosaic = create();
    if (mosaic == nullptr) return QN_STS_OUT_OF_MEMORY;
    const QNStatus status =
        mosaic->initialize(manager, nullptr, mixedResolutions, false, AlphaWhenTilesHaveIt);
    mosaic->release();
    return status;
}

QNStatus QNIMosaicFilter::beginInitialize(QNIImageStageManager* manager, AlphaMode alphaMode) {
    // One set of tiles a mosaic: the per-tile state is never replaced.
    if (m_initialized) return QN_STS_BAD_CONTEXT;
    if (manager == nullptr) return QN_STS_BAD_PARAMETER;
    // Set before the checks that follow, so an attempt that fails later cannot be repeated on the
    // same object. Only a null manager leaves it open for another try.
    m_initialized = true;
    m_alphaMode = alphaMode;
    m_manager = manager;
    if (manager->getNumImages() == 0) return QN_STS_FILTER_INVALID_ARGUMENT;
    return QN_STS_SUCCESS;
}

QNStatus QNIMosaicFilter::initialize(QNIImageStageManager* manager, const QNIImage* image,
                                     const QNIRStarTree* tree, AlphaMode alphaMode) {
    QNStatus status = beginInitialize(manager, alphaMode);
    if (status != QN_STS_SUCCESS) return status;
    if (image == nullptr || tree == nullptr) return QN_STS_FILTER_INVALID_ARGUMENT;
    // m_tree is not const because the discovery form fills its own tree through it; the caller's
    // tree is only searched.
    m_tree = const_cast<QNIRStarTree*>(tree);
    status = setDimensions(image->getWidth(), image->getHeight());
    if (status == QN_STS_SUCCESS) {
        status = setMagnification(image->getMinMagnification(), image->getMaxMagnification());
    }
    if (status == QN_STS_SUCCESS) status = setPixelProps(image->getPixelProps());
    if (status == QN_STS_SUCCESS) {
        status = setDynamicRange(image->getMinDynamicRange(), image->getMaxDynamicRange());
    }
    if (status == QN_STS_SUCCESS) status = setNoDataPixel(image->getNoDataPixel());
    if (status == QN_STS_SUCCESS) status = setBackgroundPixel(image->getBackgroundPixel());
    if (status == QN_STS_SUCCESS) status = createMetadata(&image->getMetadata());
    if (status == QN_STS_SUCCESS) status = setGeoCoord(image->getGeoCoord());
    if (status == QN_STS_SUCCESS) status = allocateTiles();
    // Comes after size, magnification, pixel and geographic frame, since the overview is checked
    // against them and placed by them.
    if (status == QN_STS_SUCCESS) status = setUpOverview();
    if (status == QN_STS_SUCCESS) setIsSelective(image->isSelective());
    return status;
}

// Opens each tile once to learn its properties, then builds the index and the canvas from them.
// The pixel is derived before the geometry, and both before the overview, which is matched against
// them.
QNStatus QNIMosaicFilter::initialize(QNIImageStageManager* manager, const QNIPixel* background,
                                     bool mixedResolutions, bool mergeMetadata,
                                     AlphaMode alphaMode) {
    QNStatus status = beginInitialize(manager, alphaMode);
    if (status != QN_STS_SUCCESS) return status;
    QNIMemoryRStarTree* tree = QNIMemoryRStarTree::create();
    if (tree == nullptr) return QN_STS_OUT_OF_MEMORY;
    // m_tree takes over the reference from create; the plain pointer stays usable below because
    // m_tree lives as long as the mosaic does.
    m_tree = RC<QNIRStarTree>::adopt(tree);

    status = qnUtilGuarded(
        [&] {
            // The survey lives only inside this block, so its pixels and coordinates are gone
            // before the tile table is allocated.
            std::vector<TileInfo> tiles(manager->getNumImages());
            status = derivePixelProps(tiles, background, mergeMetadata);
            if (status == QN_STS_SUCCESS) status = deriveGeometry(tiles, mixedResolutions);
            return status;
        },
        QN_STS_FAILURE);
    if (status == QN_STS_SUCCESS) status = allocateTiles();
    if (status == QN_STS_SUCCESS) status = setUpOverview();
    if (status != QN_STS_SUCCESS) return status;

    const QNIGeoCoord& geo = getGeoCoord();
    // Gaps between tiles need a value that marks them as empty. With an alpha band, or with a
    // no-data pixel from the first tile, there already is one; otherwise the lowest sample values
    // serve.
    if (getNoDataPixel() == nullptr && !getPixelProps().hasAlphaBand() &&
        tree->hasHoles(geo.getXRes(), geo.getYRes())) {
        try {
            QNIPixel minimum(getPixelProps());
            minimum.setSampleValuesToMin();
            return setNoDataPixel(&minimum);
        } catch (const QNUtilException& e) {
            return e.status;
        }
    }
    return QN_STS_SUCCESS;
}

// What the tiles have that the mosaic's pixel and metadata are derived from.
struct QNIMosaicFilter::TileSurvey {
    // Starts true and falls to false with the first tile that is not selective.
    bool selective = true;
    // Starts from the alpha mode and can only be raised by the tiles; once true, the mosaic's
    // pixel gets an alpha band.
    bool alpha = false;
    // Kept apart from `alpha`: a mosaic may get an alpha band although no tile's dynamic range
    // describes one.
    bool rangesHaveAlpha = false;
    std::string names;
    double fileSize = 0;
    uint32_t flags = 0;
    // From the first tile only; null when it has none.
    std::unique_ptr<QNIPixel> noData0;
    // From the first tile, and filled only when the caller gave no background.
    std::unique_ptr<QNIPixel> background0;
};

QNStatus QNIMosaicFilter::derivePixelProps(std::vector<TileInfo>& tiles, const QNIPixel* background,
                                           bool mergeMetadata) {
    TileSurvey survey;
    // The other modes ask for an alpha band whatever the tiles have.
    survey.alpha = m_alphaMode != AlphaWhenTilesHaveIt;
    QNStatus status = surveyTiles(tiles, background, mergeMetadata, survey);
    if (status != QN_STS_SUCCESS) return status;
    setIsSelective(survey.selective);
    // Edits the metadata that surveyTiles created from the first tile, so it cannot run before the
    // survey.
    if (mergeMetadata) {
        status = mergeTileMetadata(survey);
        if (status != QN_STS_SUCCESS) return status;
    }
    QNIPixel props, working;
    status = deriveFillPixels(tiles[0], survey, background, props, working);
    if (status != QN_STS_SUCCESS) return status;
    return deriveDynamicRange(tiles, survey, props, working);
}

// Visits the tiles in index order and stops at the first failure. Tile 0 additionally supplies the
// metadata, the no-data pixel and the background.
QNStatus QNIMosaicFilter::surveyTiles(std::vector<TileInfo>& tiles, const QNIPixel* background,
                                      bool mergeMetadata, TileSurvey& survey) {
    for (uint32_t i = 0; i < uint32_t(tiles.size()); ++i) {
        QNIImage* image = nullptr;
        QNStatus status = m_manager->createImageProps(i, image);
        if (status != QN_STS_SUCCESS) {
            // An image handed out together with a failure still carries a reference that has to be
            // given back.
            if (image) image->release();
            return status;
        }
        if (image == nullptr) return QN_STS_FILTER_INVALID_ARGUMENT;
        // Releases the image at the end of each turn, so only one tile's properties are open at a
        // time.
        const RC<QNIImage> held = adopt(image);

        TileInfo& info = tiles[i];
        info.width = image->getWidth();
        info.height = image->getHeight();
        info.minMag = image->getMinMagnification();
        info.maxMag = image->getMaxMagnification();
        info.pixel = image->getPixelProps();
        info.minRange = image->getMinDynamicRange();
        info.maxRange = image->getMaxDynamicRange();
        info.geo = image->getGeoCoord();
        if (survey.selective) survey.selective = image->isSelective();
        if (info.pixel.hasAlphaBand()) survey.alpha = true;
        if (info.minRange.hasAlphaBand() || info.maxRange.hasAlphaBand())
            survey.rangesHaveAlpha = true;

        if (mergeMetadata) {
            const QNIMetadataAcc acc(image->getMetadata());
            const char* name = nullptr;
            if (acc.getInputName(name) == QN_STS_SUCCESS && name != nullptr && *name != '\0') {
                // Joined with ", " between names, none after the last.
                if (!survey.names.empty()) survey.names += ", ";
                survey.names += name;
            }
            double size = 0;
            if (acc.get_input_file_size(size) == QN_STS_SUCCESS) survey.fileSize += size;
            // The flags are asked for the whole tile at full resolution and united over the tiles.
            survey.flags |=
                image->getModifications(QNIScene(0, 0, image->getWidth(), image->getHeight(), 1.0));
        }
        if (i == 0) {
            status = createMetadata(&image->getMetadata());
            if (status != QN_STS_SUCCESS) return status;
            if (image->getNoDataPixel())
                survey.noData0.reset(new QNIPixel(*image->getNoDataPixel()));
            if (!background && image->getBackgroundPixel()) {
                survey.background0.reset(new QNIPixel(*image->getBackgroundPixel()));
            }
        }
    }
    return QN_STS_SUCCESS;
}

// Writes only what the survey found: with no names or a total size of 0, the first tile's entries
// stay as createMetadata took them.
QNStatus QNIMosaicFilter::mergeTileMetadata(const TileSurvey& survey) {
    QNIMetadataEditor editor(*m_metadata);
    QNStatus status = QN_STS_SUCCESS;
    if (!survey.names.empty()) status = editor.setInputName(survey.names.c_str());
    if (status == QN_STS_SUCCESS && survey.fileSize != 0)
        status = editor.set_input_file_size(survey.fileSize);
    if (status == QN_STS_SUCCESS)
        status = editor.set_modifications(survey.flags & ~QNI_MOD_OPAQUE_ALPHA);
    return status;
}

// The mosaic's pixel is the first tile's, with an alpha band when any tile or the alpha mode asks
// for one; its no-data and background pixels follow the first tile's (or the caller's background,
// or the one made for the pixel). `working` ends as the background pixel.
QNStatus QNIMosaicFilter::deriveFillPixels(const TileInfo& first, const TileSurvey& survey,
                                           const QNIPixel* background, QNIPixel& props,
                                           QNIPixel& working) {
    props = first.pixel;
    // A first tile without alpha still gets the band when another tile or the mode asks for it,
    // because one pixel layout has to serve the whole mosaic.
    if (survey.alpha && !props.hasAlphaBand()) {
        props = QNIAddAlphaFilter::addAlphaSampleOrReturn(props);
        lastBandToMin(props);
    }
    QNStatus status = setPixelProps(props);
    if (status != QN_STS_SUCCESS) return status;

    working = props;
    if (survey.noData0) {
        // A three-band no-data pixel on a four-band mosaic fills bands 0 to 2, and the alpha band
        // goes to its minimum.
        takeSamples(working, *survey.noData0);
        if (survey.alpha) lastBandToMin(working);
        status = setNoDataPixel(&working);
        if (status != QN_STS_SUCCESS) return status;
    }

    std::unique_ptr<QNIPixel> fallback;
    // The caller's background wins over the first tile's, and a made one is the last resort.
    const QNIPixel* backgroundSource = background ? background : survey.background0.get();
    if (backgroundSource == nullptr) {
        fallback.reset(createBackgroundPixel());
        if (!fallback) return QN_STS_OUT_OF_MEMORY;
        backgroundSource = fallback.get();
    }
    // takeSamples writes each band of `working`, so nothing of the no-data values set above
    // remains.
    takeSamples(working, *backgroundSource);
    if (survey.alpha) lastBandToMin(working);
    return setBackgroundPixel(&working);
}

// The union of the tiles' dynamic ranges, in the mosaic's pixel; every tile must match the
// mosaic's pixel without alpha.
QNStatus QNIMosaicFilter::deriveDynamicRange(const std::vector<TileInfo>& tiles,
                                             const TileSurvey& survey, const QNIPixel& props,
                                             const QNIPixel& working) {
    // The copies only supply the band layout; their values are overwritten at once by the first
    // tile's range.
    QNIPixel low(working), high(working);
    takeSamples(low, tiles[0].minRange);
    takeSamples(high, tiles[0].maxRange);
    // Starts at 1 because the mosaic's pixel was made from tile 0, which therefore needs no check.
    for (uint32_t i = 1; i < uint32_t(tiles.size()); ++i) {
        const QNStatus status = tiles[i].pixel.checkImpedanceWithoutAlpha(props);
        if (status != QN_STS_SUCCESS) return status;
        // With alpha in only some tiles the band counts differ, so only the bands present in all
        // three pixels are merged.
        const uint16_t bands = std::min(
            {low.getNumBands(), tiles[i].minRange.getNumBands(), tiles[i].maxRange.getNumBands()});
        for (uint16_t b = 0; b < bands; ++b) {
            low.getSample(b).setValueToMin(tiles[i].minRange.getSample(b));
            high.getSample(b).setValueToMax(tiles[i].maxRange.getSample(b));
        }
    }
    // Without alpha in the ranges, takeSamples left this band at its minimum in both pixels. An
    // empty range would be wrong for it, so it is opened to the limits of the type.
    if (survey.alpha && !survey.rangesHaveAlpha && low.getNumBands() > 0) {
        low.getSample(low.getNumBands() - 1).setValueToMin();
        high.getSample(high.getNumBands() - 1).setValueToMax();
    }
    return setDynamicRange(low, high);
}

// Indexes the tiles' boxes, takes the canvas from their common bounds and expresses each tile's
// magnifications in the canvas's scale. Axis directions must agree over all tiles; the sizes of
// the resolutions may differ only when mixedResolutions is set.
QNStatus QNIMosaicFilter::deriveGeometry(std::vector<TileInfo>& tiles, bool mixedResolutions) {
    const uint32_t n = uint32_t(tiles.size());
    const double xSign = tiles[0].geo.getXRes() < 0 ? -1.0 : 1.0;
    const double ySign = tiles[0].geo.getYRes() < 0 ? -1.0 : 1.0;
    auto* tree = static_cast<QNIMemoryRStarTree*>(m_tree.get());
    double xRes = std::fabs(tiles[0].geo.getXRes());
    double yRes = std::fabs(tiles[0].geo.getYRes());
    for (uint32_t i = 0; i < n; ++i) {
        const QNIGeoCoord& geo = tiles[i].geo;
        if (!sameSign(geo.getXRes(), xSign)) return QN_STS_FILTER_INCOMPATIBLE_X_RESOLUTIONS;
        if (!sameSign(geo.getYRes(), ySign)) return QN_STS_FILTER_INCOMPATIBLE_Y_RESOLUTIONS;
        const QNIScene full(0, 0, tiles[i].width, tiles[i].height, 1.0);
        const QNStatus status = tree->insert(QNIRStarTree::sceneToRect(full, geo), i);
        if (status != QN_STS_SUCCESS) return status;
        // The finest resolution becomes the canvas's: tiles of 2 and 0.5 give 0.5. Without mixing,
        // the first tile's is kept and the others are compared with it below.
        if (mixedResolutions) {
            xRes = std::min(xRes, std::fabs(geo.getXRes()));
            yRes = std::min(yRes, std::fabs(geo.getYRes()));
        }
    }
    // Written as a negation so that NaN is refused together with zero.
    if (!(xRes > 0) || !(yRes > 0)) return QN_STS_FILTER_INVALID_ARGUMENT;
    xRes *= xSign;
    yRes *= ySign;

    const QNIGeomBBox<double> bounds = tree->getBounds();
    // The canvas's first pixel centre lies half a pixel inside the corner its first row and
    // column start from.
    const double x = (xRes > 0 ? bounds.xMin : bounds.xMax) + xRes / 2;
    // With a resolution of -2 and yMax = 500 the first row's centre is at 499; with +2 and xMin =
    // 100 the first column's is at 101.
    const double y = (yRes < 0 ? bounds.yMax : bounds.yMin) + yRes / 2;
    QNIGeoCoord geo(x, y, xRes, yRes, 0, 0, tiles[0].geo.getWKT());
    QNStatus status = setGeoCoord(geo);
    if (status != QN_STS_SUCCESS) return status;
    // Rounds to the nearest whole pixel, so small errors in the bounds do not add or drop a
    // column: 99.9998 and 100.3 both give 100.
    const double width = std::floor((bounds.xMax - bounds.xMin) / std::fabs(xRes) + 0.5);
    const double height = std::floor((bounds.yMax - bounds.yMin) / std::fabs(yRes) + 0.5);
    // The negated form also refuses NaN, and the check must precede the casts, since converting an
    // out-of-range double to an integer is undefined.
    if (!(width >= 1 && height >= 1 && width <= INT32_MAX && height <= INT32_MAX)) {
        return QN_STS_INTEGER_OVERFLOW;
    }
    setDimensions(uint32_t(width), uint32_t(height));

    double minMag = 1.0, maxMag = 1.0;
    for (const TileInfo& tile : tiles) {
        // Both ratios are positive because the signs were matched above, so the square root is
        // defined.
        const double rx = tile.geo.getXRes() / xRes;
        const double ry = tile.geo.getYRes() / yRes;
        const double r = std::sqrt(rx * ry);
        if (!mixedResolutions) {
            // The deviation is judged over the whole tile: at width 1000 a ratio of 1.0004 shifts
            // the far edge by 0.4 pixel and passes, while 1.0006 shifts it by 0.6 and is refused.
            if (std::fabs(rx * tile.width - tile.width) >= 0.5) {
                return QN_STS_FILTER_INCOMPATIBLE_X_RESOLUTIONS;
            }
            if (std::fabs(ry * tile.height - tile.height) >= 0.5) {
                return QN_STS_FILTER_INCOMPATIBLE_Y_RESOLUTIONS;
            }
        }
        // A tile twice as coarse as the canvas has r = 2, so its own magnification 1 is the
        // canvas's 0.5.
        maxMag = std::max(maxMag, tile.maxMag / r);
        minMag = std::min(minMag, tile.minMag / r);
    }
    const double bias = std::log2(4.0 / 3.0);
    maxMag = QNIUtils::snapToOctave(maxMag, bias);
    // The minimum is then halved until the whole canvas has at most kIconPixels pixels: for 4096 x
    // 4096 starting from 1 it ends at 1/128, where the canvas is 32 x 32 = 1024.
    minMag = QNIUtils::snapToOctave(minMag, bias);
    while (minMag * minMag * width * height > kIconPixels) minMag *= 0.5;
    return setMagnification(minMag, maxMag);
}

// One entry per image of the manager, at the image's index. The work lists are reserved for all
// tiles up front, so that strips seldom have to allocate.
QNStatus QNIMosaicFilter::allocateTiles() {
    const uint32_t n = m_manager->getNumImages();
    try {
        m_tiles.assign(n, Tile());
        m_tileIndex.reserve(n);
        m_visit.reserve(n);
        m_reading.reserve(n);
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    return QN_STS_SUCCESS;
}

// Alpha is added only where stage and mosaic disagree about having it; the mode then decides
// whether the added band is opaque. Needs the mosaic's pixel to be set.
uint32_t QNIMosaicFilter::placementAlphaMode(const QNIPixel& stagePixel) const {
    if (stagePixel.hasAlphaBand() == getPixelProps().hasAlphaBand()) {
        return QNIEmbeddedImage::NoAlpha;
    }
    return m_alphaMode == AlphaAlwaysOpaqueTiles ? QNIEmbeddedImage::AddOpaqueAlpha
                                                 : QNIEmbeddedImage::AddAlpha;
}

// Builds the chain overview, scaling filter, placement, so that the overview can be read in the
// mosaic's own coordinates. The overview is optional: success without a stage ends the set-up
// successfully, and all reads go to the tiles.
QNStatus QNIMosaicFilter::setUpOverview() {
    QNIImageStage* stage = nullptr;
    QNStatus status = m_manager->createOverviewImageStage(stage);
    if (status != QN_STS_SUCCESS || stage == nullptr) {
        if (stage) stage->release();
        return status;
    }
    RC<QNIImageStage> overview = adopt(stage);

    // Pixel and axis directions are held to the same conditions as a tile's, because the overview
    // is delivered in the tiles' place.
    status = overview->getPixelProps().checkImpedanceWithoutAlpha(getPixelProps());
    if (status != QN_STS_SUCCESS) return status;
    const QNIGeoCoord& geo = getGeoCoord();
    const QNIGeoCoord& overviewGeo = overview->getGeoCoord();
    if (!sameSign(overviewGeo.getXRes(), geo.getXRes())) {
        return QN_STS_FILTER_INCOMPATIBLE_X_RESOLUTIONS;
    }
    if (!sameSign(overviewGeo.getYRes(), geo.getYRes())) {
        return QN_STS_FILTER_INCOMPATIBLE_Y_RESOLUTIONS;
    }
    // Overview pixels of size 16 on a mosaic of size 1 give dx = dy = 16 and overviewMag = 1/16,
    // the mosaic magnification at which the overview is read at its own full resolution.
    const double dx = overviewGeo.getXRes() / geo.getXRes();
    const double dy = overviewGeo.getYRes() / geo.getYRes();
    // The negated comparison also refuses NaN, and isfinite catches a product that overflows.
    if (!(dx > 0 && dy > 0 && std::isfinite(dx * dy))) return QN_STS_FILTER_INVALID_ARGUMENT;
    const double overviewMag = 1 / std::sqrt(dx * dy);
    // The mosaic's range is widened by the overview's, moved to the mosaic's scale: a smallest
    // overview magnification of 1/8 becomes 1/8 * 1/16 = 1/128.
    const double minMag =
        std::min(getMinMagnification(), overview->getMinMagnification() * overviewMag);
    const double maxMag =
        std::max(getMaxMagnification(), overview->getMaxMagnification() * overviewMag);
    status = setMagnification(minMag, maxMag);
    if (status != QN_STS_SUCCESS) return status;

    QNIMultiResFilter* scaled = QNIMultiResFilter::create();
    if (scaled == nullptr) return QN_STS_OUT_OF_MEMORY;
    RC<QNIMultiResFilter> multiRes = adopt(scaled);
    multiRes->setDeltaMagXY(dx, dy);
    multiRes->setResamplePixelCenter(m_resamplePixelCenter);
    // The scale is overridden by the factors set above.
    status = multiRes->initialize(overview, 1.0, minMag, maxMag);
    if (status == QN_STS_SUCCESS) status = multiRes->setResampleMethod(m_resampleMethod);
    if (status != QN_STS_SUCCESS) return status;

    QNIEmbeddedImage* placed = QNIEmbeddedImage::create();
    if (placed == nullptr) return QN_STS_OUT_OF_MEMORY;
    RC<QNIEmbeddedImage> embedded = adopt(placed);
    const QNIGeoCoord& scaledGeo = multiRes->getGeoCoord();
    // The position is the distance between the two first pixel centres in mosaic pixels: centres
    // at 105 and 101 with a resolution of 2 give column 2.
    status = embedded->initialize(
        multiRes, getWidth(), getHeight(), (scaledGeo.getX() - geo.getX()) / geo.getXRes(),
        (scaledGeo.getY() - geo.getY()) / geo.getYRes(), nullptr, nullptr,
        QNIEmbeddedImage::AlphaMode(placementAlphaMode(overview->getPixelProps())));
    if (status != QN_STS_SUCCESS) return status;
    // The overview has the strip buffer to itself, as decodeStrip returns before painting any
    // background; so this placement has to fill what it does not cover.
    embedded->setFillingBackground(true);
    embedded->setFillMethod(m_fillMethod, m_fuzzyThreshold);
    // Stored only once everything has succeeded: servedByOverview tests m_overview and must not
    // see a half-built chain.
    m_overview = embedded;
    m_overviewScaled = multiRes.get();
    m_overviewMag = overviewMag;
    return QN_STS_SUCCESS;
}

// The overview takes the method at once; a tile takes the stored one when loadImage places it.
QNStatus QNIMosaicFilter::setFillMethod(QNIPixelFillMethod method, double fuzzyThreshold) {
    m_fillMethod = method;
    m_fuzzyThreshold = fuzzyThreshold;
    if (m_overview) m_overview->setFillMethod(method, fuzzyThreshold);
    return QN_STS_SUCCESS;
}

QNStatus QNIMosaicFilter::setResampleMethod(QNIResampleMethod method) {
    if (method == m_resampleMethod) return QN_STS_SUCCESS;
    // The overview goes first: if it refuses the method, the stored method and the placed tiles
    // stay as they were.
    if (m_overviewScaled) {
        const QNStatus status = m_overviewScaled->setResampleMethod(method);
        if (status != QN_STS_SUCCESS) return status;
    }
    m_resampleMethod = method;
    // Tiles placed before are placed again, through a filter of the new method.
    placeOpenTilesAgain();
    return QN_STS_SUCCESS;
}

// Read when a tile is placed and when the overview is set up, so for the overview it counts only
// when set before initialize.
QNStatus QNIMosaicFilter::setResamplePixelCenter(bool pixelCenter) {
    m_resamplePixelCenter = pixelCenter;
    return QN_STS_SUCCESS;
}

// Takes effect on tiles placed after the call; the overview's scaling filter is not given it.
QNStatus QNIMosaicFilter::setMagSnapThreshold(double threshold) {
    m_magSnapThreshold = threshold;
    return QN_STS_SUCCESS;
}

// Tiles already placed went through the previous builder, so their placements are dropped and made
// anew on their next use.
QNStatus QNIMosaicFilter::setPipelineBuilder(QNIPipelineBuilder* builder) {
    m_pipelineBuilder = builder;
    placeOpenTilesAgain();
    return QN_STS_SUCCESS;
}

// Drops only the placements. The tile stages stay open, and loadImage builds a new chain on them
// without asking the manager again. The counters and m_reading belonged to the dropped placements
// and are reset with them.
void QNIMosaicFilter::placeOpenTilesAgain() {
    for (uint32_t i : m_openTiles) {
        Tile& tile = m_tiles[i];
        if (tile.embedded) tile.embedded->release();
        tile.embedded = nullptr;
        tile.counter = -1;
    }
    m_reading.clear();
}

// The strips the tile's current read still has to deliver; -1 when no read is under way or the
// index is out of range.
int32_t QNIMosaicFilter::getStripCounter(uint32_t tile) const {
    return tile < m_tiles.size() ? m_tiles[tile].counter : -1;
}

QNStatus QNIMosaicFilter::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
    // The negated range test also refuses a magnification that is not a number.
    if (!(mag >= getMinMagnification() && mag <= getMaxMagnification())) {
        return QN_STS_SCENE_MAG_OUT_OF_RANGE;
    }
    return QNIUtils::getDimsAtMag(getWidth(), getHeight(), mag, width, height);
}

bool QNIMosaicFilter::getPipelineInfo(QNIPipelineInfo query) const {
    return query == QNIPipelineInfo::ArbitraryMagnification;
}

QNIMaskSource* QNIMosaicFilter::getMask() const { return nullptr; }

// There is no single stage before a mosaic, hence null here and false from the getReaderScene
// below; the overload with a tile index answers for one tile.
QNIImageStage* QNIMosaicFilter::getPreviousStage() const { return nullptr; }

bool QNIMosaicFilter::getReaderScene(const QNIScene&, QNIScene&) const { return false; }

// Lists the tiles whose boxes overlap the scene, in the order the index yields them; callers that
// need ascending order sort the list themselves.
QNStatus QNIMosaicFilter::findTiles(const QNIScene& scene, std::vector<uint32_t>& ids) const {
    ids.clear();
    if (!m_tree) return QN_STS_OUT_OF_MEMORY;
    const QNIGeomBBox<double> rect = sceneBox(scene, getGeoCoord());
    std::unique_ptr<QNIRStarTree::Iterator> iterator(m_tree->createIterator());
    if (!iterator) return QN_STS_OUT_OF_MEMORY;
    unsigned id = 0;
    QNIGeomBBox<double> box;
    try {
        while (iterator->next(rect, id, box)) {
            const double w = std::min(box.xMax, rect.xMax) - std::max(box.xMin, rect.xMin);
            const double h = std::min(box.yMax, rect.yMax) - std::max(box.yMin, rect.yMin);
            // A tile that only shares an edge with the scene has nothing to give it.
            if (w != 0 && h != 0 && id < m_tiles.size()) ids.push_back(id);
        }
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    return QN_STS_SUCCESS;
}

// Opens the tile's stage and builds its scaling filter and placement, or returns what is already
// there. The pointers handed out carry no reference of their own: the tile table owns both, and
// they end with releaseTile.
QNStatus QNIMosaicFilter::loadImage(uint32_t index, QNIEmbeddedImage*& embedded,
                                    QNIImageStage*& tileStage) {
    embedded = nullptr;
    tileStage = nullptr;
    if (index >= m_tiles.size()) return QN_STS_FILTER_INVALID_ARGUMENT;
    Tile& tile = m_tiles[index];
    try {
        // Listed before anything is opened, since this insertion may fail; a tile that holds a
        // stage is thus always found by decodeEnd.
        m_openTiles.insert(index);
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    if (tile.stage == nullptr) {
        QNIImageStage* stage = nullptr;
        const QNStatus status = m_manager->createImageStage(index, stage);
        if (status != QN_STS_SUCCESS || stage == nullptr) {
            if (stage) stage->release();
            if (!tile.embedded) m_openTiles.erase(index);
            // A manager that reports success without a stage must not pass as success, as callers
            // use the pointer next.
            return status != QN_STS_SUCCESS ? status : QN_STS_FAILURE;
        }
        tile.stage = stage;
    }
    if (tile.embedded) {
        embedded = tile.embedded;
        tileStage = tile.stage;
        return QN_STS_SUCCESS;
    }

    const QNIGeoCoord& geo = getGeoCoord();
    QNIMultiResFilter* scaled = QNIMultiResFilter::create();
    // From here on a failure leaves the opened stage in the table, listed in m_openTiles, so a
    // later call can go on from it.
    if (scaled == nullptr) return QN_STS_OUT_OF_MEMORY;
    const QNIGeoCoord& tileGeo = tile.stage->getGeoCoord();
    // The factors are tile resolution over mosaic resolution: a tile of 2 on a mosaic of 0.5 gives
    // 4, so each of its pixels covers four of the mosaic's per axis.
    scaled->setDeltaMagXY(tileGeo.getXRes() / geo.getXRes(), tileGeo.getYRes() / geo.getYRes());
    scaled->setResamplePixelCenter(m_resamplePixelCenter);
    QNStatus status =
        scaled->initialize(tile.stage, 1.0, getMinMagnification(), getMaxMagnification());
    if (status == QN_STS_SUCCESS) {
        scaled->setMagSnapThreshold(m_magSnapThreshold);
        status = scaled->setResampleMethod(m_resampleMethod);
    }
    // The builder receives this variable and may put another stage in it, so from here on `stage`
    // is used and released, not `scaled`.
    QNIImageStage* stage = scaled;
    if (status == QN_STS_SUCCESS && m_pipelineBuilder) {
        status = m_pipelineBuilder->buildTileStage(index, stage);
    }
    if (status != QN_STS_SUCCESS) {
        stage->release();
        return status;
    }

    QNIEmbeddedImage* placed = QNIEmbeddedImage::create();
    if (placed == nullptr) {
        stage->release();
        return QN_STS_OUT_OF_MEMORY;
    }
    // Taken from the end of the chain, so a shift of the origin by the scaling or by the builder
    // enters the position.
    const QNIGeoCoord& stageGeo = stage->getGeoCoord();
    status = placed->initialize(
        stage, getWidth(), getHeight(), (stageGeo.getX() - geo.getX()) / geo.getXRes(),
        (stageGeo.getY() - geo.getY()) / geo.getYRes(), nullptr, nullptr,
        QNIEmbeddedImage::AlphaMode(placementAlphaMode(stage->getPixelProps())));
    stage->release();  // the placement holds it now
    if (status != QN_STS_SUCCESS) {
        placed->release();
        return status;
    }
    // Several tiles share one strip buffer; a tile that filled its surroundings would wipe out
    // those read before it. decodeStrip has painted the background already.
    placed->setFillingBackground(false);
    placed->setFillMethod(m_fillMethod, m_fuzzyThreshold);
    // Entered only when complete, so a non-null placement in the table is ready for use.
    tile.embedded = placed;
    tile.counter = -1;
    embedded = tile.embedded;
    tileStage = tile.stage;
    return QN_STS_SUCCESS;
}

// Does not end a read and does not touch m_reading; callers see to both. The index is passed by
// value, so it may come from the very element of m_openTiles that is erased here.
void QNIMosaicFilter::releaseTile(uint32_t index) {
    Tile& tile = m_tiles[index];
    if (tile.embedded) tile.embedded->release();
    if (tile.stage) tile.stage->release();
    tile.embedded = nullptr;
    tile.stage = nullptr;
    tile.counter = -1;
    m_openTiles.erase(index);
}

QNStatus QNIMosaicFilter::closeTile(uint32_t index) {
    Tile& tile = m_tiles[index];
    if (tile.stage == nullptr && tile.embedded == nullptr) return QN_STS_SUCCESS;
    // A tile whose read continues stays, and so does every tile when tiles are kept.
    if (tile.counter > 0 || !m_deleteImages) return QN_STS_SUCCESS;
    releaseTile(index);
    return QN_STS_SUCCESS;
}

// The public way in, so it checks the index that closeTile takes for granted.
QNStatus QNIMosaicFilter::closeImage(uint32_t tile) {
    if (tile >= m_tiles.size()) return QN_STS_FILTER_INVALID_ARGUMENT;
    return closeTile(tile);
}

// With overviewMag = 1/16, reads at 1/16 and 1/32 use the overview and reads at 1/8 use the tiles.
// Begin, strip and end of a read each ask anew, so the overview must not change in between.
bool QNIMosaicFilter::servedByOverview(double mag) const {
    return m_overview && mag <= m_overviewMag;
}

QNStatus QNIMosaicFilter::decodeBegin(const QNIPixel& pixel, const QNIScene& scene) {
    // Drops what an earlier read may have left listed. Tile reads are not begun here but by the
    // first strip that meets the tile.
    m_reading.clear();
    if (!servedByOverview(scene.getMag())) return QN_STS_SUCCESS;
    // The overview must cut its scene into the same strips as the mosaic, because decodeStrip
    // passes them on unchanged.
    const QNStatus status = m_overview->setStripHeight(getStripHeight());
    if (status != QN_STS_SUCCESS) return status;
    return m_overview->readBegin(pixel, scene);
}

QNStatus QNIMosaicFilter::decodeStrip(QNISceneBuffer& buffer, const QNIScene& strip) {
    if (servedByOverview(strip.getMag())) return m_overview->readStrip(buffer, strip);
    QNStatus status = findTiles(strip, m_tileIndex);
    if (status != QN_STS_SUCCESS) return status;
    // Tiles are read in ascending index, which fixes the order in which overlapping ones reach the
    // buffer; the merging in endStrip and keepReadsForTheEnd needs sorted lists too.
    std::sort(m_tileIndex.begin(), m_tileIndex.end());
    // Must precede the tiles, which write over it; what no tile covers keeps the background.
    status = fillBackground(strip, buffer);
    if (status != QN_STS_SUCCESS) return status;

    for (uint32_t index : m_tileIndex) {
        QNIEmbeddedImage* embedded = nullptr;
        QNIImageStage* stage = nullptr;
        status = loadImage(index, embedded, stage);
        if (status == QN_STS_SUCCESS) {
            // A positive counter means that an earlier strip began this tile's read, which now
            // goes on with its next strip.
            status = m_tiles[index].counter > 0 ? readTileStrip(index, buffer, strip)
                                                : beginTileRead(index, buffer, strip);
        }
        if (status != QN_STS_SUCCESS) {
            keepReadsForTheEnd();
            return status;
        }
    }
    return endStrip();
}

void QNIMosaicFilter::keepReadsForTheEnd() {
    // The strip failed before its end: the reads begun in it are ended by decodeEnd.
    m_visit.clear();
    for (uint32_t index : m_tileIndex) {
        if (m_tiles[index].counter > 0) m_visit.push_back(index);
    }
    // Both parts are sorted, so a merge suffices; a tile read on from an earlier strip is in both
    // and is reduced to one entry. {1, 4} and {1, 3} become {1, 1, 3, 4} and then {1, 3, 4}.
    const size_t before = m_reading.size();
    m_reading.insert(m_reading.end(), m_visit.begin(), m_visit.end());
    std::inplace_merge(m_reading.begin(), m_reading.begin() + before, m_reading.end());
    m_reading.erase(std::unique(m_reading.begin(), m_reading.end()), m_reading.end());
}

// Begins one read that runs from this strip's top to the tile's last row, over the full width of
// the strip, and delivers its first strip. Tiles with nothing to give succeed with the counter
// left at -1.
QNStatus QNIMosaicFilter::beginTileRead(uint32_t index, QNISceneBuffer& buffer,
                                        const QNIScene& strip) {
    QNIEmbeddedImage& embedded = *m_tiles[index].embedded;
    QNStatus status = embedded.setStripHeight(getStripHeight());
    if (status != QN_STS_SUCCESS) return status;
    QNIScene part;
    if (!embedded.getChildScene(getFullScene(), part)) return QN_STS_SUCCESS;
    const double mag = strip.getMag();
    // A tile placed at row 300 whose part ends at its row 199 has bottom = 499. For a strip
    // starting at 256 the read covers 499 - 256 + 1 = 244 rows.
    const int64_t bottom = int64_t(embedded.getChildYPosAtMag(mag)) + part.getLowerRightRow();
    const int64_t top = strip.getUpperLeftRow();
    if (bottom < top) return QN_STS_SUCCESS;
    const QNIScene scene(strip.getUpperLeftCol(), double(top), strip.getNumCols(),
                         double(bottom - top + 1), mag);
    if (scene.getNumRows() == 0) return QN_STS_SUCCESS;
    status = embedded.readBegin(buffer.getPixelProps(), scene);
    if (status != QN_STS_SUCCESS) return status;
    // Set only after readBegin succeeded, so that readEnd is not called for a read that never
    // began.
    m_tiles[index].counter = int32_t(embedded.getNumStrips());
    return readTileStrip(index, buffer, strip);
}

QNStatus QNIMosaicFilter::readTileStrip(uint32_t index, QNISceneBuffer& buffer,
                                        const QNIScene& strip) {
    QNIEmbeddedImage& embedded = *m_tiles[index].embedded;
    // The tile's read ends at its last row: its last strip is the mosaic strip's top part.
    const QNIScene& read = embedded.getFullScene();
    const int64_t end = int64_t(read.getLowerRightRow()) + 1;
    // With the read ending before row 500, a strip of 128 rows from 384 leaves min(128, 116) = 116
    // rows to ask for.
    const int64_t rows = std::min<int64_t>(strip.getNumRows(), end - strip.getUpperLeftRow());
    // Reached when the strip lies below the tile's read.
    if (rows <= 0) return QN_STS_INVALID_SCENE;
    if (rows == int64_t(strip.getNumRows())) return embedded.readStrip(buffer, strip);
    const QNIScene part(strip.getUpperLeftCol(), strip.getUpperLeftRow(), strip.getNumCols(),
                        double(rows), strip.getMag());
    return embedded.readStrip(buffer, part);
}

QNStatus QNIMosaicFilter::endStrip() {
    // Only the tiles read in this strip and those whose reads go on need a visit; idle tiles
    // rest at -1.
    m_visit.clear();
    // The union needs both lists sorted and without repeats; m_tiles is then visited in ascending
    // order, which keeps the rebuilt m_reading sorted for the next strip.
    std::set_union(m_reading.begin(), m_reading.end(), m_tileIndex.begin(), m_tileIndex.end(),
                   std::back_inserter(m_visit));
    m_reading.clear();
    QNStatus failure = QN_STS_SUCCESS;
    for (size_t v = 0; v < m_visit.size(); ++v) {
        const uint32_t index = m_visit[v];
        Tile& tile = m_tiles[index];
        // Tiles without stage and placement have nothing to end or release.
        if (tile.stage == nullptr && tile.embedded == nullptr) continue;
        if (failure != QN_STS_SUCCESS) {
            // Tiles after a failing one keep their state; those still reading stay listed.
            if (tile.counter > 0) m_reading.push_back(index);
            continue;
        }
        // Counts this strip as delivered. At 0 the read is complete: the counter goes back to idle
        // before readEnd, so a failure there does not make decodeEnd end it again.
        if (tile.counter > 0 && --tile.counter == 0) {
            tile.counter = -1;
            if (tile.embedded) {
                failure = tile.embedded->readEnd();
                if (failure != QN_STS_SUCCESS) continue;
            }
        }
        if (tile.counter > 0) {
            // Still reading: the tile has to stay open for the next strip and is listed for it.
            m_reading.push_back(index);
        } else if (m_deleteImages) {
            releaseTile(index);
        }
    }
    return failure;
}

// Ends the tile reads that were cut short, for example after a failed strip; reads that ran to
// their end were closed by endStrip.
QNStatus QNIMosaicFilter::decodeEnd() {
    if (servedByOverview(getFullScene().getMag())) return m_overview->readEnd();
    QNStatus failure = QN_STS_SUCCESS;
    for (uint32_t index : m_reading) {
        Tile& tile = m_tiles[index];
        if (tile.counter <= 0) continue;
        tile.counter = -1;
        if (tile.embedded) {
            const QNStatus status = tile.embedded->readEnd();
            // The first failure is kept and the loop goes on, so one failing tile does not leave
            // the other reads open.
            if (failure == QN_STS_SUCCESS) failure = status;
        }
    }
    m_reading.clear();
    // Also catches tiles that were opened but not released, such as those after a failed strip.
    // releaseTile erases from the set, so the first element is fetched anew each time.
    if (m_deleteImages) {
        while (!m_openTiles.empty()) releaseTile(*m_openTiles.begin());
    }
    return failure;
}

int64_t QNIMosaicFilter::getEncodingCost(const QNIScene& scene) const {
    // The raw size of the scene in units of 1024 bytes: 1024 x 512 pixels of 3 bytes give 1536.
    const int64_t base = int64_t(scene.getNumCols()) * int64_t(scene.getNumRows()) *
                         int64_t(getPixelProps().getNumBytes()) / 1024;
    std::vector<uint32_t> ids;
    // Without the index's answer the plain size of the scene is the estimate.
    if (findTiles(scene, ids) != QN_STS_SUCCESS) return base;
    if (ids.empty()) return 0;
    // Asking a tile means opening it, which changes the tile table; closeTile then releases it
    // unless it is being read or tiles are kept.
    auto* self = const_cast<QNIMosaicFilter*>(this);
    int64_t sum = 0;
    for (uint32_t index : ids) {
        QNIEmbeddedImage* embedded = nullptr;
        QNIImageStage* stage = nullptr;
        // A tile that cannot be opened adds nothing to the estimate.
        if (self->loadImage(index, embedded, stage) != QN_STS_SUCCESS) continue;
        sum += embedded->getEncodingCost(scene);
        self->closeTile(index);
    }
    // Overlapping tiles are each counted in full, so their sum can exceed the scene's own size,
    // which caps it.
    return std::min(base, sum);
}

// Unites the flags of the tiles the scene touches and adds the mosaic flag when there is more than
// one. Tiles that fail to open are passed over, and a failed search gives 0.
uint32_t QNIMosaicFilter::getModifications(const QNIScene& scene) const {
    std::vector<uint32_t> ids;
    if (findTiles(scene, ids) != QN_STS_SUCCESS) return 0;
    auto* self = const_cast<QNIMosaicFilter*>(this);
    uint32_t flags = ids.size() > 1 ? QNI_MOD_MOSAICKED : 0;
    for (uint32_t index : ids) {
        QNIEmbeddedImage* embedded = nullptr;
        QNIImageStage* stage = nullptr;
        if (self->loadImage(index, embedded, stage) != QN_STS_SUCCESS) continue;
        flags |= embedded->getModifications(scene);
        self->closeTile(index);
    }
    return flags & ~QNI_MOD_OPAQUE_ALPHA;
}

// Opens, shows and closes one tile at a time, in the index's order. The pointers given to the
// callback are borrowed, and by default must not be used after it returns.
QNStatus QNIMosaicFilter::forEachImageStageInScene(const QNIScene& scene,
                                                   InSceneCallback& callback) {
    std::vector<uint32_t> ids;
    QNStatus status = findTiles(scene, ids);
    if (status != QN_STS_SUCCESS) return status;
    for (uint32_t index : ids) {
        QNIEmbeddedImage* embedded = nullptr;
        QNIImageStage* stage = nullptr;
        status = loadImage(index, embedded, stage);
        if (status != QN_STS_SUCCESS) return status;
        status = callback.onImageStage(scene, index, embedded, stage);
        // A callback that stops the walk still leaves its tile closed.
        const QNStatus closed = closeTile(index);
        // The callback's own status takes precedence over the one from closing.
        if (status != QN_STS_SUCCESS) return status;
        if (closed != QN_STS_SUCCESS) return closed;
    }
    return QN_STS_SUCCESS;
}

bool QNIMosaicFilter::getReaderScene(uint32_t index, const QNIScene& scene, QNIScene& tileScene,
                                     QNIScene& readerScene) {
    QNIEmbeddedImage* embedded = nullptr;
    QNIImageStage* stage = nullptr;
    if (loadImage(index, embedded, stage) != QN_STS_SUCCESS) return false;
    const bool found = embedded->getReaderScene(scene, readerScene);
    // Computed before closeTile, which may release the placement. When the reader scene is not
    // found, tileScene is left untouched.
    if (found) tileScene = partOnCanvas(*embedded, scene);
    closeTile(index);
    return found;
}

// Answers for any scene the overview can map, whether or not a read at that magnification would
// use it; overviewScene is set only on success.
bool QNIMosaicFilter::getOverviewReaderScene(const QNIScene& scene, QNIScene& overviewScene,
                                             QNIScene& readerScene) const {
    if (!m_overview || !m_overview->getReaderScene(scene, readerScene)) return false;
    overviewScene = partOnCanvas(*m_overview, scene);
    return true;
}

}  // namespace Quenlo
