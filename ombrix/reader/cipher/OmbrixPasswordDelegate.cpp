/*
 * Connects an application's password delegate to the key providers. Each delegate owns a record
 * with the password buffer and a handle on its EncryptImp, which the registry shares once
 * registerProvider has run. A key request reaches getTheKey, which has the delegate fill the
 * buffer and returns its text for KeyProviderPwd to hash.
 */
#include "OmbrixPasswordDelegate.h"

#include <new>

#include "KeyProviderRegistry.h"
#include "QNSecureWipe.h"
#include "QNUtilException.h"

namespace Quenlo {

struct OmbrixPasswordDelegate::Record {
    char password[PASSWORD_BUFFER_LENGTH] = {};
    QNUtilSmartPointer<KeyProvider, false> provider;
    EncryptImp* imp = nullptr;  // the provider, typed
};

void OmbrixPasswordDelegate::EncryptImp::notifyKeyIncorrect() {
    // The returned status is ignored, and unlike the base class this does not throw, so the caller
    // itself must act on the mismatch.
    if (OmbrixPasswordDelegate* delegate = m_delegate.load()) delegate->reportIncorrectPassword();
}

QNSecretText OmbrixPasswordDelegate::EncryptImp::getTheKey(LOCK_DIR) {
    OmbrixPasswordDelegate* delegate = m_delegate.load();
    // The base class turns an empty password into an empty key, not a hash.
    if (!delegate) return QNSecretText();
    const QNStatus status = delegate->getPassword();
    if (status != QN_STS_SUCCESS) throw QNUtilException(status);
    char* buffer = delegate->getPasswordBuffer();
    // Whatever the delegate wrote, the text ends inside the buffer.
    buffer[PASSWORD_BUFFER_LENGTH - 1] = '\0';
    return QNSecretText(buffer);
}

OmbrixPasswordDelegate::OmbrixPasswordDelegate() : m_record(new (std::nothrow) Record) {
    if (!m_record) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    EncryptImp* imp = new (std::nothrow) EncryptImp(this);
    if (!imp) {
        delete m_record;
        throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    }
    try {
        m_record->provider.reset(imp);
    } catch (const QNUtilException&) {
        delete m_record;  // the handle freed the provider
        throw;
    }
    m_record->imp = imp;
}

OmbrixPasswordDelegate::~OmbrixPasswordDelegate() {
    try {
        KeyProviderRegistry::remove(m_record->provider);
    } catch (const QNUtilException&) {
        // The handle is never null here; nothing to undo.
    }
    // The record's own handle keeps imp alive after the registry has let go, so this must come
    // before the record is deleted.
    m_record->imp->detach();
    QNSecureWipe::wipe(m_record->password, sizeof m_record->password);
    delete m_record;
}

void OmbrixPasswordDelegate::registerProvider() { KeyProviderRegistry::add(m_record->provider); }

char* OmbrixPasswordDelegate::getPasswordBuffer() { return m_record->password; }

}  // namespace Quenlo
