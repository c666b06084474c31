#pragma once

#include "QNLock.h"

namespace Quenlo {

// One key, 0, for every plane of the image; no data of its own.
class QNLockImage : public QNLock {
public:
    uint32_t getKeyID(const QG3PlaneDesc&) const override { return 0; }
    QG3LockType getType() const override { return QG3_LOCK_IMAGE; }
    unsigned getNumKeys() const override { return 1; }
    std::string getKeyName(unsigned) const override { return "this image"; }
    bool v_saveTo(QNIOStreamWriter<true>&) const override { return true; }
    bool v_loadFrom(QNIOStreamReader<true>&) override { return true; }
};

}  // namespace Quenlo
