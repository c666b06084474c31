/*
 * Opens a JPEG, sets its dimensions, pixel type and print density, and decodes it strip by strip.
 * Both initialize() calls go through privateInit(), which tries libjpeg first and the 12-bit
 * decoder when that fails; m_is8Bit records which of the two serves the strips. The 8-bit path
 * relies on libjpeg's output_scanline staying put between strips, so startAt() can decide for each
 * strip whether decoding goes on, starts or restarts. decodeEnd() releases the row buffer and, for
 * a file of several scans, the coefficients and their memory grant.
 */
#include "JpegImageReader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "Jpeg12BitDecoder.h"
#include "JpegReaderStatus.h"
#include "QNFileUtils.h"
#include "QNIExifMetadata.h"
#include "QNIIFD.h"
#include "QNIInterruptDelegate.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIOStreamUtils.h"
#include "QNIScene.h"
#include "QNISceneBufferAcc.h"
#include "QNUtilException.h"
#include "QNUtilGuard.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

// Also the size of a library batch: decodeStrip8() sizes its row buffer and its array of row
// pointers by it, so a larger value costs memory during each read.
constexpr uint32_t kStripRows8 = 16;
constexpr uint32_t kStripRows12 = 16;
constexpr uint16_t kTagXResolution = 282;

// Matches the exact lower-case names only. On false, `kind` is left unset, so callers must test
// the result before they read it.
bool blobKind(const char* type, JpegMetadataState::Kind& kind) {
    if (!type) return false;
    if (std::strcmp(type, "xmp") == 0)
        kind = JpegMetadataState::XMP;
    else if (std::strcmp(type, "exif") == 0)
        kind = JpegMetadataState::EXIF;
    else if (std::strcmp(type, "iccprofile") == 0)
        kind = JpegMetadataState::ICC;
    else
        return false;
    return true;
}

}  // namespace

JpegImageReader* JpegImageReader::create() { return new (std::nothrow) JpegImageReader(); }

JpegImageReader::JpegImageReader() : QNIGeoImageReader(false) {}

// Both decoders go while the stream they may read from still exists. The destructor has to be
// defined here, where Jpeg12BitDecoder is a complete type; the header only declares it.
JpegImageReader::~JpegImageReader() {
    m_decompressor.reset();
    m_decoder12.reset();
}

const char* JpegImageReader::getSourceName() const {
    return m_stream ? m_stream->getID() : nullptr;
}

QNStatus JpegImageReader::initialize(const QNFileSpec& spec, bool useWorldFile) {
    if (!QNFileUtils::fileExists(spec))
        return QNUtilStatusData::reportContext(QN_STS_BAD_PARAMETER, spec.utf8());
    QNStatus status = QNIGeoImageReader::init(useWorldFile);
    if (status) return status;
    m_spec = spec;
    m_fileSize = QNFileUtils::getFileSize(spec);
    m_ownedStream.reset(QNIOStreamUtils::openFileStream(spec, "rb"));
    m_stream = m_ownedStream.get();
    if (!m_stream) return QNUtilStatusData::report(QN_STS_CANNOT_OPEN_FILE, spec);
    // privateInit() sets the default geo coordinates, so the world file is read after it and can
    // replace them.
    if ((status = QNIMetadataEditor(*m_metadata).setInputName(spec.utf8())) ||
        (status = privateInit())) {
        return withContext(status);  // a refusal of the file names it
    }
    bool found = false;
    return readWorldFile(spec, found, true);
}

QNStatus JpegImageReader::initialize(QNIOStreamInf* stream, bool takeOwnership) {
    if (!stream) return QN_STS_BAD_PARAMETER;
    QNStatus status = QNIGeoImageReader::init(false);
    if (status) return status;
    if (stream->getID() &&
        (status = QNIMetadataEditor(*m_metadata).setInputName(stream->getID()))) {
        return status;
    }
    m_fileSize = QNIOStreamUtils::getEndPos(*stream);
    m_stream = stream;
    // Ownership passes only here: an earlier return leaves the stream with the caller, while a
    // failure in privateInit() leaves it with the reader.
    if (takeOwnership) m_ownedStream.reset(stream);
    return withContext(privateInit());
}

QNStatus JpegImageReader::privateInit() {
    return qnUtilGuarded(
        [&]() -> QNStatus {
            // The decompressor opens the stream itself whenever it fills a block, so a stream
            // handed over open is closed first.
            if (m_stream->isOpen()) m_stream->close();
            m_is8Bit = true;
            // Cleared before setup8(), which hands this object to the decompressor to collect the
            // blob locations of the new file.
            m_metadataState = JpegMetadataState();
            QNStatus status = setup8();
            if (status) {
                // libjpeg refuses 12-bit samples after reading the markers before the frame header,
                // so the blob locations, densities and Adobe marker are known already.
                const QNStatus refused = status;
                m_is8Bit = false;
                // Copied, because the message lives inside the decompressor, which is released
                // below before the text is reported.
                const std::string text = m_decompressor ? m_decompressor->message() : "";
                if (setup12() != QN_STS_SUCCESS) {
                    m_decompressor.reset();
                    m_decoder12.reset();
                    m_is8Bit = true;
                    // Drops what the 12-bit attempt reported, so that the caller sees why the
                    // 8-bit attempt failed.
                    QNUtilStatusData::clear();
                    // A status such as no memory or an unknown colour space already tells the
                    // cause; only a library error needs libjpeg's text with it.
                    if (refused != QN_STS_JPEG_LIBRARY_ERROR) {
                        return QNUtilStatusData::within(refused, "JPEG header");
                    }
                    return QNUtilStatusData::within(
                        QNUtilStatusData::report(QN_STS_JPEG_LIBRARY_ERROR, text.c_str()),
                        "JPEG header");
                }
            }
            setIsSelective(false);
            if ((status = setDefaultGeoCoord(*this)) || (status = setBackgroundPixel(nullptr)) ||
                (status = setNoDataPixel(nullptr))) {
                return status;
            }
            QNIMetadataEditor editor(*m_metadata);
            if ((status = editor.set_input_format("JPEG")) ||
                (status = editor.set_input_file_size(double(m_fileSize)))) {
                return status;
            }
            // Runs last, so that an EXIF resolution overrides the JFIF density that
            // setPixelAndDensity() has stored.
            return applyExifDensity();
        },
        QN_STS_FAILURE);
}

QNStatus JpegImageReader::libraryFailure() const {
    // An interrupt is checked first because it is no library error: the caller gets the delegate's
    // own status instead of a message about the file.
    if (m_decompressor && m_decompressor->interruptStatus() != QN_STS_SUCCESS) {
        return m_decompressor->interruptStatus();
    }
    return QNUtilStatusData::report(QN_STS_JPEG_LIBRARY_ERROR,
                                    m_decompressor ? m_decompressor->message() : "no decoder");
}

QNStatus JpegImageReader::setup8() {
    m_decompressor.reset(new (std::nothrow) JpegDecompressor());
    if (!m_decompressor) return QN_STS_OUT_OF_MEMORY;
    JpegDecompressor& d = *m_decompressor;
    if (!d.create(*m_stream, m_metadataState)) return QN_STS_JPEG_LIBRARY_ERROR;
    // Set before readHeader(), so that the override is in place when the header is read.
    d.setNITFOverrideYCC(m_nitfOverrideYCC);
    // Decompression starts at the first read: opening allocates nothing of the image.
    if (!d.readHeader()) return QN_STS_JPEG_LIBRARY_ERROR;
    const jpeg_decompress_struct& info = d.info();
    m_adobe = info.saw_Adobe_marker;
    QNStatus status = setDimensions(info.image_width, info.image_height);
    if (status == QN_STS_SUCCESS) status = setPixelAndDensity(info.output_components, false);
    // Strips of several library batches: a strip of one or two rows costs more in the pipeline
    // than its decoding.
    if (status == QN_STS_SUCCESS) status = setStripHeight(kStripRows8);
    return status;
}

QNStatus JpegImageReader::setup12() {
    m_decoder12.reset(new (std::nothrow) Jpeg12BitDecoder());
    if (!m_decoder12) return QN_STS_OUT_OF_MEMORY;
    // A file is handed over by its path, a caller's stream as the stream itself. The component
    // count comes from the 8-bit attempt, whose decompressor is null if it could not be allocated.
    QNStatus status = m_decoder12->open(
        m_spec.empty() ? nullptr : m_spec.utf8(), m_spec.empty() ? m_stream : nullptr,
        m_decompressor && m_decompressor->info().num_components == 4);
    if (status) return status;
    // What the 8-bit pass saw before it stopped at the frame header.
    m_adobe = m_decompressor && m_decompressor->info().saw_Adobe_marker;
    if ((status = setDimensions(m_decoder12->width(), m_decoder12->height())) ||
        (status = setPixelAndDensity(m_decoder12->components(), true))) {
        return status;
    }
    return setStripHeight(kStripRows12);
}

// Serves both decoders. The density is read from the 8-bit decompressor even for 12-bit files,
// since its marker pass came before the refusal.
QNStatus JpegImageReader::setPixelAndDensity(int components, bool twelveBit) {
    const QNIColorSpace space = colorSpaceOfBands(uint32_t(components));
    if (space == QNIColorSpace::NONE) return QN_STS_JPEG_UNKNOWN_COLORSPACE;
    QNIPixel pixel(space, uint16_t(components),
                   twelveBit ? QNIDataType::UINT16 : QNIDataType::UINT8);
    for (uint16_t b = 0; twelveBit && b < pixel.getNumBands(); ++b)
        pixel.getSample(b).setPrecision(12);
    QNStatus status = setPixelProps(pixel);
    if (status == QN_STS_SUCCESS && twelveBit) {
        QNIPixel low(pixel), high(pixel);
        low.setSampleValuesToMin();
        // 4095 is 2^12 - 1, the largest 12-bit sample; without this range the pixel would count as
        // using all 16 bits of its UINT16 type.
        high.setSampleValuesUint16(4095);
        status = setDynamicRange(low, high);
    }
    if (status || !m_decompressor) return status;
    const jpeg_decompress_struct& info = m_decompressor->info();
    if (!info.saw_JFIF_marker || info.X_density == 0 || info.Y_density == 0) return QN_STS_SUCCESS;
    // JFIF numbers its units 0 none, 1 inch, 2 centimetre, and TIFF numbers the same ones 1, 2, 3,
    // hence the added one: 300 dots per inch arrives as unit 1 and is stored as 2. Any other JFIF
    // value becomes 0.
    const int unit = info.density_unit <= 2 ? info.density_unit + 1 : 0;
    return QNIMetadataEditor(*m_metadata)
        .setPrintDensity(float(info.X_density), float(info.Y_density), TIFFResolutionUnit(unit));
}

// The EXIF resolution replaces the JFIF density only when the EXIF block holds one; a block that
// does not load leaves the image as it is.
QNStatus JpegImageReader::applyExifDensity() {
    if (!m_metadataState.has(JpegMetadataState::EXIF)) return QN_STS_SUCCESS;
    QNIOStreamPtr blob;
    const QNStatus got = getMetadataBlob("exif", blob);
    if (got != QN_STS_SUCCESS || !blob) {
        QNUtilStatusData::clear();
        return QN_STS_SUCCESS;
    }
    QNIExifMetadata exif;
    float x = 0, y = 0;
    TIFFResolutionUnit unit = QN_TIFF_RESUNIT_INCH;
    // The entry is looked up before the resolution is asked for, so the JFIF density gives way
    // only to a value the block really holds. The tests short-circuit: getIFD() is used only after
    // a successful load.
    const bool usable = exif.load(*blob) == QN_STS_SUCCESS && exif.getIFD() &&
                        exif.getIFD()->findEntry(kTagXResolution) &&
                        exif.getPixelResolution(x, y, unit) == QN_STS_SUCCESS && x > 0 && y > 0;
    if (!usable) {
        QNUtilStatusData::clear();
        return QN_STS_SUCCESS;
    }
    return QNIMetadataEditor(*m_metadata).setPrintDensity(x, y, unit);
}

// An unknown or null type is no error: the call succeeds and `stream` is null, so callers must
// test the stream as well as the status.
QNStatus JpegImageReader::getMetadataBlob(const char* type, QNIOStreamPtr& stream) const {
    stream = nullptr;
    JpegMetadataState::Kind kind;
    if (!m_stream || !blobKind(type, kind)) return QN_STS_SUCCESS;
    return m_metadataState.load(kind, *m_stream, stream);
}

bool JpegImageReader::hasMetadataBlob(const char* type) const {
    JpegMetadataState::Kind kind;
    return blobKind(type, kind) && m_metadataState.has(kind);
}

uint64_t JpegImageReader::getReadHolding(const QNIScene&) const {
    // The 8-bit decompressor stays around after a switch to 12 bits, for its markers, so m_is8Bit
    // has to be tested too.
    return m_is8Bit && m_decompressor ? m_decompressor->coefficientBytes() : 0;
}

// Nothing to prepare: the first strip starts the decompression through startAt(), once its row is
// known.
QNStatus JpegImageReader::decodeBegin(const QNIPixel&, const QNIScene&) { return QN_STS_SUCCESS; }

// A file of several scans gives its whole-image coefficients back after each read; one of a
// single scan stays where it is, so that a read of the rows below goes on from there.
QNStatus JpegImageReader::decodeEnd() {
    // Swapping with an empty vector frees the memory, which clear() would keep.
    std::vector<uint8_t>().swap(m_rows);
    // A decompression that failed has been destroyed with its memory already.
    const bool stops = m_decompressor && m_decompressor->isAlive() && m_decompressor->isStarted() &&
                       m_decompressor->coefficientBytes() > 0;
    const bool stopped = !stops || m_decompressor->stop();
    // Given back after stop() has released the coefficients, so the budget does not count memory
    // as free while it is still in use.
    m_coefficientGrant = QNMemoryBudget::Grant();
    return stopped ? QN_STS_SUCCESS : libraryFailure();
}

// Starts decompression, or starts it again from the header, for a read from row `r0`; the
// coefficients of a file of several scans are granted by the memory budget first.
QNStatus JpegImageReader::startAt(int64_t r0) {
    JpegDecompressor& d = *m_decompressor;
    const bool fresh = !d.isStarted() && !d.needsRestart();
    // Rows can only be read forwards. With output_scanline at 32, a strip from row 48 goes on and
    // decodeStrip8() drops rows 32 to 47, while a strip from row 16 needs a restart. An
    // interrupted decompression restarts whatever the row.
    if (!fresh && !d.needsRestart() && r0 >= int64_t(d.info().output_scanline))
        return QN_STS_SUCCESS;
    const uint64_t bytes = d.coefficientBytes();
    // A restart within the same read finds its grant still held and asks for nothing more. For a
    // file of one scan the size is 0 and the budget is not asked at all.
    if (bytes > m_coefficientGrant.bytes()) {
        QNIInterruptDelegate* interrupt = getInterruptDelegate();
        const QNStatus status = QNMemoryBudget::process().admit(
            bytes, m_coefficientGrant, "the coefficients of a JPEG of several scans",
            [interrupt] { return interrupt && interrupt->getInterruptStatus() != QN_STS_SUCCESS; });
        if (status != QN_STS_SUCCESS) return status;
    }
    return (fresh ? d.start() : d.restart()) ? QN_STS_SUCCESS : libraryFailure();
}

// What the decoders throw, the stage's strip read turns into its status.
QNStatus JpegImageReader::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    return m_is8Bit ? decodeStrip8(buffer, stripScene) : decodeStrip12(buffer, stripScene);
}

QNStatus JpegImageReader::decodeStrip8(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    const int64_t r0 = stripScene.getUpperLeftRow(), r1 = stripScene.getLowerRightRow();
    const int64_t c0 = stripScene.getUpperLeftCol();
    if (r0 > r1) return QN_STS_SUCCESS;
    if (!m_decompressor || !m_decompressor->isAlive()) return libraryFailure();
    JpegDecompressor& d = *m_decompressor;
    // Set before startAt(), because starting a file of several scans reads all of them and must
    // already be open to a cancel.
    d.setInterruptDelegate(getInterruptDelegate());
    if (const QNStatus status = startAt(r0)) return status;
    // A reference to the live library state: readScanlines() advances output_scanline, and the
    // loop below ends by it.
    const jpeg_decompress_struct& info = d.info();
    const uint32_t comps = uint32_t(info.output_components);
    const uint32_t rowBytes = info.output_width * comps;
    // Rows of one strip, read in as few library calls as it takes.
    const int batchRows = int(kStripRows8);
    // For example, 1000 columns of 3 components give 3000 bytes a row and 48000 for the batch.
    m_rows.resize(size_t(rowBytes) * batchRows);
    JSAMPROW rowPointers[kStripRows8];
    for (int i = 0; i < batchRows; ++i) rowPointers[i] = m_rows.data() + size_t(i) * rowBytes;

    QNISceneBufferAcc<uint8_t> acc(buffer);
    if (QNStatus status = acc.alloc()) return status;
    // Clipped at the right edge: a strip of 200 columns from column 900 of a 1000-column image
    // takes 100. The result can be zero or less, and then rows are decoded but nothing is copied.
    const int64_t cols =
        std::min<int64_t>(stripScene.getNumCols(), int64_t(info.output_width) - c0);
    const bool invert = comps == 4 && m_adobe;
    // The strip's columns within the image, filled a row at a time from the library's rows.
    QNISceneBuffer strip;
    if (cols > 0) {
        const QNStatus status =
            strip.initialize(buffer, 0, 0, uint32_t(cols), uint32_t(r1 - r0 + 1));
        if (status != QN_STS_SUCCESS) return status;
    }
    while (int64_t(info.output_scanline) <= r1) {
        const int64_t first = info.output_scanline;
        // Never asks for rows past r1, so output_scanline stops at r1 + 1, where the next strip
        // down begins.
        const int want = int(std::min<int64_t>(r1 + 1 - first, batchRows));
        const int got = d.readScanlines(rowPointers, want);
        if (got < 0) return libraryFailure();
        // Without progress output_scanline would stay the same and the loop would not end.
        if (got == 0) return QN_STS_JPEG_INTERNAL_ERROR;
        if (d.endedEarly()) return libraryFailure();
        for (int i = 0; i < got; ++i) {
            const int64_t imageRow = first + i;
            // Rows above the strip still have to be decoded to reach it, but are not stored.
            if (imageRow < r0) continue;
            uint8_t* row = rowPointers[i];
            if (invert) {
                // Adobe files store CMYK inverted, with 255 for no ink, so each sample is flipped:
                // 255 becomes 0.
                for (uint32_t k = 0; k < rowBytes; ++k) row[k] = uint8_t(255 - row[k]);
            }
            const uint8_t* in = row + c0 * comps;
            const uint16_t bands = uint16_t(std::min<uint32_t>(buffer.getNumBands(), comps));
            // importRowBIP() takes the interleaved row whole when the buffer has a band for each
            // component; otherwise the loop below copies band by band, sample c * comps + b for
            // band b.
            if (bands == comps && cols > 0) {
                const QNStatus status = strip.importRowBIP(uint32_t(imageRow - r0), in, bands);
                if (status != QN_STS_SUCCESS) return status;
                continue;
            }
            for (uint16_t b = 0; b < bands; ++b) {
                uint8_t* band = acc[b][imageRow - r0];
                for (int64_t c = 0; c < cols; ++c) band[c] = in[c * comps + b];
            }
        }
    }
    return QN_STS_SUCCESS;
}

QNStatus JpegImageReader::decodeStrip12(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    const int64_t r0 = stripScene.getUpperLeftRow(), r1 = stripScene.getLowerRightRow();
    const int64_t c0 = stripScene.getUpperLeftCol();
    if (r0 > r1 || !m_decoder12) return r0 > r1 ? QN_STS_SUCCESS : QN_STS_BAD_CONTEXT;
    const int64_t cols = std::min<int64_t>(stripScene.getNumCols(), int64_t(getWidth()) - c0);
    // Clipped to the image like the columns: rows 96 to 111 of a 100-row image leave 4. A strip
    // wholly outside succeeds without a read.
    const int64_t rows = std::min<int64_t>(r1 + 1, getHeight()) - r0;
    if (cols <= 0 || rows <= 0) return QN_STS_SUCCESS;
    // The last argument is the same condition on which decodeStrip8() inverts its samples.
    return m_decoder12->read(buffer, uint32_t(c0), uint32_t(r0), uint32_t(cols), uint32_t(rows),
                             m_adobe && m_decoder12->components() == 4);
}

}  // namespace Quenlo
