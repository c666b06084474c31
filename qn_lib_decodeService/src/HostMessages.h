#pragma once

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace Quenlo {

// Writes one message frame to standard output: a 4-byte native-order length, then the object
// as compact JSON with sorted keys, its "type" set. When standard output is a terminal the
// message is written as a readable line instead (readableLine). A failed write gives "could not
// write message" on standard error, once for the process; it throws only when asked to.
void sendMessage(const char* type, nlohmann::json message, bool throwOnFailure);

// A message as a person reads it: "\rprogress 42%" (the line redrawn in place), the text of a
// success or a cancel, or "error <code>: <message> (<details>)", each but progress ending with a
// newline.
std::string readableLine(const nlohmann::json& message);

// "unknown command '<name>'" on standard error, the name as far as its first NUL.
void reportUnknownCommand(const std::string& name);

// {"code", "details", "message"} of a failure: "details" only for a code other than
// QN_STS_FAILURE that has a status text, rendered with what this thread pushed for it.
nlohmann::json statusObject(uint32_t code, const std::string& message);

// A "success" message for QN_STS_SUCCESS (returns 0), else an "error" message with the code
// and, for a code other than QN_STS_FAILURE that has a status text, its "details" (returns 1).
unsigned sendStatus(uint32_t code, const std::string& message);

// The host's length-prefixed input frames.
class FrameReader {
public:
    enum Result { FRAME, DROPPED, END };
    // Frames above this size are read through and dropped.
    static constexpr uint32_t kMostFrameBytes = 16u << 20;

    explicit FrameReader(FILE* input) : m_input(input) {}

    // FRAME with the payload; DROPPED after consuming a frame that is too large ("frame too
    // large" on standard error); END when the length cannot be read or the payload is cut
    // short (the bytes that arrived stay in `payload`).
    Result read(std::string& payload);

private:
    FILE* m_input;
};

}  // namespace Quenlo
