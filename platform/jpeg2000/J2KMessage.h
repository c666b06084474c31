#pragma once

#include <stdexcept>

namespace J2KKit {

// A sink of the kit's text messages: start_message, put_text for each piece, then
// flush(true) at the end of a message.
class J2KMessage {
public:
    virtual ~J2KMessage() = default;
    virtual void put_text(const char*) {}
    virtual void put_text(const wchar_t*) {}
    virtual void flush(bool) {}
    virtual void start_message() {}
};

// Thrown by the kit after an error message has been delivered: the call that met the error ends.
class J2KKitError : public std::runtime_error {
public:
    explicit J2KKitError(const char* what) : std::runtime_error(what) {}
};

// The sinks of one codec's messages; null drops them.
struct J2KMessageSinks {
    J2KMessage* error = nullptr;
    J2KMessage* warning = nullptr;
    J2KMessage* info = nullptr;
};

}  // namespace J2KKit
