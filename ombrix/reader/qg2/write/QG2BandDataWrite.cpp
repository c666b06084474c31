/*
 * Writes one band's data segment: marker FF AA, 16 count bytes, the symbols, the bin and record
 * sizes and the record offsets. With a cipher, only the counts and symbols are encrypted.
 */
#include "Encryption.h"
#include "QG2BandData.h"
#include "QG2Status.h"
#include "QNIOStreamWriter.h"
#include "QNUtilException.h"

namespace Quenlo {

QNStatus QG2BandData::write(QNIOStreamInf& stream, Encryption* cipher) const {
    QNIOStreamWriter<true> out(stream);
    const uint8_t marker[2] = {0xFF, 0xAA};
    uint8_t bits[16];
    std::vector<uint8_t> symbols(m_huffval);
    for (int i = 0; i < 16; ++i) bits[i] = m_bits[i];
    try {
        // Encryption works on the local copies, so the members keep their plain values, and a
        // cipher failure returns before anything is written.
        if (cipher) {
            cipher->encrypt(bits, 16);
            if (!symbols.empty()) cipher->encrypt(symbols.data(), symbols.size());
        }
    } catch (const QNUtilException& e) {
        return e.status;
    }
    QNStatus s = out.writeBytes(marker, 2) | out.writeBytes(bits, 16);
    if (!symbols.empty()) s |= out.writeBytes(symbols.data(), uint32_t(symbols.size()));
    s |= out.write(m_binWidth) | out.write(m_recordWidth) | out.write(m_recordHeight);
    for (uint32_t offset : m_recordOffsets) s |= out.write(offset);
    return s ? qg2Refuse(QN_STS_QG2_WRITE, "qg2 band data") : QN_STS_SUCCESS;
}

}  // namespace Quenlo
