#pragma once

#include <string>

#include "J2KMessage.h"

namespace Quenlo {

enum J2KErrorDisposition {
    J2K_DISPOSITION_SILENT = 0,
    J2K_DISPOSITION_PRINT = 1,
    J2K_DISPOSITION_ERROR = 2,
};

// A sink of the kit's messages: silent, or printing each message to standard error. The kit ends
// the call that raised an error after its message (the codestream reader reports 50904).
class J2KErrorHandler : public J2KKit::J2KMessage {
public:
    explicit J2KErrorHandler(J2KErrorDisposition disposition) : m_disposition(disposition) {}

    void put_text(const char* text) override;
    void put_text(const wchar_t*) override {}
    void flush(bool endOfMessage) override;
    void start_message() override;

    // Drops the kit's boilerplate before "context=".
    void stripBoilerplate();
    const std::string& getText() const { return m_text; }
    J2KErrorDisposition getDisposition() const { return m_disposition; }

private:
    J2KErrorDisposition m_disposition;
    std::string m_text;
};

}  // namespace Quenlo
