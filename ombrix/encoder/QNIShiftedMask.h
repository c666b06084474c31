#pragma once

#include "QNIMaskSource.h"
#include "QNIScene.h"

namespace Quenlo {

// A mask source that reads another one at a shifted and scaled scene: a scene (x, y, w, h, m)
// is asked of the inner source as (x + dx·m·scale, y + dy·m·scale, w, h, m·scale).
class QNIShiftedMask : public QNIMaskSource {
public:
    static QNIShiftedMask* create();

    // Takes a reference on `inner` (when not null).
    QNStatus init(QNIMaskSource* inner, double dx, double dy, double scale);

    QNStatus getMask(const QNIScene& scene, QNIMask& mask) override;
    QNStatus getArea(const QNIScene& scene, double& area) override;
    // The inner source's box for the shifted scene, shifted back, so that an area built from it
    // lies where the mask does in this source's frame.
    QNStatus getBBoxScene(const QNIScene& scene, QNIScene& bboxScene) const override;
    const char* getName() const override;
    int32_t getLayer() const override;

protected:
    QNIShiftedMask() = default;
    ~QNIShiftedMask() override;

private:
    QNIScene shifted(const QNIScene& scene) const;

    QNIMaskSource* m_inner = nullptr;
    double m_dx = 0.0;
    double m_dy = 0.0;
    double m_scale = 1.0;
};

}  // namespace Quenlo
