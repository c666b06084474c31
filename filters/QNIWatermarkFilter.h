#pragma once

#include <cstdint>

#include "QNIImageFilter.h"
#include "QNIPosition.h"
#include "RC.h"

namespace Quenlo {

class QNIEmbeddedImage;

// Lays a mark over its previous stage, the base, at one of nine anchor positions with an inset
// from the base's edges and a transparency. The mark is first given the base's alpha band,
// bands or colour space and data type, then placed on a canvas of the base's size that is read
// into the same strip right after the base: outside the mark the base shows, inside the mark
// is merged over it (by its alpha, when it has one).
class QNIWatermarkFilter : public QNIImageFilter {
public:
    static QNIWatermarkFilter* create();
    ~QNIWatermarkFilter() override;

    // 50203 for a position outside 1 to 9, a transparency outside (0, 1] or NaN, or an offset
    // past 32 bits; 50016 to 50018 when the adapted mark still does not match the base.
    QNStatus initialize(QNIImageStage* base, QNIImageStage* mark, float transparency,
                        QNIPosition position, uint32_t inset);
    QNStatus initialize(QNIImageStage* base, QNIImageStage* mark, QNIPosition position,
                        uint32_t inset);

    uint32_t getModifications(const QNIScene& scene) const override;

protected:
    QNIWatermarkFilter() = default;

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

private:
    // The mark chain adapted to the base; `mark` is replaced stage by stage.
    static QNStatus adapt(QNIImageStage*& mark, const QNIImageStage& base);

    RC<QNIEmbeddedImage> m_embedded;
};

}  // namespace Quenlo
