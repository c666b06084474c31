// The analytics layer records locally: a started instance appends one JSON line per tracked
// event to its data directory's event file, with the product and the event, never the key.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "ruiTestHooks.h"

// The flags gate the calls: configured and productData must both be set before started can be, and
// events are written only while started is set and optedOut is not. Nothing clears optedOut, so
// opting out lasts as long as the instance.
struct RUIInstance {
    bool configured = false;
    bool productData = false;
    bool started = false;
    bool optedOut = false;
    std::string dataDirectory;
    std::string productId;
    std::string productName;
    std::string endpoint;  // never contacted: nothing leaves the machine
    std::string key;       // held for the configuration's sake only; never written anywhere
    std::string version;
    std::string build;
};

namespace {

// One hook serves the whole process; the lock keeps the function and its context a matching pair.
struct Hook {
    std::mutex lock;
    RUITestHook hook = nullptr;
    void* context = nullptr;
};

// A function-local static is built on first use, and C++ makes that initialisation thread-safe.
Hook& hookState() {
    static Hook state;
    return state;
}

RUITestCall makeCall(RUICall which, RUIInstance* instance) {
    RUITestCall call{};
    call.call = which;
    call.instance = instance;
    return call;
}

// The hook's verdict on a call; 0 lets it run.
int consult(const RUITestCall& call) {
    Hook& state = hookState();
    RUITestHook hook;
    void* context;
    {
        // The pair is copied under the lock and called outside it, so a hook may itself call
        // ruiTestSetHook without a deadlock. A call already past this point can still use the
        // former hook, so its context must outlive such calls.
        const std::lock_guard<std::mutex> guard(state.lock);
        hook = state.hook;
        context = state.context;
    }
    return hook ? hook(context, &call) : RUI_OK;
}

// Constructing a std::string from null is undefined, so null becomes an empty string here.
std::string text(const char* value) { return value ? value : ""; }

std::string eventPath(const RUIInstance& instance) {
    return instance.dataDirectory + "/" RUI_EVENT_FILE_NAME;
}

// Null and empty paths are refused before stat, which follows symbolic links, so a link to a
// directory passes.
bool isDirectory(const char* path) {
    struct stat st {};
    return path && *path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Appends the line in one write, so lines of several processes never interleave; the file is
// private to the user, since it tells what they did.
int appendLine(const RUIInstance& instance, const std::string& line) {
    // O_APPEND places each write at the current end of the file, O_NOFOLLOW fails the open when
    // the file name is a symbolic link, and the mode applies only when this call creates the file.
    const int fd = ::open(eventPath(instance).c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return RUI_E_WRITE;
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        // An interrupted write that returned -1 wrote nothing, so the same bytes are tried again;
        // a short write goes on from the bytes left.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The descriptor is closed whether or not the writing succeeded, and a failing close counts as
    // a failed write because some file systems report write errors only then.
    const bool closed = ::close(fd) == 0;
    return done == line.size() && closed ? RUI_OK : RUI_E_WRITE;
}

// Records one event of a started instance; an opted-out one drops it.
int record(RUIInstance* instance, const char* kind, const char* category, const char* name,
           const char* session, nlohmann::json detail) {
    // The order decides the answer: an opted-out instance that is not started gets RUI_E_STATE,
    // while a started one gets RUI_OK, so its caller sees no error.
    if (!instance) return RUI_E_ARGUMENT;
    if (!instance->started) return RUI_E_STATE;
    if (instance->optedOut) return RUI_OK;
    try {
        // The caller's detail is the base of the event, and the common keys are added to it at the
        // same level.
        nlohmann::json event = std::move(detail);
        event["kind"] = kind;
        // Null categories and names, as exceptions pass them, leave no key in the line; neither
        // does a null or empty session.
        if (category) event["category"] = category;
        if (name) event["name"] = name;
        if (session && *session) event["session"] = session;
        // A braced list made up only of pairs that start with a string becomes a JSON object, so
        // the product is nested under its own key.
        event["product"] = {{"id", instance->productId},
                            {"name", instance->productName},
                            {"version", instance->version},
                            {"build", instance->build}};
        event["time"] = static_cast<int64_t>(std::time(nullptr));
        // An indent of -1 keeps the JSON on one line and line breaks inside strings are escaped,
        // so the added newline alone ends the record. The replace handler substitutes invalid
        // UTF-8, where the default one would throw.
        return appendLine(
            *instance, event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    } catch (...) {
        // Exceptions from building or printing the JSON end here as a result code, since the
        // callers use a C interface.
        return RUI_E_WRITE;
    }
}

}  // namespace

extern "C" {

void ruiTestSetHook(RUITestHook hook, void* context) {
    Hook& state = hookState();
    // Both fields change under one lock, so consult cannot pair a new hook with an old context.
    const std::lock_guard<std::mutex> guard(state.lock);
    state.hook = hook;
    state.context = context;
}

RUIInstance* ruiCreateInstance(int flags) {
    RUITestCall call = makeCall(RUI_CALL_CREATE_INSTANCE, nullptr);
    call.integer[0] = flags;
    // The hook sees the call even when the flags will be refused. A refusal, nonzero flags and a
    // failed allocation all give null.
    if (consult(call) != RUI_OK || flags != 0) return nullptr;
    return new (std::nothrow) RUIInstance;
}

int ruiCreateConfig(RUIInstance* instance, const char* dataDirectory, const char* productId,
                    const char* productName, const char* endpointHost, int secure, const char* key,
                    int proxy, int reserved) {
    RUITestCall call = makeCall(RUI_CALL_CREATE_CONFIG, instance);
    // The key is not shown even to the hook: nothing outside the layer ever sees it again.
    call.text[0] = dataDirectory;
    call.text[1] = productId;
    call.text[2] = productName;
    call.text[3] = endpointHost;
    call.integer[0] = secure;
    call.integer[1] = proxy;
    call.integer[2] = reserved;
    // A nonzero verdict becomes the call's result before any argument is checked, so a test can
    // make the call fail without touching the instance.
    if (const int verdict = consult(call)) return verdict;
    if (!instance || !productId || !productName || !endpointHost || !key) return RUI_E_ARGUMENT;
    // Configuration can be replaced until the start, and again after a stop.
    if (instance->started) return RUI_E_STATE;
    // The directory must already exist, as it is not created here.
    if (!isDirectory(dataDirectory)) return RUI_E_DIRECTORY;
    try {
        // The strings are copied, so the caller's buffers need not outlive the call.
        instance->dataDirectory = dataDirectory;
        instance->productId = productId;
        instance->productName = productName;
        instance->endpoint = endpointHost;
        instance->key = key;
    } catch (...) {
        return RUI_E_ARGUMENT;
    }
    // Set only after every copy has succeeded, so an instance whose first configuration failed
    // cannot be started.
    instance->configured = true;
    return RUI_OK;
}

int ruiSetProductData(RUIInstance* instance, const char* edition, const char* language,
                      const char* version, const char* build) {
    RUITestCall call = makeCall(RUI_CALL_SET_PRODUCT_DATA, instance);
    call.text[0] = edition;
    call.text[1] = language;
    call.text[2] = version;
    call.text[3] = build;
    if (const int verdict = consult(call)) return verdict;
    // All four must be given, but only version and build are kept, for the product entry of each
    // event.
    if (!instance || !edition || !language || !version || !build) return RUI_E_ARGUMENT;
    try {
        instance->version = version;
        instance->build = build;
    } catch (...) {
        return RUI_E_ARGUMENT;
    }
    instance->productData = true;
    return RUI_OK;
}

int ruiOptOut(RUIInstance* instance) {
    if (const int verdict = consult(makeCall(RUI_CALL_OPT_OUT, instance))) return verdict;
    if (!instance) return RUI_E_ARGUMENT;
    // Set before the file is removed, so recording stops even when the removal fails.
    instance->optedOut = true;
    // Without a configuration there is no data directory, hence no event file to remove.
    if (!instance->configured) return RUI_OK;
    // A file that does not exist counts as removed, so opting out before any event, or twice,
    // succeeds.
    if (::unlink(eventPath(*instance).c_str()) != 0 && errno != ENOENT) return RUI_E_WRITE;
    return RUI_OK;
}

int ruiStartSDK(RUIInstance* instance) {
    if (const int verdict = consult(makeCall(RUI_CALL_START_SDK, instance))) return verdict;
    if (!instance) return RUI_E_ARGUMENT;
    // Needs ruiCreateConfig and ruiSetProductData first, in either order; a second start without a
    // stop between is refused.
    if (!instance->configured || !instance->productData || instance->started) return RUI_E_STATE;
    instance->started = true;
    return RUI_OK;
}

// The wait is passed to the hook only: each event is written during its own track call, so none is
// pending here. The configuration stays, and the instance can be started again.
int ruiStopSDK(RUIInstance* instance, int waitSeconds) {
    RUITestCall call = makeCall(RUI_CALL_STOP_SDK, instance);
    call.integer[0] = waitSeconds;
    if (const int verdict = consult(call)) return verdict;
    if (!instance) return RUI_E_ARGUMENT;
    if (!instance->started) return RUI_E_STATE;
    instance->started = false;
    return RUI_OK;
}

int ruiDestroyInstance(RUIInstance* instance) {
    // After a nonzero verdict the instance still exists and remains the caller's to destroy.
    if (const int verdict = consult(makeCall(RUI_CALL_DESTROY_INSTANCE, instance))) return verdict;
    if (!instance) return RUI_E_ARGUMENT;
    // The key goes before the memory does.
    std::fill(instance->key.begin(), instance->key.end(), '\0');
    delete instance;
    return RUI_OK;
}

int ruiTrackEvent(RUIInstance* instance, const char* category, const char* name,
                  const char* session) {
    RUITestCall call = makeCall(RUI_CALL_TRACK_EVENT, instance);
    call.text[0] = category;
    call.text[1] = name;
    call.text[2] = session;
    if (const int verdict = consult(call)) return verdict;
    // The instance is checked later, in record, so a missing category or name is reported as
    // RUI_E_ARGUMENT even when the instance is not started.
    if (!category || !name) return RUI_E_ARGUMENT;
    return record(instance, "event", category, name, session, nlohmann::json::object());
}

int ruiTrackEventNumeric(RUIInstance* instance, const char* category, const char* name,
                         double value, const char* session) {
    RUITestCall call = makeCall(RUI_CALL_TRACK_EVENT_NUMERIC, instance);
    call.text[0] = category;
    call.text[1] = name;
    call.text[2] = session;
    call.number = value;
    if (const int verdict = consult(call)) return verdict;
    if (!category || !name) return RUI_E_ARGUMENT;
    // The double braces make an object with the single key "value". JSON has no NaN or infinity,
    // and the library prints them as null.
    return record(instance, "numeric", category, name, session, {{"value", value}});
}

int ruiTrackEventText(RUIInstance* instance, const char* category, const char* name,
                      const char* value, const char* session) {
    RUITestCall call = makeCall(RUI_CALL_TRACK_EVENT_TEXT, instance);
    call.text[0] = category;
    call.text[1] = name;
    call.text[2] = value;
    call.text[3] = session;
    if (const int verdict = consult(call)) return verdict;
    // An empty value is accepted, a null one is not; the session may be null.
    if (!category || !name || !value) return RUI_E_ARGUMENT;
    return record(instance, "text", category, name, session, {{"value", value}});
}

int ruiTrackEventCustom(RUIInstance* instance, const char* category, const char* name,
                        const RUINameValuePair* pairs, int count, const char* session) {
    RUITestCall call = makeCall(RUI_CALL_TRACK_EVENT_CUSTOM, instance);
    call.text[0] = category;
    call.text[1] = name;
    call.text[2] = session;
    call.pairs = pairs;
    call.count = count;
    if (const int verdict = consult(call)) return verdict;
    // Null pairs are accepted with a count of zero, which records an empty list.
    if (!category || !name || count < 0 || (count > 0 && !pairs)) return RUI_E_ARGUMENT;
    try {
        nlohmann::json list = nlohmann::json::array();
        for (int i = 0; i < count; ++i) {
            // Nothing is written until the list is complete, so a null in a later pair drops the
            // whole event.
            if (!pairs[i].name || !pairs[i].value) return RUI_E_ARGUMENT;
            // Each pair becomes a two-element array, which keeps the order and repeated names:
            // a=1, b=2, a=3 gives [["a","1"],["b","2"],["a","3"]].
            list.push_back({pairs[i].name, pairs[i].value});
        }
        return record(instance, "custom", category, name, session, {{"pairs", std::move(list)}});
    } catch (...) {
        // The list is built before record's own handler applies, so a failed allocation is caught
        // here.
        return RUI_E_WRITE;
    }
}

int ruiTrackException(RUIInstance* instance, const RUIExceptionData* exception,
                      const char* session) {
    RUITestCall call = makeCall(RUI_CALL_TRACK_EXCEPTION, instance);
    call.text[0] = session;
    call.exception = exception;
    if (const int verdict = consult(call)) return verdict;
    if (!exception) return RUI_E_ARGUMENT;
    try {
        // An exception event has no category or name. Null fields become empty strings through
        // text, so the four detail keys are present in each line written.
        return record(instance, "exception", nullptr, nullptr, session,
                      {{"className", text(exception->className)},
                       {"methodName", text(exception->methodName)},
                       {"message", text(exception->message)},
                       {"stackTrace", text(exception->stackTrace)}});
    } catch (...) {
        return RUI_E_WRITE;
    }
}

}  // extern "C"
