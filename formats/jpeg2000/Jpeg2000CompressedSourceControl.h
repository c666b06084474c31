#pragma once

#include <cstdint>

#include "QNStatus.h"

namespace Quenlo {

class QNIOStreamInf;

// Opens the image's stream around each access and closes it after, at the position it was left,
// so that an open image holds no open file between operations.
class Jpeg2000CompressedSourceControl {
public:
    Jpeg2000CompressedSourceControl(QNIOStreamInf* stream, bool keepOpen)
        : m_stream(stream), m_keepOpen(keepOpen) {}
    virtual ~Jpeg2000CompressedSourceControl() = default;

    // The stream's length, asked once; below 0 when it cannot be had.
    virtual int64_t getLength();
    virtual QNStatus tempOpen();
    virtual QNStatus tempClose();
    virtual bool keepOpen() const { return m_keepOpen; }

private:
    QNIOStreamInf* m_stream;
    uint64_t m_savedPos = 0;
    int64_t m_length = -1;
    bool m_keepOpen;
};

}  // namespace Quenlo
