#include "QNLockScale.h"

namespace Quenlo {

uint32_t QNLockScale::scaleKey(uint8_t subband) const {
    // In 8-bit arithmetic, as stored files were locked: the low-pass overflow band of a group
    // (subband mod 4 = 1) belongs to the scale above its group's detail bands.
    const uint8_t group = static_cast<uint8_t>((subband + 3) / 4);
    const uint8_t scale = static_cast<uint8_t>(m_numLevels - group);
    const uint8_t key = (subband % 4 == 1 && scale != 0) ? static_cast<uint8_t>(scale + 1) : scale;
    return key > m_lastScale ? NOT_LOCKED : key;
}

std::string QNLockScale::getKeyName(unsigned key) const { return "scale " + std::to_string(key); }

bool QNLockScale::v_saveTo(QNIOStreamWriter<true>& writer) const {
    return writer.write(static_cast<uint8_t>(m_lastScale)) == QN_STS_SUCCESS &&
           writer.write(static_cast<uint8_t>(m_numLevels)) == QN_STS_SUCCESS;
}

bool QNLockScale::v_loadFrom(QNIOStreamReader<true>& reader) {
    uint8_t lastScale = 0, numLevels = 0;
    if (reader.read(lastScale) != QN_STS_SUCCESS || reader.read(numLevels) != QN_STS_SUCCESS) {
        return false;
    }
    m_lastScale = lastScale;
    m_numLevels = numLevels;
    return true;
}

}  // namespace Quenlo
