#pragma once

#include <memory>

#include "QNIImageFilter.h"
#include "QNIOverridePixelProps.h"

namespace Quenlo {

// Drops the alpha band of its previous stage: the colour bands are published alone and every
// pixel whose alpha lies below half the alpha range takes the no-data value (0 without one).
// Over a stage without alpha it passes every read through unchanged.
class QNIAlphaMaskFilter : public QNIOverridePixelProps<QNIImageFilter> {
public:
    static QNIAlphaMaskFilter* create();
    ~QNIAlphaMaskFilter() override;

    // `replacement`, when given, becomes both the background and the no-data pixel.
    QNStatus initialize(QNIImageStage* stage, const QNIPixel* replacement = nullptr);

    uint32_t getModifications(const QNIScene& scene) const override;

    // Inserts a filter when `wanted` has no alpha band and the stage has one.
    static QNStatus push(QNIImageStage*& stage, const QNIPixel& wanted,
                         const QNIPixel* replacement = nullptr);

protected:
    QNIAlphaMaskFilter() = default;

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;

private:
    bool m_hasAlpha = false;
    double m_alphaCut = 1.0;
    // The read's pixel of the previous stage: the requested bands and the alpha band.
    std::unique_ptr<QNIPixel> m_readPixel;
};

}  // namespace Quenlo
