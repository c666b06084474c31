// libFuzzer target for the TIFF directory reader and the EXIF block; built with the others by
// ./build.sh fuzz (-DQN_FUZZ=ON). Seeded with blobs the system writes (QNIExifMetadata::save).
// Every chained directory of the input is read, every EXIF getter asked, and the input goes
// as an "exif" blob through the orientation filter's rewrite.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "QNIApplyOrientationFilter.h"
#include "QNIExifMetadata.h"
#include "QNIIFD.h"
#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"
#include "QNIOStreamUtils.h"
#include "QNISyntheticImageReader.h"

using namespace Quenlo;

namespace {

// The directories after the first, as a TIFF reader walks them; offsets met before end it.
void readChain(QNIOMemStream& in) {
    bool bigEndian = false, bigTIFF = false;
    uint64_t offset = 0;
    if (QNIIFD::readHeader(in, bigEndian, bigTIFF, offset) != 0) {
        return;
    }
    std::vector<uint64_t> seen;
    while (offset != 0 && std::find(seen.begin(), seen.end(), offset) == seen.end() &&
           seen.size() < 64) {
        seen.push_back(offset);
        QNIIFD ifd;
        uint64_t next = 0;
        if (ifd.readEntries(offset, in, bigEndian, bigTIFF, 0, next) != 0) {
            return;
        }
        offset = next;
    }
}

void askEveryGetter(const QNIExifMetadata& exif) {
    float x, y;
    TIFFResolutionUnit unit;
    exif.getPixelResolution(x, y, unit);
    exif.getOrientation();
    const char* text;
    const char* subSec;
    const char* zone;
    exif.getMake(text);
    exif.getModel(text);
    exif.getSoftware(text);
    exif.getArtist(text);
    exif.getCopyright(text);
    exif.getDateTime(text, subSec, zone);
    int major, minor;
    exif.getExifVersion(major, minor);
    const uint8_t* header;
    const uint8_t* comment;
    size_t length;
    exif.getUserComment(header, comment, length);
    exif.getDateTimeOriginal(text, subSec, zone);
    exif.getCameraOwnerName(text);
    double value;
    exif.getExposureTime(value);
    exif.getFNumber(value);
    exif.getApertureValue(value);
    exif.getMaxApertureValue(value);
    exif.getFocalLength(value);
    long long number;
    exif.getExposureProgram(number);
    exif.getPhotographicSensitivity(number);
    exif.getMeteringMode(number);
    exif.getFlash(number);
    exif.getExposureMode(number);
    exif.getWhiteBalance(number);
    uint8_t a, b, c, d;
    exif.getGPSVersion(a, b, c, d);
    double latitude, longitude;
    exif.getLocation(latitude, longitude, text);
    exif.getAltitude(value);
    QNIExifMetadata::SpeedUnit speedUnit;
    exif.getSpeed(value, speedUnit);
    exif.getSatellites(text);
}

// A stage whose "exif" blob is the fuzzed bytes.
class BlobStage : public QNIImageFilter {
public:
    BlobStage(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    QNStatus getMetadataBlob(const char* type, QNIOStreamPtr& stream) const override {
        if (std::strcmp(type, "exif") != 0) return QNIImageFilter::getMetadataBlob(type, stream);
        return QNIOStreamUtils::wrapInMemoryStream(stream, m_data, m_size);
    }

private:
    const uint8_t* m_data;
    size_t m_size;
};

// The orientation of the blob picks a filter; a transposing one rewrites the blob again.
void rewriteThroughOrientation(const uint8_t* data, size_t size) {
    QNISyntheticImageReader* reader = QNISyntheticImageReader::create();
    if (reader == nullptr) return;
    if (reader->initialize(3, 2, QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8)) == 0) {
        BlobStage* blob = new BlobStage(data, size);
        blob->init(reader);
        QNIImageStage* stage = blob;
        QNIApplyOrientationFilter::push(stage);
        QNIApplyOrientationFilter* turned = QNIApplyOrientationFilter::create();
        if (turned && turned->initialize(stage, 6) == 0) {
            QNIOStreamPtr out;
            const QNStatus status = turned->getMetadataBlob("exif", out);
            if (status != 0 && out != nullptr) __builtin_trap();
        }
        if (turned) turned->release();
        stage->release();
    }
    reader->release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rewriteThroughOrientation(data, size);
    QNIOMemStream in;
    if (in.initialize(const_cast<uint8_t*>(data), size) != 0 || in.open() != 0) {
        return 0;
    }
    readChain(in);
    in.seek(0, QN_IO_SEEK_DIR_BEG);
    QNIExifMetadata exif;
    if (exif.load(in) != 0) {
        return 0;
    }
    // Whatever reads must write and read again, pruned or not.
    exif.prune(static_cast<long long>(size / 2));
    QNIODynamicMemStream out;
    if (out.initialize(4096, 2.0f) != 0 || out.open() != 0) {
        return 0;
    }
    if (exif.save(out, (size & 1) != 0) == 0) {
        QNIOMemStream again;
        again.initialize(out.getBuffer(), out.getLength());
        again.open();
        QNIExifMetadata reread;
        if (reread.load(again) != 0) {
            __builtin_trap();
        }
    }
    askEveryGetter(exif);
    return 0;
}
