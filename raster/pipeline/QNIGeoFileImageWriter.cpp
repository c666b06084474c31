#include "QNIGeoFileImageWriter.h"

#include "QNFileSpec.h"
#include "QNFileUtils.h"
#include "QNICoreStatus.h"
#include "QNIGeoCoord.h"
#include "QNIMakeNoThrow.h"
#include "QNIOStreamUtils.h"

namespace Quenlo {

QNIGeoFileImageWriter::QNIGeoFileImageWriter(bool streamCapable) : m_streamCapable(streamCapable) {}

QNIGeoFileImageWriter::~QNIGeoFileImageWriter() {
    delete m_fileSpec;
    if (m_ownStream && m_stream != nullptr) QNIOStreamUtils::closeStream(m_stream);
}

QNStatus QNIGeoFileImageWriter::setOutputFileSpec(const QNFileSpec& file) {
    m_stream = nullptr;
    m_ownStream = true;
    QNFileSpec* copy = qniMakeNoThrow<QNFileSpec>(file);
    // A spec whose path could not be copied has none.
    if (copy != nullptr && copy->utf8() == nullptr && file.utf8() != nullptr) {
        delete copy;
        copy = nullptr;
    }
    delete m_fileSpec;
    m_fileSpec = copy;
    return copy ? QN_STS_SUCCESS : QN_STS_OUT_OF_MEMORY;
}

QNStatus QNIGeoFileImageWriter::setOutputFileSpec(const char* path) {
    return setOutputFileSpec(QNFileSpec(path));
}

QNStatus QNIGeoFileImageWriter::setOutputStream(QNIOStreamInf* stream) {
    if (!m_streamCapable) return QN_STS_OPERATION_NOT_SUPPORTED;
    m_stream = stream;
    m_ownStream = false;
    delete m_fileSpec;
    m_fileSpec = nullptr;
    return QN_STS_SUCCESS;
}

void QNIGeoFileImageWriter::setWriteWorldFile(bool write) { m_writeWorldFile = write; }

QNStatus QNIGeoFileImageWriter::writeBegin(const QNIScene& scene) {
    m_scene = scene;
    m_wroteWorldFile = false;
    if (m_ownStream && m_streamCapable) {
        if (m_fileSpec == nullptr) return QN_STS_OUTPUT_TARGET_NOT_SPECIFIED;
        m_stream = QNIOStreamUtils::openFileStream(*m_fileSpec, "wb+");
        if (m_stream == nullptr) return QN_STS_ERROR_OPENING_OUTPUT_FILE;
    }
    if (m_stream == nullptr && m_fileSpec == nullptr) return QN_STS_OUTPUT_TARGET_NOT_SPECIFIED;
    return QN_STS_SUCCESS;
}

QNStatus QNIGeoFileImageWriter::writeEnd() {
    if (m_ownStream && m_stream != nullptr) {
        const QNStatus status = QNIOStreamUtils::closeStream(m_stream);
        if (status != QN_STS_SUCCESS) {
            deleteOutput();
            return status;
        }
    }
    if (m_writeWorldFile && m_fileSpec != nullptr && getSourceImageStage() != nullptr) {
        try {
            const QNIGeoCoord geo =
                getSourceImageStage()->getGeoCoord().getGeoCoordForScene(m_scene);
            const QNStatus status = geo.writeWorldFile(*m_fileSpec, true);
            m_wroteWorldFile = status == QN_STS_SUCCESS;
            return status;
        } catch (const QNUtilException& e) {
            return e.status;
        }
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIGeoFileImageWriter::deleteOutput() {
    if (m_ownStream && m_stream != nullptr) QNIOStreamUtils::closeStream(m_stream);
    if (m_fileSpec == nullptr) return QN_STS_SUCCESS;
    QNFileUtils::deleteFile(*m_fileSpec);
    char ext[4];
    if (m_wroteWorldFile &&
        QNIGeoCoord::getWorldFileExtension(*m_fileSpec, ext) == QN_STS_SUCCESS) {
        QNFileUtils::deleteFile(m_fileSpec->replaceSuffix(ext));
    }
    m_wroteWorldFile = false;
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
