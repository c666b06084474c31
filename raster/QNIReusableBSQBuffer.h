#pragma once

#include <cstdint>

#include "QNIPixel.h"

namespace Quenlo {

class QNReusableBuffer;

// Per-band memory that keeps its storage from strip to strip: it grows only when a request is
// larger than every one before it. The planes suit the data argument of QNISceneBuffer.
class QNIReusableBSQBuffer {
public:
    // Throws QNUtilException(8) when memory cannot be had.
    explicit QNIReusableBSQBuffer(const QNIPixel& pixel);
    QNIReusableBSQBuffer(const QNIReusableBSQBuffer&) = delete;
    QNIReusableBSQBuffer& operator=(const QNIReusableBSQBuffer&) = delete;
    ~QNIReusableBSQBuffer();

    // Sizes every band to numSamples samples; true when every band holds memory afterwards.
    bool safeResize(uint64_t numSamples);
    bool didRealloc() const { return m_didRealloc; }
    void* const* getData() const { return m_data; }
    void* getBandData(uint16_t band) const;
    // Fills the size asked for at the last safeResize.
    void memset(uint8_t byte);

private:
    QNReusableBuffer* m_buffers = nullptr;
    QNIPixel* m_pixel = nullptr;
    uint16_t m_numBands = 0;
    void** m_data = nullptr;
    bool m_didRealloc = false;
};

}  // namespace Quenlo
