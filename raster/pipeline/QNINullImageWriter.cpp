/*
 * Accepts strips without reading their buffers and adds up strips and pixels, which writeBegin
 * sets back to zero for each new write.
 */
#include "QNINullImageWriter.h"

#include <new>

#include "QNISceneBuffer.h"

namespace Quenlo {

QNINullImageWriter* QNINullImageWriter::create() { return new (std::nothrow) QNINullImageWriter(); }

QNINullImageWriter::QNINullImageWriter() = default;

QNStatus QNINullImageWriter::writeBegin(const QNIScene&) {
    m_numStrips = 0;
    m_numPixels = 0;
    return QN_STS_SUCCESS;
}

QNStatus QNINullImageWriter::writeStrip(QNISceneBuffer&, const QNIScene& stripScene) {
    ++m_numStrips;
    // Widened before multiplying, since a strip of 65536 by 65536 pixels exceeds 32 bits.
    m_numPixels += uint64_t(stripScene.getNumCols()) * stripScene.getNumRows();
    return QN_STS_SUCCESS;
}

QNStatus QNINullImageWriter::writeEnd() { return QN_STS_SUCCESS; }

QNStatus QNINullImageWriter::deleteOutput() { return QN_STS_SUCCESS; }

}  // namespace Quenlo
