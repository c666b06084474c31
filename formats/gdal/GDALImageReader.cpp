/*
 * Turns a GDAL dataset into a source of pixel strips and metadata. Both initialize overloads put
 * the dataset in m_dataset, which the reader then owns, and end in protectedInit, which settles
 * size, pixel layout, colour table, value ranges and georeferencing in that order. Decoding needs
 * that setup: decodeBegin checks the chosen source bands, then decodeStrip turns each strip into a
 * full-resolution window and reads it band by band, or through readTableBands when a palette is
 * expanded. The two paths are told apart by m_expandColorTable, which starts as the caller's wish
 * and is cleared during setup when nothing is to be expanded. Exceptions are turned into status
 * codes in the initialize overloads and in decodeStrip.
 */
#include "GDALImageReader.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "GDALReaderStatus.h"
#include "QNFileUtils.h"
#include "QNIGDALDataType.h"
#include "QNIGDALErrorHandler.h"
#include "QNIGeoCoord.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIOStreamUtils.h"
#include "QNIPixelLookupTable.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"
#include "QNStringUtils.h"
#include "QNUtilException.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

// RPC items that hold one number each. The names serve both as GDAL's keys and, after the prefix
// "RPC::", as the keys in our metadata, so a changed spelling would break both.
const char* const kRPCScalars1[] = {"LINE_OFF",   "LINE_SCALE",   "SAMP_OFF", "SAMP_SCALE",
                                    "HEIGHT_OFF", "HEIGHT_SCALE", "LAT_OFF",  "LAT_SCALE",
                                    "LONG_OFF",   "LONG_SCALE"};
// The polynomials of the RPC model, each an item of 20 coefficients; initRPC passes that count
// when it stores them.
const char* const kRPCCoefficients[] = {"LINE_NUM_COEFF", "LINE_DEN_COEFF", "SAMP_NUM_COEFF",
                                        "SAMP_DEN_COEFF"};
const char* const kRPCScalars2[] = {"MIN_LONG", "MIN_LAT", "MAX_LONG", "MAX_LAT"};

// Colour interpretation to colour space; NONE for the refused ones, ALPHA-bit for alpha.
QNIColorSpace spaceOf(GDALColorInterp interp, bool& refused, bool& alpha) {
    // Both flags are cleared on each call, so mapColorSpace can pass the same two variables for
    // band after band.
    refused = alpha = false;
    switch (interp) {
        case GCI_Undefined:
            return QNIColorSpace::MULTISPECTRAL;
        case GCI_GrayIndex:
            return QNIColorSpace::GRAYSCALE;
        case GCI_PaletteIndex:
            return QNIColorSpace::PALETTE;
        case GCI_RedBand:
        case GCI_GreenBand:
        case GCI_BlueBand:
        case GCI_YCbCr_YBand:
        case GCI_YCbCr_CbBand:
        case GCI_YCbCr_CrBand:
            return QNIColorSpace::RGB;
        case GCI_AlphaBand:
            // Alpha is no colour space of its own. The caller decides what it means: a first band
            // of alpha counts as multispectral, a later one adds the alpha bit to the space of the
            // others.
            alpha = true;
            return QNIColorSpace::NONE;
        case GCI_CyanBand:
        case GCI_MagentaBand:
        case GCI_YellowBand:
        case GCI_BlackBand:
            return QNIColorSpace::CMYK;
        default:
            refused = true;
            return QNIColorSpace::NONE;
    }
}

// Only these four sample types are read; for others, such as 32-bit integers, doubles and complex
// values, the result is false and `out` keeps whatever it held.
bool dataTypeOf(GDALDataType type, QNIDataType& out) {
    switch (type) {
        case GDT_Byte:
            out = QNIDataType::UINT8;
            return true;
        case GDT_UInt16:
            out = QNIDataType::UINT16;
            return true;
        case GDT_Int16:
            out = QNIDataType::SINT16;
            return true;
        case GDT_Float32:
            out = QNIDataType::FLOAT32;
            return true;
        default:
            return false;
    }
}

// Tokens of an RPC item, split at blanks and commas.
std::vector<double> rpcValues(const char* text) {
    std::vector<double> values;
    // Without flags the tokenizer drops empty tokens, so "1,  2" gives two values, not four. A
    // trailing word would count as a value too: "100 metres" gives two, and initRPC then skips the
    // item because it wants one.
    const CPLStringList tokens(CSLTokenizeString2(text, " ,", 0));
    for (int i = 0; i < tokens.size(); ++i) values.push_back(CPLAtofM(tokens[i]));
    return values;
}

// Reports GDAL's last error, so it has to run straight after the failed read, before another GDAL
// call replaces the message. The callers reset the error state before reading for the same reason.
QNStatus bandReadFailure() {
    return QNUtilStatusData::report(QN_STS_GDAL_ERROR, "Failure", int32_t(CPLGetLastErrorNo()),
                                    CPLGetLastErrorMsg());
}

}  // namespace

// Null when memory runs out, as the allocation does not throw.
GDALImageReader* GDALImageReader::create() { return new (std::nothrow) GDALImageReader(); }

GDALImageReader::GDALImageReader() : QNIGeoImageReader(true) {}

GDALImageReader::~GDALImageReader() = default;

// A reader given a ready dataset has no path, so it answers with an empty string and not with
// null.
const char* GDALImageReader::getSourceName() const { return m_spec.utf8() ? m_spec.utf8() : ""; }

void GDALImageReader::registerDriver() {}

QNStatus GDALImageReader::checkFile() { return QN_STS_SUCCESS; }

const char* const* GDALImageReader::allowedDrivers() const { return nullptr; }

bool GDALImageReader::readPrintDensity(float&, float&, int&) { return false; }

void GDALImageReader::bandRead(QNISceneBuffer&, uint16_t, uint32_t, uint32_t) {}

// Setup builds its pixel layouts through this virtual method, for plain bands and for palettes
// alike, so an override can adjust each of them before the layout is put in place.
QNIPixel GDALImageReader::makePixelProps(QNIColorSpace colorSpace, uint16_t numBands,
                                         QNIDataType dataType) {
    return QNIPixel(colorSpace, numBands, dataType);
}

QNStatus GDALImageReader::initialize(const QNFileSpec& spec, bool useWorldFile,
                                     bool expandColorTable) {
    try {
        // Kept before anything can fail, because later steps take the input name, the file size
        // and the world file from it.
        m_spec = spec;
        // Job and tile paths never reach GDAL's network and archive handlers.
        const char* path = spec.utf8();
        if (!path || std::strncmp(path, "/vsi", 4) == 0) {
            return QNUtilStatusData::report(QN_STS_CANNOT_OPEN_FILE, spec);
        }
        QNIGDALErrorHandler silence;
        registerDriver();
        // Runs after registerDriver and before GDALOpenEx, so a refused file is never opened by
        // GDAL here.
        if (QNStatus status = checkFile()) return status;
        // An empty list of sibling files, which GDAL uses in place of listing the directory around
        // the file.
        char* noSiblings[] = {nullptr};
        GDALDatasetH handle = GDALOpenEx(path, GDAL_OF_RASTER | GDAL_OF_READONLY, allowedDrivers(),
                                         nullptr, noSiblings);
        if (!handle) return QNUtilStatusData::report(QN_STS_CANNOT_OPEN_FILE, spec);
        // From here on the reader owns the dataset, so the early returns below need no cleanup.
        m_dataset.reset(GDALDataset::FromHandle(handle));
        if (m_dataset->GetRasterCount() < 1) return QN_STS_NO_RASTER_BANDS;
        m_isPDF = m_dataset->GetDriver() &&
                  std::strcmp(m_dataset->GetDriver()->GetDescription(), "PDF") == 0;
        // Has to come before protectedInit, since it may swap m_dataset for another one, whose
        // size and bands are then used. m_isPDF stays set after a swap.
        if (m_isPDF) replaceWithGeoreferencedSubdataset();
        return protectedInit(m_dataset.get(), useWorldFile, expandColorTable);
    } catch (const QNUtilException& e) {
        return e.status;
    } catch (...) {
        return QN_STS_FAILURE;
    }
}

// Ownership passes as soon as the pointer is known not to be null, so the caller must not close
// the dataset even when a later check fails. Unlike the overload for paths, this one does not look
// for a georeferenced subdataset in a PDF.
QNStatus GDALImageReader::initialize(GDALDataset* dataset, bool expandColorTable) {
    try {
        if (!dataset) return QN_STS_BAD_PARAMETER;
        QNIGDALErrorHandler silence;
        m_dataset.reset(dataset);
        if (dataset->GetRasterCount() < 1) return QN_STS_NO_RASTER_BANDS;
        m_isPDF =
            dataset->GetDriver() && std::strcmp(dataset->GetDriver()->GetDescription(), "PDF") == 0;
        return protectedInit(dataset, false, expandColorTable);
    } catch (const QNUtilException& e) {
        return e.status;
    } catch (...) {
        return QN_STS_FAILURE;
    }
}

// Leaves the dataset alone when it already has a geotransform. Otherwise the first subdataset that
// opens, has bands and has a geotransform takes its place; if none does, the original stays and
// setGeoCoordWithGDALGeoTransform refuses it.
void GDALImageReader::replaceWithGeoreferencedSubdataset() {
    double gt[6];
    if (m_dataset->GetGeoTransform(gt) == CE_None) return;
    char** items = m_dataset->GetMetadata("SUBDATASETS");
    const int count = CSLCount(items);
    char* noSiblings[] = {nullptr};
    // GDAL numbers subdatasets from 1 and lists a name and a description for each, so the item
    // count is about twice their number. With three subdatasets the loop runs from 0 to 5: index 0
    // and those past 3 find no name and are skipped.
    for (int i = 0; i < count; ++i) {
        const char* name = CSLFetchNameValue(items, CPLSPrintf("SUBDATASET_%d_NAME", i));
        if (!name) continue;
        GDALDatasetUniquePtr sub(GDALDataset::FromHandle(
            GDALOpenEx(name, GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, noSiblings)));
        if (sub && sub->GetRasterCount() > 0 && sub->GetGeoTransform(gt) == CE_None) {
            // The move closes the old dataset, which owns the `items` list, so the loop must end
            // here and not read another name.
            m_dataset = std::move(sub);
            return;
        }
    }
}

// Finds one colour space and one data type for the whole dataset; bands of differing types are
// refused. Red, green, blue and alpha bands give RGB with the alpha bit. Gray followed by an
// undefined band stays grayscale, while gray followed by red becomes multispectral.
QNStatus GDALImageReader::mapColorSpace(QNIColorSpace& space, QNIDataType& type) const {
    bool refused = false, alpha = false, hasAlpha = false;
    space = QNIColorSpace::NONE;
    type = QNIDataType::NONE;
    for (int b = 1; b <= m_dataset->GetRasterCount(); ++b) {
        GDALRasterBand* band = m_dataset->GetRasterBand(b);
        QNIDataType bandType;
        if (!dataTypeOf(band->GetRasterDataType(), bandType)) {
            return QNUtilStatusData::report(QN_STS_GDAL_UNSUPPORTED_DATATYPE,
                                            GDALGetDataTypeName(band->GetRasterDataType()));
        }
        if (b == 1)
            type = bandType;
        else if (bandType != type)
            return QN_STS_GDAL_MULTIPLE_DATATYPES;
        const QNIColorSpace bandSpace = spaceOf(band->GetColorInterpretation(), refused, alpha);
        if (refused) return QN_STS_GDAL_UNSUPPORTED_COLORSPACE;
        if (b == 1) {
            space = alpha ? QNIColorSpace::MULTISPECTRAL : bandSpace;
            continue;
        }
        if (alpha)
            hasAlpha = true;
        else if (bandSpace != QNIColorSpace::MULTISPECTRAL && bandSpace != space) {
            space = QNIColorSpace::MULTISPECTRAL;
        }
    }
    // Added only after the loop, because inside it each band's space is compared with the plain
    // value, without the alpha bit.
    if (hasAlpha) space = QNIColorSpace(uint32_t(space) | QNI_COLORSPACE_ALPHA_BIT);
    return QN_STS_SUCCESS;
}

// The order matters: the base class is set up first, the default geo coordinate is in place before
// the dataset's own may replace it, and the pixel layout is fixed before band values are converted
// to its types. The first failing step ends setup with its status.
QNStatus GDALImageReader::protectedInit(GDALDataset* dataset, bool useWorldFile,
                                        bool expandColorTable) {
    QNStatus status = QNIGeoImageReader::init(useWorldFile);
    if (status) return status;
    m_expandColorTable = expandColorTable;
    const uint32_t width = uint32_t(dataset->GetRasterXSize());
    const uint32_t height = uint32_t(dataset->GetRasterYSize());
    // Full resolution only: a reduced view is filtered by the pipeline over the area each pixel
    // covers, where GDAL's reduced reads would pick points.
    if ((status = setMagnification(1.0, 1.0)) || (status = setDimensions(width, height)) ||
        (status = setDefaultGeoCoord(*this))) {
        return status;
    }
    QNIColorSpace space;
    QNIDataType type;
    if ((status = mapColorSpace(space, type))) return status;
    const uint16_t bands = uint16_t(dataset->GetRasterCount());
    QNIPixel pixel;
    if (space == QNIColorSpace::PALETTE) {
        if (bands > 1) return QN_STS_GDAL_COLOR_TABLE_MULTIBAND;
        if ((status = initColorTable(type, pixel))) return status;
    } else {
        // Nothing to expand without a palette. Clearing the wish makes decodeBegin and decodeStrip
        // address the dataset's bands directly.
        m_expandColorTable = false;
        pixel = makePixelProps(space, bands, type);
        setPrecisionOfBands(pixel);
    }
    if ((status = setPixelProps(pixel))) return status;
    // Only a reader opened by path has a name and a file size to record.
    if (!m_spec.empty()) {
        QNIMetadataEditor editor(*m_metadata);
        if ((status = editor.setInputName(m_spec.utf8())) ||
            (status = editor.set_input_file_size(double(QNFileUtils::getFileSize(m_spec))))) {
            return status;
        }
    }
    if ((status = initBandValues(pixel)) || (status = initGeoCoordAndMetadata())) return status;
    m_bandMap.resize(bands);
    for (uint16_t b = 0; b < bands; ++b) m_bandMap[b] = b + 1;
    return QN_STS_SUCCESS;
}

// Samples of fewer bits than their type (GDAL's NBITS: 1, 2 and 4-bit PNG, 12-bit TIFF) keep
// their values; their precision says what range they cover.
void GDALImageReader::setPrecisionOfBands(QNIPixel& pixel) const {
    // The pixel may come from an overridden makePixelProps with more bands than the dataset; GDAL
    // then returns null for the band and it is skipped.
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
        GDALRasterBand* band = m_dataset->GetRasterBand(b + 1);
        const char* bits = band ? band->GetMetadataItem("NBITS", "IMAGE_STRUCTURE") : nullptr;
        if (bits == nullptr) continue;
        char* end = nullptr;
        const long n = std::strtol(bits, &end, 10);
        // Takes only a whole number below the width of the type. NBITS of 12 in 16-bit samples
        // sets a precision of 12; 8 in 8-bit samples changes nothing, and text such as "12x" is
        // ignored.
        if (end != bits && *end == '\0' && n >= 1 && n < 8L * pixel.getSample(b).getNumBytes())
            pixel.getSample(b).setPrecision(uint32_t(n));
    }
}

// Builds the lookup table of a single palette band and picks the pixel layout callers will see:
// the table's colours when expanding, otherwise the indexes themselves as grayscale. It may clear
// m_expandColorTable, which initBandValues and the decoding methods read later.
QNStatus GDALImageReader::initColorTable(QNIDataType indexType, QNIPixel& pixel) {
    GDALRasterBand* band = m_dataset->GetRasterBand(1);
    const GDALColorTable* table = band->GetColorTable();
    int known = 0;
    const double minimum = band->GetMinimum(&known);
    const double low = known ? minimum : 0;
    const double maximum = band->GetMaximum(&known);
    const int entries = table ? table->GetColorEntryCount() : 0;
    // An unknown maximum counts as the last entry and so passes the test below. With 16 entries, a
    // known maximum of 15 is accepted, while 20 means the table cannot cover the samples and the
    // band is read as plain grayscale.
    const double high = known ? maximum : entries - 1;
    if (!table || entries <= 0 || low < 0 || !QNIUtils::isIntegral(indexType) || high >= entries) {
        m_expandColorTable = false;
        pixel = makePixelProps(QNIColorSpace::GRAYSCALE, 1, indexType);
        return QN_STS_SUCCESS;
    }
    QNIColorSpace tableSpace;
    uint16_t tableBands;
    switch (table->GetPaletteInterpretation()) {
        case GPI_Gray:
            tableSpace = QNIColorSpace::GRAYSCALE, tableBands = 1;
            break;
        case GPI_RGB:
            tableSpace = QNIColorSpace::RGBA, tableBands = 4;
            break;
        case GPI_CMYK:
            tableSpace = QNIColorSpace::CMYK, tableBands = 4;
            break;
        default:
            return QN_STS_GDAL_UNSUPPORTED_COLORSPACE;
    }
    // The entry component of each table band; alpha is not part of an identity.
    std::vector<uint16_t> components = {0, 1, 2, 3};
    // How many leading components are tested for range and identity: three for RGB, without alpha,
    // and all of them for gray and CMYK.
    uint16_t checked = table->GetPaletteInterpretation() == GPI_RGB ? 3 : tableBands;
    if (table->GetPaletteInterpretation() == GPI_RGB) {
        // A palette of grays is read as gray, with alpha only when some entry is transparent.
        bool gray = true, opaque = true;
        // Black (0,0,0,255) and white (255,255,255,255) alone give a one-band gray table from
        // component 0. If one of them had alpha 0, the table would have two bands, from components
        // 0 and 3.
        for (int e = 0; e < entries; ++e) {
            const GDALColorEntry* entry = table->GetColorEntry(e);
            gray = gray && entry->c1 == entry->c2 && entry->c1 == entry->c3;
            opaque = opaque && entry->c4 == 255;
        }
        if (gray) {
            tableSpace = opaque ? QNIColorSpace::GRAYSCALE : QNIColorSpace::GRAYSCALEA;
            components = opaque ? std::vector<uint16_t>{0} : std::vector<uint16_t>{0, 3};
            tableBands = uint16_t(components.size());
            checked = 1;
        }
    }
    // Laid out band after band: entry e of band k is at k * entries + e, the same formula
    // readTableBands uses to look values up.
    std::vector<int32_t> values(size_t(tableBands) * entries);
    int32_t smallest = 0, largest = 0;
    bool identity = true;
    for (int e = 0; e < entries; ++e) {
        const GDALColorEntry* entry = table->GetColorEntry(e);
        const short c[4] = {entry->c1, entry->c2, entry->c3, entry->c4};
        for (uint16_t k = 0; k < tableBands; ++k) {
            values[size_t(k) * entries + e] = c[components[k]];
            if (k < checked) {
                // Reading c[k] without `components` is right here, since components[k] equals k
                // for each checked k, also after a gray table was reduced.
                smallest = std::min<int32_t>(smallest, c[k]);
                largest = std::max<int32_t>(largest, c[k]);
                // An identity table maps each index to itself, so entry 7 is 7 in each checked
                // component, and looking it up would change nothing.
                identity = identity && c[k] == e;
            }
        }
    }
    if (smallest < 0 || largest > 65535) return QN_STS_GDAL_UNSUPPORTED_DATATYPE;
    // The largest checked component decides the width: 255 still fits 8-bit entries, 256 makes the
    // whole table 16-bit.
    const QNIDataType entryType = largest > 255 ? QNIDataType::UINT16 : QNIDataType::UINT8;
    QNIPixelLookupTable lut(QNIPixel(tableSpace, tableBands, entryType), uint32_t(entries));
    if (entryType == QNIDataType::UINT8) {
        std::vector<uint8_t> bytes(values.begin(), values.end());
        lut.setTableEntries(bytes.data());
    } else {
        std::vector<uint16_t> words(values.begin(), values.end());
        lut.setTableEntries(words.data());
    }
    // The table is attached even when it will not be expanded, so having a table does not mean
    // that strips are expanded; m_expandColorTable has to be tested as well.
    if (QNStatus status = setPixelLookupTable(&lut)) return status;
    if (identity || !m_expandColorTable) {
        m_expandColorTable = false;
        pixel = makePixelProps(QNIColorSpace::GRAYSCALE, 1, indexType);
    } else {
        pixel = makePixelProps(tableSpace, tableBands, entryType);
    }
    return QN_STS_SUCCESS;
}

// Carries the dataset's minima, maxima and no-data values over as whole pixels. The copies of
// `pixel` supply the sample type each value is converted to.
QNStatus GDALImageReader::initBandValues(const QNIPixel& pixel) {
    const int count = m_dataset->GetRasterCount();
    QNIPixel minimum(pixel), maximum(pixel), noData(pixel);
    bool anyMin = false, anyMax = false, anyNoData = false;
    // Bounded by both counts because they can differ: an expanded RGBA palette has four pixel
    // bands but one dataset band.
    for (int b = 0; b < count && b < pixel.getNumBands(); ++b) {
        GDALRasterBand* band = m_dataset->GetRasterBand(b + 1);
        int known = 0;
        // GDAL returns a value even when it knows no minimum or maximum, namely the limit of the
        // data type, so one band with known statistics is enough to fill a range for all bands.
        minimum.getSample(uint16_t(b)).setValueFromDouble(band->GetMinimum(&known));
        anyMin = anyMin || known;
        maximum.getSample(uint16_t(b)).setValueFromDouble(band->GetMaximum(&known));
        anyMax = anyMax || known;
        noData.getSample(uint16_t(b)).setValueFromDouble(band->GetNoDataValue(&known));
        anyNoData = anyNoData || known;
    }
    QNStatus status = anyNoData ? setNoDataPixel(&noData) : QN_STS_SUCCESS;
    // With an expanded palette the minimum and maximum are those of the indexes, not of the
    // colours, so no dynamic range is set from them.
    if (status == QN_STS_SUCCESS && !m_expandColorTable && (anyMin || anyMax) &&
        count == pixel.getNumBands()) {
        status = setDynamicRange(minimum, maximum);
    }
    return status;
}

// The world file comes last, after the dataset's own geotransform, and only when there is a path
// to look beside. `found` is not consulted, so the lack of a world file is no error here.
QNStatus GDALImageReader::initGeoCoordAndMetadata() {
    QNStatus status = initRPC();
    if (status == QN_STS_SUCCESS) status = initPrintDensity();
    if (status == QN_STS_SUCCESS) status = setGeoCoordWithGDALGeoTransform();
    if (status == QN_STS_SUCCESS && !m_spec.empty()) {
        bool found = false;
        status = readWorldFile(m_spec, found, true);
    }
    return status;
}

QNStatus GDALImageReader::initRPC() {
    char** rpc = m_dataset->GetMetadata("RPC");
    if (!rpc) return QN_STS_SUCCESS;
    QNIMetadataEditor editor(*m_metadata);
    // A missing item, or one with the wrong number of values, is skipped and counts as success: 19
    // coefficients where 20 are wanted store nothing. Only a failure to write the metadata stops
    // initRPC.
    auto store = [&](const char* item, size_t wanted) -> QNStatus {
        const char* text = CSLFetchNameValue(rpc, item);
        if (!text) return QN_STS_SUCCESS;
        const std::vector<double> values = rpcValues(text);
        if (values.size() != wanted) return QN_STS_SUCCESS;
        return editor.set_double((std::string("RPC::") + item).c_str(), values.data(),
                                 unsigned(values.size()));
    };
    QNStatus status = QN_STS_SUCCESS;
    for (const char* item : kRPCScalars1) {
        if ((status = store(item, 1))) return status;
    }
    for (const char* item : kRPCCoefficients) {
        if ((status = store(item, 20))) return status;
    }
    for (const char* item : kRPCScalars2) {
        if ((status = store(item, 1))) return status;
    }
    return QN_STS_SUCCESS;
}

// Asks readPrintDensity first and falls back on GDAL's TIFF items. Without a horizontal resolution
// nothing is stored; a missing vertical one is taken to equal the horizontal.
QNStatus GDALImageReader::initPrintDensity() {
    float x = 0, y = 0;
    int unit = 0;
    if (!readPrintDensity(x, y, unit)) {
        const char* xText = m_dataset->GetMetadataItem("TIFFTAG_XRESOLUTION");
        if (!xText) return QN_STS_SUCCESS;
        const char* yText = m_dataset->GetMetadataItem("TIFFTAG_YRESOLUTION");
        x = float(QNStringUtils::atod(xText));
        y = yText ? float(QNStringUtils::atod(yText)) : x;
        const char* unitText = m_dataset->GetMetadataItem("TIFFTAG_RESOLUTIONUNIT");
        // GDAL gives the unit as text starting with the TIFF code. A missing unit means inches,
        // the default in TIFF; text that matches none of the three gives 0.
        unit = !unitText || std::strcmp(unitText, "2 (pixels/inch)") == 0 ? 2
               : std::strcmp(unitText, "3 (pixels/cm)") == 0              ? 3
               : std::strcmp(unitText, "1 (unitless)") == 0               ? 1
                                                                          : 0;
    }
    return QNIMetadataEditor(*m_metadata).setPrintDensity(x, y, TIFFResolutionUnit(unit));
}

QNStatus GDALImageReader::setGeoCoordWithGDALGeoTransform() {
    QNIGDALErrorHandler silence;
    double gt[6];
    if (m_dataset->GetGeoTransform(gt) != CE_None) {
        // Most formats may lack a geotransform and keep the default geo coordinate, but a PDF
        // without one is refused.
        return m_isPDF ? QN_STS_GDAL_MISSING_GEOTRANSFORM : QN_STS_SUCCESS;
    }
    const char* wkt = m_dataset->GetProjectionRef();
    // GDAL's origin is the outer corner of the first pixel, while half a pixel is added here to
    // reach its centre. An origin of (500000, 4000000) with steps 2 and -2 gives (500001,
    // 3999999). An empty projection text is passed as null.
    QNIGeoCoord geo(gt[0] + gt[1] / 2, gt[3] + gt[5] / 2, gt[1], gt[5], gt[2], gt[4],
                    wkt && *wkt ? wkt : nullptr);
    return setGeoCoord(geo);
}

QNStatus GDALImageReader::getMetadataBlob(const char* type, QNIOStreamPtr& stream) const {
    // Cleared first, so a dataset without a profile yields success with a null stream; callers
    // have to test the stream as well as the status.
    stream = nullptr;
    if (!type || std::strcmp(type, "iccprofile") != 0 || !m_dataset) {
        return QNIGeoImageReader::getMetadataBlob(type, stream);
    }
    const char* text = m_dataset->GetMetadataItem("SOURCE_ICC_PROFILE", "COLOR_PROFILE");
    if (!text) return QN_STS_SUCCESS;
    std::string bytes(text);
    // GDAL holds the profile as base64 text. Decoding overwrites the string with fewer bytes than
    // it had characters, so the returned size counts, not the string's length.
    const int size = CPLBase64DecodeInPlace(reinterpret_cast<GByte*>(bytes.data()));
    return QNIOStreamUtils::wrapInMemoryStream(stream, bytes.data(), uint64_t(std::max(size, 0)));
}

// Tests the same item as getMetadataBlob but does not decode it, so the two must keep the same
// conditions.
bool GDALImageReader::hasMetadataBlob(const char* type) const {
    if (!type || std::strcmp(type, "iccprofile") != 0 || !m_dataset) {
        return QNIGeoImageReader::hasMetadataBlob(type);
    }
    return m_dataset->GetMetadataItem("SOURCE_ICC_PROFILE", "COLOR_PROFILE") != nullptr;
}

// Rejects a bad band choice before any strip is read. For an expanded RGBA palette, source bands 0
// to 3 are valid although the dataset has one band.
QNStatus GDALImageReader::decodeBegin(const QNIPixel& pixel, const QNIScene&) {
    // With expansion every band is a table band; without, a band of the dataset.
    const uint32_t sources = m_expandColorTable && getPixelLookupTable()
                                 ? getPixelLookupTable()->getNumBands()
                                 : uint32_t(m_dataset->GetRasterCount());
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
        if (pixel.getSample(b).getSourceBandIndex() >= sources) return QN_STS_BAD_PARAMETER;
    }
    return QN_STS_SUCCESS;
}

QNStatus GDALImageReader::decodeEnd() { return QN_STS_SUCCESS; }

QNStatus GDALImageReader::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    try {
        QNIGDALErrorHandler silence;
        const double mag = stripScene.getMag();
        const int64_t c = stripScene.getUpperLeftCol(), r = stripScene.getUpperLeftRow();
        const uint32_t w = stripScene.getNumCols(), h = stripScene.getNumRows();
        // Strip coordinates are in pixels of the magnified image, so dividing by the magnification
        // gives the window at full resolution. At 0.5, columns 100 to 150 become 200 to 300, and
        // GDAL fits those 100 columns into 50 samples. The window is clamped to the image.
        const int x0 = int(std::max<double>(0, std::floor(c / mag)));
        const int y0 = int(std::max<double>(0, std::floor(r / mag)));
        const int x1 = int(std::min<double>(getWidth(), std::floor((c + w) / mag)));
        const int y1 = int(std::min<double>(getHeight(), std::floor((r + h) / mag)));
        // A window that misses the image counts as success and leaves the buffer untouched.
        if (w == 0 || h == 0 || x1 <= x0 || y1 <= y0) return QN_STS_SUCCESS;
        if (m_expandColorTable && getPixelLookupTable()) {
            return readTableBands(buffer, x0, y0, x1, y1, w, h);
        }
        for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
            const QNISample& sample = buffer.getPixelProps().getSample(b);
            // Our source band indexes start at 0, GDAL's band numbers at 1.
            GDALRasterBand* band = m_dataset->GetRasterBand(sample.getSourceBandIndex() + 1);
            const GDALDataType type = qniGDALDataType(sample.getDataType());
            if (!band || type == GDT_Unknown) return QN_STS_BAD_PARAMETER;
            const GSpacing size = GSpacing(sample.getNumBytes());
            CPLErrorReset();
            // GDAL converts the samples to the buffer's type as it reads. The line spacing uses
            // the buffer's total columns, not w, because its rows can be longer than the strip;
            // with w, rows after the first would land in the wrong place.
            if (band->RasterIO(GF_Read, x0, y0, x1 - x0, y1 - y0, buffer.getBandData(b), int(w),
                               int(h), type, size, size * buffer.getTotalNumCols(),
                               nullptr) != CE_None) {
                return bandReadFailure();
            }
            bandRead(buffer, b, w, h);
        }
        return QN_STS_SUCCESS;
    } catch (const QNUtilException& e) {
        return e.status;
    } catch (...) {
        return QN_STS_FAILURE;
    }
}

// Reads the indexes once and writes each requested table band from them. The buffer's samples must
// have the table's entry type, since entries are stored without conversion.
QNStatus GDALImageReader::readTableBands(QNISceneBuffer& buffer, int x0, int y0, int x1, int y1,
                                         uint32_t w, uint32_t h) {
    const QNIPixelLookupTable& table = *getPixelLookupTable();
    GDALRasterBand* band = m_dataset->GetRasterBand(1);
    const GDALDataType indexType = band->GetRasterDataType();
    if (indexType != GDT_Byte && indexType != GDT_UInt16 && indexType != GDT_Int16) {
        return QN_STS_GDAL_UNSUPPORTED_DATATYPE;
    }
    // Indexes as 32-bit values whatever their stored type, read once for all bands.
    std::vector<int32_t> indexes;
    // Caught here so that a lack of memory gets its own status; the catch-all in decodeStrip would
    // report a general failure.
    try {
        indexes.resize(size_t(w) * h);
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    CPLErrorReset();
    // Zero spacings mean tightly packed samples, w to a row, which the row pointer `in` below
    // relies on. Int32 holds all three accepted index types without loss, negative values
    // included.
    if (band->RasterIO(GF_Read, x0, y0, x1 - x0, y1 - y0, indexes.data(), int(w), int(h), GDT_Int32,
                       0, 0, nullptr) != CE_None) {
        return bandReadFailure();
    }
    const uint32_t entries = table.getTableSize();
    const bool wide = table.getDataType() == QNIDataType::UINT16;
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
        const uint32_t tableBand = buffer.getSourceBandIndex(b);
        if (tableBand >= table.getNumBands()) return QN_STS_BAD_PARAMETER;
        for (uint32_t row = 0; row < h; ++row) {
            const int32_t* in = indexes.data() + size_t(row) * w;
            void* out = buffer.getSample(0, row, b);
            for (uint32_t col = 0; col < w; ++col) {
                const int32_t i = in[col];
                // An index outside the table falls back to entry 0, so it cannot read past the
                // entries: with 16 entries, both 200 and -1 take the colour of entry 0.
                const uint32_t e = i >= 0 && uint32_t(i) < entries ? uint32_t(i) : 0;
                // For table band 2 of a table with 256 entries, index 5 is found at 2 * 256 + 5 =
                // 517.
                const size_t at = size_t(tableBand) * entries + e;
                if (wide) {
                    static_cast<uint16_t*>(out)[col] =
                        static_cast<const uint16_t*>(table.getTableEntries())[at];
                } else {
                    static_cast<uint8_t*>(out)[col] =
                        static_cast<const uint8_t*>(table.getTableEntries())[at];
                }
            }
        }
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
