/*
 * Reads properties from an XMP packet through the exempi library. The toolkit is started once for
 * the process before a packet is parsed, and an object then owns one parsed packet until its
 * destructor. Reads return a value, or nothing when the property is absent, and throw when the
 * library reports an error. All library calls are made under one process-wide mutex.
 */
#include "XMPAdapter.h"

#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>

#include <memory>
#include <mutex>

#include "XMPToolkitError.h"

namespace Quenlo {
namespace {

// The library keeps one error code for the process, so each call and its error check are made
// under one lock; otherwise another thread's failure could be taken for this one's.
std::mutex& toolkitMutex() {
    // Built on first use, so it is ready even when the toolkit is started from a load-time
    // constructor that runs before ordinary initialisers.
    static std::mutex mutex;
    return mutex;
}

bool started = false;
std::string& startErrorText() {
    static std::string text;
    return text;
}

const char* uri(XMPAdapter::Namespace ns) {
    switch (ns) {
        case XMPAdapter::BASIC:
            return NS_XAP;
        case XMPAdapter::DUBLIN_CORE:
            return NS_DC;
        case XMPAdapter::PHOTOSHOP:
            return NS_PHOTOSHOP;
    }
    return NS_XAP;
}

// After a read that gave nothing: a reported error is a failure, else the property is absent.
void throwIfFailed(const char* what) {
    const int code = xmp_get_error();
    if (code != 0)
        throw XMPToolkitError(
            code, std::string("XMP toolkit error ") + std::to_string(code) + " reading " + what);
}

// Frees the library's string on every way out, exceptions included. Copying is barred because two
// owners would free it twice.
struct XmpString {
    XmpStringPtr s = xmp_string_new();
    ~XmpString() { xmp_string_free(s); }
    XmpString() = default;
    XmpString(const XmpString&) = delete;
    XmpString& operator=(const XmpString&) = delete;
};

}  // namespace

bool XMPAdapter::start() {
    std::lock_guard<std::mutex> lock(toolkitMutex());
    // Starts are not counted: a repeated one does nothing, and a single stop ends the toolkit for
    // everyone.
    if (started) return true;
    if (!xmp_init()) {
        startErrorText() = "XMP toolkit did not start: error " + std::to_string(xmp_get_error());
        return false;
    }
    started = true;
    return true;
}

void XMPAdapter::stop() {
    std::lock_guard<std::mutex> lock(toolkitMutex());
    if (!started) return;
    xmp_terminate();
    started = false;
}

bool XMPAdapter::isStarted() {
    std::lock_guard<std::mutex> lock(toolkitMutex());
    return started;
}

const std::string& XMPAdapter::startError() { return startErrorText(); }

XMPAdapter::XMPAdapter(const uint8_t* bytes, size_t count) {
    std::lock_guard<std::mutex> lock(toolkitMutex());
    m_packet = xmp_new(reinterpret_cast<const char*>(bytes), count);
    // When a constructor throws, the destructor does not run; that loses nothing here, as there is
    // no packet to free.
    if (!m_packet) {
        const int code = xmp_get_error();
        throw XMPToolkitError(code,
                              "XMP packet does not parse (error " + std::to_string(code) + ")");
    }
}

XMPAdapter::~XMPAdapter() {
    std::lock_guard<std::mutex> lock(toolkitMutex());
    xmp_free(XmpPtr(m_packet));
}

std::optional<int32_t> XMPAdapter::getInt(Namespace ns, const char* name) const {
    std::lock_guard<std::mutex> lock(toolkitMutex());
    int32_t value = 0;
    if (xmp_get_property_int32(XmpPtr(m_packet), uri(ns), name, &value, nullptr)) return value;
    throwIfFailed(name);
    return std::nullopt;
}

std::optional<std::string> XMPAdapter::getString(Namespace ns, const char* name) const {
    std::lock_guard<std::mutex> lock(toolkitMutex());
    // Declared after the lock, so it is freed before the lock is given up.
    XmpString value;
    // The text is copied, since the library's string ends with this call.
    if (xmp_get_property(XmpPtr(m_packet), uri(ns), name, value.s, nullptr))
        return std::string(xmp_string_cstr(value.s));
    throwIfFailed(name);
    return std::nullopt;
}

std::vector<std::string> XMPAdapter::getArrayItems(Namespace ns, const char* name) const {
    std::lock_guard<std::mutex> lock(toolkitMutex());
    std::vector<std::string> items;
    // The library has no count call: items are read from 1 until one is missing.
    for (int32_t i = 1;; ++i) {
        XmpString value;
        if (!xmp_get_array_item(XmpPtr(m_packet), uri(ns), name, i, value.s, nullptr)) break;
        items.emplace_back(xmp_string_cstr(value.s));
    }
    // The loop also ends on a failure. With three items, index 4 ends it without an error and the
    // list is returned; a reported error throws and drops the items gathered.
    throwIfFailed(name);
    return items;
}

std::optional<std::string> XMPAdapter::getLocalizedText(Namespace ns, const char* name) const {
    std::lock_guard<std::mutex> lock(toolkitMutex());
    // The library also hands back the language it chose, which is not used.
    XmpString language, value;
    if (xmp_get_localized_text(XmpPtr(m_packet), uri(ns), name, "", "x-default", language.s,
                               value.s, nullptr))
        return std::string(xmp_string_cstr(value.s));
    throwIfFailed(name);
    return std::nullopt;
}

}  // namespace Quenlo
