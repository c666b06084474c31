#pragma once

// Shared by the tests of the JPEG, PNG and TIFF writers: a source image held in memory with
// blobs, metadata and special pixels set by the test, memory and failing output streams, the
// Debian tools run on written files, and GDAL reading them back.

#include <gdal_priv.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../foundation/TestTempDir.h"
#include "QNIDataTypeDispatch.h"
#include "QNIImageReader.h"
#include "QNIImageWriter.h"
#include "QNIInterruptDelegate.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIODynamicMemStream.h"
#include "QNIOStreamUtils.h"
#include "QNIProgressDelegate.h"
#include "QNISceneBuffer.h"
#include "RC.h"

namespace Quenlo::test {

using Bytes = std::vector<uint8_t>;

inline Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string toString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// An image held in memory: every sample from a function, blobs by name, and the special pixels,
// dynamic range, metadata and georeference set through the stage's overrides.
class MemoryImage : public QNIImageReader {
public:
    using Values = std::function<double(uint32_t col, uint32_t row, uint16_t band)>;

    static RC<MemoryImage> make(const QNIPixel& pixel, uint32_t width, uint32_t height,
                                const Values& values) {
        RC<MemoryImage> image;
        image = new MemoryImage();
        image->release();  // the handle holds the one reference
        image->init(nullptr);
        image->setDimensions(width, height);
        image->setPixelProps(pixel);
        image->setMagnification(1, 1);
        image->setDefaultGeoCoord(*image);
        image->m_image = std::make_unique<QNISceneBuffer>(pixel, width, height);
        for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
            QNISample sample = pixel.getSample(b);
            for (uint32_t r = 0; r < height; ++r) {
                for (uint32_t c = 0; c < width; ++c) {
                    sample.setValueFromDouble(values ? values(c, r, b) : 0.0);
                    std::memcpy(image->m_image->getSample(c, r, b), sample.getValueAddr(),
                                sample.getNumBytes());
                }
            }
        }
        return image;
    }

    const char* getSourceName() const override { return "memory image"; }
    double sample(uint32_t col, uint32_t row, uint16_t band) const {
        QNISample s = getPixelProps().getSample(band);
        s.setValueAddr(m_image->getSample(col, row, band));
        return s.getValueAsDouble();
    }
    QNIMetadataDatabase& metadata() {
        if (!m_metadataSet) {
            createMetadata(&getMetadata());
            m_metadataSet = true;
        }
        return const_cast<QNIMetadataDatabase&>(getMetadata());
    }

    std::map<std::string, Bytes> blobs;
    // A blob whose stream fails: its name and the status.
    std::string failingBlob;
    QNStatus blobStatus = QN_STS_SUCCESS;

    QNStatus getMetadataBlob(const char* type, QNIOStreamPtr& stream) const override {
        stream = nullptr;
        if (failingBlob == type) return blobStatus;
        auto it = blobs.find(type);
        if (it == blobs.end()) return QNIImageReader::getMetadataBlob(type, stream);
        return QNIOStreamUtils::wrapInMemoryStream(stream, it->second.data(), it->second.size());
    }
    bool hasMetadataBlob(const char* type) const override {
        return blobs.count(type) != 0 || QNIImageReader::hasMetadataBlob(type);
    }

protected:
    QNStatus decodeBegin(const QNIPixel&, const QNIScene&) override { return QN_STS_SUCCESS; }
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override {
        const uint32_t x = uint32_t(stripScene.getUpperLeftCol());
        const uint32_t y = uint32_t(stripScene.getUpperLeftRow());
        for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
            const uint16_t source = buffer.getSourceBandIndex(b);
            const size_t bytes =
                size_t(stripScene.getNumCols()) * buffer.getPixelProps().getSample(b).getNumBytes();
            for (uint32_t r = 0; r < stripScene.getNumRows(); ++r)
                std::memcpy(buffer.getSample(0, r, b), m_image->getSample(x, y + r, source), bytes);
        }
        return QN_STS_SUCCESS;
    }
    QNStatus decodeEnd() override { return QN_STS_SUCCESS; }

private:
    MemoryImage() : QNIImageReader(true) {}
    std::unique_ptr<QNISceneBuffer> m_image;
    bool m_metadataSet = false;
};

// A pattern that varies smoothly enough for lossy codecs and reaches every band.
inline double smoothPattern(uint32_t c, uint32_t r, uint16_t b, double max) {
    const uint32_t v = (c * 7 + r * 5 + b * 40) % 510;  // a triangle wave, without edges
    return double(v > 255 ? 510 - v : v) / 255.0 * max;
}

// An open memory stream collecting what a writer writes; it stops taking bytes once `limit`
// bytes are held, as a full disk does.
class MemoryOutput : public QNIODynamicMemStream {
public:
    explicit MemoryOutput(uint64_t limit = UINT64_MAX) : m_limit(limit) {
        initialize(4096, 2.0f);
        open();
    }
    uint32_t write(const void* data, uint32_t count) override {
        const int64_t at = tell();
        if (at < 0 || uint64_t(at) + count > m_limit) {
            const uint64_t room = at < 0 || uint64_t(at) >= m_limit ? 0 : m_limit - uint64_t(at);
            return room == 0 ? 0 : QNIODynamicMemStream::write(data, uint32_t(room));
        }
        return QNIODynamicMemStream::write(data, count);
    }
    Bytes bytes() const { return Bytes(getBuffer(), getBuffer() + getLength()); }

private:
    uint64_t m_limit;
};

// Answers `status` from poll number `at` (from 0) on.
struct InterruptAt : QNIInterruptDelegate {
    QNStatus getInterruptStatus() override { return calls++ >= at ? status : QN_STS_SUCCESS; }
    size_t calls = 0;
    size_t at = 0;
    QNStatus status = 50031;
};

struct ProgressLog : QNIProgressDelegate {
    QNStatus setProgressStatus(float fraction) override {
        values.push_back(fraction);
        return QN_STS_SUCCESS;
    }
    std::vector<float> values;
};

// The command's standard output; `status` gets its exit status.
inline std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int rc = pclose(pipe);
    if (status) *status = rc;
    return out;
}

inline std::string saveFile(const TestTempDir& dir, const std::string& name, const Bytes& bytes) {
    return dir.write(name, toString(bytes));
}

// A file read back through GDAL: size, band count, data type and every sample as a double.
struct GdalImage {
    int width = 0, height = 0, bands = 0;
    GDALDataType type = GDT_Unknown;
    std::vector<double> samples;  // band-sequential
    bool ok = false;
    double at(int c, int r, int b) const { return samples[(size_t(b) * height + r) * width + c]; }
};

inline GdalImage readWithGdal(const std::string& path) {
    GDALAllRegister();
    GdalImage image;
    GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    if (ds == nullptr) return image;
    image.width = ds->GetRasterXSize();
    image.height = ds->GetRasterYSize();
    image.bands = ds->GetRasterCount();
    image.type = ds->GetRasterBand(1)->GetRasterDataType();
    image.samples.resize(size_t(image.width) * image.height * image.bands);
    image.ok =
        ds->RasterIO(GF_Read, 0, 0, image.width, image.height, image.samples.data(), image.width,
                     image.height, GDT_Float64, image.bands, nullptr, 0, 0, 0, nullptr) == CE_None;
    GDALClose(ds);
    return image;
}

// Peak signal-to-noise ratio of a read-back image against the source, in dB.
inline double psnr(const MemoryImage& source, const GdalImage& image, double peak) {
    double sum = 0;
    size_t n = 0;
    for (int b = 0; b < image.bands; ++b)
        for (int r = 0; r < image.height; ++r)
            for (int c = 0; c < image.width; ++c, ++n) {
                const double d = source.sample(c, r, b) - image.at(c, r, b);
                sum += d * d;
            }
    if (sum == 0) return 1000;
    return 10 * std::log10(peak * peak / (sum / double(n)));
}

inline Bytes readFile(const std::string& path) { return toBytes(TestTempDir::read(path)); }

}  // namespace Quenlo::test

namespace Quenlo::test {

// Every sample of a reader's whole image at magnification 1, band-sequential as GdalImage
// holds them; ok false when the read fails.
inline GdalImage readWithOurReader(QNIImageStage& reader) {
    GdalImage image;
    image.width = int(reader.getWidth());
    image.height = int(reader.getHeight());
    image.bands = reader.getNumBands();
    QNISceneBuffer buffer(reader.getPixelProps(), reader.getWidth(), reader.getHeight());
    if (reader.read(QNIScene(0, 0, reader.getWidth(), reader.getHeight(), 1.0), buffer) != 0)
        return image;
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
        QNISample s = buffer.getPixelProps().getSample(b);
        for (int r = 0; r < image.height; ++r)
            for (int c = 0; c < image.width; ++c) {
                s.setValueAddr(buffer.getSample(uint32_t(c), uint32_t(r), b));
                image.samples.push_back(s.getValueAsDouble());
            }
    }
    image.ok = true;
    return image;
}

// A blob of a stage, whole; empty when it has none.
inline Bytes blobOf(const QNIImage& image, const char* name) {
    QNIOStreamPtr stream;
    Bytes bytes;
    if (image.getMetadataBlob(name, stream) != 0 || stream == nullptr) return bytes;
    uint8_t chunk[4096];
    uint32_t n;
    stream->seek(0, QN_IO_SEEK_DIR_BEG);
    while ((n = stream->read(chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    return bytes;
}

// Print densities no device has, which every writer leaves out: infinite and 7.3e28 per inch
// (as two fuzzed files hold them), not a number, above 10^6 per inch.
struct PrintDensityCase {
    float x, y;
    TIFFResolutionUnit unit;
};
inline const PrintDensityCase kDamagedDensities[] = {{INFINITY, 1, QN_TIFF_RESUNIT_INCH},
                                                     {1, 7.3e28f, QN_TIFF_RESUNIT_INCH},
                                                     {NAN, 72, QN_TIFF_RESUNIT_CENTIMETER},
                                                     {2e6f, 2e6f, QN_TIFF_RESUNIT_NONE}};

}  // namespace Quenlo::test
