#pragma once

#include <cstdint>

#include "QNIImageWriter.h"

namespace Quenlo {

// A writer that pulls every strip of its source and keeps nothing but counts: for tests and
// benchmarks of the pipeline itself.
class QNINullImageWriter : public QNIImageWriter {
public:
    static QNINullImageWriter* create();

    QNStatus initialize(QNIImageStage* source) { return init(source); }

    QNStatus writeBegin(const QNIScene& scene) override;
    QNStatus writeStrip(QNISceneBuffer& stripBuffer, const QNIScene& stripScene) override;
    QNStatus writeEnd() override;
    QNStatus deleteOutput() override;

    // Of the last write.
    uint32_t getNumStripsWritten() const { return m_numStrips; }
    uint64_t getNumPixelsWritten() const { return m_numPixels; }

protected:
    QNINullImageWriter();

private:
    uint32_t m_numStrips = 0;
    uint64_t m_numPixels = 0;
};

}  // namespace Quenlo
