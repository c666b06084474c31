#pragma once

#include <memory>

#include "QNIImageWriter.h"
#include "QNIOStreamUtils.h"
#include "QNIScene.h"

namespace Quenlo {

class QNFileSpec;
class QNIOStreamInf;

// A writer whose output is a file it opens, closes and removes after a failure, or a caller's
// stream, with an optional world file beside an output file.
class QNIGeoFileImageWriter : public QNIImageWriter {
public:
    // streamCapable: the writer can write through a QNIOStreamInf.
    explicit QNIGeoFileImageWriter(bool streamCapable);
    ~QNIGeoFileImageWriter() override;

    // Output to a file this writer opens itself; a caller's stream is forgotten, not closed.
    virtual QNStatus setOutputFileSpec(const QNFileSpec& file);
    virtual QNStatus setOutputFileSpec(const char* path);
    // Output to a borrowed stream (the caller opens, closes and frees it);
    // QN_STS_OPERATION_NOT_SUPPORTED when the writer cannot write to streams.
    virtual QNStatus setOutputStream(QNIOStreamInf* stream);
    virtual void setWriteWorldFile(bool write);

    QNIOStreamInf* getStream() const { return m_stream; }
    const QNFileSpec* getFileSpec() const { return m_fileSpec.get(); }

    // Opens an own output file ("wb+"): QN_STS_OUTPUT_TARGET_NOT_SPECIFIED without a target,
    // QN_STS_ERROR_OPENING_OUTPUT_FILE when it cannot be opened.
    QNStatus writeBegin(const QNIScene& scene) override;
    // Closes an own output file (deleting it when that fails) and writes the world file.
    QNStatus writeEnd() override;
    // Removes an own output file and the world file this write put beside it.
    QNStatus deleteOutput() override;

private:
    bool m_streamCapable;
    std::unique_ptr<QNFileSpec> m_fileSpec;  // the target when it is a file
    QNIOStreamInf* m_stream = nullptr;
    QNIOStreamPtr m_ownedStream;  // m_stream while a file target is open
    bool m_writeWorldFile = false;
    // Set once this write has put a world file beside the output, so a failed write removes it.
    bool m_wroteWorldFile = false;
    QNIScene m_scene;
};

}  // namespace Quenlo
