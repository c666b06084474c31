/*
 * Resamples the previous stage onto a new grid, with the coordinate mapping left to a subclass
 * through createTransformer and destroyTransformer. init sets up the output's properties and then
 * carries the areas of interest over, which already needs a working transformer. For a read,
 * decodeBegin makes or reuses the held transformer pair, and decodeStrip finds the source window
 * under a strip, gets memory for it when it is large, reads it and warps it. The const queries map
 * their scene through a short-lived pair of their own, so they leave the held one alone.
 */
#include "QNIBaseWarpFilter.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "QNICoreStatus.h"
#include "QNIGeoMetadataUtils.h"
#include "QNIImageWarpUtils.h"
#include "QNIInterruptDelegate.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIModificationFlags.h"
#include "QNIPixel.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"
#include "QNIWarpStatus.h"
#include "QNMemoryBudget.h"

namespace Quenlo {

namespace {

// The RPC records of both families, which no longer describe the warped grid.
constexpr const char* kRPCKeys[] = {
    "LINE_OFF",       "LINE_SCALE",     "SAMP_OFF",       "SAMP_SCALE",     "LAT_OFF",
    "LAT_SCALE",      "LONG_OFF",       "LONG_SCALE",     "HEIGHT_OFF",     "HEIGHT_SCALE",
    "LINE_NUM_COEFF", "LINE_DEN_COEFF", "SAMP_NUM_COEFF", "SAMP_DEN_COEFF", "MIN_LONG",
    "MIN_LAT",        "MAX_LONG",       "MAX_LAT",        "ERR_BIAS",       "ERR_RAND",
    "SUCCESS"};

}  // namespace

// Covers the early returns. After an explicit destroy() the pointers are null, so nothing is
// released twice. A status from here is lost, which is why the normal paths call destroy()
// themselves.
QNIBaseWarpFilter::TransformerScope::~TransformerScope() {
    if (exactArg != nullptr || fastArg != nullptr) destroy();
}

QNStatus QNIBaseWarpFilter::TransformerScope::create(double magnification) {
    return m_filter.createTransformer(magnification, exactArg, exactFunc, fastArg, fastFunc,
                                      sourceMagnification);
}

QNStatus QNIBaseWarpFilter::TransformerScope::destroy() {
    return m_filter.destroyTransformer(exactArg, exactFunc, fastArg, fastFunc);
}

QNIBaseWarpFilter::QNIBaseWarpFilter() = default;

QNIBaseWarpFilter::~QNIBaseWarpFilter() = default;

// Calls a virtual function that is pure in this class, so it has to run from the subclass's
// destructor, while the override still exists. The magnification goes back to 0 so that no later
// read takes the pair for a held one.
void QNIBaseWarpFilter::destroyHeldTransformer() {
    if (m_exactArg != nullptr || m_fastArg != nullptr) {
        destroyTransformer(m_exactArg, m_exactFunc, m_fastArg, m_fastFunc);
    }
    m_transformerMagnification = 0;
}

QNStatus QNIBaseWarpFilter::init(QNIImageStage* stage, const QNIGeoCoord& destination,
                                 uint32_t width, uint32_t height, QNIResampleMethod method,
                                 double octaveBias, bool sourceValidity) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    // A filter is set up once; a second call on a connected filter is refused before any member
    // changes.
    if (getPreviousStage() != nullptr) return QN_STS_BAD_CONTEXT;
    QNStatus status = QNIGeoMetadataUtils::isGDALEnvValid();
    if (status != QN_STS_SUCCESS) return status;

    // Stored before anything else is set up, because moveAreasOfInterest below creates a
    // transformer, and the subclass may ask for these values through the getters.
    m_method = method;
    m_sourceValidity = sourceValidity;
    m_octaveBias = octaveBias;
    m_destination = destination;
    status = QNIImageFilter::init(stage);
    if (status != QN_STS_SUCCESS) return status;

    status = setPixelProps(stage->getPixelProps());
    // Resampling keeps the source's values, and with them its range.
    if (status == QN_STS_SUCCESS) followDynamicRange(*stage);
    if (status == QN_STS_SUCCESS) status = createMetadata(&stage->getMetadata());
    if (status == QN_STS_SUCCESS) status = setDimensions(width, height);
    if (status == QN_STS_SUCCESS) status = setGeoCoord(destination);
    if (status == QN_STS_SUCCESS) status = setBackgroundPixel(stage->getBackgroundPixel());
    // A source without no-data gets none: its every value is data. What lies outside it is the
    // background pixel, else the no-data pixel, else zero: transparent where there is alpha.
    if (status == QN_STS_SUCCESS) status = setNoDataPixel(stage->getNoDataPixel());
    if (status != QN_STS_SUCCESS) return status;

    // Comes after the stage is connected and the metadata exists: it maps points with the
    // subclass's transformer and edits the filter's own metadata.
    status = moveAreasOfInterest();
    if (status != QN_STS_SUCCESS) return status;
    return removeRPCMetadata();
}

// Rewrites each area's points from source to destination pixels under the same index and passes
// its magnification, method, weight and layer on as they were. An error part way leaves the areas
// before it already moved.
QNStatus QNIBaseWarpFilter::moveAreasOfInterest() {
    TransformerScope transformer(*this);
    QNIMetadataAcc acc(*m_metadata);
    QNIMetadataEditor editor(*m_metadata);
    // Indices are 16 bits wide, hence the bound and the casts. The counter is wider, so it can
    // pass 0xFFFF and end the loop instead of wrapping to 0. The first index that get_roi does not
    // deliver ends it earlier.
    for (unsigned index = 0; index <= 0xFFFF; ++index) {
        const double* xs = nullptr;
        const double* ys = nullptr;
        unsigned count = 0;
        double magnification = 1, weight = 0;
        QNIMetadataAcc::ROIEncodingMethod method{};
        int layer = 0;
        if (acc.get_roi(uint16_t(index), xs, ys, count, magnification, method, weight, nullptr,
                        layer, nullptr, nullptr, nullptr) != QN_STS_SUCCESS) {
            break;
        }
        // The transformer changes its arrays in place, while get_roi hands out pointers to const
        // data, so the points are copied first.
        std::vector<double> x, y, z;
        std::vector<int> ok;
        try {
            x.assign(xs, xs + count);
            y.assign(ys, ys + count);
            z.assign(count, 0.0);
            ok.assign(count, 0);
        } catch (const std::bad_alloc&) {
            return QN_STS_OUT_OF_MEMORY;
        }
        for (unsigned i = 0; i < count; ++i) {
            x[i] += 0.5;
            y[i] += 0.5;
        }
        // Made at the first area found and kept for the rest, so an image without areas pays for
        // no transformer.
        if (transformer.exactArg == nullptr) {
            const QNStatus status = transformer.create(1.0);
            if (status != QN_STS_SUCCESS) return status;
        }
        // FALSE asks for source to destination, the reverse of the direction used for reading. An
        // area without points skips the call and is written back empty.
        if (count > 0 && !transformer.exactFunc(transformer.exactArg, FALSE, int(count), x.data(),
                                                y.data(), z.data(), ok.data())) {
            return QN_STS_WARP_COORDINATE_TRANSFORMER_ERROR;
        }
        const QNStatus status =
            editor.set_roi(uint16_t(index), x.data(), y.data(), count, magnification, method,
                           weight, nullptr, layer, nullptr, nullptr, nullptr);
        if (status != QN_STS_SUCCESS) return status;
    }
    return transformer.exactArg != nullptr ? transformer.destroy() : QN_STS_SUCCESS;
}

QNStatus QNIBaseWarpFilter::removeRPCMetadata() {
    // A missing record is no error.
    m_metadata->remove("NITF::IM001::TRE_RPC00B");
    // Each key goes under both prefixes: LINE_OFF removes NITF::IM001::TRE_RPC00B_LINE_OFF and
    // RPC::LINE_OFF.
    for (const char* key : kRPCKeys) {
        m_metadata->remove((std::string("NITF::IM001::TRE_RPC00B_") + key).c_str());
        m_metadata->remove((std::string("RPC::") + key).c_str());
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIBaseWarpFilter::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
    // Written as a negated range test so that a NaN magnification, for which both comparisons are
    // false, is refused too.
    if (!(mag >= getMinMagnification() && mag <= getMaxMagnification())) {
        return QN_STS_SCENE_MAG_OUT_OF_RANGE;
    }
    return QNIUtils::getDimsAtMag(getWidth(), getHeight(), mag, width, height);
}

// Makes its own pair for the scene's magnification, since the held pair may belong to another one
// and this method is const. A failed mapping is reported ahead of a failed release.
QNStatus QNIBaseWarpFilter::getChildScene(const QNIScene& scene, QNIScene& childScene) const {
    TransformerScope transformer(*this);
    QNStatus status = transformer.create(scene.getMag());
    if (status != QN_STS_SUCCESS) return status;
    double extraColumns = 0, extraRows = 0;
    status = QNIImageWarpUtils::transfromScene(
        scene, transformer.exactFunc, transformer.exactArg, true, m_method, *getPreviousStage(),
        transformer.sourceMagnification, childScene, extraColumns, extraRows);
    const QNStatus destroyed = transformer.destroy();
    return status != QN_STS_SUCCESS ? status : destroyed;
}

// The cost is that of the source area, not of the scene asked for; a scene that cannot be mapped
// counts as 0.
int64_t QNIBaseWarpFilter::getEncodingCost(const QNIScene& scene) const {
    QNIScene child;
    if (getChildScene(scene, child) != QN_STS_SUCCESS) return 0;
    return QNIImageFilter::getEncodingCost(child);
}

bool QNIBaseWarpFilter::getReaderScene(const QNIScene& scene, QNIScene& readerScene) const {
    QNIScene child;
    if (getChildScene(scene, child) != QN_STS_SUCCESS) return false;
    return QNIImageFilter::getReaderScene(child, readerScene);
}

uint64_t QNIBaseWarpFilter::getReadHolding(const QNIScene& scene) const {
    QNIScene child;
    if (getChildScene(scene, child) != QN_STS_SUCCESS) return 0;
    return getPreviousStage()->getReadHolding(child);
}

uint32_t QNIBaseWarpFilter::getModifications(const QNIScene& scene) const {
    QNIScene child;
    if (getChildScene(scene, child) != QN_STS_SUCCESS) return QNI_MOD_REPROJECTED;
    // Warping can bring in pixels from outside the source, so an alpha that was opaque there is no
    // longer reported as opaque. When the scene cannot be mapped, only the reprojection is
    // reported.
    return (QNIImageFilter::getModifications(child) & ~QNI_MOD_OPAQUE_ALPHA) | QNI_MOD_REPROJECTED;
}

bool QNIBaseWarpFilter::getPipelineInfo(QNIPipelineInfo query) const {
    if (query == QNIPipelineInfo::ArbitraryMagnification) return true;
    return QNIImageFilter::getPipelineInfo(query);
}

QNStatus QNIBaseWarpFilter::decodeBegin(const QNIPixel& /*pixel*/, const QNIScene& scene) {
    // Reads at one magnification share a pair: reads at 0.5, 0.5 and 0.25 make two. The pointer is
    // tested as well, because the stored magnification alone does not prove that a pair is held.
    if (scene.getMag() == m_transformerMagnification && m_exactArg != nullptr) {
        return QN_STS_SUCCESS;
    }
    m_transformerMagnification = scene.getMag();
    // The members go in by reference, so under createTransformer's contract the pair held for the
    // former magnification is released here.
    const QNStatus status = createTransformer(scene.getMag(), m_exactArg, m_exactFunc, m_fastArg,
                                              m_fastFunc, m_sourceMagnification);
    if (status != QN_STS_SUCCESS) {
        // Forgetting the magnification makes the next read try again instead of reusing a pair
        // that was not made.
        m_transformerMagnification = 0;
        return status;
    }
    ++m_transformersMade;
    return QN_STS_SUCCESS;
}

QNStatus QNIBaseWarpFilter::windowOf(const QNIScene& scene, const QNIPixel& pixel,
                                     Window& window) const {
    const QNStatus status = QNIImageWarpUtils::transfromScene(
        scene, m_exactFunc, m_exactArg, true, m_method, *getPreviousStage(), m_sourceMagnification,
        window.child, window.extraColumns, window.extraRows);
    if (status != QN_STS_SUCCESS) return status;
    // Widened before multiplying, as the product of two 32-bit sizes can pass 32 bits.
    const uint64_t pixels = uint64_t(window.child.getNumCols()) * window.child.getNumRows();
    // The pixels plus a validity mask of one bit per pixel in 4-byte words, with at least one
    // spare bit. A window of 100 by 10 pixels at 3 bytes takes 3000 + 1032 / 32 * 4 = 3128 bytes.
    window.bytes = pixels * pixel.getNumBytes() + (pixels + 32) / 32 * 4;
    return QN_STS_SUCCESS;
}

QNStatus QNIBaseWarpFilter::warpWindow(const Window& window, const QNIScene& scene,
                                       QNISceneBuffer& buffer) {
    QNIImageStage& previous = *getPreviousStage();
    QNISceneBuffer source;
    QNStatus status = source.initialize(buffer.getPixelProps(), window.child.getNumCols(),
                                        window.child.getNumRows(), nullptr, 0);
    if (status != QN_STS_SUCCESS) return status;

    // The whole source area in one read.
    const uint32_t stripHeight = previous.getStripHeight();
    // The strip height is a setting of the previous stage itself, so it is raised only for this
    // read and put back even when the read fails. The read's error is then the one returned.
    status = previous.setStripHeight(window.child.getNumRows());
    if (status != QN_STS_SUCCESS) return status;
    status = previous.read(window.child, source);
    const QNStatus restored = previous.setStripHeight(stripHeight);
    if (status != QN_STS_SUCCESS) return status;
    if (restored != QN_STS_SUCCESS) return restored;

    // Stays null when neither pixel is set.
    const QNIPixel* fill = getBackgroundPixel() ? getBackgroundPixel() : getNoDataPixel();
    return QNIImageWarpUtils::transfromBuffer(
        window.child, window.extraColumns, window.extraRows, source, previous.getNoDataPixel(),
        m_fastFunc, m_fastArg, m_method, m_sourceValidity, scene, buffer, true, fill);
}

// A source window up to half as large again as the strip it makes (the kernel's margin, a grid
// turned a little in the source) belongs to the strip. A larger one is granted by the process's
// memory budget beside what the previous stage holds to read it, waiting for it in line when it
// is not free. The strip is never warped in pieces instead: the approximate transformer and the
// kernel's scale follow the area warped, so pieces would make an answer depend on what other
// work holds.
QNStatus QNIBaseWarpFilter::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    const QNIPixel& pixel = buffer.getPixelProps();
    Window whole;
    QNStatus status = windowOf(stripScene, pixel, whole);
    if (status != QN_STS_SUCCESS) return status;
    const uint64_t own =
        uint64_t(stripScene.getNumCols()) * stripScene.getNumRows() * pixel.getNumBytes();
    // A strip of 1000 by 100 pixels at 3 bytes has 300,000 bytes of its own and an allowance of
    // 450,000. A window of 440,000 bytes is warped at once; one of 600,000 asks the budget for the
    // 150,000 above the allowance plus the previous stage's holding.
    const uint64_t strip = own + own / 2;
    if (whole.bytes <= strip) return warpWindow(whole, stripScene, buffer);

    QNMemoryBudget& budget = QNMemoryBudget::process();
    const uint64_t source = getPreviousStage()->getReadHolding(whole.child);
    QNMemoryBudget::Grant grant;
    QNIInterruptDelegate* interrupt = getInterruptDelegate();
    // The callback lets an interrupted read leave the wait. Without a delegate it stays false.
    status = budget.admit(
        whole.bytes - strip + source, grant, "the source window of a warped strip",
        [interrupt] { return interrupt && interrupt->getInterruptStatus() != QN_STS_SUCCESS; });
    if (status != QN_STS_SUCCESS) return status;
    // The previous stage's share is already part of the grant, so the same amount is handed over
    // as prepaid for the read below. Both objects last until the warp returns, and this one ends
    // before the grant.
    const QNMemoryBudget::Prepaid prepaid(budget, source);
    return warpWindow(whole, stripScene, buffer);
}

// Releases nothing: the pair stays for the next read, until the magnification changes or the
// filter is destroyed.
QNStatus QNIBaseWarpFilter::decodeEnd() { return QN_STS_SUCCESS; }

}  // namespace Quenlo
