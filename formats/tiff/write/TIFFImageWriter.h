#pragma once

#include <cstdint>
#include <string>

#include "QNIEndian.h"
#include "QNIGeoFileImageWriter.h"
#include "QNReusableBuffer.h"
#include "TIFFLibraryErrors.h"
#include "TIFFStreamClient.h"

typedef struct tiff TIFF;

namespace Quenlo {

class QNIImageStage;
class QNISceneBuffer;

// Writes a source stage as a TIFF or BigTIFF stream through libtiff: any of the eight data
// types in gray, RGB, CMYK or multispectral, with or without alpha, one scanline at a time, with
// the print resolution, a non-natural dynamic range as sample minima and maxima, and the
// source's XMP, Photoshop and ICC blobs in their tags. With GeoTIFF on it adds the GeoTIFF tags
// of the written scene and the no-data value; at the end the source's EXIF directories join
// the file's first directory.
class TIFFImageWriter : public QNIGeoFileImageWriter {
public:
    // TIFF Compression values the writer is asked for most.
    static constexpr int COMPRESSION_NONE = 1;
    static constexpr int COMPRESSION_LZW = 5;
    static constexpr int COMPRESSION_JPEG = 7;
    static constexpr int COMPRESSION_DEFLATE = 8;

    explicit TIFFImageWriter(bool geoTIFF = false);
    ~TIFFImageWriter() override;

    QNStatus initialize(QNIImageStage* stage);

    // The TIFF Compression value; 1 (none) by default.
    void setCompression(int compression) { m_compression = compression; }
    // Quality of JPEG compression; 75 by default.
    void setJpegQuality(int quality) { m_jpegQuality = quality; }
    void setAllowWritingBigTIFF(bool allow) { m_allowBigTIFF = allow; }
    void setForceWritingBigTIFF(bool force) { m_forceBigTIFF = force; }
    void setEndian(QNIEndian endian) { m_endian = endian; }

    // libtiff's open mode for an image of that size: BigTIFF when forced, or (when allowed)
    // when the pixels and a margin of 1,000,000 bytes pass 4 GiB; 50417 when it is needed and
    // not allowed.
    static QNStatus openMode(uint64_t columns, uint64_t rows, uint64_t bytesPerPixel,
                             bool allowBigTIFF, bool forceBigTIFF, QNIEndian endian,
                             std::string& mode);

    QNStatus copyMetadataBlob(const char* name, unsigned tag);
    // 50411 when libtiff reported an error on this writer's handle since the last call, else 0.
    QNStatus getLibtiffError();

    QNStatus writeBegin(const QNIScene& scene) override;
    QNStatus writeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus writeEnd() override;

    // Merges an EXIF blob's EXIF, GPS and interoperability directories and its descriptive
    // tags into the first directory of the TIFF on the stream, written anew at its end.
    static QNStatus mergeExif(QNIOStreamInf& tiff, QNIOStreamInf& exif);

private:
    // The status of a failed tag set.
    QNStatus tagFailure();
    QNStatus setTags(const QNIScene& scene);
    QNStatus setGeoTIFFTags(const QNIScene& scene);
    // The georeference of the written scene as GeoTIFF tags.
    QNStatus setGeoKeys(const QNIScene& scene);
    QNStatus setExtraSamples(const QNIPixel& pixel);
    QNStatus setDynamicRange();
    void closeTIFF();

    TIFFHandle m_tiff;
    QNIEndian m_endian = QNIEndian::HOST;
    bool m_geoTIFF;
    bool m_allowBigTIFF = false;
    bool m_forceBigTIFF = false;
    uint32_t m_row = 0;
    uint32_t m_numRows = 0;
    int m_compression = COMPRESSION_NONE;
    int m_jpegQuality = 75;
    QNReusableBuffer m_line;     // one scanline, interleaved
    TIFFLibraryErrors m_errors;  // libtiff's errors on this writer's handle
};

}  // namespace Quenlo
