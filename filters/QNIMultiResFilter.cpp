/*
 * Turns a scene request into a read of the previous stage plus a resampling step. The private
 * getChildScene works out a Plan (native magnification, steps, block reduction, mode) without
 * touching members, so the queries and decodeBegin share one calculation. decodeBegin copies the
 * plan into members, may put a shrink stage in between, and starts the read; decodeStrip then
 * produces rows in order, with m_rowsDone and m_stripsRead carrying the progress from call to
 * call, and decodeEnd closes what was opened. initialize has to run before any read, since it
 * attaches the previous stage and makes the first resampler.
 */
#include "QNIMultiResFilter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "QNICoreStatus.h"
#include "QNIFilterStatus.h"
#include "QNIGeoCoord.h"
#include "QNIInsertFilter.h"
#include "QNIMakeNoThrow.h"
#include "QNIModificationFlags.h"
#include "QNIUtils.h"
#include "QNMath.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

// log2(4/3): a request snaps to the octave above unless it is less than 3/4 of it.
constexpr double kSnapThreshold = 0.4150374992788438;
// The pixels a child strip may hold whatever this filter's strips hold.
constexpr uint64_t kLeastStripPixels = 65536;

// The lower limit is applied last, so it wins should the two limits ever cross.
double clampInto(double mag, const QNIImage& image) {
    if (mag > image.getMaxMagnification()) mag = image.getMaxMagnification();
    if (mag < image.getMinMagnification()) mag = image.getMinMagnification();
    return mag;
}

// Needs a count of at least 1. The negated test sends NaN as well as negatives to 0, and the upper
// bound is compared as a double before the cast, so a huge value never reaches an integer
// conversion: with a count of 100, 99.0 and 1e20 both give 99.
int32_t clampIndex(double v, uint32_t count) {
    if (!(v > 0)) return 0;
    const double last = double(count) - 1;
    return v >= last ? int32_t(last) : int32_t(v);
}

}  // namespace

QNIMultiResFilter* QNIMultiResFilter::create() { return new (std::nothrow) QNIMultiResFilter(); }

QNIMultiResFilter::QNIMultiResFilter() = default;

QNIMultiResFilter::~QNIMultiResFilter() {
    freeHolders();
    m_shrink.reset();
    m_resampler.reset();
    // The previous stage goes before the members it might still be reading into.
    releasePreviousStageNow();
}

// Nothing is checked here. initialize keeps the pair if both are positive with a finite product
// and otherwise replaces both by its own scale: (2, 0) with a scale of 0.5 becomes 0.5 on both
// axes.
void QNIMultiResFilter::setDeltaMagXY(double x, double y) {
    m_xScale = x;
    m_yScale = y;
}

// The flag is handed over when a resampler is created, so a later change would not reach the one
// in use; hence the refusal.
QNStatus QNIMultiResFilter::setResamplePixelCenter(bool pixelCentre) {
    if (m_resampler) return QN_STS_BAD_CONTEXT;
    m_pixelCentre = pixelCentre;
    return QN_STS_SUCCESS;
}

void QNIMultiResFilter::setMagSnapThreshold(double threshold) { m_snapThreshold = threshold; }

QNStatus QNIMultiResFilter::setGridOffset(double x, double y) {
    const QNIImageStage* previous = getPreviousStage();
    if (previous == nullptr) return QN_STS_BAD_CONTEXT;
    if (!std::isfinite(x) || !std::isfinite(y)) return QN_STS_FILTER_INVALID_ARGUMENT;
    try {
        // Starts from the previous stage's georeference rather than this filter's current one, so
        // a second call replaces the first offset instead of adding to it.
        QNIGeoCoord geo = previous->getGeoCoord().scaleGeoCoord(m_xScale, m_yScale);
        geo.setX(geo.getX() + geo.getXRes() * x + geo.getXRot() * y);
        geo.setY(geo.getY() + geo.getYRot() * x + geo.getYRes() * y);
        const QNStatus status = setGeoCoord(geo);
        if (status != QN_STS_SUCCESS) return status;
    } catch (const QNUtilException& e) {
        return e.status;
    }
    m_geoCoordImplicit = previous->isGeoCoordImplicit();
    // Stored after the georeference has been accepted, so a failed call leaves the sampling offset
    // as it was. The values are in full-resolution pixels; a read multiplies them by its
    // magnification.
    m_xGridOffset = x;
    m_yGridOffset = y;
    return QN_STS_SUCCESS;
}

// The old resampler is dropped before the checks, so after a failure there is none and decodeBegin
// refuses every scene until a later call succeeds.
QNStatus QNIMultiResFilter::setResampleMethod(QNIResampleMethod method) {
    m_resampler.reset();
    if (getPreviousStage() == nullptr) return QN_STS_FILTER_INVALID_ARGUMENT;
    m_resampler.reset(QNIResampler::create(getPixelProps().getDataType(), method, m_pixelCentre));
    return m_resampler ? QN_STS_SUCCESS : QN_STS_FILTER_INVALID_ARGUMENT;
}

// Works once per filter: a second call finds a previous stage and is refused. The scales have to
// be settled before the dimensions and georeference, which are computed from them.
QNStatus QNIMultiResFilter::initialize(QNIImageStage* stage, double scale, double minMag,
                                       double maxMag) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    if (getPreviousStage() != nullptr) return QN_STS_BAD_CONTEXT;
    // Scales and limits that are not positive and finite would make empty or unbounded images.
    if (!(scale > 0) || !std::isfinite(scale) || !(minMag > 0) || !(maxMag >= minMag) ||
        !std::isfinite(maxMag)) {
        return QN_STS_FILTER_INVALID_ARGUMENT;
    }
    QNStatus status = init(stage);
    if (status == QN_STS_SUCCESS) status = setStripHeight(stage->getStripHeight());
    if (status != QN_STS_SUCCESS) return status;

    // Zero is the initial value and means not set. The negated comparisons also catch NaN, which
    // would pass a plain test for zero or negative.
    if (m_xScale == 0 || m_yScale == 0 || !(m_xScale > 0) || !(m_yScale > 0) ||
        !std::isfinite(m_xScale * m_yScale)) {
        m_xScale = scale;
        m_yScale = scale;
    }
    m_snapThreshold = kSnapThreshold;

    // Rounded up so that a partial last pixel is kept: 1001 columns at a scale of 0.5 give 501.
    const double width = std::ceil(double(stage->getWidth()) * m_xScale);
    const double height = std::ceil(double(stage->getHeight()) * m_yScale);
    // Scene rectangles use signed 32-bit coordinates, so a side must fit one; the test comes
    // before the casts below, which would be undefined for larger values.
    if (!(width <= 2147483647.0) || !(height <= 2147483647.0)) return QN_STS_INTEGER_OVERFLOW;
    status = setDimensions(uint32_t(width), uint32_t(height));
    if (status != QN_STS_SUCCESS) return status;

    status = setGeoCoord(stage->getGeoCoord().scaleGeoCoord(m_xScale, m_yScale));
    if (status != QN_STS_SUCCESS) return status;
    m_geoCoordImplicit = stage->isGeoCoordImplicit();

    const double g = std::sqrt(m_xScale * m_yScale);
    minMag = std::min(minMag, stage->getMinMagnification() * g);
    maxMag = std::max(maxMag, stage->getMaxMagnification() * g);
    status = setMagnification(minMag, maxMag);
    if (status != QN_STS_SUCCESS) return status;

    return setResampleMethod(QNIResampleMethod::NEAREST_NEIGHBOR);
}

QNStatus QNIMultiResFilter::initialize(QNIImageStage* stage) {
    return initialize(stage, static_cast<signed char>(0));
}

QNStatus QNIMultiResFilter::initialize(QNIImageStage* stage, signed char level) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    const uint32_t side = std::min(stage->getWidth(), stage->getHeight());
    if (side == 0) return QN_STS_FILTER_INVALID_ARGUMENT;
    // The exponent is rounded down, so the shorter side ends at 32 pixels or fewer: 1000 pixels
    // give log2(0.032) = -4.97, floored to -5, and 1000 / 32 is about 31. A side below 32 gives a
    // limit above the usual reductions, for example 2 for a side of 10.
    const double minMag =
        std::pow(2.0, std::floor((std::log(32.0) - std::log(double(side))) / std::log(2.0)));
    // A positive level reduces and a negative one enlarges: 3 gives a scale of 1/8, -1 gives 2.
    return initialize(stage, std::pow(2.0, -double(level)), minMag, 512);
}

double QNIMultiResFilter::magForIcon(unsigned width, unsigned height, unsigned size) {
    const double side = double(std::min(width, height));
    // For 1000 x 800 and a size of 128, log2(128 / 800) is -2.64, floored to -3, so the result is
    // 1/8 and the shorter side becomes 100 pixels. A side of zero gives infinity and a size of
    // zero gives 0, so callers need both to be positive.
    return std::pow(2.0, std::floor((std::log(double(size)) - std::log(side)) / std::log(2.0)));
}

double QNIMultiResFilter::magForIcon(const QNIImage& image, unsigned size) {
    return magForIcon(image.getWidth(), image.getHeight(), size);
}

QNStatus QNIMultiResFilter::push(QNIImageStage*& stage, const QNIScene& scene,
                                 QNIResampleMethod method) {
    return push(stage, scene.getMag(), method);
}

QNStatus QNIMultiResFilter::push(QNIImageStage*& stage, double mag, QNIResampleMethod method) {
    if (stage == nullptr || !(mag > 0) || !std::isfinite(mag)) return QN_STS_BAD_PARAMETER;
    // Being in range is not enough on its own: a stage without arbitrary magnification is used
    // directly just for powers of two, and everything else gets a filter.
    const bool inRange = mag >= stage->getMinMagnification() && mag <= stage->getMaxMagnification();
    if (inRange && (QNMath::isPowerOfTwo(mag) ||
                    stage->getPipelineInfo(QNIPipelineInfo::ArbitraryMagnification))) {
        return QN_STS_SUCCESS;
    }
    QNIMultiResFilter* filter = create();
    if (filter == nullptr) return QN_STS_OUT_OF_MEMORY;
    const double octave = QNIUtils::snapToOctave(mag, 0);
    // The range is widened around the octave and never narrowed below what the stage offers. With
    // an octave of 0.5 it covers at least 0.125 to 1, which leaves room for neighbouring requests.
    const double minMag = std::min(stage->getMinMagnification(), octave / 4);
    const double maxMag = std::max(stage->getMaxMagnification(), octave * 2);
    // Scale 1 keeps the full-resolution size and georeference of the stage; the reduction or
    // enlargement comes from the magnification of each later request.
    QNStatus status = filter->initialize(stage, 1, minMag, maxMag);
    if (status == QN_STS_SUCCESS) status = filter->setResampleMethod(method);
    return qniInsertFilter(stage, filter, status);
}

QNStatus QNIMultiResFilter::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
    // Written as a negated range test so that NaN is refused too.
    if (!(mag >= getMinMagnification() && mag <= getMaxMagnification())) {
        return QN_STS_SCENE_MAG_OUT_OF_RANGE;
    }
    return QNIUtils::getDimsAtMag(getWidth(), getHeight(), mag, width, height);
}

bool QNIMultiResFilter::getPipelineInfo(QNIPipelineInfo query) const {
    // Because of this answer, push adds no second filter on top of this one for a magnification
    // within its range.
    if (query == QNIPipelineInfo::ArbitraryMagnification) return true;
    return QNIMultiResFilterBase::getPipelineInfo(query);
}

uint32_t QNIMultiResFilter::getModifications(const QNIScene& scene) const {
    const QNIImageStage* previous = getPreviousStage();
    Plan plan;
    if (!getChildScene(scene, plan)) return previous->getModifications(scene);
    uint32_t flags = previous->getModifications(previousScene(plan));
    const bool shrunk = plan.xShrink > 1 || plan.yShrink > 1;
    // Matching size alone does not make a scene unscaled: a pass-through at a native magnification
    // of 0.5, or of block means, still carries the flag.
    if (!(plan.mode == Mode::PASS_THROUGH && plan.native == 1.0 && !shrunk)) {
        flags |= QNI_MOD_SCALED;
    }
    return flags;
}

bool QNIMultiResFilter::getReaderScene(const QNIScene& scene, QNIScene& readerScene) const {
    Plan plan;
    if (!getChildScene(scene, plan)) return false;
    return getPreviousStage()->getReaderScene(previousScene(plan), readerScene);
}

int64_t QNIMultiResFilter::getEncodingCost(const QNIScene& scene) const {
    Plan plan;
    if (!getChildScene(scene, plan)) return 0;
    return getPreviousStage()->getEncodingCost(previousScene(plan));
}

double QNIMultiResFilter::nativeMagnification(double mag) const {
    const QNIImageStage& previous = *getPreviousStage();
    if (previous.getPipelineInfo(QNIPipelineInfo::ArbitraryMagnification)) {
        return clampInto(mag, previous);
    }
    // With the threshold initialize sets, 0.4 goes to 0.5 and 0.3 to 0.25. The clamp comes after
    // snapping, so a stage that has magnification 1 alone gives 1 for both, and the steps make up
    // the difference.
    return clampInto(QNIUtils::snapToOctave(mag, m_snapThreshold), previous);
}

// Writes to the plan and no member, so a query can be made while a read is under way. False means
// no previous stage, a magnification out of range, an empty image at that magnification, or a
// scene wholly outside the image.
bool QNIMultiResFilter::getChildScene(const QNIScene& scene, Plan& plan) const {
    const QNIImageStage* previous = getPreviousStage();
    if (previous == nullptr) return false;
    const double mag = scene.getMag();
    uint32_t width = 0;
    uint32_t height = 0;
    if (getDimsAtMag(mag, width, height) != QN_STS_SUCCESS || width == 0 || height == 0) {
        return false;
    }
    // Clipped to the image first, in 64 bits because the unsigned dimensions may exceed a signed
    // int. The corners are inclusive, so an end before its start means nothing is left.
    QNIGeomRect<int, true> r = scene.getRect();
    r.x0 = std::max(r.x0, 0);
    r.y0 = std::max(r.y0, 0);
    r.x1 = int32_t(std::min<int64_t>(r.x1, int64_t(width) - 1));
    r.y1 = int32_t(std::min<int64_t>(r.y1, int64_t(height) - 1));
    if (r.x1 < r.x0 || r.y1 < r.y0) return false;

    const double sx = m_xScale * mag;
    const double sy = m_yScale * mag;
    // One magnification has to serve both axes, so the geometric mean of the two picks it and each
    // axis gets its own step, in child pixels per output pixel. At scale 1, a request for 0.3
    // served from 0.25 steps by 0.83.
    const double native = nativeMagnification(std::sqrt(sx * sy));
    plan.native = native;
    plan.xStep = native / sx;
    plan.yStep = native / sy;

    uint32_t childWidth = 0;
    uint32_t childHeight = 0;
    if (previous->getDimsAtMag(native, childWidth, childHeight) != QN_STS_SUCCESS ||
        childWidth == 0 || childHeight == 0) {
        return false;
    }
    plan.nativeWidth = childWidth;
    plan.nativeHeight = childHeight;
    // Whole blocks averaged first leave the method a step of less than 2 to resample.
    const bool interpolates = m_resampler && m_resampler->getLastTap() > 0;
    if (interpolates && plan.xStep > 2) {
        // The factor is capped by the child's own width, so a block is never wider than the image.
        // Where the caps allow it, a step of 7.5 gives blocks of 7 and leaves 7.5 / 7, about 1.07.
        plan.xShrink = uint32_t(std::min(
            {std::floor(plan.xStep), double(childWidth), double(QNIShrinkFilter::kMaxFactor)}));
    }
    if (interpolates && plan.yStep > 2) {
        plan.yShrink = uint32_t(std::min(
            {std::floor(plan.yStep), double(childHeight), double(QNIShrinkFilter::kMaxFactor)}));
    }
    const bool shrunk = plan.xShrink > 1 || plan.yShrink > 1;
    if (shrunk) {
        // Rounded up, since the last block may be partial: 1001 columns in blocks of 4 make 251,
        // the last holding one column.
        childWidth = (childWidth - 1) / plan.xShrink + 1;
        childHeight = (childHeight - 1) / plan.yShrink + 1;
        plan.xStep /= plan.xShrink;
        plan.yStep /= plan.yShrink;
    }
    // Every child pixel the scene reaches into, so that the last samples of an enlargement are
    // read and not repeated from an edge; an end within rounding of an edge does not reach on.
    const double x0 = r.x0 + m_xGridOffset * mag, y0 = r.y0 + m_yGridOffset * mag;
    const double x1 = double(r.x1) + 1 + m_xGridOffset * mag;
    const double y1 = double(r.y1) + 1 + m_yGridOffset * mag;
    constexpr double kEdge = 1e-9;
    QNIGeomRect<int, true> c;
    c.x0 = clampIndex(std::floor(x0 * plan.xStep + kEdge), childWidth);
    c.y0 = clampIndex(std::floor(y0 * plan.yStep + kEdge), childHeight);
    // The end is exclusive until 1 is taken off. A product of 10.0000000001, meant as 10, still
    // ends at column 9 because the margin is subtracted before rounding up.
    c.x1 = clampIndex(std::ceil(x1 * plan.xStep - kEdge) - 1, childWidth);
    c.y1 = clampIndex(std::ceil(y1 * plan.yStep - kEdge) - 1, childHeight);
    // Under strong enlargement the rounded end can fall before the start: keep one pixel.
    c.x1 = std::max(c.x1, c.x0);
    c.y1 = std::max(c.y1, c.y0);

    const bool singleResolution =
        previous->getMinMagnification() == previous->getMaxMagnification();
    // The product covers both axes: steps of 5 and 4 qualify, 4 and 4 do not. This test comes
    // before pass-through, so it wins when both would hold.
    if (!shrunk && singleResolution && plan.xStep * plan.yStep > 16 && previous->isSelective()) {
        plan.mode = Mode::ROW_BY_ROW;
    } else if (c.getWidth() == r.getWidth() && c.getHeight() == r.getHeight() &&
               m_xGridOffset == 0 && m_yGridOffset == 0) {
        // A shrunk source can end here too: a step of exactly 4 in blocks of 4 leaves 1, and the
        // block means are the output. Any grid offset rules it out, because the samples then lie
        // between the child's pixels.
        plan.mode = Mode::PASS_THROUGH;
    } else {
        plan.mode = Mode::RESAMPLE_STRIPS;
    }
    // The shrunk stage's own full resolution is the reduced grid, so its scene is asked for at
    // 1.0, while plan.native keeps the magnification the blocks are read at.
    plan.child = QNIScene(c, shrunk ? 1.0 : native);
    return true;
}

QNIScene QNIMultiResFilter::previousScene(const Plan& plan) {
    if (plan.xShrink == 1 && plan.yShrink == 1) return plan.child;
    // With blocks of 4, child columns 10 to 12 cover native columns 40 up to 52, cut at the native
    // width where the last block is partial. 64 bits keep the products from overflowing.
    const int64_t x0 = int64_t(plan.child.getUpperLeftCol()) * plan.xShrink;
    const int64_t y0 = int64_t(plan.child.getUpperLeftRow()) * plan.yShrink;
    const int64_t x1 = std::min<int64_t>(
        (int64_t(plan.child.getLowerRightCol()) + 1) * plan.xShrink, plan.nativeWidth);
    const int64_t y1 = std::min<int64_t>(
        (int64_t(plan.child.getLowerRightRow()) + 1) * plan.yShrink, plan.nativeHeight);
    return QNIScene(double(x0), double(y0), double(x1 - x0), double(y1 - y0), plan.native);
}

QNIImageStage* QNIMultiResFilter::source() const {
    return m_shrink ? static_cast<QNIImageStage*>(m_shrink.get()) : getPreviousStage();
}

double QNIMultiResFilter::rowPosition(int64_t row) const {
    // Asks the resampler itself, so the tests on strips agree with where it samples. A strip
    // origin of 0 makes the result a row of the child grid rather than of a held strip.
    return m_resampler->rowPosition(QNIResampler::Rows{m_rowOrigin, row, 0}, 0, m_yStep);
}

void QNIMultiResFilter::freeHolders() {
    m_first.reset();
    m_second.reset();
}

QNStatus QNIMultiResFilter::fetchStrip(std::unique_ptr<Holder>& holder) {
    QNIImageStage* previous = source();
    holder.reset(new (std::nothrow) Holder());
    if (!holder) return QN_STS_OUT_OF_MEMORY;
    holder->scene = previous->getStripScene(m_stripsRead);
    holder->buffer.reset(qniMakeNoThrow<QNISceneBuffer>(m_pixel, holder->scene.getNumCols(),
                                                        holder->scene.getNumRows()));
    if (!holder->buffer) return QN_STS_OUT_OF_MEMORY;
    // Own planes start zeroed.
    if (const QNIPixel* noData = previous->getNoDataPixel()) {
        const QNStatus status = holder->buffer->fill(*noData);
        if (status != QN_STS_SUCCESS) return status;
    }
    // Counted before the read, so strips are requested strictly in order and a failed one is not
    // asked for again.
    ++m_stripsRead;
    return previous->readStrip(*holder->buffer, holder->scene);
}

// Order matters: the plan's values are copied first, then the shrink stage is made, because
// source() depends on it and all strip sizes and reads below go through source().
QNStatus QNIMultiResFilter::decodeBegin(const QNIPixel& pixel, const QNIScene& scene) {
    Plan plan;
    if (!m_resampler || !getChildScene(scene, plan)) return QN_STS_FILTER_INVALID_OR_EMPTY_SCENE;
    m_mode = plan.mode;
    m_xStep = plan.xStep;
    m_yStep = plan.yStep;
    m_childScene = plan.child;
    const double mag = scene.getMag();
    // Kept relative to the child's left column: a scene at X = 11 with a step of 2.5 and no grid
    // offset lies at 27.5, so the child starts at 27 and 0.5 remains.
    m_xOffset = (scene.getX() + m_xGridOffset * mag) * m_xStep - m_childScene.getUpperLeftCol();
    // Rows are counted from the image's top, not the scene's: a scene read in parts (a mosaic
    // begins a tile's read at the strip it first meets) samples the positions of one read.
    const int64_t top = scene.getUpperLeftRow();
    m_rowOrigin = (scene.getY() - double(top) + m_yGridOffset * mag) * m_yStep;
    m_rowsDone = top;
    freeHolders();
    m_shrink.reset();
    if (plan.xShrink > 1 || plan.yShrink > 1) {
        m_shrink = adopt(QNIShrinkFilter::create());
        if (!m_shrink) return QN_STS_OUT_OF_MEMORY;
        const QNStatus status =
            m_shrink->initialize(getPreviousStage(), plan.native, plan.xShrink, plan.yShrink);
        if (status != QN_STS_SUCCESS) {
            // Dropped so that source() cannot return a stage whose initialization failed.
            m_shrink.reset();
            return status;
        }
    }
    uint32_t childWidth = 0;
    source()->getDimsAtMag(m_childScene.getMag(), childWidth, m_childImageHeight);
    m_stripsRead = 0;
    m_stripsDelivered = 0;
    m_pixel = pixel;

    QNIImageStage* previous = source();
    const uint64_t block = uint64_t(plan.xShrink) * plan.yShrink;
    // A source strip holds no more samples than one of this filter's strips (a reduction
    // reads rows of the full-resolution width, so fewer of them), or than kLeastStripPixels, so
    // that a small scene is read in one strip; a shrunk row is a block of rows of the previous
    // stage.
    const uint64_t childCols =
        std::max<uint64_t>(m_mode == Mode::PASS_THROUGH
                               ? m_childScene.getNumCols()
                               : m_resampler->addPadding(*previous, m_childScene).getNumCols(),
                           1);
    // Without shrinking, 256 rows of 1000 columns over a 2000-column child give 128 rows. In 4 x 4
    // blocks with 1000 child columns, 256000 / 16000 gives 16.
    const uint64_t sameSamples = uint64_t(std::min(getStripHeight(), scene.getNumRows())) *
                                 scene.getNumCols() / (childCols * block);
    const uint32_t rows = uint32_t(std::min<uint64_t>(
        getStripHeight(), std::max(sameSamples, kLeastStripPixels / (childCols * block))));
    // The divisions above reach 0 for very wide rows, hence the floor of one row.
    if (m_shrink) m_shrink->setSourceStripRows(std::max(rows, 1u));

    if (m_mode == Mode::PASS_THROUGH) {
        // Both sides use the same strip height, so each strip asked of this filter is answered by
        // one strip of the source.
        const QNStatus status = previous->setStripHeight(getStripHeight());
        if (status != QN_STS_SUCCESS) return status;
        return previous->readBegin(pixel, m_childScene);
    }
    if (m_mode == Mode::ROW_BY_ROW) {
        const QNIScene row = rowScene();
        m_first.reset(new (std::nothrow) Holder());
        if (!m_first) return QN_STS_OUT_OF_MEMORY;
        // Taps from -1 to 2 touch four rows, and a position between two rows can touch a fifth, so
        // 2 + 1 + 2 = 5 rows are held. No read is begun in this mode; each row is a complete read
        // of its own.
        const uint32_t rows = uint32_t(m_resampler->getLastTap() - m_resampler->getFirstTap() + 2);
        m_first->buffer.reset(qniMakeNoThrow<QNISceneBuffer>(pixel, row.getNumCols(), rows));
        return m_first->buffer ? QN_STS_SUCCESS : QN_STS_OUT_OF_MEMORY;
    }

    const QNIScene padded = m_resampler->addPadding(*previous, m_childScene);
    const uint32_t span = uint32_t(m_resampler->getLastTap() - m_resampler->getFirstTap());
    // Limited so that the sum with the span on the next line still fits 32 bits. The height covers
    // the whole rows of a step plus the tap span: a step of 5.7 and a span of 3 need at least 8.
    const double stepRows = std::min(std::trunc(m_yStep), 4294967295.0 - span);
    const uint32_t height = std::max({2u, uint32_t(stepRows) + span, rows});
    QNStatus status = previous->setStripHeight(height);
    if (status == QN_STS_SUCCESS) status = previous->readBegin(pixel, padded);
    if (status != QN_STS_SUCCESS) return status;
    status = fetchStrip(m_first);
    if (status == QN_STS_SUCCESS && previous->getNumStrips() == 1) {
        // Can be decided no earlier, since the strip count comes from the read that has just
        // begun.
        m_mode = Mode::SINGLE_STRIP;
        return QN_STS_SUCCESS;
    }
    if (status == QN_STS_SUCCESS) status = fetchStrip(m_second);
    if (status != QN_STS_SUCCESS) {
        // A failed start is not ended by the caller: end the previous stage's read here.
        freeHolders();
        previous->readEnd();
    }
    return status;
}

QNIScene QNIMultiResFilter::rowScene() const {
    // Rows past the image's edges repeat its edge rows: read the rows at the edge instead.
    const double position = std::clamp(rowPosition(), 0.0, double(m_childImageHeight) - 1);
    const QNIScene row(m_childScene.getUpperLeftCol(), position, m_childScene.getNumCols(), 1,
                       m_childScene.getMag());
    return m_resampler->addPadding(*source(), row);
}

// Relies on strips being asked for in order: stripScene supplies just the size, and the position
// comes from the counters left by the previous call.
QNStatus QNIMultiResFilter::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    ++m_stripsDelivered;
    const uint32_t cols = stripScene.getNumCols();
    const uint32_t rows = stripScene.getNumRows();
    QNIImageStage* previous = source();
    switch (m_mode) {
        case Mode::PASS_THROUGH:
            return previous->readStrip(buffer, previous->getStripScene(m_stripsRead++));
        case Mode::ROW_BY_ROW:
            return resampleRows(buffer, cols, rows);
        case Mode::SINGLE_STRIP: {
            const Holder& a = *m_first;
            const QNIGeomRect<int, true> src{0, 0, int(a.buffer->getNumCols()) - 1,
                                             int(a.buffer->getNumRows()) - 1};
            // Padding may start the strip left of the child scene, so the column offset is
            // rebased: child column 27, strip column 26 and an offset of 0.5 give 1.5.
            m_resampler->resample(
                buffer, QNIGeomRect<int, true>{0, 0, int(cols) - 1, int(rows) - 1}, *a.buffer, src,
                double(m_childScene.getUpperLeftCol() - a.scene.getUpperLeftCol()) + m_xOffset,
                QNIResampler::Rows{m_rowOrigin, m_rowsDone, a.scene.getUpperLeftRow()}, m_xStep,
                m_yStep);
            m_rowsDone += rows;
            return QN_STS_SUCCESS;
        }
        default:
            return resampleStrips(buffer, cols, rows);
    }
}

// Fills the buffer in runs of rows, each run served by the two strips held. The strips and
// m_rowsDone outlast the call, so the next buffer carries on from the same place.
QNStatus QNIMultiResFilter::resampleStrips(QNISceneBuffer& buffer, uint32_t cols, uint32_t rows) {
    QNIImageStage* previous = source();
    const int32_t firstTap = m_resampler->getFirstTap();
    const int32_t lastTap = m_resampler->getLastTap();
    uint32_t c = 0;
    while (c < rows) {
        // Drop the upper strip once the next row's taps all lie in the lower one. Tests use the
        // exact position the resampler samples, so every tap of a row is read, never repeated
        // from a strip edge inside the image.
        bool allRead = m_stripsRead >= previous->getNumStrips();
        while (!allRead && rowPosition() + firstTap >= m_second->scene.getUpperLeftRow()) {
            // The lower strip becomes the upper one, and the old upper holder is then replaced by
            // the next strip. The loop repeats because a large step can pass over a whole strip.
            std::swap(m_first, m_second);
            const QNStatus status = fetchStrip(m_second);
            if (status != QN_STS_SUCCESS) return status;
            allRead = m_stripsRead >= previous->getNumStrips();
        }
        uint32_t last = rows - 1;
        if (!allRead) {
            // Rows whose taps end within the rows held; beyond the last strip the edge repeats.
            const double end = double(m_second->scene.getLowerRightRow()) + 1 - lastTap;
            // With the lower strip ending at row 63 and a last tap of 2, the end is 62. From
            // position 40 in steps of 1.5, 22 / 1.5 rounds up to 15 rows: the 15th samples 61 and
            // the 16th would sample 62.5.
            const double k = std::ceil((end - rowPosition()) / m_yStep);
            // Compared as doubles before the cast, so an estimate beyond the buffer leaves the run
            // ending at its last row.
            if (k >= 1 && double(c) + k <= double(rows)) last = c + uint32_t(k) - 1;
            if (k < 1) {
                // At least one row is written in each pass, otherwise the outer loop would not
                // advance.
                last = c;
            } else {
                // The estimate settled on the positions the resampler takes.
                const auto before = [&](uint32_t row) {
                    // Buffer row c corresponds to m_rowsDone, so other rows are offset from it by
                    // their distance to c.
                    return rowPosition(m_rowsDone + int64_t(row) - c) < end;
                };
                while (last > c && !before(last)) --last;
                while (last + 1 < rows && before(last + 1)) ++last;
            }
        }
        const Holder& a = *m_first;
        const Holder& b = *m_second;
        // The two strips are presented as one block of rows stacked without a gap, which is why
        // the row origin passed below is that of the upper strip.
        const QNIGeomRect<int, true> src{0, 0, int(a.buffer->getNumCols()) - 1,
                                         int(a.buffer->getNumRows() + b.buffer->getNumRows()) - 1};
        m_resampler->resample(
            buffer, QNIGeomRect<int, true>{0, int(c), int(cols) - 1, int(last)}, *a.buffer,
            *b.buffer, src,
            double(m_childScene.getUpperLeftCol() - a.scene.getUpperLeftCol()) + m_xOffset,
            QNIResampler::Rows{m_rowOrigin, m_rowsDone, a.scene.getUpperLeftRow()}, m_xStep,
            m_yStep);
        // Both counters move together: c restarts with each buffer, m_rowsDone runs through the
        // whole read.
        m_rowsDone += last - c + 1;
        c = last + 1;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIMultiResFilter::resampleRows(QNISceneBuffer& buffer, uint32_t cols, uint32_t rows) {
    QNIImageStage* previous = source();
    Holder& holder = *m_first;
    for (uint32_t i = 0; i < rows; ++i) {
        holder.scene = rowScene();
        const QNStatus status = previous->read(holder.scene, *holder.buffer);
        if (status != QN_STS_SUCCESS) return status;
        // Sized by the scene just read, not by the buffer, which may have a row more than this
        // position needs.
        const QNIGeomRect<int, true> src{0, 0, int(holder.scene.getNumCols()) - 1,
                                         int(holder.scene.getNumRows()) - 1};
        m_resampler->resample(
            buffer, QNIGeomRect<int, true>{0, int(i), int(cols) - 1, int(i)}, *holder.buffer, src,
            double(m_childScene.getUpperLeftCol() - holder.scene.getUpperLeftCol()) + m_xOffset,
            QNIResampler::Rows{m_rowOrigin, m_rowsDone, holder.scene.getUpperLeftRow()}, m_xStep,
            m_yStep);
        // Advanced after resampling, as rowScene and the resampler must both see the same row.
        ++m_rowsDone;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIMultiResFilter::decodeEnd() {
    freeHolders();
    QNStatus status = QN_STS_SUCCESS;
    // Row-by-row reads were complete in themselves, so there is nothing to end. In the other modes
    // the read is ended before the shrink stage is released; afterwards source() would name the
    // previous stage, on which this filter began no read itself when shrinking.
    if (m_mode != Mode::ROW_BY_ROW) status = source()->readEnd();
    m_shrink.reset();
    return status;
}

}  // namespace Quenlo
