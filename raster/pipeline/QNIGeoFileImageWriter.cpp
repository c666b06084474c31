/*
 * Manages where a writer's output goes and what is left on disk afterwards. A target is set first,
 * either a file or a borrowed stream, and choosing one drops the other. writeBegin opens a stream
 * for a file target if the writer can use one, writeEnd closes it and then adds the world file,
 * and deleteOutput undoes both. m_stream is what gets written to, while m_ownedStream is filled
 * only when this class opened the stream itself.
 */
#include "QNIGeoFileImageWriter.h"

#include "QNFileSpec.h"
#include "QNFileUtils.h"
#include "QNICoreStatus.h"
#include "QNIGeoCoord.h"
#include "QNIMakeNoThrow.h"
#include "QNIOStreamUtils.h"

namespace Quenlo {

QNIGeoFileImageWriter::QNIGeoFileImageWriter(bool streamCapable) : m_streamCapable(streamCapable) {}

QNIGeoFileImageWriter::~QNIGeoFileImageWriter() = default;

QNStatus QNIGeoFileImageWriter::setOutputFileSpec(const QNFileSpec& file) {
    m_stream = nullptr;
    m_ownedStream.reset();
    std::unique_ptr<QNFileSpec> copy(qniMakeNoThrow<QNFileSpec>(file));
    // A spec whose path could not be copied has none.
    if (copy != nullptr && copy->utf8() == nullptr && file.utf8() != nullptr) copy.reset();
    // After a failed copy this is null and the stream is already cleared, so the writer has no
    // target and a later writeBegin reports that.
    m_fileSpec = std::move(copy);
    return m_fileSpec ? QN_STS_SUCCESS : QN_STS_OUT_OF_MEMORY;
}

QNStatus QNIGeoFileImageWriter::setOutputFileSpec(const char* path) {
    return setOutputFileSpec(QNFileSpec(path));
}

QNStatus QNIGeoFileImageWriter::setOutputStream(QNIOStreamInf* stream) {
    // Checked before anything changes, so a refused stream leaves the earlier target in place.
    if (!m_streamCapable) return QN_STS_OPERATION_NOT_SUPPORTED;
    m_ownedStream.reset();
    m_stream = stream;
    // Without this, writeBegin would open the old file and replace the caller's stream.
    m_fileSpec.reset();
    return QN_STS_SUCCESS;
}

void QNIGeoFileImageWriter::setWriteWorldFile(bool write) { m_writeWorldFile = write; }

QNStatus QNIGeoFileImageWriter::writeBegin(const QNIScene& scene) {
    m_scene = scene;
    m_wroteWorldFile = false;
    // A file target: the writer opens its own stream.
    if (m_fileSpec != nullptr && m_streamCapable) {
        m_ownedStream.reset(QNIOStreamUtils::openFileStream(*m_fileSpec, "wb+"));
        m_stream = m_ownedStream.get();
        if (m_stream == nullptr) return QN_STS_ERROR_OPENING_OUTPUT_FILE;
    }
    if (m_stream == nullptr && m_fileSpec == nullptr) return QN_STS_OUTPUT_TARGET_NOT_SPECIFIED;
    return QN_STS_SUCCESS;
}

QNStatus QNIGeoFileImageWriter::writeEnd() {
    if (m_ownedStream != nullptr) {
        // The close's status is the write's: the stream is closed here, not by its owner.
        m_stream = nullptr;
        // Releasing ownership first means the deleteOutput call below finds no owned stream and
        // cannot close this one a second time.
        QNIOStreamInf* closing = m_ownedStream.release();
        const QNStatus status = QNIOStreamUtils::closeStream(closing);
        if (status != QN_STS_SUCCESS) {
            deleteOutput();
            return status;
        }
    }
    // A borrowed stream has no file name to derive a world file from, and without a source stage
    // there is no georeference, so both cases end in success.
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
    // The stream is closed before its file is deleted, since some platforms refuse to remove an
    // open file.
    if (m_ownedStream != nullptr) {
        m_ownedStream.reset();
        m_stream = nullptr;
    }
    // With a borrowed stream nothing is removed; what was written to it is left to the caller.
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
