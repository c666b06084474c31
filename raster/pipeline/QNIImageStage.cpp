/*
 * Runs the strip-by-strip read that stages share and leaves the decoding to the decodeBegin,
 * decodeStrip and decodeEnd of the concrete stage. A read is readBegin, then readStrip per strip,
 * then readEnd; read does all of this in one strip. readBegin validates the request and creates
 * m_stripState, which the strip queries and checks rely on until readEnd drops it. After each
 * successful step the interrupt and progress delegates are consulted, and either can stop the read
 * by returning a failure.
 */
#include "QNIImageStage.h"

#include "QNICoreStatus.h"
#include "QNIInterruptDelegate.h"
#include "QNIMakeNoThrow.h"
#include "QNIProgressDelegate.h"
#include "QNISceneBuffer.h"
#include "QNMath.h"
#include "QNUtilGuard.h"

namespace Quenlo {

QNIImageStage::QNIImageStage() = default;

QNIImageStage::~QNIImageStage() = default;

// The nearest stage with an identity wins, starting with this one. The pointer refers into that
// stage, so it must not outlive it.
const QNFileIdentity* QNIImageStage::getFileIdentity() const {
    for (const QNIImageStage* stage = this; stage; stage = stage->getPreviousStage()) {
        if (stage->m_fileIdentity) return &*stage->m_fileIdentity;
    }
    return nullptr;
}

QNStatus QNIImageStage::validateReadRequest(const QNIPixel& pixel, const QNIScene& scene) const {
    const double mag = scene.getMag();
    // Written so that a NaN magnification is refused too.
    if (!(mag >= getMinMagnification() && mag <= getMaxMagnification())) {
        return QN_STS_SCENE_MAG_OUT_OF_RANGE;
    }
    // Magnifications such as 0.5 or 2 pass directly; 0.3 passes only if the pipeline says it can
    // serve arbitrary ones.
    if (!QNMath::isPowerOfTwo(mag) && !getPipelineInfo(QNIPipelineInfo::ArbitraryMagnification)) {
        return QN_STS_SCENE_MAG_OUT_OF_RANGE;
    }
    if (scene.getUpperLeftCol() < 0 || scene.getUpperLeftRow() < 0) {
        return QN_STS_SCENE_OUT_OF_RANGE;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    const QNStatus status = getDimsAtMag(mag, width, height);
    if (status != QN_STS_SUCCESS) return status;
    // The lower right corner is inclusive: in an image 100 columns wide, column 99 is the last one
    // accepted. Widening to 64 bits keeps the signed and unsigned values comparable.
    if (int64_t(scene.getLowerRightCol()) >= int64_t(width) ||
        int64_t(scene.getLowerRightRow()) >= int64_t(height)) {
        return QN_STS_SCENE_OUT_OF_RANGE;
    }
    return QNIPixel::checkCompatible(pixel, getPixelProps());
}

QNStatus QNIImageStage::validateReadRequest(const QNISceneBuffer& buffer,
                                            const QNIScene& scene) const {
    const QNStatus status = validateReadRequest(buffer.getPixelProps(), scene);
    if (status != QN_STS_SUCCESS) return status;
    // A buffer larger than the scene is accepted.
    if (buffer.getNumCols() < scene.getNumCols() || buffer.getNumRows() < scene.getNumRows()) {
        return QN_STS_SCENE_SIZE_DIFFERS_FROM_BUFFER;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIImageStage::readBegin(const QNIPixel& pixel, const QNIScene& scene) {
    QNStatus status = validateReadRequest(pixel, scene);
    if (status != QN_STS_SUCCESS) return status;
    const uint32_t stripHeight = getStripHeight();
    // The strip count divides by the strip height.
    if (stripHeight == 0) return QN_STS_BAD_PARAMETER;

    m_stripState.reset();
    // The state exists before decodeBegin runs, so a decoder can already ask for the strip count
    // and the full scene there.
    StripState* state = qniMakeNoThrow<StripState>(pixel, scene, stripHeight, 0u);
    if (state == nullptr) return QN_STS_OUT_OF_MEMORY;
    const uint64_t rows = scene.getNumRows();
    // Rounds up, so a partial last strip counts: 1000 rows at strip height 256 give 1255 / 256 = 4
    // strips. The 64-bit row count keeps the sum from wrapping.
    state->numStrips = static_cast<uint32_t>((rows + stripHeight - 1) / stripHeight);
    m_stripState.reset(state);

    // A stage's decoding throws no exception to the reader of the stage.
    status = qnUtilGuarded(
        [&] {
            const QNStatus begun = decodeBegin(pixel, scene);
            // Reports progress 0 and gives the interrupt delegate a chance to stop the read before
            // the first strip.
            return begun != QN_STS_SUCCESS ? begun : checkDelegates(nullptr, false);
        },
        QN_STS_FAILURE);
    // A failed start leaves no read under way and is not ended with decodeEnd.
    if (status != QN_STS_SUCCESS) m_stripState.reset();
    return status;
}

QNStatus QNIImageStage::readStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    QNStatus status = checkStripRequest(buffer, stripScene);
    if (status != QN_STS_SUCCESS) return status;
    return qnUtilGuarded(
        [&] {
            // The request has been checked against the running read by now, so decodeStrip can
            // rely on the buffer holding the strip.
            const QNStatus decoded = decodeStrip(buffer, stripScene);
            return decoded != QN_STS_SUCCESS ? decoded : checkDelegates(&stripScene, false);
        },
        QN_STS_FAILURE);
}

QNStatus QNIImageStage::readEnd() {
    QNStatus status = decodeEnd();
    // Completion is reported only after decodeEnd succeeded, and while the strip state still
    // exists. The state is dropped afterwards on success and failure alike.
    if (status == QN_STS_SUCCESS) status = checkDelegates(nullptr, true);
    m_stripState.reset();
    return status;
}

// Reads the whole scene as one strip by raising the strip height for the duration of the call. The
// checks come before the height is touched, so a request refused by them needs no restoring.
QNStatus QNIImageStage::read(const QNIScene& scene, QNISceneBuffer& buffer) {
    QNStatus status = validateReadRequest(buffer.getPixelProps(), scene);
    if (status != QN_STS_SUCCESS) return status;
    const uint32_t rows = scene.getNumRows();
    if (int64_t(buffer.getNumCols()) < int64_t(scene.getNumCols()) ||
        int64_t(buffer.getNumRows()) < int64_t(rows)) {
        return QN_STS_SCENE_SIZE_DIFFERS_FROM_BUFFER;
    }
    // One strip of no rows would need a strip height of 0.
    if (rows == 0) return QN_STS_INVALID_SCENE;

    const uint32_t previousStripHeight = getStripHeight();
    // Rounds up to an even height: 5 rows give 6, and 6 stay 6. Either way readBegin counts a
    // single strip, as (5 + 5) / 6 = 1.
    status = setStripHeight(static_cast<uint32_t>((uint64_t(rows) + 1) & ~uint64_t(1)));
    if (status != QN_STS_SUCCESS) return status;
    status = readBegin(buffer.getPixelProps(), scene);
    if (status != QN_STS_SUCCESS) {
        setStripHeight(previousStripHeight);
        return status;
    }
    const QNStatus stripStatus = readStrip(buffer, scene);
    // The read is ended and the strip height restored even when the strip failed. The earliest
    // failure is the one returned, as later ones may only follow from it.
    const QNStatus endStatus = readEnd();
    const QNStatus restoreStatus = setStripHeight(previousStripHeight);
    if (stripStatus != QN_STS_SUCCESS) return stripStatus;
    if (endStatus != QN_STS_SUCCESS) return endStatus;
    return restoreStatus;
}

uint32_t QNIImageStage::getNumStrips() const { return m_stripState ? m_stripState->numStrips : 0; }

// Gives an empty default scene outside a read or past the last strip. For a scene of 1000 rows
// starting at 0 with strip height 256, strip 3 starts at 768 and has the remaining 232 rows.
QNIScene QNIImageStage::getStripScene(uint32_t strip) const {
    if (!m_stripState || strip >= m_stripState->numStrips) return QNIScene();
    const QNIScene& full = m_stripState->scene;
    const uint32_t stripHeight = m_stripState->stripHeight;
    // The product is formed in 64 bits, since strip number times height could wrap in 32.
    const double top = full.getY() + double(uint64_t(strip) * stripHeight);
    const double remaining = full.getY() + full.getHeight() - top;
    const double height = remaining < stripHeight ? remaining : double(stripHeight);
    return QNIScene(full.getX(), top, full.getWidth(), height, full.getMag());
}

const QNIScene& QNIImageStage::getFullScene() const {
    // The magnification of -1 marks that no read is under way. The object is static because a
    // reference is returned.
    static const QNIScene empty(0, 0, 0, 0, -1);
    return m_stripState ? m_stripState->scene : empty;
}

// Falls back from the background pixel to the no-data pixel, then to the lowest sample values of
// the image's pixel type.
QNStatus QNIImageStage::fillBackground(const QNIScene& scene, QNISceneBuffer& buffer) const {
    if (const QNIPixel* background = getBackgroundPixel()) {
        return fillBackground(scene, buffer, *background);
    }
    if (const QNIPixel* noData = getNoDataPixel()) return fillBackground(scene, buffer, *noData);
    QNIPixel minimum;
    try {
        // Copying the pixel can throw, which is turned into a status for the caller.
        minimum = getPixelProps();
    } catch (const QNUtilException& e) {
        return e.status;
    }
    minimum.setSampleValuesToMin();
    return fillBackground(scene, buffer, minimum);
}

QNStatus QNIImageStage::fillBackground(const QNIScene& scene, QNISceneBuffer& buffer,
                                       const QNIPixel& pixel) const {
    // The window covers the scene's columns and rows from the buffer's upper left corner, so a
    // larger buffer keeps its other samples.
    QNISceneBuffer window;
    const QNStatus status = window.initialize(buffer, 0, 0, scene.getNumCols(), scene.getNumRows());
    if (status != QN_STS_SUCCESS) return status;
    return window.fill(pixel);
}

// True for any departure from all bands in natural order: with three bands, sources 2, 1, 0 count
// as a selection and 0, 1, 2 do not.
bool QNIImageStage::isBandSelected(const QNIPixel& pixel) const {
    if (pixel.getNumBands() != getPixelProps().getNumBands()) return true;
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
        if (pixel.getSample(b).getSourceBandIndex() != b) return true;
    }
    return false;
}

void QNIImageStage::setReadAheadProgress(QNIProgressDelegate*) {}

uint64_t QNIImageStage::getReadHolding(const QNIScene&) const { return 0; }

// The interrupt delegate comes first, and its failure suppresses the progress report. Without a
// strip scene the fraction is 0, or 1 when done.
QNStatus QNIImageStage::checkDelegates(const QNIScene* stripScene, bool done) {
    if (QNIInterruptDelegate* interrupt = getInterruptDelegate()) {
        const QNStatus status = interrupt->getInterruptStatus();
        if (status != QN_STS_SUCCESS) return status;
    }
    QNIProgressDelegate* progress = getProgressDelegate();
    if (progress == nullptr) return QN_STS_SUCCESS;
    double fraction = done ? 1.0 : 0.0;
    if (stripScene != nullptr) {
        const QNIScene& full = getFullScene();
        // The fraction is taken at the strip's top: in a scene of 1024 rows the strip starting 256
        // rows down reports 0.25, and the last of four reports 0.75. Only readEnd reports 1.
        fraction = (stripScene->getY() - full.getY()) / full.getHeight();
    }
    return progress->setProgressStatus(static_cast<float>(fraction));
}

QNStatus QNIImageStage::checkStripRequest(const QNISceneBuffer& buffer,
                                          const QNIScene& stripScene) const {
    if (!m_stripState) return QN_STS_BAD_CONTEXT;
    // The decoder fills the strip's columns and rows in the read's pixel: a strip outside the
    // read, or a buffer that cannot hold it, would have it write past the caller's planes.
    const QNIScene& full = m_stripState->scene;
    // A strip must span the read's full width at the same magnification, but any run of rows
    // inside the read passes if it is no taller than the strip height. No order of strips is
    // enforced here.
    if (stripScene.getMag() != full.getMag() ||
        stripScene.getUpperLeftCol() != full.getUpperLeftCol() ||
        stripScene.getNumCols() != full.getNumCols() ||
        stripScene.getUpperLeftRow() < full.getUpperLeftRow() ||
        stripScene.getLowerRightRow() > full.getLowerRightRow() ||
        stripScene.getNumRows() > m_stripState->stripHeight) {
        return QN_STS_INVALID_SCENE;
    }
    if (buffer.getNumCols() < stripScene.getNumCols() ||
        buffer.getNumRows() < stripScene.getNumRows()) {
        return QN_STS_SCENE_SIZE_DIFFERS_FROM_BUFFER;
    }
    // The comparison is with the pixel given to readBegin, not with the image's own, because the
    // decoder was started for that one.
    return buffer.getPixelProps().checkImpedance(m_stripState->pixel, false);
}

}  // namespace Quenlo
