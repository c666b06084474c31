#include "HostMessages.h"

#include <cstring>
#include <stdexcept>

#include "QNStatus.h"

namespace Quenlo {

namespace {

constexpr char kWriteFailure[] = "could not write message";

}  // namespace

void sendMessage(const char* type, nlohmann::json message, bool throwOnFailure) {
    message["type"] = type;
    // A path that is not UTF-8 must not turn the final message into an exception.
    const std::string body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const uint32_t length = static_cast<uint32_t>(body.size());
    const bool written = std::fwrite(&length, sizeof length, 1, stdout) == 1 &&
                         std::fwrite(body.data(), 1, body.size(), stdout) == body.size() &&
                         std::fflush(stdout) == 0;
    if (written) return;
    std::clearerr(stdout);
    std::fwrite(kWriteFailure, 1, sizeof kWriteFailure - 1, stderr);
    std::fflush(stderr);
    if (throwOnFailure) throw std::runtime_error(kWriteFailure);
}

nlohmann::json statusObject(uint32_t code, const std::string& message) {
    nlohmann::json object = {{"code", code}, {"message", message}};
    if (code != 1 && std::strcmp(getRawStatusString(code), "unknown status") != 0)
        object["details"] = getLastStatusString(code);
    return object;
}

unsigned sendStatus(uint32_t code, const std::string& message) {
    if (code == 0) {
        sendMessage("success", {{"message", message}}, false);
        return 0;
    }
    sendMessage("error", statusObject(code, message), false);
    return 1;
}

FrameReader::Result FrameReader::read(std::string& payload) {
    payload.clear();
    uint32_t length = 0;
    if (std::fread(&length, sizeof length, 1, m_input) != 1) return END;
    const bool keep = length <= kMostFrameBytes;
    // Read in blocks, holding only what has arrived, so an announced length costs nothing.
    char block[65536];
    uint32_t left = length;
    while (left > 0) {
        const size_t want = left < sizeof block ? left : sizeof block;
        const size_t got = std::fread(block, 1, want, m_input);
        if (keep) payload.append(block, got);
        left -= static_cast<uint32_t>(got);
        if (got < want) return END;
    }
    if (keep) return FRAME;
    std::fputs("frame too large\n", stderr);
    return DROPPED;
}

}  // namespace Quenlo
