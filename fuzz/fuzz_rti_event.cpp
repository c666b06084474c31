// Host "rti-event" payloads through the event mapping onto an analytics instance that opted
// out before it started: every call runs and nothing is recorded. The hook checks each call's
// arguments.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "Rti.h"
#include "rui.h"
#include "ruiTestHooks.h"

namespace {

// Calls that must carry two non-null texts; checkCall tests exceptions separately, through their
// own record.
bool isTrackingCall(RUICall call) {
    return call == RUI_CALL_TRACK_EVENT || call == RUI_CALL_TRACK_EVENT_NUMERIC ||
           call == RUI_CALL_TRACK_EVENT_TEXT || call == RUI_CALL_TRACK_EVENT_CUSTOM;
}

// Aborts on a broken argument, which libFuzzer reports as a crash with the input that led to it.
int checkCall(void*, const RUITestCall* call) {
    if (isTrackingCall(call->call) && (!call->text[0] || !call->text[1])) std::abort();
    if (call->call == RUI_CALL_TRACK_EVENT_CUSTOM) {
        // A count of 0 may come with null pairs; a negative count may not come at all.
        if (call->count < 0 || (call->count > 0 && !call->pairs)) std::abort();
        for (int i = 0; i < call->count; ++i)
            if (!call->pairs[i].name || !call->pairs[i].value) std::abort();
    }
    if (call->call == RUI_CALL_TRACK_EXCEPTION &&
        (!call->exception || !call->exception->className || !call->exception->message ||
         !call->exception->stackTrace))
        std::abort();
    return 0;
}

// The static initializer runs once per process, so all inputs share one instance.
RUIInstance* quietInstance() {
    static RUIInstance* instance = [] {
        // A writable array, because mkdtemp replaces the X's in place; the || chain runs it before
        // ruiCreateConfig reads the name.
        char directory[] = "/tmp/fuzz-rti-XXXXXX";
        RUIInstance* made = ruiCreateInstance(0);
        if (!::mkdtemp(directory) || !made ||
            ruiCreateConfig(made, directory, "", "", "", 1, "", 0, 0) != 0 ||
            ruiSetProductData(made, "Standard", "US English", "1", "1") != 0 ||
            ruiOptOut(made) != 0 || ruiStartSDK(made) != 0)
            std::abort();
        ::rmdir(directory);
        // Set last, so checkCall sees none of the setup calls above.
        ruiTestSetHook(&checkCall, nullptr);
        return made;
    }();
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RUIInstance* instance = quietInstance();
    // With exceptions off, malformed JSON comes back as a discarded value instead of throwing.
    const nlohmann::json payload = nlohmann::json::parse(data, data + size, nullptr, false);
    if (payload.is_discarded()) return 0;
    // JSON type errors and std::out_of_range are accepted outcomes for odd payloads; any other
    // exception escapes and ends the run.
    try {
        Quenlo::rti::trackEvent(instance, payload);
    } catch (const nlohmann::json::exception&) {
    } catch (const std::out_of_range&) {
    }
    return 0;
}
