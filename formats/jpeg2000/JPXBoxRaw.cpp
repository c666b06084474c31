/*
 * Parses box headers from a borrowed stream and re-creates each box on the target or in the
 * parent, copying the payload in blocks. The length field takes one of three forms, all reduced to
 * a payload size before anything is opened. The loop ends after one box in single mode, otherwise
 * at the stream's end or the first failure; boxes closed before a failure are not taken back.
 */
#include "JPXBoxRaw.h"

#include <algorithm>
#include <cstdint>

#include "J2KUtils.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamUtils.h"

namespace Quenlo {
namespace {

// A short read must never pass for success, so a stream that reports no error of its own still
// gives a failure.
QNStatus shortRead(QNIOStreamInf& stream) {
    const QNStatus status = stream.getLastError();
    return status != QN_STS_SUCCESS ? status : QN_STS_FAILURE;
}

}  // namespace

QNStatus JPXBoxRaw::write(J2KKit::J2KFamilyTarget* target, J2KKit::J2KOutputBox* parent) {
    if (m_stream == nullptr) return QN_STS_SUCCESS;
    QNIOStreamInf& in = *m_stream;
    for (;;) {
        if (in.isEOF()) return QN_STS_SUCCESS;
        uint8_t header[8];
        const uint32_t got = in.read(header, 8);
        // A stream that ends exactly between boxes is done.
        if (got == 0 && in.isEOF()) return QN_STS_SUCCESS;
        if (got != 8) return shortRead(in);
        const uint64_t lbox = uint64_t(header[0]) << 24 | uint64_t(header[1]) << 16 |
                              uint64_t(header[2]) << 8 | header[3];
        const uint32_t type = uint32_t(header[4]) << 24 | uint32_t(header[5]) << 16 |
                              uint32_t(header[6]) << 8 | header[7];
        int64_t payload = 0;
        if (lbox == 0) {
            // Length 0 means the box runs to the end of the stream.
            payload = QNIOStreamUtils::getEndPos(in) - in.tell();
        } else if (lbox == 1) {
            uint8_t xl[8];
            if (in.read(xl, 8) != 8) return shortRead(in);
            uint64_t length = 0;
            for (uint8_t b : xl) length = length << 8 | b;
            // The 64-bit length counts its own 16 header bytes: 20 leaves 4. Capping at INT64_MAX
            // keeps a huge length from turning negative.
            payload = length < 16 ? -1 : int64_t(std::min<uint64_t>(length - 16, INT64_MAX));
        } else {
            // A length of 12 leaves 4 after the 8-byte header; 2 to 7 cannot even cover the header
            // and give -1.
            payload = lbox < 8 ? -1 : int64_t(lbox - 8);
        }
        if (payload < 0 || payload >= (int64_t(1) << 32)) return J2KUtils::boxFault(type);
        J2KKit::J2KOutputBox box;
        if (!openOutput(box, type, target, parent)) return QN_STS_FAILURE;
        uint8_t block[4096];
        for (int64_t left = payload; left > 0;) {
            // A payload of 5000 goes out as 4096 and then 904 bytes.
            const uint32_t n = uint32_t(std::min<int64_t>(left, sizeof block));
            // The box is left unclosed, so nothing of it is written.
            if (in.read(block, n) != n) return J2KUtils::boxFault(type);
            box.write(block, int(n));
            left -= n;
        }
        const QNStatus status = closeOutput(box);
        if (status != QN_STS_SUCCESS || m_singleBox) return status;
    }
}

QNStatus JPXBoxRaw::read(J2KKit::J2KInputBox*) { return QN_STS_UNREACHABLE; }

}  // namespace Quenlo
