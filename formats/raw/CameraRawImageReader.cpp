/*
 * Serves an already developed raw image to the reader framework. initialize takes a counted state
 * from the file cache, has it develop the file and copies the pixel layout and size into the base
 * class. Only then is m_developed set, on which the metadata, memory and decodeBegin calls depend.
 * Decoding does no raw work: a strip is copied out of the shared image. The destructor gives the
 * state back.
 */
#include "CameraRawImageReader.h"

#include <cstring>
#include <new>

#include "CameraRawFileCache.h"
#include "CameraRawState.h"
#include "QNIExifMetadata.h"
#include "QNIOStreamUtils.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "QNUtilException.h"

namespace Quenlo {

CameraRawImageReader* CameraRawImageReader::create() {
    return new (std::nothrow) CameraRawImageReader();
}

CameraRawImageReader::CameraRawImageReader() : QNIImageReader(false) {}

CameraRawImageReader::~CameraRawImageReader() { CameraRawFileCache::instance().dealloc(m_state); }

const char* CameraRawImageReader::getSourceName() const {
    return m_state && m_state->spec().utf8() ? m_state->spec().utf8() : "";
}

QNStatus CameraRawImageReader::initialize(const QNFileSpec& spec) {
    QNStatus status = init(nullptr);
    if (status) return status;
    // A reader takes one state in its life, even if developing it failed: a second alloc would
    // overwrite m_state, and the first count would never be given back.
    if (m_state) return QN_STS_BAD_CONTEXT;
    m_state = CameraRawFileCache::instance().alloc(spec);
    if (!m_state) return QN_STS_OUT_OF_MEMORY;
    // A refusal of the file names it.
    if ((status = m_state->init())) return withContext(status);
    const QNISceneBuffer& image = m_state->image();
    if ((status = setPixelProps(image.getPixelProps())) ||
        (status = setDimensions(image.getNumCols(), image.getNumRows())) ||
        (status = setDefaultGeoCoord(*this))) {
        return status;
    }
    // Set last, so a reader whose setup stopped part-way offers no blobs and refuses to decode,
    // while m_state stays for the destructor to release.
    m_developed = true;
    return QN_STS_SUCCESS;
}

uint64_t CameraRawImageReader::getMemoryUsage() const {
    if (!m_developed) return 0;
    const QNISceneBuffer& image = m_state->image();
    return m_state->xmp().size() + image.getNumPixels() * image.getPixelProps().getNumBytes();
}

QNStatus CameraRawImageReader::getMetadataBlob(const char* type, QNIOStreamPtr& stream) const {
    stream = nullptr;
    if (!type || !m_developed) return QN_STS_SUCCESS;
    if (std::strcmp(type, "xmp") == 0) {
        if (m_state->xmp().empty()) return QN_STS_SUCCESS;
        return QNIOStreamUtils::wrapInMemoryStream(stream, m_state->xmp().data(),
                                                   m_state->xmp().size());
    }
    if (std::strcmp(type, "exif") != 0) return QN_STS_SUCCESS;
    QNIExifMetadata exif;
    try {
        // A directory that does not load counts as no EXIF: success with a null stream. An
        // exception's status is passed on instead.
        if (exif.load(m_state->ifd()) != QN_STS_SUCCESS) return QN_STS_SUCCESS;
    } catch (const QNUtilException& e) {
        return e.status;
    }
    return exif.saveToNewStream(stream);
}

bool CameraRawImageReader::hasMetadataBlob(const char* type) const {
    if (!type || !m_developed) return false;
    if (std::strcmp(type, "xmp") == 0) return !m_state->xmp().empty();
    return std::strcmp(type, "exif") == 0 && m_state->ifd().getNumEntries() > 0;
}

QNStatus CameraRawImageReader::decodeBegin(const QNIPixel&, const QNIScene&) {
    return m_developed ? QN_STS_SUCCESS : QN_STS_BAD_CONTEXT;
}

QNStatus CameraRawImageReader::decodeEnd() { return QN_STS_SUCCESS; }

QNStatus CameraRawImageReader::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    // Needs a successful decodeBegin first, since m_state is not tested here.
    const QNISceneBuffer& image = m_state->image();
    const int64_t col = stripScene.getUpperLeftCol(), row = stripScene.getUpperLeftRow();
    if (col < 0 || row < 0 || col >= image.getNumCols() || row >= image.getNumRows()) {
        return QN_STS_BAD_PARAMETER;
    }
    // Clips a strip that overhangs the edge: in an image 4000 columns wide, 512 columns from
    // column 3840 become 160. The check above keeps the difference at 1 or more.
    const uint32_t cols =
        std::min<uint32_t>(stripScene.getNumCols(), image.getNumCols() - uint32_t(col));
    const uint32_t rows =
        std::min<uint32_t>(stripScene.getNumRows(), image.getNumRows() - uint32_t(row));
    QNISceneBuffer window(image, uint32_t(col), uint32_t(row), cols, rows);
    return buffer.importData(window);
}

}  // namespace Quenlo
