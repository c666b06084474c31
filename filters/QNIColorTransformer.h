#pragma once

#include <memory>

#include "QNIImageFilter.h"
#include "QNIOverrideMetadata.h"
#include "QNIOverridePixelProps.h"

namespace Quenlo {

// Converts the colour bands of its previous stage into another colour space by fixed formulas
// (gray to RGB or CMYK, RGB to gray or CMYK, CMYK to gray, RGB or RGBK) on 8- and 16-bit
// samples, whose results are clamped into their type, and on floating-point samples in 0 to 1,
// not rounded. Bands after the colour bands (alpha first) pass through in order. The previous
// stage's ICC profile no longer describes the pixels and is dropped.
class QNIColorTransformer : public QNIOverrideMetadata<QNIOverridePixelProps<QNIImageFilter>> {
public:
    // How CMYK becomes RGB: the blend of the two ink formulas, which makes full black ink a dark
    // gray (64 of 255), or the product of each ink's remaining light with K's, (1 - C)(1 - K),
    // which keeps black black and inverts the usual RGB-to-CMYK conversion.
    enum class CMYKToRGB { Blend, InkProduct };

    static QNIColorTransformer* create();
    ~QNIColorTransformer() override;

    static bool isSupportedTransform(const QNIPixel& src, const QNIPixel& dst);
    // 50202 when the pair is not supported.
    QNStatus initialize(QNIImageStage* stage, const QNIPixel& wanted,
                        CMYKToRGB rule = CMYKToRGB::Blend);

    // `out` carries the destination pixel properties.
    static QNStatus transformPixel(QNIPixel& out, const QNIPixel& in,
                                   CMYKToRGB rule = CMYKToRGB::Blend);
    // Every pixel of `src` into `dst` (same size), further bands copied: 0, 50201 or 50202.
    // Throws QNUtilException when the row tables cannot be had.
    static QNStatus transformBuffer(QNISceneBuffer& dst, const QNISceneBuffer& src);

    // Inserts a converter when the colour spaces differ and the pair is supported; an
    // unsupported pair inserts nothing and returns 0.
    static QNStatus push(QNIImageStage*& stage, const QNIPixel& wanted,
                         CMYKToRGB rule = CMYKToRGB::Blend);
    // The same for a colour space, the stage's alpha band kept.
    static QNStatus push(QNIImageStage*& stage, QNIColorSpace colorSpace,
                         CMYKToRGB rule = CMYKToRGB::Blend);

    uint32_t getModifications(const QNIScene& scene) const override;
    QNStatus getMetadataBlob(const char* type, QNIOStreamPtr& stream) const override;
    bool hasMetadataBlob(const char* type) const override;

protected:
    QNIColorTransformer() = default;

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

private:
    // transformBuffer with the colour spaces given, as band selections may not carry them.
    static QNStatus transformBands(QNISceneBuffer& dst, QNIColorSpace dstSpace,
                                   const QNISceneBuffer& src, QNIColorSpace srcSpace,
                                   CMYKToRGB rule);
    QNStatus setUpRange(const QNIImageStage& stage);

    std::unique_ptr<QNIPixel> m_outputPixel;
    std::unique_ptr<QNIPixel> m_sourcePixel;
    bool m_leadingRequested = false;
    bool m_isIdentity = false;
    CMYKToRGB m_rule = CMYKToRGB::Blend;
};

}  // namespace Quenlo
