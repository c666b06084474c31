/*
 * Appends an alpha band to what the previous stage delivers and computes its values strip by
 * strip. setMode settles the effective mode and builds m_referencePixel, which holds the pixel to
 * match or the constant alpha value, so it must follow initialize. decodeBegin then picks what to
 * read: the full pixel for comparing modes, a padded one for their clean-up variants, or just the
 * requested colour bands. decodeStrip repeats that choice and hands over to doFullDecodeModes or
 * doBandSelectedModes, so the mode has to stay the same during a read. The code takes alpha to be
 * the last band.
 */
#include "QNIAddAlphaFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#include "QNIDataTypeDispatch.h"
#include "QNIFilterStatus.h"
#include "QNIInsertFilter.h"
#include "QNIMask.h"
#include "QNIMaskSource.h"
#include "QNIModificationFlags.h"
#include "QNIUtils.h"
#include "QNUtilException.h"
#include "QNUtilGuard.h"

namespace Quenlo {

namespace {

template <typename T>
constexpr T transparentValue() {
    // Floating point needs its own branch because numeric_limits::min is the smallest positive
    // normal number there, not the low end of a range. Integers use the type's lowest value, so
    // transparent is 0 for uint8 but -128 for int8.
    if constexpr (std::is_floating_point_v<T>) {
        return T(0);
    } else {
        return std::numeric_limits<T>::min();
    }
}

template <typename T>
constexpr T opaqueValue() {
    // Floating-point alpha runs from 0 to 1, while integers go up to the type's maximum: 255 for
    // uint8, 127 for int8.
    if constexpr (std::is_floating_point_v<T>) {
        return T(1);
    } else {
        return std::numeric_limits<T>::max();
    }
}

template <typename T>
T sampleValue(const QNIPixel& pixel, uint16_t band) {
    T v;
    // Copying the bytes assumes nothing about the alignment of the sample's storage. T has to be
    // the sample's real data type, since sizeof(T) bytes are taken as a T.
    std::memcpy(&v, pixel.getSample(band).getValueAddr(), sizeof(T));
    return v;
}

template <typename T>
void fillPlane(QNISceneBuffer& buffer, uint16_t band, uint32_t cols, uint32_t rows, T value) {
    // Rows are addressed one by one because the buffer's stride may exceed cols; whatever lies to
    // the right of cols stays untouched.
    for (uint32_t r = 0; r < rows; ++r) {
        T* row = static_cast<T*>(buffer.getSample(0, r, band));
        std::fill(row, row + cols, value);
    }
}

// The previous stage's full pixel over the caller's planes for the bands it asked for and
// spare planes (the caller's stride) for the others.
struct FullPixelPlanes {
    // Owns the memory behind the planes the caller did not supply. Being declared first it is
    // destroyed last, after the view laid over it.
    std::unique_ptr<QNISceneBuffer> spare;
    std::vector<void*> planes;
    QNISceneBuffer view;
};

QNStatus makeFullPixelPlanes(const QNIPixel& full, QNISceneBuffer& caller, uint32_t cols,
                             uint32_t rows, FullPixelPlanes& out) {
    const uint16_t n = full.getNumBands();
    const uint16_t colourBands = uint16_t(caller.getNumBands() - 1);
    std::vector<uint16_t> unrequested;
    try {
        out.planes.assign(n, nullptr);
        for (uint16_t b = 0; b < n; ++b) {
            // The first caller band that fits wins. If a three-band stage is asked for bands 2, 0,
            // 2 plus alpha, plane 0 becomes caller band 1, plane 2 becomes caller band 0 and plane
            // 1 goes to the spare buffer; the second request for band 2 is left to
            // copyDuplicateBands.
            for (uint16_t i = 0; i < colourBands && !out.planes[b]; ++i) {
                // A band requested in another data type cannot be read in place, because the view
                // is described by the full pixel. It gets a spare plane and reaches the caller
                // through copyDuplicateBands.
                if (caller.getSourceBandIndex(i) == b &&
                    caller.getPixelProps().getSample(i).getDataType() ==
                        full.getSample(b).getDataType()) {
                    out.planes[b] = caller.getBandData(i);
                }
            }
            if (!out.planes[b]) unrequested.push_back(b);
        }
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    if (!unrequested.empty()) {
        // Throws QNUtilException when the planes cannot be had.
        out.spare = std::make_unique<QNISceneBuffer>(
            QNIPixel(full, unrequested.data(), uint16_t(unrequested.size())),
            caller.getTotalNumCols(), rows);
        // The spare buffer's bands follow the order of unrequested, so its band j belongs at plane
        // unrequested[j].
        for (uint16_t j = 0; j < unrequested.size(); ++j) {
            out.planes[unrequested[j]] = out.spare->getBandData(j);
        }
    }
    // One stride applies to the whole view, which is why the spare planes were allocated with the
    // caller's total column count and not with cols.
    return out.view.initialize(full, cols, rows, out.planes.data(), caller.getTotalNumCols());
}

// Caller bands asking for a band another caller band already received get a copy of it.
QNStatus copyDuplicateBands(const FullPixelPlanes& planes, QNISceneBuffer& caller) {
    // The bound leaves out the alpha band, which has no source in the previous stage.
    for (uint16_t i = 0; i + 1 < caller.getNumBands(); ++i) {
        const uint16_t b = caller.getSourceBandIndex(i);
        // Comparing plane addresses tells whether the band was read in place. A mismatch means a
        // repeated request or one in a different data type, and both are filled from the plane
        // that received the data, so the view must be filled before this runs.
        if (b < planes.planes.size() && planes.planes[b] != caller.getBandData(i)) {
            const QNStatus status = caller.importDataBand(i, planes.view, b);
            if (status != QN_STS_SUCCESS) return status;
        }
    }
    return QN_STS_SUCCESS;
}

// Modes 3, 4, 9, 10: transparent where every colour band lies within t of the reference.
template <typename T>
QNStatus markMatches(const QNISceneBuffer& view, QNISceneBuffer& out, uint16_t alphaBand,
                     uint32_t cols, uint32_t rows, const QNIPixel& reference, double threshold) {
    // Alpha starts transparent and the loops below can only raise it to opaque, so a pixel stays
    // transparent when no band objects. The order of the bands does not matter.
    fillPlane<T>(out, alphaBand, cols, rows, transparentValue<T>());
    const uint16_t n = std::min(view.getNumBands(), reference.getNumBands());
    std::vector<T> refs;
    try {
        refs.resize(n);
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    for (uint16_t b = 0; b < n; ++b) refs[b] = sampleValue<T>(reference, b);
    int64_t t = 0;
    if constexpr (std::is_integral_v<T>) {
        // Truncated toward zero; negative acts as 0, beyond the type saturates.
        const double limit = double(std::numeric_limits<T>::max());
        // For uint8 a threshold of 2.9 becomes 2, and 300 becomes 255, at which every sample
        // matches. NaN fails the comparison with 0 and leaves t at 0.
        if (threshold > 0) t = int64_t(std::min(std::trunc(threshold), limit));
    }
    const T opaque = opaqueValue<T>();
    for (uint16_t b = 0; b < n; ++b) {
        const T r = refs[b];
        for (uint32_t y = 0; y < rows; ++y) {
            const T* __restrict in = static_cast<const T*>(view.getSample(0, y, b));
            T* __restrict alpha = static_cast<T*>(out.getSample(0, y, alphaBand));
            for (uint32_t x = 0; x < cols; ++x) {
                bool match;
                if constexpr (std::is_integral_v<T>) {
                    // The subtraction is done in 64 bits because two 32-bit samples can differ by
                    // more than a signed 32-bit value holds, and unsigned samples would wrap
                    // instead of going below zero.
                    const int64_t d = int64_t(in[x]) - int64_t(r);
                    match = (d < 0 ? -d : d) <= t;
                } else {
                    match = in[x] == r;  // NaN matches nothing
                }
                if (!match) alpha[x] = opaque;
            }
        }
    }
    return QN_STS_SUCCESS;
}

// Arithmetic of the clean-up test, wide enough for the sums of nine samples.
template <typename T>
using CleanUpArithmetic =
    std::conditional_t<std::is_floating_point_v<T>, T,
                       std::conditional_t<sizeof(T) == 1, int16_t,
                                          std::conditional_t<sizeof(T) == 2, int32_t, int64_t>>>;

template <typename A>
A absolute(A v) {
    return v < 0 ? A(-v) : v;
}

template <typename A>
struct Tolerance {
    A t, half, twice;
};

template <typename A>
Tolerance<A> toleranceOf(double threshold) {
    Tolerance<A> tol{};
    if constexpr (std::is_floating_point_v<A>) {
        const A t = threshold > 0 ? A(threshold) : A(0);
        tol = {t, A(t * A(0.5)), A(t * A(2))};
    } else {
        // Twice the tolerance must still fit the arithmetic.
        const double limit = double(std::numeric_limits<A>::max() / 2);
        // With int16_t arithmetic the limit is 16383, whose double, 32766, still fits. The default
        // threshold of 3 gives t = 3, half = 1 and twice = 6, as integer division drops the
        // fraction. A threshold of 1 gives half = 0, so the d < half exit of bandSaysOpaque is
        // then out of reach.
        const A t = threshold > 0 ? A(std::min(std::trunc(threshold), limit)) : A(0);
        tol = {t, A(t / 2), A(2 * t)};
    }
    return tol;
}

// One band's verdict on a pixel: true when it says opaque. up, mid and down are the rows
// above, at and below the pixel, x the column left of it.
template <typename T, typename A>
bool bandSaysOpaque(const T* up, const T* mid, const T* down, uint32_t x, A r,
                    const Tolerance<A>& tol) {
    // The samples are widened before they are summed: nine uint8 samples can reach 2295 and nine
    // uint16 samples 589815, more than the sample type holds.
    const A nw = A(up[x]), n = A(up[x + 1]), ne = A(up[x + 2]);
    const A w = A(mid[x]), c = A(mid[x + 1]), e = A(mid[x + 2]);
    const A sw = A(down[x]), s = A(down[x + 1]), se = A(down[x + 2]);
    const A d = absolute(A(c - r));
    // Far from the reference, or very close to it, the neighbours are not consulted. For integers
    // with t = 3, a difference of 7 is opaque, 0 is transparent, and 1 to 6 go on to the window
    // test.
    if (d > tol.twice) return true;
    if (d < tol.half) return false;
    const A mean = A((nw + n + ne + w + c + e + sw + s + se) / A(9));
    const A m = absolute(A(mean - r));
    // A pixel whose neighbourhood averages out close to the reference counts as a match, even
    // though its own difference reached half the tolerance.
    if (m < tol.half) return false;
    // Sobel gradients, right minus left and bottom minus top, with the middle row or column
    // weighted twice.
    const A gx = A((ne - nw) + A(2) * (e - w) + (se - sw));
    const A gy = A((sw - nw) + A(2) * (s - n) + (se - ne));
    A g;
    if constexpr (std::is_floating_point_v<A>) {
        g = A((absolute(gx) + absolute(gy)) * A(0.125));
    } else {
        // Dividing by 8 turns the weighted sums back into a slope: where samples rise by 5 a
        // column, gx is 10 + 20 + 10 = 40, gy is 0 and g is 5.
        g = A((absolute(gx) + absolute(gy)) / A(8));
    }
    // The gradient is held against two thirds of the mean's distance from the reference, so with m
    // = 9 it takes a g of 6 or more to enter the branch below.
    const A q = A(A(2) * m / A(3));
    if (g >= q) {
        const A corners = A(nw + ne + sw + s - A(4) * c);
        if constexpr (std::is_floating_point_v<A>) {
            return corners / A(2) > A(0);
        } else {
            return corners >= A(2);
        }
    }
    // Where the gradient is weak the plain tolerance decides: with t = 3 a difference of 3 is
    // transparent and 4 is opaque.
    return d > tol.t;
}

template <typename T>
struct ERODE {
    // The transparent value is lower than the opaque one for integers and floating point alike, so
    // taking the minimum shrinks opaque areas and taking the maximum grows them.
    static T apply(T a, T b) { return b < a ? b : a; }
};

template <typename T>
struct DILATE {
    static T apply(T a, T b) { return b > a ? b : a; }
};

// Minimum (ERODE) or maximum (DILATE) of the 3x3 window clipped to the mask, band 0 of the
// source into band 0 of the destination.
template <class Op, typename T>
void doMask(const QNISceneBuffer& src, QNISceneBuffer& dst, uint32_t cols, uint32_t rows) {
    if (cols == 0 || rows == 0) return;
    std::vector<T> column;
    try {
        column.resize(cols);
    } catch (const std::bad_alloc&) {
        // No status is returned from here, so running out of memory has to leave as an exception.
        throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    }
    // Rows of src above the current one are read again after dst has been written there, so the
    // two must be different buffers.
    for (uint32_t y = 0; y < rows; ++y) {
        const T* mid = static_cast<const T*>(src.getSample(0, y, 0));
        // At the top and bottom edges mid stands in for the missing row. Minimum and maximum are
        // unaffected by a repeated value, so this gives the same result as clipping the window.
        const T* up = y > 0 ? static_cast<const T*>(src.getSample(0, y - 1, 0)) : mid;
        const T* down = y + 1 < rows ? static_cast<const T*>(src.getSample(0, y + 1, 0)) : mid;
        // The window is handled in two steps: column[x] takes the result over three rows, then the
        // next loop combines three neighbouring columns. That costs four operations a pixel
        // instead of eight.
        for (uint32_t x = 0; x < cols; ++x)
            column[x] = Op::apply(Op::apply(up[x], mid[x]), down[x]);
        T* out = static_cast<T*>(dst.getSample(0, y, 0));
        for (uint32_t x = 0; x < cols; ++x) {
            T v = column[x];
            if (x > 0) v = Op::apply(v, column[x - 1]);
            if (x + 1 < cols) v = Op::apply(v, column[x + 1]);
            out[x] = v;
        }
    }
}

// Modes 7 and 8: the tolerance test over the padded buffer, then an opening and a closing.
template <typename T>
QNStatus cleanUpAlpha(const QNISceneBuffer& padded, QNISceneBuffer& out, uint16_t alphaBand,
                      uint32_t cols, uint32_t rows, const QNIPixel& reference, double threshold) {
    using A = CleanUpArithmetic<T>;
    const QNIPixel maskPixel(QNIColorSpace::GRAYSCALE, 1, dataTypeOf<T>());
    QNISceneBuffer mask(maskPixel, cols, rows);
    // The passes below cannot work in place, so they alternate between these two buffers.
    QNISceneBuffer second(maskPixel, cols, rows);
    fillPlane<T>(mask, 0, cols, rows, transparentValue<T>());

    const uint16_t n = std::min(padded.getNumBands(), reference.getNumBands());
    std::vector<A> refs;
    try {
        refs.resize(n);
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    for (uint16_t b = 0; b < n; ++b) refs[b] = A(sampleValue<T>(reference, b));
    const Tolerance<A> tol = toleranceOf<A>(threshold);
    const T opaque = opaqueValue<T>();
    for (uint32_t y = 0; y < rows; ++y) {
        T* maskRow = static_cast<T*>(mask.getSample(0, y, 0));
        for (uint16_t b = 0; b < n; ++b) {
            // The padded buffer has a border of one pixel, so mask position (x, y) corresponds to
            // padded column x + 1 and row y + 1. For y = 0 the three rows are 0, 1 and 2.
            const T* up = static_cast<const T*>(padded.getSample(0, y, b));
            const T* mid = static_cast<const T*>(padded.getSample(0, y + 1, b));
            const T* down = static_cast<const T*>(padded.getSample(0, y + 2, b));
            for (uint32_t x = 0; x < cols; ++x) {
                // One band that says opaque settles the pixel, and the first test spares the
                // remaining bands the work.
                if (maskRow[x] != opaque && bandSaysOpaque<T, A>(up, mid, down, x, refs[b], tol)) {
                    maskRow[x] = opaque;
                }
            }
        }
    }
    // The first pair of passes removes opaque specks too small to hold the window, the second
    // closes transparent gaps of that size. An opaque pixel surrounded by transparent ones is
    // erased by the first erosion, and the dilation has nothing left to grow back. The result must
    // end up in mask, which is copied out below.
    doMask<ERODE<T>, T>(mask, second, cols, rows);
    doMask<DILATE<T>, T>(second, mask, cols, rows);
    doMask<DILATE<T>, T>(mask, second, cols, rows);
    doMask<ERODE<T>, T>(second, mask, cols, rows);
    for (uint32_t y = 0; y < rows; ++y) {
        std::memcpy(out.getSample(0, y, alphaBand), mask.getSample(0, y, 0),
                    size_t(cols) * sizeof(T));
    }
    return QN_STS_SUCCESS;
}

// Mode 11: from the type's minimum at the left edge rising by R / width a column.
template <typename T>
void writeRamp(QNISceneBuffer& out, uint16_t band, uint32_t cols, uint32_t rows) {
    // With cols of 0 the row is empty and the loop that divides by cols does not run.
    std::vector<T> row(cols);
    for (uint32_t c = 0; c < cols; ++c) {
        if constexpr (std::is_floating_point_v<T>) {
            row[c] = T(float(c) * (1.0f / float(cols)));
        } else {
            constexpr int bits = int(sizeof(T) * 8);
            const float range = bits == 32 ? 4294967296.0f : float((uint64_t(1) << bits) - 1);
            const float offset = std::is_signed_v<T> ? float(uint64_t(1) << (bits - 1)) : 0.0f;
            // For uint8 and four columns the step is 63.75, giving 0, 63, 127 and 191, so the
            // maximum itself is not reached. For int8 the offset is 128 and the conversion to the
            // unsigned type wraps: column 0 yields 128, which reads as -128, and a v of 382
            // becomes 126.
            const uint64_t v = uint64_t(int64_t(float(c) * (range / float(cols)) + offset));
            using U = std::make_unsigned_t<T>;
            row[c] = T(U(v));
        }
    }
    for (uint32_t r = 0; r < rows; ++r) {
        std::memcpy(out.getSample(0, r, band), row.data(), size_t(cols) * sizeof(T));
    }
}

}  // namespace

QNIAddAlphaFilter* QNIAddAlphaFilter::create() { return new (std::nothrow) QNIAddAlphaFilter(); }

QNIAddAlphaFilter::QNIAddAlphaFilter() = default;

QNIAddAlphaFilter::~QNIAddAlphaFilter() {
    // Balances the retain made by initialize or setMask.
    if (m_maskSource) m_maskSource->release();
    m_paddedBuffer.reset();
    m_referencePixel.reset();
}

QNIPixel QNIAddAlphaFilter::addAlphaSampleOrReturn(const QNIPixel& pixel) {
    if (pixel.hasAlphaBand()) return pixel;
    const uint16_t n = pixel.getNumBands();
    std::vector<QNISample> samples(pixel.getSamples(), pixel.getSamples() + n);
    const QNIDataType type = pixel.getDataType();
    // Alpha takes the next band index and the full width of the data type: a three-band uint16
    // pixel gets band 3 with precision 16, whatever precision its colour samples have.
    QNISample alpha(n, QNIColor::ALPHA, type);
    alpha.setPrecision(QNIUtils::getNumBytes(type) * 8u);
    samples.push_back(alpha);
    const QNIColorSpace space =
        colorSpaceFromCode(colorSpaceCode(pixel.getColorSpace()) | QNI_COLORSPACE_ALPHA_BIT);
    return QNIPixel(samples.data(), uint16_t(n + 1), space);
}

QNStatus QNIAddAlphaFilter::initialize(QNIImageStage* stage) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    if (getPreviousStage() != nullptr) return QN_STS_BAD_CONTEXT;
    // Attaching the stage comes first because setMode, called at the end, asks for the previous
    // stage.
    QNStatus status = init(stage);
    if (status != QN_STS_SUCCESS) return status;
    status = qnUtilGuarded(
        [&]() -> QNStatus {
            status = setPixelProps(addAlphaSampleOrReturn(stage->getPixelProps()));
            if (status != QN_STS_SUCCESS) return status;
            // The colour bands keep their values and range; the alpha band spans its type.
            followDynamicRange(*stage);
            // The background and no-data pixels are extended as well, so that their band count
            // agrees with this stage's pixel.
            if (const QNIPixel* background = stage->getBackgroundPixel()) {
                const QNIPixel withAlpha = addAlphaSampleOrReturn(*background);
                status = setBackgroundPixel(&withAlpha);
                if (status != QN_STS_SUCCESS) return status;
            }
            if (const QNIPixel* noData = stage->getNoDataPixel()) {
                const QNIPixel withAlpha = addAlphaSampleOrReturn(*noData);
                status = setNoDataPixel(&withAlpha);
                if (status != QN_STS_SUCCESS) return status;
            }
            return QN_STS_SUCCESS;
        },
        QN_STS_FAILURE);
    if (status != QN_STS_SUCCESS) return status;
    // The previous stage's mask is the default source for the mask modes until setMask replaces
    // it.
    m_maskSource = stage->getMask();
    if (m_maskSource) m_maskSource->retain();
    // Runs last because the reference pixel is copied from the pixel properties set above.
    return setMode(OPAQUE);
}

QNStatus QNIAddAlphaFilter::setMode(AddAlphaMode mode) {
    // The old reference is dropped before the checks, so an out-of-range mode leaves none behind
    // and doBandSelectedModes fails instead of carrying on with the former one.
    m_referencePixel.reset();
    m_cleanUp = false;
    m_mode = mode;
    if (mode < OPAQUE || mode > RAMP) return QN_STS_FAILURE;
    const QNIImageStage* previous = getPreviousStage();
    if (previous == nullptr) return QN_STS_BAD_CONTEXT;

    const QNIPixel* source = nullptr;
    switch (mode) {
        case NO_DATA:
        case NO_DATA_CLEANED:
        case NO_DATA_THRESHOLD:
            source = previous->getNoDataPixel();
            break;
        case BACKGROUND:
        case BACKGROUND_CLEANED:
        case BACKGROUND_THRESHOLD:
            source = previous->getBackgroundPixel();
            break;
        default:
            break;
    }
    const bool needsReference = mode == NO_DATA || mode == NO_DATA_CLEANED ||
                                mode == NO_DATA_THRESHOLD || mode == BACKGROUND ||
                                mode == BACKGROUND_CLEANED || mode == BACKGROUND_THRESHOLD;
    if ((needsReference && source == nullptr) ||
        ((mode == MASK || mode == MASK_FILL) && m_maskSource == nullptr)) {
        // The call still reports success, so a caller that must know about the fallback has to ask
        // getMode.
        m_mode = OPAQUE;
    }
    // For the comparing modes this is the pixel to match. Otherwise it is a copy of this stage's
    // own pixel, set to the minimum for TRANSPARENT and to the maximum for the rest, from which
    // fillAlpha takes the alpha value.
    m_referencePixel.reset(
        qniMakeNoThrow<QNIPixel>(source && m_mode != OPAQUE ? *source : getPixelProps()));
    if (!m_referencePixel) return QN_STS_OUT_OF_MEMORY;
    if (m_mode == TRANSPARENT) {
        m_referencePixel->setSampleValuesToMin();
    } else if (!(source && m_mode != OPAQUE)) {
        m_referencePixel->setSampleValuesToMax();
    }
    // Derived from m_mode and not from the argument, so a fallback to OPAQUE switches the clean-up
    // off too.
    m_cleanUp = m_mode == NO_DATA_CLEANED || m_mode == BACKGROUND_CLEANED;
    return QN_STS_SUCCESS;
}

QNStatus QNIAddAlphaFilter::setThreshold(double threshold) {
    // Stored as given; markMatches and toleranceOf limit it to what their arithmetic holds.
    m_threshold = threshold;
    return QN_STS_SUCCESS;
}

QNStatus QNIAddAlphaFilter::setMask(QNIMaskSource* mask) {
    if (mask == m_maskSource) return QN_STS_SUCCESS;
    // The new mask is retained before the old one is released, in case the old one was what kept
    // it alive.
    if (mask) mask->retain();
    if (m_maskSource) m_maskSource->release();
    m_maskSource = mask;
    return QN_STS_SUCCESS;
}

uint32_t QNIAddAlphaFilter::getModifications(const QNIScene& scene) const {
    const QNIImageStage* previous = getPreviousStage();
    uint32_t flags = previous->getModifications(scene);
    if (previous->getPixelProps().hasAlphaBand()) return flags;
    // Relies on the numeric order of the modes: the range covers 2 to 10. RAMP falls into neither
    // branch and leaves the previous stage's flags as they are.
    if (m_mode >= TRANSPARENT && m_mode <= BACKGROUND_THRESHOLD) {
        flags = (flags & ~QNI_MOD_OPAQUE_ALPHA) | QNI_MOD_INTERPRETED_ALPHA;
    } else if (m_mode == OPAQUE && (flags & QNI_MOD_INTERPRETED_ALPHA) == 0) {
        flags |= QNI_MOD_OPAQUE_ALPHA;
    }
    return flags;
}

QNStatus QNIAddAlphaFilter::push(QNIImageStage*& stage, const QNIPixel& wanted, AddAlphaMode mode) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    if (!wanted.hasAlphaBand() || stage->getPixelProps().hasAlphaBand()) return QN_STS_SUCCESS;
    QNIAddAlphaFilter* filter = create();
    if (filter == nullptr) return QN_STS_OUT_OF_MEMORY;
    QNStatus status = filter->initialize(stage);
    // initialize has left the filter in OPAQUE, and the requested mode can be set only now that
    // there is a previous stage to take a reference from.
    if (status == QN_STS_SUCCESS) status = filter->setMode(mode);
    return qniInsertFilter(stage, filter, status);
}

QNStatus QNIAddAlphaFilter::pushBeforeWarp(QNIImageStage*& stage, AddAlphaMode mode) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    return push(stage, addAlphaSampleOrReturn(stage->getPixelProps()), mode);
}

bool QNIAddAlphaFilter::isFullPixelMode() const {
    // Also depends on the enumerator values: 3, 4 and 7 to 10 compare pixels with a reference,
    // while 5 and 6 work from a mask.
    return m_mode == NO_DATA || m_mode == BACKGROUND ||
           (m_mode >= NO_DATA_CLEANED && m_mode <= BACKGROUND_THRESHOLD);
}

QNStatus QNIAddAlphaFilter::decodeBegin(const QNIPixel& pixel, const QNIScene& scene) {
    m_paddedBuffer.reset();
    m_previousBegun = false;
    QNIImageStage* previous = getPreviousStage();
    const bool previousHasAlpha = previous->getPixelProps().hasAlphaBand();
    // A request without alpha reads the previous stage with the requested pixel, as every
    // strip of it goes straight into the caller's buffer.
    if (previousHasAlpha || !pixel.hasAlphaBand()) {
        const QNStatus status = previous->readBegin(pixel, scene);
        m_previousBegun = status == QN_STS_SUCCESS;
        return status;
    }
    if (isFullPixelMode()) {
        // A match depends on the whole pixel, so a request for one colour band of a three-band
        // stage still reads and compares three.
        const QNIPixel& full = previous->getPixelProps();
        if (!m_cleanUp) {
            const QNStatus status = previous->readBegin(full, scene);
            m_previousBegun = status == QN_STS_SUCCESS;
            return status;
        }
        m_paddedBuffer.reset(new (std::nothrow) QNIPaddedBuffer<PaddedBuffer>());
        if (!m_paddedBuffer) return QN_STS_OUT_OF_MEMORY;
        // m_previousBegun stays false here, because the previous stage is read through the padded
        // buffer.
        return m_paddedBuffer->init(full, previous, scene);
    }
    const uint16_t colourBands = pixel.getNumBandsWithoutAlpha();
    // A request for alpha alone needs no samples from the previous stage, so no read is begun;
    // readColourBands returns early in the same case.
    if (colourBands == 0) return QN_STS_SUCCESS;
    const QNStatus status = previous->readBegin(QNIPixel(pixel, nullptr, colourBands), scene);
    m_previousBegun = status == QN_STS_SUCCESS;
    return status;
}

QNStatus QNIAddAlphaFilter::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    QNIImageStage* previous = getPreviousStage();
    // The same test as in decodeBegin, which began the read with the caller's pixel in these
    // cases.
    if (previous->getPixelProps().hasAlphaBand() || !buffer.getPixelProps().hasAlphaBand()) {
        return previous->readStrip(buffer, stripScene);
    }
    return isFullPixelMode() ? doFullDecodeModes(buffer, stripScene)
                             : doBandSelectedModes(buffer, stripScene);
}

QNStatus QNIAddAlphaFilter::decodeEnd() {
    return endPaddedRead(m_paddedBuffer, m_previousBegun, getPreviousStage());
}

QNStatus QNIAddAlphaFilter::doFullDecodeModes(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    QNIImageStage* previous = getPreviousStage();
    const QNIPixel& full = previous->getPixelProps();
    const QNIDataType type = full.getDataType();
    if (!QNIUtils::isValid(type)) return QN_STS_FILTER_UNSUPPORTED_DATATYPE;
    const uint32_t cols = stripScene.getNumCols();
    const uint32_t rows = stripScene.getNumRows();
    const uint16_t alphaBand = uint16_t(buffer.getNumBands() - 1);
    // The alpha plane is written as the colour bands' type, so an alpha band of another type would
    // be filled with samples of the wrong format.
    if (buffer.getPixelProps().getSample(alphaBand).getDataType() != type) {
        return QN_STS_FILTER_UNSUPPORTED_DATATYPE;
    }

    FullPixelPlanes planes;
    QNStatus status = makeFullPixelPlanes(full, buffer, cols, rows, planes);
    if (status != QN_STS_SUCCESS) return status;

    if (m_cleanUp) {
        if (!m_paddedBuffer) return QN_STS_BAD_CONTEXT;
        status = m_paddedBuffer->load(previous, stripScene);
        if (status != QN_STS_SUCCESS) return status;
        QNISceneBuffer interior;
        // Starting at (1, 1) skips the border, so the caller's colour planes receive just the
        // strip itself.
        status = interior.initialize(*m_paddedBuffer->getBuffer(), 1, 1, cols, rows);
        if (status == QN_STS_SUCCESS) status = planes.view.importData(interior);
        if (status == QN_STS_SUCCESS) status = copyDuplicateBands(planes, buffer);
        if (status != QN_STS_SUCCESS) return status;
        return dispatchDataType(type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            // The test reads the padded buffer and not the planes just copied, because it needs
            // neighbours that lie outside the strip.
            return cleanUpAlpha<T>(*m_paddedBuffer->getBuffer(), buffer, alphaBand, cols, rows,
                                   *m_referencePixel, m_threshold);
        });
    }

    status = previous->readStrip(planes.view, stripScene);
    if (status == QN_STS_SUCCESS) status = copyDuplicateBands(planes, buffer);
    if (status != QN_STS_SUCCESS) return status;
    // Floating-point samples always compare exactly in the threshold modes.
    const bool threshold = m_mode == NO_DATA_THRESHOLD || m_mode == BACKGROUND_THRESHOLD;
    // The exact modes pass 0, which keeps the default threshold of 3 from loosening their
    // comparison.
    const double t = threshold && QNIUtils::isIntegral(type) ? m_threshold : 0.0;
    return dispatchDataType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        return markMatches<T>(planes.view, buffer, alphaBand, cols, rows, *m_referencePixel, t);
    });
}

QNStatus QNIAddAlphaFilter::readColourBands(QNISceneBuffer& buffer, const QNIScene& stripScene,
                                            const QNIMask* mask) {
    const uint16_t colourBands = uint16_t(buffer.getNumBands() - 1);
    if (colourBands == 0) return QN_STS_SUCCESS;
    QNIImageStage* previous = getPreviousStage();
    const uint32_t cols = stripScene.getNumCols();
    const uint32_t rows = stripScene.getNumRows();
    const QNIPixel colour(buffer.getPixelProps(), nullptr, colourBands);
    QNISceneBuffer view;
    // The view lies over the caller's own memory. Colour planes come before alpha, so covering the
    // first colourBands planes lets the previous stage write in place without touching alpha.
    QNStatus status =
        view.initialize(colour, cols, rows, buffer.getBSQData(), buffer.getTotalNumCols());
    if (status != QN_STS_SUCCESS) return status;
    if (m_mode != MASK_FILL) return previous->readStrip(view, stripScene);

    // MASK_FILL reads into a buffer of its own, because the caller's planes are first filled with
    // the no-data value, or zero without one, and the image is then imported through the mask.
    QNISceneBuffer read(colour, cols, rows);
    status = previous->readStrip(read, stripScene);
    if (status != QN_STS_SUCCESS) return status;
    if (const QNIPixel* noData = previous->getNoDataPixel()) {
        status = view.fill(*noData);
        if (status != QN_STS_SUCCESS) return status;
    } else {
        view.zero();
    }
    return view.importData(mask, read, false, 1.0f);
}

QNStatus QNIAddAlphaFilter::fillAlpha(QNISceneBuffer& buffer, const QNIScene& stripScene,
                                      const QNIMask* mask) {
    const uint16_t alphaBand = uint16_t(buffer.getNumBands() - 1);
    const uint32_t cols = stripScene.getNumCols();
    const uint32_t rows = stripScene.getNumRows();
    const QNIDataType type = buffer.getPixelProps().getSample(alphaBand).getDataType();
    if (!QNIUtils::isValid(type)) return QN_STS_FILTER_UNSUPPORTED_DATATYPE;
    QNISceneBuffer alpha;
    QNStatus status = alpha.initialize(buffer, 0, 0, cols, rows);
    if (status != QN_STS_SUCCESS) return status;
    const QNIPixel& reference = *m_referencePixel;
    const uint16_t last = uint16_t(reference.getNumBands() - 1);
    switch (m_mode) {
        case OPAQUE:
        case TRANSPARENT:
            return dispatchDataType(type, [&](auto tag) {
                using T = typename decltype(tag)::type;
                // In these two modes the reference is this stage's own pixel at its minimum or
                // maximum, so its last sample is the constant to write.
                fillPlane<T>(alpha, alphaBand, cols, rows, sampleValue<T>(reference, last));
                return QN_STS_SUCCESS;
            });
        case MASK:
        case MASK_FILL:
            dispatchDataType(type, [&](auto tag) {
                using T = typename decltype(tag)::type;
                // The plane has to be transparent first; applyMask then brings in the reference,
                // which setMode has put at the maximum.
                fillPlane<T>(alpha, alphaBand, cols, rows, transparentValue<T>());
                return QN_STS_SUCCESS;
            });
            return alpha.applyMask(*mask, reference, alphaBand);
        case RAMP:
            return dispatchDataType(type, [&](auto tag) {
                using T = typename decltype(tag)::type;
                writeRamp<T>(alpha, alphaBand, cols, rows);
                return QN_STS_SUCCESS;
            });
        default:
            // The comparing modes do not arrive here, as decodeStrip sends them to
            // doFullDecodeModes.
            return QN_STS_FAILURE;
    }
}

QNStatus QNIAddAlphaFilter::doBandSelectedModes(QNISceneBuffer& buffer,
                                                const QNIScene& stripScene) {
    if (!m_referencePixel) return QN_STS_FAILURE;
    QNIMask mask;
    const bool masked = m_mode == MASK || m_mode == MASK_FILL;
    if (masked) {
        // The mask is fetched once for the strip and shared by the colour and alpha steps, so both
        // work from the same shape.
        const QNStatus status = m_maskSource->getMask(stripScene, mask);
        if (status != QN_STS_SUCCESS) return status;
    }
    const QNStatus status = readColourBands(buffer, stripScene, masked ? &mask : nullptr);
    if (status != QN_STS_SUCCESS) return status;
    return fillAlpha(buffer, stripScene, masked ? &mask : nullptr);
}

}  // namespace Quenlo
