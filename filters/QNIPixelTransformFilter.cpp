/*
 * Passes strips from the previous stage through an owned kernel, or straight on when none is set.
 * decodeBegin picks one of two paths by the kernel's padding: without padding, decodeStrip reads
 * into the caller's buffer and the kernel works there; with padding, the padded buffer does the
 * reading and the kernel writes from it into the caller's buffer. decodeEnd closes what was
 * opened, guided by m_kernelBegun, m_previousBegun and m_paddedBuffer.
 */
#include "QNIPixelTransformFilter.h"

#include <new>

#include "QNICoreStatus.h"
#include "QNIMaskSource.h"
#include "QNIModificationFlags.h"

namespace Quenlo {

QNIPixelTransformFilter* QNIPixelTransformFilter::create() {
    return new (std::nothrow) QNIPixelTransformFilter();
}

// The padded buffer's traits point at the kernel without owning it, so the buffer goes first.
QNIPixelTransformFilter::~QNIPixelTransformFilter() {
    m_paddedBuffer.reset();
    if (m_seamMask) m_seamMask->release();
}

QNStatus QNIPixelTransformFilter::initialize(QNIImageStage* previous,
                                             QNIPixelTransformKernel* kernel) {
    m_kernel.reset(kernel);
    if (!previous) return QN_STS_BAD_PARAMETER;
    switch (previous->getDataType()) {
        case QNIDataType::UINT8:
        case QNIDataType::SINT8:
        case QNIDataType::UINT16:
        case QNIDataType::SINT16:
            break;
        default:
            return QN_STS_UNSUPPORTED_DATATYPE;
    }
    QNStatus status = init(previous);
    if (status == QN_STS_SUCCESS) status = setPixelProps(previous->getPixelProps());
    if (status == QN_STS_SUCCESS) status = setBackgroundPixel(previous->getBackgroundPixel());
    if (status == QN_STS_SUCCESS) status = setNoDataPixel(previous->getNoDataPixel());
    return status;
}

QNStatus QNIPixelTransformFilter::setKernel(QNIPixelTransformKernel* kernel, bool keepIdentity) {
    // Setting the kernel already held has to stop here, or the reset below would delete it and
    // leave a dangling pointer.
    if (kernel == m_kernel.get()) return QN_STS_SUCCESS;
    m_kernel.reset();
    if (kernel && (keepIdentity || !kernel->isIdentityTransform())) {
        m_kernel.reset(kernel);
    } else {
        delete kernel;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIPixelTransformFilter::setSeamMask(QNIMaskSource* mask) {
    // Without this test, releasing a mask whose last reference is held here would destroy it
    // before it could be retained again.
    if (mask == m_seamMask) return QN_STS_SUCCESS;
    if (m_seamMask) m_seamMask->release();
    m_seamMask = mask;
    if (m_seamMask) m_seamMask->retain();
    return QN_STS_SUCCESS;
}

uint32_t QNIPixelTransformFilter::getModifications(const QNIScene& scene) const {
    uint32_t bits = getPreviousStage()->getModifications(scene);
    // An identity kernel kept through keepIdentity still runs but adds no bit.
    if (m_kernel && !m_kernel->isIdentityTransform()) bits |= QNI_MOD_ALTERED_COLOR;
    return bits;
}

QNStatus QNIPixelTransformFilter::decodeBegin(const QNIPixel& pixel, const QNIScene& scene) {
    m_paddedBuffer.reset();
    m_previousBegun = false;
    m_kernelBegun = false;
    QNIImageStage* previous = getPreviousStage();
    if (!m_kernel) {
        const QNStatus status = previous->readBegin(pixel, scene);
        m_previousBegun = status == QN_STS_SUCCESS;
        return status;
    }
    const QNIGeomDim<int32_t> padding = m_kernel->getPadding();
    QNStatus status = m_kernel->begin(previous, scene, pixel);
    if (status != QN_STS_SUCCESS) return status;
    m_kernelBegun = true;
    if (padding.width == 0 && padding.height == 0) {
        status = previous->readBegin(pixel, scene);
        m_previousBegun = status == QN_STS_SUCCESS;
    } else {
        // m_previousBegun stays false on this path, as the padded buffer tracks its own streaming
        // read and ends it itself.
        m_paddedBuffer.reset(new (std::nothrow) QNIPaddedBuffer<PaddedBuffer>(m_kernel.get()));
        if (!m_paddedBuffer) {
            status = QN_STS_OUT_OF_MEMORY;
        } else {
            status = m_paddedBuffer->init(pixel, previous, scene);
            if (status != QN_STS_SUCCESS) m_paddedBuffer.reset();
        }
    }
    // The kernel began before the read, so a failed read has to end it here; clearing the flag
    // keeps decodeEnd from ending it a second time.
    if (status != QN_STS_SUCCESS) {
        m_kernel->end();
        m_kernelBegun = false;
    }
    return status;
}

QNStatus QNIPixelTransformFilter::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    QNIImageStage* previous = getPreviousStage();
    if (!m_kernelBegun) return previous->readStrip(buffer, stripScene);
    const QNIPixelTransformKernel::Rect strip = stripScene.getRect();
    if (!m_paddedBuffer) {
        const QNStatus status = previous->readStrip(buffer, stripScene);
        if (status != QN_STS_SUCCESS) return status;
        m_kernel->apply(strip, buffer, strip, buffer);
        return QN_STS_SUCCESS;
    }
    QNStatus status = m_paddedBuffer->load(previous, stripScene);
    if (status != QN_STS_SUCCESS) return status;
    const QNISceneBuffer& padded = *m_paddedBuffer->getBuffer();
    m_kernel->apply(m_paddedBuffer->getBufferRect(), padded, strip, buffer);
    // On this path the previous stage never fills the caller's buffer, so alpha has to be copied
    // over separately. With a padding of 2 the strip's own pixels start at column 2, row 2 of the
    // padded buffer, and the window skips the border accordingly.
    if (buffer.getPixelProps().hasAlphaBand()) {
        const QNIGeomDim<int32_t> pad = m_kernel->getPadding();
        const uint16_t alpha = buffer.getPixelProps().getNumBandsWithoutAlpha();
        QNISceneBuffer window;
        status = window.initialize(padded, uint32_t(pad.width), uint32_t(pad.height),
                                   stripScene.getNumCols(), stripScene.getNumRows());
        if (status == QN_STS_SUCCESS) status = buffer.importDataBand(alpha, window, alpha);
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIPixelTransformFilter::decodeEnd() {
    if (m_kernelBegun) m_kernel->end();
    m_kernelBegun = false;
    return endPaddedRead(m_paddedBuffer, m_previousBegun, getPreviousStage());
}

}  // namespace Quenlo
