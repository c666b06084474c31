/*
 * Hands the held old body and an output to the caller's delegate, buffering the new body when its
 * length must come first.
 */
#include "QG3MetadataInternalModifierDelegate.h"

#include "QG3MetadataLengthPrefix.h"
#include "QG3Status.h"
#include "QNIOStreamUtils.h"

namespace Quenlo {

QNStatus QG3MetadataInternalModifierDelegate::invoke(QNIOStreamInf& out) {
    // Rewound on each call, so the delegate starts at the old body's first byte.
    if (m_old == nullptr || m_old->seek(0, QN_IO_SEEK_DIR_BEG) != 0) return QN_STS_QG3_WRITE;
    if (!m_delegate->useLength()) return m_delegate->invoke(m_desc, *m_old, out);
    const QNIOStreamPtr temp(QNIOStreamUtils::openTempStream());
    if (temp == nullptr) return QN_STS_QG3_WRITE;
    QNStatus status = m_delegate->invoke(m_desc, *m_old, *temp);
    if (status == 0) status = QG3MetadataLengthPrefix::copyWithLength(*temp, out);
    return status;
}

}  // namespace Quenlo
