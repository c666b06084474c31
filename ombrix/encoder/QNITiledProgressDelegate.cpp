/*
 * Scales part progress to the job: total 10, parts 4 then 6, half the second gives 0.5·0.6 + 0.4 =
 * 0.7.
 */
#include "QNITiledProgressDelegate.h"

namespace Quenlo {

void QNITiledProgressDelegate::updateScale(double partSize) {
    m_base += m_share;
    m_share = partSize / m_total;
}

QNStatus QNITiledProgressDelegate::setProgressStatus(float fraction) {
    if (m_wrapped == nullptr) return QN_STS_SUCCESS;
    return m_wrapped->setProgressStatus(static_cast<float>(double(fraction) * m_share + m_base));
}

}  // namespace Quenlo
