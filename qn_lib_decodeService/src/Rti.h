#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace Quenlo {

class QNFileSpec;

// The bridge to the usage-analytics library. Every call runs on the main thread, so starts,
// stops and tracking calls never overlap.
namespace rti {

// A running analytics instance; null when analytics is off.
using Handle = void*;

// Starts analytics with its data in `dataDirectory`. Without opt-in the library is configured,
// told to opt out and destroyed without ever being started. Null after an opt-out or any
// failure, which is logged.
Handle start(const QNFileSpec& dataDirectory, bool optIn);
// Stops and destroys a running instance, logging the outcome; the handle is dead afterwards.
void stop(Handle handle);
// Sends one event payload through a running instance; nothing for a null handle. A "category"
// or "name" that is no text, or an object value with a member that is no text, throws the JSON
// library's type error; an "exception" object without "className" or "stackTrace" throws
// std::out_of_range "map::at:  key not found". A failed send is reported on standard error.
void trackEvent(Handle handle, const nlohmann::json& payload);
// The text member `key` of an object payload; `def` when the payload is no object or lacks the
// member. A member that is no text throws the JSON library's type error.
std::string getValue(const nlohmann::json& payload, const std::string& key, const std::string& def);

}  // namespace rti
}  // namespace Quenlo
