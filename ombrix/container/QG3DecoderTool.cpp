/*
 * Decodes a rectangle of one stored image at one level, strip by strip. init sets the image's
 * properties from the plane source; a read is then decodeBegin, decodeStrip for the strips, and
 * decodeEnd. decodeBegin turns the scene into levels and rectangles, marks the wanted bands in the
 * client's component set and creates a decoder on top of the decode base. decodeStrip uses the
 * stored rectangles to map scene rows to rows of the level. The decoder lasts for one read, while
 * the decode base is kept for a later read of the same bands.
 */
#include "QG3DecoderTool.h"

#include <oneapi/tbb/info.h>

#include <algorithm>
#include <new>

#include "DecodeBase.h"
#include "PipelinedWaveletDecoder.h"
#include "QG3Container.h"
#include "QG3GeorefData.h"
#include "QG3ImageSource.h"
#include "QG3PlaneSource.h"
#include "QG3PlaneStoreClient.h"
#include "QG3Projectors.h"
#include "QG3Status.h"
#include "QG3Type.h"
#include "QNICoreStatus.h"
#include "QNIGeoCoord.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "QNMath.h"
#include "QNUtilException.h"
#include "QNUtilGuard.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

// Corners are inclusive, so an empty rectangle ends before it starts, while {5, 5, 5, 5} is one
// pixel.
constexpr QG3DecoderTool::Rect kEmpty{0, 1, -1, 0};
constexpr uint32_t kStripHeight = 16;

bool isEmpty(const QG3DecoderTool::Rect& r) { return r.x1 < r.x0 || r.y1 < r.y0; }

QG3DecoderTool::Rect intersect(const QG3DecoderTool::Rect& a, const QG3DecoderTool::Rect& b) {
    const QG3DecoderTool::Rect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                                 std::min(a.y1, b.y1)};
    // Rectangles that do not meet give the single value kEmpty rather than crossed corners: x 0..9
    // and 20..29 would otherwise give 20..9.
    return isEmpty(r) ? kEmpty : r;
}

}  // namespace

QG3DecoderTool::QG3DecoderTool() : QNIImageReader(true) {}

// Members are destroyed in reverse order of declaration, so m_decodeBase would go before the
// m_decoder that was created on it. Ending and dropping the decoder first keeps its base alive for
// as long as it is needed.
QG3DecoderTool::~QG3DecoderTool() { discardRead(); }

int QG3DecoderTool::getDefaultNumThreads() {
    // The local static is initialised once, even when several threads make the first call
    // together.
    static const int threads = std::max(1, tbb::info::default_concurrency());
    return threads;
}

QNStatus QG3DecoderTool::init(const QG3PlaneSource* planeSource, QG3PlaneStoreClient* client,
                              int numThreads) {
    m_planeSource = planeSource;
    // Ownership is taken before the check, so the client is deleted with the tool even when init
    // fails. The plane source is only pointed to and must outlive the tool's use of it.
    m_client.reset(client);
    if (!m_planeSource || !m_client) return QN_STS_QG3_OUT_OF_MEMORY;
    m_numThreads = numThreads < 1 ? getDefaultNumThreads() : numThreads;
    QNStatus status = QNIImageReader::init(nullptr);
    if (status == QN_STS_SUCCESS) status = setupImage();
    if (status != QN_STS_SUCCESS) return status;
    const QG3ImageInfo& info = getImageInfo();
    m_numLevels = info.getNumLevels();
    if (info.getVariantCode() != 0 || info.getBoundaryCondition() != 0) {
        return QNUtilStatusData::refuse(
            QN_STS_QG3_BAD_ARGUMENT,
            "header packet of image %u: boundary condition %u and variant %u, may both be 0 only",
            unsigned(info.getImageNumber()), unsigned(info.getBoundaryCondition()),
            unsigned(info.getVariantCode()));
    }
    return QN_STS_SUCCESS;
}

QNStatus QG3DecoderTool::setupImage() {
    const QG3ImageInfo& info = getImageInfo();
    const QG3ImageSource& source = m_planeSource->getImageSource();
    QNStatus status = setDimensions(info.getWidth(), info.getHeight());
    if (status != QN_STS_SUCCESS) return status;
    const QNIColorSpace space = QG3Type::toSDK(info.getColorSpace());
    if (space == QNIColorSpace::NONE) return QN_STS_UNSUPPORTED_COLORSPACE;
    const QNIDataType type = QG3Type::toSDK(info.getDataType());
    if (type == QNIDataType::NONE) return QN_STS_UNSUPPORTED_DATATYPE;
    const bool isFloat = type == QNIDataType::FLOAT32;
    // Float samples are minimum + step × coefficient; without the steps nothing can be given.
    if (isFloat && !info.getQuantizationInfo()) return QN_STS_QG3_FP_NEEDS_QUANTIZATION;
    const QNIPixel pixel(space, info.getNumBands(), type);
    status = setPixelProps(pixel);
    if (status != QN_STS_SUCCESS) return status;

    if (source.getBackgroundPixel()) {
        status = setBackgroundPixel(source.getBackgroundPixel());
        if (status != QN_STS_SUCCESS) return status;
    }
    if (source.getNoDataPixel()) {
        status = setNoDataPixel(source.getNoDataPixel());
        if (status != QN_STS_SUCCESS) return status;
    }
    if (source.hasGeoData()) {
        QNIGeoCoord geo;
        source.setupGeoCoord(geo);
        status = setGeoCoord(geo);
    } else {
        status = setDefaultGeoCoord(*this);
    }
    if (status != QN_STS_SUCCESS) return status;

    QNIPixel minimum(pixel), maximum(pixel);
    for (uint16_t b = 0; b < info.getNumBands(); ++b) {
        double lo = info.getDynamicRangeMin(), hi = info.getDynamicRangeMax();
        if (isFloat) {
            const QuantizationInfo& q = info.getQuantizationInfo()[b];
            // The stored range is in coefficient units, so float bands scale it by their own
            // minimum and step: 0..255 with minimum 10 and step 0.5 becomes 10..137.5.
            lo = double(q.minimum) + double(q.step) * lo;
            hi = double(q.minimum) + double(q.step) * hi;
        }
        minimum.getSample(b).setValueFromDouble(lo);
        maximum.getSample(b).setValueFromDouble(hi);
    }
    status = setDynamicRange(minimum, maximum);
    if (status != QN_STS_SUCCESS) return status;
    // The smallest magnification belongs to the highest level, the largest to level -127, which is
    // also the lowest level decodeBegin accepts.
    status = setMagnification(QNMath::levelToMag(source.getNumLevels()), QNMath::levelToMag(-127));
    if (status != QN_STS_SUCCESS) return status;
    return setStripHeight(kStripHeight);
}

const QG3ImageInfo& QG3DecoderTool::getImageInfo() const { return m_planeSource->getImageInfo(); }

const char* QG3DecoderTool::getSourceName() const {
    return m_planeSource ? m_planeSource->getContainer().getSourceName() : nullptr;
}

QNStatus QG3DecoderTool::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (!(mag >= getMinMagnification() && mag <= getMaxMagnification()))
        return QN_STS_SCENE_MAG_OUT_OF_RANGE;
    return getDimsAtLevel(int8_t(QNMath::magToLevel(mag)), width, height);
}

QNStatus QG3DecoderTool::projectToScale(const Rect& rect, int8_t level, Rect& out) const {
    return m_planeSource->getImageSource().projectToScale(rect, level, out);
}

QNStatus QG3DecoderTool::getDimsAtLevel(int8_t level, uint32_t& width, uint32_t& height) const {
    return m_planeSource->getImageSource().getDimsAtLevel(level, width, height);
}

// Drops the end status: the callers are starting a new read, already returning an error, or being
// destroyed. The decode base stays.
void QG3DecoderTool::discardRead() {
    if (m_decoder) m_decoder->end();
    m_decoder.reset();
}

QNStatus QG3DecoderTool::decodeBegin(const QNIPixel& pixel, const QNIScene& scene) {
    if (!m_planeSource || !m_client) return QN_STS_QG3_BAD_CONTEXT;
    const QG3ImageInfo& info = getImageInfo();
    const int sceneLevel = QNMath::magToLevel(scene.getMag());
    // The scene's level counts from the support's scale, the decoder's from the stored image:
    // scene level 2 with support scale 1 decodes at level 3. Both are range-checked as int before
    // they are narrowed to int8_t.
    const int decodeLevel = sceneLevel + info.getSupportScale();
    if (decodeLevel > int(m_numLevels) || sceneLevel < -127 || decodeLevel < -127)
        return QN_STS_QG3_BAD_ARGUMENT;
    m_sceneLevel = int8_t(sceneLevel);
    m_decodeLevel = int8_t(decodeLevel);

    QNIGeomDim<int> dims;
    QNStatus status = QG3Projectors::projectImageDims({int(info.getWidth()), int(info.getHeight())},
                                                      m_decodeLevel, dims);
    if (status != QN_STS_SUCCESS) return status;
    Rect support = kEmpty;
    status = QG3Projectors::projectVirtualSupportNew(info.getSupportRect(), m_sceneLevel,
                                                     info.getSupportRect(), 0, support);
    if (status != QN_STS_SUCCESS) return status;

    const int64_t sx0 = scene.getUpperLeftCol(), sy0 = scene.getUpperLeftRow();
    const int64_t sx1 = sx0 + int64_t(scene.getNumCols()) - 1;
    const int64_t sy1 = sy0 + int64_t(scene.getNumRows()) - 1;
    // Scene coordinates start at the support's upper left corner, the decoder's at that of the
    // whole image. With a support of x 100..499, a scene of columns -10..39 shifts to 90..139. The
    // sums are made in 64 bits and checked, as they may leave the int range.
    const int64_t shift[4] = {sx0 + support.x0, sy0 + support.y0, sx1 + support.x0,
                              sy1 + support.y0};
    for (int64_t v : shift) {
        if (v < INT32_MIN || v > INT32_MAX) return QN_STS_QG3_BAD_ARGUMENT;
    }
    m_scene = {int(sx0), int(sy0), int(sx1), int(sy1)};
    m_shiftedScene = {int(shift[0]), int(shift[1]), int(shift[2]), int(shift[3])};
    // Only the part inside the support is decoded: 90..139 from the example above is cut to
    // 100..139.
    m_clip = intersect(m_shiftedScene, support);
    if (isEmpty(m_clip) || m_clip.x1 >= dims.width || m_clip.y1 >= dims.height)
        return QN_STS_QG3_BAD_ARGUMENT;

    status = qnUtilGuarded(
        [&]() -> QNStatus {
            QG3ComponentSet& components = m_client->getComponents();
            components.clearAll();
            for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
                const uint16_t source = pixel.getSample(b).getSourceBandIndex();
                if (source >= info.getNumBands()) return QN_STS_QG3_BAD_BAND_SELECTION;
                components.set(source);
            }
            // Two pixel bands with the same source set one component, so sources 0, 0 and 2 select
            // two components for three bands and are refused.
            if (components.getNumSelected() < pixel.getNumBands())
                return QN_STS_QG3_BAD_BAND_SELECTION;

            // The old decoder must go before its decode base is restarted or replaced below.
            discardRead();
            // The base of the last read, with its arena, serves the same bands again.
            if (m_decodeBase && m_decodeBase->servesSelection(components)) {
                m_decodeBase->beginRead(getInterruptDelegate());
            } else {
                m_decodeBase.reset();
                m_decodeBase.reset(new (std::nothrow) DecodeBase(
                    info, *m_client, getInterruptDelegate(), m_numThreads));
                if (!m_decodeBase) return QN_STS_QG3_OUT_OF_MEMORY;
                status = m_decodeBase->getConstructionStatus();
                if (status != QN_STS_SUCCESS) {
                    // A base that failed to construct must not stay, or the next read of the same
                    // bands could take it up again.
                    m_decodeBase.reset();
                    return status;
                }
            }
            return QN_STS_SUCCESS;
        },
        QN_STS_QG3_UNHANDLED_EXCEPTION, QN_STS_QG3_OUT_OF_MEMORY);
    if (status != QN_STS_SUCCESS) return status;

    // Levels left between the deepest stored level and the wanted one: 5 stored levels at decode
    // level 3 leave 2. A negative decode level adds to the count, so 200 levels at -100 give 300,
    // beyond the uint8_t argument and refused below.
    const int levels = int(m_numLevels) - decodeLevel;
    m_decoder.reset(PipelinedWaveletDecoder::create(m_clip, uint8_t(levels), uint32_t(dims.height),
                                                    uint32_t(dims.width), pixel.getNumBands(),
                                                    uint8_t(m_decodeLevel), *m_decodeBase));
    if (!m_decoder || levels > 255) {
        m_decoder.reset();
        return QN_STS_QG3_BAD_ARGUMENT;
    }
    // The range goes in as stored, without the float scaling setupImage applies to the published
    // one.
    status = m_decoder->begin(kStripHeight, info.getDynamicRangeMin(), info.getDynamicRangeMax());
    if (status != QN_STS_SUCCESS) {
        discardRead();
        return status;
    }
    // The clip again in scene coordinates, which decodeStrip compares strips with: 100..139 in a
    // scene shifted to start at 90 becomes 10..49.
    m_relativeClip = {m_clip.x0 - m_shiftedScene.x0, m_clip.y0 - m_shiftedScene.y0,
                      m_clip.x1 - m_shiftedScene.x0, m_clip.y1 - m_shiftedScene.y0};
    // Rounds up, the corners being inclusive: rows 0..15 make (15 + 16) / 16 = 1 strip, rows 0..16
    // make 2.
    m_numStrips = uint32_t((m_relativeClip.y1 - m_relativeClip.y0 + kStripHeight) / kStripHeight);
    m_stripCounter = 0;
    return QN_STS_SUCCESS;
}

// The strip's rows are taken from the strip scene, so strips of any height line up with the
// scene; the part of the scene outside the support is left as the caller filled it.
QNStatus QG3DecoderTool::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    if (!m_decoder) return QN_STS_QG3_BAD_CONTEXT;
    const int64_t top = int64_t(stripScene.getUpperLeftRow()) - m_scene.y0;
    const int64_t bottom = top + int64_t(stripScene.getNumRows()) - 1;
    // Cuts the strip to the decoded rows. With a relative clip from row 10 and a scene shifted to
    // row 90, a strip of rows 0..15 gives first 10 and last 15: a window of 6 rows at buffer row
    // 10, filled from rows 100..105 of the level. A strip wholly outside the clip succeeds without
    // calling the decoder.
    const int64_t first = std::max<int64_t>(top, m_relativeClip.y0);
    const int64_t last = std::min<int64_t>(bottom, m_relativeClip.y1);
    if (first <= last) {
        QNISceneBuffer window;
        QNStatus status = window.initialize(
            buffer, uint32_t(m_relativeClip.x0), uint32_t(first - top),
            uint32_t(m_relativeClip.x1 - m_relativeClip.x0 + 1), uint32_t(last - first + 1));
        if (status == QN_STS_SUCCESS) {
            const Rect rows{m_clip.x0, int(first + m_shiftedScene.y0), m_clip.x1,
                            int(last + m_shiftedScene.y0)};
            status = m_decoder->decodeStrip(rows, window);
        }
        if (status != QN_STS_SUCCESS) {
            // A failed strip ends the read, so further strips get QN_STS_QG3_BAD_CONTEXT until a
            // new decodeBegin.
            discardRead();
            return status;
        }
    }
    ++m_stripCounter;
    return QN_STS_SUCCESS;
}

QNStatus QG3DecoderTool::decodeEnd() {
    QNStatus status = QN_STS_SUCCESS;
    if (m_decoder) status = m_decoder->end();
    // The decoder goes even when its end failed, and before the base it works on releases its
    // buffers.
    m_decoder.reset();
    if (status != QN_STS_SUCCESS) return status;
    // A reader waits open in the image cache between reads: it keeps no coefficient rows.
    if (m_decodeBase) m_decodeBase->releaseBuffers();
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
