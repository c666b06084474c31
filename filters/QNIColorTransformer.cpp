/*
 * Converts images between grayscale, RGB, CMYK and RGBK, band by band, while alpha and further
 * bands pass through unchanged. The arithmetic sits in one per-pixel loop, reached through
 * transformBands both by image strips and by single pixels such as the background, so the two
 * agree. Initialization fixes the output pixel, its range and the special pixels. After that,
 * decodeBegin works out which bands to compute and which to read, decodeStrip reads and converts
 * by that plan, and decodeEnd drops it. When nothing would change, the filter marks itself as an
 * identity and hands reads straight to the previous stage.
 */
#include "QNIColorTransformer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#include "QNIFilterDataTypes.h"
#include "QNIInsertFilter.h"
#include "QNIMakeNoThrow.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataTag.h"
#include "QNIModificationFlags.h"
#include "QNISceneBuffer.h"
#include "QNISceneBufferAcc.h"
#include "QNIUtils.h"
#include "QNUtilException.h"
#include "QNUtilGuard.h"

namespace Quenlo {

namespace {

// Selects the formula convertRows runs. CMYK_RGB_INK_PRODUCT does not come from pairOf:
// transformBands puts it in place of CMYK_RGB when the caller's rule asks for it.
enum class Pair {
    COPY,
    GRAY_RGB,
    GRAY_CMYK,
    RGB_GRAY,
    RGB_CMYK,
    CMYK_GRAY,
    CMYK_RGB,
    CMYK_RGB_INK_PRODUCT,
    CMYK_RGBK,
    NONE
};

QNIColorSpace colourOnly(QNIColorSpace space) { return QNIUtils::getColorSpaceWithoutAlpha(space); }

// Alpha is left out of this count, so band number colourBands(space) is the first one that is
// copied instead of computed.
uint16_t colourBands(QNIColorSpace space) {
    return QNIUtils::getMinNumSamplesPerPixel(colourOnly(space));
}

// Counts from the space as given, so an alpha band it names is included. The decode plan splits
// bands at this number, whereas the arithmetic splits them at colourBands.
uint16_t leadingBands(QNIColorSpace space) { return QNIUtils::getMinNumSamplesPerPixel(space); }

// Alpha is stripped before comparing, so two spaces that differ in alpha alone give COPY. The
// table is not symmetric: RGBK is reached from CMYK, but nothing leads from RGBK to another space.
Pair pairOf(QNIColorSpace src, QNIColorSpace dst) {
    using CS = QNIColorSpace;
    src = colourOnly(src);
    dst = colourOnly(dst);
    if (src == dst) return Pair::COPY;
    if (src == CS::GRAYSCALE && dst == CS::RGB) return Pair::GRAY_RGB;
    if (src == CS::GRAYSCALE && dst == CS::CMYK) return Pair::GRAY_CMYK;
    if (src == CS::RGB && dst == CS::GRAYSCALE) return Pair::RGB_GRAY;
    if (src == CS::RGB && dst == CS::CMYK) return Pair::RGB_CMYK;
    if (src == CS::CMYK && dst == CS::GRAYSCALE) return Pair::CMYK_GRAY;
    if (src == CS::CMYK && dst == CS::RGB) return Pair::CMYK_RGB;
    if (src == CS::CMYK && dst == CS::RGBK) return Pair::CMYK_RGBK;
    return Pair::NONE;
}

// Must name the same types as the constexpr test in transformBands. A type accepted here alone
// would pass the checks and leave its colour bands unwritten.
bool isConvertedType(QNIDataType type) {
    return type == QNIDataType::UINT8 || type == QNIDataType::UINT16 ||
           type == QNIDataType::FLOAT32;
}

// Integer samples range over their type, floating-point ones over 0 to 1.
template <typename T>
constexpr float maxOf() {
    if constexpr (std::is_floating_point_v<T>) {
        return 1.0f;
    } else {
        return float(std::numeric_limits<T>::max());
    }
}

// A result of the single-precision formulas: rounded half up and clamped for integers, kept as
// it is for floating point.
template <typename T>
T storeRounded(float v) {
    if constexpr (std::is_floating_point_v<T>) {
        return T(v);
    } else {
        // The half is added in double precision: in single precision a value just below 0.5 would
        // round up to 1 in the sum. 254.5 becomes 255, 254.4 becomes 254.
        const double r = std::floor(double(v) + 0.5);
        // Written as a negation so that NaN also ends up as 0. Both ends are handled before the
        // cast because converting an out-of-range value to an integer is undefined.
        if (!(r > 0)) return T(0);
        return r >= double(maxOf<T>()) ? std::numeric_limits<T>::max() : T(r);
    }
}

// The weights add up to 1, so equal components keep their value. For 200, 100 and 50 the result is
// 60 + 60 + 5 = 125.
constexpr float kW1 = 0.3f, kW2 = 0.6f, kW3 = 0.1f;

float weighted(float a, float b, float c) { return (kW1 * a + kW2 * b) + kW3 * c; }

// Colour planes of in and out must be separate memory, because some cases write an output band
// before they have read every input: GRAY_CMYK clears out[0] and then reads in[0]. copyBands
// matters to COPY alone.
template <typename T>
void convertRows(Pair pair, QNISceneBufferAcc<T>& out, const QNISceneBufferAcc<T>& in,
                 uint32_t cols, uint32_t rows, uint16_t copyBands) {
    constexpr float MAX = maxOf<T>();
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            switch (pair) {
                case Pair::COPY:
                    for (uint16_t b = 0; b < copyBands; ++b) out[b][r][c] = in[b][r][c];
                    break;
                case Pair::GRAY_RGB: {
                    const T g = in[0][r][c];
                    out[0][r][c] = out[1][r][c] = out[2][r][c] = g;
                    break;
                }
                case Pair::GRAY_CMYK:
                    out[0][r][c] = out[1][r][c] = out[2][r][c] = T(0);
                    // Gray goes entirely into the black band: 8-bit gray 200 gives K 55. The
                    // difference of two integers is exact in a float here, so no rounding is
                    // needed.
                    out[3][r][c] = T(MAX - float(in[0][r][c]));
                    break;
                case Pair::RGB_GRAY:
                    out[0][r][c] = storeRounded<T>(
                        weighted(float(in[0][r][c]), float(in[1][r][c]), float(in[2][r][c])));
                    break;
                case Pair::RGB_CMYK: {
                    const float cr = MAX - float(in[0][r][c]);
                    const float cg = MAX - float(in[1][r][c]);
                    const float cb = MAX - float(in[2][r][c]);
                    // Black is the part the three complements share, and it is taken out of each.
                    // RGB 200, 100, 50 has complements 55, 155, 205, hence K 55 and CMY 0, 100,
                    // 150.
                    const float k = std::min(cr, std::min(cg, cb));
                    out[0][r][c] = T(cr - k);
                    out[1][r][c] = T(cg - k);
                    out[2][r][c] = T(cb - k);
                    out[3][r][c] = T(k);
                    break;
                }
                case Pair::CMYK_GRAY: {
                    const float k = float(in[3][r][c]);
                    const float ink =
                        weighted(float(in[0][r][c]), float(in[1][r][c]), float(in[2][r][c]));
                    // Without black this is MAX minus the weighted ink; black lowers the factor on
                    // the ink from 1 towards one half. With K 51 and ink 100 in 8 bits: 204 - 1.8
                    // x 100 x 0.5 = 114. Integer results below 0 are clamped by storeRounded.
                    out[0][r][c] = storeRounded<T>((MAX - k) - (2.0f - k / MAX) * ink * 0.5f);
                    break;
                }
                case Pair::CMYK_RGB: {
                    const float k = float(in[3][r][c]);
                    for (uint16_t b = 0; b < 3; ++b) {
                        const float v = float(in[b][r][c]);
                        // The mean of two estimates, one averaging ink and black, the other
                        // letting black scale the ink down. For ink 100 and K 51 in 8 bits they
                        // are 179.5 and 124, giving 151.75, stored as 152. Pure black without ink
                        // comes out as 64, not 0.
                        out[b][r][c] = storeRounded<T>(0.5f * (MAX - (v + k) * 0.5f) +
                                                       0.5f * (MAX - (v * (1.0f - k / MAX) + k)));
                    }
                    break;
                }
                case Pair::CMYK_RGB_INK_PRODUCT: {
                    const float light = MAX - float(in[3][r][c]);
                    for (uint16_t b = 0; b < 3; ++b) {
                        // The light left by the ink times the light left by black: ink 100 and K
                        // 51 give 155 x 204 / 255 = 124. Full black gives 0 whatever the ink.
                        out[b][r][c] = storeRounded<T>((MAX - float(in[b][r][c])) * light / MAX);
                    }
                    break;
                }
                case Pair::CMYK_RGBK: {
                    const float k = float(in[3][r][c]);
                    for (uint16_t b = 0; b < 3; ++b) {
                        // Ink and black are averaged and inverted: C 100, M 60, Y 20 with K 51
                        // become 180, 200 and 220.
                        out[b][r][c] = storeRounded<T>(MAX - (float(in[b][r][c]) + k) * 0.5f);
                    }
                    // The fourth band is the smallest of C, M and Y (20 for 100, 60, 20), not the
                    // source's K, which has already gone into the other three.
                    out[3][r][c] = storeRounded<T>(
                        float(std::min(in[0][r][c], std::min(in[1][r][c], in[2][r][c]))));
                    break;
                }
                case Pair::NONE:
                    break;
            }
        }
    }
}

template <typename T>
void allocOrThrow(QNISceneBufferAcc<T>& acc) {
    // A nonzero status becomes an exception that carries it.
    if (const QNStatus status = acc.alloc()) throw QNUtilException(status);
}

}  // namespace

// Null when memory runs out; push turns that into a status.
QNIColorTransformer* QNIColorTransformer::create() {
    return new (std::nothrow) QNIColorTransformer();
}

QNIColorTransformer::~QNIColorTransformer() = default;

// Both pixels need the same data type and the same number of bands after their colours, since
// those are matched one to one and copied. An RGB pixel with alpha (4 bands) therefore fits CMYK
// with alpha (5 bands), but not CMYK with 4.
bool QNIColorTransformer::isSupportedTransform(const QNIPixel& src, const QNIPixel& dst) {
    if (pairOf(src.getColorSpace(), dst.getColorSpace()) == Pair::NONE) return false;
    const QNIDataType type = src.getDataType();
    if (type != dst.getDataType() || !isConvertedType(type)) return false;
    const int srcFurther = int(src.getNumBands()) - colourBands(src.getColorSpace());
    const int dstFurther = int(dst.getNumBands()) - colourBands(dst.getColorSpace());
    return srcFurther >= 0 && srcFurther == dstFurther;
}

// Support is checked before init, so an unsupported request fails before the stage is attached.
QNStatus QNIColorTransformer::initialize(QNIImageStage* stage, const QNIPixel& wanted,
                                         CMYKToRGB rule) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    m_rule = rule;
    if (getPreviousStage() != nullptr) return QN_STS_BAD_CONTEXT;
    const QNIPixel& props = stage->getPixelProps();
    if (!isSupportedTransform(props, wanted)) return QN_STS_FILTER_UNSUPPORTED_COLORSPACE_TRANSFORM;
    QNStatus status = init(stage);
    if (status == QN_STS_SUCCESS) status = createMetadata(&stage->getMetadata());
    if (status != QN_STS_SUCCESS) return status;
    QNIColorSpace target = wanted.getColorSpace();
    // The alpha band is copied without arithmetic, so the result takes its alpha description from
    // the stage and not from the wanted pixel.
    if (props.hasAlphaBand() && wanted.hasAlphaBand()) {
        target = QNIUtils::mergeAlpha(target, props.getColorSpace());
    }
    bool identity = false;
    status = qnUtilGuarded(
        [&]() -> QNStatus {
            // Nothing to convert: the stage's pixel, ranges and special pixels are taken over as
            // they are, and m_isIdentity makes the decode methods and getModifications defer to
            // the previous stage.
            if (props.getNumBands() == wanted.getNumBands() && target == props.getColorSpace()) {
                identity = m_isIdentity = true;
                status = setPixelProps(props);
                if (status == QN_STS_SUCCESS) {
                    status =
                        setDynamicRange(stage->getMinDynamicRange(), stage->getMaxDynamicRange());
                }
                if (status == QN_STS_SUCCESS)
                    status = setBackgroundPixel(stage->getBackgroundPixel());
                if (status == QN_STS_SUCCESS) status = setNoDataPixel(stage->getNoDataPixel());
                return status;
            }
            status = setPixelProps(QNIPixel(target, wanted.getNumBands(), props.getDataType()));
            // The special pixels go through the same formulas and rule as the image, so a source
            // pixel equal to the no-data value still equals it after conversion. A stage without
            // one leaves it unset here.
            for (const auto& [source, setter] :
                 {std::pair{stage->getBackgroundPixel(), &QNIColorTransformer::setBackgroundPixel},
                  std::pair{stage->getNoDataPixel(), &QNIColorTransformer::setNoDataPixel}}) {
                if (status != QN_STS_SUCCESS || source == nullptr) continue;
                QNIPixel converted(getPixelProps());
                status = transformPixel(converted, *source, m_rule);
                if (status == QN_STS_SUCCESS) status = (this->*setter)(&converted);
            }
            // Must follow setPixelProps, because setUpRange sizes the ranges by this filter's own
            // pixel.
            if (status == QN_STS_SUCCESS) status = setUpRange(*stage);
            return status;
        },
        QN_STS_FAILURE);
    // The profile describes the samples before conversion and would be wrong for the new space; an
    // identity keeps it.
    if (status == QN_STS_SUCCESS && !identity) m_metadata->remove(QNI_TAG_ICC_Profile);
    return status;
}

// New colour bands take the range of the same band, else of band 0; the bands after them
// (alpha first) that of the band they pass through from.
QNStatus QNIColorTransformer::setUpRange(const QNIImageStage& stage) {
    const QNIPixel& props = getPixelProps();
    const QNIPixel& stageProps = stage.getPixelProps();
    QNIPixel minimum(props);
    QNIPixel maximum(props);
    // Starting values for a band whose source does not exist; the loop overwrites the others.
    minimum.setSampleValuesToMin();
    maximum.setSampleValuesToMax();
    const uint16_t colours = colourBands(props.getColorSpace());
    const uint16_t stageColours = colourBands(stageProps.getColorSpace());
    for (uint16_t t = 0; t < props.getNumBands(); ++t) {
        // From gray with alpha to RGB with alpha, bands 0 to 2 take the range of band 0, and band
        // 3 takes that of 3 - 3 + 1 = 1, the alpha.
        const uint16_t from =
            t < colours ? (t < stageColours ? t : 0) : uint16_t(t - colours + stageColours);
        if (from >= stageProps.getNumBands()) continue;
        minimum.getSample(t).setValueAddr(
            stage.getMinDynamicRange().getSample(from).getValueAddr());
        maximum.getSample(t).setValueAddr(
            stage.getMaxDynamicRange().getSample(from).getValueAddr());
    }
    return setDynamicRange(minimum, maximum);
}

// Wraps the samples of each pixel as the planes of a 1 x 1 buffer, so results are written directly
// into out and come from the same code as image strips.
QNStatus QNIColorTransformer::transformPixel(QNIPixel& out, const QNIPixel& in, CMYKToRGB rule) {
    return qnUtilGuarded(
        [&] {
            std::vector<void*> inPlanes = qniSamplePlanes(in);
            std::vector<void*> outPlanes = qniSamplePlanes(out);
            QNISceneBuffer src(in, 1, 1, inPlanes.data(), 1);
            QNISceneBuffer dst(out, 1, 1, outPlanes.data(), 1);
            return transformBands(dst, out.getColorSpace(), src, in.getColorSpace(), rule);
        },
        QN_STS_FAILURE);
}

QNStatus QNIColorTransformer::transformBuffer(QNISceneBuffer& dst, const QNISceneBuffer& src) {
    return transformBands(dst, dst.getPixelProps().getColorSpace(), src,
                          src.getPixelProps().getColorSpace(), CMYKToRGB::Blend);
}

// The spaces are passed apart from the buffers: decodeStrip hands in those of the two stages,
// while its buffers hold a selection of bands. Only the area common to both buffers is converted.
QNStatus QNIColorTransformer::transformBands(QNISceneBuffer& dst, QNIColorSpace dstSpace,
                                             const QNISceneBuffer& src, QNIColorSpace srcSpace,
                                             CMYKToRGB rule) {
    const QNIDataType type = dst.getPixelProps().getDataType();
    if (!isConvertedType(type) || src.getPixelProps().getDataType() != type) {
        return QN_STS_FILTER_UNSUPPORTED_DATATYPE;
    }
    Pair pair = pairOf(srcSpace, dstSpace);
    // The rule affects CMYK to RGB alone; the other pairs have one formula each.
    if (pair == Pair::CMYK_RGB && rule == CMYKToRGB::InkProduct) pair = Pair::CMYK_RGB_INK_PRODUCT;
    const uint16_t srcColours = colourBands(srcSpace);
    const uint16_t dstColours = colourBands(dstSpace);
    if (pair == Pair::NONE || src.getNumBands() < srcColours || dst.getNumBands() < dstColours) {
        return QN_STS_FILTER_UNSUPPORTED_COLORSPACE_TRANSFORM;
    }
    const uint32_t cols = std::min(dst.getNumCols(), src.getNumCols());
    const uint32_t rows = std::min(dst.getNumRows(), src.getNumRows());
    const QNStatus status = qniFilterDispatch(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t> ||
                      std::is_same_v<T, float>) {
            QNISceneBufferAcc<T> in(src);
            QNISceneBufferAcc<T> out(dst);
            allocOrThrow(in);
            allocOrThrow(out);
            convertRows<T>(pair, out, in, cols, rows, std::min(srcColours, dstColours));
        }
        return QN_STS_SUCCESS;
    });
    if (status != QN_STS_SUCCESS) return status;
    const size_t bytes = size_t(cols) * QNIUtils::getNumBytes(type);
    // Bands after the colours are paired in order until either side runs out: from gray to RGB,
    // source band 1 goes to band 3.
    for (uint16_t s = srcColours, d = dstColours; s < src.getNumBands() && d < dst.getNumBands();
         ++s, ++d) {
        // decodeStrip lets both sides share a plane for bands that pass through. They are already
        // in place, and memcpy must not be given overlapping memory.
        if (src.getBandData(s) == dst.getBandData(d)) continue;
        for (uint32_t r = 0; r < rows; ++r) {
            std::memcpy(dst.getSample(0, r, d), src.getSample(0, r, s), bytes);
        }
    }
    return QN_STS_SUCCESS;
}

// A pair that cannot be converted is not an error: the stage stays as it was and the result is
// success, so a caller that depends on the space has to check the stage afterwards.
QNStatus QNIColorTransformer::push(QNIImageStage*& stage, const QNIPixel& wanted, CMYKToRGB rule) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    const QNIPixel& props = stage->getPixelProps();
    if (colourOnly(props.getColorSpace()) == colourOnly(wanted.getColorSpace()) ||
        !isSupportedTransform(props, wanted)) {
        return QN_STS_SUCCESS;
    }
    QNIColorTransformer* filter = create();
    if (filter == nullptr) return QN_STS_OUT_OF_MEMORY;
    return qniInsertFilter(stage, filter, filter->initialize(stage, wanted, rule));
}

QNStatus QNIColorTransformer::push(QNIImageStage*& stage, QNIColorSpace colorSpace,
                                   CMYKToRGB rule) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    const QNIPixel& props = stage->getPixelProps();
    const QNIColorSpace target = QNIUtils::mergeAlpha(colorSpace, props.getColorSpace());
    if (target == props.getColorSpace()) return QN_STS_SUCCESS;
    // Bands beyond colour and alpha are kept. RGB with alpha and one more band (5) asked for as
    // CMYK has 1 further band, so the wanted pixel has 5 + 1 = 6.
    const int further = int(props.getNumBands()) - leadingBands(props.getColorSpace());
    if (further < 0) return QN_STS_SUCCESS;
    // Building the pixel may throw, and this method reports failures as a status.
    try {
        return push(stage,
                    QNIPixel(target, uint16_t(leadingBands(target) + further), props.getDataType()),
                    rule);
    } catch (const QNUtilException& e) {
        return e.status;
    }
}

uint32_t QNIColorTransformer::getModifications(const QNIScene& scene) const {
    uint32_t flags = getPreviousStage()->getModifications(scene);
    if (m_isIdentity) return flags;
    flags |= QNI_MOD_TRANSFORMED_COLORSPACE;
    // The previous stage's statement about its alpha has no meaning once the output has no alpha
    // band.
    if (!getPixelProps().hasAlphaBand()) flags &= ~QNI_MOD_OPAQUE_ALPHA;
    return flags;
}

QNStatus QNIColorTransformer::getMetadataBlob(const char* type, QNIOStreamPtr& stream) const {
    if (type && std::strcmp(type, "iccprofile") == 0) {
        // Success with a null stream means no profile, in step with hasMetadataBlob; the previous
        // stage's profile is not passed on.
        stream = nullptr;
        return QN_STS_SUCCESS;
    }
    return QNIImageFilter::getMetadataBlob(type, stream);
}

bool QNIColorTransformer::hasMetadataBlob(const char* type) const {
    if (type && std::strcmp(type, "iccprofile") == 0) return false;
    return QNIImageFilter::hasMetadataBlob(type);
}

// Plans the decode. m_outputPixel lists the bands to produce and m_sourcePixel those to read; both
// stay until decodeEnd because decodeStrip needs them. F and P are the leading bands, alpha
// included, of the output and of the previous stage.
QNStatus QNIColorTransformer::decodeBegin(const QNIPixel& pixel, const QNIScene& scene) {
    QNIImageStage* previous = getPreviousStage();
    if (m_isIdentity) return previous->readBegin(pixel, scene);
    const uint16_t F = leadingBands(getPixelProps().getColorSpace());
    const uint16_t P = leadingBands(previous->getPixelProps().getColorSpace());
    const uint16_t n = pixel.getNumBands();
    bool leading = false;
    // True when the request begins with bands 0 to F - 1 in order, so its own order can serve as
    // the output order.
    bool inOrder = n >= F;
    for (uint16_t i = 0; i < n; ++i) {
        const uint16_t s = pixel.getSample(i).getSourceBandIndex();
        if (s < F) leading = true;
        if (i < F && s != i) inOrder = false;
    }
    std::vector<uint16_t> output;
    // A single colour band cannot be converted alone, so the whole leading set is planned. With F
    // 3, a request for bands 2 and 4 becomes 0, 1, 2, 4.
    if (leading && !inOrder) {
        for (uint16_t b = 0; b < F; ++b) output.push_back(b);
        for (uint16_t i = 0; i < n; ++i) {
            const uint16_t s = pixel.getSample(i).getSourceBandIndex();
            if (s >= F) output.push_back(s);
        }
    } else {
        for (uint16_t i = 0; i < n; ++i) {
            const uint16_t s = pixel.getSample(i).getSourceBandIndex();
            // A leading band repeated after the first F is not planned twice; decodeStrip then
            // rejects the repeat as a duplicate.
            if (i >= F && s < F) continue;
            output.push_back(s);
        }
    }
    std::vector<uint16_t> source;
    const size_t further = leading ? F : 0;
    if (leading) {
        // Colour results depend on several source bands, so the full leading set is read even when
        // one output band is wanted.
        for (uint16_t b = 0; b < P; ++b) source.push_back(b);
    }
    // Further bands keep their distance from the leading set: with F 3 and P 4, output band 4 is
    // read from source band 4 - 3 + 4 = 5.
    for (size_t i = further; i < output.size(); ++i) source.push_back(uint16_t(output[i] - F + P));
    m_outputPixel.reset(qniMakeNoThrow<QNIPixel>(qniSelectBands(getPixelProps(), output)));
    m_sourcePixel.reset(
        qniMakeNoThrow<QNIPixel>(qniSelectBands(previous->getPixelProps(), source)));
    m_leadingRequested = leading;
    if (!m_outputPixel || !m_sourcePixel) return QN_STS_OUT_OF_MEMORY;
    return previous->readBegin(*m_sourcePixel, scene);
}

QNStatus QNIColorTransformer::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    QNIImageStage* previous = getPreviousStage();
    if (m_isIdentity) return previous->readStrip(buffer, stripScene);
    // Without a successful decodeBegin there is no plan to follow.
    if (!m_outputPixel || !m_sourcePixel) return QN_STS_BAD_CONTEXT;
    const uint16_t F = leadingBands(getPixelProps().getColorSpace());
    const uint16_t P = leadingBands(previous->getPixelProps().getColorSpace());
    const uint32_t cols = stripScene.getNumCols();
    const uint32_t rows = stripScene.getNumRows();
    const uint32_t stride = buffer.getTotalNumCols();
    const QNIPixel& output = *m_outputPixel;

    // Finds the caller's plane for each planned band by source band index and sample size, since
    // the plan may be ordered differently from the buffer. Two buffer bands asking for the same
    // one are refused.
    std::vector<void*> outPlanes(output.getNumBands(), nullptr);
    for (uint16_t i = 0; i < buffer.getNumBands(); ++i) {
        const QNISample& wanted = buffer.getPixelProps().getSample(i);
        for (uint16_t o = 0; o < output.getNumBands(); ++o) {
            const QNISample& candidate = output.getSample(o);
            if (candidate.getSourceBandIndex() != wanted.getSourceBandIndex() ||
                candidate.getNumBytes() != wanted.getNumBytes()) {
                continue;
            }
            if (outPlanes[o]) return QN_STS_FILTER_DUPLICATE_BANDS;
            outPlanes[o] = buffer.getBandData(i);
            break;
        }
    }
    // The colour bands the caller did not ask for are computed into one plane and dropped.
    std::unique_ptr<QNISceneBuffer> scratch;
    // One shared plane is enough because output planes are written and not read back. It has the
    // caller's stride, as outSide has a single stride for all its planes.
    for (void*& plane : outPlanes) {
        if (plane) continue;
        if (!scratch) {
            scratch = std::make_unique<QNISceneBuffer>(QNIPixel(output, nullptr, 1), stride, rows);
        }
        plane = scratch->getBandData(0);
    }
    QNISceneBuffer outSide(output, cols, rows, outPlanes.data(), stride);

    std::vector<void*> srcPlanes;
    std::unique_ptr<QNISceneBuffer> leading;
    const size_t firstFurther = m_leadingRequested ? F : 0;
    if (m_leadingRequested) {
        // Source colours need planes of their own: there may be more of them than output bands,
        // and the formulas must not overwrite inputs still to be read.
        leading =
            std::make_unique<QNISceneBuffer>(QNIPixel(*m_sourcePixel, nullptr, P), stride, rows);
        for (uint16_t b = 0; b < P; ++b) srcPlanes.push_back(leading->getBandData(b));
    }
    // Further bands are read directly into the output planes, so transformBands finds them in
    // place. Their order here must match the one decodeBegin gave m_sourcePixel.
    for (size_t o = firstFurther; o < outPlanes.size(); ++o) srcPlanes.push_back(outPlanes[o]);
    QNISceneBuffer srcSide(*m_sourcePixel, cols, rows, srcPlanes.data(), stride);
    const QNStatus status = previous->readStrip(srcSide, stripScene);
    // With no leading band requested, the read has already filled the caller's planes and there is
    // nothing to compute.
    if (status != QN_STS_SUCCESS || !m_leadingRequested) return status;
    return transformBands(outSide, getPixelProps().getColorSpace(), srcSide,
                          previous->getPixelProps().getColorSpace(), m_rule);
}

QNStatus QNIColorTransformer::decodeEnd() {
    // The plan belongs to one decode; once it is gone, decodeStrip of a converting filter returns
    // QN_STS_BAD_CONTEXT until the next decodeBegin.
    m_outputPixel.reset();
    m_sourcePixel.reset();
    return getPreviousStage()->readEnd();
}

}  // namespace Quenlo
