#include "TranscoderDelegate.h"

#include <cstring>
#include <string>

#include "HostMessages.h"

namespace Quenlo {

QNStatus TranscoderDelegate::setProgressStatus(float fraction) {
    const float scaled = 100.0f * fraction;
    const int32_t percentage = static_cast<int32_t>(scaled);
    if (percentage == m_lastPercentage) return 0;
    sendMessage("progress", {{"complete", static_cast<double>(fraction)}}, false);
    m_lastPercentage = percentage;
    return 0;
}

QNStatus TranscoderDelegate::getInterruptStatus() {
    return m_cancel.load(std::memory_order_relaxed) ? kInterrupted : 0;
}

void TranscoderDelegate::runMessageLoop(FILE* input) {
    FrameReader reader(input);
    std::string command, payload;
    for (;;) {
        const FrameReader::Result got = reader.read(command);
        if (got == FrameReader::END) return;  // nothing more can arrive: no spinning
        if (got == FrameReader::DROPPED) continue;
        // Names compare as NUL-terminated text.
        if (std::strcmp(command.c_str(), "cancel") == 0) {
            m_cancel.store(true, std::memory_order_relaxed);
            return;
        }
        const FrameReader::Result body = reader.read(payload);
        if (body == FrameReader::END) return;
        if (body == FrameReader::FRAME) std::fputs("unknown command\n", stderr);
    }
}

}  // namespace Quenlo
