#pragma once

#include <cstddef>
#include <cstdint>

namespace Quenlo {

// Blowfish over OpenSSL's low-level interface, which needs no provider: the key schedule, single
// blocks (ECB) and 64-bit cipher feedback with the caller's vector. The schedule is wiped when
// replaced and when the object goes.
class QNBlowfish {
public:
    static constexpr size_t kBlockBytes = 8;

    // Allocates the schedule; throws QNUtilException with 8 when it cannot.
    QNBlowfish();
    ~QNBlowfish();
    QNBlowfish(const QNBlowfish&) = delete;
    QNBlowfish& operator=(const QNBlowfish&) = delete;

    // A key of 1 to 72 bytes (the caller checks the length).
    void setKey(const uint8_t* key, size_t length);

    void encryptBlock(const uint8_t in[kBlockBytes], uint8_t out[kBlockBytes]) const;
    void decryptBlock(const uint8_t in[kBlockBytes], uint8_t out[kBlockBytes]) const;

    // CFB64 over `length` bytes; `in` and `out` may be the same block. `iv` and `position` carry
    // the feedback state from call to call.
    void cfb64(const uint8_t* in, uint8_t* out, size_t length, uint8_t iv[kBlockBytes],
               int& position, bool encrypt) const;

private:
    void* m_schedule;  // OpenSSL's BF_KEY, kept out of this header
};

}  // namespace Quenlo
