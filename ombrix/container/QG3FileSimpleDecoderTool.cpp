/*
 * Wraps the base decoder's steps so that the streams they need are open while they run. initialize
 * obtains a separate store client for this tool and hands it to the base, and it must succeed
 * before any stream call. decodeBegin and decodeStrip both go through withStreams, which opens the
 * container's stream and then the client's, runs the step and closes them.
 */
#include "QG3FileSimpleDecoderTool.h"

#include <new>

#include "QG3FilePlaneStoreClient.h"
#include "QG3FileSimpleContainer.h"
#include "QG3FileSimpleImageSource.h"
#include "QG3FileSimplePlaneSource.h"
#include "QG3Status.h"

namespace Quenlo {

QG3FileSimpleDecoderTool* QG3FileSimpleDecoderTool::create() {
    return new (std::nothrow) QG3FileSimpleDecoderTool;
}

QNStatus QG3FileSimpleDecoderTool::initialize(QG3FileSimplePlaneSource& planeSource,
                                              int numThreads) {
    m_filePlaneSource = &planeSource;
    m_fileClient = planeSource.createFilePlaneStoreClient();
    if (!m_fileClient) return QN_STS_QG3_OUT_OF_MEMORY;
    return init(&planeSource, m_fileClient, numThreads);
}

QNStatus QG3FileSimpleDecoderTool::openStream() {
    if (!m_filePlaneSource || !m_fileClient) return QN_STS_QG3_BAD_CONTEXT;
    const QNStatus status =
        m_filePlaneSource->getFileSimpleImageSource().getFileContainer().openStream();
    if (status != QN_STS_SUCCESS) return status;
    return m_fileClient->openStream();
}

QNStatus QG3FileSimpleDecoderTool::closeStream() {
    if (!m_filePlaneSource || !m_fileClient) return QN_STS_QG3_BAD_CONTEXT;
    const QNStatus status =
        m_filePlaneSource->getFileSimpleImageSource().getFileContainer().closeStream();
    if (status != QN_STS_SUCCESS) return status;
    return m_fileClient->closeStream();
}

template <typename F>
QNStatus QG3FileSimpleDecoderTool::withStreams(F&& step) {
    QNStatus status = openStream();
    if (status != QN_STS_SUCCESS) return status;
    // The step runs only with both streams open. Its error takes precedence over a close error,
    // which is reported only when the step succeeded.
    status = step();
    const QNStatus closed = closeStream();
    return status != QN_STS_SUCCESS ? status : closed;
}

QNStatus QG3FileSimpleDecoderTool::decodeBegin(const QNIPixel& pixel, const QNIScene& scene) {
    // The qualified name is needed: a plain decodeBegin would dispatch back to this override and
    // recurse.
    return withStreams([&] { return QG3DecoderTool::decodeBegin(pixel, scene); });
}

QNStatus QG3FileSimpleDecoderTool::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    // Each strip brackets the streams anew, so one begin and three strips make four open and close
    // rounds.
    return withStreams([&] { return QG3DecoderTool::decodeStrip(buffer, stripScene); });
}

}  // namespace Quenlo
