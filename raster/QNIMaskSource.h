#pragma once

#include <cstdint>

#include "QNIReferenceCountedObject.h"
#include "QNStatus.h"

namespace Quenlo {

class QNIMask;
class QNIScene;

// A shared source of masks for scenes. The mask that getMask fills has its row 0 and column 0
// at the scene's top-left pixel.
class QNIMaskSource : public QNIReferenceCountedObject {
public:
    virtual QNStatus getMask(const QNIScene& scene, QNIMask& mask) = 0;
    virtual QNStatus getArea(const QNIScene& scene, double& area) = 0;
    virtual QNStatus getBBoxScene(const QNIScene& scene, QNIScene& bboxScene) const = 0;
    virtual const char* getName() const = 0;
    virtual int32_t getLayer() const = 0;
};

}  // namespace Quenlo
