#pragma once

#include <cstdint>
#include <memory>

#include "QNIGeomDim.h"
#include "QNIImageFilter.h"
#include "QNIOverridePixelProps.h"
#include "QNIPaddedBuffer.h"
#include "QNIPixelTransformKernel.h"

namespace Quenlo {

class QNIMaskSource;

// Runs one pixel-transform kernel over every strip that passes. Kernels without padding work
// in place on the caller's buffer; kernels with padding read from a padded buffer whose border
// outside the image replicates the image's edge pixels. An alpha band passes unchanged. Only
// 8- and 16-bit integer stages are served. The filter owns its kernel.
class QNIPixelTransformFilter : public QNIOverridePixelProps<QNIImageFilter> {
public:
    // Traits of the padded buffer: the kernel's padding, edges replicated.
    struct PaddedBuffer {
        static constexpr bool ReplicateEdges = true;
        explicit PaddedBuffer(const QNIPixelTransformKernel* k) : kernel(k) {}
        QNIGeomDim<int32_t> getPadding() const { return kernel->getPadding(); }
        const QNIPixelTransformKernel* kernel;
    };

    static QNIPixelTransformFilter* create();
    ~QNIPixelTransformFilter() override;

    // Takes the kernel over first (also when the call fails); 50001 for a stage whose data
    // type is not UINT8, SINT8, UINT16 or SINT16. An identity kernel stays in place.
    QNStatus initialize(QNIImageStage* previous, QNIPixelTransformKernel* kernel);
    // Replaces the kernel; an identity kernel is kept only with keepIdentity, else deleted.
    QNStatus setKernel(QNIPixelTransformKernel* kernel, bool keepIdentity);
    QNIPixelTransformKernel* getKernel() const { return m_kernel.get(); }
    // The mask published downstream instead of the previous stage's (retained; null allowed).
    QNStatus setSeamMask(QNIMaskSource* mask);

    QNIMaskSource* getMask() const override { return m_seamMask; }
    // Adds "ALTERED-COLOR" when a kernel that changes pixels is set.
    uint32_t getModifications(const QNIScene& scene) const override;

protected:
    QNIPixelTransformFilter() = default;

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

private:
    std::unique_ptr<QNIPixelTransformKernel> m_kernel;
    std::unique_ptr<QNIPaddedBuffer<PaddedBuffer>> m_paddedBuffer;
    QNIMaskSource* m_seamMask = nullptr;
    // Whether the read under way began a read of the previous stage itself.
    bool m_previousBegun = false;
    bool m_kernelBegun = false;
};

}  // namespace Quenlo
