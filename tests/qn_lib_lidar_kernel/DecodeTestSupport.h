#pragma once

// Decoding writer files in the kernel's tests: synthetic clouds, every point an iterator
// returns (as doubles per public channel), the keep rule computed on its own.

#include <tbb/task_arena.h>

#include <cmath>
#include <random>
#include <vector>

#include "KernelTestSupport.h"
#include "PointData.h"
#include "PointIterator.h"

namespace lidartest {

// Per public channel, the values in the order the iterator gave them.
using Columns = std::vector<std::vector<double>>;

inline double sampleAt(const Quenlo::ChannelData& channel, size_t i) {
    using namespace Quenlo;
    const void* data = channel.getData();
    switch (channel.getDataType()) {
        case DATATYPE_UINT8:
            return static_cast<const uint8_t*>(data)[i];
        case DATATYPE_SINT8:
            return static_cast<const int8_t*>(data)[i];
        case DATATYPE_UINT16:
            return static_cast<const uint16_t*>(data)[i];
        case DATATYPE_SINT16:
            return static_cast<const int16_t*>(data)[i];
        case DATATYPE_UINT32:
            return static_cast<const uint32_t*>(data)[i];
        case DATATYPE_SINT32:
            return static_cast<const int32_t*>(data)[i];
        case DATATYPE_FLOAT32:
            return static_cast<const float*>(data)[i];
        case DATATYPE_UINT64:
            return double(static_cast<const uint64_t*>(data)[i]);
        case DATATYPE_SINT64:
            return double(static_cast<const int64_t*>(data)[i]);
        default:
            return static_cast<const double*>(data)[i];
    }
}

// Every point of a query, pulled `batch` points at a time inside an arena of `threads`.
inline Columns decodeAll(const Quenlo::QG4PointReader& reader, const Quenlo::Bounds& bounds,
                         double fraction, int threads = 2, size_t batch = 777) {
    using namespace Quenlo;
    Columns columns(reader.getPointInfo().getNumChannels());
    tbb::task_arena arena(threads);
    arena.execute([&] {
        ObjectPtr<PointIterator> it(
            reader.createIterator(bounds, fraction, reader.getPointInfo(), nullptr));
        PointData points;
        points.init(reader.getPointInfo(), batch);
        size_t got;
        while ((got = it->getNextPoints(points)) > 0)
            for (size_t c = 0; c < columns.size(); ++c)
                for (size_t i = 0; i < got; ++i)
                    columns[c].push_back(sampleAt(points.getChannel(c), i));
    });
    return columns;
}

// The keep rule of a thinned query, on its own: of the inside points, those that lift the
// accumulator past its threshold.
struct Thinning {
    explicit Thinning(double fraction) {
        f = fraction > 1 ? 1 : fraction >= 0 ? fraction : 0;
        accumulator = 1 - f;
        threshold = 1 - f / 2;
    }
    bool keep() {
        accumulator += f;
        if (accumulator > threshold) {
            accumulator -= 1;
            return true;
        }
        return false;
    }
    double f, accumulator, threshold;
};

}  // namespace lidartest
