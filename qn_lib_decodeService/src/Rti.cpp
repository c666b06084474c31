/*
 * Runs a usage-analytics instance and passes it around as an opaque pointer. Starting prepares the
 * data folder, creates and configures an instance and returns it only once the SDK runs; a failure
 * or an opt-out gives null. Tracking and stopping return at once for null, so a caller can pass on
 * whatever the start gave. Tracking picks the library call by the JSON type of the payload's value
 * and builds a line of text for the log alongside. The caller holds the only link to the instance
 * and must not use it after the stop.
 */
#include "Rti.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "LoggerService.h"
#include "QNFileSpec.h"
#include "QNFileUtils.h"
#include "QNIOLogger.h"
#include "Worker.h"
#include "rui.h"

// The deployment settings come from the build; a build without them records under empty
// identifiers.
#ifndef QN_RTI_PRODUCT_ID
#define QN_RTI_PRODUCT_ID ""
#endif
#ifndef QN_RTI_PRODUCT_NAME
#define QN_RTI_PRODUCT_NAME "Morwick"
#endif
#ifndef QN_RTI_ENDPOINT
#define QN_RTI_ENDPOINT ""
#endif
#ifndef QN_RTI_KEY
#define QN_RTI_KEY ""
#endif
#ifndef QN_RTI_TEST_PRODUCT_ID
#define QN_RTI_TEST_PRODUCT_ID ""
#endif
#ifndef QN_RTI_TEST_PRODUCT_NAME
#define QN_RTI_TEST_PRODUCT_NAME "MorwickTest"
#endif
#ifndef QN_RTI_TEST_ENDPOINT
#define QN_RTI_TEST_ENDPOINT ""
#endif
#ifndef QN_RTI_TEST_KEY
#define QN_RTI_TEST_KEY ""
#endif

namespace Quenlo::rti {

namespace {

struct Settings {
    const char* label;
    const char* productId;
    const char* productName;
    const char* endpoint;
    const char* key;
};

constexpr Settings kProduction{"production", QN_RTI_PRODUCT_ID, QN_RTI_PRODUCT_NAME,
                               QN_RTI_ENDPOINT, QN_RTI_KEY};
constexpr Settings kTest{"test", QN_RTI_TEST_PRODUCT_ID, QN_RTI_TEST_PRODUCT_NAME,
                         QN_RTI_TEST_ENDPOINT, QN_RTI_TEST_KEY};

// Read at each start, on the main thread.
const Settings& chosenSettings() {
    // An unset variable gives null, which is tested before the comparisons. Only "1" and "yes" in
    // any letter case choose the test settings; "true" or "0" leaves production.
    const char* value = std::getenv("QN_RTI_USE_TEST");
    const bool test = value && (std::strcmp(value, "1") == 0 || strcasecmp(value, "yes") == 0);
    return test ? kTest : kProduction;
}

// Returns null so that each failing step of start can log and leave in one statement. The code is
// 0 where the failing step supplied none.
Handle failedStart(const char* text, int code) {
    currentLogger().logErrorF("could not start rti: %s -- (%d)", text, code);
    return nullptr;
}

// The end of the stop sequence: a failed destroy is tried once more.
void destroy(RUIInstance* instance) {
    const int code = ruiDestroyInstance(instance);
    if (code != 0) {
        ruiDestroyInstance(instance);
        currentLogger().logErrorF("could not stop rti: %s -- (%d)", "could not destroy instance",
                                  code);
        return;
    }
    currentLogger().logInfoF("stopped rti");
}

using Pairs = std::map<std::string, std::string>;

// Every member of an object value must be a text; the map orders them by name.
Pairs textMembers(const nlohmann::json& object) {
    Pairs pairs;
    for (const auto& [name, value] : object.items()) pairs[name] = value.get<std::string>();
    return pairs;
}

// The exception's required members fail with the text the host knows for a missing one.
const std::string& requiredMember(const Pairs& pairs, const char* name) {
    const auto found = pairs.find(name);
    if (found == pairs.end()) throw std::out_of_range("map::at:  key not found");
    return found->second;
}

// The first name wins whenever it is present, even with an empty text; the fallback is looked up
// only when it is absent. With neither, the result is empty rather than an error.
std::string optionalMember(const Pairs& pairs, const char* name, const char* fallback) {
    const auto found = pairs.find(name);
    if (found != pairs.end()) return found->second;
    const auto other = pairs.find(fallback);
    return other != pairs.end() ? other->second : std::string();
}

// The classic locale keeps the decimal sign a point whatever the process locale is. The stream's
// default of six significant digits applies, so 1234567 reads 1.23457e+06; this text is for the
// log only, the library gets the full number.
std::string numberText(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

int trackObject(RUIInstance* instance, const std::string& category, const std::string& name,
                const nlohmann::json& value, std::string& text) {
    // Converting first means a member that is no text throws before anything is sent. The map must
    // also outlive the library call, because the list and the exception data below hold pointers
    // into its strings.
    const Pairs pairs = textMembers(value);
    for (const auto& [member, memberValue] : pairs) text += " " + member + " = " + memberValue;
    if (category != "exception") {
        std::vector<RUINameValuePair> list;
        list.reserve(pairs.size());
        for (const auto& [member, memberValue] : pairs)
            list.push_back({member.c_str(), memberValue.c_str()});
        return ruiTrackEventCustom(instance, category.c_str(), name.c_str(),
                                   list.empty() ? nullptr : list.data(),
                                   static_cast<int>(list.size()), "");
    }
    // These lookups return references into the map and throw when the member is absent, so an
    // incomplete exception is never sent.
    const std::string& className = requiredMember(pairs, "className");
    const std::string message = optionalMember(pairs, "exceptionMessage", "message");
    const std::string& stackTrace = requiredMember(pairs, "stackTrace");
    const RUIExceptionData exception{className.c_str(), "none", message.c_str(),
                                     stackTrace.c_str()};
    return ruiTrackException(instance, &exception, "");
}

}  // namespace

std::string getValue(const nlohmann::json& payload, const std::string& key,
                     const std::string& def) {
    if (!payload.is_object()) return def;
    const auto found = payload.find(key);
    if (found == payload.end()) return def;
    return found->get<std::string>();
}

Handle start(const QNFileSpec& dataDirectory, bool optIn) {
    if (QNFileUtils::createDirectory(dataDirectory, false) != 0)
        return failedStart("could not create data directory", 0);
    const Settings& settings = chosenSettings();
    RUIInstance* instance = ruiCreateInstance(0);
    if (!instance) return failedStart("could not create instance", 0);
    // From here on a failing step must also destroy the instance, since no handle reaches the
    // caller that could do it.
    const auto failed = [instance](const char* text, int code) {
        ruiDestroyInstance(instance);
        return failedStart(text, code);
    };
    if (const int code =
            ruiCreateConfig(instance, dataDirectory.utf8(), settings.productId,
                            settings.productName, settings.endpoint, 1, settings.key, 0, 0))
        return failed("could not create configuration", code);
    if (const int code =
            ruiSetProductData(instance, "Standard", "US English", kWorkerVersion, "5158"))
        return failed("could not setup product data", code);
    if (!optIn) {
        // An opted-out user's instance is never started: nothing could be sent in between.
        if (const int code = ruiOptOut(instance))
            currentLogger().logErrorF("could not opt out of rti -- (%d)", code);
        // Reached even when the opt-out call failed: the instance is destroyed and null returned
        // either way, so later tracking calls do nothing.
        currentLogger().logInfoF("opting out of rti");
        destroy(instance);
        return nullptr;
    }
    if (const int code = ruiStartSDK(instance)) return failed("could not start SDK", code);
    currentLogger().logInfoF("started rti (%s)", settings.label);
    return instance;
}

void stop(Handle handle) {
    if (!handle) return;
    RUIInstance* instance = static_cast<RUIInstance*>(handle);
    // A failed stop still destroys the instance, so the handle is dead on this path too.
    if (const int code = ruiStopSDK(instance, 0)) {
        ruiDestroyInstance(instance);
        currentLogger().logErrorF("could not stop rti: %s -- (%d)", "could not stop SDK", code);
        return;
    }
    destroy(instance);
}

void trackEvent(Handle handle, const nlohmann::json& payload) {
    if (!handle) return;
    RUIInstance* instance = static_cast<RUIInstance*>(handle);
    // A payload that is no object still sends an event, under both placeholder names.
    const std::string category = getValue(payload, "category", "missing-category");
    const std::string name = getValue(payload, "name", "missing-name");
    std::string text = "rti event (" + category + ", " + name + ")";

    // Points into the payload, which outlives this call, so the value is not copied.
    const nlohmann::json* value = nullptr;
    if (payload.is_object()) {
        const auto found = payload.find("value");
        if (found != payload.end()) value = &*found;
    }
    int code;
    // Integers and fractions both count as numbers and go out as double. A value of 2.5 for
    // category "tool" and name "zoom" logs "rti event (tool, zoom) numeric = 2.5".
    if (value && value->is_number()) {
        const double number = value->get<double>();
        text += " numeric = " + numberText(number);
        code = ruiTrackEventNumeric(instance, category.c_str(), name.c_str(), number, "");
    } else if (value && value->is_string()) {
        const std::string& valueText = value->get_ref<const std::string&>();
        text += " text = " + valueText;
        code = ruiTrackEventText(instance, category.c_str(), name.c_str(), valueText.c_str(), "");
    } else if (value && value->is_object()) {
        code = trackObject(instance, category, name, *value, text);
    } else {
        // Taken without a value, and also for null, a boolean or an array; those are left out of
        // both the event and the log text.
        code = ruiTrackEvent(instance, category.c_str(), name.c_str(), "");
    }
    // The text holds payload data, so it is passed as an argument and not as the format, where a
    // percent sign would be interpreted.
    if (LoggerService::LogWriter.load()) currentLogger().logInfoF("%s", text.c_str());
    if (code != 0) std::fprintf(stderr, "rti error: %d for %s\n", code, text.c_str());
}

}  // namespace Quenlo::rti
