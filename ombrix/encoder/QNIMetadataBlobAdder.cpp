/*
 * Takes over a blob stream at construction and hands its content to the packet on the first
 * invoke.
 */
#include "QNIMetadataBlobAdder.h"

#include "QNIOStreamUtils.h"

namespace Quenlo {

QNIMetadataBlobAdder::QNIMetadataBlobAdder(const QG3MetadataDesc& desc, QNIOStreamInf* blob)
    : m_desc(desc), m_blob(blob) {
    // copyOnce opens the stream itself, so one that arrives open is closed first.
    if (m_blob != nullptr && m_blob->isOpen()) m_blob->close();
}

QNStatus QNIMetadataBlobAdder::copyOnce(QNIOStreamPtr& stream, QNIOStreamInf& out) {
    if (stream == nullptr) return QN_STS_NULL_POINTER;
    QNStatus sts = stream->open();
    if (sts == QN_STS_SUCCESS) sts = QNIOStreamUtils::copyStream(out, *stream);
    // A second call finds null and returns QN_STS_NULL_POINTER.
    stream.reset();
    return sts;
}

QNStatus QNIMetadataBlobAdder::invoke(const QG3MetadataDesc&, QNIOStreamInf& out) {
    return copyOnce(m_blob, out);
}

}  // namespace Quenlo
