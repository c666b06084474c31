/*
 * Opens a JPEG 2000 input in three layers: a stream source, a manager over it, and a codestream
 * reader that becomes this filter's input. Both initialize overloads set up the source and then
 * share initializeOver. Nearly everything else is handed to m_reader, with a neutral value or an
 * error status returned while there is no reader.
 */
#include "J2KImageReader.h"

#include <new>

#include "J2KStatus.h"
#include "JPCReader.h"
#include "Jpeg2000ReaderManager.h"
#include "Jpeg2000ReaderStreamSource.h"

namespace Quenlo {

J2KImageReader* J2KImageReader::create() { return new (std::nothrow) J2KImageReader(); }

// The order matters. The link to the input stage goes first, then the reader, then the manager
// that made it. m_source is a member and is destroyed after this body, so it still exists while
// the manager, which was given a bare pointer to it, is released.
J2KImageReader::~J2KImageReader() {
    releasePreviousStageNow();
    if (m_reader != nullptr) m_reader->release();
    if (m_manager != nullptr) m_manager->release();
}

// Needs a fresh object, since m_manager and m_reader are later assigned without releasing earlier
// values. What was made before a failure stays in the members for the destructor.
QNStatus J2KImageReader::initialize(const QNFileSpec& spec, bool persistent, float maxBitsPerPixel,
                                    bool useWorldFile) {
    m_source.reset(new (std::nothrow) Jpeg2000ReaderStreamSource());
    if (m_source == nullptr) return QN_STS_OUT_OF_MEMORY;
    const QNStatus status = m_source->initialize(spec, useWorldFile);
    if (status != QN_STS_SUCCESS) return status;
    return initializeOver(persistent, maxBitsPerPixel);
}

// The last argument is ignored; it only keeps the parameter list in line with the overload above.
QNStatus J2KImageReader::initialize(QNIOStreamInf& stream, bool persistent, float maxBitsPerPixel,
                                    bool) {
    m_source.reset(new (std::nothrow) Jpeg2000ReaderStreamSource());
    if (m_source == nullptr) return QN_STS_OUT_OF_MEMORY;
    const QNStatus status = m_source->initialize(stream, nullptr);
    if (status != QN_STS_SUCCESS) return status;
    return initializeOver(persistent, maxBitsPerPixel);
}

// Each step needs the one before it: the manager reads through m_source, the reader comes from the
// manager, and init makes the reader this filter's input. The first failing status is returned at
// once.
QNStatus J2KImageReader::initializeOver(bool persistent, float maxBitsPerPixel) {
    m_manager = Jpeg2000ReaderManager::create();
    if (m_manager == nullptr) return QN_STS_OUT_OF_MEMORY;
    QNStatus status = m_manager->initialize(m_source.get());
    if (status != QN_STS_SUCCESS) return status;
    status = m_manager->createImageStage(0, persistent, maxBitsPerPixel, m_reader);
    if (status != QN_STS_SUCCESS) return status;
    return init(m_reader);
}

// This getter and those below can be called before initialize has succeeded; they then answer 0 or
// false.
uint8_t J2KImageReader::getNumLevels() const { return m_reader ? m_reader->getLevels() : 0; }
bool J2KImageReader::getParameter_UsingYCbCr() const {
    return m_reader && m_reader->getParameter_UsingYCbCr();
}
QNStatus J2KImageReader::setParameter_Precision(unsigned precision) {
    // A setter cannot keep a value for later: without a reader it fails, so call it after
    // initialize.
    return m_reader ? m_reader->setParameter_Precision(precision) : QN_STS_J2K_INTERNAL_ERROR;
}
unsigned J2KImageReader::getParameter_Precision() const {
    return m_reader ? m_reader->getParameter_Precision() : 0;
}
unsigned J2KImageReader::getParameter_MinPrecision() const {
    return m_reader ? m_reader->getParameter_MinPrecision() : 0;
}
unsigned J2KImageReader::getParameter_MaxPrecision() const {
    return m_reader ? m_reader->getParameter_MaxPrecision() : 0;
}
unsigned J2KImageReader::getParameter_DefaultPrecision() const {
    return m_reader ? m_reader->getParameter_DefaultPrecision() : 0;
}
QNStatus J2KImageReader::setParameter_Layers(unsigned layers) {
    return m_reader ? m_reader->setParameter_Layers(layers) : QN_STS_J2K_INTERNAL_ERROR;
}
unsigned J2KImageReader::getParameter_Layers() const {
    return m_reader ? m_reader->getParameter_Layers() : 0;
}
unsigned J2KImageReader::getParameter_MinLayers() const {
    return m_reader ? m_reader->getParameter_MinLayers() : 0;
}
unsigned J2KImageReader::getParameter_MaxLayers() const {
    return m_reader ? m_reader->getParameter_MaxLayers() : 0;
}
unsigned J2KImageReader::getParameter_DefaultLayers() const {
    return m_reader ? m_reader->getParameter_DefaultLayers() : 0;
}
void J2KImageReader::getParameter_TileSize(int& width, int& height) const {
    // Cleared first so that the caller gets 0 by 0, not leftover values, when there is no reader.
    width = height = 0;
    if (m_reader) m_reader->getParameter_TileSize(width, height);
}
void J2KImageReader::getParameter_Precincts(const int*& widths, const int*& heights,
                                            int& count) const {
    widths = heights = nullptr;
    count = 0;
    if (m_reader) m_reader->getParameter_Precincts(widths, heights, count);
}
J2KProgressionOrder J2KImageReader::getParameter_ProgressionOrder() const {
    // LRCP is also the answer without a reader, so it does not by itself show that a file is open.
    return m_reader ? m_reader->getParameter_ProgressionOrder() : J2K_ORDER_LRCP;
}
void J2KImageReader::getParameter_CodeblockSize(int& width, int& height) const {
    width = height = 0;
    if (m_reader) m_reader->getParameter_CodeblockSize(width, height);
}
bool J2KImageReader::getParameter_Wavelet97() const {
    return m_reader && m_reader->getParameter_Wavelet97();
}
QNStatus J2KImageReader::writeProfile(const QNFileSpec& spec) const {
    return m_reader ? m_reader->writeProfile(spec) : QN_STS_J2K_INTERNAL_ERROR;
}

QNStatus J2KImageReader::readMetadataBox(const unsigned char* uuid, QNIOStreamInf& out) {
    // Tests m_source, not m_reader: metadata depends on the source alone and can be asked for even
    // if the codestream reader could not be made.
    return m_source ? m_source->readMetadataBox2(uuid, out) : QN_STS_J2K_UUID_NOT_FOUND;
}

uint32_t J2KImageReader::getModifications(const QNIScene& scene) const {
    // The scene is passed on unchanged, so it is in the reader's own coordinates.
    return m_reader ? m_reader->getModifications(scene) : 0;
}

int64_t J2KImageReader::getEncodingCost(const QNIScene& scene) const {
    return m_reader ? m_reader->getEncodingCost(scene) : 0;
}

}  // namespace Quenlo
