/*
 * Serialises a metadata database into a packet stream, ignoring the descriptor; the adder keeps
 * only a pointer, so the database must outlive it.
 */
#include "QNIMetadataAdder.h"

#include "QNIMetadataClassicalWriter.h"

namespace Quenlo {

QNStatus QNIMetadataAdder::writeBody(const QNIMetadataDatabase& database, QNIOStreamInf& out) {
    return QNIMetadataClassicalWriter(database, QNIMetadataClassicalWriter::FLAG_END_WORD, out)
        .write();
}

QNStatus QNIMetadataAdder::invoke(const QG3MetadataDesc&, QNIOStreamInf& out) {
    return writeBody(*m_database, out);
}

}  // namespace Quenlo
