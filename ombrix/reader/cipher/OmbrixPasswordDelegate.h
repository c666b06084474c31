#pragma once

#include <atomic>

#include "KeyProviderPwd.h"
#include "QNStatus.h"
#include "QNUtilSmartPointer.h"

namespace Quenlo {

// How an application supplies the password of a locked image: it derives from this delegate,
// fills the password buffer when asked and is told when the password was wrong. The delegate's
// provider (EncryptImp, password lock type) is registered process-wide by registerProvider and
// removed again when the delegate goes. A delegate must outlive every read that may ask it.
class OmbrixPasswordDelegate {
public:
    static constexpr unsigned PASSWORD_BUFFER_LENGTH = 256;

    // The key provider that asks the delegate.
    class EncryptImp : public KeyProviderPwd {
    public:
        explicit EncryptImp(OmbrixPasswordDelegate* delegate) : m_delegate(delegate) {}

        // Tells the delegate (reportIncorrectPassword); throws nothing.
        void notifyKeyIncorrect() override;
        // Asks the delegate for the password (getPassword); a refusal is thrown as a
        // QNUtilException carrying the delegate's status. Empty once the delegate is gone.
        QNSecretText getTheKey(LOCK_DIR direction) override;
        LOCK_TYPE getLockType() const override { return TYPE_PASSWORD; }

        // The delegate's destructor cuts the link, so a request still holding the provider
        // finds no password rather than a freed delegate.
        void detach() { m_delegate.store(nullptr); }

    private:
        std::atomic<OmbrixPasswordDelegate*> m_delegate;
    };

    // Allocation failure throws QNUtilException with 8.
    OmbrixPasswordDelegate();
    virtual ~OmbrixPasswordDelegate();
    OmbrixPasswordDelegate(const OmbrixPasswordDelegate&) = delete;
    OmbrixPasswordDelegate& operator=(const OmbrixPasswordDelegate&) = delete;

    // Told that the password gave a key that does not match the image's lock.
    virtual QNStatus reportIncorrectPassword() = 0;
    // Places the zero-terminated password into the buffer: 0, or a non-zero status to refuse.
    virtual QNStatus getPassword() = 0;

    // Makes this delegate's provider the registry's provider for the password lock type.
    void registerProvider();
    char* getPasswordBuffer();
    unsigned getPasswordBufferLength() const { return PASSWORD_BUFFER_LENGTH; }

private:
    struct Record;
    Record* m_record;
};

}  // namespace Quenlo
