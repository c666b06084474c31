#pragma once

#include "QNLock.h"

namespace Quenlo {

// One key per resolution scale, from the finest scale (key 0) up to the last locked scale;
// coarser scales stay open. Its own data: the last locked scale and the number of levels.
class QNLockScale : public QNLock {
public:
    QNLockScale() = default;
    QNLockScale(unsigned char lastScale, unsigned char numLevels)
        : m_lastScale(lastScale), m_numLevels(numLevels) {}

    uint32_t getKeyID(const QG3PlaneDesc& desc) const override { return scaleKey(desc.m_subband); }
    QG3LockType getType() const override { return QG3_LOCK_SCALE; }
    unsigned getNumKeys() const override { return m_lastScale + 1u; }
    // "scale <index>".
    std::string getKeyName(unsigned key) const override;
    bool v_saveTo(QNIOStreamWriter<true>& writer) const override;
    bool v_loadFrom(QNIOStreamReader<true>& reader) override;

    unsigned char getLastScale() const { return m_lastScale; }
    unsigned char getNumLevels() const { return m_numLevels; }

protected:
    // The key of a subband by its scale, NOT_LOCKED beyond the last locked scale.
    uint32_t scaleKey(uint8_t subband) const;

private:
    unsigned char m_lastScale = 0;
    unsigned char m_numLevels = 0;
};

}  // namespace Quenlo
