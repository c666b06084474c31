#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "JpegDecompressor.h"
#include "JpegMetadataState.h"
#include "QNFileSpec.h"
#include "QNIGeoImageReader.h"
#include "QNMemoryBudget.h"

namespace Quenlo {

class Jpeg12BitDecoder;
class QNIOStreamInf;

// Reads JPEG files (JFIF and EXIF, baseline and progressive) as a reader stage: 8-bit samples
// through libjpeg, 12-bit ones (UINT16, range 0 to 4095) through GDAL's JPEG codec. The
// "exif", "xmp" and "iccprofile" blobs are located while the header is parsed and read from the
// file only when asked for. Strips read top to bottom decode the image once; a strip above the
// current row restarts decoding. Band selection is left to the base.
class JpegImageReader : public QNIGeoImageReader {
public:
    static JpegImageReader* create();
    ~JpegImageReader() override;

    QNStatus initialize(const QNFileSpec& spec, bool useWorldFile);
    // The stream is read from its start; with ownership the reader closes and deletes it.
    QNStatus initialize(QNIOStreamInf* stream, bool takeOwnership);
    // A 3-component image the library takes for YCbCr with component identifiers 0, 1, 2 is
    // decoded as RGB without conversion, from the next initialize on.
    void enableNITFOverrideYCC() { m_nitfOverrideYCC = true; }

    QNStatus getMetadataBlob(const char* type, QNIOStreamPtr& stream) const override;
    bool hasMetadataBlob(const char* type) const override;
    const char* getSourceName() const override;
    // The whole-image coefficients of a file of several scans.
    uint64_t getReadHolding(const QNIScene& scene) const override;

protected:
    JpegImageReader();

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

private:
    QNStatus privateInit();
    QNStatus setup8();
    QNStatus setup12();
    QNStatus setPixelAndDensity(int components, bool twelveBit);
    QNStatus applyExifDensity();
    QNStatus startAt(int64_t r0);
    QNStatus decodeStrip8(QNISceneBuffer& buffer, const QNIScene& stripScene);
    QNStatus decodeStrip12(QNISceneBuffer& buffer, const QNIScene& stripScene);
    QNStatus libraryFailure() const;

    QNFileSpec m_spec;  // empty for a caller's stream
    QNIOStreamInf* m_stream = nullptr;
    QNIOStreamPtr m_ownedStream;  // m_stream when the reader opened or was given it
    int64_t m_fileSize = 0;
    bool m_is8Bit = true;
    bool m_nitfOverrideYCC = false;
    bool m_adobe = false;
    std::unique_ptr<JpegDecompressor> m_decompressor;
    // The budget's grant for the coefficients of a file of several scans, held during a read.
    QNMemoryBudget::Grant m_coefficientGrant;
    std::unique_ptr<Jpeg12BitDecoder> m_decoder12;
    JpegMetadataState m_metadataState;
    std::vector<uint8_t> m_rows;
};

}  // namespace Quenlo
