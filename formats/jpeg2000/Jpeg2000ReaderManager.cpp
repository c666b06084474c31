/*
 * Turns one JPEG 2000 source into image stages, one per codestream, and gathers the georeferencing
 * and metadata its boxes carry. initialize comes first: it connects the message handlers, builds
 * and releases a trial stage for each codestream to record its properties, then parses the GML.
 * Later stages use the settings left by prepImageStage, and each reads the metadata boxes into a
 * database of its own. m_hasGML guards both the GML coordinate and the accessors that look into
 * m_gml.
 */
#include "Jpeg2000ReaderManager.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdaljp2metadata.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "GeoMDChunk.h"
#include "J2KCompressedTarget.h"
#include "J2KOutputBox.h"
#include "J2KStatus.h"
#include "J2KUtils.h"
#include "JPCReader.h"
#include "JPXBoxAssoc.h"
#include "JPXBoxLabel.h"
#include "Jpeg2000ReaderSource.h"
#include "MDBox.h"
#include "QNCNumericLocaleMonitor.h"
#include "QNIGDALErrorHandler.h"
#include "QNIGDALThreadOption.h"
#include "QNIGeoTIFFMetadata.h"
#include "QNIIFD.h"
#include "QNIMetadataClassicalReader.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIODynamicMemStream.h"
#include "QNIOStreamUtils.h"
#include "QNUtilException.h"

namespace Quenlo {
namespace {

// The "gml.data" association among the top-level boxes, or null.
JPXBoxAssoc* findGMLData(const Jpeg2000ReaderSource& source) {
    for (unsigned i = 0; i < source.getNumMetaBoxes(); ++i) {
        JPXBox* box = source.getMetaBox(i);
        // The type must be checked before each static_cast, as nothing else proves what the box
        // is. The first matching association wins.
        if (box == nullptr || box->getType() != JPX_BOX_ASSOC) continue;
        auto* assoc = static_cast<JPXBoxAssoc*>(box);
        JPXBox* first = assoc->getFirst();
        if (first == nullptr || first->getType() != JPX_BOX_LABEL) continue;
        const char* label = static_cast<JPXBoxLabel*>(first)->getLabel();
        if (label != nullptr && std::strcmp(label, "gml.data") == 0) return assoc;
    }
    return nullptr;
}

// A file of GDAL's over memory the caller keeps, closed and unlinked when it goes.
struct MemoryFile {
    char name[64] = {};
    VSILFILE* handle = nullptr;
    MemoryFile() = default;
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile() {
        // A null handle means the file was never made, so there is nothing to close or unlink.
        if (handle == nullptr) return;
        VSIFCloseL(handle);
        VSIUnlink(name);
    }
};

}  // namespace

// Gives null when memory runs out instead of throwing.
Jpeg2000ReaderManager* Jpeg2000ReaderManager::create() {
    return new (std::nothrow) Jpeg2000ReaderManager();
}

Jpeg2000ReaderManager::~Jpeg2000ReaderManager() {
    // The source holds plain pointers to handlers that this object frees, so they are taken back
    // first. The source must therefore still be alive here.
    if (m_source != nullptr) m_source->setMessageSinks({});
}

// A zero resolution on either axis would collapse the grid, so createImageStage ignores such a GML
// coordinate.
bool Jpeg2000ReaderManager::validateGeoCoord(const QNIGeoCoord& geo) {
    return geo.getXRes() != 0 && geo.getYRes() != 0;
}

QNStatus Jpeg2000ReaderManager::initialize(Jpeg2000ReaderSource* source) {
    m_source = source;
    if (source == nullptr) return QN_STS_BAD_PARAMETER;
    m_warningHandler.reset(new (std::nothrow) J2KErrorHandler(J2K_DISPOSITION_SILENT));
    m_errorHandler.reset(new (std::nothrow) J2KErrorHandler(J2K_DISPOSITION_ERROR));
    if (!m_warningHandler || !m_errorHandler) return QN_STS_OUT_OF_MEMORY;
    // Each codec reports to the handlers of its file's manager only.
    source->setMessageSinks({m_errorHandler.get(), m_warningHandler.get(), m_warningHandler.get()});
    // Skipped damage is not fatal: it is reported as a warning and initialization goes on with the
    // boxes that were read.
    if (source->damageAt() >= 0) {
        char text[96];
        std::snprintf(text, sizeof text, "damaged boxes from offset %lld skipped",
                      static_cast<long long>(source->damageAt()));
        m_warningHandler->start_message();
        m_warningHandler->put_text(text);
        m_warningHandler->flush(true);
    }
    setNumImages(uint32_t(source->getNumCodestreams()));
    try {
        // Both lists get one entry per codestream; their sizes are the bounds that prepImageStage,
        // createImageStage and getImageInfo check against.
        m_prepared.assign(getNumImages(), Prepared{});
        m_infos.assign(getNumImages(), Jpeg2000ImageInfo{});
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    // The first codestream whose stage cannot be made fails the whole initialization.
    for (uint32_t i = 0; i < getNumImages(); ++i) {
        JPCReader* reader = nullptr;
        const QNStatus status =
            createImageStage(i, m_prepared[i].persistent, m_prepared[i].maxBitsPerPixel, reader);
        if (status != QN_STS_SUCCESS) return status;
        Jpeg2000ImageInfo& info = m_infos[i];
        info.width = reader->getWidth();
        info.height = reader->getHeight();
        info.numBands = reader->getPixelProps().getNumBands();
        info.dataType = reader->getPixelProps().getDataType();
        info.colorSpace = reader->getPixelProps().getColorSpace();
        try {
            info.geoCoord = reader->getGeoCoord();
        } catch (const QNUtilException& e) {
            // The trial reader is released on this path too, or it would leak.
            reader->release();
            return e.status;
        }
        reader->release();
    }
    return setupGML();
}

const Jpeg2000ImageInfo* Jpeg2000ReaderManager::getImageInfo(unsigned index) const {
    return index < m_infos.size() ? &m_infos[index] : nullptr;
}

// An index out of range is ignored and still gives success. The settings take effect only when a
// stage is next made through the two-argument createImageStage.
QNStatus Jpeg2000ReaderManager::prepImageStage(unsigned index, bool persistent,
                                               float maxBitsPerPixel) {
    if (index < m_prepared.size()) m_prepared[index] = {persistent, maxBitsPerPixel};
    return QN_STS_SUCCESS;
}

// Builds a reader in steps: metadata boxes into a fresh database, the reader from that database,
// then the GML coordinate on top. On success the caller owns the reader and must release it; on
// failure the output is null.
QNStatus Jpeg2000ReaderManager::createImageStage(unsigned index, bool persistent,
                                                 float maxBitsPerPixel, JPCReader*& reader) {
    reader = nullptr;
    QNIMetadataDatabase database;
    if (m_source->getNumMetaBoxes() > 0) {
        // A box that cannot be read leaves the image without what it carries.
        processQNIBox(database);
        processOMXBox(database);
        processGeoTIFFBox(database);
    }
    JPCReader* made = JPCReader::create();
    if (made == nullptr) return QN_STS_OUT_OF_MEMORY;
    QNStatus status =
        made->initialize(this, *m_source, int(index), persistent, maxBitsPerPixel, database);
    // A world file takes precedence, so the GML coordinate is applied only without one. The
    // override follows initialize and replaces the coordinate the reader has by then.
    if (status == QN_STS_SUCCESS && m_hasGML && m_source->getWorldFileStream() == nullptr &&
        validateGeoCoord(m_gmlGeoCoord)) {
        status = made->overrideGeoCoord(m_gmlGeoCoord);
    }
    if (status != QN_STS_SUCCESS) {
        made->release();
        return status;
    }
    reader = made;
    return QN_STS_SUCCESS;
}

// Looks up the settings stored for this index and hands over to the overload above, which leaves
// the reader null on failure, so stage is then null as well.
QNStatus Jpeg2000ReaderManager::createImageStage(uint32_t index, QNIImageStage*& stage) {
    stage = nullptr;
    if (index >= m_prepared.size()) return QN_STS_J2K_INVALID_CODESTREAM;
    JPCReader* reader = nullptr;
    const QNStatus status = createImageStage(index, m_prepared[index].persistent,
                                             m_prepared[index].maxBitsPerPixel, reader);
    stage = reader;
    return status;
}

// GDAL parses GML from a file, so the association is written out again as a box into memory and
// shown to GDAL as a /vsimem file. Only failing to allocate the parser or set up the memory stream
// is an error; a missing association, a failed write or an unusable description gives success
// without a GML coordinate.
QNStatus Jpeg2000ReaderManager::setupGML() {
    JPXBoxAssoc* gmlData = findGMLData(*m_source);
    if (gmlData == nullptr) return QN_STS_SUCCESS;
    m_gml.reset(new (std::nothrow) GDALJP2Metadata());
    if (m_gml == nullptr) return QN_STS_OUT_OF_MEMORY;
    QNIODynamicMemStream memory;
    QNStatus status = memory.initialize(4096, 2.0f);
    if (status == QN_STS_SUCCESS) status = memory.open();
    if (status != QN_STS_SUCCESS) return status;
    {
        J2KCompressedTarget target(&memory);
        J2KKit::J2KFamilyTarget family;
        family.open(&target);
        // With a null parent the association becomes a top-level box of the in-memory file.
        status = gmlData->write(&family, nullptr);
        // The family writes through the target, so it is closed first, and both are closed before
        // the buffer is read below.
        family.close();
        target.close();
    }
    if (status != QN_STS_SUCCESS) return QN_STS_SUCCESS;
    // Declared after memory, so it is destroyed before it: GDAL must let go of the buffer while
    // the buffer still exists.
    MemoryFile file;
    // The buffer's address makes the name unique among live buffers, so managers working at the
    // same time do not share a file.
    std::snprintf(file.name, sizeof file.name, "/vsimem/%p",
                  static_cast<void*>(memory.getBuffer()));
    // FALSE leaves the buffer with the memory stream; GDAL must not free it.
    file.handle = VSIFileFromMemBuffer(file.name, memory.getBuffer(), memory.getLength(), FALSE);
    if (file.handle == nullptr) return QN_STS_SUCCESS;
    {
        QNCNumericLocaleMonitor locale;
        QNIGDALErrorHandler quiet;
        m_gml->ReadBoxes(file.handle);
        // Only this thread's reading of this description ignores the axis order.
        const QNIGDALThreadOption axis("GDAL_IGNORE_AXIS_ORIENTATION", "YES");
        if (m_gml->ParseGMLCoverageDesc()) {
            const double* t = m_gml->adfGeoTransform;
            char* text = nullptr;
            if (!m_gml->m_oSRS.IsEmpty()) m_gml->m_oSRS.exportToWkt(&text);
            const QNICPLPtr<char> wkt(text);
            try {
                // GDAL's transform starts at the outer corner of the first pixel, and half a step
                // along both axes moves it to the centre. With t = {100, 2, 0, 50, 0, -2}, x is
                // 100 + 1 = 101 and y is 50 - 1 = 49. The resolutions t[1] and t[5] go before the
                // rotations t[2] and t[4].
                m_gmlGeoCoord = QNIGeoCoord(t[0] + (t[1] + t[2]) / 2, t[3] + (t[4] + t[5]) / 2,
                                            t[1], t[5], t[2], t[4], wkt.get());
                // Set only once the coordinate exists, so a description that fails to parse also
                // keeps the accessors below from showing its metadata.
                m_hasGML = true;
            } catch (const QNUtilException&) {
                m_hasGML = false;
            }
        }
    }
    return QN_STS_SUCCESS;
}

// Copies the box into a temporary stream, since the classical reader works on streams. A file
// without this box is normal and gives success with the database untouched.
QNStatus Jpeg2000ReaderManager::processQNIBox(QNIMetadataDatabase& database) {
    const QNIOStreamPtr temp(QNIOStreamUtils::openTempStream());
    if (!temp) return QN_STS_OUT_OF_MEMORY;
    QNStatus status = m_source->readMetadataBox2(J2KUtils::qni_uuid, *temp);
    if (status == QN_STS_J2K_UUID_NOT_FOUND) return QN_STS_SUCCESS;
    if (status != QN_STS_SUCCESS) return status;
    // The copy left the position behind the data, so reading has to start again from the front.
    if ((status = temp->seek(0, QN_IO_SEEK_DIR_BEG)) != QN_STS_SUCCESS) return status;
    try {
        return QNIMetadataClassicalReader(database, *temp).read();
    } catch (const QNUtilException& e) {
        return e.status;
    }
}

QNStatus Jpeg2000ReaderManager::processOMXBox(QNIMetadataDatabase& database) {
    unsigned char* bytes = nullptr;
    unsigned int length = 0;
    QNStatus status = m_source->readMetadataBox(GeoMDChunk::OMX_UUID, bytes, length);
    if (status == QN_STS_J2K_UUID_NOT_FOUND) return QN_STS_SUCCESS;
    if (status != QN_STS_SUCCESS) return status;
    // The array is the caller's to free with delete[]; owning it here covers every return below.
    std::unique_ptr<unsigned char[]> owned(bytes);
    MDBox box;
    status = MDBox::statusOf(box.ReadMDBox(bytes, length));
    if (status != QN_STS_SUCCESS) return status;
    double xRes = 0, yRes = 0, xRot = 0, yRot = 0, x = 0, y = 0;
    // A box without georeferencing is no error and adds nothing.
    if (!box.GetGeoData(xRes, yRes, xRot, yRot, x, y)) return QN_STS_SUCCESS;
    // A yRes of 30 and one of -30 both end up as -30, so rows run downwards from y.
    try {
        // The box holds the y resolution of a north-up grid, whatever its sign.
        return QNIMetadataEditor(database).setGeoCoord(
            QNIGeoCoord(x, y, xRes, -std::fabs(yRes), xRot, yRot));
    } catch (const QNUtilException& e) {
        return e.status;
    }
}

// The payload is a small TIFF file of its own, so its first directory is read and its tags are
// loaded as for a GeoTIFF.
QNStatus Jpeg2000ReaderManager::processGeoTIFFBox(QNIMetadataDatabase& database) {
    const QNIOStreamPtr temp(QNIOStreamUtils::openTempStream());
    if (!temp) return QN_STS_OUT_OF_MEMORY;
    QNStatus status = m_source->readMetadataBox2(GeoMDChunk::GeoTIFF_UUID, *temp);
    if (status == QN_STS_J2K_UUID_NOT_FOUND) return QN_STS_SUCCESS;
    if (status != QN_STS_SUCCESS) return status;
    if ((status = temp->seek(0, QN_IO_SEEK_DIR_BEG)) != QN_STS_SUCCESS) return status;
    try {
        QNIIFD directory;
        if ((status = directory.readFirstIFD(*temp)) != QN_STS_SUCCESS) return status;
        // The loader needs these two outputs, but only what it puts into the database is kept.
        QNIGeoCoord geo;
        bool found = false;
        return QNIGeoTIFFMetadata::loadMetadata(directory, database, geo, found);
    } catch (const QNUtilException& e) {
        return e.status;
    }
}

// Each box is tried whatever became of the one before it, and the result is success even when none
// could be read.
QNStatus Jpeg2000ReaderManager::loadMetadata(QNIMetadataDatabase& database) {
    processQNIBox(database);
    processOMXBox(database);
    processGeoTIFFBox(database);
    return QN_STS_SUCCESS;
}

// This and the other accessors that test m_source answer null, 0 or false without a source, which
// is also the state after initialize was given null.
const char* Jpeg2000ReaderManager::getSrcID() const {
    return m_source != nullptr ? m_source->getSrcID() : nullptr;
}

unsigned Jpeg2000ReaderManager::getNumMetaBoxes() const {
    return m_source != nullptr ? m_source->getNumMetaBoxes() : 0;
}

JPXBox* Jpeg2000ReaderManager::getMetaBox(unsigned i) const {
    return m_source != nullptr ? m_source->getMetaBox(i) : nullptr;
}

// Needs a source, unlike the accessors above. On success the caller owns the bytes and frees them
// with delete[], as processOMXBox does.
QNStatus Jpeg2000ReaderManager::readMetadataBox(const unsigned char* uuid, unsigned char*& bytes,
                                                unsigned int& length) {
    return m_source->readMetadataBox(uuid, bytes, length);
}

QNStatus Jpeg2000ReaderManager::readMetadataBox2(const unsigned char* uuid, QNIOStreamInf& out) {
    return m_source->readMetadataBox2(uuid, out);
}

// A source with no box family around it is a bare codestream, so at most one of isJPC and isJP2 is
// true.
bool Jpeg2000ReaderManager::isJPC() const {
    return m_source != nullptr && m_source->getFamily() == nullptr;
}

bool Jpeg2000ReaderManager::isJP2() const {
    return m_source != nullptr && m_source->getFamily() != nullptr &&
           m_source->getFamily()->isJP2();
}

bool Jpeg2000ReaderManager::isJP2Compatible() const {
    return m_source != nullptr && m_source->getFamily() != nullptr &&
           m_source->getFamily()->isJP2Compatible();
}

// The string lies inside m_gml and is valid only until clearGML.
const char* Jpeg2000ReaderManager::getRootInstanceString() const {
    if (!m_hasGML) return nullptr;
    return CSLFetchNameValue(m_gml->papszGMLMetadata, "gml.root-instance");
}

// Counts every name=value entry of the list, a root instance included; the same indices serve
// getSchemaLabel and getSchemaData.
int Jpeg2000ReaderManager::getNumEmbeddedSchemas() const {
    return m_hasGML ? CSLCount(m_gml->papszGMLMetadata) : 0;
}

// For an entry "a.xsd=<schema/>" this gives "a.xsd" and getSchemaData gives "<schema/>". GDAL
// allocates the label and m_schemaLabel keeps it, so the pointer lasts only until the next call
// that finds an entry.
const char* Jpeg2000ReaderManager::getSchemaLabel(unsigned i) {
    if (!m_hasGML || int(i) >= getNumEmbeddedSchemas()) return nullptr;
    char* label = nullptr;
    CPLParseNameValue(m_gml->papszGMLMetadata[i], &label);
    m_schemaLabel.reset(label);
    return label;
}

const char* Jpeg2000ReaderManager::getSchemaData(unsigned i) const {
    if (!m_hasGML || int(i) >= getNumEmbeddedSchemas()) return nullptr;
    return CPLParseNameValue(m_gml->papszGMLMetadata[i], nullptr);
}

// Drops all the source's metadata boxes, not just the GML, so pointers got from getMetaBox must
// not be used afterwards. Clearing m_hasGML keeps the accessors away from the null m_gml and stops
// later stages from taking the GML coordinate.
void Jpeg2000ReaderManager::clearGML() {
    m_gml.reset();
    if (m_source != nullptr) m_source->deleteMetaBoxes();
    m_hasGML = false;
}

}  // namespace Quenlo
