#include "QG3MetadataInternalAdderDelegate.h"

#include "QG3MetadataLengthPrefix.h"
#include "QG3Status.h"
#include "QNIOStreamUtils.h"

namespace Quenlo {

QG3MetadataInternalAdderDelegate::~QG3MetadataInternalAdderDelegate() {
    if (m_owns) delete m_delegate;
}

QNStatus QG3MetadataInternalAdderDelegate::invoke(QNIOStreamInf& out) {
    if (!m_delegate->useLength()) return m_delegate->invoke(m_desc, out);
    QNIOStreamInf* temp = QNIOStreamUtils::openTempStream();
    if (temp == nullptr) return QN_STS_QG3_WRITE;
    QNStatus status = m_delegate->invoke(m_desc, *temp);
    if (status == 0) status = QG3MetadataLengthPrefix::copyWithLength(*temp, out);
    QNIOStreamUtils::closeStream(temp);
    return status;
}

}  // namespace Quenlo
