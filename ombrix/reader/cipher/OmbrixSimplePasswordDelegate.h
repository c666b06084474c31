#pragma once

#include "OmbrixPasswordDelegate.h"

namespace Quenlo {

// A delegate over a fixed password: the first 255 characters of the text are kept.
class OmbrixSimplePasswordDelegate : public OmbrixPasswordDelegate {
public:
    explicit OmbrixSimplePasswordDelegate(const char* password);

    // 1; nothing else.
    QNStatus reportIncorrectPassword() override { return QN_STS_FAILURE; }
    // 0: the buffer holds the password already.
    QNStatus getPassword() override { return QN_STS_SUCCESS; }
};

}  // namespace Quenlo
