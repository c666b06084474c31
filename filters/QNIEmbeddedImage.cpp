/*
 * Places a child image on a canvas of another size and serves reads of that canvas strip by strip.
 * Initialization derives the canvas's pixel properties, background, no-data value, dynamic range
 * and geographic position from the child. During a read, decodeBegin works out which strips the
 * child touches, decodeStrip fills the background and merges the child's part over it, and
 * decodeEnd closes what is still open. Strips have to arrive in order, because two counters that
 * drop by one per strip tell where the child begins and ends. The child's own read is opened and
 * closed through one pair of helpers that share a flag.
 */
#include "QNIEmbeddedImage.h"

#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "QNIAddAlphaFilter.h"
#include "QNICoreStatus.h"
#include "QNIFilterStatus.h"
#include "QNIGeoCoord.h"
#include "QNIInsertFilter.h"
#include "QNIMakeNoThrow.h"
#include "QNIModificationFlags.h"
#include "QNINavigator.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"

namespace Quenlo {

namespace {

// Rounds to the nearest whole pixel with halves going up for both signs, so 3 at 0.5 gives 2 and
// -3 at 0.5 gives -1.
int32_t offsetAtMag(double offset, double mag) {
    return static_cast<int32_t>(std::floor(offset * mag + 0.5));
}

// Whole first and end (exclusive) positions of a scene on one axis, clipped to [0, limit].
void clipAxis(int64_t first, int64_t last, int64_t limit, int64_t& c0, int64_t& c1) {
    // A range wholly outside comes out empty: columns 10 to 12 against a limit of 8 give 8 and 8,
    // while -5 to 9 give 0 and 8.
    c0 = first < 0 ? 0 : (first > limit ? limit : first);
    c1 = last < -1 ? 0 : (last + 1 > limit ? limit : last + 1);
}

int64_t clampTo(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// Returns null when memory runs out. The object has no child until initialize succeeds.
QNIEmbeddedImage* QNIEmbeddedImage::create() { return new (std::nothrow) QNIEmbeddedImage(); }

// The rectangle overload and push both end up here. Caller-supplied pixels are checked against the
// child's format before they are used, and the status is tested after each stage so that the first
// failure is the one returned.
QNStatus QNIEmbeddedImage::initialize(QNIImageStage* child, uint32_t width, uint32_t height,
                                      double x, double y, const QNIPixel* background,
                                      const QNIPixel* noData, AlphaMode alphaMode) {
    if (child == nullptr) return QN_STS_BAD_PARAMETER;
    if (!std::isfinite(x) || !std::isfinite(y)) return QN_STS_BAD_PARAMETER;
    QNStatus status = init(child);
    if (status != QN_STS_SUCCESS) return status;
    m_childX = x;
    m_childY = y;

    const QNIPixel& childPixel = child->getPixelProps();
    // A child that already has alpha keeps it, so the requested mode is dropped and the later
    // tests of m_alphaMode see NoAlpha.
    m_alphaMode = childPixel.hasAlphaBand() ? NoAlpha : alphaMode;
    if (background) {
        status = background->checkImpedance(childPixel, true);
        if (status != QN_STS_SUCCESS) return status;
    } else {
        // The child's background may itself be null, which is why the alpha branch below tests the
        // pointer again before dereferencing it.
        background = child->getBackgroundPixel();
    }
    if (noData) {
        status = noData->checkImpedance(childPixel, true);
        if (status != QN_STS_SUCCESS) return status;
    } else {
        noData = child->getNoDataPixel();
    }

    try {
        // With an added band, the properties, background, no-data value and both ends of the
        // dynamic range must all be widened alike, or their band counts would disagree.
        if (m_alphaMode != NoAlpha) {
            const QNIPixel props = QNIAddAlphaFilter::addAlphaSampleOrReturn(childPixel);
            const QNIPixel low =
                QNIAddAlphaFilter::addAlphaSampleOrReturn(child->getMinDynamicRange());
            QNIPixel high = QNIAddAlphaFilter::addAlphaSampleOrReturn(child->getMaxDynamicRange());
            // The new alpha band spans transparent to opaque.
            if (high.getNumBands() > 0) high.getSample(high.getNumBands() - 1).setValueToMax();
            status = setPixelProps(props);
            if (status == QN_STS_SUCCESS && background) {
                const QNIPixel value = QNIAddAlphaFilter::addAlphaSampleOrReturn(*background);
                status = setBackgroundPixel(&value);
            }
            if (status == QN_STS_SUCCESS && noData) {
                const QNIPixel value = QNIAddAlphaFilter::addAlphaSampleOrReturn(*noData);
                status = setNoDataPixel(&value);
            }
            if (status == QN_STS_SUCCESS) status = setDynamicRange(low, high);
        } else {
            status = setPixelProps(childPixel);
            if (status == QN_STS_SUCCESS) status = setBackgroundPixel(background);
            if (status == QN_STS_SUCCESS) status = setNoDataPixel(noData);
            if (status == QN_STS_SUCCESS) {
                status = setDynamicRange(child->getMinDynamicRange(), child->getMaxDynamicRange());
            }
        }
    } catch (const QNUtilException& e) {
        return e.status;
    }
    if (status != QN_STS_SUCCESS) return status;
    setDimensions(width, height);

    try {
        // Canvas pixel 0 lies m_childX pixels before the child's first one, so the origin moves
        // back by that distance. With a child X of 500, a resolution of 2 and an offset of 10 it
        // becomes 480; a crop offset of -10 gives 520.
        QNIGeoCoord geo(child->getGeoCoord());
        geo.setX(geo.getX() - geo.getXRes() * m_childX);
        geo.setY(geo.getY() - geo.getYRes() * m_childY);
        status = setGeoCoord(geo);
    } catch (const QNUtilException& e) {
        return e.status;
    }
    if (status != QN_STS_SUCCESS) return status;
    m_geoCoordImplicit = child->isGeoCoordImplicit();
    // Initialization switches filling on, so setFillingBackground(false) has to be called after it
    // to have an effect.
    m_fillingBackground = true;
    return QN_STS_SUCCESS;
}

// Turns the crop into a canvas with a negative child offset: columns 10 to 19 give a width of 10
// and an offset of -10. A null child is refused by the overload it calls.
QNStatus QNIEmbeddedImage::initialize(QNIImageStage* child, const QNIGeomRect<int, true>& rect,
                                      const QNIPixel* background, const QNIPixel* noData,
                                      AlphaMode alphaMode) {
    // The subtraction is done in 64 bits because the difference of two extreme int values would
    // overflow.
    const int64_t width = int64_t(rect.x1) - rect.x0 + 1;
    const int64_t height = int64_t(rect.y1) - rect.y0 + 1;
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) {
        return QN_STS_BAD_PARAMETER;
    }
    return initialize(child, uint32_t(width), uint32_t(height), -double(rect.x0), -double(rect.y0),
                      background, noData, alphaMode);
}

QNStatus QNIEmbeddedImage::setFillingBackground(bool filling) {
    m_fillingBackground = filling;
    return QN_STS_SUCCESS;
}

// The method also helps makeChildReadPixel decide whether the child needs a buffer of its own;
// both values are then passed to mergeData.
QNStatus QNIEmbeddedImage::setFillMethod(QNIPixelFillMethod method, double fuzzyThreshold) {
    m_fillMethod = method;
    m_fuzzyThreshold = fuzzyThreshold;
    return QN_STS_SUCCESS;
}

// A refused value leaves the previous transparency in place.
QNStatus QNIEmbeddedImage::setTransparency(double t) {
    // Written so that NaN is refused too.
    if (!(t > 0 && t <= 1)) return QN_STS_FILTER_INVALID_ARGUMENT;
    m_transparency = static_cast<float>(t);
    return QN_STS_SUCCESS;
}

int32_t QNIEmbeddedImage::getChildXPosAtMag(double mag) const { return offsetAtMag(m_childX, mag); }

int32_t QNIEmbeddedImage::getChildYPosAtMag(double mag) const { return offsetAtMag(m_childY, mag); }

// Scales the canvas's own size, not the child's; getChildScene relies on the two being different.
QNStatus QNIEmbeddedImage::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
    return QNIUtils::getDimsAtMag(getWidth(), getHeight(), mag, width, height);
}

// Clips the scene to the canvas, shifts it by the child's offset and clips again to the child. On
// a false return childScene is left untouched.
bool QNIEmbeddedImage::getChildScene(const QNIScene& scene, QNIScene& childScene) const {
    const double mag = scene.getMag();
    uint32_t canvasW = 0, canvasH = 0;
    if (getDimsAtMag(mag, canvasW, canvasH) != QN_STS_SUCCESS) return false;
    int64_t c0, c1, r0, r1;
    clipAxis(scene.getUpperLeftCol(), scene.getLowerRightCol(), canvasW, c0, c1);
    clipAxis(scene.getUpperLeftRow(), scene.getLowerRightRow(), canvasH, r0, r1);
    if (c0 >= c1 || r0 >= r1) return false;

    const int64_t ox = getChildXPosAtMag(mag);
    const int64_t oy = getChildYPosAtMag(mag);
    uint32_t childW = 0, childH = 0;
    if (getPreviousStage()->getDimsAtMag(mag, childW, childH) != QN_STS_SUCCESS) return false;
    // With a child 50 wide at column 20 of a canvas 100 wide, scene columns 10 to 39 at
    // magnification 1 give c0 = 10 and c1 = 40, hence child columns 0 up to but excluding 20.
    const int64_t x0 = clampTo(c0 - ox, 0, childW);
    const int64_t x1 = clampTo(c1 - ox, 0, childW);
    const int64_t y0 = clampTo(r0 - oy, 0, childH);
    const int64_t y1 = clampTo(r1 - oy, 0, childH);
    if (x1 - x0 <= 0 || y1 - y0 <= 0) return false;
    childScene = QNIScene(double(x0), double(y0), double(x1 - x0), double(y1 - y0), mag);
    return true;
}

// Background costs nothing here, so a scene that misses the child has a cost of 0.
int64_t QNIEmbeddedImage::getEncodingCost(const QNIScene& scene) const {
    QNIScene child;
    if (!getChildScene(scene, child)) return 0;
    return getPreviousStage()->getEncodingCost(child);
}

// The scene is moved into the child's coordinates before the base class continues down the chain;
// a scene of background alone has no reader scene.
bool QNIEmbeddedImage::getReaderScene(const QNIScene& scene, QNIScene& readerScene) const {
    QNIScene child;
    if (!getChildScene(scene, child)) return false;
    return QNIImageFilter::getReaderScene(child, readerScene);
}

// Starts from the child's flags for the matching area, then adds what the canvas itself does to
// the visible scene, judged side by side on all four edges.
uint32_t QNIEmbeddedImage::getModifications(const QNIScene& scene) const {
    const double mag = scene.getMag();
    const int32_t dx = getChildXPosAtMag(mag);
    const int32_t dy = getChildYPosAtMag(mag);
    const QNIImageStage& child = *getPreviousStage();

    QNINavigator navigator(child);
    navigator.setScene(scene, QNINavigator::AsSet);
    navigator.moveBy(-dx, -dy, QNINavigator::AsSet);
    navigator.clipToImage();
    uint32_t flags = child.getModifications(navigator.getScene());

    // The child's and the canvas's areas, compared with the scene at its magnification.
    uint32_t childW = 0, childH = 0, canvasW = 0, canvasH = 0;
    if (child.getDimsAtMag(mag, childW, childH) != QN_STS_SUCCESS ||
        getDimsAtMag(mag, canvasW, canvasH) != QN_STS_SUCCESS) {
        return flags;
    }
    // The three rectangles, child (c), canvas (i) and scene (s), are all in canvas coordinates
    // with inclusive last positions, in 64 bits so that offset plus size cannot overflow.
    const int64_t cFirstCol = dx, cFirstRow = dy;
    const int64_t cLastCol = int64_t(dx) + childW - 1, cLastRow = int64_t(dy) + childH - 1;
    const int64_t iFirstCol = 0, iFirstRow = 0;
    const int64_t iLastCol = int64_t(canvasW) - 1, iLastRow = int64_t(canvasH) - 1;
    const int64_t sFirstCol = scene.getUpperLeftCol(), sFirstRow = scene.getUpperLeftRow();
    const int64_t sLastCol = scene.getLowerRightCol(), sLastRow = scene.getLowerRightRow();

    // Cropping counts on a side where the canvas cuts the child and the scene reaches past the
    // canvas edge. With the child starting at -10 and the scene at -5, the canvas edge 0 exceeds
    // both and the flag is set.
    if ((iFirstCol > cFirstCol && iFirstCol > sFirstCol) ||
        (iFirstRow > cFirstRow && iFirstRow > sFirstRow) ||
        (iLastCol < cLastCol && iLastCol < sLastCol) ||
        (iLastRow < cLastRow && iLastRow < sLastRow)) {
        flags |= QNI_MOD_CROPPED;
    }
    // Embedding counts on a side where the canvas extends past the child and the scene shows that
    // margin, as with a child at 20 and a scene from 10. The margin is not the child's, so the
    // child's opaque alpha no longer holds for the whole scene.
    if ((iFirstCol < cFirstCol && sFirstCol < cFirstCol) ||
        (iFirstRow < cFirstRow && sFirstRow < cFirstRow) ||
        (iLastCol > cLastCol && sLastCol > cLastCol) ||
        (iLastRow > cLastRow && sLastRow > cLastRow)) {
        flags |= QNI_MOD_EMBEDDED;
        flags &= ~QNI_MOD_OPAQUE_ALPHA;
    }
    return flags;
}

// Chooses how the child is read for this request. A null m_childReadPixel on success means it can
// be read straight into the caller's buffer; otherwise the pixel describes a separate buffer for
// mergePart to merge from.
QNStatus QNIEmbeddedImage::makeChildReadPixel(const QNIPixel& pixel) {
    m_childReadPixel.reset();
    const QNIImageStage& child = *getPreviousStage();
    const QNIPixel& childPixel = child.getPixelProps();
    const bool childAlpha = childPixel.hasAlphaBand();
    const bool requestAlpha = pixel.hasAlphaBand();
    // Alpha, a mask or a no-data value can make the outcome differ from pixel to pixel, which a
    // direct read over the background could not express.
    const bool needed =
        childAlpha || requestAlpha || child.getMask() != nullptr ||
        (getNoDataPixel() != nullptr && m_fillMethod != QNIPixelFillMethod::UNCONDITIONAL);
    if (!needed) return QN_STS_SUCCESS;

    std::vector<uint16_t> bands;
    try {
        for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
            bands.push_back(pixel.getSample(b).getSourceBandIndex());
        }
        // The child's alpha is added for the merge even if the caller did not ask for it: bands 2,
        // 1, 0 of a four-band child become 2, 1, 0, 3. In the reverse case the last requested band
        // is dropped, since the child has no alpha to supply.
        if (childAlpha && !requestAlpha) {
            bands.push_back(uint16_t(childPixel.getNumBands() - 1));
        } else if (requestAlpha && !childAlpha && !bands.empty()) {
            bands.pop_back();
        }
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    m_childReadPixel.reset(
        qniMakeNoThrow<QNIPixel>(childPixel, bands.data(), uint16_t(bands.size())));
    return m_childReadPixel ? QN_STS_SUCCESS : QN_STS_OUT_OF_MEMORY;
}

QNStatus QNIEmbeddedImage::decodeBegin(const QNIPixel& pixel, const QNIScene& scene) {
    // A read abandoned without its end leaves no child read behind.
    QNStatus status = endChildRead();
    if (status != QN_STS_SUCCESS) return status;
    m_readScene = scene;
    m_childActive = getChildScene(m_readScene, m_childScene);
    // No child read is opened for such a scene; decodeStrip then delivers background alone.
    if (!m_childActive) return QN_STS_SUCCESS;

    status = makeChildReadPixel(pixel);
    if (status != QN_STS_SUCCESS) return status;

    const int64_t h = getStripHeight();
    if (h <= 0) return QN_STS_BAD_PARAMETER;
    // Row of the scene at which the child starts; a negative value means it started above the
    // scene, so its part begins in the first row.
    int64_t top = int64_t(getChildYPosAtMag(scene.getMag())) - m_readScene.getUpperLeftRow();
    if (top < 0) top = 0;
    const int64_t rows = int64_t(m_childScene.getNumRows()) + top;
    // With strips of 16 rows and a child of 30 rows starting at row 20, top is 20 and rows is 50,
    // giving strips 1 to 3. When rows is an exact multiple, such as 48, the last strip is 2 rather
    // than 3.
    m_firstChildStrip = int32_t(top / h);
    m_lastChildStrip = int32_t(rows / h - (rows % h == 0 ? 1 : 0));
    return QN_STS_SUCCESS;
}

// The flag is raised only on success, so a read that failed to begin is never ended.
QNStatus QNIEmbeddedImage::beginChildRead(const QNIPixel& pixel, const QNIScene& scene) {
    const QNStatus status = getPreviousStage()->readBegin(pixel, scene);
    m_childReading = status == QN_STS_SUCCESS;
    return status;
}

QNStatus QNIEmbeddedImage::endChildRead() {
    if (!m_childReading) return QN_STS_SUCCESS;
    // Cleared before the call, so that a failing readEnd is not repeated by a later decodeEnd or
    // decodeBegin.
    m_childReading = false;
    return getPreviousStage()->readEnd();
}

QNStatus QNIEmbeddedImage::decodeStrip(QNISceneBuffer& buffer, const QNIScene& strip) {
    QNStatus status = QN_STS_SUCCESS;
    if (m_fillingBackground) {
        status = fillBackground(strip, buffer);
        if (status != QN_STS_SUCCESS) return status;
    }
    if (!m_childActive) return QN_STS_SUCCESS;
    // Both counters drop on each strip, so 0 marks the child's first or last strip. Starting from
    // 1 and 3, strip 0 sees 1 and 3 and is skipped, strip 1 sees 0 and 2 and opens the read, strip
    // 3 sees -2 and 0 and closes it.
    const int32_t first = m_firstChildStrip--;
    const int32_t last = m_lastChildStrip--;
    if (first > 0 || last < 0) return QN_STS_SUCCESS;

    QNIScene part;
    // The counters say the child is in this strip, so finding no part here is an error and not an
    // empty result.
    if (!getChildScene(strip, part)) return QN_STS_INVALID_SCENE;
    const uint32_t h = getStripHeight();
    const QNIPixel& readPixel = m_childReadPixel ? *m_childReadPixel : buffer.getPixelProps();
    const bool wholeStrip = part.getNumRows() == h;
    if (first == 0) {
        // A child part as high as the strip is already aligned, and one read can cover the whole
        // child scene. A shorter part gets a read of its own.
        status = beginChildRead(readPixel, wholeStrip ? m_childScene : part);
        if (status != QN_STS_SUCCESS) return status;
    }
    status = mergePart(buffer, strip, part);
    if (status != QN_STS_SUCCESS) return status;

    // Tested before the split below, because a child that ends in this strip has no rows left for
    // a second read.
    if (last == 0) return endChildRead();
    if (first < 0 || wholeStrip) return QN_STS_SUCCESS;
    // The child began inside this strip: its own one-part read ends here and a new one over
    // the rest starts at the next strip's first row, so the child's strips meet the canvas's.
    status = endChildRead();
    if (status != QN_STS_SUCCESS) return status;
    // For a child of 30 rows starting at row 20 with 16-row strips, the first part has 12 rows, so
    // this read starts at child row 12 and covers the remaining 18.
    const QNIScene rest(
        m_childScene.getUpperLeftCol(), double(part.getUpperLeftRow()) + part.getNumRows(),
        m_childScene.getNumCols(), double(m_childScene.getNumRows()) - part.getNumRows(),
        m_childScene.getMag());
    return beginChildRead(readPixel, rest);
}

// Finds where the part lies in the strip, opens a window of that size on the caller's buffer and
// brings the child's pixels into it, directly or through a merge.
QNStatus QNIEmbeddedImage::mergePart(QNISceneBuffer& buffer, const QNIScene& strip,
                                     const QNIScene& part) {
    const double mag = strip.getMag();
    const int64_t cols = std::min(strip.getNumCols(), buffer.getNumCols());
    const int64_t rows = std::min(strip.getNumRows(), buffer.getNumRows());
    if (part.getNumCols() > cols || part.getNumRows() > rows) return QN_STS_INVALID_SCENE;
    // Rounding of offsets and sizes may put the part a pixel past the strip on any side: the
    // window is kept inside the caller's buffer.
    const int64_t dx =
        clampTo(int64_t(getChildXPosAtMag(mag)) - strip.getUpperLeftCol() + part.getUpperLeftCol(),
                0, cols - part.getNumCols());
    const int64_t dy =
        clampTo(int64_t(getChildYPosAtMag(mag)) - strip.getUpperLeftRow() + part.getUpperLeftRow(),
                0, rows - part.getNumRows());
    QNISceneBuffer window;
    QNStatus status =
        window.initialize(buffer, uint32_t(dx), uint32_t(dy), part.getNumCols(), part.getNumRows());
    if (status != QN_STS_SUCCESS) return status;

    QNIImageStage& child = *getPreviousStage();
    // The child is read into a temporary buffer first, so the background already in the window is
    // still there for the merge to work with.
    if (m_childReadPixel) {
        QNISceneBuffer read;
        status = read.initialize(*m_childReadPixel, part.getNumCols(), part.getNumRows());
        if (status == QN_STS_SUCCESS) status = child.readStrip(read, part);
        if (status == QN_STS_SUCCESS) {
            status =
                window.mergeData(m_fillMethod, read, child.getNoDataPixel(), getNoDataPixel(),
                                 child.getMask(), part, m_fuzzyThreshold, true, m_transparency);
        }
    } else {
        status = child.readStrip(window, part);
    }
    if (status != QN_STS_SUCCESS) return status;

    const QNIPixel& canvas = getPixelProps();
    // Done after the pixels are in place and limited to the window's last band, so the child's
    // area becomes opaque while the margins keep the background's alpha.
    if (m_alphaMode == AddOpaqueAlpha && canvas.hasAlphaBand() &&
        buffer.getPixelProps().hasAlphaBand()) {
        QNIPixel opaque(canvas);
        opaque.setSampleValuesToMax();
        status = window.fill(opaque, uint16_t(window.getNumBands() - 1));
    }
    return status;
}

// Ends the child's read if the caller stopped before the child's last strip; otherwise decodeStrip
// has already closed it.
QNStatus QNIEmbeddedImage::decodeEnd() {
    m_childReadPixel.reset();
    return endChildRead();
}

QNStatus QNIEmbeddedImage::push(QNIImageStage*& stage, QNIScene& scene,
                                const QNIPixel* background) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    const double mag = scene.getMag();
    if (!(mag > 0)) return QN_STS_SCENE_MAG_OUT_OF_RANGE;
    // The scene is taken back to full resolution and rounded outwards so that no part is lost:
    // columns -3 to 9 at 0.5 give -6 and 20.
    const double x0 = std::floor(scene.getUpperLeftCol() / mag);
    const double y0 = std::floor(scene.getUpperLeftRow() / mag);
    const double x1 = std::ceil((double(scene.getLowerRightCol()) + 1) / mag);
    const double y1 = std::ceil((double(scene.getLowerRightRow()) + 1) / mag);
    const double width = stage->getWidth();
    const double height = stage->getHeight();
    // A scene already inside the image needs no canvas, and both stage and scene stay as they are.
    if (x0 >= 0 && y0 >= 0 && x1 <= width && y1 <= height) return QN_STS_SUCCESS;

    // The canvas is the union of image and scene, so the child is never cropped. For an image 10
    // wide and the scene -6 to 20, it is 26 wide with the child at 6.
    const double xmin = std::min(x0, 0.0), ymin = std::min(y0, 0.0);
    const double xmax = std::max(x1, width), ymax = std::max(y1, height);
    if (xmax - xmin > double(INT32_MAX) || ymax - ymin > double(INT32_MAX)) {
        return QN_STS_INTEGER_OVERFLOW;
    }
    QNIEmbeddedImage* canvas = create();
    if (canvas == nullptr) return QN_STS_OUT_OF_MEMORY;
    const QNStatus status = canvas->initialize(
        stage, uint32_t(xmax - xmin), uint32_t(ymax - ymin), -xmin, -ymin,
        background ? background : stage->getBackgroundPixel(), stage->getNoDataPixel(), NoAlpha);
    if (status == QN_STS_SUCCESS) {
        // The scene shifts by the canvas origin at its own magnification: -3 - (-6 * 0.5) = 0.
        scene = QNIScene(scene.getUpperLeftCol() - xmin * mag, scene.getUpperLeftRow() - ymin * mag,
                         scene.getWidth(), scene.getHeight(), mag);
    }
    // The canvas goes to qniInsertFilter together with the status, on failure as well; it is not
    // released here.
    return qniInsertFilter(stage, canvas, status);
}

}  // namespace Quenlo
