#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "JpegMarkers.h"
#include "QNIGeoFileImageWriter.h"

namespace Quenlo {

class QNIImageStage;
class QNISceneBuffer;
struct JpegCompression;

// Destroys and frees a compression object whatever state it is in.
struct JpegCompressionDeleter {
    void operator()(JpegCompression* compression) const;
};

// Writes a source stage as a baseline JPEG stream with the source's EXIF, XMP and ICC profile:
// UINT8 samples through libjpeg, UINT16 samples of at most 12 bits through GDAL's 12-bit JPEG
// codec. Both precisions carry the same JFIF segment and metadata markers.
class JpegImageWriter : public QNIGeoFileImageWriter {
public:
    // The most pixels a side a JPEG holds (libjpeg's JPEG_MAX_DIMENSION).
    static constexpr uint32_t kMaxSide = 65500;

    JpegImageWriter();
    ~JpegImageWriter() override;

    // quality and smoothing 1 to 100; other values leave the library's defaults.
    QNStatus initialize(QNIImageStage* stage, int quality, int smoothing);

    QNStatus write(const QNIScene& scene) override;
    QNStatus writeBegin(const QNIScene& scene) override;
    QNStatus writeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus writeEnd() override;

    bool isEightBit() const { return m_eightBit; }

private:
    friend class JpegSourceDataset;

    // Runs one step of the compressor; a library error there comes back as 50460 with the
    // library's text and the compressor freed.
    template <typename Step>
    QNStatus underJumpBuffer(Step step);
    QNStatus startCompressor(const QNIScene& scene, const std::vector<JpegMarkers::Marker>& markers,
                             const JpegMarkers::Density& density);
    // The 12-bit road: GDAL encodes, this writer puts its own markers in place of GDAL's.
    QNStatus write12(const QNIScene& scene);
    QNStatus encode12(const QNIScene& scene, std::vector<uint8_t>& jpeg);

    int m_quality = 0;
    int m_smoothing = 0;
    // The compressor of the current write, with its error record; null outside a write.
    std::unique_ptr<JpegCompression, JpegCompressionDeleter> m_compression;
    bool m_eightBit = true;
    bool m_cmyk = false;
    std::vector<uint8_t> m_row;  // one scanline, interleaved
};

}  // namespace Quenlo
