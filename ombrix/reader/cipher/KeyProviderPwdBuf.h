#pragma once

#include "KeyProviderPwd.h"

namespace Quenlo {

// A password provider over a password text set in advance.
class KeyProviderPwdBuf : public KeyProviderPwd {
public:
    void setPwd(const char* password) { m_password = QNSecretText(password); }

    QNSecretText getTheKey(LOCK_DIR) override { return m_password; }

private:
    QNSecretText m_password;
};

}  // namespace Quenlo
