#include "QNIApplyOrientationFilter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "QNIExifMetadata.h"
#include "QNIFilterDataTypes.h"
#include "QNIGeoCoord.h"
#include "QNIInsertFilter.h"
#include "QNIInterruptDelegate.h"
#include "QNIModificationFlags.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamUtils.h"
#include "QNIProgressDelegate.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "QNUtilException.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Quenlo {

namespace {

struct Flags {
    bool flipX, flipY, transpose;
};

// Orientation codes 1 to 8.
constexpr Flags kFlags[9] = {{false, false, false}, {false, false, false}, {true, false, false},
                             {true, true, false},   {false, true, false},  {false, false, true},
                             {true, false, true},   {true, true, true},    {false, true, true}};

// Rows of the source read at a time for a transposed output: at least this many, so each
// output row gets a run of samples from one strip.
constexpr uint32_t kTileRows = 64;

// Output row j, column k is input row k, column j, for k below cols and j below rows; in square
// blocks, so both sides stay in cache. A negative stride walks its rows backwards, which is how
// the flips are folded in.
template <typename T>
void transposeBlock(const T* src, ptrdiff_t srcStride, T* dst, ptrdiff_t dstStride, uint32_t cols,
                    uint32_t rows) {
    for (uint32_t j = 0; j < rows; ++j) {
        T* d = dst + ptrdiff_t(j) * dstStride;
        for (uint32_t k = 0; k < cols; ++k) d[k] = src[ptrdiff_t(k) * srcStride + j];
    }
}

#if defined(__SSE2__)
// 16 x 16 bytes: rows interleaved in pairs, then groups of 2, 4 and 8 bytes, until register i
// holds column i of the input.
void transpose16x16(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride) {
    __m128i r[16], a[16], b[16];
    for (int i = 0; i < 16; ++i)
        r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * srcStride));
    for (int i = 0; i < 8; ++i) {
        a[2 * i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
        a[2 * i + 1] = _mm_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
    }
    for (int i = 0; i < 4; ++i) {
        b[4 * i] = _mm_unpacklo_epi16(a[4 * i], a[4 * i + 2]);
        b[4 * i + 1] = _mm_unpackhi_epi16(a[4 * i], a[4 * i + 2]);
        b[4 * i + 2] = _mm_unpacklo_epi16(a[4 * i + 1], a[4 * i + 3]);
        b[4 * i + 3] = _mm_unpackhi_epi16(a[4 * i + 1], a[4 * i + 3]);
    }
    for (int i = 0; i < 2; ++i) {
        for (int q = 0; q < 4; ++q) {
            a[8 * i + 2 * q] = _mm_unpacklo_epi32(b[8 * i + q], b[8 * i + 4 + q]);
            a[8 * i + 2 * q + 1] = _mm_unpackhi_epi32(b[8 * i + q], b[8 * i + 4 + q]);
        }
    }
    for (int q = 0; q < 8; ++q) {
        r[2 * q] = _mm_unpacklo_epi64(a[q], a[8 + q]);
        r[2 * q + 1] = _mm_unpackhi_epi64(a[q], a[8 + q]);
    }
    for (int i = 0; i < 16; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * dstStride), r[i]);
}
#endif

template <typename T>
void transposeBand(const T* src, ptrdiff_t srcStride, T* dst, ptrdiff_t dstStride, uint32_t cols,
                   uint32_t rows) {
    constexpr uint32_t kBlock = 32;
    for (uint32_t j0 = 0; j0 < rows; j0 += kBlock) {
        const uint32_t j1 = std::min(rows, j0 + kBlock);
        for (uint32_t k0 = 0; k0 < cols; k0 += kBlock) {
            const uint32_t k1 = std::min(cols, k0 + kBlock);
            const T* s = src + ptrdiff_t(k0) * srcStride + j0;
            T* d = dst + ptrdiff_t(j0) * dstStride + k0;
#if defined(__SSE2__)
            if constexpr (sizeof(T) == 1) {
                if (j1 - j0 == kBlock && k1 - k0 == kBlock) {
                    for (uint32_t j = 0; j < kBlock; j += 16)
                        for (uint32_t k = 0; k < kBlock; k += 16)
                            transpose16x16(
                                reinterpret_cast<const uint8_t*>(s) + k * srcStride + j, srcStride,
                                reinterpret_cast<uint8_t*>(d) + j * dstStride + k, dstStride);
                    continue;
                }
            }
#endif
            transposeBlock(s, srcStride, d, dstStride, k1 - k0, j1 - j0);
        }
    }
}

template <typename T>
void mirrorRows(QNISceneBuffer& buffer, uint16_t band, uint32_t cols, uint32_t rows) {
    for (uint32_t r = 0; r < rows; ++r) {
        T* row = static_cast<T*>(buffer.getSample(0, r, band));
        std::reverse(row, row + cols);
    }
}

}  // namespace

QNIApplyOrientationFilter* QNIApplyOrientationFilter::create() {
    return new (std::nothrow) QNIApplyOrientationFilter();
}

QNIApplyOrientationFilter::~QNIApplyOrientationFilter() = default;

QNStatus QNIApplyOrientationFilter::initialize(QNIImageStage* stage, uint16_t orientation) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    if (getPreviousStage() != nullptr) return QN_STS_BAD_CONTEXT;
    const QNStatus status = init(stage);
    if (status != QN_STS_SUCCESS) return status;
    if (orientation == 1) return QN_STS_FAILURE;
    if (orientation < 1 || orientation > 8) return QN_STS_BAD_PARAMETER;
    m_flipX = kFlags[orientation].flipX;
    m_flipY = kFlags[orientation].flipY;
    m_transpose = kFlags[orientation].transpose;
    if (m_transpose) {
        setDimensions(stage->getHeight(), stage->getWidth());
        m_stripHeight = stage->getWidth();
    } else {
        setDimensions(stage->getWidth(), stage->getHeight());
        m_stripHeight = stage->getStripHeight();
    }
    return initGeoCoord();
}

QNStatus QNIApplyOrientationFilter::initGeoCoord() {
    const QNIImageStage& previous = *getPreviousStage();
    if (previous.isGeoCoordImplicit()) return setDefaultGeoCoord(*this);
    // Output pixel (c, r) shows input column and row (c1, r1) = (c0 + cs c, r0 + rs r), or
    // (r1, c1) when transposed.
    const double c0 = m_flipX ? double(getWidth()) - 1 : 0, cs = m_flipX ? -1 : 1;
    const double r0 = m_flipY ? double(getHeight()) - 1 : 0, rs = m_flipY ? -1 : 1;
    const QNIGeoCoord& in = previous.getGeoCoord();
    QNIGeoCoord out(in);
    // A zero term turned by -1 stays a plain zero, not -0 in the files written from it.
    const auto term = [](double a, double sign) { return a * sign + 0.0; };
    if (!m_transpose) {
        out.set(in.getX() + in.getXRes() * c0 + in.getXRot() * r0,
                in.getY() + in.getYRot() * c0 + in.getYRes() * r0, term(in.getXRes(), cs),
                term(in.getYRes(), rs), term(in.getXRot(), rs), term(in.getYRot(), cs));
    } else {
        out.set(in.getX() + in.getXRes() * r0 + in.getXRot() * c0,
                in.getY() + in.getYRot() * r0 + in.getYRes() * c0, term(in.getXRot(), cs),
                term(in.getYRot(), rs), term(in.getXRes(), rs), term(in.getYRes(), cs));
    }
    return setGeoCoord(out);
}

QNStatus QNIApplyOrientationFilter::push(QNIImageStage*& stage, int orientation) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    if (orientation < 2 || orientation > 8) return QN_STS_SUCCESS;
    QNIApplyOrientationFilter* filter = create();
    if (filter == nullptr) return QN_STS_OUT_OF_MEMORY;
    return qniInsertFilter(stage, filter, filter->initialize(stage, uint16_t(orientation)));
}

QNStatus QNIApplyOrientationFilter::push(QNIImageStage*& stage) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    QNIOStreamPtr blob;
    const QNStatus status = stage->getMetadataBlob("exif", blob);
    if (status != QN_STS_SUCCESS || !blob) return QN_STS_SUCCESS;
    int orientation = -1;
    QNIExifMetadata exif;
    if (exif.load(*blob) == QN_STS_SUCCESS) orientation = exif.getOrientation();
    return push(stage, orientation);
}

QNStatus QNIApplyOrientationFilter::childScene(const QNIScene& scene, QNIScene& child) const {
    int64_t x = scene.getUpperLeftCol();
    int64_t y = scene.getUpperLeftRow();
    const int64_t w = scene.getNumCols();
    const int64_t h = scene.getNumRows();
    const double mag = scene.getMag();
    if (m_flipX || m_flipY) {
        uint32_t width = 0;
        uint32_t height = 0;
        const QNStatus status = getDimsAtMag(mag, width, height);
        if (status != QN_STS_SUCCESS) return status;
        if (m_flipX) x = int64_t(width) - x - w;
        if (m_flipY) y = int64_t(height) - y - h;
    }
    if (x < 0 || y < 0) return QN_STS_SCENE_OUT_OF_RANGE;
    child = m_transpose ? QNIScene(double(y), double(x), double(h), double(w), mag)
                        : QNIScene(double(x), double(y), double(w), double(h), mag);
    return QN_STS_SUCCESS;
}

QNStatus QNIApplyOrientationFilter::getDimsAtMag(double mag, uint32_t& width,
                                                 uint32_t& height) const {
    const QNStatus status = getPreviousStage()->getDimsAtMag(mag, width, height);
    if (status == QN_STS_SUCCESS && m_transpose) std::swap(width, height);
    return status;
}

uint32_t QNIApplyOrientationFilter::getModifications(const QNIScene& scene) const {
    QNIScene child;
    uint32_t flags = 0;
    if (childScene(scene, child) == QN_STS_SUCCESS) {
        flags = getPreviousStage()->getModifications(child);
    }
    if (m_flipX || m_flipY || m_transpose) flags |= QNI_MOD_REPROJECTED;
    return flags;
}

int64_t QNIApplyOrientationFilter::getEncodingCost(const QNIScene& scene) const {
    QNIScene child;
    if (childScene(scene, child) != QN_STS_SUCCESS) return 0;
    return getPreviousStage()->getEncodingCost(child);
}

bool QNIApplyOrientationFilter::getReaderScene(const QNIScene& scene, QNIScene& readerScene) const {
    QNIScene child;
    if (childScene(scene, child) != QN_STS_SUCCESS) return false;
    return getPreviousStage()->getReaderScene(child, readerScene);
}

QNStatus QNIApplyOrientationFilter::getMetadataBlob(const char* type, QNIOStreamPtr& stream) const {
    QNStatus status = QNIImageFilter::getMetadataBlob(type, stream);
    if (status != QN_STS_SUCCESS || stream == nullptr || type == nullptr ||
        std::strcmp(type, "exif") != 0) {
        return status;
    }
    // No stream is handed out with a failure.
    QNIExifMetadata exif;
    status = exif.load(*stream);
    stream.reset();
    if (status != QN_STS_SUCCESS) return status;
    status = exif.setOrientation(1);
    if (status == QN_STS_SUCCESS && m_transpose) status = exif.swapPixelDimension();
    if (status != QN_STS_SUCCESS) return status;
    return exif.saveToNewStream(stream);
}

// A transposed strip shows a band of columns of the previous stage's scene, all its rows: a
// source read in rows, as a JPEG is, would be decoded whole for every strip. A read of several
// strips therefore turns as many of its strips at once as the process's memory budget grants,
// and holds them until they are delivered; one that has to wait for its grant waits in line.
QNStatus QNIApplyOrientationFilter::decodeBegin(const QNIPixel&, const QNIScene&) {
    freeBand();
    return QN_STS_SUCCESS;
}

QNStatus QNIApplyOrientationFilter::decodeEnd() {
    freeBand();
    return QN_STS_SUCCESS;
}

void QNIApplyOrientationFilter::freeBand() {
    m_band.reset();
    m_bandGrant = QNMemoryBudget::Grant();
    m_bandFirst = m_bandEnd = 0;
}

void QNIApplyOrientationFilter::setReadAheadProgress(QNIProgressDelegate* delegate) {
    m_readAhead = delegate;
    QNIImageFilter::setReadAheadProgress(delegate);
}

// A band from the strip on: the rest of the read when the budget has it free, else at least a
// share of it so that the previous stage is read at most kMostBandReads times, waited for in the
// budget's line. A budget too small for that share gives bands as large as it can ever hold; one
// that can never hold two strips leaves the strip to be read alone.
QNStatus QNIApplyOrientationFilter::takeBand(const QNIScene& stripScene, const QNIPixel& pixel) {
    freeBand();
    const QNIScene& full = getFullScene();
    const uint64_t rowBytes = uint64_t(full.getNumCols()) * pixel.getNumBytes();
    const uint64_t stripRows = getStripScene(0).getNumRows();
    const uint64_t first = uint64_t(stripScene.getUpperLeftRow() - full.getUpperLeftRow());
    const uint64_t rest = uint64_t(full.getNumRows()) - first;
    if (rest <= stripRows || rowBytes == 0) return QN_STS_SUCCESS;
    // The source's own holdings for reading the band are taken with it, and drawn from it by the
    // source, so that the read never waits for itself nor holds half of what it needs.
    QNIScene restChild;
    if (const QNStatus status =
            childScene(QNIScene(full.getUpperLeftCol(), stripScene.getUpperLeftRow(),
                                full.getNumCols(), uint32_t(rest), full.getMag()),
                       restChild))
        return status;
    const uint64_t source = getPreviousStage()->getReadHolding(restChild);
    QNMemoryBudget& budget = QNMemoryBudget::process();
    const uint64_t room = budget.getLimit() > source ? budget.getLimit() - source : 0;
    const uint64_t share = (uint64_t(full.getNumRows()) + kMostBandReads - 1) / kMostBandReads;
    uint64_t least =
        std::min(std::max((share + stripRows - 1) / stripRows, uint64_t(2)) * stripRows, rest);
    if (least * rowBytes > room) {
        least = room / rowBytes / stripRows * stripRows;
        if (least < 2 * stripRows) return QN_STS_SUCCESS;
    }
    QNMemoryBudget::Grant grant;
    if (budget.getWaiting() == 0)
        grant = budget.take(rest * rowBytes + source, least * rowBytes + source);
    if (!grant) {
        QNIInterruptDelegate* interrupt = getInterruptDelegate();
        const QNStatus status = budget.admit(
            least * rowBytes + source, grant, "a turned band",
            [interrupt] { return interrupt && interrupt->getInterruptStatus() != QN_STS_SUCCESS; });
        if (status != QN_STS_SUCCESS) return status;
    }
    const uint64_t granted = (grant.bytes() - source) / rowBytes;
    const uint64_t rows = granted >= rest ? rest : granted / stripRows * stripRows;
    grant.shrinkTo(rows * rowBytes + source);
    m_bandSource = source;
    auto band = std::make_unique<QNISceneBuffer>();
    QNStatus status = band->initialize(pixel, full.getNumCols(), uint32_t(rows));
    if (status == QN_STS_SUCCESS)
        status = childScene(QNIScene(full.getUpperLeftCol(), stripScene.getUpperLeftRow(),
                                     full.getNumCols(), uint32_t(rows), full.getMag()),
                            m_bandChild);
    if (status != QN_STS_SUCCESS) return status;
    m_band = std::move(band);
    m_bandGrant = std::move(grant);
    m_bandFirst = uint32_t(first);
    m_bandEnd = uint32_t(first + rows);
    m_bandRead = false;
    return QN_STS_SUCCESS;
}

QNStatus QNIApplyOrientationFilter::readFromBand(const QNIScene& stripScene, QNISceneBuffer& buffer,
                                                 uint32_t cols, uint32_t rows) {
    if (!m_bandRead) {
        const QNMemoryBudget::Prepaid prepaid(QNMemoryBudget::process(), m_bandSource);
        const QNStatus status = readTransposed(m_bandChild, *m_band, true);
        if (status != QN_STS_SUCCESS) return status;
        m_bandRead = true;
    }
    const uint32_t first =
        uint32_t(stripScene.getUpperLeftRow() - getFullScene().getUpperLeftRow()) - m_bandFirst;
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
        const size_t bytes = size_t(cols) * buffer.getPixelProps().getSample(b).getNumBytes();
        for (uint32_t r = 0; r < rows; ++r)
            std::memcpy(buffer.getSample(0, r, b), m_band->getSample(0, first + r, b), bytes);
    }
    return QN_STS_SUCCESS;
}

// Reading a band is work for all its strips before the first is delivered: it counts for half
// of their share of the write, the other half is told by the writer as they go out.
QNStatus QNIApplyOrientationFilter::reportBand(double part) const {
    if (m_readAhead == nullptr) return QN_STS_SUCCESS;
    const double rows = getFullScene().getNumRows();
    const double done = m_bandFirst + (m_bandEnd - m_bandFirst) * part / 2;
    return m_readAhead->setProgressStatus(static_cast<float>(done / rows));
}

// The child scene is read a strip of its rows at a time, each transposed into its columns of
// the output with both flips, so only one such strip is held beside the output.
QNStatus QNIApplyOrientationFilter::readTransposed(const QNIScene& child, QNISceneBuffer& buffer,
                                                   bool band) {
    QNIImageStage* previous = getPreviousStage();
    const QNIPixel& pixel = buffer.getPixelProps();
    const uint32_t childCols = child.getNumCols();
    const uint32_t childRows = child.getNumRows();
    const uint32_t previousStripHeight = previous->getStripHeight();
    const uint32_t tileRows = std::min(std::max(previousStripHeight, kTileRows), childRows);
    QNStatus status = previous->setStripHeight(tileRows);
    if (status != QN_STS_SUCCESS) return status;
    status = previous->readBegin(pixel, child);
    if (status != QN_STS_SUCCESS) {
        previous->setStripHeight(previousStripHeight);
        return status;
    }
    try {
        // Throws QNUtilException when the strip cannot be held.
        QNISceneBuffer tile(pixel, childCols, tileRows);
        for (uint32_t s = 0; status == QN_STS_SUCCESS && s < previous->getNumStrips(); ++s) {
            const QNIScene strip = previous->getStripScene(s);
            const uint32_t first = uint32_t(strip.getUpperLeftRow() - child.getUpperLeftRow());
            const uint32_t n = strip.getNumRows();
            QNISceneBuffer in(tile, 0, 0, childCols, n);
            status = previous->readStrip(in, strip);
            // Child row first + k is output column first + k (N - 1 - first - k with flip X),
            // child column j output row j (childCols - 1 - j with flip Y).
            const uint32_t col0 = m_flipX ? childRows - first - n : first;
            for (uint16_t b = 0; status == QN_STS_SUCCESS && b < buffer.getNumBands(); ++b) {
                status = qniFilterDispatch(pixel.getSample(b).getDataType(), [&](auto tag) {
                    using T = typename decltype(tag)::type;
                    const T* src = static_cast<const T*>(in.getBandData(b));
                    ptrdiff_t srcStride = in.getTotalNumCols();
                    if (m_flipX) {
                        src += ptrdiff_t(n - 1) * srcStride;
                        srcStride = -srcStride;
                    }
                    T* dst = static_cast<T*>(buffer.getSample(col0, 0, b));
                    ptrdiff_t dstStride = buffer.getTotalNumCols();
                    if (m_flipY) {
                        dst += ptrdiff_t(childCols - 1) * dstStride;
                        dstStride = -dstStride;
                    }
                    transposeBand(src, srcStride, dst, dstStride, n, childCols);
                    return QN_STS_SUCCESS;
                });
            }
            if (status == QN_STS_SUCCESS && band)
                status = reportBand(double(first + n) / childRows);
        }
    } catch (const QNUtilException& e) {
        status = e.status;
    }
    const QNStatus endStatus = previous->readEnd();
    const QNStatus restoreStatus = previous->setStripHeight(previousStripHeight);
    if (status != QN_STS_SUCCESS) return status;
    return endStatus != QN_STS_SUCCESS ? endStatus : restoreStatus;
}

QNStatus QNIApplyOrientationFilter::decodeStrip(QNISceneBuffer& buffer,
                                                const QNIScene& stripScene) {
    QNIScene child;
    QNStatus status = childScene(stripScene, child);
    if (status != QN_STS_SUCCESS) return status;
    const uint32_t cols = stripScene.getNumCols();
    const uint32_t rows = stripScene.getNumRows();
    QNIImageStage* previous = getPreviousStage();
    const QNIPixel& pixel = buffer.getPixelProps();
    const uint32_t row = uint32_t(stripScene.getUpperLeftRow() - getFullScene().getUpperLeftRow());
    const auto inBand = [&] { return m_band && row >= m_bandFirst && row + rows <= m_bandEnd; };
    if (m_transpose && getNumStrips() > 1 && !inBand()) {
        status = takeBand(stripScene, pixel);
        if (status != QN_STS_SUCCESS) return status;
    }
    if (inBand())
        status = readFromBand(stripScene, buffer, cols, rows);
    else
        status = m_transpose ? readTransposed(child, buffer, false) : previous->read(child, buffer);
    // A transposed read is flipped as it is turned.
    if (status != QN_STS_SUCCESS || m_transpose) return status;
    if (m_flipX && cols > 1) {
        for (uint16_t b = 0; status == QN_STS_SUCCESS && b < buffer.getNumBands(); ++b) {
            status = qniFilterDispatch(pixel.getSample(b).getDataType(), [&](auto tag) {
                mirrorRows<typename decltype(tag)::type>(buffer, b, cols, rows);
                return QN_STS_SUCCESS;
            });
        }
    }
    if (status == QN_STS_SUCCESS && m_flipY && rows > 1) {
        for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
            const size_t bytes = size_t(cols) * pixel.getSample(b).getNumBytes();
            std::vector<uint8_t> spare;
            try {
                spare.resize(bytes);
            } catch (const std::bad_alloc&) {
                return QN_STS_OUT_OF_MEMORY;
            }
            for (uint32_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
                void* a = buffer.getSample(0, top, b);
                void* z = buffer.getSample(0, bottom, b);
                std::memcpy(spare.data(), a, bytes);
                std::memcpy(a, z, bytes);
                std::memcpy(z, spare.data(), bytes);
            }
        }
    }
    return status;
}

}  // namespace Quenlo
