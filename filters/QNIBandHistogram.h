#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "QNIBandHistogramStats.h"
#include "QNIDataType.h"
#include "QNStatus.h"

namespace Quenlo {

class QNIOStreamInf;

// Counts the samples of one band in one 32-bit bin per integer value of its type's range
// (0..255, -128..127, 0..65535, -32768..32767; floating point -32768..32767, binned at the
// rounded value) and keeps the exact count, sum, sum of squares, minimum and maximum.
// Values outside the range count in the end bins; samples that are not numbers are skipped.
class QNIBandHistogram {
public:
    // Type and range stored; no bins.
    QNIBandHistogram(QNIDataType dataType, int32_t rangeMin, int32_t rangeMax);
    ~QNIBandHistogram();
    QNIBandHistogram(const QNIBandHistogram&) = delete;
    QNIBandHistogram& operator=(const QNIBandHistogram&) = delete;

    // Zeroed bins for the type's range; null for 32-bit integer and unknown types or when
    // memory runs out.
    static QNIBandHistogram* create(QNIDataType dataType);
    // The range of a type; false for a type without one.
    static bool rangeOf(QNIDataType dataType, int32_t& rangeMin, int32_t& rangeMax);

    void addSample(double value) {
        if (std::isnan(value)) return;
        int32_t bin;
        if (value <= m_rangeMin) {
            bin = m_rangeMin;
        } else if (value >= m_rangeMax) {
            bin = m_rangeMax;
        } else {
            bin = int32_t(std::floor(value + 0.5));
        }
        ++m_bins[size_t(int64_t(bin) - m_rangeMin)];
        m_count += 1;
        m_sum += value;
        m_sumSquares += value * value;
        if (value < m_min) m_min = value;
        if (value > m_max) m_max = value;
    }

    // n samples of one integer value, as n addSample calls would count them.
    void addSamples(int32_t value, uint32_t n) {
        if (n == 0) return;
        const double v = value;
        const int32_t bin = value < m_rangeMin   ? m_rangeMin
                            : value > m_rangeMax ? m_rangeMax
                                                 : value;
        m_bins[size_t(int64_t(bin) - m_rangeMin)] += n;
        m_count += n;
        m_sum += v * n;
        m_sumSquares += v * v * n;
        if (v < m_min) m_min = v;
        if (v > m_max) m_max = v;
    }

    // One band record of the histogram file: version byte 0, then the bins big-endian. A load
    // recomputes count, sums, minimum and maximum from the bins.
    QNStatus load(QNIOStreamInf& stream);
    QNStatus save(QNIOStreamInf& stream) const;

    // Deep copy; null when memory runs out.
    QNIBandHistogram* copy() const;
    // Type, range and bins; the summary is not compared.
    bool operator==(const QNIBandHistogram& other) const;
    bool operator!=(const QNIBandHistogram& other) const { return !(*this == other); }

    QNIBandHistogramStats getStats() const;
    // Adds the other's bins, count, sums, minimum and maximum; a histogram of another range
    // changes nothing.
    void update(const QNIBandHistogram& other);
    QNIBandHistogram& operator+=(const QNIBandHistogram& other) {
        update(other);
        return *this;
    }
    // Empty again: bins, count and sums 0, minimum and maximum as before counting.
    void reset();

    QNIDataType getDataType() const { return m_dataType; }
    int32_t getRangeMin() const { return m_rangeMin; }
    int32_t getRangeMax() const { return m_rangeMax; }
    uint32_t getNumBins() const { return uint32_t(int64_t(m_rangeMax) - m_rangeMin + 1); }
    // Bin 0 holds the range minimum.
    const uint32_t* getBins() const { return m_bins.get(); }
    // The bin of a value inside the range.
    uint32_t getBin(int32_t value) const { return m_bins[size_t(int64_t(value) - m_rangeMin)]; }
    double getCount() const { return m_count; }
    double getSum() const { return m_sum; }
    double getSumSquares() const { return m_sumSquares; }

private:
    QNIDataType m_dataType;
    int32_t m_rangeMin;
    int32_t m_rangeMax;
    std::unique_ptr<uint32_t[]> m_bins;
    double m_count = 0;
    double m_sum = 0;
    double m_sumSquares = 0;
    double m_min = std::numeric_limits<double>::infinity();
    double m_max = -std::numeric_limits<double>::infinity();
};

}  // namespace Quenlo
