#pragma once

#include <istream>
#include <ostream>

#include "KeyProviderPwd.h"

namespace Quenlo {

// A password provider that prompts on an output text stream and reads the answer line from an
// input text stream (both borrowed). It never uses the process's standard streams, which carry
// the worker's job protocol: given one of them it reads and writes nothing and every request
// for a key throws QNUtilException with 4100.
class KeyProviderPwdIStream : public KeyProviderPwd {
public:
    KeyProviderPwdIStream(std::istream* in, std::ostream* out) : m_in(in), m_out(out) {}

    // getTheBinaryKey("This Ombrix image", direction).
    QNSecretText getTheKey(LOCK_DIR direction) override;
    // Writes a newline and "Enter password for <name> " (or "Internal Error" for an unknown
    // direction), then reads one line of at most 99 characters. A stream not in a good state,
    // before or after, throws QNUtilException with 4100.
    QNSecretText getTheBinaryKey(const std::string& keyName, LOCK_DIR direction) override;
    // Writes "Incorrect password" and a newline; never throws.
    void notifyKeyIncorrect() override;

private:
    // Both streams exist and neither is (or shares the buffer of) a standard stream.
    bool streamsUsable() const;

    std::istream* m_in;
    std::ostream* m_out;
};

}  // namespace Quenlo
