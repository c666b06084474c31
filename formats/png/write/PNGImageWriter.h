#pragma once

#include <png.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "PNGLibraryErrors.h"
#include "QNIGeoFileImageWriter.h"
#include "QNIPixel.h"

namespace Quenlo {

class QNIImageStage;
class QNISceneBuffer;

// Writes a source stage as a PNG stream through libpng: 8- or 16-bit gray, gray with alpha, RGB
// and RGB with alpha, an alpha band made from the no-data colour on request, the background
// and transparency colours, the print density and the ICC profile. In palette mode the image
// is reduced to at most a given number of colours: a paletted PNG up to 256, a requantised
// true-colour PNG above.
class PNGImageWriter : public QNIGeoFileImageWriter {
public:
    // The most pixels a side libpng writes and reads by default (the format allows 2^31 - 1):
    // GDAL and other libpng readers refuse a wider file.
    static constexpr uint32_t kMaxSide = PNG_USER_WIDTH_MAX;

    // libpng's filter flags, passed unchanged; 0 leaves the library's choice.
    enum ScanlineFilter : int {
        FILTER_DEFAULT = 0,
        FILTER_NONE = PNG_FILTER_NONE,
        FILTER_SUB = PNG_FILTER_SUB,
        FILTER_UP = PNG_FILTER_UP,
        FILTER_AVG = PNG_FILTER_AVG,
        FILTER_PAETH = PNG_FILTER_PAETH,
        FILTER_ALL = PNG_ALL_FILTERS,
    };
    static constexpr uint32_t MAX_PALETTE_SIZE = 32768;

    PNGImageWriter();
    ~PNGImageWriter() override;

    QNStatus initialize(QNIImageStage* stage);
    QNStatus checkImpedance() const;

    // 0 turns palette mode off; more than 32768 is refused.
    QNStatus setPaletteSize(uint32_t size);
    // Record the no-data colour as transparent (needs a no-data pixel).
    QNStatus setWriteTransparencyColor(bool on);
    // Write an alpha band made from the no-data colour (needs a no-data pixel; a source with
    // alpha keeps its own).
    QNStatus setAddAlphaBand(bool on);
    // zlib level 0 to 9; -1 leaves the library's.
    void setCompressionLevel(int16_t level) { m_compressionLevel = level; }
    void setScanlineFilter(ScanlineFilter filter) { m_filter = filter; }

    QNStatus write(const QNIScene& scene) override;
    QNStatus writeBegin(const QNIScene& scene) override;
    QNStatus writeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus writeEnd() override;

    // The iCCP keyword of a profile name: at most 79 Latin-1 characters, no control characters,
    // "unknown" when nothing is left.
    static std::string iccKeyword(const std::string& name);

private:
    struct HeaderChunks;

    // Runs library calls; an error there comes back as 50465 with the library's text and the
    // structures destroyed.
    template <typename Step>
    QNStatus underJumpBuffer(Step step);
    // Creates the library structures and writes the header chunks.
    QNStatus startPng(const QNIScene& scene);
    // What the chunks before the pixels hold, made before the library runs.
    int colourType() const;
    void backgroundChunk(HeaderChunks& chunks) const;
    void transparencyChunk(HeaderChunks& chunks) const;
    QNStatus profileChunk(HeaderChunks& chunks) const;
    void densityChunk(HeaderChunks& chunks) const;
    QNStatus createPng();
    QNStatus writeHeader(const QNIScene& scene, const HeaderChunks& chunks);
    QNStatus writeRows(const QNISceneBuffer& buffer, uint32_t rows);
    // Rows whose bands go to the file as they are, interleaved a block of rows at a time.
    QNStatus writeInterleaved(const QNISceneBuffer& buffer, uint32_t rows, size_t rowBytes);
    QNStatus finishPng();
    void destroyPng();
    // Palette mode: the 8-bit copy of the scene as strips arrive, then the reduced image.
    QNStatus collectStrip(const QNISceneBuffer& buffer, const QNIScene& stripScene);
    QNStatus writePalettized();
    // A sample of a special pixel at the depth written.
    uint16_t atDepth(const QNIPixel& pixel, uint16_t band) const;
    png_color_16 colourAtDepth(const QNIPixel& pixel, bool rgb) const;

    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
    bool m_writeTransparencyColor = false;
    bool m_addAlphaBand = false;
    uint32_t m_paletteSize = 0;
    int16_t m_compressionLevel = -1;
    ScanlineFilter m_filter = FILTER_DEFAULT;
    PNGLibraryErrors m_errors;  // of the current write structure

    // The write under way.
    QNIScene m_scene;
    bool m_paletteMode = false;
    int m_bitDepth = 8;
    int m_shift = 0;  // 8 when 16-bit samples are written as bytes
    uint32_t m_rowsWritten = 0;
    uint32_t m_rowsCollected = 0;
    std::unique_ptr<QNISceneBuffer> m_collected;
    std::vector<png_color> m_palette;
    int m_backgroundIndex = -1;
    bool m_transparentEntry = false;
    std::vector<uint8_t> m_row;
};

}  // namespace Quenlo
