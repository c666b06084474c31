/*
 * Turns a user's secret into the two forms of key that locks take. Subclasses supply getKey,
 * getBinaryKey builds on it by copying the text's characters, and transform is the shared salted
 * hash from which such key texts are made. A rejected key ends by default in an exception built
 * from the provider itself.
 */
#include "KeyProvider.h"

#include "Encryption.h"
#include "QNBinToXXX.h"
#include "QNSecureWipe.h"
#include "SecurityException.h"

namespace Quenlo {

namespace {

constexpr char kPasswordSalt[] =
    "Wq7r Lm2x-Pz8k Tn4v;Hb6c Jd1f,Rs9g Yu3e Kw5a Np0o Qt8i'Ze2y Xc7b Vm4n Gh6jL";
constexpr char kOtherSalt[] =
    "Bf3k Rq9m;Tx2w Ln7p-Hc4v Jz8d,Ys1g Ke6u Wa0r Po5t Ni3q'Mb7x Vl2c Gh9z Ds4e";
static_assert(sizeof kPasswordSalt - 1 == 75 && sizeof kOtherSalt - 1 == 74);

}  // namespace

EncryptSupportSizeAwareBuffer<unsigned char> KeyProvider::getBinaryKey(const std::string&,
                                                                       LOCK_DIR direction) {
    const QNSecretText key = getKey(direction);
    EncryptSupportSizeAwareBuffer<unsigned char> bytes;
    // An empty key skips assign and comes back as an empty buffer, so a false result here is
    // reported as lack of memory.
    if (!key.empty() &&
        !bytes.assign(reinterpret_cast<const unsigned char*>(key.data()), key.size()))
        throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    return bytes;
}

std::string KeyProvider::getFailMsg() const {
    switch (getLockType()) {
        case TYPE_ERROR:
            return "QN_MSG_StatusSecExceptTYPE_ERROR";
        case TYPE_PASSWORD:
            return "QN_MSG_StatusSecExceptKeyProviderPasswordFail";
        default:
            return "QN_MSG_StatusSecExceptUNLOCK_WRONG_KEY";
    }
}

void KeyProvider::notifyKeyIncorrect() { throw SecurityException(*this); }

QNSecretText KeyProvider::transform(const QNSecretText& text, LOCK_TYPE type) {
    QNSecretText salted(text);
    // The minus 1 keeps the array's terminator out of the hash: an 8-character password is hashed
    // as 8 + 75 = 83 bytes, the same text under another type as 8 + 74 = 82.
    salted.append(type == TYPE_PASSWORD ? kPasswordSalt : kOtherSalt,
                  type == TYPE_PASSWORD ? sizeof kPasswordSalt - 1 : sizeof kOtherSalt - 1);
    unsigned char digest[Encryption::DIGEST_LENGTH];
    Encryption::sha(salted.data(), salted.size(), digest);
    char hex[2 * Encryption::DIGEST_LENGTH];
    QNBinToXXX::bin2hex(digest, digest + sizeof digest, hex);
    QNSecretText key(hex, sizeof hex);
    // The key already has its own copy of the digits, so both stack buffers can be cleared.
    QNSecureWipe::wipe(digest, sizeof digest);
    QNSecureWipe::wipe(hex, sizeof hex);
    return key;
}

}  // namespace Quenlo
