#include "TIFFXImageReader.h"

#include <tiffio.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <set>
#include <string>

#include "QNFileUtils.h"
#include "QNIDataTypeDispatch.h"
#include "QNIExifMetadata.h"
#include "QNIGeoCoord.h"
#include "QNIGeoTIFFMetadata.h"
#include "QNIIFD.h"
#include "QNIInterruptDelegate.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIOFileStream.h"
#include "QNIOStatus.h"
#include "QNIOStreamUtils.h"
#include "QNIPixelLookupTable.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"
#include "QNStringUtils.h"
#include "QNUtilException.h"
#include "QNUtilGuard.h"
#include "QNUtilStatusData.h"
#include "TIFFBlockCopy.h"
#include "TIFFFoundRange.h"
#include "TIFFReaderStatus.h"
#include "TIFFStreamClient.h"

namespace Quenlo {

namespace {

using TIFFBlockCopy::BlockPart;
using TIFFBlockCopy::copySamples;
using TIFFBlockCopy::expandIndexes;
using TIFFBlockCopy::forEachBlock;
using TIFFBlockCopy::invert;

constexpr uint16_t kTagXMP = 700;
constexpr uint16_t kTagPhotoshop = 34377;
constexpr uint16_t kTagICCProfile = 34675;
constexpr uint16_t kTagGDALMetadata = 42112;
constexpr uint16_t kTagNoData = 42113;
constexpr uint64_t kMaxBlockBytes = 1ull << 30;
// What a reader keeps of decoded blocks without a grant of the memory budget, between reads
// too: a row of tiles across a small or moderate view. A thin strip across a wide tiled image
// crosses a row of blocks far larger than itself: those beyond this share are kept on grants for
// the read under way, or read again.
constexpr uint64_t kKeptBytes = 4ull << 20;

// Where a file that libtiff cannot open ends short: the first directory its header names lies
// past the file's end (the directory usually follows the pixels, so a cut file loses it). Empty
// when the header is not a TIFF's or the directory is within the file.
std::string cutShortPlace(QNIOStreamInf& stream, int64_t size) {
    uint8_t h[16] = {};
    if (size < 8 || stream.seek(0, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS) return {};
    const uint32_t got = stream.read(h, sizeof h);
    const bool little = h[0] == 'I' && h[1] == 'I';
    if (got < 8 || !(little || (h[0] == 'M' && h[1] == 'M'))) return {};
    const auto number = [&](int at, int width) {
        uint64_t v = 0;
        for (int i = 0; i < width; ++i)
            v |= uint64_t(h[at + i]) << 8 * (little ? i : width - 1 - i);
        return v;
    };
    const uint64_t version = number(2, 2);
    if (version != 42 && (version != 43 || got < 16)) return {};
    const uint64_t first = version == 42 ? number(4, 4) : number(8, 8);
    const uint64_t countBytes = version == 42 ? 2 : 8;
    if (first + countBytes <= uint64_t(size)) return {};
    char text[160];
    std::snprintf(text, sizeof text,
                  "the file is cut short: it ends at byte %lld, before its first directory at "
                  "offset %llu",
                  static_cast<long long>(size), static_cast<unsigned long long>(first));
    return text;
}

// The most decoded bytes one coded byte can give under a compression, 0 when it has no useful
// bound (JPEG, fax, ZSTD and the like code a flat image in next to nothing): PackBits repeats
// a byte at most 128 times in two, LZW's codes of at least 9 bits stand for at most 4096
// bytes, and deflate codes at best 258 bytes in two bits.
uint64_t bestRatio(uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE:
            return 1;
        case COMPRESSION_PACKBITS:
            return 64;
        case COMPRESSION_LZW:
            return 3641;
        case COMPRESSION_DEFLATE:
        case COMPRESSION_ADOBE_DEFLATE:
            return 1032;
        default:
            return 0;
    }
}

const char* compressionName(uint16_t compression) {
    switch (compression) {
        case 2:
            return "Run-length encoding";
        case 3:
            return "CCITT group 3 fax";
        case 4:
            return "CCITT group 4 fax";
        case 5:
            return "Limpel-Ziv-Welsh (LZW)";
        case 6:
            return "Old JPEG";
        case 7:
            return "Standard JPEG";
        case 32766:
            return "NeXT run-length";
        case 32771:
            return "CCITT run-length encoding";
        case 32773:
            return "Pack-bits encoding";
        case 32809:
            return "ThunderScan";
        case 32908:
            return "Pixar image format";
        case 32909:
            return "Pixer image format";
        case 32946:
            return "Deflate method (for PNG)";
        case 32947:
            return "Desktop Color Separation";
        case 34661:
            return "Standard JBIG";
        default:
            return "Unknown";
    }
}

// The blob tags of the directory by blob name; 0 for other names.
uint16_t blobTag(const char* type) {
    if (!type) return 0;
    if (std::strcmp(type, "xmp") == 0) return kTagXMP;
    if (std::strcmp(type, "photoshop") == 0) return kTagPhotoshop;
    if (std::strcmp(type, "iccprofile") == 0) return kTagICCProfile;
    if (std::strcmp(type, "exif") == 0) return QNIIFD::TAG_EXIF_IFD;
    return 0;
}

QNStatus dataTypeOf(uint16_t format, uint16_t bits, QNIDataType& type) {
    switch (format) {
        case SAMPLEFORMAT_UINT:
        case SAMPLEFORMAT_INT: {
            const bool sign = format == SAMPLEFORMAT_INT;
            // 1 to 16 bits widen to whole bytes or words; their precision keeps the depth.
            if (bits >= 1 && bits <= 8) {
                type = sign ? QNIDataType::SINT8 : QNIDataType::UINT8;
            } else if (bits >= 9 && bits <= 16) {
                type = sign ? QNIDataType::SINT16 : QNIDataType::UINT16;
            } else if (bits == 32) {
                type = sign ? QNIDataType::SINT32 : QNIDataType::UINT32;
            } else {
                return QN_STS_TIFF_UNSUPPORTED_BPS;
            }
            return 0;
        }
        case SAMPLEFORMAT_IEEEFP:
            if (bits == 32)
                type = QNIDataType::FLOAT32;
            else if (bits == 64)
                type = QNIDataType::FLOAT64;
            else
                return QN_STS_TIFF_UNSUPPORTED_BPS;
            return 0;
        default:
            return QN_STS_TIFF_INTERNAL_ERROR;
    }
}

// The per-band values of a tag with exactly one value per band.
bool perBandValues(const QNIIFD::Entry* entry, uint16_t bands, std::vector<double>& values) {
    if (!entry || entry->getCount() != bands) return false;
    values.resize(bands);
    for (uint16_t b = 0; b < bands; ++b) {
        values[b] = entry->getValueAsDouble(b);
        if (!std::isfinite(values[b])) return false;
    }
    return true;
}

// The statistics GDAL keeps in its metadata tag (Item elements STATISTICS_MINIMUM and
// STATISTICS_MAXIMUM, one of each for every band, by its sample number); false unless every band
// has both, finite, with the minimum below the maximum in some band.
bool gdalStatistics(const QNIIFD::Entry* entry, uint16_t bands, std::vector<double>& low,
                    std::vector<double>& high) {
    if (!entry || !entry->getData() || entry->getType() != QNIIFD::TYPE_ASCII) return false;
    const std::string text(
        static_cast<const char*>(entry->getData()),
        strnlen(static_cast<const char*>(entry->getData()), size_t(entry->getDataBytes())));
    low.assign(bands, std::numeric_limits<double>::quiet_NaN());
    high = low;
    const auto attribute = [](const std::string& item, const char* name) {
        const std::string key = std::string(name) + "=\"";
        const size_t at = item.find(key);
        if (at == std::string::npos) return std::string();
        const size_t end = item.find('"', at + key.size());
        return end == std::string::npos ? std::string()
                                        : item.substr(at + key.size(), end - at - key.size());
    };
    for (size_t at = text.find("<Item"); at != std::string::npos; at = text.find("<Item", at + 1)) {
        const size_t open = text.find('>', at), close = text.find("</Item>", at);
        if (open == std::string::npos || close == std::string::npos || close < open) break;
        const std::string item = text.substr(at, open - at);
        const std::string name = attribute(item, "name"), sample = attribute(item, "sample");
        std::vector<double>* ends = name == "STATISTICS_MINIMUM"   ? &low
                                    : name == "STATISTICS_MAXIMUM" ? &high
                                                                   : nullptr;
        unsigned band = 0;
        const auto [stop, error] =
            std::from_chars(sample.data(), sample.data() + sample.size(), band);
        if (!ends || sample.empty() || error != std::errc() ||
            stop != sample.data() + sample.size() || band >= bands)
            continue;
        // The value alone, blanks around it aside, in decimal whatever the locale.
        const std::string value = text.substr(open + 1, close - open - 1);
        const char* begin = value.c_str();
        while (*begin == ' ' || *begin == '\t' || *begin == '\n' || *begin == '\r') ++begin;
        const char* end = begin;
        double v = 0;
        if (!QNStringUtils::decimalAt(begin, end, v)) continue;
        while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
        if (*end == '\0') (*ends)[band] = v;
    }
    bool differs = false;
    for (uint16_t b = 0; b < bands; ++b) {
        if (!std::isfinite(low[b]) || !std::isfinite(high[b]) || low[b] > high[b]) return false;
        differs = differs || low[b] < high[b];
    }
    return differs;
}

}  // namespace

TIFFXImageReader* TIFFXImageReader::create() {
    return new (std::nothrow) TIFFXImageReader(TIFF_AND_GEOTIFF);
}

TIFFXImageReader::TIFFXImageReader(Mode mode) : QNIGeoImageReader(true), m_mode(mode) {}

TIFFXImageReader::~TIFFXImageReader() = default;

const char* TIFFXImageReader::getSourceName() const { return m_spec.utf8(); }

QNStatus TIFFXImageReader::initialize(const QNFileSpec& spec, bool useWorldFile) {
    // A refusal of the file, thrown or returned, names it.
    const QNStatus result = qnUtilGuarded(
        [&]() -> QNStatus {
            QNStatus status = QNIGeoImageReader::init(useWorldFile);
            if (status) return status;
            m_spec = spec;
            m_useWorldFile = useWorldFile;
            m_ifd.reset(new (std::nothrow) QNIIFD());
            if (!m_ifd) return QN_STS_OUT_OF_MEMORY;
            if ((status = initOpen()) || (status = initPixelProps()) ||
                (status = initDataLayout()) || (status = initDynamicRange()) ||
                (status = initFoundRange()) || (status = initTIFFMetadata())) {
                return status;
            }
            bool hasGeo = false;
            if (m_mode != TIFF_ONLY && (status = initGeoMetadata(hasGeo))) return status;
            bool worldFile = false;
            if (useWorldFile && (status = initWorldFile(worldFile))) return status;
            QNIMetadataEditor editor(*m_metadata);
            const char* format = worldFile ? "TIFF w/ World File" : hasGeo ? "GeoTIFF" : "TIFF";
            if ((status = editor.set_input_format(format)) ||
                (status = editor.set_input_file_size(double(QNFileUtils::getFileSize(spec))))) {
                return status;
            }
            setIsSelective(m_blockHeight != getHeight());
            return QN_STS_SUCCESS;
        },
        QN_STS_FAILURE);
    return result ? withContext(result) : result;
}

QNStatus TIFFXImageReader::initOpen() {
    m_stream.reset(QNIOStreamUtils::openFileStream(m_spec, "rb"));
    if (!m_stream) return QNUtilStatusData::report(QN_STS_CANNOT_OPEN_FILE, m_spec);
    // The file this reader reads, and only that one, since its stream refuses another.
    if (const auto* file = dynamic_cast<const QNIOFileStream*>(m_stream.get()))
        if (const QNFileIdentity* identity = file->getFileIdentity()) setFileIdentity(*identity);
    m_errors.clear();
    m_tiff = TIFFStreamClient::open(m_spec.utf8(), "rm", *m_stream, m_errors);
    if (!m_tiff || m_errors.fired()) {
        const QNStatus status = m_errors.report(QN_STS_TIFF_INTERNAL_ERROR_TEXT, "not a TIFF file");
        const std::string place = cutShortPlace(*m_stream, QNFileUtils::getFileSize(m_spec));
        return place.empty() ? status : QNUtilStatusData::within(status, "%s", place.c_str());
    }
    QNStatus status = m_stream->seek(0, QN_IO_SEEK_DIR_BEG);
    if (status == QN_STS_SUCCESS) status = m_ifd->readFirstIFD(*m_stream);
    m_stream->close();
    if (status) return status;

    uint32_t width = 0, height = 0;
    TIFFGetField(m_tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(m_tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    if (width == 0 || height == 0) return QN_STS_CANNOT_READ_FILE;
    QNIMetadataEditor editor(*m_metadata);
    if ((status = editor.setInputName(m_spec.utf8())) || (status = setDimensions(width, height)) ||
        (status = setDefaultGeoCoord(*this))) {
        return status;
    }
    TIFFGetFieldDefaulted(m_tiff.get(), TIFFTAG_COMPRESSION, &m_compression);
    const bool tiled = TIFFIsTiled(m_tiff.get());
    uint64_t* counts = nullptr;
    if (TIFFGetField(m_tiff.get(), tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS,
                     &counts) &&
        counts) {
        const uint32_t blocks =
            tiled ? TIFFNumberOfTiles(m_tiff.get()) : TIFFNumberOfStrips(m_tiff.get());
        for (uint32_t i = 0; i < blocks; ++i) m_pageBytes += counts[i];
    }
    uint16_t orientation = 0;
    if (TIFFGetField(m_tiff.get(), TIFFTAG_ORIENTATION, &orientation)) m_orientation = orientation;
    return QN_STS_SUCCESS;
}

QNStatus TIFFXImageReader::initPixelProps() {
    uint16_t format = SAMPLEFORMAT_UINT, inkSet = INKSET_CMYK;
    TIFFGetFieldDefaulted(m_tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &m_samplesPerPixel);
    TIFFGetFieldDefaulted(m_tiff.get(), TIFFTAG_BITSPERSAMPLE, &m_bitsPerSample);
    TIFFGetFieldDefaulted(m_tiff.get(), TIFFTAG_SAMPLEFORMAT, &format);
    if (!TIFFGetField(m_tiff.get(), TIFFTAG_PHOTOMETRIC, &m_photometric)) m_photometric = 0;
    TIFFGetFieldDefaulted(m_tiff.get(), TIFFTAG_INKSET, &inkSet);
    if (m_samplesPerPixel == 0) return QN_STS_TIFF_UNSUPPORTED_BANDS;

    QNIDataType type = QNIDataType::NONE;
    if (QNStatus status = dataTypeOf(format, m_bitsPerSample, type)) return status;
    m_signedSamples = format == SAMPLEFORMAT_INT;
    m_bytesPerSample = QNIUtils::getNumBytes(type);
    m_sampleFormat = format;

    QNIColorSpace space = QNIColorSpace::NONE;
    uint16_t bands = m_samplesPerPixel;
    switch (m_photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            space = QNIColorSpace::GRAYSCALE;
            break;
        case PHOTOMETRIC_RGB:
            space = QNIColorSpace::RGB;
            break;
        case PHOTOMETRIC_SEPARATED:
            space = inkSet == INKSET_CMYK ? QNIColorSpace::CMYK : QNIColorSpace::MULTISPECTRAL;
            break;
        case PHOTOMETRIC_YCBCR:
            if (m_compression != COMPRESSION_JPEG || m_samplesPerPixel != 3) {
                return QN_STS_TIFF_UNSUPPORTED_COLORSPACE;
            }
            // libtiff's JPEG codec converts to RGB itself.
            TIFFSetField(m_tiff.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            space = QNIColorSpace::RGB;
            break;
        case PHOTOMETRIC_PALETTE: {
            if (format == SAMPLEFORMAT_IEEEFP || m_bitsPerSample > 16) {
                return QN_STS_TIFF_UNSUPPORTED_BPS;
            }
            if (QNStatus status = initPalette(bands, space)) return status;
            break;
        }
        default:
            return QN_STS_TIFF_UNSUPPORTED_COLORSPACE;
    }

    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    if (TIFFGetField(m_tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount == 1) {
        if (extra[0] == EXTRASAMPLE_ASSOCALPHA) {
            space = QNIColorSpace(uint32_t(space) + 196608);
        } else if (extra[0] == EXTRASAMPLE_UNASSALPHA) {
            space = QNIColorSpace(uint32_t(space) + 65536);
        }
    }
    // Bands the colour space does not account for make the pixel multispectral.
    if (QNIUtils::getMinNumSamplesPerPixel(space) != bands) space = QNIColorSpace::MULTISPECTRAL;

    const bool colourTable = getPixelLookupTable() && bands != m_samplesPerPixel;
    QNIPixel pixel(space, bands, colourTable ? QNIDataType::UINT8 : type);
    const uint8_t precision = m_photometric == PHOTOMETRIC_PALETTE ? 8 : uint8_t(m_bitsPerSample);
    for (uint16_t b = 0; b < bands; ++b) pixel.getSample(b).setPrecision(precision);
    if (QNStatus status = setPixelProps(pixel)) return status;
    return initNoData(pixel);
}

QNStatus TIFFXImageReader::initPalette(uint16_t& bands, QNIColorSpace& space) {
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(m_tiff.get(), TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green ||
        !blue) {
        return QN_STS_CANNOT_READ_FILE;
    }
    const uint32_t size = 1u << m_bitsPerSample;
    bool coloured = false;
    for (uint32_t e = 0; e < size && !coloured; ++e) {
        coloured = red[e] != green[e] || red[e] != blue[e];
    }
    QNIPixelLookupTable table(QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8), size);
    std::vector<uint8_t> entries(3u * size);
    for (uint32_t e = 0; e < size; ++e) {
        entries[e] = uint8_t(red[e] >> 8);
        entries[size + e] = uint8_t(green[e] >> 8);
        entries[2 * size + e] = uint8_t(blue[e] >> 8);
    }
    table.setTableEntries(entries.data());
    if (QNStatus status = setPixelLookupTable(&table)) return status;
    if (coloured) {
        space = QNIColorSpace::RGB;
        bands = uint16_t(3 + (m_samplesPerPixel > 1 ? m_samplesPerPixel - 1 : 0));
    } else {
        space = QNIColorSpace::GRAYSCALE;
        bands = m_samplesPerPixel;
    }
    return QN_STS_SUCCESS;
}

QNStatus TIFFXImageReader::initNoData(const QNIPixel& pixel) {
    const QNIIFD::Entry* entry = m_ifd->findEntry(kTagNoData);
    if (!entry || !entry->getData()) return QN_STS_SUCCESS;
    double value = 0;
    if (entry->getType() == QNIIFD::TYPE_ASCII) {
        const char* text = static_cast<const char*>(entry->getData());
        char* end = nullptr;
        value = std::strtod(text, &end);
        if (end == text) return QN_STS_SUCCESS;
    } else {
        value = entry->getValueAsDouble(0);
    }
    const QNIDataType type = pixel.getDataType();
    // A value the data type cannot hold marks no pixel; NaN is a float's own no-data value, and
    // floats hold values outside their nominal 0 to 1 (-9999 of an elevation model).
    if (!QNIUtils::isFloatingPoint(type) &&
        (std::isnan(value) || value < QNIUtils::getMinValue(type) ||
         value > QNIUtils::getMaxValue(type))) {
        return QN_STS_SUCCESS;
    }
    QNIPixel noData(pixel);
    noData.setSampleValuesFromDouble(value);
    const QNStatus status = setNoDataPixel(&noData);
    if (status == QN_STS_SUCCESS) m_missingValue = value;
    return status;
}

QNStatus TIFFXImageReader::initDataLayout() {
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(m_tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
    if (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE) {
        return QNUtilStatusData::report(QN_STS_TIFF_UNSUPPORTED_PLANAR, int32_t(planar));
    }
    m_isTiled = TIFFIsTiled(m_tiff.get()) != 0;
    m_isBIP = planar == PLANARCONFIG_CONTIG && m_samplesPerPixel > 1;
    if (m_isTiled) {
        TIFFGetField(m_tiff.get(), TIFFTAG_TILEWIDTH, &m_blockWidth);
        TIFFGetField(m_tiff.get(), TIFFTAG_TILELENGTH, &m_blockHeight);
    } else {
        uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(m_tiff.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        m_blockWidth = getWidth();
        m_blockHeight = std::min(rowsPerStrip, getHeight());
    }
    if (m_blockWidth == 0 || m_blockHeight == 0) return QN_STS_CANNOT_READ_FILE;
    if (const QNStatus status = checkDataSize()) return status;
    m_blocksAcross = uint32_t((uint64_t(getWidth()) + m_blockWidth - 1) / m_blockWidth);
    m_blocksDown = uint32_t((uint64_t(getHeight()) + m_blockHeight - 1) / m_blockHeight);
    const uint64_t rowSamples = uint64_t(m_blockWidth) * (m_isBIP ? m_samplesPerPixel : 1);
    m_rowBytes = rowSamples * ((m_bitsPerSample + 7u) / 8u);
    m_packedRowBytes = (rowSamples * m_bitsPerSample + 7u) / 8u;
    m_blockBytes = m_rowBytes * m_blockHeight;
    // Sizes of files that claim more than a block can sensibly hold are refused here, before
    // any allocation.
    if (m_blockBytes > kMaxBlockBytes) return QN_STS_CANNOT_READ_FILE;
    const uint64_t packed = m_packedRowBytes * m_blockHeight;
    if (packed > m_blockBytes) {
        return QNUtilStatusData::report(QN_STS_TIFF_INTERNAL_ERROR_TEXT, "inconsistent block size");
    }
    m_packedOffset = m_blockBytes - packed;
    // libtiff decodes rows of its own size (RGB for JPEG-coded YCbCr), which must agree.
    const uint64_t libraryRow =
        m_isTiled ? TIFFTileRowSize64(m_tiff.get()) : TIFFScanlineSize64(m_tiff.get());
    if (libraryRow != m_packedRowBytes) {
        return QNUtilStatusData::report(QN_STS_TIFF_INTERNAL_ERROR_TEXT, "inconsistent row size");
    }
    return setStripHeight(m_blockHeight);
}

// A file whose strips or tiles, as far as they lie in the file, hold far fewer bytes than its
// declared size needs at its compression's best ratio (a few kilobytes declaring gigapixels) is
// cut or lies about its size: refused here, not after reading up to where its data ends.
QNStatus TIFFXImageReader::checkDataSize() const {
    const uint64_t ratio = bestRatio(m_compression);
    const int64_t fileSize = QNFileUtils::getFileSize(m_spec);
    if (ratio == 0 || fileSize <= 0) return QN_STS_SUCCESS;
    const uint32_t blocks =
        m_isTiled ? TIFFNumberOfTiles(m_tiff.get()) : TIFFNumberOfStrips(m_tiff.get());
    if (blocks == 0) return QN_STS_SUCCESS;
    uint64_t held = 0, present = 0;
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint64_t offset = TIFFGetStrileOffset(m_tiff.get(), b);
        const uint64_t count = TIFFGetStrileByteCount(m_tiff.get(), b);
        if (offset < uint64_t(fileSize)) held += std::min(count, uint64_t(fileSize) - offset);
        present += count != 0;
    }
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(m_tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
    const uint64_t planes = planar == PLANARCONFIG_SEPARATE ? m_samplesPerPixel : 1;
    const uint64_t declared =
        m_isTiled ? uint64_t(TIFFTileSize64(m_tiff.get())) * blocks
                  : uint64_t(TIFFScanlineSize64(m_tiff.get())) * getHeight() * planes;
    // Blocks the file leaves out need nothing: only the share of those it holds counts.
    const uint64_t needed = uint64_t((unsigned __int128)declared * present / blocks);
    // Far below only: a file cut part way still opens and fails at the strip that meets its end.
    if (needed / ratio <= 8 * held + 65536) return QN_STS_SUCCESS;
    const std::string text =
        std::string(m_spec.utf8()) + ": " + std::to_string(getWidth()) + " x " +
        std::to_string(getHeight()) + " needs " + std::to_string(needed / ratio) + " bytes of " +
        (m_isTiled ? "tiles" : "strips") + " at the compression's best ratio, the file holds " +
        std::to_string(held);
    return QNUtilStatusData::reportContext(QN_STS_CANNOT_READ_FILE, text.c_str());
}

QNStatus TIFFXImageReader::initDynamicRange() {
    const uint16_t bands = m_samplesPerPixel;
    const QNIIFD::Entry* minEntry = m_ifd->findEntry(340);
    if (!minEntry) minEntry = m_ifd->findEntry(280);
    const QNIIFD::Entry* maxEntry = m_ifd->findEntry(341);
    if (!maxEntry) maxEntry = m_ifd->findEntry(281);
    std::vector<double> minimum, maximum;
    if (!perBandValues(minEntry, bands, minimum) || !perBandValues(maxEntry, bands, maximum)) {
        return QN_STS_SUCCESS;
    }
    if (getPixelProps().getNumBands() != bands || minimum == maximum) return QN_STS_SUCCESS;
    QNIPixel low(getPixelProps()), high(getPixelProps());
    for (uint16_t b = 0; b < bands; ++b) {
        low.getSample(b).setValueFromDouble(minimum[b]);
        high.getSample(b).setValueFromDouble(maximum[b]);
    }
    return setDynamicRange(low, high);
}

// Float samples have no range of their type (0 to 1 is only a convention), and a 32-bit
// integer's type range is too wide to map onto fewer bits: without a recorded one (the range
// tags, else the statistics GDAL keeps in its metadata tag), the range is that of the samples,
// no-data and NaN left out, found when a decode first asks for it.
QNStatus TIFFXImageReader::initFoundRange() {
    const QNIPixel& pixel = getPixelProps();
    if (!QNIUtils::isRangedBySamples(pixel.getDataType()) || !isNaturalDynamicRange() ||
        pixel.getNumBands() != m_samplesPerPixel)
        return QN_STS_SUCCESS;
    std::vector<double> low, high;
    if (gdalStatistics(m_ifd->findEntry(kTagGDALMetadata), m_samplesPerPixel, low, high)) {
        QNIPixel lowest(pixel), highest(pixel);
        for (uint16_t b = 0; b < m_samplesPerPixel; ++b) {
            lowest.getSample(b).setValueFromDouble(low[b]);
            highest.getSample(b).setValueFromDouble(high[b]);
        }
        return setDynamicRange(lowest, highest);
    }
    m_rangePending = true;
    return QN_STS_SUCCESS;
}

uint32_t TIFFXImageReader::countPages() const {
    std::lock_guard<std::mutex> hold(m_pagesLock);
    if (m_pages) return m_pages;
    m_pages = 1;
    QNIOStreamPtr stream(QNIOStreamUtils::openFileStream(m_spec, "rb"));
    bool bigEndian = false, bigTIFF = false;
    uint64_t offset = 0;
    if (!stream || QNIIFD::readHeader(*stream, bigEndian, bigTIFF, offset) != QN_STS_SUCCESS)
        return m_pages;
    std::set<uint64_t> visited;
    uint32_t pages = 0;
    // NewSubfileType: bit 0 a reduced version of another image, bit 2 a transparency mask.
    constexpr uint16_t kTagSubfileType = 254;
    while (offset != 0 && visited.size() < kMaxPages && visited.insert(offset).second) {
        QNIIFD directory;
        uint64_t next = 0;
        if (directory.readEntries(offset, *stream, bigEndian, bigTIFF, 0, next) != QN_STS_SUCCESS) {
            QNUtilStatusData::clear();
            break;
        }
        const QNIIFD::Entry* kind = directory.findEntry(kTagSubfileType);
        const auto bits = kind && kind->getCount() > 0 ? uint64_t(kind->getValueAsDouble(0)) : 0;
        if ((bits & 5) == 0) ++pages;
        offset = next;
    }
    m_pages = std::max<uint32_t>(pages, 1);
    return m_pages;
}

const QNIPixel& TIFFXImageReader::getMinDynamicRange() const {
    settleFoundRange();
    return QNIGeoImageReader::getMinDynamicRange();
}

const QNIPixel& TIFFXImageReader::getMaxDynamicRange() const {
    settleFoundRange();
    return QNIGeoImageReader::getMaxDynamicRange();
}

QNStatus TIFFXImageReader::overrideDynamicRange(const QNIPixel& min, const QNIPixel& max) {
    std::lock_guard<std::mutex> hold(m_rangeLock);
    m_rangePending = false;
    return QNIGeoImageReader::overrideDynamicRange(min, max);
}

void TIFFXImageReader::settleFoundRange() const {
    if (!m_rangePending.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> hold(m_rangeLock);
    if (!m_rangePending.load(std::memory_order_relaxed)) return;
    // The search reads through a handle of its own, so a read under way is left as it is.
    const_cast<TIFFXImageReader*>(this)->applyFoundRange();
    m_rangePending.store(false, std::memory_order_release);
}

// The range kept beside the file for its identity, else found and kept there. Each float band
// within 0 to 1 keeps that range, so a normalised band is not stretched beside one that is not.
// Damaged samples are reported by the decode that meets them, not by the search.
void TIFFXImageReader::applyFoundRange() {
    const QNIPixel& pixel = getPixelProps();
    const bool isFloat = QNIUtils::isFloatingPoint(pixel.getDataType());
    const uint16_t bands = pixel.getNumBands();
    const QNFileIdentity* identity = getFileIdentity();
    TIFFSampleRange range;
    try {
        if (!identity || !TIFFFoundRange::load(m_spec, *identity, bands, range)) {
            const QNStatus status = findRange(range);
            m_rangeBlocksRead += range.blocksRead;
            if (status != QN_STS_SUCCESS) {
                QNUtilStatusData::clear();
                return;
            }
            if (identity) TIFFFoundRange::save(m_spec, *identity, range);
        }
    } catch (...) {
        QNUtilStatusData::clear();
        return;
    }
    QNIPixel lowest(pixel), highest(pixel);
    bool stretched = false;
    for (uint16_t b = 0; b < bands; ++b) {
        const double low = range.low[b], high = range.high[b];
        const bool unit = low > high || (isFloat && low >= 0.0 && high <= 1.0);
        lowest.getSample(b).setValueFromDouble(unit ? 0.0 : low);
        highest.getSample(b).setValueFromDouble(unit ? 1.0 : high);
        stretched = stretched || !unit;
    }
    if (stretched) setDynamicRange(lowest, highest);
}

QNStatus TIFFXImageReader::findRange(TIFFSampleRange& range) const {
    // A duplicate reads the file this reader opened, never one put in its place since.
    const QNIOStreamPtr stream(m_stream->duplicate());
    if (!stream || stream->open() != QN_STS_SUCCESS) return QN_STS_CANNOT_OPEN_FILE;
    TIFFLibraryErrors errors;
    const TIFFHandle handle = TIFFStreamClient::open(m_spec.utf8(), "rm", *stream, errors);
    if (!handle || errors.fired()) return QN_STS_TIFF_INTERNAL_ERROR;
    const QNIPixel* noData = getNoDataPixel();
    std::vector<double> skip(m_samplesPerPixel, std::numeric_limits<double>::quiet_NaN());
    for (uint16_t b = 0; noData && b < m_samplesPerPixel; ++b)
        skip[b] = noData->getSample(b).getValueAsDouble();
    const QNStatus status = TIFFFoundRange::find(handle.get(), skip, range);
    return status == QN_STS_SUCCESS && errors.fired() ? QN_STS_TIFF_INTERNAL_ERROR : status;
}

QNStatus TIFFXImageReader::initTIFFMetadata() {
    QNIMetadataEditor editor(*m_metadata);
    const QNIIFD::Entry* xEntry = m_ifd->findEntry(282);
    const double x = xEntry ? xEntry->getValueAsDouble(0) : 0;
    if (std::isfinite(x) && x > 0) {
        const QNIIFD::Entry* yEntry = m_ifd->findEntry(283);
        double y = yEntry ? yEntry->getValueAsDouble(0) : 0;
        if (!std::isfinite(y) || y <= 0) y = x;
        const QNIIFD::Entry* unitEntry = m_ifd->findEntry(296);
        const double unit = unitEntry ? unitEntry->getValueAsDouble(0) : 2;
        const int code = unit >= 1 && unit <= 3 ? int(unit) : 0;
        if (QNStatus status =
                editor.setPrintDensity(float(x), float(y), TIFFResolutionUnit(code))) {
            return status;
        }
    }
    if (m_compression == COMPRESSION_NONE) return QN_STS_SUCCESS;
    return editor.set_string("IMAGE::INPUT_COMPRESSION_FORMAT", compressionName(m_compression));
}

QNStatus TIFFXImageReader::initGeoMetadata(bool& hasGeo) {
    hasGeo = false;
    if (!QNIGeoTIFFMetadata::hasGeoTIFFTags(*m_ifd)) return QN_STS_SUCCESS;
    QNIGeoCoord geo = getGeoCoord();
    QNStatus status = QNIGeoTIFFMetadata::loadMetadata(*m_ifd, *m_metadata, geo, hasGeo);
    if (status || !hasGeo) return status;
    // The stage's geo coordinate is the one answer; the records would repeat it.
    QNIMetadataEditor editor(*m_metadata);
    if ((status = editor.removeGeoCoord())) return status;
    return setGeoCoord(geo);
}

QNStatus TIFFXImageReader::initWorldFile(bool& found) {
    found = false;
    for (const char* suffix : {"tfw", "tifw"}) {
        QNIGeoCoord geo = getGeoCoord();
        const QNStatus status = geo.readWorldFile(m_spec.replaceSuffix(suffix), false, found);
        if (status) return status;
        if (found) return setGeoCoord(geo);
    }
    return QN_STS_SUCCESS;
}

QNStatus TIFFXImageReader::getMetadataBlob(const char* type, QNIOStreamPtr& stream) const {
    stream = nullptr;
    const uint16_t tag = blobTag(type);
    const QNIIFD::Entry* entry = tag && m_ifd ? m_ifd->findEntry(tag) : nullptr;
    if (!entry) return QN_STS_SUCCESS;
    if (tag != QNIIFD::TAG_EXIF_IFD) {
        if (!entry->getData()) return QN_STS_SUCCESS;
        return QNIOStreamUtils::wrapInMemoryStream(stream, entry->getData(), entry->getDataBytes());
    }
    QNIExifMetadata exif;
    const QNStatus status = exif.load(*m_ifd);
    if (status) return status;
    return exif.saveToNewStream(stream);
}

bool TIFFXImageReader::hasMetadataBlob(const char* type) const {
    const uint16_t tag = blobTag(type);
    return tag && m_ifd && m_ifd->findEntry(tag) != nullptr;
}

bool TIFFXImageReader::expandsPalette() const {
    return getPixelLookupTable() && getPixelProps().getNumBands() != m_samplesPerPixel;
}

uint64_t TIFFXImageReader::getReadHolding(const QNIScene&) const {
    return m_blockBytes > QNMemoryBudget::process().getAdmission().lightBytes ? m_blockBytes : 0;
}

QNStatus TIFFXImageReader::decodeBegin(const QNIPixel& pixel, const QNIScene& scene) {
    // With a colour table the file's first sample becomes three colour bands.
    const uint32_t sources = expandsPalette() ? m_samplesPerPixel + 2u : m_samplesPerPixel;
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
        if (pixel.getSample(b).getSourceBandIndex() >= sources) return QN_STS_BAD_PARAMETER;
    }
    // A block larger than a strip of the read is held beside the strips while it is decoded:
    // the memory budget grants it, the read waiting for it in line.
    QNMemoryBudget& budget = QNMemoryBudget::process();
    if (getReadHolding(scene) > 0) {
        QNIInterruptDelegate* interrupt = getInterruptDelegate();
        const QNStatus status = budget.admit(
            m_blockBytes, m_blockGrant, m_isTiled ? "a TIFF tile" : "a TIFF strip",
            [interrupt] { return interrupt && interrupt->getInterruptStatus() != QN_STS_SUCCESS; });
        if (status != QN_STS_SUCCESS) return status;
    }
    m_rowScratch.assign(size_t(m_packedRowBytes), 0);
    m_decoding = true;
    return QN_STS_SUCCESS;
}

QNStatus TIFFXImageReader::decodeEnd() {
    m_decoding = false;
    // A strip that threw left the file as it was.
    if (m_stream && m_stream->isOpen()) m_stream->close();
    std::vector<uint8_t>().swap(m_blockBuffer);
    m_bufferIndex = -1;
    std::vector<uint8_t>().swap(m_rowScratch);
    m_blockGrant = QNMemoryBudget::Grant();
    // A read that went to the end of the kept block row is followed by reads further down:
    // only a read that stopped inside it keeps it for the next.
    // Blocks held on a grant of the budget are given back with the read.
    const bool granted =
        std::any_of(m_kept.begin(), m_kept.end(), [](const KeptBlock& k) { return bool(k.grant); });
    if (granted ||
        (m_keptRow >= 0 &&
         m_rowsEnd >= std::min<int64_t>(getHeight(), (m_keptRow + 1) * int64_t(m_blockHeight))))
        dropKeptBlocks();
    return QN_STS_SUCCESS;
}

void TIFFXImageReader::dropKeptBlocks() {
    std::vector<KeptBlock>().swap(m_kept);
    m_keptCount = 0;
    m_keptRow = -1;
}

QNStatus TIFFXImageReader::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    if (!m_decoding) return QN_STS_BAD_CONTEXT;
    m_rowsEnd = int64_t(stripScene.getUpperLeftRow()) + stripScene.getNumRows();
    // The file is opened by the first block that must be decoded: a strip that the kept blocks
    // serve (most rows of a magnified-down read) leaves it closed.
    const QNStatus status =
        m_isBIP ? handleBIPStrip(buffer, stripScene) : handleBSQStrip(buffer, stripScene);
    if (m_stream->isOpen()) m_stream->close();
    if (status) return status;
    return handleMinIsWhite(buffer, stripScene);
}

QNStatus TIFFXImageReader::loadBlock(uint32_t index, uint32_t blockRow, uint32_t rows,
                                     const uint8_t*& data) {
    if (int64_t(blockRow) != m_keptRow) {
        m_keptCount = 0;  // the storage is reused for the new row
        m_keptRow = blockRow;
    }
    for (size_t k = 0; k < m_keptCount; ++k) {
        if (m_kept[k].index == index) {
            data = m_kept[k].data.data();
            return QN_STS_SUCCESS;
        }
    }
    if (int64_t(index) == m_bufferIndex) {
        data = m_blockBuffer.data();
        return QN_STS_SUCCESS;
    }
    std::vector<uint8_t>* block = &m_blockBuffer;
    const bool withinShare = (m_keptCount + 1) * m_blockBytes <= kKeptBytes;
    const bool reused = m_keptCount < m_kept.size() && m_kept[m_keptCount].grant;
    QNMemoryBudget::Grant grant;
    if (!withinShare && !reused) grant = QNMemoryBudget::process().take(m_blockBytes, m_blockBytes);
    if (withinShare || reused || grant) {
        if (m_keptCount == m_kept.size()) m_kept.emplace_back();
        block = &m_kept[m_keptCount].data;
        if (grant) m_kept[m_keptCount].grant = std::move(grant);
    }
    if (block == &m_blockBuffer) m_bufferIndex = -1;  // whatever it held is overwritten now
    if (block->size() != m_blockBytes) block->assign(size_t(m_blockBytes), 0);
    if (!m_stream->isOpen()) {
        if (QNStatus status = m_stream->open()) return status;
    }
    const tmsize_t packedSize = tmsize_t(m_packedRowBytes * rows);
    uint8_t* target = block->data() + m_packedOffset;
    m_errors.clear();
    const bool missing = blockMissing(index);
    if (missing) fillMissingBlock(target, rows);
    const tmsize_t got = missing ? packedSize
                         : m_isTiled
                             ? TIFFReadEncodedTile(m_tiff.get(), index, target, packedSize)
                             : TIFFReadEncodedStrip(m_tiff.get(), index, target, packedSize);
    if (got != packedSize || m_errors.fired()) {
        // Whatever the block buffer holds now belongs to another block: never deliver it.
        char what[TIFFLibraryErrors::kMaxText + 64];
        std::snprintf(what, sizeof what, "%s %u: %s", m_isTiled ? "tile" : "strip", index,
                      m_errors.fired() ? m_errors.text() : "came back short");
        m_errors.clear();
        return QNUtilStatusData::report(QN_STS_TIFF_INTERNAL_ERROR_TEXT,
                                        static_cast<const char*>(what));
    }
    // Depths that are not whole bytes are widened in place, even where a row of one sample
    // takes as many bytes packed as widened.
    if (m_bitsPerSample % 8 != 0) expandRows(block->data(), rows);
    if (block != &m_blockBuffer)
        m_kept[m_keptCount++].index = index;
    else
        m_bufferIndex = index;
    data = block->data();
    return QN_STS_SUCCESS;
}

bool TIFFXImageReader::blockMissing(uint32_t index) const {
    return TIFFGetStrileByteCount(m_tiff.get(), index) == 0;
}

namespace {

// The bytes of one sample of value v in the file's format and size, in the machine's order.
template <typename T>
void sampleBytes(double v, uint8_t* out) {
    const T sample = static_cast<T>(v);
    std::memcpy(out, &sample, sizeof sample);
}

}  // namespace

void TIFFXImageReader::fillMissingBlock(uint8_t* packed, uint32_t rows) const {
    const uint64_t bytes = m_packedRowBytes * rows;
    std::memset(packed, 0, size_t(bytes));
    if (m_missingValue == 0) return;
    const uint32_t bits = m_bitsPerSample;
    if (bits % 8 == 0) {
        uint8_t one[8] = {};
        const bool sign = m_sampleFormat == SAMPLEFORMAT_INT;
        if (m_sampleFormat == SAMPLEFORMAT_IEEEFP) {
            bits == 32 ? sampleBytes<float>(m_missingValue, one)
                       : sampleBytes<double>(m_missingValue, one);
        } else if (bits == 8) {
            sign ? sampleBytes<int8_t>(m_missingValue, one)
                 : sampleBytes<uint8_t>(m_missingValue, one);
        } else if (bits == 16) {
            sign ? sampleBytes<int16_t>(m_missingValue, one)
                 : sampleBytes<uint16_t>(m_missingValue, one);
        } else {
            sign ? sampleBytes<int32_t>(m_missingValue, one)
                 : sampleBytes<uint32_t>(m_missingValue, one);
        }
        const uint32_t size = bits / 8;
        for (uint64_t at = 0; at + size <= bytes; at += size) std::memcpy(packed + at, one, size);
        return;
    }
    // Samples of fewer bits, most significant first, each row starting on a byte.
    const uint32_t value = uint32_t(m_missingValue) & ((1u << bits) - 1);
    const uint64_t samples = m_packedRowBytes * 8 / bits;
    for (uint32_t r = 0; r < rows; ++r) {
        uint8_t* row = packed + r * m_packedRowBytes;
        for (uint64_t i = 0; i < samples; ++i) {
            for (uint32_t k = 0; k < bits; ++k) {
                const uint64_t at = i * bits + k;
                if ((value >> (bits - 1 - k)) & 1) row[at >> 3] |= uint8_t(0x80 >> (at & 7));
            }
        }
    }
}

void TIFFXImageReader::expandRows(uint8_t* block, uint32_t rows) {
    const uint32_t bits = m_bitsPerSample, mask = (1u << bits) - 1;
    const uint64_t samples = (m_packedRowBytes * 8) / bits;
    const uint64_t n = std::min(samples, m_rowBytes / m_bytesPerSample);
    uint8_t* scratch = m_rowScratch.data();
    // Samples keep their values (a 4-bit one 0 to 15, a bilevel one 0 and 1); their precision
    // tells what range they cover.
    const auto sample = [&](uint64_t i) {
        const uint64_t at = i * bits, byte = at >> 3;
        uint32_t word = 0;
        for (uint64_t k = 0; k < 3; ++k)
            word = word << 8 | (byte + k < m_packedRowBytes ? scratch[byte + k] : 0u);
        return (word >> (24 - (at & 7) - bits)) & mask;
    };
    // Signed samples carry their sign over the whole byte or word.
    const uint32_t sign = m_signedSamples ? 1u << (bits - 1) : 0u;
    const auto widened = [&](uint32_t v) { return v & sign ? v | ~mask : v; };
    for (uint32_t r = 0; r < rows; ++r) {
        // Each packed row lies after its unpacked place; a copy keeps it whole while it grows.
        std::memcpy(scratch, block + m_packedOffset + r * m_packedRowBytes, m_packedRowBytes);
        uint8_t* out = block + r * m_rowBytes;
        if (bits == 1 && !sign) {
            for (uint64_t i = 0; i < n; ++i) out[i] = (scratch[i >> 3] >> (7 - (i & 7))) & 1;
        } else if (bits == 4 && !sign) {
            for (uint64_t i = 0; i < n; ++i)
                out[i] = (i & 1) ? scratch[i >> 1] & 0x0f : scratch[i >> 1] >> 4;
        } else if (bits < 8) {
            for (uint64_t i = 0; i < n; ++i) out[i] = uint8_t(widened(sample(i)));
        } else if (bits == 12 && !sign) {
            auto* values = reinterpret_cast<uint16_t*>(out);
            for (uint64_t i = 0; i < n; ++i) {
                const uint8_t* p = scratch + (i / 2) * 3;
                values[i] = (i & 1) ? uint16_t(((p[1] & 0x0f) << 8) | p[2])
                                    : uint16_t((p[0] << 4) | (p[1] >> 4));
            }
        } else if (bits < 16) {
            // 9 to 15 bits, most significant first, each in at most three bytes.
            auto* values = reinterpret_cast<uint16_t*>(out);
            for (uint64_t i = 0; i < n; ++i) values[i] = uint16_t(widened(sample(i)));
        }
    }
}

QNStatus TIFFXImageReader::handleBIPStrip(QNISceneBuffer& buffer, const QNIScene& scene) {
    const int64_t sceneCol = scene.getUpperLeftCol(), sceneRow = scene.getUpperLeftRow();
    const bool palette = expandsPalette();
    const QNIPixelLookupTable* table = getPixelLookupTable();
    const auto* entries = table ? static_cast<const uint8_t*>(table->getTableEntries()) : nullptr;
    const uint32_t spp = m_samplesPerPixel;
    const uint16_t bands = buffer.getNumBands();
    // The buffer's bands are the file's samples in order: each row is split in one pass, by the
    // buffer's own import over the block's columns.
    bool inOrder = !palette && bands == spp;
    for (uint16_t b = 0; inOrder && b < bands; ++b) inOrder = buffer.getSourceBandIndex(b) == b;
    return forEachBlock(
        scene, getWidth(), getHeight(), m_blockWidth, m_blockHeight,
        [&](const BlockPart& part) -> QNStatus {
            const uint32_t index = m_isTiled ? part.row * m_blocksAcross + part.col : part.row;
            const uint8_t* block = nullptr;
            if (QNStatus status =
                    loadBlock(index, part.row, m_isTiled ? m_blockHeight : part.rows, block))
                return status;
            const uint32_t count = uint32_t(part.x1 - part.x0);
            QNISceneBuffer window;
            if (inOrder) {
                if (QNStatus status = window.initialize(buffer, uint32_t(part.x0 - sceneCol),
                                                        uint32_t(part.y0 - sceneRow), count,
                                                        uint32_t(part.y1 - part.y0)))
                    return status;
            }
            for (int64_t y = part.y0; y < part.y1; ++y) {
                const uint8_t* row = block + uint64_t(y - part.top) * m_rowBytes +
                                     uint64_t(part.x0 - part.left) * spp * m_bytesPerSample;
                const uint32_t x = uint32_t(part.x0 - sceneCol), r = uint32_t(y - sceneRow);
                if (inOrder &&
                    window.importRowBIP(uint32_t(y - part.y0), row, bands) == QN_STS_SUCCESS)
                    continue;
                for (uint16_t b = 0; b < bands; ++b) {
                    const uint32_t source = buffer.getSourceBandIndex(b);
                    void* out = buffer.getSample(x, r, b);
                    if (palette && source < 3) {
                        expandIndexes(m_bytesPerSample, row, spp, count,
                                      entries + uint64_t(source) * table->getTableSize(),
                                      table->getTableSize(), static_cast<uint8_t*>(out));
                    } else {
                        const uint32_t sample = palette ? source - 2 : source;
                        copySamples(m_bytesPerSample, row, spp, sample, count, out);
                    }
                }
            }
            return QN_STS_SUCCESS;
        });
}

QNStatus TIFFXImageReader::handleBSQStrip(QNISceneBuffer& buffer, const QNIScene& scene) {
    const int64_t sceneCol = scene.getUpperLeftCol(), sceneRow = scene.getUpperLeftRow();
    const bool palette = expandsPalette();
    const QNIPixelLookupTable* table = getPixelLookupTable();
    const auto* entries = table ? static_cast<const uint8_t*>(table->getTableEntries()) : nullptr;
    const uint64_t blocksPerPlane = uint64_t(m_blocksAcross) * m_blocksDown;
    return forEachBlock(
        scene, getWidth(), getHeight(), m_blockWidth, m_blockHeight,
        [&](const BlockPart& part) -> QNStatus {
            const uint32_t count = uint32_t(part.x1 - part.x0);
            int64_t loadedPlane = -1;
            const uint8_t* block = nullptr;
            for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
                const uint32_t source = buffer.getSourceBandIndex(b);
                const bool colour = palette && source < 3;
                // Colour bands of a palette all come from the index plane, read once.
                const uint32_t plane = colour ? 0 : palette ? source - 2 : source;
                if (int64_t(plane) != loadedPlane) {
                    const uint64_t index =
                        plane * blocksPerPlane +
                        (m_isTiled ? uint64_t(part.row) * m_blocksAcross + part.col : part.row);
                    QNStatus status = loadBlock(uint32_t(index), part.row,
                                                m_isTiled ? m_blockHeight : part.rows, block);
                    if (status) return status;
                    loadedPlane = plane;
                }
                for (int64_t y = part.y0; y < part.y1; ++y) {
                    const uint8_t* row = block + uint64_t(y - part.top) * m_rowBytes +
                                         uint64_t(part.x0 - part.left) * m_bytesPerSample;
                    void* out =
                        buffer.getSample(uint32_t(part.x0 - sceneCol), uint32_t(y - sceneRow), b);
                    if (colour) {
                        expandIndexes(m_bytesPerSample, row, 1, count,
                                      entries + uint64_t(source) * table->getTableSize(),
                                      table->getTableSize(), static_cast<uint8_t*>(out));
                    } else {
                        std::memcpy(out, row, uint64_t(count) * m_bytesPerSample);
                    }
                }
            }
            return QN_STS_SUCCESS;
        });
}

QNStatus TIFFXImageReader::handleMinIsWhite(QNISceneBuffer& buffer, const QNIScene& scene) const {
    if (m_photometric != PHOTOMETRIC_MINISWHITE) return QN_STS_SUCCESS;
    const uint32_t cols = scene.getNumCols(), rows = scene.getNumRows();
    // Within the bit depth: 4-bit samples give 15 - v, 12-bit ones 4095 - v.
    const uint32_t maximum = (1u << std::min<uint16_t>(m_bitsPerSample, 16)) - 1u;
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
        switch (buffer.getPixelProps().getSample(b).getDataType()) {
            case QNIDataType::UINT8:
                invert<uint8_t>(buffer, b, cols, rows, uint8_t(maximum));
                break;
            case QNIDataType::UINT16:
                invert<uint16_t>(buffer, b, cols, rows, uint16_t(maximum));
                break;
            case QNIDataType::SINT8:
                invert<int8_t>(buffer, b, cols, rows, int8_t(-1));
                break;
            case QNIDataType::SINT16:
                invert<int16_t>(buffer, b, cols, rows, int16_t(-1));
                break;
            default:
                return QN_STS_TIFF_INTERNAL_ERROR;
        }
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
