/*
 * Gathers the pieces of one message between start_message and the final flush, then prints it as a
 * single line. Text is kept only under J2K_DISPOSITION_PRINT; otherwise put_text drops it and
 * m_text stays empty.
 */
#include "J2KErrorHandler.h"

#include <cstdio>
#include <cstring>

#include "QNUtilException.h"

namespace Quenlo {
namespace {

constexpr char kBoilerplate[] =
    "Untranslated error --\nConsult vendor for more information\nDetails:\n  context=";

}  // namespace

void J2KErrorHandler::start_message() {
    if (m_disposition == J2K_DISPOSITION_PRINT) m_text.clear();
}

void J2KErrorHandler::put_text(const char* text) {
    if (m_disposition != J2K_DISPOSITION_PRINT || text == nullptr) return;
    try {
        m_text += text;
    } catch (const std::bad_alloc&) {
        throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    }
}

void J2KErrorHandler::flush(bool endOfMessage) {
    if (!endOfMessage) return;
    stripBoilerplate();
    if (m_disposition == J2K_DISPOSITION_PRINT) {
        std::fprintf(stderr, "J2K warning: %s\n", m_text.c_str());
        m_text.clear();
    }
}

void J2KErrorHandler::stripBoilerplate() {
    // sizeof counts the terminating zero, which is not part of the text to match, hence the minus
    // one.
    const size_t n = sizeof kBoilerplate - 1;
    if (m_text.compare(0, n, kBoilerplate) == 0) m_text.erase(0, n);
}

}  // namespace Quenlo
