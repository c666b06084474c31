/*
 * Takes the body's length from its current position, so it must be passed just as its writer left
 * it.
 */
#include "QG3MetadataLengthPrefix.h"

#include "QG3Status.h"
#include "QNIOStreamUtils.h"
#include "QNIOStreamWriter.h"

namespace Quenlo {

QNStatus QG3MetadataLengthPrefix::copyWithLength(QNIOStreamInf& body, QNIOStreamInf& out) {
    const int64_t size = body.tell();
    if (size < 0 || size >= (int64_t(1) << 32)) return QN_STS_QG3_WRITE;
    if (body.seek(0, QN_IO_SEEK_DIR_BEG) != 0) return QN_STS_QG3_WRITE;
    QNIOStreamWriter<true> writer(out);
    // A 300-byte body goes out as 00 00 01 2C and then its bytes.
    if (writer.write(uint32_t(size)) != 0) return QN_STS_QG3_WRITE;
    return QNIOStreamUtils::copyStream(out, body, uint64_t(size));
}

}  // namespace Quenlo
