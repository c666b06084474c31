#pragma once

#include <cstdint>
#include <memory>

#include "QNIGeomDim.h"
#include "QNIImageFilter.h"
#include "QNIOverridePixelProps.h"
#include "QNIPaddedBuffer.h"

namespace Quenlo {

class QNIMask;
class QNIMaskSource;

// Gives a stage without an alpha band an alpha band: constant opaque or transparent,
// transparent where the pixel matches the previous stage's no-data or background pixel
// (exactly, within a threshold, or with a 3x3 clean-up), opaque inside a mask, or a ramp.
// Everything else is the previous stage's. Over a stage that has alpha it passes every read
// through unchanged.
//
// The threshold of the clean-up modes is in sample units for every data type, floating point
// included: the default 3.0 makes data in 0..1 match any reference. Their erosion and dilation
// passes see one strip's mask, so results near strip edges depend on the strip height.
class QNIAddAlphaFilter : public QNIOverridePixelProps<QNIImageFilter> {
public:
    enum AddAlphaMode : uint32_t {
        OPAQUE = 1,
        TRANSPARENT = 2,
        NO_DATA = 3,
        BACKGROUND = 4,
        MASK = 5,
        MASK_FILL = 6,
        NO_DATA_CLEANED = 7,
        BACKGROUND_CLEANED = 8,
        NO_DATA_THRESHOLD = 9,
        BACKGROUND_THRESHOLD = 10,
        RAMP = 11,
    };

    // Traits of the padded buffer of the clean-up modes: one pixel of border, no replication.
    struct PaddedBuffer {
        static constexpr bool ReplicateEdges = false;
        QNIGeomDim<int32_t> getPadding() const { return {1, 1}; }
    };

    static QNIAddAlphaFilter* create();
    ~QNIAddAlphaFilter() override;

    QNStatus initialize(QNIImageStage* stage);
    // 1 for a value outside 1 to 11 (every strip then fails with 1); a mode whose no-data
    // pixel, background pixel or mask is missing silently becomes OPAQUE.
    QNStatus setMode(AddAlphaMode mode);
    AddAlphaMode getMode() const { return m_mode; }
    // Tolerance of modes 7 to 10 in sample units. Negative acts as 0; beyond what the
    // comparison's arithmetic holds it saturates.
    QNStatus setThreshold(double threshold);
    double getThreshold() const { return m_threshold; }
    // Retained; the mode is not re-evaluated.
    QNStatus setMask(QNIMaskSource* mask);

    uint32_t getModifications(const QNIScene& scene) const override;

    // Inserts a filter when `wanted` has an alpha band and the stage has none.
    static QNStatus push(QNIImageStage*& stage, const QNIPixel& wanted, AddAlphaMode mode);
    // Before a warp: gives a stage without an alpha band one, transparent where `mode` finds
    // the no-data pixel (NO_DATA exactly; NO_DATA_THRESHOLD near it, for the lossy tiles of a
    // mosaic), so that what the warp leaves outside the source is transparent in its output.
    static QNStatus pushBeforeWarp(QNIImageStage*& stage, AddAlphaMode mode);
    // The pixel with an alpha sample of value 0 appended, or a copy when it has alpha.
    static QNIPixel addAlphaSampleOrReturn(const QNIPixel& pixel);

protected:
    QNIAddAlphaFilter();

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

private:
    bool isFullPixelMode() const;
    QNStatus doFullDecodeModes(QNISceneBuffer& buffer, const QNIScene& stripScene);
    QNStatus doBandSelectedModes(QNISceneBuffer& buffer, const QNIScene& stripScene);
    QNStatus readColourBands(QNISceneBuffer& buffer, const QNIScene& stripScene,
                             const QNIMask* mask);
    QNStatus fillAlpha(QNISceneBuffer& buffer, const QNIScene& stripScene, const QNIMask* mask);

    AddAlphaMode m_mode = OPAQUE;
    QNIMaskSource* m_maskSource = nullptr;
    std::unique_ptr<QNIPixel> m_referencePixel;
    bool m_cleanUp = false;
    double m_threshold = 3.0;
    std::unique_ptr<QNIPaddedBuffer<PaddedBuffer>> m_paddedBuffer;
    // Whether the read under way began a read of the previous stage itself.
    bool m_previousBegun = false;
};

}  // namespace Quenlo
