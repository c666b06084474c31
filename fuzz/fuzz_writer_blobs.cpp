// libFuzzer target for the metadata the JPEG, PNG and TIFF writers carry: arbitrary "exif",
// "xmp" and "iccprofile" blob bytes go through the JPEG markers, the PNG iCCP chunk, the TIFF
// tags and the TIFF EXIF merge of a small image written into memory. The first byte picks the
// blob (value % 3) and the writer (value / 3 % 4: 8-bit JPEG, 12-bit JPEG, PNG, TIFF); the rest
// is the blob. Seeded with blobs the system's own writers made.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "JpegImageWriter.h"
#include "PNGImageWriter.h"
#include "QNIODynamicMemStream.h"
#include "QNIOStreamUtils.h"
#include "QNISyntheticImageReader.h"
#include "TIFFImageWriter.h"

using namespace Quenlo;

namespace {

// The synthetic pattern with one blob of the fuzzer's bytes.
class BlobImage : public QNISyntheticImageReader {
public:
    BlobImage() : QNISyntheticImageReader(true) {}
    const char* name = "";
    std::vector<uint8_t> bytes;

    QNStatus getMetadataBlob(const char* type, QNIOStreamPtr& stream) const override {
        stream = nullptr;
        if (std::string(type) != name)
            return QNISyntheticImageReader::getMetadataBlob(type, stream);
        return QNIOStreamUtils::wrapInMemoryStream(stream, bytes.data(), bytes.size());
    }
    bool hasMetadataBlob(const char* type) const override {
        return std::string(type) == name || QNISyntheticImageReader::hasMetadataBlob(type);
    }
};

template <typename Writer>
void writeInto(Writer& writer) {
    QNIODynamicMemStream out;
    if (out.initialize(4096, 2.0f) != QN_STS_SUCCESS || out.open() != QN_STS_SUCCESS) return;
    writer.setOutputStream(&out);
    writer.write(QNIScene(0, 0, 8, 8, 1.0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const bool ready = [] {
        fuzzsupport::useInstalledGeoData();
        return true;
    }();
    (void)ready;
    static const char* const kNames[] = {"exif", "xmp", "iccprofile"};
    const unsigned writer = data[0] / 3 % 4;
    BlobImage* image = new BlobImage();
    const QNIDataType type = writer == 1 ? QNIDataType::UINT16 : QNIDataType::UINT8;
    image->initialize(8, 8, QNIPixel(QNIColorSpace::RGB, 3, type));
    if (writer == 1) {
        QNIPixel low = image->getMinDynamicRange(), high = image->getMaxDynamicRange();
        high.setSampleValuesFromDouble(4095);
        image->overrideDynamicRange(low, high);
    }
    image->name = kNames[data[0] % 3];
    image->bytes.assign(data + 1, data + size);
    if (writer <= 1) {
        JpegImageWriter jpeg;
        if (jpeg.initialize(image, 80, 0) == QN_STS_SUCCESS) writeInto(jpeg);
    } else if (writer == 2) {
        PNGImageWriter png;
        if (png.initialize(image) == QN_STS_SUCCESS) writeInto(png);
    } else {
        TIFFImageWriter tiff(true);
        if (tiff.initialize(image) == QN_STS_SUCCESS) writeInto(tiff);
    }
    image->release();
    return 0;
}
