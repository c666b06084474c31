#pragma once

#include "QG3DecoderTool.h"

namespace Quenlo {

class QG3FilePlaneStoreClient;
class QG3FileSimplePlaneSource;

// The decoder tool of an image of a file container: opens the container's stream and its
// client's stream around each call of a read.
class QG3FileSimpleDecoderTool : public QG3DecoderTool {
public:
    // Null when memory runs out; reference counted, count 1.
    static QG3FileSimpleDecoderTool* create();

    // Makes the tool's own client; QN_STS_QG3_OUT_OF_MEMORY when none can be had.
    QNStatus initialize(QG3FileSimplePlaneSource& planeSource, int numThreads);
    QNStatus openStream();
    QNStatus closeStream();

protected:
    QG3FileSimpleDecoderTool() = default;

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;

private:
    template <typename F>
    QNStatus withStreams(F&& step);

    const QG3FileSimplePlaneSource* m_filePlaneSource = nullptr;
    QG3FilePlaneStoreClient* m_fileClient = nullptr;  // owned through the base
};

}  // namespace Quenlo
