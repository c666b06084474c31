/*
 * Copies from wherever the held stream stands, with no rewind, so whoever makes one must position
 * it.
 */
#include "CopierDelegate.h"

#include "QNIOStreamUtils.h"

namespace Quenlo {

QNStatus CopierDelegate::invoke(const QG3MetadataDesc&, QNIOStreamInf& out) {
    return QNIOStreamUtils::copyStream(out, *m_stream);
}

}  // namespace Quenlo
