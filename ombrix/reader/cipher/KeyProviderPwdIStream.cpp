/*
 * Asks for a password over two borrowed text streams. Both getTheKey and the named request end in
 * getTheBinaryKey, which checks the streams, prompts, reads one line and hands it to the base
 * class for hashing. Each failure on the way becomes the same internal status.
 */
#include "KeyProviderPwdIStream.h"

#include <iostream>

#include "QNSecureWipe.h"
#include "QNSecurityStatus.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

constexpr size_t kLineBuffer = 100;

bool isStandard(const std::ios& stream) {
    const std::streambuf* buffer = stream.rdbuf();
    // Comparing buffers as well as addresses catches a separate stream object built over
    // std::cin.rdbuf() or one of the others.
    return &stream == &std::cin || &stream == &std::cout || &stream == &std::cerr ||
           &stream == &std::clog || buffer == std::cin.rdbuf() || buffer == std::cout.rdbuf() ||
           buffer == std::cerr.rdbuf() || buffer == std::clog.rdbuf();
}

}  // namespace

bool KeyProviderPwdIStream::streamsUsable() const {
    return m_in && m_out && !isStandard(*m_in) && !isStandard(*m_out);
}

QNSecretText KeyProviderPwdIStream::getTheKey(LOCK_DIR direction) {
    return getTheBinaryKey("This Ombrix image", direction);
}

QNSecretText KeyProviderPwdIStream::getTheBinaryKey(const std::string& keyName,
                                                    LOCK_DIR direction) {
    if (!streamsUsable()) throw QNUtilException(QN_STS_SEC_INTERNAL);
    if (direction == DIR_LOCK || direction == DIR_UNLOCK) {
        *m_out << '\n' << "Enter password for " << keyName << ' ';
    } else {
        *m_out << "Internal Error";
    }
    // The prompt has to be out before the read below blocks.
    m_out->flush();
    if (!m_out->good()) throw QNUtilException(QN_STS_SEC_INTERNAL);
    char line[kLineBuffer] = {};
    m_in->getline(line, sizeof line);
    // A line of 99 characters and its newline fits; a 100th character sets failbit. Input that
    // ends without a newline sets eofbit, so that answer is refused too.
    const bool good = m_in->good();
    QNSecretText password;
    try {
        if (good) password = QNSecretText(line);
    } catch (...) {
        QNSecureWipe::wipe(line, sizeof line);
        throw;
    }
    // Runs before the status is tested, so a partly read line is cleared as well.
    QNSecureWipe::wipe(line, sizeof line);
    if (!good) throw QNUtilException(QN_STS_SEC_INTERNAL);
    return password;
}

void KeyProviderPwdIStream::notifyKeyIncorrect() {
    if (!streamsUsable()) return;
    *m_out << "Incorrect password" << '\n';
    m_out->flush();
}

}  // namespace Quenlo
