/*
 * Derives both key forms from one password that a subclass supplies: salted and hashed to
 * hexadecimal text, or hashed without salt to raw bytes.
 */
#include "KeyProviderPwd.h"

#include "Encryption.h"

namespace Quenlo {

QNSecretText KeyProviderPwd::getKey(LOCK_DIR direction) {
    const QNSecretText password = getTheKey(direction);
    if (password.empty()) return password;
    return transform(password, TYPE_PASSWORD);
}

EncryptSupportSizeAwareBuffer<unsigned char> KeyProviderPwd::getBinaryKey(
    const std::string& keyName, LOCK_DIR direction) {
    const QNSecretText password = getTheBinaryKey(keyName, direction);
    EncryptSupportSizeAwareBuffer<unsigned char> key;
    // Must come before the hash: SHA-1 of no bytes is still 20 bytes, which would pass for a real
    // key.
    if (password.empty()) return key;
    unsigned char* digest = key.allocate(Encryption::DIGEST_LENGTH);
    if (!digest) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    Encryption::sha(password.data(), password.size(), digest);
    return key;
}

QNSecretText KeyProviderPwd::getTheBinaryKey(const std::string&, LOCK_DIR direction) {
    return getTheKey(direction);
}

}  // namespace Quenlo
