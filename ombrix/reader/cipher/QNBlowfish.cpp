// The only source that sees OpenSSL's Blowfish header: its functions are deprecated in OpenSSL 3
// but still exported, and unlike the EVP cipher they need no legacy provider.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "QNBlowfish.h"

#include <openssl/blowfish.h>

#include <climits>
#include <new>

#include "QNSecureWipe.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

BF_KEY* schedule(void* p) { return static_cast<BF_KEY*>(p); }
const BF_KEY* schedule(const void* p) { return static_cast<const BF_KEY*>(p); }

void block(const uint8_t* in, uint8_t* out, const void* key, int direction) {
    BF_ecb_encrypt(in, out, schedule(key), direction);
}

}  // namespace

QNBlowfish::QNBlowfish() : m_schedule(new (std::nothrow) BF_KEY()) {
    if (!m_schedule) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
}

QNBlowfish::~QNBlowfish() {
    QNSecureWipe::wipe(m_schedule, sizeof(BF_KEY));
    delete schedule(m_schedule);
}

void QNBlowfish::setKey(const uint8_t* key, size_t length) {
    QNSecureWipe::wipe(m_schedule, sizeof(BF_KEY));
    BF_set_key(schedule(m_schedule), static_cast<int>(length), key);
}

void QNBlowfish::encryptBlock(const uint8_t in[kBlockBytes], uint8_t out[kBlockBytes]) const {
    block(in, out, m_schedule, BF_ENCRYPT);
}

void QNBlowfish::decryptBlock(const uint8_t in[kBlockBytes], uint8_t out[kBlockBytes]) const {
    block(in, out, m_schedule, BF_DECRYPT);
}

void QNBlowfish::cfb64(const uint8_t* in, uint8_t* out, size_t length, uint8_t iv[kBlockBytes],
                       int& position, bool encrypt) const {
    // OpenSSL counts in long; longer runs go in pieces, the feedback state carried over.
    constexpr size_t kPiece = static_cast<size_t>(LONG_MAX) & ~static_cast<size_t>(7);
    while (length > 0) {
        const size_t n = length < kPiece ? length : kPiece;
        BF_cfb64_encrypt(in, out, static_cast<long>(n), schedule(m_schedule), iv, &position,
                         encrypt ? BF_ENCRYPT : BF_DECRYPT);
        in += n;
        out += n;
        length -= n;
    }
}

}  // namespace Quenlo
