/*
 * Manages one growable buffer per band together with an array of their addresses in the form
 * QNISceneBuffer takes. safeResize derives the byte sizes from the pixel's sample widths and
 * refreshes that array, so addresses must be fetched again after it.
 */
#include "QNIReusableBSQBuffer.h"

#include <new>

#include "QNReusableBuffer.h"
#include "QNUtilException.h"

namespace Quenlo {

QNIReusableBSQBuffer::QNIReusableBSQBuffer(const QNIPixel& pixel) {
    m_pixel = new (std::nothrow) QNIPixel(pixel);
    m_numBands = m_pixel ? m_pixel->getNumBands() : 0;
    if (m_pixel) m_buffers = new (std::nothrow) QNReusableBuffer[m_numBands ? m_numBands : 1];
    if (m_buffers) m_data = new (std::nothrow) void*[m_numBands ? m_numBands : 1]();
    // A failure at an earlier step leaves m_data null as well, so one test covers all three. The
    // destructor does not run when a constructor throws, hence the deletes here.
    if (!m_data) {
        delete[] m_buffers;
        delete m_pixel;
        throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    }
}

QNIReusableBSQBuffer::~QNIReusableBSQBuffer() {
    delete m_pixel;
    delete[] m_buffers;
    delete[] m_data;
}

bool QNIReusableBSQBuffer::safeResize(uint64_t numSamples) {
    m_didRealloc = false;
    bool all = true;
    for (uint16_t b = 0; b < m_numBands; ++b) {
        uint64_t bytes;
        const uint32_t width = m_pixel->getSample(b).getNumBytes();
        // A size that does not fit 64 bits is refused, never wrapped.
        if (__builtin_mul_overflow(numSamples, uint64_t(width), &bytes)) {
            // The loop goes on after a refusal, so later bands are still resized.
            all = false;
        } else {
            if (!m_buffers[b].safeResize(bytes)) all = false;
            m_didRealloc = m_didRealloc || m_buffers[b].didRealloc();
        }
        m_data[b] = m_buffers[b].data();
    }
    return all;
}

void* QNIReusableBSQBuffer::getBandData(uint16_t band) const {
    return band < m_numBands ? m_buffers[band].data() : nullptr;
}

void QNIReusableBSQBuffer::memset(uint8_t byte) {
    for (uint16_t b = 0; b < m_numBands; ++b) m_buffers[b].memset(byte);
}

}  // namespace Quenlo
