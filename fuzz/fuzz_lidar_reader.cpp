// QG4 LiDAR files: the point reader's init over mutated writer files, then what the header gives
// (metadata, the work of a few queries).
#include <cstdlib>
#include <string>

#include "CountingIO.h"
#include "Metadata.h"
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
    return 0;
}
