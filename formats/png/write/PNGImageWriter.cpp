/*
 * Writes a scene from an image stage as a PNG through libpng, in one of two ways. Without a
 * palette size, writeBegin writes the header, writeStrip encodes rows as they arrive and writeEnd
 * finishes the file. With one, writeStrip only gathers the scene in 8 bits, and writeEnd reduces
 * its colours and then writes header, rows and end in one go. Encoding steps run under
 * underJumpBuffer, which turns a libpng error into a status and frees the structures. m_shift and
 * m_bitDepth, set in writeBegin, keep pixels, background and no-data values at the same depth.
 */
#include "PNGImageWriter.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "PNGPaletteQuantizer.h"
#include "QNIApplyColorProfileFilter.h"
#include "QNIDataTypeDispatch.h"
#include "QNIImageStage.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataBlobLoader.h"
#include "QNIOMemStream.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamUtils.h"
#include "QNIPipelineStatus.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"
#include "QNUtilException.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

void writeData(png_structp png, png_bytep data, size_t length) {
    auto* stream = static_cast<QNIOStreamInf*>(png_get_io_ptr(png));
    // png_error does not return: it jumps out of the library to the buffer armed by
    // underJumpBuffer.
    if (!QNIOStreamUtils::writeAll(*stream, data, length)) png_error(png, "Write Error");
}

// An empty callback is passed because, given none, libpng may fall back to flushing the I/O
// pointer as a C FILE, which this stream is not.
void flushData(png_structp) {}

bool isRGB(QNIColorSpace space) {
    return QNIUtils::getColorSpaceWithoutAlpha(space) == QNIColorSpace::RGB;
}

// The colour space of an ICC profile's header.
bool profileFits(const std::vector<uint8_t>& profile, bool rgb) {
    // The colour space signature is bytes 16 to 19, four characters with "RGB " padded by a space,
    // so 20 bytes are the least that can be compared.
    if (profile.size() < 20) return false;
    return std::memcmp(&profile[16], rgb ? "RGB " : "GRAY", 4) == 0;
}

// Rounds to the nearest whole number and caps at 2^31 - 1, the largest integer PNG stores. The
// negated test also sends NaN to 0, along with zero and negative values.
png_uint_32 pixelsPerUnit(double v) {
    v = std::floor(v + 0.5);
    if (!(v > 0)) return 0;
    return v >= 2147483647.0 ? 2147483647u : png_uint_32(v);
}

}  // namespace

PNGImageWriter::PNGImageWriter() : QNIGeoFileImageWriter(true) {}

PNGImageWriter::~PNGImageWriter() { destroyPng(); }

QNStatus PNGImageWriter::initialize(QNIImageStage* stage) {
    const QNStatus status = init(stage);
    if (status != QN_STS_SUCCESS) return status;
    return checkImpedance();
}

// Alpha is stripped before the colour space is compared, so gray and RGB pass with or without it,
// in 8 or 16 bits.
QNStatus PNGImageWriter::checkImpedance() const {
    const QNIImageStage* source = getSourceImageStage();
    if (source == nullptr) return QN_STS_NULL_POINTER;
    const QNIDataType type = source->getDataType();
    if (type != QNIDataType::UINT8 && type != QNIDataType::UINT16)
        return QN_STS_WRITER_UNSUPPORTED_DATATYPE;
    const QNIColorSpace space = QNIUtils::getColorSpaceWithoutAlpha(source->getColorSpace());
    if (space != QNIColorSpace::GRAYSCALE && space != QNIColorSpace::RGB)
        return QN_STS_WRITER_UNSUPPORTED_COLORSPACE;
    return QN_STS_SUCCESS;
}

// Zero turns palette mode off. Sizes up to 256 give an indexed PNG; larger ones reduce the colours
// but keep a gray or RGB file.
QNStatus PNGImageWriter::setPaletteSize(uint32_t size) {
    if (size > MAX_PALETTE_SIZE) return QN_STS_BAD_PARAMETER;
    m_paletteSize = size;
    return QN_STS_SUCCESS;
}

// Switching on needs a source with a no-data pixel, since that pixel becomes the transparent
// colour; switching off succeeds without one.
QNStatus PNGImageWriter::setWriteTransparencyColor(bool on) {
    const QNIImageStage* source = getSourceImageStage();
    if (on && (source == nullptr || source->getNoDataPixel() == nullptr))
        return QN_STS_BAD_PARAMETER;
    m_writeTransparencyColor = on;
    return QN_STS_SUCCESS;
}

QNStatus PNGImageWriter::setAddAlphaBand(bool on) {
    const QNIImageStage* source = getSourceImageStage();
    // A source with its own alpha band keeps that one: the request is dropped, yet reported as a
    // success.
    if (source != nullptr && source->getPixelProps().hasAlphaBand()) {
        m_addAlphaBand = false;
        return QN_STS_SUCCESS;
    }
    if (on && (source == nullptr || source->getNoDataPixel() == nullptr))
        return QN_STS_BAD_PARAMETER;
    m_addAlphaBand = on;
    return QN_STS_SUCCESS;
}

// Makes a profile name fit PNG's keyword rules: 1 to 79 printable Latin-1 characters with no
// leading, trailing or doubled spaces. The trim after the loop can leave fewer than 79.
std::string PNGImageWriter::iccKeyword(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size() && out.size() < 79;) {
        const uint8_t c = uint8_t(name[i]);
        uint32_t cp = c;
        size_t len = 1;
        // UTF-8 of the Latin-1 range; any other byte stands for itself.
        if ((c & 0xE0) == 0xC0 && i + 1 < name.size() && (uint8_t(name[i + 1]) & 0xC0) == 0x80) {
            // Joins 5 bits of the first byte with 6 of the second: C3 A9 gives 3 << 6 | 41 = 233,
            // which is é in Latin-1.
            cp = uint32_t(c & 0x1F) << 6 | (uint8_t(name[i + 1]) & 0x3F);
            len = 2;
        } else if (c >= 0xE0 && c < 0xF8) {
            // Zero fails the printable test below, so the whole sequence is dropped, continuation
            // bytes included.
            cp = 0;  // beyond Latin-1
            len = 1;
            while (i + len < name.size() && (uint8_t(name[i + len]) & 0xC0) == 0x80) ++len;
        }
        i += len;
        const bool printable = (cp >= 32 && cp <= 126) || (cp >= 161 && cp <= 255);
        if (!printable) continue;
        // The comparison is with what was kept, not with the input, so two spaces around a dropped
        // character also collapse into one.
        if (cp == ' ' && (out.empty() || out.back() == ' ')) continue;
        out.push_back(char(uint8_t(cp)));
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out.empty() ? "unknown" : out;
}

// Clamps to 0 to 65535, with NaN as 0, drops the fraction and applies the same shift as the
// pixels. In palette mode a 16-bit 51400 becomes 51400 >> 8 = 200. m_shift must be set by
// writeBegin first.
uint16_t PNGImageWriter::atDepth(const QNIPixel& pixel, uint16_t band) const {
    const double v = pixel.getSample(band).getValueAsDouble();
    const uint16_t u = !(v > 0) ? 0 : v >= 65535 ? 65535 : uint16_t(v);
    return uint16_t(u >> m_shift);
}

// The pixel as a bKGD or tRNS colour: gray from band 0, and red, green and blue for RGB.
png_color_16 PNGImageWriter::colourAtDepth(const QNIPixel& pixel, bool rgb) const {
    png_color_16 colour{};
    colour.gray = atDepth(pixel, 0);
    if (rgb) {
        colour.red = atDepth(pixel, 0);
        colour.green = atDepth(pixel, 1);
        colour.blue = atDepth(pixel, 2);
    }
    return colour;
}

// Runs a step that calls libpng. When the library reports an error, the structures are destroyed
// before the recorded message is returned as a status, so m_png is null afterwards and writeStrip
// refuses further rows. A jump skips destructors, so a step must not create objects that need
// them; allocate before it.
template <typename Step>
QNStatus PNGImageWriter::underJumpBuffer(Step step) {
    if (PNGLibraryErrors::execute(m_png, step)) return QN_STS_SUCCESS;
    destroyPng();
    return m_errors.report(QN_STS_WRITER_PNG_LIBRARY_ERROR);
}

// Can be called again at any point, since both pointers are cleared. The info structure may be
// missing when creation failed halfway.
void PNGImageWriter::destroyPng() {
    if (m_png != nullptr) png_destroy_write_struct(&m_png, m_info != nullptr ? &m_info : nullptr);
    m_png = nullptr;
    m_info = nullptr;
}

QNStatus PNGImageWriter::write(const QNIScene& scene) {
    // Fixes the mode for this one write; writeEnd clears it again.
    m_paletteMode = m_paletteSize != 0;
    return QNIImageWriter::write(scene);
}

QNStatus PNGImageWriter::writeBegin(const QNIScene& scene) {
    QNStatus status = QNIGeoFileImageWriter::writeBegin(scene);
    if (status != QN_STS_SUCCESS) return status;
    const QNIImageStage* source = getSourceImageStage();
    if (source == nullptr) return writeCleanup(QN_STS_NULL_POINTER);
    m_scene = scene;
    m_rowsWritten = 0;
    const bool sixteen = source->getDataType() == QNIDataType::UINT16;
    // Only a 16-bit source in palette mode is shifted, down to its high byte. Otherwise samples
    // keep their depth, and the file has 16 bits only for a 16-bit source without a palette.
    m_shift = m_paletteMode && sixteen ? 8 : 0;
    m_bitDepth = sixteen && !m_paletteMode ? 16 : 8;
    if (!m_paletteMode) {
        status = startPng(scene);
        return status == QN_STS_SUCCESS ? status : writeCleanup(status);
    }
    // Palette mode works on 8-bit values of the whole scene.
    m_rowsCollected = 0;
    m_collected.reset(new (std::nothrow) QNISceneBuffer());
    // Same colour space and band count as the source, but 8 bits a sample, so an alpha band is
    // collected too.
    const QNIPixel bytes(source->getColorSpace(), source->getNumBands(), QNIDataType::UINT8);
    if (!m_collected ||
        m_collected->initialize(bytes, scene.getNumCols(), scene.getNumRows()) != QN_STS_SUCCESS) {
        m_collected.reset();
        return writeCleanup(QN_STS_OUT_OF_MEMORY);
    }
    return QN_STS_SUCCESS;
}

// The values of the chunks before the pixels.
struct PNGImageWriter::HeaderChunks {
    int colourType = PNG_COLOR_TYPE_GRAY;
    // Set only for an indexed file, not for a reduction to more than 256 colours.
    bool palette = false;
    bool rgb = false;
    bool writeBkgd = false;
    png_color_16 bkgd{};
    // For an indexed file this flag alone counts and trns is unused; writeHeader then writes an
    // alpha for the first palette entry.
    bool writeTrns = false;
    png_color_16 trns{};
    bool writeIcc = false;
    std::vector<uint8_t> profile;
    std::string keyword;
    bool writePhys = false;
    png_uint_32 physX = 0, physY = 0;
    int physUnit = PNG_RESOLUTION_UNKNOWN;
};

// Works out the chunk values before libpng's structures exist, then creates them and writes the
// header. In palette mode the quantizer must have run by now, because its palette, background
// index and transparent entry are read here.
QNStatus PNGImageWriter::startPng(const QNIScene& scene) {
    destroyPng();
    HeaderChunks chunks;
    chunks.palette = m_paletteMode && m_paletteSize <= 256;
    chunks.rgb = isRGB(getSourceImageStage()->getPixelProps().getColorSpace());
    chunks.colourType = colourType();
    backgroundChunk(chunks);
    transparencyChunk(chunks);
    QNStatus status = profileChunk(chunks);
    if (status != QN_STS_SUCCESS) return status;
    densityChunk(chunks);
    status = createPng();
    return status == QN_STS_SUCCESS ? writeHeader(scene, chunks) : status;
}

int PNGImageWriter::colourType() const {
    const QNIPixel& pixel = getSourceImageStage()->getPixelProps();
    const bool rgb = isRGB(pixel.getColorSpace());
    // Palette sizes above 256 fall through to the ordinary colour types.
    if (m_paletteMode && m_paletteSize <= 256) return PNG_COLOR_TYPE_PALETTE;
    if (m_addAlphaBand || pixel.hasAlphaBand())
        return rgb ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_GRAY_ALPHA;
    return rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
}

void PNGImageWriter::backgroundChunk(HeaderChunks& chunks) const {
    if (chunks.palette) {
        chunks.writeBkgd = m_backgroundIndex >= 0;
        // An index of -1 means no background; the cast would make it 255, but writeBkgd is then
        // false and the value is not used.
        chunks.bkgd.index = png_byte(m_backgroundIndex);
        return;
    }
    const QNIPixel* background = getSourceImageStage()->getBackgroundPixel();
    if (background == nullptr) return;
    chunks.writeBkgd = true;
    chunks.bkgd = colourAtDepth(*background, chunks.rgb);
}

void PNGImageWriter::transparencyChunk(HeaderChunks& chunks) const {
    if (chunks.palette) {
        chunks.writeTrns = m_transparentEntry;
        return;
    }
    const QNIImageStage& source = *getSourceImageStage();
    const QNIPixel* noData = source.getNoDataPixel();
    // PNG forbids tRNS in files with an alpha channel, so a source's or an added alpha band rules
    // it out.
    if (noData == nullptr || !m_writeTransparencyColor || m_addAlphaBand ||
        source.getPixelProps().hasAlphaBand())
        return;
    chunks.writeTrns = true;
    chunks.trns = colourAtDepth(*noData, chunks.rgb);
}

// A missing profile is no error, but a failed load is. An indexed file needs an RGB profile even
// for a gray source, because palette entries are RGB.
QNStatus PNGImageWriter::profileChunk(HeaderChunks& chunks) const {
    bool found = false;
    QNStatus status =
        QNIMetadataBlobLoader::load(*getSourceImageStage(), "iccprofile", chunks.profile, found);
    if (status != QN_STS_SUCCESS) return status;
    // A profile of another colour space than the PNG's is left out.
    chunks.writeIcc = found && profileFits(chunks.profile, chunks.rgb || chunks.palette);
    std::string name = "unknown";
    if (chunks.writeIcc) {
        // The name is only a label: if it cannot be read it stays "unknown" and the profile is
        // still written.
        QNIOMemStream in;
        if (in.initialize(chunks.profile.data(), chunks.profile.size()) == QN_STS_SUCCESS &&
            in.open() == QN_STS_SUCCESS)
            QNIApplyColorProfileFilter::getProfileName(in, name);
    }
    chunks.keyword = iccKeyword(name);
    return QN_STS_SUCCESS;
}

void PNGImageWriter::densityChunk(HeaderChunks& chunks) const {
    float dx = 0, dy = 0;
    TIFFResolutionUnit unit = QN_TIFF_RESUNIT_UNKNOWN;
    chunks.writePhys =
        QNIMetadataAcc(getSourceImageStage()->getMetadata()).getPrintDensity(dx, dy, unit) ==
        QN_STS_SUCCESS;
    chunks.physX = pixelsPerUnit(dx);
    chunks.physY = pixelsPerUnit(dy);
    chunks.physUnit = PNG_RESOLUTION_UNKNOWN;
    // PNG knows only metres or no unit. 300 per inch times 100 / 2.54 is 11811.02, stored as
    // 11811; per centimetre the factor is 100. Without a known unit the two numbers give just the
    // pixel's aspect ratio.
    if (unit == QN_TIFF_RESUNIT_INCH || unit == QN_TIFF_RESUNIT_CENTIMETER) {
        const double scale = unit == QN_TIFF_RESUNIT_INCH ? 100.0 / 2.54 : 100.0;
        chunks.physX = pixelsPerUnit(dx * scale);
        chunks.physY = pixelsPerUnit(dy * scale);
        chunks.physUnit = PNG_RESOLUTION_METER;
    }
}

QNStatus PNGImageWriter::createPng() {
    // Clears messages of an earlier write, so that a later report speaks of this one. The record
    // is libpng's error pointer and must live as long as the structures.
    m_errors.clear();
    m_png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &m_errors, PNGLibraryErrors::onError,
                                    PNGLibraryErrors::onWarning);
    if (m_png != nullptr) m_info = png_create_info_struct(m_png);
    // The first structure may exist without the second, so what was made is released before
    // failing.
    if (m_png == nullptr || m_info == nullptr) {
        destroyPng();
        return QN_STS_WRITER_PNG_OUT_OF_MEMORY;
    }
    // A profile the library finds wrong is dropped with a warning, not a failure.
    png_set_benign_errors(m_png, 1);
    return QN_STS_SUCCESS;
}

QNStatus PNGImageWriter::writeHeader(const QNIScene& scene, const HeaderChunks& chunks) {
    png_structp png = m_png;
    png_infop info = m_info;
    QNIOStreamInf* stream = getStream();
    const int bitDepth = m_bitDepth;
    const std::vector<png_color>& colours = m_palette;
    const int16_t level = m_compressionLevel;
    const int filter = m_filter;
    // One zero alpha makes palette entry 0 transparent; entries tRNS does not list stay opaque.
    // The transparent colour therefore has to be the first entry.
    png_byte paletteAlpha[1] = {0};
    return underJumpBuffer([&] {
        png_set_write_fn(png, stream, writeData, flushData);
        // The image header comes before the other settings because libpng checks the palette and
        // the profile against its colour type.
        png_set_IHDR(png, info, png_uint_32(scene.getNumCols()), png_uint_32(scene.getNumRows()),
                     bitDepth, chunks.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        if (chunks.palette) png_set_PLTE(png, info, colours.data(), int(colours.size()));
        if (chunks.writeBkgd) png_set_bKGD(png, info, &chunks.bkgd);
        if (chunks.writeTrns)
            png_set_tRNS(png, info, paletteAlpha, chunks.palette ? 1 : 0,
                         chunks.palette ? nullptr : &chunks.trns);
        // A negative level, like a filter of 0 below, leaves libpng's own default in force.
        if (level >= 0) png_set_compression_level(png, level);
        if (filter != 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
        if (chunks.writeIcc)
            png_set_iCCP(png, info, chunks.keyword.c_str(), PNG_COMPRESSION_TYPE_BASE,
                         chunks.profile.data(), png_uint_32(chunks.profile.size()));
        if (chunks.writePhys) png_set_pHYs(png, info, chunks.physX, chunks.physY, chunks.physUnit);
        png_write_info(png, info);
        // PNG stores 16-bit samples high byte first. The swap must follow png_write_info: libpng
        // sets it up only once the bit depth has been written, and it would be ignored earlier.
        if (bitDepth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
    });
}

QNStatus PNGImageWriter::writeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    if (m_paletteMode) return collectStrip(buffer, stripScene);
    // No structure means the header was not written or an earlier step failed and dropped it.
    if (m_png == nullptr) return QN_STS_BAD_CONTEXT;
    // The smaller count is used, so spare buffer rows beyond the strip are not written.
    return writeRows(buffer, std::min<uint32_t>(buffer.getNumRows(), stripScene.getNumRows()));
}

// Picks one of three ways: a single band goes to libpng straight from the buffer, several bands go
// through writeInterleaved, and an added alpha band is computed here row by row. It also serves
// palette mode for images reduced to more than 256 colours.
QNStatus PNGImageWriter::writeRows(const QNISceneBuffer& buffer, uint32_t rows) {
    const QNIImageStage& source = *getSourceImageStage();
    const QNIPixel* noData = source.getNoDataPixel();
    const uint16_t bands = buffer.getNumBands();
    // Only gray or RGB without alpha can gain a band, which also keeps the loop below within the
    // three entries of n.
    const bool addAlpha = m_addAlphaBand && noData != nullptr && (bands == 1 || bands == 3);
    const uint16_t channels = uint16_t(bands + (addAlpha ? 1 : 0));
    const uint32_t cols = buffer.getNumCols();
    uint16_t n[3] = {0, 0, 0};
    // atDepth brings the no-data value to the depth of the buffer, which is 8 bits when a 16-bit
    // source was collected for a palette.
    for (uint16_t b = 0; addAlpha && b < bands; ++b) n[b] = atDepth(*noData, b);
    return dispatchDataType(buffer.getPixelProps().getDataType(), [&](auto tag) -> QNStatus {
        using T = typename decltype(tag)::type;
        if constexpr (!std::is_same_v<T, uint8_t> && !std::is_same_v<T, uint16_t>) {
            return QN_STS_WRITER_UNSUPPORTED_DATATYPE;
        } else {
            const size_t rowBytes = size_t(cols) * channels * sizeof(T);
            // Bands as they are go interleaved a row at a time.
            if (channels > 1 && !addAlpha) return writeInterleaved(buffer, rows, rowBytes);
            // Sized before the step, so nothing is allocated while a jump could skip the cleanup.
            m_row.resize(rowBytes);
            T* row = reinterpret_cast<T*>(m_row.data());
            // The largest value of the type: 255 or 65535.
            const T opaque = T(~T(0));
            png_structp png = m_png;
            const QNStatus status = underJumpBuffer([&] {
                for (uint32_t r = 0; r < rows; ++r) {
                    if (channels == 1) {
                        png_write_row(png, static_cast<png_const_bytep>(buffer.getSample(0, r, 0)));
                        continue;
                    }
                    for (uint16_t b = 0; b < bands; ++b) {
                        const T* src = static_cast<const T*>(buffer.getSample(0, r, b));
                        // The stride is channels, not bands, so each pixel keeps a slot for its
                        // alpha.
                        for (uint32_t k = 0; k < cols; ++k) row[size_t(k) * channels + b] = src[k];
                    }
                    if (addAlpha) {
                        // Allows a summed difference of 3 per band. With no-data 0, 0, 0 the pixel
                        // 4, 3, 2 sums to 9 and turns transparent, while 4, 3, 3 sums to 10 and
                        // stays opaque.
                        const int threshold = bands == 1 ? 3 : 9;
                        for (uint32_t k = 0; k < cols; ++k) {
                            T* p = row + size_t(k) * channels;
                            int distance = 0;
                            for (uint16_t b = 0; b < bands; ++b)
                                distance += std::abs(int(p[b]) - int(n[b]));
                            p[bands] = distance > threshold ? opaque : T(0);
                        }
                    }
                    png_write_row(png, reinterpret_cast<png_const_bytep>(row));
                }
            });
            // Rows count only once the whole strip is through; finishPng compares the total with
            // the scene.
            if (status == QN_STS_SUCCESS) m_rowsWritten += rows;
            return status;
        }
    });
}

QNStatus PNGImageWriter::writeInterleaved(const QNISceneBuffer& buffer, uint32_t rows,
                                          size_t rowBytes) {
    m_row.resize(rowBytes);
    // One reused scanline, still in cache when the library filters it.
    png_structp png = m_png;
    uint8_t* row = m_row.data();
    const uint16_t bands = buffer.getNumBands();
    QNStatus exported = QN_STS_SUCCESS;
    uint32_t written = 0;
    const QNStatus status = underJumpBuffer([&] {
        for (; written < rows; ++written) {
            exported = buffer.exportRowBIP(written, row, bands);
            // A failed export leaves the step normally, without a jump, so its status travels in
            // `exported` and the structures stay for finishPng to drop.
            if (exported != QN_STS_SUCCESS) return;
            png_write_row(png, row);
        }
    });
    // Rows written before a failure count too; the total then falls short of the scene.
    m_rowsWritten += written;
    return status != QN_STS_SUCCESS ? status : exported;
}

QNStatus PNGImageWriter::finishPng() {
    // After writePalettized the file is already finished and the pointer null, so the second call
    // from writeEnd does nothing.
    if (m_png == nullptr) return QN_STS_SUCCESS;
    // A write that stopped early drops the structures without finishing the file.
    if (m_rowsWritten < uint32_t(m_scene.getNumRows())) {
        destroyPng();
        return QN_STS_FAILURE;
    }
    png_structp png = m_png;
    png_infop info = m_info;
    const QNStatus status = underJumpBuffer([&] { png_write_end(png, info); });
    // Does nothing more if the step failed, as underJumpBuffer has already freed the structures.
    destroyPng();
    return status;
}

QNStatus PNGImageWriter::collectStrip(const QNISceneBuffer& buffer, const QNIScene& stripScene) {
    if (!m_collected) return QN_STS_BAD_CONTEXT;
    // Places the strip relative to the scene: a scene from row 1000 and a strip from row 1256 give
    // 256. Arithmetic in 64 bits keeps the range check below from overflowing.
    const int64_t top = int64_t(stripScene.getUpperLeftRow()) - m_scene.getUpperLeftRow();
    const uint32_t rows = std::min<uint32_t>(buffer.getNumRows(), stripScene.getNumRows());
    const uint32_t cols = std::min(buffer.getNumCols(), m_collected->getNumCols());
    // Refused before a row is copied, so the collected scene and its row count stay as they were.
    if (top < 0 || top + rows > m_collected->getNumRows()) return QN_STS_BAD_PARAMETER;
    const int shift = m_shift;
    return dispatchDataType(buffer.getPixelProps().getDataType(), [&](auto tag) -> QNStatus {
        using T = typename decltype(tag)::type;
        if constexpr (!std::is_same_v<T, uint8_t> && !std::is_same_v<T, uint16_t>) {
            return QN_STS_WRITER_UNSUPPORTED_DATATYPE;
        } else {
            for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
                for (uint32_t r = 0; r < rows; ++r) {
                    const T* src = static_cast<const T*>(buffer.getSample(0, r, b));
                    auto* dst =
                        static_cast<uint8_t*>(m_collected->getSample(0, uint32_t(top) + r, b));
                    // For a 16-bit source the shift of 8 keeps the high byte: 0xC8FF becomes 0xC8.
                    // For 8 bits the shift is 0.
                    for (uint32_t k = 0; k < cols; ++k) dst[k] = uint8_t(src[k] >> shift);
                }
            }
            m_rowsCollected += rows;
            return QN_STS_SUCCESS;
        }
    });
}

// Reduces the collected scene to m_paletteSize colours and writes the complete PNG. The
// quantizer's results go into members first, because startPng builds the header from them.
QNStatus PNGImageWriter::writePalettized() {
    const QNIImageStage& source = *getSourceImageStage();
    const QNIPixel& pixel = source.getPixelProps();
    const bool rgb = isRGB(pixel.getColorSpace());
    QNISceneBuffer& image = *m_collected;
    const uint16_t bands = image.getNumBands();
    // A gray image lends its one band to all three planes, so the quantizer sees equal red, green
    // and blue. The last field is the buffer's full row width, which can exceed the image's
    // columns.
    PNGPaletteQuantizer::Planes planes{
        static_cast<uint8_t*>(image.getBandData(0)),
        static_cast<uint8_t*>(image.getBandData(rgb ? 1 : 0)),
        static_cast<uint8_t*>(image.getBandData(rgb ? 2 : 0)),
        pixel.hasAlphaBand() ? static_cast<const uint8_t*>(image.getBandData(uint16_t(bands - 1)))
                             : nullptr,
        image.getNumCols(),
        image.getNumRows(),
        image.getTotalNumCols()};
    // The pixel's own colour space decides, not the image's: a gray no-data value of 7 becomes 7,
    // 7, 7 even in an RGB image.
    auto colourOf = [&](const QNIPixel& p) {
        PNGPaletteQuantizer::Colour c;
        const QNIColorSpace space = QNIUtils::getColorSpaceWithoutAlpha(p.getColorSpace());
        if (space == QNIColorSpace::GRAYSCALE) {
            c.r = c.g = c.b = uint8_t(atDepth(p, 0));
        } else if (space == QNIColorSpace::RGB) {
            c = {uint8_t(atDepth(p, 0)), uint8_t(atDepth(p, 1)), uint8_t(atDepth(p, 2))};
        }
        return c;
    };
    std::optional<PNGPaletteQuantizer::Colour> transparent, background;
    // Either transparency option gives the no-data colour its own role, since an indexed file
    // shows it through tRNS instead of a band.
    if (source.getNoDataPixel() != nullptr && (m_writeTransparencyColor || m_addAlphaBand))
        transparent = colourOf(*source.getNoDataPixel());
    if (source.getBackgroundPixel() != nullptr) background = colourOf(*source.getBackgroundPixel());

    PNGPaletteQuantizer quantizer(m_paletteSize, transparent, background);
    QNStatus status = quantizer.build(planes);
    if (status != QN_STS_SUCCESS) return status;
    m_transparentEntry = quantizer.hasTransparentEntry();
    m_backgroundIndex = quantizer.backgroundIndex() ? int(*quantizer.backgroundIndex()) : -1;
    m_palette.clear();
    for (const PNGPaletteQuantizer::Colour& c : quantizer.palette())
        m_palette.push_back({c.r, c.g, c.b});

    // A PNG palette ends at 256 entries. Beyond that the planes are recoloured in place and
    // written as plain 8-bit samples.
    if (m_paletteSize > 256) {
        quantizer.requantize(planes);
        status = startPng(m_scene);
        if (status == QN_STS_SUCCESS) status = writeRows(image, image.getNumRows());
        return status == QN_STS_SUCCESS ? finishPng() : status;
    }
    // Widened before multiplying, so a large scene does not overflow 32 bits. Rows lie without
    // padding, which is why the write below steps by cols.
    std::vector<uint8_t> indices(size_t(planes.columns) * planes.rows);
    quantizer.mapToIndices(planes, indices.data());
    status = startPng(m_scene);
    if (status != QN_STS_SUCCESS) return status;
    png_structp png = m_png;
    const uint32_t rows = planes.rows, cols = planes.columns;
    const uint8_t* data = indices.data();
    status = underJumpBuffer([&] {
        for (uint32_t r = 0; r < rows; ++r) png_write_row(png, data + size_t(r) * cols);
    });
    if (status != QN_STS_SUCCESS) return status;
    // finishPng takes a smaller count for a write that stopped early.
    m_rowsWritten = rows;
    return finishPng();
}

QNStatus PNGImageWriter::writeEnd() {
    QNStatus status = QN_STS_SUCCESS;
    if (m_paletteMode) {
        // Only a scene that arrived whole is reduced and written.
        if (m_collected && m_rowsCollected == uint32_t(m_scene.getNumRows()))
            status = writePalettized();
        // Frees the scene's memory whether or not the reduction succeeded.
        m_collected.reset();
        m_paletteMode = false;
    }
    if (status == QN_STS_SUCCESS) status = finishPng();
    // A failed write leaves no partial file: the structures go first, then the output is deleted,
    // and the base class's writeEnd is not run.
    if (status != QN_STS_SUCCESS) {
        destroyPng();
        deleteOutput();
        return status;
    }
    return QNIGeoFileImageWriter::writeEnd();
}

}  // namespace Quenlo
