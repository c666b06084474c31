#pragma once

#include <cstdint>

#include "QNFileSpec.h"
#include "QNIImageReader.h"

namespace Quenlo {

class CameraRawState;

// Reads digital-camera raw files through LibRaw: the whole file is developed once into an 8- or
// 16-bit RGB (or gray) image, shared by every reader of the same file, and served strip by
// strip. The camera's tags are offered as the "exif" blob (orientation 1: the image is already
// upright) and the embedded XMP packet as "xmp".
class CameraRawImageReader : public QNIImageReader {
public:
    static CameraRawImageReader* create();
    ~CameraRawImageReader() override;

    QNStatus initialize(const QNFileSpec& spec);
    QNStatus getMetadataBlob(const char* type, QNIOStreamPtr& stream) const override;
    // The blobs above are made from the development, not kept as metadata records.
    bool hasMetadataBlob(const char* type) const override;
    const char* getSourceName() const override;
    // Bytes held for this file: the developed image and the XMP copy.
    uint64_t getMemoryUsage() const;

protected:
    CameraRawImageReader();

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

private:
    CameraRawState* m_state = nullptr;
    bool m_developed = false;
};

}  // namespace Quenlo
