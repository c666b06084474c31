// libFuzzer target for plane storage: the input is opened as a QG3/QG4 file, every image's
// sources are built (the planeset indexed in the full and the partial model) and every subblock
// of every subband is read. Images whose header promises more than a few thousand subblocks or
// many bands are skipped: their tables would be sized by the header, which the library
// allocates without throwing but the sanitizer's allocator refuses.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "QG3FilePlaneStoreClient.h"
#include "QG3FileSimpleContainer.h"
#include "QG3FileSimpleImageSource.h"
#include "QG3FileSimplePlaneSource.h"
#include "QG3SubblockData.h"
#include "QNIOMemStream.h"

using namespace Quenlo;

namespace {

constexpr uint64_t kMaxSubblocks = 4096;
constexpr uint16_t kMaxBands = 8;

void readImage(const QG3FileSimpleContainer& container, uint32_t number, bool partial) {
    QG3FileSimpleImageSource image(container, number);
    if (image.initialize() != 0) return;
    const QG3ImageInfo& info = image.getImageInfo();
    if (info.getTotalNumSubblocks() > kMaxSubblocks || info.getNumBands() > kMaxBands) return;
    QG3FileSimplePlaneSource::setPartialThresholdForTesting(partial ? 0 : -1);
    QG3FileSimplePlaneSource planes(image, QG3_MEMORY_MODEL_DEFAULT);
    const QNStatus status = planes.initialize();
    QG3FileSimplePlaneSource::setPartialThresholdForTesting(-1);
    if (status != 0) return;
    std::unique_ptr<QG3FilePlaneStoreClient> client(planes.createFilePlaneStoreClient());
    if (!client) return;
    const QG3ImageInfo& planeInfo = planes.getImageInfo();
    QG3SubblockData data;
    if (data.init(planeInfo.getNumBands()) != 0) return;
    for (uint8_t s = 0; s < planeInfo.getNumSubbands(); ++s) {
        const QG3ImageInfo::Subband& sb = planeInfo.getSubband(s);
        for (uint32_t i = 0; i < uint32_t(sb.subblockRows) * sb.subblockColumns; ++i) {
            client->getSubblockData(s, i, data, true);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> input(data, data + size);
    input.reserve(1);  // a stream needs a block even for no bytes
    QNIOMemStream stream;
    if (stream.initialize(input.data(), input.size()) != 0 || stream.open() != 0) return 0;
    QG3FileSimpleContainer container(stream, true);
    if (container.initialize() != 0) return 0;
    for (const QG3ImageDesc& image : container.getImageList()) {
        readImage(container, image.getNumber(), false);
        readImage(container, image.getNumber(), true);
    }
    return 0;
}
