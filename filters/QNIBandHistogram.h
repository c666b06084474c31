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
        Tally tally(*this);
        tally.add(value);
    }

    // Counts many samples in a loop with the running count, sums and ends held locally, and
    // stores them back when it goes: the same results as addSample for each, in order.
    class Tally {
    public:
        explicit Tally(QNIBandHistogram& h)
            : m_h(h),
              m_biased(h.m_bins.get() - int64_t(h.m_rangeMin)),
              m_loValue(h.m_rangeMin),
              m_hiValue(h.m_rangeMax),
              m_count(h.m_count),
              m_sum(h.m_sum),
              m_sumSquares(h.m_sumSquares),
              m_min(h.m_min),
              m_max(h.m_max) {}
        Tally(const Tally&) = delete;
        Tally& operator=(const Tally&) = delete;
        ~Tally() {
            // Adding ones to a double is exact, so the count is kept as an integer apart from
            // the sums' chains.
            m_h.m_count = m_count + double(m_added);
            m_h.m_sum = m_sum;
            m_h.m_sumSquares = m_sumSquares;
            m_h.m_min = m_min;
            m_h.m_max = m_max;
        }

        void add(double value) {
            if (std::isnan(value)) return;
            addNumber(value);
        }
        // add for a value known to be a number. The bin is floor(value + 0.5) clamped to the
        // range, with the clamp done first in double (so any value converts) and no branch:
        // what addSample's rule gives for every value.
        void addNumber(double value) {
            double half = value + 0.5;
            half = half < m_loValue ? m_loValue : half;
            half = half > m_hiValue ? m_hiValue : half;
            int32_t bin = int32_t(half);
            bin -= double(bin) > half;
            count(bin, value);
        }

        // addNumber for a value whose bin, floor(value + 0.5), is known to lie within the
        // range; `kNonNegative` when value + 0.5 is known not to be negative, so that truncation
        // is the floor.
        template <bool kNonNegative>
        void addInRange(double value) {
            const double half = value + 0.5;
            int32_t bin = int32_t(half);
            if constexpr (!kNonNegative) bin -= double(bin) > half;
            count(bin, value);
        }

        // Whether the bin of every value from lowest to highest lies within the range.
        bool holdsInRange(double lowest, double highest) const {
            return std::floor(lowest + 0.5) >= m_loValue && std::floor(highest + 0.5) <= m_hiValue;
        }

    private:
        void count(int32_t bin, double value) {
            ++m_biased[bin];
            ++m_added;
            m_sum += value;
            m_sumSquares += value * value;
            m_min = value < m_min ? value : m_min;
            m_max = value > m_max ? value : m_max;
        }

        QNIBandHistogram& m_h;
        // The bins moved back by the range minimum: the bin of value v is m_biased[v].
        uint32_t* m_biased;
        double m_loValue;
        double m_hiValue;
        double m_count;
        uint64_t m_added = 0;
        double m_sum;
        double m_sumSquares;
        double m_min;
        double m_max;
    };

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
