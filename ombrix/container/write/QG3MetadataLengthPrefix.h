#pragma once

#include "QNIOStreamInf.h"
#include "QNStatus.h"

namespace Quenlo {

// The database form of a metadata body: its length as a big-endian 32-bit number, then the
// bytes.
class QG3MetadataLengthPrefix {
public:
    QG3MetadataLengthPrefix() = delete;

    // Writes the length of everything in `body` before its position, then all of it, to `out`.
    // QN_STS_QG3_WRITE for 2^32 bytes or more or a failed write.
    static QNStatus copyWithLength(QNIOStreamInf& body, QNIOStreamInf& out);
};

}  // namespace Quenlo
