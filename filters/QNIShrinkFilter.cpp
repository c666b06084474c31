/*
 * Reduces an image by whole factors, each output pixel being the mean of a block of the previous
 * stage's pixels. initialize fixes the factors, the output size and the georeferencing; every
 * query about a scene goes through getSourceScene to the previous stage. In a read, decodeBegin
 * sizes one source buffer in whole blocks of rows and starts the previous stage's read,
 * decodeStrip refills that buffer whenever its output rows run past it and averages band by band
 * with shrinkBand, and decodeEnd frees it. The row counters live across decodeStrip calls, so
 * strips must be asked for in order from the top.
 */
#include "QNIShrinkFilter.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>
#include <vector>

#include "QNICoreStatus.h"
#include "QNIDataTypeDispatch.h"
#include "QNIFilterStatus.h"
#include "QNIGeoCoord.h"
#include "QNIMakeNoThrow.h"
#include "QNIModificationFlags.h"
#include "QNIUtils.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

// Integer samples are summed exactly and the mean rounded to the nearest value; floating-point
// samples are summed in double precision.
template <typename T>
using SumOf = std::conditional_t<std::is_floating_point_v<T>, double,
                                 std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>;

// Sums down a block's rows: 32 bits hold kMaxFactor samples of 16 bits, and let the loop be
// widened further.
template <typename T>
using ColumnSumOf =
    std::conditional_t<std::is_integral_v<T> && sizeof(T) <= 2,
                       std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>, SumOf<T>>;

// Halves round away from zero on both sides: a sum of 7 over 2 gives (7 + 1) / 2 = 4, and -7 gives
// -4. The count must not be zero; shrinkBand handles a block with no samples itself.
template <typename T>
T meanOf(SumOf<T> sum, uint64_t count) {
    if constexpr (std::is_floating_point_v<T>) {
        return T(sum / double(count));
    } else if constexpr (std::is_signed_v<T>) {
        // A signed copy of the count, since dividing a negative sum by an unsigned count would
        // first turn the sum into a huge unsigned number.
        const int64_t n = int64_t(count);
        return T(sum >= 0 ? (sum + n / 2) / n : -((-sum + n / 2) / n));
    } else {
        return T((sum + count / 2) / count);
    }
}

// The rounded quotient of a whole number by a fixed count: below 2^52 by a product and one
// correction instead of a division per pixel.
struct Divider {
    explicit Divider(uint64_t count) : n(count), inverse(1.0 / double(count)) {}
    uint64_t operator()(uint64_t sum) const {
        // Adding half the count makes the truncating division round to nearest. For a sum of 15
        // over 6, shifted is 18; the product lies near 3 and may truncate to 2 or 3, and the
        // second test below raises a 2 to 3.
        const uint64_t shifted = sum + n / 2;
        // From 2^52 on the product's error could exceed the single correction step, so the exact
        // integer division takes over.
        if (shifted >= (uint64_t(1) << 52)) return shifted / n;
        uint64_t q = uint64_t(double(shifted) * inverse);
        if (q * n > shifted) --q;
        if ((q + 1) * n <= shifted) ++q;
        return q;
    }
    uint64_t n;
    double inverse;
};

// The same rounding as the overload with a count, so whole blocks and the block cut at the right
// edge agree. Negative sums go through their magnitude because the divider takes unsigned numbers
// only.
template <typename T>
T meanOf(SumOf<T> sum, const Divider& divide) {
    if constexpr (std::is_floating_point_v<T>) {
        return T(sum / double(divide.n));
    } else if constexpr (std::is_signed_v<T>) {
        return T(sum >= 0 ? int64_t(divide(uint64_t(sum))) : -int64_t(divide(uint64_t(-sum))));
    } else {
        return T(divide(sum));
    }
}

// NaN is unequal even to itself, so a NaN no-data value needs its own test; a plain comparison
// would let every such sample into the mean. The pointer must not be null.
template <typename T>
bool isNoData(T value, const T* noData) {
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(*noData)) return std::isnan(value);
    }
    return value == *noData;
}

// One band: output row outRow + r, for r below `rows`, takes the source rows from
// (sourceRow + r) * ky on, of the `sourceRows` held. Samples equal to the band's no-data value
// take no part in a mean; a block of no-data alone gives no-data.
template <typename T>
void shrinkBand(const QNISceneBuffer& source, uint32_t sourceCols, uint32_t sourceRows,
                uint32_t sourceRow, QNISceneBuffer& out, uint32_t outRow, uint32_t cols,
                uint32_t rows, uint16_t band, uint32_t kx, uint32_t ky, const T* noData) {
    // Scratch space made once per call and refilled for each output row. Only one path's vectors
    // get a size: column sums without a no-data value, per-pixel sums and counts with one.
    std::vector<SumOf<T>> sums(cols);
    std::vector<uint64_t> counts(noData ? cols : 0);
    std::vector<ColumnSumOf<T>> columns(noData ? 0 : sourceCols);
    for (uint32_t r = 0; r < rows; ++r) {
        // With ky 4 and 10 source rows, output row 2 starts at source row 8 and stops at 10, so
        // its block has 2 rows instead of 4. The divisor below uses that real height.
        const uint32_t top = (sourceRow + r) * ky;
        const uint32_t bottom = std::min(top + ky, sourceRows);
        T* o = static_cast<T*>(out.getSample(0, outRow + r, band));
        const uint64_t blockRows = bottom - top;
        if (!noData) {
            // Down the block's rows first, a loop the compiler widens, then across.
            std::fill(columns.begin(), columns.end(), ColumnSumOf<T>(0));
            // Unaliased, so that 8-bit rows do not keep the sums from being widened.
            ColumnSumOf<T>* __restrict sumsDown = columns.data();
            for (uint32_t y = top; y < bottom; ++y) {
                const T* __restrict in = static_cast<const T*>(source.getSample(0, y, band));
                for (uint32_t x = 0; x < sourceCols; ++x) sumsDown[x] += ColumnSumOf<T>(in[x]);
            }
            // Whole blocks across, then the one the right edge cuts.
            const uint32_t whole = std::min<uint32_t>(cols, sourceCols / kx);
            // Built once per output row, as the last row of blocks may be shorter than the others
            // and then needs another divisor.
            const Divider block(blockRows * kx);
            const ColumnSumOf<T>* across = columns.data();
            for (uint32_t c = 0; c < whole; ++c, across += kx) {
                SumOf<T> sum = 0;
                for (uint32_t k = 0; k < kx; ++k) sum += SumOf<T>(across[k]);
                o[c] = meanOf<T>(sum, block);
            }
            // With 10 source columns and kx 4, two blocks are whole and column 2 covers source
            // columns 8 and 9 only, so its sum is divided by blockRows * 2.
            for (uint32_t c = whole; c < cols; ++c) {
                const uint32_t first = c * kx, end = std::min(first + kx, sourceCols);
                SumOf<T> sum = 0;
                for (uint32_t x = first; x < end; ++x) sum += SumOf<T>(columns[x]);
                o[c] = meanOf<T>(sum, blockRows * (end - first));
            }
            continue;
        }
        std::fill(sums.begin(), sums.end(), SumOf<T>(0));
        std::fill(counts.begin(), counts.end(), 0);
        for (uint32_t y = top; y < bottom; ++y) {
            const T* in = static_cast<const T*>(source.getSample(0, y, band));
            // Runs on through the whole source row: each output column resumes where the one
            // before it stopped, so no block start has to be computed.
            uint32_t x = 0;
            for (uint32_t c = 0; c < cols; ++c) {
                const uint32_t end = std::min(x + kx, sourceCols);
                SumOf<T> sum = 0;
                for (; x < end; ++x) {
                    if (isNoData(in[x], noData)) continue;
                    sum += SumOf<T>(in[x]);
                    ++counts[c];
                }
                sums[c] += sum;
            }
        }
        // The counts differ from pixel to pixel once samples are left out, so each mean has its
        // own divisor, and a count of zero must be caught before the division.
        for (uint32_t c = 0; c < cols; ++c) {
            o[c] = counts[c] == 0 ? *noData : meanOf<T>(sums[c], counts[c]);
        }
    }
}

}  // namespace

QNIShrinkFilter* QNIShrinkFilter::create() { return new (std::nothrow) QNIShrinkFilter(); }

QNIShrinkFilter::QNIShrinkFilter() = default;

QNIShrinkFilter::~QNIShrinkFilter() {
    m_source.reset();
    releasePreviousStageNow();
}

// Arguments and source size are checked before init takes the stage on. A filter that already has
// a previous stage is refused, so it can be initialized on one stage only.
QNStatus QNIShrinkFilter::initialize(QNIImageStage* stage, double mag, uint32_t xFactor,
                                     uint32_t yFactor) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    if (getPreviousStage() != nullptr) return QN_STS_BAD_CONTEXT;
    if (xFactor == 0 || yFactor == 0 || xFactor > kMaxFactor || yFactor > kMaxFactor) {
        return QN_STS_FILTER_INVALID_ARGUMENT;
    }
    if (stage->getDimsAtMag(mag, m_sourceWidth, m_sourceHeight) != QN_STS_SUCCESS ||
        m_sourceWidth == 0 || m_sourceHeight == 0) {
        return QN_STS_FILTER_INVALID_ARGUMENT;
    }
    QNStatus status = init(stage);
    if (status == QN_STS_SUCCESS) status = setStripHeight(stage->getStripHeight());
    if (status != QN_STS_SUCCESS) return status;
    m_mag = mag;
    m_xFactor = xFactor;
    m_yFactor = yFactor;
    // Division rounded up, so a partly filled last block still gives a pixel: width 10 by factor 4
    // is 9 / 4 + 1 = 3. It relies on the zero sizes refused above, as 0 - 1 would wrap around.
    status = setDimensions((m_sourceWidth - 1) / xFactor + 1, (m_sourceHeight - 1) / yFactor + 1);
    if (status == QN_STS_SUCCESS) status = setMagnification(1, 1);
    if (status != QN_STS_SUCCESS) return status;
    try {
        // The stage's coordinates are scaled by the magnification it is read at and the reduction
        // together: 0.5 with a factor of 4 gives 0.125. An exception from the scaling becomes a
        // status, so none of that type leaves this method.
        status = setGeoCoord(stage->getGeoCoord().scaleGeoCoord(mag / xFactor, mag / yFactor));
    } catch (const QNUtilException& e) {
        status = e.status;
    }
    m_geoCoordImplicit = stage->isGeoCoordImplicit();
    return status;
}

QNStatus QNIShrinkFilter::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
    if (mag != 1.0) return QN_STS_SCENE_MAG_OUT_OF_RANGE;
    width = getWidth();
    height = getHeight();
    return QN_STS_SUCCESS;
}

bool QNIShrinkFilter::getPipelineInfo(QNIPipelineInfo query) const {
    if (query == QNIPipelineInfo::ArbitraryMagnification) return false;
    return QNIShrinkFilterBase::getPipelineInfo(query);
}

// The lower right pixel belongs to the scene, hence the + 1. Columns 2 to 4 with factor 4 start at
// 8 and would end at 20; a source 18 wide cuts that to 18, a width of 10. The products are taken
// in 64 bits so that they cannot overflow, and a scene beyond the image gets size 0, not a
// negative one.
QNIScene QNIShrinkFilter::getSourceScene(const QNIScene& scene) const {
    const int64_t x0 = int64_t(scene.getUpperLeftCol()) * m_xFactor;
    const int64_t y0 = int64_t(scene.getUpperLeftRow()) * m_yFactor;
    const int64_t x1 =
        std::min<int64_t>((int64_t(scene.getLowerRightCol()) + 1) * m_xFactor, m_sourceWidth);
    const int64_t y1 =
        std::min<int64_t>((int64_t(scene.getLowerRightRow()) + 1) * m_yFactor, m_sourceHeight);
    return QNIScene(double(x0), double(y0), double(std::max<int64_t>(x1 - x0, 0)),
                    double(std::max<int64_t>(y1 - y0, 0)), m_mag);
}

// The scaled flag is added whatever the factors are, even 1 by 1.
uint32_t QNIShrinkFilter::getModifications(const QNIScene& scene) const {
    return getPreviousStage()->getModifications(getSourceScene(scene)) | QNI_MOD_SCALED;
}

bool QNIShrinkFilter::getReaderScene(const QNIScene& scene, QNIScene& readerScene) const {
    return getPreviousStage()->getReaderScene(getSourceScene(scene), readerScene);
}

int64_t QNIShrinkFilter::getEncodingCost(const QNIScene& scene) const {
    return getPreviousStage()->getEncodingCost(getSourceScene(scene));
}

QNStatus QNIShrinkFilter::decodeBegin(const QNIPixel& pixel, const QNIScene& scene) {
    QNIImageStage* previous = getPreviousStage();
    const QNIScene source = getSourceScene(scene);
    m_rowsPerRead =
        m_sourceStripRows == 0 ? getStripHeight() : std::min(m_sourceStripRows, getStripHeight());
    // decodeStrip divides by this number, so it must never be 0.
    m_rowsPerRead = std::max(m_rowsPerRead, 1u);
    // With 16 output rows per read and a Y factor of 8, each source strip has 128 rows. A product
    // beyond the signed 32-bit range is refused before anything is allocated, which also keeps
    // shrinkBand's 32-bit row numbers from wrapping.
    const uint64_t rows = uint64_t(m_rowsPerRead) * m_yFactor;
    if (rows > 0x7fffffff) return QN_STS_INTEGER_OVERFLOW;
    m_source.reset(qniMakeNoThrow<QNISceneBuffer>(
        pixel, source.getNumCols(), uint32_t(std::min<uint64_t>(rows, source.getNumRows()))));
    if (!m_source) return QN_STS_OUT_OF_MEMORY;
    m_stripsRead = 0;
    m_rowsDone = 0;
    // The strip height is set before readBegin and left unclipped, because decodeStrip counts on
    // each source strip starting on a block boundary. If either call fails, the buffer is freed
    // again.
    QNStatus status = previous->setStripHeight(uint32_t(rows));
    if (status == QN_STS_SUCCESS) status = previous->readBegin(pixel, source);
    if (status != QN_STS_SUCCESS) m_source.reset();
    return status;
}

// Output strips and source strips need not have the same height. Each turn of the loop makes as
// many rows as both still have, so a 64-row strip with 16 rows per read takes four source strips.
QNStatus QNIShrinkFilter::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    QNIImageStage* previous = getPreviousStage();
    const uint32_t cols = stripScene.getNumCols();
    const uint32_t rows = stripScene.getNumRows();
    uint32_t done = 0;
    while (done < rows) {
        // Source strips hold whole blocks of rows, so a block never spans two of them.
        const uint64_t strip = m_rowsDone / m_rowsPerRead;
        // One source strip is held at a time. As count below stops at the end of that strip, the
        // next turn needs at most one more.
        if (strip >= m_stripsRead) {
            // What the previous stage leaves unwritten is its no-data pixel, else zero, not the
            // last strip's pixels.
            const QNIPixel* noData = previous->getNoDataPixel();
            QNStatus status = QN_STS_SUCCESS;
            if (noData) {
                status = m_source->fill(*noData);
            } else {
                m_source->zero();
            }
            m_sourceStrip = previous->getStripScene(m_stripsRead++);
            if (status == QN_STS_SUCCESS) status = previous->readStrip(*m_source, m_sourceStrip);
            if (status != QN_STS_SUCCESS) return status;
        }
        // After 20 rows with 16 per read, strip is 1 and first is 4, so at most 12 more rows come
        // from the strip held.
        const uint32_t first = uint32_t(m_rowsDone - strip * m_rowsPerRead);
        const uint32_t count = std::min(rows - done, m_rowsPerRead - first);
        const QNIPixel* noData = previous->getNoDataPixel();
        for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
            const QNISample& sample = buffer.getPixelProps().getSample(b);
            const QNISample* empty = nullptr;
            // The no-data pixel is indexed by source band, which may differ from the band's place
            // in the buffer. A value of another type is ignored, since shrinkBand reads it through
            // a pointer to the band's own type.
            if (noData && sample.getSourceBandIndex() < noData->getNumBands()) {
                empty = &noData->getSample(uint16_t(sample.getSourceBandIndex()));
                if (empty->getDataType() != sample.getDataType()) empty = nullptr;
            }
            const QNStatus status = dispatchDataType(sample.getDataType(), [&](auto t) {
                using T = typename decltype(t)::type;
                shrinkBand<T>(*m_source, m_sourceStrip.getNumCols(), m_sourceStrip.getNumRows(),
                              first, buffer, done, cols, count, b, m_xFactor, m_yFactor,
                              empty ? static_cast<const T*>(empty->getValueAddr()) : nullptr);
                return QN_STS_SUCCESS;
            });
            if (status != QN_STS_SUCCESS) return status;
        }
        // done counts within this output strip, m_rowsDone over the whole read; both must advance
        // together.
        done += count;
        m_rowsDone += count;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIShrinkFilter::decodeEnd() {
    m_source.reset();
    return getPreviousStage()->readEnd();
}

}  // namespace Quenlo
