/*
 * Checks the rti bridge (start, stop, trackEvent, getValue) from both sides: the calls it makes
 * into the analytics layer and the lines it logs. A Recorder registers itself as the layer's test
 * hook and a LogRecorder as the log writer, each only while in scope, so the place where a test
 * declares them decides what it sees. Tests of one phase start the instance first and declare the
 * recorders afterwards; tests of whole sequences declare them before rti::start. Where a test
 * needs real events on disk, it produces them with no Recorder in scope.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "LoggerService.h"
#include "QNFileSpec.h"
#include "Rti.h"
#include "WorkerChild.h"
#include "ruiTestHooks.h"

namespace rtitest {
using namespace Quenlo;
using json = nlohmann::json;

namespace {

// One call into the analytics layer as the bridge made it.
struct Call {
    // The kind decides how many texts are kept and whether pairs are read, so tests compare it
    // along with the data.
    RUICall call;
    std::vector<std::string> text;  // the text arguments, null ones as "(null)"
    double number = 0;
    // Holds three integers whatever the kind, so a test may index 0 to 2 without checking the
    // size.
    std::vector<int> integer;
    std::vector<std::pair<std::string, std::string>> pairs;
    // Tells a null pair array from one with no entries; `pairs` is empty in both cases.
    bool pairsNull = false;
    std::vector<std::string> exception;  // class, method, message, stack trace
};

// Records every call; the first `failTimes` calls of kind `failing` fail with 77.
class Recorder {
public:
    // The hook keeps `this` as its context, so the object must stay at one address while
    // registered. A copy would also clear the hook when destroyed, hence the deleted copy
    // operations.
    Recorder() { ruiTestSetHook(&Recorder::hook, this); }
    // Clears the hook instead of restoring an earlier one: a Recorder nested in another would
    // leave the outer one recording nothing afterwards.
    ~Recorder() { ruiTestSetHook(nullptr, nullptr); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // In order of arrival, with the calls that were made to fail included.
    std::vector<Call> calls;
    // Empty means that no call fails.
    std::optional<RUICall> failing;
    // With the default of 1 a repeated call succeeds the second time. StopFailuresDropTheHandle
    // relies on this when the instance is destroyed twice.
    int failTimes = 1;

    // Reduces the calls to their order, so one comparison catches an extra, a lost or a swapped
    // call.
    std::vector<RUICall> kinds() const {
        std::vector<RUICall> out;
        for (const Call& c : calls) out.push_back(c.call);
        return out;
    }

private:
    // Static because the layer takes a plain function pointer; the context leads back to the
    // object.
    static int hook(void* context, const RUITestCall* call) {
        return static_cast<Recorder*>(context)->record(*call);
    }

    // Copies the texts and pairs into strings, so the tests can still read them after the bridge
    // has returned and its buffers are gone.
    int record(const RUITestCall& call) {
        Call c{call.call, {}, call.number, {}, {}, false, {}};
        // The number of text slots to read for this kind. The >= test is the catch-all for the
        // remaining tracking kinds and has to come after the exact ones. It depends on the order
        // of the enumerators: a new kind placed at or above RUI_CALL_TRACK_EVENT is read as having
        // three texts unless it gets its own line.
        const int texts = call.call == RUI_CALL_CREATE_CONFIG      ? 4
                          : call.call == RUI_CALL_SET_PRODUCT_DATA ? 4
                          : call.call == RUI_CALL_TRACK_EVENT_TEXT ? 4
                          : call.call == RUI_CALL_TRACK_EXCEPTION  ? 1
                          : call.call >= RUI_CALL_TRACK_EVENT      ? 3
                                                                   : 0;
        // A std::string must not be built from a null pointer. The marker also keeps a null text
        // distinct from an empty one, which the mapping cases expect for the session.
        for (int i = 0; i < texts; ++i) c.text.push_back(call.text[i] ? call.text[i] : "(null)");
        c.integer.assign(call.integer, call.integer + 3);
        if (call.call == RUI_CALL_TRACK_EVENT_CUSTOM) {
            c.pairsNull = call.pairs == nullptr;
            // The pointer is tested before the count, so a null array is never indexed.
            for (int i = 0; call.pairs && i < call.count; ++i)
                c.pairs.emplace_back(call.pairs[i].name, call.pairs[i].value);
        }
        if (call.exception)
            c.exception = {call.exception->className, call.exception->methodName,
                           call.exception->message, call.exception->stackTrace};
        // Stored before the failure is decided, so a failing call still appears in the expected
        // sequences.
        calls.push_back(c);
        if (failing && *failing == call.call && failTimes > 0) {
            --failTimes;
            // The failure tests look for this 77 in the log lines and on standard error; a change
            // here means a change there.
            return 77;
        }
        return 0;
    }
};

// Keeps the log entries of the bridge while it lives.
class LogRecorder : public QNIOLogWriterInf {
public:
    // The logger gets a pointer to this object, and the destructor stops it before `entries` is
    // destroyed.
    LogRecorder() { LoggerService::start(this); }
    ~LogRecorder() override { LoggerService::stop(); }
    void setPriority(uint32_t) override {}
    uint32_t getPriority() const override { return 40; }
    // The level goes in front of the text, so each comparison checks both: the expected lines
    // carry 6 for normal progress and 3 for failures.
    void logEntry(uint32_t level, const char* text) const override {
        entries.push_back(std::to_string(level) + " " + text);
    }
    // Mutable because logEntry() is const in the interface it implements.
    mutable std::vector<std::string> entries;
};

using workertest::slurp;

template <typename Body>
std::string standardErrorOf(Body body) {
    // 2 is the file descriptor of standard error.
    return workertest::writtenTo(2, body);
}

// Deletes what an earlier run left at the path but does not create the directory; rti::start does
// that. A loop that passes the same name again gets a clean start in each round.
std::string freshDirectory(const std::string& name) {
    const std::string path = std::string(QN_TEST_BINARY_DIR) + "/rti-" + name;
    std::system(("rm -rf '" + path + "'").c_str());
    return path;
}

QNFileSpec spec(const std::string& path) { return QNFileSpec(path.c_str(), QNFileSpec::UTF8); }

// A running instance on a fresh directory, started with no hook in the way.
rti::Handle running(const std::string& name) {
    rti::Handle handle = rti::start(spec(freshDirectory(name)), true);
    // Not an ASSERT: gtest's fatal assertions return without a value, so they do not compile in a
    // function that returns a handle. After a failure here the caller goes on with the null
    // handle.
    EXPECT_NE(handle, nullptr);
    return handle;
}

// Cases are filled by position, so one with pairs must also give a number, and one with an
// exception must give a number and empty pairs first. The defaults let the shorter cases end after
// the log text.
struct MappingCase {
    const char* name;
    const char* payload;
    RUICall call;
    std::vector<std::string> text;  // category, name[, value], session
    // Without the level; the test puts "6 " in front.
    std::string log;
    double number = 0;
    std::vector<std::pair<std::string, std::string>> pairs = {};
    std::vector<std::string> exception = {};
};

// gtest finds this by argument lookup and prints the case's name in failures in place of the raw
// bytes of the struct.
void PrintTo(const MappingCase& c, std::ostream* out) { *out << c.name; }

class RtiMapping : public testing::TestWithParam<MappingCase> {};

}  // namespace

// The instance is started before the recorders exist and stopped after their scope has closed, so
// neither the start and stop calls nor their log lines mix with those of the single event.
TEST_P(RtiMapping, OneCallWithTheEventText) {
    const MappingCase& c = GetParam();
    rti::Handle handle = running("mapping");
    {
        Recorder recorder;
        LogRecorder log;
        rti::trackEvent(handle, json::parse(c.payload));
        // Fatal, because the next line indexes the first call.
        ASSERT_EQ(recorder.calls.size(), 1u);
        const Call& call = recorder.calls[0];
        EXPECT_EQ(call.call, c.call);
        EXPECT_EQ(call.text, c.text);
        EXPECT_EQ(call.number, c.number);
        EXPECT_EQ(call.pairs, c.pairs);
        // An object without members must arrive as a null pointer, not as a pointer to zero pairs.
        // For other kinds record() never sets the flag.
        if (c.call == RUI_CALL_TRACK_EVENT_CUSTOM) {
            EXPECT_EQ(call.pairsNull, c.pairs.empty());
        }
        EXPECT_EQ(call.exception, c.exception);
        EXPECT_EQ(log.entries, std::vector<std::string>{"6 " + c.log});
    }
    rti::stop(handle);
}

// The type of "value" picks the call: a number, a string or an object each has its own, while
// true, null, an array or no value gives the plain event. The log shortens numbers to six digits
// (1234567.5 becomes 1.23457e+06) but the layer gets the full value. Object members come out
// sorted by name. The category "exception" with an object selects the exception call, which
// carries one text, uses "none" when there is no method name, and prefers "exceptionMessage" to
// "message".
INSTANTIATE_TEST_SUITE_P(
    Rti, RtiMapping,
    testing::Values(
        MappingCase{"plain",
                    R"({"category":"ui","name":"open"})",
                    RUI_CALL_TRACK_EVENT,
                    {"ui", "open", ""},
                    "rti event (ui, open)"},
        MappingCase{"missingCategory",
                    R"({"name":"open"})",
                    RUI_CALL_TRACK_EVENT,
                    {"missing-category", "open", ""},
                    "rti event (missing-category, open)"},
        MappingCase{"missingName",
                    R"({"category":"ui"})",
                    RUI_CALL_TRACK_EVENT,
                    {"ui", "missing-name", ""},
                    "rti event (ui, missing-name)"},
        MappingCase{"notAnObject",
                    R"([1,2])",
                    RUI_CALL_TRACK_EVENT,
                    {"missing-category", "missing-name", ""},
                    "rti event (missing-category, missing-name)"},
        MappingCase{"integer",
                    R"({"category":"ui","name":"zoom","value":3})",
                    RUI_CALL_TRACK_EVENT_NUMERIC,
                    {"ui", "zoom", ""},
                    "rti event (ui, zoom) numeric = 3",
                    3.0},
        MappingCase{"sixDigits",
                    R"({"category":"ui","name":"zoom","value":1234567.5})",
                    RUI_CALL_TRACK_EVENT_NUMERIC,
                    {"ui", "zoom", ""},
                    "rti event (ui, zoom) numeric = 1.23457e+06",
                    1234567.5},
        MappingCase{"text",
                    R"({"category":"ui","name":"tool","value":"crop"})",
                    RUI_CALL_TRACK_EVENT_TEXT,
                    {"ui", "tool", "crop", ""},
                    "rti event (ui, tool) text = crop"},
        MappingCase{"objectSortedByName",
                    R"({"category":"ui","name":"export","value":{"b":"2","a":"1"}})",
                    RUI_CALL_TRACK_EVENT_CUSTOM,
                    {"ui", "export", ""},
                    "rti event (ui, export) a = 1 b = 2",
                    0,
                    {{"a", "1"}, {"b", "2"}}},
        MappingCase{"emptyObject",
                    R"({"category":"ui","name":"export","value":{}})",
                    RUI_CALL_TRACK_EVENT_CUSTOM,
                    {"ui", "export", ""},
                    "rti event (ui, export)"},
        MappingCase{"exceptionMessage",
                    R"({"category":"exception","name":"crash","value":)"
                    R"({"className":"Boom","message":"m","stackTrace":"s"}})",
                    RUI_CALL_TRACK_EXCEPTION,
                    {""},
                    "rti event (exception, crash) className = Boom message = m stackTrace = s",
                    0,
                    {},
                    {"Boom", "none", "m", "s"}},
        MappingCase{
            "exceptionMessageWins",
            R"({"category":"exception","name":"crash","value":)"
            R"({"className":"Boom","exceptionMessage":"e","message":"m","stackTrace":"s"}})",
            RUI_CALL_TRACK_EXCEPTION,
            {""},
            "rti event (exception, crash) className = Boom exceptionMessage = e "
            "message = m stackTrace = s",
            0,
            {},
            {"Boom", "none", "e", "s"}},
        MappingCase{"exceptionWithoutMessage",
                    R"({"category":"exception","name":"crash","value":)"
                    R"({"className":"Boom","stackTrace":"s"}})",
                    RUI_CALL_TRACK_EXCEPTION,
                    {""},
                    "rti event (exception, crash) className = Boom stackTrace = s",
                    0,
                    {},
                    {"Boom", "none", "", "s"}},
        MappingCase{"trueValue",
                    R"({"category":"ui","name":"flag","value":true})",
                    RUI_CALL_TRACK_EVENT,
                    {"ui", "flag", ""},
                    "rti event (ui, flag)"},
        MappingCase{"nullValue",
                    R"({"category":"ui","name":"flag","value":null})",
                    RUI_CALL_TRACK_EVENT,
                    {"ui", "flag", ""},
                    "rti event (ui, flag)"},
        MappingCase{"arrayValue",
                    R"({"category":"ui","name":"flag","value":["a"]})",
                    RUI_CALL_TRACK_EVENT,
                    {"ui", "flag", ""},
                    "rti event (ui, flag)"}),
    [](const testing::TestParamInfo<MappingCase>& info) { return info.param.name; });

// A payload must be converted completely before the layer is called, so a bad one leaves no
// partial event behind. Category, name and the members of an object value have to be strings. An
// exception needs className and stackTrace, while a lacking message is accepted, as the mapping
// cases show.
TEST(Rti, BadPayloadsThrowBeforeAnyCall) {
    const struct {
        const char* payload;
        bool outOfRange;  // else the JSON library's type error
        // Null for the type errors, where only the exception's type is checked.
        const char* message;
    } cases[] = {
        {R"({"category":5,"name":"open"})", false, nullptr},
        {R"({"category":"ui","name":null})", false, nullptr},
        {R"({"category":"ui","name":"export","value":{"a":1}})", false, nullptr},
        {R"({"category":"exception","name":"crash","value":{"message":"m","stackTrace":"s"}})",
         true, "map::at:  key not found"},
        {R"({"category":"exception","name":"crash","value":{"className":"Boom"}})", true,
         "map::at:  key not found"},
    };
    rti::Handle handle = running("bad");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        // Declared after the start and anew for each payload, so the list is empty unless this
        // payload caused a call.
        Recorder recorder;
        const json payload = json::parse(c.payload);
        if (c.outOfRange) {
            try {
                rti::trackEvent(handle, payload);
                ADD_FAILURE() << "no error";
            } catch (const std::out_of_range& e) {
                // This is the standard library's own wording for a failed std::map::at, so it
                // depends on the library the tests are built with. The JSON library's out_of_range
                // is a different type and would not be caught here.
                EXPECT_STREQ(e.what(), c.message);
            }
        } else {
            EXPECT_THROW(rti::trackEvent(handle, payload), json::type_error);
        }
        EXPECT_TRUE(recorder.calls.empty());
    }
    rti::stop(handle);
}

// The default stands in for an absent key and for JSON that is not an object. A key that is
// present with a value other than a string throws instead, so a wrong type is not hidden by the
// default.
TEST(Rti, GetValue) {
    const json object = json::parse(R"({"a":"x","n":3})");
    EXPECT_EQ(rti::getValue(object, "a", "d"), "x");
    EXPECT_EQ(rti::getValue(object, "b", "d"), "d");
    EXPECT_EQ(rti::getValue(json::parse("\"a\""), "a", "d"), "d");
    EXPECT_THROW(rti::getValue(object, "n", "d"), json::type_error);
}

// A failed tracking call must not disturb the caller: trackEvent returns normally and leaves one
// line with the status and the same event text that is logged on success.
TEST(Rti, FailedTrackingGoesToStandardErrorAndOn) {
    rti::Handle handle = running("trackfail");
    Recorder recorder;
    recorder.failing = RUI_CALL_TRACK_EVENT_NUMERIC;
    const std::string err = standardErrorOf([&] {
        rti::trackEvent(handle, json::parse(R"({"category":"ui","name":"zoom","value":2})"));
    });
    EXPECT_EQ(err, "rti error: 77 for rti event (ui, zoom) numeric = 2\n");
    rti::stop(handle);
}

// rti::start returns null after an opt-out or a failure, and callers may pass that result on to
// trackEvent and stop without checking it.
TEST(Rti, NullHandleSendsNothing) {
    Recorder recorder;
    rti::trackEvent(nullptr, json::parse(R"({"category":"ui","name":"open"})"));
    rti::stop(nullptr);
    EXPECT_TRUE(recorder.calls.empty());
}

// Both recorders come before the start here, so the test pins the full life of an instance:
// create, configure, set product data, start, stop, destroy. The indexes used below are positions
// in that sequence.
TEST(Rti, StartAndStopSequences) {
    const std::string directory = freshDirectory("sequence");
    Recorder recorder;
    LogRecorder log;
    rti::Handle handle = rti::start(spec(directory), true);
    ASSERT_NE(handle, nullptr);
    rti::stop(handle);
    EXPECT_EQ(recorder.kinds(),
              (std::vector<RUICall>{RUI_CALL_CREATE_INSTANCE, RUI_CALL_CREATE_CONFIG,
                                    RUI_CALL_SET_PRODUCT_DATA, RUI_CALL_START_SDK,
                                    RUI_CALL_STOP_SDK, RUI_CALL_DESTROY_INSTANCE}));
    EXPECT_EQ(recorder.calls[0].integer[0], 0);
    const Call& config = recorder.calls[1];
    EXPECT_EQ(config.text[0], directory);
    EXPECT_EQ(config.text[2], QN_RTI_PRODUCT_NAME);
    EXPECT_EQ(config.integer, (std::vector<int>{1, 0, 0}));
    // Version and build number are written out, so these texts and the one in
    // EventsReachTheLayersFile have to follow a new version.
    EXPECT_EQ(recorder.calls[2].text,
              (std::vector<std::string>{"Standard", "US English", "1.0.0.5158", "5158"}));
    EXPECT_EQ(recorder.calls[4].integer[0], 0);
    EXPECT_EQ(log.entries,
              (std::vector<std::string>{"6 started rti (production)", "6 stopped rti"}));
    // freshDirectory() left nothing at this path, so a directory found now was made by rti::start.
    struct stat st {};
    EXPECT_TRUE(::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// Opting out still needs a configured instance, because the layer is told about it through one.
// RUI_CALL_OPT_OUT then takes the place of the SDK start, there is no SDK stop, and the instance
// is destroyed at once, so the caller gets null.
TEST(Rti, OptOutNeverStartsAndDeletesTheEvents) {
    const std::string directory = freshDirectory("optout");
    // Events of an earlier, opted-in run.
    rti::Handle handle = rti::start(spec(directory), true);
    ASSERT_NE(handle, nullptr);
    rti::trackEvent(handle, json::parse(R"({"category":"ui","name":"open"})"));
    rti::stop(handle);
    const std::string events = directory + "/" RUI_EVENT_FILE_NAME;
    // Proves that the file exists and holds the event; otherwise the check for its absence at the
    // end would pass without any deletion.
    ASSERT_NE(slurp(events).find("\"open\""), std::string::npos);

    Recorder recorder;
    LogRecorder log;
    EXPECT_EQ(rti::start(spec(directory), false), nullptr);
    EXPECT_EQ(recorder.kinds(),
              (std::vector<RUICall>{RUI_CALL_CREATE_INSTANCE, RUI_CALL_CREATE_CONFIG,
                                    RUI_CALL_SET_PRODUCT_DATA, RUI_CALL_OPT_OUT,
                                    RUI_CALL_DESTROY_INSTANCE}));
    EXPECT_EQ(log.entries, (std::vector<std::string>{"6 opting out of rti", "6 stopped rti"}));
    EXPECT_NE(::access(events.c_str(), F_OK), 0);
}

// The variable has to be looked up at each start: the rounds change it within one process and
// expect the product name and the log line to follow. "true" does not select the test settings.
TEST(Rti, TestSettingsOnlyForOneOrYes) {
    const struct {
        const char* value;  // null: unset
        bool test;
    } cases[] = {{nullptr, false}, {"YES", true}, {"yes", true}, {"1", true},
                 {"true", false},  {"0", false},  {"", false}};
    // The tests run on one thread: changing the environment here races with nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // Unset and empty are separate cases, so the null entry really removes the variable. The 1
        // makes setenv replace the value of the round before.
        if (c.value)
            ::setenv("QN_RTI_USE_TEST", c.value, 1);
        else
            ::unsetenv("QN_RTI_USE_TEST");
        Recorder recorder;
        LogRecorder log;
        rti::Handle handle = rti::start(spec(freshDirectory("settings")), true);
        rti::stop(handle);
        ASSERT_GE(recorder.calls.size(), 2u);
        EXPECT_EQ(recorder.calls[1].text[2],
                  c.test ? QN_RTI_TEST_PRODUCT_NAME : QN_RTI_PRODUCT_NAME);
        ASSERT_FALSE(log.entries.empty());
        EXPECT_EQ(log.entries[0], c.test ? "6 started rti (test)" : "6 started rti (production)");
    }
    ::unsetenv("QN_RTI_USE_TEST");
}

// Each step that fails ends the start with one log line and a null handle. Once the instance
// exists it is destroyed again; if creating it failed there is nothing to destroy. That case logs
// status 0, not the hook's 77.
TEST(Rti, EachStartFailureLeavesAnalyticsOff) {
    const struct {
        RUICall failing;
        const char* log;
        std::vector<RUICall> calls;
    } cases[] = {
        {RUI_CALL_CREATE_INSTANCE,
         "3 could not start rti: could not create instance -- (0)",
         {RUI_CALL_CREATE_INSTANCE}},
        {RUI_CALL_CREATE_CONFIG,
         "3 could not start rti: could not create configuration -- (77)",
         {RUI_CALL_CREATE_INSTANCE, RUI_CALL_CREATE_CONFIG, RUI_CALL_DESTROY_INSTANCE}},
        {RUI_CALL_SET_PRODUCT_DATA,
         "3 could not start rti: could not setup product data -- (77)",
         {RUI_CALL_CREATE_INSTANCE, RUI_CALL_CREATE_CONFIG, RUI_CALL_SET_PRODUCT_DATA,
          RUI_CALL_DESTROY_INSTANCE}},
        {RUI_CALL_START_SDK,
         "3 could not start rti: could not start SDK -- (77)",
         {RUI_CALL_CREATE_INSTANCE, RUI_CALL_CREATE_CONFIG, RUI_CALL_SET_PRODUCT_DATA,
          RUI_CALL_START_SDK, RUI_CALL_DESTROY_INSTANCE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        Recorder recorder;
        recorder.failing = c.failing;
        LogRecorder log;
        EXPECT_EQ(rti::start(spec(freshDirectory("startfail")), true), nullptr);
        EXPECT_EQ(recorder.kinds(), c.calls);
        EXPECT_EQ(log.entries, std::vector<std::string>{c.log});
    }

    // A data directory that cannot be made: nothing is called at all.
    const std::string file = freshDirectory("plain-file");
    // The path is free after freshDirectory(), so a regular file can take it. No directory can be
    // made below a file, which forces the failure. It comes before the instance is created, hence
    // the empty call list.
    std::ofstream(file) << "x";
    Recorder recorder;
    LogRecorder log;
    EXPECT_EQ(rti::start(spec(file + "/data"), true), nullptr);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(log.entries, std::vector<std::string>{
                               "3 could not start rti: could not create data directory -- (0)"});
}

// A failed SDK stop does not prevent the destruction of the instance, and a failed destruction is
// tried once more. Either way a single error line is logged, and "stopped rti" is not.
TEST(Rti, StopFailuresDropTheHandle) {
    const struct {
        RUICall failing;
        const char* log;
        std::vector<RUICall> calls;
    } cases[] = {
        {RUI_CALL_STOP_SDK,
         "3 could not stop rti: could not stop SDK -- (77)",
         {RUI_CALL_STOP_SDK, RUI_CALL_DESTROY_INSTANCE}},
        {RUI_CALL_DESTROY_INSTANCE,
         "3 could not stop rti: could not destroy instance -- (77)",
         {RUI_CALL_STOP_SDK, RUI_CALL_DESTROY_INSTANCE, RUI_CALL_DESTROY_INSTANCE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        // Started before the recorders, so the expected lists begin with the SDK stop.
        rti::Handle handle = running("stopfail");
        Recorder recorder;
        recorder.failing = c.failing;
        LogRecorder log;
        rti::stop(handle);
        EXPECT_EQ(recorder.kinds(), c.calls);
        EXPECT_EQ(log.entries, std::vector<std::string>{c.log});
    }
}

// Runs without a Recorder to follow an event through the layer to its file. The file is read after
// rti::stop, so nothing is claimed about when an event reaches the disk.
TEST(Rti, EventsReachTheLayersFile) {
    const std::string directory = freshDirectory("file");
    rti::Handle handle = rti::start(spec(directory), true);
    ASSERT_NE(handle, nullptr);
    rti::trackEvent(handle,
                    json::parse(R"({"category":"ui","name":"export","value":{"b":"2","a":"1"}})"));
    rti::stop(handle);
    // Parsing the whole file as one JSON value succeeds only if it holds exactly one event, which
    // is why the directory must be fresh.
    const json line = json::parse(slurp(directory + "/" RUI_EVENT_FILE_NAME));
    EXPECT_EQ(line["kind"], "custom");
    EXPECT_EQ(line["category"], "ui");
    EXPECT_EQ(line["name"], "export");
    // Pairs are stored as an array of two-element arrays, in the sorted order and not in that of
    // the payload.
    EXPECT_EQ(line["pairs"], json::parse(R"([["a","1"],["b","2"]])"));
    EXPECT_EQ(line["product"]["version"], "1.0.0.5158");
}

}  // namespace rtitest
