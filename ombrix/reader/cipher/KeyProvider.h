#pragma once

#include <cstdint>
#include <string>

#include "EncryptSupportSizeAwareBuffer.h"
#include "QNSecretText.h"

namespace Quenlo {

// Supplies the user's key for one lock type, as text (QG2 locks) or as key bytes (QG3/QG4 locks).
// Locked content never asks the user itself: it takes the provider registered for the lock type
// stored in the file (KeyProviderRegistry).
class KeyProvider {
public:
    enum LOCK_TYPE : int32_t {
        TYPE_ERROR = 0,
        TYPE_PASSWORD = 1,
        TYPE_NONE = 5,
    };
    enum LOCK_DIR : int32_t {
        DIR_LOCK = 1,
        DIR_UNLOCK = 2,
    };

    virtual ~KeyProvider() = default;

    virtual QNSecretText getKey(LOCK_DIR direction) = 0;
    // By default the characters of getKey(direction), without a terminator.
    virtual EncryptSupportSizeAwareBuffer<unsigned char> getBinaryKey(const std::string& keyName,
                                                                      LOCK_DIR direction);
    virtual LOCK_TYPE getLockType() const = 0;
    // The message key of the provider's lock type.
    virtual std::string getFailMsg() const;
    // Told that the key does not match the lock; by default throws SecurityException with 4012.
    virtual void notifyKeyIncorrect();

    // The key text of a lock type: the 40 upper-case hexadecimal digits of the SHA-1 of the text
    // followed by the lock type's salt. Stored files rely on both salts.
    static QNSecretText transform(const QNSecretText& text, LOCK_TYPE type);
};

}  // namespace Quenlo
