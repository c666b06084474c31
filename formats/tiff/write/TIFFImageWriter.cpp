/*
 * Writes a stage's scene as a TIFF through libtiff, row by row with interleaved bands, optionally
 * with GeoTIFF tags. After initialize has accepted the data type and colour space, writeBegin
 * picks classic or BigTIFF, opens the handle on the output stream and sets the tags. The
 * writeStrip calls then append rows at a running row counter, so strips must arrive from top to
 * bottom. writeEnd closes the handle and only then merges EXIF entries into the finished file by
 * appending a new directory. Library errors collect in one shared record, which is checked and
 * cleared after tag failures, scanlines and the close.
 */
#include "TIFFImageWriter.h"

#include <tiffio.h>
#include <xtiffio.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "QNFileSpec.h"
#include "QNICoreStatus.h"
#include "QNIGeoCoord.h"
#include "QNIGeoTIFFMetadata.h"
#include "QNIIFD.h"
#include "QNIImageStage.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataBlobLoader.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIOMemStream.h"
#include "QNIOStreamUtils.h"
#include "QNIPipelineStatus.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"
#include "QNUtilException.h"
#include "QNUtilStatusData.h"
#include "TIFFStreamClient.h"

namespace Quenlo {

namespace {

// The counts of -1 allow a string of any length, and the pass count of 0 means TIFFSetField takes
// the string alone, without a length before it.
TIFFFieldInfo noDataField = {TIFFTAG_GDAL_NODATA, -1, -1, TIFF_ASCII,
                             FIELD_CUSTOM,        1,  0,  const_cast<char*>("GDALNoDataValue")};

// Picks the plain tags mergeExif may take from the EXIF blob. A tag missing here, such as
// Orientation (274), is not copied unless it is one of the directory tags tested there.
bool isDescriptiveTag(uint16_t tag) {
    switch (tag) {
        case 270:    // ImageDescription
        case 271:    // Make
        case 272:    // Model
        case 305:    // Software
        case 306:    // DateTime
        case 315:    // Artist
        case 33432:  // Copyright
            return true;
        default:
            return false;
    }
}

}  // namespace

TIFFImageWriter::TIFFImageWriter(bool geoTIFF) : QNIGeoFileImageWriter(true), m_geoTIFF(geoTIFF) {}

// A handle still open is closed in the destructor body, before the members and the base class go,
// because closing can still write to the stream and report to the error record.
TIFFImageWriter::~TIFFImageWriter() { closeTIFF(); }

void TIFFImageWriter::closeTIFF() { m_tiff.reset(); }

// Turns whatever the library recorded since the last clear into a status, or success if nothing
// was recorded. Clearing matters because writeStrip asks after each scanline: an old error left in
// place would fail the rows that follow it.
QNStatus TIFFImageWriter::getLibtiffError() {
    if (!m_errors.fired()) return QN_STS_SUCCESS;
    const QNStatus status = m_errors.report(QN_STS_WRITER_TIFF_LIBRARY_ERROR);
    m_errors.clear();  // each error is reported once
    return status;
}

// Called once a tag has been refused, so it must not return success: the recorded library error is
// preferred, and the general status covers a refusal that recorded none.
QNStatus TIFFImageWriter::tagFailure() {
    const QNStatus status = getLibtiffError();
    return status != QN_STS_SUCCESS ? status : QN_STS_WRITER_TIFF_FIELD_INFO_NOT_SET;
}

QNStatus TIFFImageWriter::initialize(QNIImageStage* stage) {
    const QNStatus status = init(stage);
    if (status != QN_STS_SUCCESS) return status;
    const QNIDataType type = stage->getDataType();
    // The range test relies on the order of the enumerators: whatever lies between UINT8 and
    // FLOAT64 is accepted, so a type added between them would pass as well.
    if (type < QNIDataType::UINT8 || type > QNIDataType::FLOAT64)
        return QN_STS_WRITER_UNSUPPORTED_DATATYPE;
    // Alpha is stripped before the test, so RGB with alpha passes as RGB. The accepted spaces have
    // to match the switch in setTags, which picks the photometric tag for each.
    switch (QNIUtils::getColorSpaceWithoutAlpha(stage->getColorSpace())) {
        case QNIColorSpace::GRAYSCALE:
        case QNIColorSpace::RGB:
        case QNIColorSpace::CMYK:
        case QNIColorSpace::MULTISPECTRAL:
            break;
        default:
            return QN_STS_WRITER_UNSUPPORTED_COLORSPACE;
    }
    return QN_STS_SUCCESS;
}

// Builds the libtiff open mode: "w4" for classic TIFF, "w8" for BigTIFF, then "l" or "b" for a
// requested byte order. With neither letter libtiff uses the order of the machine.
QNStatus TIFFImageWriter::openMode(uint64_t columns, uint64_t rows, uint64_t bytesPerPixel,
                                   bool allowBigTIFF, bool forceBigTIFF, QNIEndian endian,
                                   std::string& mode) {
    mode = forceBigTIFF ? "w8" : "w4";
    // The estimate is the uncompressed size plus a million bytes of headroom for tags and
    // metadata, whatever compression is set. 37000 x 37000 pixels of 3 bytes give 4,108,000,000
    // and stay classic; 40000 x 40000 give 4,801,000,000, above the 4 GiB that 32-bit offsets
    // reach, and need BigTIFF. Widening the first factor keeps the product from wrapping at 64
    // bits.
    const unsigned __int128 bytes = (unsigned __int128)columns * rows * bytesPerPixel + 1000000;
    if (!forceBigTIFF && bytes > 4294967296ull) {
        if (!allowBigTIFF) return QN_STS_WRITER_TIFF_TOO_LARGE;
        mode = "w8";
    }
    if (endian == QNIEndian::LITTLE) mode += "l";
    if (endian == QNIEndian::BIG) mode += "b";
    return QN_STS_SUCCESS;
}

QNStatus TIFFImageWriter::writeBegin(const QNIScene& scene) {
    const QNIImageStage* source = getSourceImageStage();
    if (source == nullptr) return QN_STS_NULL_POINTER;
    std::string mode;
    // The size is settled before the base class begins, so a scene too large for the permitted
    // format is refused before any output is started.
    QNStatus status = openMode(uint64_t(scene.getNumCols()), uint64_t(scene.getNumRows()),
                               source->getPixelProps().getNumBytes(), m_allowBigTIFF,
                               m_forceBigTIFF, m_endian, mode);
    if (status != QN_STS_SUCCESS) return status;
    status = QNIGeoFileImageWriter::writeBegin(scene);
    if (status != QN_STS_SUCCESS) return status;

    // The old handle is closed first and the record cleared second, so an error raised by that
    // close is not blamed on the new file.
    closeTIFF();
    m_errors.clear();
    m_tiff =
        TIFFStreamClient::open(getStream()->getID(), mode.c_str(), *getStream(), m_errors, false);
    if (m_tiff == nullptr) {
        QNUtilStatusData::pushBegin(QN_STS_WRITER_CANNOT_WRITE_TO_FILE);
        if (getFileSpec() != nullptr)
            QNUtilStatusData::pushFileSpec(*getFileSpec());
        else
            QNUtilStatusData::pushString("stream");
        QNUtilStatusData::pushEnd();
        return writeCleanup(QN_STS_WRITER_CANNOT_WRITE_TO_FILE);
    }
    // From here on a failure goes through writeCleanup. m_row counts rows across all strips, and
    // writeEnd compares it with m_numRows to tell a complete image from one that stopped early.
    m_row = 0;
    m_numRows = uint32_t(scene.getNumRows());
    status = setTags(scene);
    return status == QN_STS_SUCCESS ? status : writeCleanup(status);
}

// Sets the tags in order, each step running only while the status is still 0, so the first failure
// is the one returned. They must be in place before the first scanline, since libtiff fixes the
// layout once writing starts.
QNStatus TIFFImageWriter::setTags(const QNIScene& scene) {
    const QNIImageStage& source = *getSourceImageStage();
    const QNIPixel& pixel = source.getPixelProps();
    const QNIDataType type = pixel.getDataType();
    TIFF* t = m_tiff.get();
    auto set = [this](int ok) { return ok ? QN_STS_SUCCESS : tagFailure(); };
    // Floating point is tested first, so signedness decides only between the two integer formats.
    const uint16_t format = QNIUtils::isFloatingPoint(type) ? SAMPLEFORMAT_IEEEFP
                            : QNIUtils::isSigned(type)      ? SAMPLEFORMAT_INT
                                                            : SAMPLEFORMAT_UINT;
    QNStatus status = set(TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(scene.getNumCols())));
    if (status == 0)
        status = set(TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(scene.getNumRows())));
    if (status == 0) status = set(TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, format));
    if (status == 0)
        status =
            set(TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8 * QNIUtils::getNumBytes(type))));
    if (status == 0) status = set(TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(m_compression)));
    // The quality setting belongs to the JPEG codec, and libtiff knows it only after the
    // compression tag has selected that codec.
    if (status == 0 && m_compression == COMPRESSION_JPEG)
        status = set(TIFFSetField(t, TIFFTAG_JPEGQUALITY, m_jpegQuality));
    // The strip size follows from the whole pixel, so the layout comes before it.
    if (status == 0)
        status = set(TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)));
    if (status == 0)
        status = set(TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(pixel.getNumBands())));
    if (status != 0) return status;

    switch (QNIUtils::getColorSpaceWithoutAlpha(pixel.getColorSpace())) {
        case QNIColorSpace::GRAYSCALE:
        case QNIColorSpace::MULTISPECTRAL:
            status = set(TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK)));
            break;
        case QNIColorSpace::RGB:
            status = set(TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB)));
            break;
        case QNIColorSpace::CMYK:
            status = set(TIFFSetField(t, TIFFTAG_INKSET, uint16_t(INKSET_CMYK)));
            if (status == 0)
                status = set(TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_SEPARATED)));
            break;
        default:
            return QN_STS_WRITER_TIFF_UNSUPPORTED_OUTPUT_FORMAT;
    }
    // Passing 0 asks libtiff for its default number of rows per strip.
    if (status == 0)
        status = set(TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0)));
    if (status == 0) status = setExtraSamples(pixel);
    float x = 0, y = 0;
    TIFFResolutionUnit unit = QN_TIFF_RESUNIT_UNKNOWN;
    // Print density is optional: a failed lookup only leaves the resolution tags out and does not
    // touch the status.
    if (status == 0 && QNIMetadataAcc(source.getMetadata()).getPrintDensity(x, y, unit) == 0) {
        if (unit != QN_TIFF_RESUNIT_UNKNOWN)
            status = set(TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(unit)));
        if (status == 0) status = set(TIFFSetField(t, TIFFTAG_XRESOLUTION, double(x)));
        if (status == 0) status = set(TIFFSetField(t, TIFFTAG_YRESOLUTION, double(y)));
    }
    if (status == 0 && !source.isNaturalDynamicRange()) status = setDynamicRange();
    if (status == 0 && m_geoTIFF) status = setGeoTIFFTags(scene);
    if (status == 0) status = copyMetadataBlob("xmp", TIFFTAG_XMLPACKET);
    if (status == 0) status = copyMetadataBlob("photoshop", TIFFTAG_PHOTOSHOP);
    if (status == 0) status = copyMetadataBlob("iccprofile", TIFFTAG_ICCPROFILE);
    return status;
}

QNStatus TIFFImageWriter::setExtraSamples(const QNIPixel& pixel) {
    // Readers check that the photometric channels and the extra samples add up to the
    // samples per pixel, so every band beyond the channels is declared; the alpha band
    // comes last.
    const QNIColorSpace space = QNIUtils::getColorSpaceWithoutAlpha(pixel.getColorSpace());
    const uint16_t channels = space == QNIColorSpace::RGB    ? 3
                              : space == QNIColorSpace::CMYK ? 4
                                                             : 1;
    const uint16_t bands = pixel.getNumBands();
    // Returning here also protects the subtraction below, which would go negative and ask for a
    // huge vector. For RGB with alpha, 4 bands less 3 channels leave one entry, the alpha; for 5
    // multispectral bands with alpha, 4 entries remain, three unspecified and then the alpha.
    if (bands <= channels) return QN_STS_SUCCESS;
    std::vector<uint16_t> extra(bands - channels, EXTRASAMPLE_UNSPECIFIED);
    if (pixel.hasAlphaBand())
        extra.back() =
            pixel.hasPreMultipliedAlphaBand() ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    return TIFFSetField(m_tiff.get(), TIFFTAG_EXTRASAMPLES, uint16_t(extra.size()), extra.data())
               ? QN_STS_SUCCESS
               : tagFailure();
}

// Stores the stage's range in one of two forms: a single 16-bit pair for the whole image with
// UINT8 and UINT16 samples, or a pair of doubles per band with the other types.
QNStatus TIFFImageWriter::setDynamicRange() {
    const QNIImageStage& source = *getSourceImageStage();
    const QNIPixel& low = source.getMinDynamicRange();
    const QNIPixel& high = source.getMaxDynamicRange();
    const uint16_t bands = low.getNumBands();
    const QNIDataType type = source.getDataType();
    auto set = [this](int ok) { return ok ? QN_STS_SUCCESS : tagFailure(); };
    if (type == QNIDataType::UINT8 || type == QNIDataType::UINT16) {
        // The start values are the reverse of a range so that the first band replaces them. Bands
        // of 10 to 200 and 20 to 180 give 10 and 200, which covers both.
        double lo = 65535, hi = 0;
        for (uint16_t b = 0; b < bands; ++b) {
            lo = std::min(lo, low.getSample(b).getValueAsDouble());
            hi = std::max(hi, high.getSample(b).getValueAsDouble());
        }
        // Clamping comes before the cast because converting a double outside the range of uint16_t
        // is undefined.
        QNStatus status = set(TIFFSetField(m_tiff.get(), TIFFTAG_MINSAMPLEVALUE,
                                           uint16_t(std::clamp(lo, 0.0, 65535.0))));
        if (status == 0)
            status = set(TIFFSetField(m_tiff.get(), TIFFTAG_MAXSAMPLEVALUE,
                                      uint16_t(std::clamp(hi, 0.0, 65535.0))));
        return status;
    }
    std::vector<double> lows(bands), highs(bands);
    for (uint16_t b = 0; b < bands; ++b) {
        lows[b] = low.getSample(b).getValueAsDouble();
        highs[b] = high.getSample(b).getValueAsDouble();
    }
    // In this mode libtiff reads one value per sample from the array it is given, as many as the
    // SamplesPerPixel tag set earlier. The range pixels must therefore have at least as many bands
    // as the written pixel.
    QNStatus status = set(TIFFSetField(m_tiff.get(), TIFFTAG_PERSAMPLE, PERSAMPLE_MULTI));
    if (status == 0) status = set(TIFFSetField(m_tiff.get(), TIFFTAG_SMINSAMPLEVALUE, lows.data()));
    if (status == 0)
        status = set(TIFFSetField(m_tiff.get(), TIFFTAG_SMAXSAMPLEVALUE, highs.data()));
    // The mode is a setting of the handle, not a tag in the file, so it is put back even when one
    // of the calls above failed.
    TIFFSetField(m_tiff.get(), TIFFTAG_PERSAMPLE, PERSAMPLE_MERGED);
    return status;
}

// The two parts are independent: an image with only an implicit georeference still gets its
// no-data tag.
QNStatus TIFFImageWriter::setGeoTIFFTags(const QNIScene& scene) {
    const QNIImageStage& source = *getSourceImageStage();
    // The implicit default georeference of an image that has none is no georeference to store.
    QNStatus status = source.isGeoCoordImplicit() ? QN_STS_SUCCESS : setGeoKeys(scene);
    if (status != QN_STS_SUCCESS) return status;
    auto set = [this](int ok) { return ok ? QN_STS_SUCCESS : tagFailure(); };
    if (const QNIPixel* noData = source.getNoDataPixel(); noData != nullptr) {
        // libtiff refuses a tag it has no definition for, so the field is registered on this
        // handle unless it is already known. TIFFMergeFieldInfo returns 0 on success, the opposite
        // of TIFFSetField.
        if (TIFFFindField(m_tiff.get(), TIFFTAG_GDAL_NODATA, TIFF_ANY) == nullptr &&
            TIFFMergeFieldInfo(m_tiff.get(), &noDataField, 1) != 0)
            return tagFailure();
        char text[64];
        // The tag holds one text value for the whole image, taken from the first band. Eighteen
        // significant digits are enough to read a double back exactly, while a value such as -9999
        // still prints as "-9999".
        std::snprintf(text, sizeof text, "%.18g", noData->getSample(0).getValueAsDouble());
        status = set(TIFFSetField(m_tiff.get(), TIFFTAG_GDAL_NODATA, text));
    }
    return status;
}

QNStatus TIFFImageWriter::setGeoKeys(const QNIScene& scene) {
    const QNIImageStage& source = *getSourceImageStage();
    QNIMetadataDatabase db(source.getMetadata());
    QNStatus status = QNIMetadataEditor(db).set_uint16("GEOTIFF_NUM::1025::GTRasterTypeGeoKey", 1);
    if (status != QN_STS_SUCCESS) return status;
    // The georeference is taken for the scene being written, not for the whole source, so that a
    // cropped output keeps its position.
    const QNIGeoCoord geo = source.getGeoCoord().getGeoCoordForScene(scene);
    status = geo.writeMetadata(db);
    if (status == QN_STS_SUCCESS && geo.getWKT() != nullptr)
        status = QNIGeoTIFFMetadata::putWKT(geo.getWKT(), db);
    // The GeoTIFF entries are first laid out in a directory in memory, then handed to libtiff tag
    // by tag, so that libtiff writes them with the rest of its own directory.
    QNIIFD scratch;
    if (status == QN_STS_SUCCESS) status = QNIGeoTIFFMetadata::saveMetadata(db, scratch);
    if (status != QN_STS_SUCCESS) return status;
    auto set = [this](int ok) { return ok ? QN_STS_SUCCESS : tagFailure(); };
    // These tags are arrays, passed as a count and a pointer. An entry the georeference did not
    // produce is skipped and its tag stays out of the file.
    for (unsigned tag : {33550u, 33920u, 33922u, 34264u, 34735u, 34736u}) {
        const QNIIFD::Entry* e = scratch.findEntry(tag);
        if (e == nullptr || e->getData() == nullptr) continue;
        status = set(TIFFSetField(m_tiff.get(), tag, int(e->getCount()), e->getData()));
        if (status != QN_STS_SUCCESS) return status;
    }
    // This tag is text and takes only the string, without a count, so it cannot join the loop
    // above.
    if (const QNIIFD::Entry* e = scratch.findEntry(34737);
        e != nullptr && e->getData() != nullptr) {
        status = set(TIFFSetField(m_tiff.get(), 34737, static_cast<const char*>(e->getData())));
    }
    return status;
}

// Copies one named blob of the source unchanged into a tag. A blob that is absent or empty is no
// error and leaves the tag out. libtiff keeps its own copy of the bytes, so the local vector may
// go when the method returns.
QNStatus TIFFImageWriter::copyMetadataBlob(const char* name, unsigned tag) {
    const QNIImageStage* source = getSourceImageStage();
    if (source == nullptr || m_tiff == nullptr) return QN_STS_BAD_CONTEXT;
    std::vector<uint8_t> bytes;
    bool found = false;
    QNStatus status = QNIMetadataBlobLoader::load(*source, name, bytes, found);
    if (status == QN_STS_FAILURE) return QN_STS_WRITER_TIFF_FIELD_INFO_NOT_SET;  // short read
    if (status != QN_STS_SUCCESS || !found || bytes.empty()) return status;
    return TIFFSetField(m_tiff.get(), tag, uint32_t(bytes.size()), bytes.data()) ? QN_STS_SUCCESS
                                                                                 : tagFailure();
}

QNStatus TIFFImageWriter::writeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    if (m_tiff == nullptr) return QN_STS_BAD_CONTEXT;
    const uint32_t cols = buffer.getNumCols();
    // The smaller of the two counts is used, so neither rows beyond the buffer are read nor rows
    // beyond the strip written.
    const uint32_t rows = std::min<uint32_t>(buffer.getNumRows(), stripScene.getNumRows());
    const uint16_t bands = buffer.getNumBands();
    // One interleaved row: 1000 columns of 4 bands at 2 bytes take 8000 bytes. The product is
    // formed in 64 bits so that a wide row does not wrap.
    const uint64_t rowBytes =
        uint64_t(cols) * bands * buffer.getPixelProps().getMaxBytesPerSample();
    if (!m_line.safeResize(rowBytes)) return QN_STS_WRITER_MEMORY_ALLOCATION_FAILED;
    QNStatus status = QN_STS_SUCCESS;
    // Each row interleaved into one reused scanline while the library takes it.
    for (uint32_t r = 0; r < rows; ++r, ++m_row) {
        status = buffer.exportRowBIP(r, m_line.data(), bands);
        if (status == QN_STS_UNSUPPORTED_DATATYPE) {
            // 64-bit samples, which the packed export leaves to the general one.
            const uint32_t width = buffer.getPixelProps().getMaxBytesPerSample();
            QNISceneBuffer line;
            // A one-row window on row r is exported with explicit steps: from pixel to pixel, row
            // to row and band to band. Three bands of 8 bytes give a pixel step of 24 and a band
            // step of 8, the same interleaved layout as the packed export.
            status = line.initialize(buffer, 0, r, cols, 1);
            if (status == QN_STS_SUCCESS)
                status = line.exportData(m_line.data(), uint32_t(bands) * width, uint32_t(rowBytes),
                                         width);
        }
        if (status != QN_STS_SUCCESS) return status;
        // libtiff may change the line in place, for instance when it swaps bytes for the other
        // byte order, so the buffer has to be filled again for each row, as the loop does.
        const int ok = TIFFWriteScanline(m_tiff.get(), m_line.data(), m_row, 0);
        status = getLibtiffError();
        if (status != QN_STS_SUCCESS) return status;
        // Reached when the write failed without a recorded error. With the handle closed, further
        // strips are refused with QN_STS_BAD_CONTEXT, and writeEnd does not count the image as
        // complete.
        if (ok != 1) {
            closeTIFF();
            return QN_STS_WRITER_TIFF_WRITE_DATA_FAILED;
        }
    }
    return QN_STS_SUCCESS;
}

// Adds EXIF entries to a finished TIFF by reading its directory back, extending it in memory and
// writing it again at the end. The stream must be readable as well as writable, and the libtiff
// handle must be closed, because the directory is complete in the file only after that.
QNStatus TIFFImageWriter::mergeExif(QNIOStreamInf& tiff, QNIOStreamInf& exifStream) {
    QNIIFD exif;
    QNStatus status = exif.readFirstIFD(exifStream);
    if (status != QN_STS_SUCCESS) return status;
    bool bigEndian = false, bigTIFF = false;
    uint64_t first = 0, next = 0;
    status = tiff.seek(0, QN_IO_SEEK_DIR_BEG);
    if (status == QN_STS_SUCCESS) status = QNIIFD::readHeader(tiff, bigEndian, bigTIFF, first);
    QNIIFD out;
    if (status == QN_STS_SUCCESS)
        status = out.readEntries(first, tiff, bigEndian, bigTIFF, 0, next);
    if (status != QN_STS_SUCCESS) return status;
    // Only a file with a single directory is handled; one that links to a second is refused.
    if (next != 0) return QN_STS_FAILURE;
    // Only what describes the picture's origin joins; the file's own layout, colour and
    // orientation tags stay.
    bool merged = false;
    for (size_t i = 0; i < exif.getNumEntries(); ++i) {
        const QNIIFD::Entry* e = exif.getEntry(i);
        const uint16_t tag = e->getTag();
        const bool directory = tag == QNIIFD::TAG_EXIF_IFD || tag == QNIIFD::TAG_GPS_IFD ||
                               tag == QNIIFD::TAG_INTEROPERABILITY_IFD;
        // A directory entry joins if its sub-directory was read. A descriptive tag joins only if
        // the file lacks it, so a value already in the output wins over the one from the EXIF
        // blob.
        if (!directory && !(isDescriptiveTag(tag) && out.findEntry(tag) == nullptr)) continue;
        if (directory && e->getSubIFD() == nullptr) continue;
        status = out.copyAndAddEntry(e);
        if (status != QN_STS_SUCCESS) return status;
        merged = true;
    }
    // With nothing to add, the file is left exactly as libtiff wrote it.
    if (!merged) return QN_STS_SUCCESS;
    // The merged directory goes at the end of the file, on a word boundary, and the header
    // points at it.
    status = tiff.seek(0, QN_IO_SEEK_DIR_END);
    int64_t at = status == QN_STS_SUCCESS ? tiff.tell() : -1;
    if (at < 0) return QN_STS_FAILURE;
    // An end at 1001, for example, gets one zero byte and the directory starts at 1002.
    if (at % 2 != 0) {
        const uint8_t zero = 0;
        if (tiff.write(&zero, 1) != 1) return QN_STS_FAILURE;
        ++at;
    }
    // The entries are written twice at the same place. The first pass takes up their space so that
    // the data lands behind them; the second, after the seek back, overwrites them once writeData
    // has placed that data.
    status = out.writeEntries(tiff, bigEndian, bigTIFF, 0);
    if (status == QN_STS_SUCCESS) status = out.writeData(tiff, bigEndian, bigTIFF, 2);
    if (status == QN_STS_SUCCESS) status = tiff.seek(at, QN_IO_SEEK_DIR_BEG);
    if (status == QN_STS_SUCCESS) status = out.writeEntries(tiff, bigEndian, bigTIFF, 0);
    if (status == QN_STS_SUCCESS) status = tiff.seek(0, QN_IO_SEEK_DIR_BEG);
    // The header is changed last: until then it still points at the old directory, which stays in
    // the file but is no longer referenced afterwards.
    if (status == QN_STS_SUCCESS)
        status = QNIIFD::writeHeader(tiff, bigEndian, bigTIFF, uint64_t(at));
    return status;
}

QNStatus TIFFImageWriter::writeEnd() {
    QNStatus status = QN_STS_SUCCESS;
    // Worked out before the handle is released, since the test needs it.
    const bool complete = m_tiff != nullptr && m_row >= m_numRows;
    if (m_tiff != nullptr) {
        // Closing makes libtiff write out its remaining data and the directory, so errors can
        // still appear here and are fetched right after.
        m_tiff.reset();
        status = getLibtiffError();
    }
    const QNIImageStage* source = getSourceImageStage();
    // A write that stopped early is not given the EXIF merge.
    if (status == QN_STS_SUCCESS && complete && source != nullptr &&
        source->hasMetadataBlob("exif")) {
        std::vector<uint8_t> blob;
        bool found = false;
        status = QNIMetadataBlobLoader::load(*source, "exif", blob, found);
        if (status == QN_STS_SUCCESS && found) {
            QNIOMemStream exif;
            status = exif.initialize(blob.data(), blob.size());
            if (status == QN_STS_SUCCESS) status = exif.open();
            if (status == QN_STS_SUCCESS) status = mergeExif(*getStream(), exif);
        }
    }
    // A failure of the close, of loading the blob or of the merge removes the output, so no
    // half-finished file is left under the target name. The base class finishes the write only on
    // success.
    if (status != QN_STS_SUCCESS) {
        deleteOutput();
        return status;
    }
    return QNIGeoFileImageWriter::writeEnd();
}

}  // namespace Quenlo
