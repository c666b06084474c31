#pragma once

#include "QNStatus.h"

namespace Quenlo {

// Magnification range of a stage built on QNIOverrideMagnification.
class QNIOverrideMagnificationData {
public:
    QNStatus setMagnification(double minMag, double maxMag) {
        m_minMagnification = minMag;
        m_maxMagnification = maxMag;
        return QN_STS_SUCCESS;
    }

protected:
    double m_minMagnification = 1.0;
    double m_maxMagnification = 1.0;
};

}  // namespace Quenlo
