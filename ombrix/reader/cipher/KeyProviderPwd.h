#pragma once

#include "KeyProvider.h"

namespace Quenlo {

// A provider of the password lock type: the key bytes of QG3/QG4 locks are the SHA-1 of the
// password, the key text of QG2 locks its salted transform.
class KeyProviderPwd : public KeyProvider {
public:
    // Empty when the password is empty, else transform(password, TYPE_PASSWORD).
    QNSecretText getKey(LOCK_DIR direction) override;
    // Empty when the password is empty, else the 20 bytes of its SHA-1.
    EncryptSupportSizeAwareBuffer<unsigned char> getBinaryKey(const std::string& keyName,
                                                              LOCK_DIR direction) override;
    LOCK_TYPE getLockType() const override { return TYPE_PASSWORD; }

    virtual QNSecretText getTheKey(LOCK_DIR direction) = 0;
    // The password to hash for the named key; by default getTheKey(direction).
    virtual QNSecretText getTheBinaryKey(const std::string& keyName, LOCK_DIR direction);
};

}  // namespace Quenlo
