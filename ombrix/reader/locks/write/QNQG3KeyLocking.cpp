// The locking side of QNQG3Key: enciphering with the content key and writing the key record.
#include "QG3Status.h"
#include "QNQG3Key.h"
#include "QNUtilException.h"

namespace Quenlo {

void QNQG3Key::encryptContent(void* bytes, unsigned length) {
    if (!m_cipher) throw QNUtilException(QN_STS_QG3_BAD_CONTEXT);
    m_cipher->setKey(m_contentKey.get(), m_contentKey.getSize());
    m_cipher->encrypt(bytes, length);
}

bool QNQG3Key::saveTo(QNIOStreamWriter<true>& writer) const {
    // Without a user key there is no digest that could recognise one later.
    if (!m_haveUserDigest || m_userType == KeyProvider::TYPE_NONE) return false;
    const uint8_t reserved[2] = {0, 0};
    return writer.write(static_cast<uint16_t>(m_userKey.getSize())) == QN_STS_SUCCESS &&
           writer.writeBytes(reserved, 2) == QN_STS_SUCCESS &&
           writer.write(m_userType) == QN_STS_SUCCESS &&
           writer.writeBytes(m_userDigest, DIGEST_LENGTH) == QN_STS_SUCCESS &&
           writer.writeBytes(reserved, 1) == QN_STS_SUCCESS;
}

}  // namespace Quenlo
