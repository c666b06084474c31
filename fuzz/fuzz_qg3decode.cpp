// Opens bytes as a QG3/QG4 file and decodes a few scenes of its first image at several levels
// and thread counts; sizes are capped so each input decodes quickly.
// The reader's property mix-ins override without `override` on purpose; the module builds
// silence that clang warning, this target does so here.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Winconsistent-missing-override"
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "QG3FileSimpleContainer.h"
#include "QG3FileSimpleDecoderTool.h"
#include "QG3FileSimpleImageSource.h"
#include "QG3FileSimplePlaneSource.h"
#include "QNIOMemStream.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "QNMath.h"

using namespace Quenlo;

namespace {

void decodeScene(QG3FileSimpleDecoderTool& tool, int level, const QNIGeomRect<int, true>& rect) {
    const QNIPixel& pixel = tool.getPixelProps();
    QNISceneBuffer buffer;
    if (buffer.initialize(pixel, uint32_t(rect.getWidth()), uint32_t(rect.getHeight())) != 0)
        return;
    tool.read(QNIScene(rect, QNMath::levelToMag(level)), buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QNIOMemStream stream;
    if (stream.initialize(const_cast<uint8_t*>(data), size) != 0 || stream.open() != 0) return 0;
    QG3FileSimpleContainer container(stream, true);
    if (container.initialize() != 0) return 0;
    QG3FileSimpleImageSource image(container, 0);
    if (image.initialize() != 0) return 0;
    const QG3ImageInfo& info = image.getImageInfo();
    // Geometry cap: the decode work grows with the image, not with the input bytes.
    if (uint64_t(info.getWidth()) * info.getHeight() > 256 * 256 || info.getNumBands() > 4)
        return 0;
    QG3FileSimplePlaneSource planes(image, QG3_MEMORY_MODEL_DEFAULT);
    if (planes.initialize() != 0) return 0;
    for (int threads : {1, 3}) {
        QG3FileSimpleDecoderTool* tool = QG3FileSimpleDecoderTool::create();
        if (!tool) return 0;
        if (tool->initialize(planes, threads) == 0) {
            for (int level = 0; level <= 2; ++level) {
                uint32_t w = 0, h = 0;
                if (tool->getDimsAtMag(QNMath::levelToMag(level), w, h) != 0 || w == 0 || h == 0)
                    continue;
                // The reported size is the support's, which may far exceed the stored image.
                w = std::min(w, 256u);
                h = std::min(h, 256u);
                decodeScene(*tool, level, {0, 0, int(w) - 1, int(h) - 1});
                decodeScene(*tool, level, {int(w / 3), int(h / 3), int(w - 1), int(h / 2 + h / 3)});
            }
        }
        tool->release();
    }
    return 0;
}
