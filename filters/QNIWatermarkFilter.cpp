/*
 * Combines two image chains by reading the base into a strip and then reading an embedded mark
 * into that same strip. initialize converts the mark to suit the base, works out its offset and
 * wraps it in a canvas of the base's size, kept in m_embedded. Each read then drives both chains
 * in step: decodeBegin starts the base before the canvas, decodeStrip keeps that order for each
 * strip, and decodeEnd closes both. Reading needs a successful initialize first.
 */
#include "QNIWatermarkFilter.h"

#include <limits>
#include <new>
#include <vector>

#include "QNIAddAlphaFilter.h"
#include "QNIBandSelectFilter.h"
#include "QNIColorTransformer.h"
#include "QNIDynamicRangeFilter.h"
#include "QNIEmbeddedImage.h"
#include "QNIFilterStatus.h"
#include "QNIInsertFilter.h"
#include "QNIModificationFlags.h"

namespace Quenlo {

namespace {

// Holds one reference to the current end of the mark chain; released on every path.
struct MarkRef {
    // Takes a reference of its own, so the caller's reference to the mark is left alone. adapt
    // receives `stage` by reference and may replace it; the destructor releases whichever stage is
    // there at the end. Copying is disabled because a copy would release the same reference twice.
    explicit MarkRef(QNIImageStage* stage) : stage(stage) { stage->retain(); }
    ~MarkRef() { stage->release(); }
    MarkRef(const MarkRef&) = delete;
    MarkRef& operator=(const MarkRef&) = delete;
    QNIImageStage* stage;
};

bool fitsInt32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

}  // namespace

// Returns null when memory runs out, so the caller must test the result before calling initialize.
QNIWatermarkFilter* QNIWatermarkFilter::create() { return new (std::nothrow) QNIWatermarkFilter(); }

QNIWatermarkFilter::~QNIWatermarkFilter() = default;

QNStatus QNIWatermarkFilter::initialize(QNIImageStage* base, QNIImageStage* mark,
                                        QNIPosition position, uint32_t inset) {
    return initialize(base, mark, 1.0f, position, inset);
}

// The order matters: alpha comes first, then bands or colour space, and the sample range last,
// because that step compares the band counts the earlier ones produced. A mark that still does not
// match is not refused here; initialize finds that with its impedance check.
QNStatus QNIWatermarkFilter::adapt(QNIImageStage*& mark, const QNIImageStage& base) {
    const QNIPixel& props = base.getPixelProps();
    QNStatus status = QNIAddAlphaFilter::push(mark, props, QNIAddAlphaFilter::OPAQUE);
    if (status != QN_STS_SUCCESS) return status;
    if (props.isMultiSpectral()) {
        // One band of the mark is spread over every band of the base.
        if (mark->getNumBandsWithoutAlpha() == 1) {
            // The list has one entry for each base band, alpha included, and starts out all
            // pointing at band 0 of the mark. For a base of four bands plus alpha and a gray mark
            // with alpha it becomes 0, 0, 0, 0, 1, so the mark's alpha is not replaced by its
            // gray.
            std::vector<uint16_t> bands(props.getNumBands(), 0);
            if (props.hasAlphaBand() && mark->getPixelProps().hasAlphaBand()) {
                bands.back() = uint16_t(mark->getNumBands() - 1);
            }
            QNIBandSelectFilter* select = QNIBandSelectFilter::create();
            if (select == nullptr) return QN_STS_OUT_OF_MEMORY;
            status = qniInsertFilter(mark, select,
                                     select->initialize(mark, bands.data(), uint16_t(bands.size()),
                                                        props.getColorSpace()));
        }
    } else {
        status = QNIColorTransformer::push(mark, props.getColorSpace());
    }
    if (status != QN_STS_SUCCESS) return status;
    // A mark of another type, or of fewer bits than its type (a 4-bit gray PNG), is mapped from
    // the range its samples cover onto the base's.
    const bool fewerBits = mark->isNaturalDynamicRange() && mark->hasOwnSampleRange();
    // The range limits come from both images, so the mapping is made only when their band counts
    // agree.
    if ((base.getDataType() != mark->getDataType() || fewerBits) &&
        base.getNumBands() == mark->getNumBands()) {
        QNIDynamicRangeFilter* range = QNIDynamicRangeFilter::create();
        if (range == nullptr) return QN_STS_OUT_OF_MEMORY;
        QNIPixel low, high;
        mark->getSampleRange(low, high);
        status = qniInsertFilter(mark, range,
                                 range->initialize(mark, &low, &high, base.getMinDynamicRange(),
                                                   base.getMaxDynamicRange()));
    }
    return status;
}

QNStatus QNIWatermarkFilter::initialize(QNIImageStage* base, QNIImageStage* mark,
                                        float transparency, QNIPosition position, uint32_t inset) {
    if (base == nullptr || mark == nullptr) return QN_STS_BAD_PARAMETER;
    // A filter that already has a previous stage is refused, so it cannot be initialized over an
    // existing base.
    if (getPreviousStage() != nullptr) return QN_STS_BAD_CONTEXT;
    MarkRef m(mark);
    // The mark is adapted before init attaches the base, so a failure in adapt leaves this filter
    // without a previous stage.
    QNStatus status = adapt(m.stage, *base);
    if (status == QN_STS_SUCCESS) status = init(base);
    if (status == QN_STS_SUCCESS) {
        status = base->getPixelProps().checkImpedanceWithoutAlpha(m.stage->getPixelProps());
    }
    if (status != QN_STS_SUCCESS) return status;

    // Halves round toward zero; a mark larger than the base gets negative offsets and is
    // clipped by the canvas.
    const int64_t W = base->getWidth(), H = base->getHeight();
    // Signed 64-bit values keep the differences below from wrapping when the mark is the larger
    // image: W = 100 and w = 105 must give -5, not a huge unsigned number.
    const int64_t w = m.stage->getWidth(), h = m.stage->getHeight();
    const int64_t in = inset;
    // The inset moves only the edge anchors, never the centred ones. With W = 1000, w = 301 and an
    // inset of 10, left is 10, centreX is 699 / 2 = 349 and right is 689.
    const int64_t left = in, centreX = (W - w) / 2, right = W - w - in;
    const int64_t top = in, centreY = (H - h) / 2, bottom = H - (h + in);
    int64_t x = 0, y = 0;
    switch (position) {
        case QNIPosition::UpperLeft:
            x = left, y = top;
            break;
        case QNIPosition::UpperCenter:
            x = centreX, y = top;
            break;
        case QNIPosition::UpperRight:
            x = right, y = top;
            break;
        case QNIPosition::LowerLeft:
            x = left, y = bottom;
            break;
        case QNIPosition::LowerCenter:
            x = centreX, y = bottom;
            break;
        case QNIPosition::LowerRight:
            x = right, y = bottom;
            break;
        case QNIPosition::CenterLeft:
            x = left, y = centreY;
            break;
        case QNIPosition::Center:
            x = centreX, y = centreY;
            break;
        case QNIPosition::CenterRight:
            x = right, y = centreY;
            break;
        default:
            return QN_STS_FILTER_INVALID_ARGUMENT;
    }
    // Only the chosen offsets are tested. An inset of 3000000000 fails for UpperLeft, but does not
    // matter for Center, which ignores it.
    if (!fitsInt32(x) || !fitsInt32(y)) return QN_STS_FILTER_INVALID_ARGUMENT;

    m_embedded = QNIEmbeddedImage::create();
    if (!m_embedded) return QN_STS_OUT_OF_MEMORY;
    m_embedded->release();  // the handle holds the only reference
    status = m_embedded->initialize(m.stage, uint32_t(W), uint32_t(H), double(x), double(y),
                                    nullptr, nullptr, QNIEmbeddedImage::NoAlpha);
    // Nothing earlier looks at the transparency, so a value out of range is reported from here,
    // after the base has been attached.
    if (status == QN_STS_SUCCESS) status = m_embedded->setTransparency(transparency);
    // The canvas must leave the area around the mark unpainted, since the strip already holds the
    // base's pixels there.
    if (status == QN_STS_SUCCESS) status = m_embedded->setFillingBackground(false);
    return status;
}

uint32_t QNIWatermarkFilter::getModifications(const QNIScene& scene) const {
    return getPreviousStage()->getModifications(scene) | QNI_MOD_WATERMARKED;
}

QNStatus QNIWatermarkFilter::decodeBegin(const QNIPixel& pixel, const QNIScene& scene) {
    if (!m_embedded) return QN_STS_BAD_CONTEXT;
    QNIImageStage* base = getPreviousStage();
    QNStatus status = base->readBegin(pixel, scene);
    if (status != QN_STS_SUCCESS) return status;
    // The canvas gets this filter's strip height before its read begins, because decodeStrip
    // passes the same strip scene to both chains.
    status = m_embedded->setStripHeight(getStripHeight());
    if (status == QN_STS_SUCCESS) status = m_embedded->readBegin(pixel, scene);
    // A failed start leaves no read of the base under way.
    if (status != QN_STS_SUCCESS) base->readEnd();
    return status;
}

QNStatus QNIWatermarkFilter::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    // The base has to be read first: the mark is merged over what the buffer holds, and the
    // reverse order would let the base cover it. If the base fails, the mark is not read.
    QNStatus status = getPreviousStage()->readStrip(buffer, stripScene);
    if (status == QN_STS_SUCCESS) status = m_embedded->readStrip(buffer, stripScene);
    return status;
}

QNStatus QNIWatermarkFilter::decodeEnd() {
    // Both reads are ended before either status is examined, so an error from the base cannot
    // leave the canvas open. When both fail, the base's status is returned.
    const QNStatus base = getPreviousStage()->readEnd();
    const QNStatus mark = m_embedded->readEnd();
    return base != QN_STS_SUCCESS ? base : mark;
}

}  // namespace Quenlo
