/*
 * Rewrites a packet body from an owned replacement stream, or passes the existing body through
 * when there is none.
 */
#include "QNIMetadataBlobModifier.h"

#include "QNIMetadataBlobAdder.h"
#include "QNIOStreamUtils.h"

namespace Quenlo {

QNIMetadataBlobModifier::QNIMetadataBlobModifier(const QG3MetadataDesc& desc,
                                                 QNIOStreamInf* replacement)
    : m_desc(desc), m_replacement(replacement) {
    if (m_replacement != nullptr && m_replacement->isOpen()) m_replacement->close();
}

QNStatus QNIMetadataBlobModifier::invoke(const QG3MetadataDesc&, QNIOStreamInf& in,
                                         QNIOStreamInf& out) {
    // Only this path reads `in`; with a replacement the old body is left unread and the stream is
    // used up.
    if (m_replacement == nullptr) return QNIOStreamUtils::copyStream(out, in);
    return QNIMetadataBlobAdder::copyOnce(m_replacement, out);
}

}  // namespace Quenlo
