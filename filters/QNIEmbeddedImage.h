#pragma once

#include <cstdint>
#include <memory>

#include "QNIGeomRect.h"
#include "QNIImageFilter.h"
#include "QNIOverrideDimensions.h"
#include "QNIOverrideGeoCoord.h"
#include "QNIOverridePixelProps.h"
#include "QNIPixelFillMethod.h"

namespace Quenlo {

using QNIEmbeddedImageBase =
    QNIOverrideDimensions<QNIOverridePixelProps<QNIOverrideGeoCoord<QNIImageFilter>>>;

// Shows its previous stage, the child, on a canvas of another size: the child's pixels at a
// given offset (negative offsets crop), the background everywhere else. A read of any canvas
// scene reads only the part of the child inside it and merges that into the caller's buffer
// with a fill method, a fuzzy threshold and a transparency. Metadata, magnification range,
// strip height and delegates are the child's.
class QNIEmbeddedImage : public QNIEmbeddedImageBase {
public:
    enum AlphaMode : uint32_t {
        // The canvas has the child's pixel properties.
        NoAlpha = 0,
        // The canvas gets an alpha band when the child has none; outside the child it keeps
        // the background's alpha.
        AddAlpha = 1,
        // As AddAlpha, and the child's area is made opaque.
        AddOpaqueAlpha = 2,
    };

    static QNIEmbeddedImage* create();
    // Widens the stage with a canvas when the scene reaches outside it, and moves the scene
    // onto that canvas; the caller's stage is replaced only on success.
    static QNStatus push(QNIImageStage*& stage, QNIScene& scene, const QNIPixel* background);

    // A canvas of width x height full-resolution pixels with the child's upper-left pixel at
    // (x, y); null background or no-data pixels take the child's.
    QNStatus initialize(QNIImageStage* child, uint32_t width, uint32_t height, double x, double y,
                        const QNIPixel* background, const QNIPixel* noData, AlphaMode alphaMode);
    // A crop to the inclusive rectangle of the child.
    QNStatus initialize(QNIImageStage* child, const QNIGeomRect<int, true>& rect,
                        const QNIPixel* background, const QNIPixel* noData, AlphaMode alphaMode);

    QNStatus setFillingBackground(bool filling);
    bool getFillingBackground() const { return m_fillingBackground; }
    QNStatus setFillMethod(QNIPixelFillMethod method, double fuzzyThreshold);
    QNIPixelFillMethod getFillMethod() const { return m_fillMethod; }
    double getFuzzyThreshold() const { return m_fuzzyThreshold; }
    // 50203 unless 0 < t <= 1.
    QNStatus setTransparency(double t);
    AlphaMode getAlphaMode() const { return m_alphaMode; }

    // The part of a canvas scene the child covers, in the child's pixels; false when none.
    bool getChildScene(const QNIScene& scene, QNIScene& childScene) const;
    int32_t getChildXPosAtMag(double mag) const;
    int32_t getChildYPosAtMag(double mag) const;

    QNStatus getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
    uint32_t getModifications(const QNIScene& scene) const override;
    int64_t getEncodingCost(const QNIScene& scene) const override;
    bool getReaderScene(const QNIScene& scene, QNIScene& readerScene) const override;

protected:
    QNIEmbeddedImage() = default;

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

private:
    QNStatus makeChildReadPixel(const QNIPixel& pixel);
    QNStatus beginChildRead(const QNIPixel& pixel, const QNIScene& scene);
    QNStatus endChildRead();
    // Places the strip's child part into the caller's buffer.
    QNStatus mergePart(QNISceneBuffer& buffer, const QNIScene& strip, const QNIScene& part);

    double m_childX = 0;
    double m_childY = 0;
    QNIScene m_readScene;
    QNIScene m_childScene;
    bool m_childActive = false;
    int32_t m_firstChildStrip = 0;
    int32_t m_lastChildStrip = 0;
    // A read of the child begun and not yet ended.
    bool m_childReading = false;
    bool m_fillingBackground = false;
    QNIPixelFillMethod m_fillMethod = QNIPixelFillMethod::EXACT;
    double m_fuzzyThreshold = 16.0;
    AlphaMode m_alphaMode = NoAlpha;
    float m_transparency = 1.0f;
    // The pixel the child is read in before merging; null when it is read straight into the
    // caller's buffer.
    std::unique_ptr<QNIPixel> m_childReadPixel;
};

}  // namespace Quenlo
