#pragma once

#include <string>

#include "KeyProvider.h"

namespace Quenlo {

// A provider over a fixed key text of any lock type.
class KeyProviderGeneric : public KeyProvider {
public:
    KeyProviderGeneric();
    KeyProviderGeneric(const char* key, LOCK_TYPE type);

    void setKey(const char* key) { m_key = QNSecretText(key); }
    void setLockType(LOCK_TYPE type) { m_type = type; }
    void setFailMsg(const char* message) { m_failMsg = message ? message : ""; }

    // Empty when the key is empty, else transform(key, lock type).
    QNSecretText getKey(LOCK_DIR direction) override;
    LOCK_TYPE getLockType() const override { return m_type; }
    std::string getFailMsg() const override { return m_failMsg; }

private:
    QNSecretText m_key;
    LOCK_TYPE m_type;
    std::string m_failMsg;
};

}  // namespace Quenlo
