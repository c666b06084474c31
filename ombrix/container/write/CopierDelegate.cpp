#include "CopierDelegate.h"

#include "QNIOStreamUtils.h"

namespace Quenlo {

CopierDelegate::~CopierDelegate() {
    if (m_stream != nullptr) QNIOStreamUtils::closeStream(m_stream);
}

QNStatus CopierDelegate::invoke(const QG3MetadataDesc&, QNIOStreamInf& out) {
    return QNIOStreamUtils::copyStream(out, *m_stream);
}

}  // namespace Quenlo
