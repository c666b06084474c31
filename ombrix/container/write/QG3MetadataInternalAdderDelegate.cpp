/*
 * Runs the caller's delegate when the database asks for the body. A body that needs its length is
 * buffered in a temporary stream first, since the length goes out ahead of the bytes.
 */
#include "QG3MetadataInternalAdderDelegate.h"

#include "QG3MetadataLengthPrefix.h"
#include "QG3Status.h"
#include "QNIOStreamUtils.h"

namespace Quenlo {

QNStatus QG3MetadataInternalAdderDelegate::invoke(QNIOStreamInf& out) {
    if (!m_delegate->useLength()) return m_delegate->invoke(m_desc, out);
    const QNIOStreamPtr temp(QNIOStreamUtils::openTempStream());
    if (temp == nullptr) return QN_STS_QG3_WRITE;
    QNStatus status = m_delegate->invoke(m_desc, *temp);
    if (status == 0) status = QG3MetadataLengthPrefix::copyWithLength(*temp, out);
    return status;
}

}  // namespace Quenlo
