/*
 * Takes the RUI C interface through its life cycle and checks both the returned codes and the
 * event file left on disk. An instance must be configured, then given product data, then started,
 * before a tracking call is accepted; stopping ends that again. Each test works in a directory of
 * its own, so the file it inspects holds nothing from another test. The last test installs a hook
 * that belongs to no single instance and takes it out again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "rui.h"
#include "ruiTestHooks.h"

namespace {

// Searched for in the event file later, so it has to be a text that no recorded field contains by
// chance.
constexpr char kKey[] = "0123456789abcdef0123456789ABCDEF";

// A fresh data directory per test.
std::string dataDirectory(const std::string& name) {
    const std::string path = std::string(QN_TEST_BINARY_DIR) + "/rui-" + name;
    // Leftovers would break a second run: symlink() refuses a name that exists. The quotes keep a
    // build path with spaces in one piece.
    std::system(("rm -rf '" + path + "'").c_str());
    ::mkdir(path.c_str(), 0700);
    return path;
}

// The macro has to stay a string literal, as it is joined to the slash at compile time.
std::string eventFile(const std::string& directory) { return directory + "/" RUI_EVENT_FILE_NAME; }

// A file that is missing gives an empty text, the same as an empty file, and no error.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<nlohmann::json> events(const std::string& directory) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(slurp(eventFile(directory)));
    // parse() throws on a line that is not whole JSON, which fails the test; the newline after the
    // last event adds no empty line.
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// access() follows links, so a link whose target is missing counts as absent.
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A configured instance with product data, not yet started.
RUIInstance* configured(const std::string& directory) {
    RUIInstance* instance = ruiCreateInstance(0);
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function has one to
    // return.
    EXPECT_NE(instance, nullptr);
    EXPECT_EQ(ruiCreateConfig(instance, directory.c_str(), "1234567890", "Product", "host.invalid",
                              1, kKey, 0, 0),
              RUI_OK);
    EXPECT_EQ(ruiSetProductData(instance, "Standard", "US English", "1.0", "1"), RUI_OK);
    return instance;
}

}  // namespace

TEST(RuiLayer, RecordsEachKindOfEventAsOneLine) {
    const std::string directory = dataDirectory("kinds");
    RUIInstance* instance = configured(directory);
    ASSERT_EQ(ruiStartSDK(instance), RUI_OK);
    const RUINameValuePair pairs[] = {{"a", "1"}, {"b", "two"}};
    const RUIExceptionData exception{"Boom", "none", "it broke", "at line 3"};
    EXPECT_EQ(ruiTrackEvent(instance, "ui", "open", ""), RUI_OK);
    EXPECT_EQ(ruiTrackEventNumeric(instance, "ui", "zoom", 2.5, ""), RUI_OK);
    EXPECT_EQ(ruiTrackEventText(instance, "ui", "tool", "crop", "s1"), RUI_OK);
    EXPECT_EQ(ruiTrackEventCustom(instance, "ui", "export", pairs, 2, ""), RUI_OK);
    // A null pointer is valid with a count of 0; with a count of 2 it is refused, as the order
    // test shows.
    EXPECT_EQ(ruiTrackEventCustom(instance, "ui", "none", nullptr, 0, ""), RUI_OK);
    EXPECT_EQ(ruiTrackException(instance, &exception, ""), RUI_OK);
    EXPECT_EQ(ruiStopSDK(instance, 0), RUI_OK);
    EXPECT_EQ(ruiDestroyInstance(instance), RUI_OK);

    const std::vector<nlohmann::json> lines = events(directory);
    // Must stop here on a mismatch: the loop below indexes the table by line number, and more than
    // six lines would run past its end.
    ASSERT_EQ(lines.size(), 6u);
    const struct {
        const char* kind;
        const char* name;
        nlohmann::json detail;  // members the line must hold besides kind and name
    } expected[] = {
        {"event", "open", nlohmann::json::object()},
        {"numeric", "zoom", {{"value", 2.5}}},
        {"text", "tool", {{"value", "crop"}, {"session", "s1"}}},
        {"custom",
         "export",
         {{"pairs", nlohmann::json::array({nlohmann::json::array({"a", "1"}),
                                           nlohmann::json::array({"b", "two"})})}}},
        {"custom", "none", {{"pairs", nlohmann::json::array()}}},
        {"exception",
         nullptr,
         {{"className", "Boom"},
          {"methodName", "none"},
          {"message", "it broke"},
          {"stackTrace", "at line 3"}}},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].dump());
        EXPECT_EQ(lines[i]["kind"], expected[i].kind);
        // The exception row has no name, and skips the category check with it.
        if (expected[i].name) {
            EXPECT_EQ(lines[i]["category"], "ui");
            EXPECT_EQ(lines[i]["name"], expected[i].name);
        }
        for (const auto& [member, value] : expected[i].detail.items())
            EXPECT_EQ(lines[i][member], value) << member;
        EXPECT_EQ(lines[i]["product"]["name"], "Product");
        EXPECT_EQ(lines[i]["product"]["id"], "1234567890");
    }
    // The key stays in memory; the endpoint is never used, so it need not be recorded either.
    EXPECT_EQ(slurp(eventFile(directory)).find(kKey), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(eventFile(directory).c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RuiLayer, OptOutDeletesTheFileAndRecordsNothing) {
    const std::string directory = dataDirectory("optout");
    RUIInstance* instance = configured(directory);
    ASSERT_EQ(ruiStartSDK(instance), RUI_OK);
    EXPECT_EQ(ruiTrackEvent(instance, "ui", "open", ""), RUI_OK);
    ASSERT_TRUE(exists(eventFile(directory)));
    EXPECT_EQ(ruiOptOut(instance), RUI_OK);
    EXPECT_FALSE(exists(eventFile(directory)));
    // Calls still report success, so a caller needs no special path after an opt-out.
    EXPECT_EQ(ruiTrackEvent(instance, "ui", "open", ""), RUI_OK);
    EXPECT_EQ(ruiTrackEventNumeric(instance, "ui", "zoom", 1, ""), RUI_OK);
    EXPECT_FALSE(exists(eventFile(directory)));
    EXPECT_EQ(ruiStopSDK(instance, 0), RUI_OK);
    EXPECT_EQ(ruiDestroyInstance(instance), RUI_OK);

    // An opt-out before the start: a later start records nothing either.
    instance = configured(directory);
    EXPECT_EQ(ruiOptOut(instance), RUI_OK);
    ASSERT_EQ(ruiStartSDK(instance), RUI_OK);
    EXPECT_EQ(ruiTrackEvent(instance, "ui", "open", ""), RUI_OK);
    EXPECT_FALSE(exists(eventFile(directory)));
    EXPECT_EQ(ruiDestroyInstance(instance), RUI_OK);
}

TEST(RuiLayer, CallsOutOfOrderOrWithBadArgumentsFail) {
    const std::string directory = dataDirectory("order");
    const std::string file = directory + "/plain-file";
    std::ofstream(file) << "x";
    EXPECT_EQ(ruiCreateInstance(1), nullptr);
    RUIInstance* instance = ruiCreateInstance(0);
    ASSERT_NE(instance, nullptr);
    // Braced initialisers run from top to bottom, so the rows are a script played on one instance,
    // complete before the first check. Each row relies on the state the rows above leave: moving
    // or adding one can change the results further down.
    const struct {
        const char* what;
        int result, expected;
    } cases[] = {
        {"start before configuring", ruiStartSDK(instance), RUI_E_STATE},
        {"track before starting", ruiTrackEvent(instance, "a", "b", ""), RUI_E_STATE},
        {"a missing data directory",
         ruiCreateConfig(instance, (directory + "/missing").c_str(), "", "", "", 1, "", 0, 0),
         RUI_E_DIRECTORY},
        {"a file as data directory",
         ruiCreateConfig(instance, file.c_str(), "", "", "", 1, "", 0, 0), RUI_E_DIRECTORY},
        {"a null key", ruiCreateConfig(instance, directory.c_str(), "", "", "", 1, nullptr, 0, 0),
         RUI_E_ARGUMENT},
        {"empty settings", ruiCreateConfig(instance, directory.c_str(), "", "", "", 1, "", 0, 0),
         RUI_OK},
        {"start without product data", ruiStartSDK(instance), RUI_E_STATE},
        {"product data", ruiSetProductData(instance, "Standard", "US English", "1", "1"), RUI_OK},
        {"stop before starting", ruiStopSDK(instance, 0), RUI_E_STATE},
        {"start", ruiStartSDK(instance), RUI_OK},
        {"start twice", ruiStartSDK(instance), RUI_E_STATE},
        {"a null category", ruiTrackEvent(instance, nullptr, "b", ""), RUI_E_ARGUMENT},
        {"pairs missing", ruiTrackEventCustom(instance, "a", "b", nullptr, 2, ""), RUI_E_ARGUMENT},
        {"no exception record", ruiTrackException(instance, nullptr, ""), RUI_E_ARGUMENT},
        {"a null instance", ruiTrackEvent(nullptr, "a", "b", ""), RUI_E_ARGUMENT},
        {"stop", ruiStopSDK(instance, 0), RUI_OK},
        {"track after stopping", ruiTrackEvent(instance, "a", "b", ""), RUI_E_STATE},
        {"destroy", ruiDestroyInstance(instance), RUI_OK},
        {"destroy nothing", ruiDestroyInstance(nullptr), RUI_E_ARGUMENT},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    // Every tracking row was refused, so no file may have been made.
    EXPECT_FALSE(exists(eventFile(directory)));
}

TEST(RuiLayer, EventFileThatIsALinkIsNotFollowed) {
    const std::string directory = dataDirectory("link");
    const std::string target = directory + "/elsewhere";
    // The link points at nothing yet: a write that followed it would create the target, which the
    // check below would notice.
    ASSERT_EQ(::symlink(target.c_str(), eventFile(directory).c_str()), 0);
    RUIInstance* instance = configured(directory);
    ASSERT_EQ(ruiStartSDK(instance), RUI_OK);
    EXPECT_EQ(ruiTrackEvent(instance, "ui", "open", ""), RUI_E_WRITE);
    EXPECT_FALSE(exists(target));
    EXPECT_EQ(ruiDestroyInstance(instance), RUI_OK);
}

TEST(RuiLayer, HookSeesEveryCallAndCanFailIt) {
    struct Seen {
        std::vector<RUICall> calls;
        RUICall failing = RUI_CALL_START_SDK;
        std::string productName;
    } seen;
    ruiTestSetHook(
        [](void* context, const RUITestCall* call) {
            Seen& s = *static_cast<Seen*>(context);
            // Recorded before the verdict, so a call that is made to fail is listed too.
            s.calls.push_back(call->call);
            if (call->call == RUI_CALL_CREATE_CONFIG) s.productName = call->text[2];
            // A nonzero result replaces the call's own: start returns 77, while instance creation,
            // having no status to return, gives null.
            return call->call == s.failing ? 77 : 0;
        },
        &seen);
    const std::string directory = dataDirectory("hook");
    RUIInstance* instance = configured(directory);
    EXPECT_EQ(ruiStartSDK(instance), 77);
    EXPECT_EQ(ruiTrackEvent(instance, "ui", "open", ""), RUI_E_STATE);
    EXPECT_EQ(ruiDestroyInstance(instance), RUI_OK);
    seen.failing = RUI_CALL_CREATE_INSTANCE;
    EXPECT_EQ(ruiCreateInstance(0), nullptr);
    // The hook points at a local, so it must go before this test returns.
    ruiTestSetHook(nullptr, nullptr);

    // The first three calls come from configured().
    EXPECT_EQ(seen.calls, (std::vector<RUICall>{RUI_CALL_CREATE_INSTANCE, RUI_CALL_CREATE_CONFIG,
                                                RUI_CALL_SET_PRODUCT_DATA, RUI_CALL_START_SDK,
                                                RUI_CALL_TRACK_EVENT, RUI_CALL_DESTROY_INSTANCE,
                                                RUI_CALL_CREATE_INSTANCE}));
    EXPECT_EQ(seen.productName, "Product");
}
