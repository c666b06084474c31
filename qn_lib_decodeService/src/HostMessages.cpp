#include "HostMessages.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "QNStatus.h"

namespace Quenlo {

namespace {

constexpr char kWriteFailure[] = "could not write message";

// A person at a terminal reads lines; a host reads frames from a pipe or a file.
bool toTerminal() {
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    return terminal;
}

// Whether the last line written to the terminal is a progress line still open.
bool progressShown = false;

std::string text(const nlohmann::json& message, const char* key) {
    const auto found = message.find(key);
    if (found == message.end()) return {};
    return found->is_string() ? found->get<std::string>() : found->dump();
}

bool writeFrame(const std::string& body) {
    const uint32_t length = static_cast<uint32_t>(body.size());
    return std::fwrite(&length, sizeof length, 1, stdout) == 1 &&
           std::fwrite(body.data(), 1, body.size(), stdout) == body.size() &&
           std::fflush(stdout) == 0;
}

bool writeLine(const std::string& line) {
    return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
           std::fflush(stdout) == 0;
}

}  // namespace

std::string readableLine(const nlohmann::json& message) {
    const std::string type = text(message, "type");
    if (type == "progress") {
        const double complete = message.value("complete", 0.0);
        return "\rprogress " + std::to_string(static_cast<int>(100.0f * float(complete))) + "%";
    }
    std::string line = text(message, "message");
    if (type == "error") {
        line = "error " + text(message, "code") + ": " + line;
        const std::string details = text(message, "details");
        if (!details.empty()) line += " (" + details + ")";
    }
    return line + "\n";
}

void sendMessage(const char* type, nlohmann::json message, bool throwOnFailure) {
    message["type"] = type;
    bool written = false;
    if (toTerminal()) {
        std::string line = readableLine(message);
        // The result goes below the progress line, which stays as it was last shown.
        if (progressShown && line[0] != '\r') line.insert(line.begin(), '\n');
        progressShown = line[0] == '\r';
        written = writeLine(line);
    } else {
        // A path that is not UTF-8 must not turn the final message into an exception.
        written =
            writeFrame(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    if (written) return;
    std::clearerr(stdout);
    // Every later message is lost the same way: saying so once is enough.
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
        std::fprintf(stderr, "%s\n", kWriteFailure);
        std::fflush(stderr);
    }
    if (throwOnFailure) throw std::runtime_error(kWriteFailure);
}

void reportUnknownCommand(const std::string& name) {
    // Names compare as NUL-terminated text; what is not printable is shown as '?'.
    std::string shown;
    for (const char c : std::string(name.c_str())) {
        if (shown.size() == 64) {
            shown += "...";
            break;
        }
        shown += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    std::fprintf(stderr, "unknown command '%s'\n", shown.c_str());
}

nlohmann::json statusObject(uint32_t code, const std::string& message) {
    nlohmann::json object = {{"code", code}, {"message", message}};
    if (code != QN_STS_FAILURE && std::strcmp(getRawStatusString(code), "unknown status") != 0)
        object["details"] = getLastStatusString(code);
    return object;
}

unsigned sendStatus(uint32_t code, const std::string& message) {
    if (code == QN_STS_SUCCESS) {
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
