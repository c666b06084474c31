#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quenlo {

// One parsed XMP packet over the XMP library. Every failure the library reports is thrown as
// an XMPToolkitError; an absent property gives no value.
class XMPAdapter {
public:
    enum Namespace { BASIC, DUBLIN_CORE, PHOTOSHOP };

    // Starts and stops the library for the process; start gives false (and the error is
    // recorded) when it fails.
    static bool start();
    static void stop();
    static bool isStarted();
    static const std::string& startError();

    // Parses the bytes as one packet; throws when they do not parse.
    XMPAdapter(const uint8_t* bytes, size_t count);
    ~XMPAdapter();
    XMPAdapter(const XMPAdapter&) = delete;
    XMPAdapter& operator=(const XMPAdapter&) = delete;

    std::optional<int32_t> getInt(Namespace ns, const char* name) const;
    std::optional<std::string> getString(Namespace ns, const char* name) const;
    // Items 1 to the last that exists.
    std::vector<std::string> getArrayItems(Namespace ns, const char* name) const;
    // The "x-default" text with an empty generic language.
    std::optional<std::string> getLocalizedText(Namespace ns, const char* name) const;

private:
    void* m_packet = nullptr;
};

}  // namespace Quenlo
