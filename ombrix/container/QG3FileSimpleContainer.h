#pragma once

#include <cstdint>

#include "QG3Container.h"
#include "QNIOStreamInf.h"

namespace Quenlo {

// A container over a caller's stream, kept open for its lifetime or opened and closed around
// each use. Plane data and embedded QG2 files are read through clones of the stream, never
// through the container's own.
class QG3FileSimpleContainer : public QG3Container {
public:
    // The stream is borrowed and must outlive the container.
    QG3FileSimpleContainer(QNIOStreamInf& stream, bool keepOpen)
        : m_stream(stream), m_keepOpen(keepOpen) {}

    QNStatus initialize() override;
    const char* getSourceName() const override { return m_stream.getID(); }

    QNStatus openStream() const;
    QNStatus closeStream() const;
    // A new stream over the same source, owned by the caller; null on failure.
    QNIOStreamInf* cloneStream() const;
    // A window on the embedded QG2 file of an image, owned by the caller; QN_STS_QG3_CORRUPT
    // when the image has none.
    QNStatus createQG2DataStream(uint32_t imageNumber, QNIOStreamInf*& out) const;

    bool getKeepOpen() const { return m_keepOpen; }
    QNIOStreamInf& getStream() const { return m_stream; }

protected:
    QNStatus initializeLoadImage() override;

private:
    QNIOStreamInf& m_stream;
    bool m_keepOpen;
    int64_t m_position = 0;
};

}  // namespace Quenlo
