// QG4 LiDAR files: the point reader's init over mutated writer files, then what the header gives
// (metadata, the work of a few queries) and up to 10^5 decoded points of two queries. Files with
// subblocks above 2^16 samples are not decoded: each subblock would cost seconds, not a bug.
#include <cstdlib>
#include <string>

#include "CountingIO.h"
#include "Metadata.h"
#include "PointIterator.h"
#include "QG4PointReader.h"

using namespace Quenlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ObjectPtr<CountingIO> io(
        CountingIO::create(std::string(reinterpret_cast<const char*>(data), size)));
    ObjectPtr<QG4PointReader> reader(QG4PointReader::create());
    try {
        reader->init(io.get());
    } catch (const Error&) {
        return 0;
    }
    if (!reader->getPointInfo().hasValidXYZ()) std::abort();
    try {
        Metadata metadata;
        reader->loadMetadata(metadata, false);
    } catch (const Error&) {
    }
    const Bounds& whole = reader->getBounds();
    const Bounds corner{whole.xmin, (whole.xmin + whole.xmax) / 2,
                        whole.ymin, (whole.ymin + whole.ymax) / 2,
                        whole.zmin, whole.zmax};
    for (double fraction : {1.0, 0.3, 0.01, 0.0})
        for (const Bounds* bounds : {&Bounds::Huge(), &corner}) {
            try {
                if (reader->getTotalWork(*bounds, fraction) < 0) std::abort();
            } catch (const Error&) {
                // A damaged disk index is refused when it is walked.
            }
        }
    const WaveletDecoderInfo* info = reader->getDecoderInfo();
    if (!info || info->getBatchSize() > (size_t(1) << 16)) return 0;
    for (double fraction : {1.0, 0.3}) {
        try {
            ObjectPtr<PointIterator> it(
                reader->createIterator(fraction == 1.0 ? Bounds::Huge() : corner, fraction,
                                       reader->getPointInfo(), nullptr));
            PointData points;
            points.init(reader->getPointInfo(), 4096);
            size_t total = 0, got;
            while (total < 100000 && (got = it->getNextPoints(points)) > 0) total += got;
        } catch (const Error&) {
        }
    }
    return 0;
}
