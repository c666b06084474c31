/*
 * Builds, stores, copies and combines the bin table of one band together with its running summary.
 * Histograms from create have zeroed bins sized by rangeOf, while the bare constructor leaves the
 * bin pointer null, a state that load, save, copy, comparison, update and reset each test for.
 * Bins and summary describe the same samples: load rebuilds the summary from the bins, update and
 * reset change both, and getStats reads the summary alone.
 */
#include "QNIBandHistogram.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "QNIFilterStatus.h"
#include "QNIOStreamReader.h"
#include "QNIOStreamWriter.h"

namespace Quenlo {

namespace {
constexpr uint8_t kRecordVersion = 0;
}

QNIBandHistogram::QNIBandHistogram(QNIDataType dataType, int32_t rangeMin, int32_t rangeMax)
    : m_dataType(dataType), m_rangeMin(rangeMin), m_rangeMax(rangeMax) {}

QNIBandHistogram::~QNIBandHistogram() = default;

// On false the two outputs are left as they were; create therefore tests the result before it uses
// them.
bool QNIBandHistogram::rangeOf(QNIDataType dataType, int32_t& rangeMin, int32_t& rangeMax) {
    switch (dataType) {
        case QNIDataType::UINT8:
            rangeMin = 0;
            rangeMax = 255;
            return true;
        case QNIDataType::SINT8:
            rangeMin = -128;
            rangeMax = 127;
            return true;
        case QNIDataType::UINT16:
            rangeMin = 0;
            rangeMax = 65535;
            return true;
        // Floating point shares the signed 16-bit range, so its histogram can be added to a SINT16
        // one by update, which compares ranges only, yet never equals it, because operator== also
        // compares the type.
        case QNIDataType::SINT16:
        case QNIDataType::FLOAT32:
        case QNIDataType::FLOAT64:
            rangeMin = -32768;
            rangeMax = 32767;
            return true;
        default:
            return false;
    }
}

QNIBandHistogram* QNIBandHistogram::create(QNIDataType dataType) {
    int32_t lo = 0;
    int32_t hi = 0;
    if (!rangeOf(dataType, lo, hi)) return nullptr;
    std::unique_ptr<QNIBandHistogram> h(new (std::nothrow) QNIBandHistogram(dataType, lo, hi));
    if (!h) return nullptr;
    // The trailing () zeroes the bins. A 16-bit range needs 65536 of them, 256 KiB.
    h->m_bins.reset(new (std::nothrow) uint32_t[h->getNumBins()]());
    if (!h->m_bins) return nullptr;
    return h.release();
}

QNStatus QNIBandHistogram::load(QNIOStreamInf& stream) {
    QNIOStreamReader<true> in(stream);
    uint8_t version = 0;
    if (in.read(version) != QN_STS_SUCCESS) return QN_STS_FILTER_ERROR_READING_STREAM;
    if (version != kRecordVersion) return QN_STS_FILTER_UNSUPPORTED_HISTOGRAM_VERSION;
    if (!m_bins) return QN_STS_BAD_CONTEXT;
    if (in.readArray(m_bins.get(), getNumBins()) != QN_STS_SUCCESS) {
        return QN_STS_FILTER_ERROR_READING_STREAM;
    }
    m_count = m_sum = m_sumSquares = 0;
    m_min = std::numeric_limits<double>::infinity();
    m_max = -std::numeric_limits<double>::infinity();
    const uint32_t n = getNumBins();
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t bin = m_bins[i];
        if (bin == 0) continue;
        // Bin 3 of a SINT8 histogram stands for -128 + 3 = -125. A floating-point sample comes
        // back as its bin's value: 1.4 was summed as 1.4 but is 1 after a load.
        const double value = double(m_rangeMin) + i;
        m_count += bin;
        m_sum += value * bin;
        m_sumSquares += value * value * bin;
        m_min = std::min(m_min, value);
        // Values rise with i, so the last non-empty bin leaves the maximum here.
        m_max = value;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIBandHistogram::save(QNIOStreamInf& stream) const {
    if (!m_bins) return QN_STS_BAD_CONTEXT;
    QNIOStreamWriter<true> out(stream);
    if (out.write(kRecordVersion) != QN_STS_SUCCESS) return QN_STS_FILTER_ERROR_WRITING_STREAM;
    // One block of big-endian words instead of a write per bin.
    const uint32_t n = getNumBins();
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(n) * 4]);
    if (!bytes) return QN_STS_OUT_OF_MEMORY;
    for (uint32_t i = 0; i < n; ++i) {
        QNIOByteOrder::toBytes<true, uint32_t>(m_bins[i], bytes.get() + size_t(i) * 4);
    }
    if (out.writeBytes(bytes.get(), n * 4) != QN_STS_SUCCESS) {
        return QN_STS_FILTER_ERROR_WRITING_STREAM;
    }
    return QN_STS_SUCCESS;
}

QNIBandHistogram* QNIBandHistogram::copy() const {
    std::unique_ptr<QNIBandHistogram> h(new (std::nothrow)
                                            QNIBandHistogram(m_dataType, m_rangeMin, m_rangeMax));
    if (!h) return nullptr;
    if (m_bins) {
        // Not zeroed, since the memcpy below fills the whole array.
        h->m_bins.reset(new (std::nothrow) uint32_t[getNumBins()]);
        if (!h->m_bins) return nullptr;
        std::memcpy(h->m_bins.get(), m_bins.get(), size_t(getNumBins()) * 4);
    }
    h->m_count = m_count;
    h->m_sum = m_sum;
    h->m_sumSquares = m_sumSquares;
    h->m_min = m_min;
    h->m_max = m_max;
    return h.release();
}

bool QNIBandHistogram::operator==(const QNIBandHistogram& other) const {
    if (m_dataType != other.m_dataType || m_rangeMin != other.m_rangeMin ||
        m_rangeMax != other.m_rangeMax) {
        return false;
    }
    // Two histograms without bins are equal; one with and one without are not.
    if (!m_bins || !other.m_bins) return !m_bins && !other.m_bins;
    return std::memcmp(m_bins.get(), other.m_bins.get(), size_t(getNumBins()) * 4) == 0;
}

QNIBandHistogramStats QNIBandHistogram::getStats() const {
    QNIBandHistogramStats stats;
    // An empty histogram returns the default summary, which also avoids dividing 0 by 0.
    if (m_count <= 0) return stats;
    stats.count = m_count;
    stats.mean = m_sum / m_count;
    // Mean of the squares minus square of the mean: samples 1 and 3 give 10 / 2 - 2 * 2 = 1.
    // Rounding can push the difference slightly below zero, and the square root of that would be
    // NaN, hence the max.
    stats.variance = std::max(0.0, m_sumSquares / m_count - stats.mean * stats.mean);
    stats.standardDeviation = std::sqrt(stats.variance);
    stats.minimum = m_min;
    stats.maximum = m_max;
    return stats;
}

void QNIBandHistogram::update(const QNIBandHistogram& other) {
    if (m_rangeMin != other.m_rangeMin || m_rangeMax != other.m_rangeMax || !m_bins ||
        !other.m_bins) {
        return;
    }
    const uint32_t n = getNumBins();
    for (uint32_t i = 0; i < n; ++i) m_bins[i] += other.m_bins[i];
    m_count += other.m_count;
    m_sum += other.m_sum;
    m_sumSquares += other.m_sumSquares;
    // An empty histogram holds +infinity and -infinity here, so merging it moves neither end.
    m_min = std::min(m_min, other.m_min);
    m_max = std::max(m_max, other.m_max);
}

void QNIBandHistogram::reset() {
    if (m_bins) std::memset(m_bins.get(), 0, size_t(getNumBins()) * 4);
    m_count = m_sum = m_sumSquares = 0;
    m_min = std::numeric_limits<double>::infinity();
    m_max = -std::numeric_limits<double>::infinity();
}

}  // namespace Quenlo
