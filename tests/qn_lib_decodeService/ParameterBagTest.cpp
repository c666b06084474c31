/*
 * Checks the bag that holds configuration and request values: reading it from a file, looking keys
 * up through parent bags, and converting the stored JSON to typed values. A bag keeps values as
 * they were given, so text from a configuration line becomes a number only when a caller asks for
 * one. Most checks therefore concern conversion, where a refusal must name the key, the value and
 * usually what would have been accepted. A table-driven helper runs the same comparison for each
 * target type.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ParameterBag.h"

namespace parameterbagtest {
using namespace Quenlo;
using json = nlohmann::json;

namespace {

// Runs f and returns the status and message of the Error it throws (-1 when none).
template <typename F>
std::pair<int, std::string> errorOf(F&& f) {
    // Only Error is caught. Exceptions of the JSON library pass through, so a test expecting one
    // needs its own try block.
    try {
        f();
    } catch (const Error& e) {
        return {e.error(), e.what()};
    }
    return {-1, ""};
}

std::string writeConfig(const std::string& name, const std::string& text) {
    const std::string path = std::string(QN_TEST_BINARY_DIR) + "/" + name;
    // Binary mode keeps the "\r\n" in a test's text unchanged. The temporary stream closes at the
    // end of the statement, so the file is complete before it is loaded.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

}  // namespace

TEST(ParameterBag, ConfigurationGrammar) {
    const std::string path = writeConfig("grammar.config",
                                         "  threads = 4  # four\n"
                                         "a=b\n"
                                         "=nokey\n"
                                         "empty =\n"
                                         "# only a comment\n"
                                         "   \n"
                                         "noequals # here\n"
                                         "crlf = yes\r\n"
                                         "url = http://x/#frag\n"
                                         "a = again\n");
    ParameterBag bag;
    testing::internal::CaptureStderr();
    bag.load(QNFileSpec(path.c_str()));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, path + ": error parsing line 3 ('=nokey') should be key = value\n" + path +
                          ": error parsing line 7 ('noequals # here') should be key = value\n");
    EXPECT_EQ(bag.getValue("threads"), json("4"));
    // The bag holds the text "4"; the number is made here, on reading.
    EXPECT_EQ(bag.getRequiredValue<unsigned int>("threads"), 4u);
    // The later of two lines with the same key wins, and a faulty line between them does not stop
    // the loading.
    EXPECT_EQ(bag.getValue("a"), json("again"));
    EXPECT_EQ(bag.getValue("empty"), json(""));
    EXPECT_EQ(bag.getValue("crlf"), json("yes"));
    EXPECT_EQ(bag.getValue("url"), json("http://x/"));

    ParameterBag missing;
    // A file that cannot be opened raises no Error and leaves the bag without values.
    missing.load(QNFileSpec("/nonexistent/dir/file.config"));
    EXPECT_TRUE(missing.getValue("a").is_null());
}

TEST(ParameterBag, ParentChainsAndNull) {
    // Each bag refers to its parent by address. Locals are destroyed in reverse order, so the
    // child goes first and no bag outlives its parent.
    ParameterBag grandparent, parent(&grandparent), child(&parent);
    grandparent.insert(json{{"deep", 1}, {"hidden", "gp"}});
    parent.insert("hidden", "parent");
    parent.insert("nulled", "parent");
    child.insert("nulled", nullptr);
    child.insert("alone", nullptr);
    EXPECT_EQ(child.getValue("deep"), json(1));
    // The nearest bag wins: the parent's value hides the grandparent's, while "deep" above is
    // found two levels up.
    EXPECT_EQ(child.getValue("hidden"), json("parent"));
    // A null over a parent's value would drop that value without a word; alone it is absent.
    const std::pair<int, std::string> nulled(
        3,
        "could not parse nulled : null (a value; leave the key out to take the "
        "configuration's)");
    EXPECT_EQ(errorOf([&] { child.getValue("nulled"); }), nulled);
    // The null is refused before the value counts as missing, so both kinds of lookup give the
    // same error. A null with nothing above it is simply absent, and then the required lookup
    // fails with status 4 instead.
    EXPECT_EQ(errorOf([&] { child.getRequiredValue<std::string>("nulled"); }), nulled);
    EXPECT_TRUE(child.getValue("alone").is_null());
    EXPECT_EQ(errorOf([&] { child.getRequiredValue<std::string>("alone"); }),
              std::make_pair(4, std::string("missing 'alone' parameter")));
    EXPECT_EQ(child.getValue("absent", "dflt"), "dflt");
    // A null default is accepted and reads as empty text. When the key exists the default is
    // ignored and the value is turned into text, here the number 1 into "1".
    EXPECT_EQ(child.getValue("absent", nullptr), "");
    EXPECT_EQ(child.getValue("deep", nullptr), "1");

    EXPECT_EQ(errorOf([&] { child.getValue(""); }).first, 3);
    EXPECT_EQ(errorOf([&] { child.getValue(static_cast<const char*>(nullptr)); }),
              std::make_pair(3, std::string("the key must be set")));
    EXPECT_EQ(errorOf([&] { child.insert("", 1); }).second, "the key must be set");
    // The refusal of a non-object comes from the JSON library as its own type_error, which errorOf
    // would not catch.
    try {
        child.insert(json::array({1}));
        ADD_FAILURE();
    } catch (const json::type_error& e) {
        EXPECT_EQ(e.id, 312);
    }

    const Optional<int> fallback(7);
    EXPECT_EQ(child.getValue<int>("absent", fallback).value(), 7);
    EXPECT_EQ(child.getValue<int>("deep", Optional<int>()).value(), 1);
    // Without a fallback an absent key gives an unset Optional and no exception; only reading its
    // value throws, as the next check shows.
    EXPECT_FALSE(child.getValue<int>("absent", Optional<int>()).isSet());
    EXPECT_EQ(errorOf([] { Optional<int>().value(); }),
              std::make_pair(1, std::string("value not set")));

    std::ostringstream out;
    // With true the whole chain is written, child first and grandparent last, as one object after
    // another with nothing between them. Nulls are included, and keys come out sorted because the
    // JSON library keeps objects ordered.
    child.dump(out, true);
    EXPECT_EQ(out.str(), R"({"alone":null,"nulled":null}{"hidden":"parent","nulled":"parent"})"
                         R"({"deep":1,"hidden":"gp"})");
    std::ostringstream wide;
    // The JSON library takes the stream's width as its indentation, so a width of 2 gives the
    // indented form. With false only this bag is written.
    wide.width(2);
    parent.dump(wide, false);
    EXPECT_EQ(wide.str(), "{\n  \"hidden\": \"parent\",\n  \"nulled\": \"parent\"\n}");
}

namespace {

struct Conversion {
    const char* name;
    json value;
    // A converted string carries its quotes in JSON text, so the bare word "error" cannot be
    // mistaken for a result.
    std::string expected;          // the converted value's JSON text, or "error"
    // Left null for types whose refusal ends after the value, with no text in parentheses.
    const char* reason = nullptr;  // what the refusal says the value may be
};

// Runs each case for the target type T. The result is turned back into JSON and its text compared,
// so one string field covers every type: a double made from 3 appears as "3.0", and an enumeration
// as its number.
template <typename T>
void checkConversions(const std::vector<Conversion>& cases) {
    for (const Conversion& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value.dump());
        if (c.expected == "error") {
            const auto [status, message] =
                errorOf([&] { ParameterBag::convertValue<T>("k", c.value); });
            EXPECT_EQ(status, 3);
            EXPECT_EQ(message, "could not parse k : " + c.value.dump() +
                                   (c.reason ? std::string(" (") + c.reason + ")" : ""));
        } else {
            EXPECT_EQ(json(ParameterBag::convertValue<T>("k", c.value)).dump(), c.expected);
        }
    }
}

}  // namespace

const char* const kBands = "band numbers from 0 to 65535";

TEST(ParameterBag, Conversions) {
    const char* const kBool = "true, false, yes or no";
    // Numbers are never truth values here: 0, 2 and the text "1" are refused rather than treated
    // as false or true.
    checkConversions<bool>({{"bool", true, "true"},
                            {"Yes", "Yes", "true"},
                            {"NO", "NO", "false"},
                            {"false text", "False", "false"},
                            {"half", 0.5, "error", kBool},
                            {"two", 2, "error", kBool},
                            {"zero", 0, "error", kBool},
                            {"one text", "1", "error", kBool},
                            {"huge", 1e20, "error", kBool},
                            {"array", json::array(), "error", kBool}});
    // A number text is the whole text, blanks around it aside, within the type's range.
    const char* const kInt = "a whole number from -2147483648 to 2147483647";
    const char* const kUnsigned = "a whole number from 0 to 4294967295";
    const char* const kLongLong = "a whole number from -9223372036854775808 to 9223372036854775807";
    const char* const kUnsigned64 = "a whole number from 0 to 18446744073709551615";
    const char* const kNumber = "a number";
    // 75.0 is refused because its JSON type is floating, whatever its value. The text with a nul
    // inside needs the explicit length 3; without it the string would end at the nul and be the
    // valid number 5. Its literal is split because "\01" would be read as a single octal
    // character.
    checkConversions<int>({{"int", 75, "75"},
                           {"floating", 75.0, "error", kInt},
                           {"text floating", "75.9", "error", kInt},
                           {"text exponent", "9e1", "error", kInt},
                           {"blanks around", " -12\t", "-12"},
                           {"trailing", " -12abc", "error", kInt},
                           {"max", "2147483647", "2147483647"},
                           {"over", "2147483648", "error", kInt},
                           {"json over", 4294967296LL, "error", kInt},
                           {"no digits", "abc", "error", kInt},
                           {"sign only", "-", "error", kInt},
                           {"blank", " ", "error", kInt},
                           {"nul inside",
                            std::string("5\0"
                                        "1",
                                        3),
                            "error", kInt},
                           {"bool", false, "error", kInt}});
    // Any minus sign is refused for an unsigned type, even in "-0", so a negative text cannot wrap
    // round to a large number.
    checkConversions<unsigned int>({{"text", "4294967295", "4294967295"},
                                    {"minus", " -1", "error", kUnsigned},
                                    {"minus zero", "-0", "error", kUnsigned},
                                    {"negative", -1, "error", kUnsigned},
                                    {"words after", "4 cores", "error", kUnsigned},
                                    {"over", 4294967296LL, "error", kUnsigned}});
    // The largest unsigned 64-bit value does not fit the signed type and is refused, where a plain
    // cast would turn it into -1.
    checkConversions<long long>(
        {{"big", "-9000000000", "-9000000000"},
         {"beyond 64 bits", "99999999999999999999999", "error", kLongLong},
         {"uint64 over", json(18446744073709551615ULL), "error", kLongLong}});
    checkConversions<unsigned long long>(
        {{"max", json(18446744073709551615ULL), "18446744073709551615"},
         {"text max", "18446744073709551615", "18446744073709551615"},
         {"beyond 64 bits", "99999999999999999999999", "error", kUnsigned64},
         {"exponent", "1e3", "error", kUnsigned64},
         {"minus", "-5", "error", kUnsigned64}});
    // Digits may be missing on one side of the point, and an exponent needs digits of its own. The
    // whole text must be used up, so "1/8" is not read as 1, and a result beyond the range is an
    // error rather than infinity.
    checkConversions<double>({{"int", 3, "3.0"},
                              {"text", " 2.5e3 ", "2500.0"},
                              {"text left over", "2.5e3x", "error", kNumber},
                              {"fraction form", "1/8", "error", kNumber},
                              {"suffix", "0.125x", "error", kNumber},
                              {"overflow", "1e999", "error", kNumber},
                              {"inf has no digit", "inf", "error", kNumber},
                              // Decimal forms only, finite: no hexadecimal, no NaN.
                              {"point first", "-.5", "-0.5"},
                              {"point last", "+5.", "5.0"},
                              {"exponent without digits", "5e", "error", kNumber},
                              {"hexadecimal", "0x1p-3", "error", kNumber},
                              {"hexadecimal fraction", "0x0.8", "error", kNumber},
                              {"nan with digits", "nan(1)", "error", kNumber},
                              {"infinity", "-infinity", "error", kNumber},
                              {"bool", true, "error", kNumber}});
    // 0.125 is exact in binary, so it survives the way through float unchanged. The largest float
    // is about 3.4e38, which puts 1e39 out of range although a double could hold it.
    checkConversions<float>({{"text", "0.125", "0.125"},
                             {"hexadecimal", "0x10", "error", kNumber},
                             {"beyond float", 1e300, "error", kNumber},
                             {"text beyond float", "1e39", "error", kNumber}});
    // Numbers become their JSON text, but booleans and objects do not turn into strings.
    checkConversions<std::string>({{"string", "s", "\"s\""},
                                   {"number", 0.5, "\"0.5\""},
                                   {"bool", true, "error"},
                                   {"object", json::object(), "error"}});
    checkConversions<QNIDataType>({{"same", "same", "0"},
                                   {"u16", "u16", "3"},
                                   {"F32", "F32", "7"},
                                   {"U32", "U32", "error"},
                                   {"number", 1, "error"}});
    checkConversions<QNIColorSpace>({{"rgb", "rgb", "769"},
                                     {"CMYK", "CMYK", "1026"},
                                     {"ms", "MULTISPECTRAL", "65281"},
                                     {"RGBA", "RGBA", "error"}});
    // "same" is accepted as a data type above but names no resampling method.
    checkConversions<QNIResampleMethod>({{"bicubic", "Bicubic", "3"}, {"same", "same", "error"}});
    // A list comes as an array, as comma-separated text or as JSON text. One trailing comma is
    // allowed, an empty entry between commas is not. Blanks may come before a "[" but not before a
    // bare number. The array value 65538 has to be refused because cutting it to 16 bits would
    // silently select band 2. "[2,1" is four bytes long, so its error is placed at byte 5, where
    // the text ends.
    checkConversions<ParameterBag::BandList>(
        {{"text", "3,2,1", "[3,2,1]"},
         {"empty", "", "[]"},
         {"trailing comma", "1,2,", "[1,2]"},
         {"double comma", "1,,2", "error", kBands},
         {"letters", "1,a", "error", kBands},
         {"leading blank", " 1", "error", kBands},
         {"over 16 bits", "65536", "error", kBands},
         {"array", json::array({0, 1, 2}), "[0,1,2]"},
         {"largest", json::array({65535}), "[65535]"},
         {"array over 16 bits", json::array({65538}), "error", kBands},
         {"negative", json::array({-1}), "error", kBands},
         {"bool", json::array({true}), "error", kBands},
         {"fraction", json::array({2.7}), "error", kBands},
         {"text element", json::array({"1"}), "error", kBands},
         {"number", 3, "error", kBands},
         {"JSON text", " [2,1,0]", "[2,1,0]"},
         {"JSON text cut short", "[2,1", "error", "not JSON: a syntax error at byte 5"},
         {"JSON text beyond a double", "[1e400]", "error",
          "a number beyond the range of a double: '1e400'"}});
}

TEST(ParameterBag, JsonGivenAsText) {
    // Query arguments and configuration lines are text: JSON arrays and objects come as their
    // JSON text, anything else stays as it is.
    EXPECT_EQ(ParameterBag::jsonOfText("k", "[1, {\"a\": 2}]"), json::parse("[1,{\"a\":2}]"));
    // Leading blanks are skipped when deciding whether the text is JSON.
    EXPECT_EQ(ParameterBag::jsonOfText("k", "\t{}"), json::object());
    EXPECT_EQ(ParameterBag::jsonOfText("k", "1,2"), json("1,2"));
    EXPECT_EQ(ParameterBag::jsonOfText("k", 5), json(5));
    // Text that begins like JSON must be valid JSON; it does not fall back to plain text. Byte 2
    // is the "x", where a quoted key or the closing brace should stand.
    EXPECT_EQ(errorOf([] { ParameterBag::jsonOfText("k", "{x}"); }).second,
              "could not parse k : \"{x}\" (not JSON: a syntax error at byte 2)");
}

TEST(ParameterBag, FailureTextsShowAnyValue) {
    // A value with invalid UTF-8 (a path from outside) still makes a message.
    const auto [status, message] =
        errorOf([] { ParameterBag::convertValue<int>("p", json("a\xff")); });
    EXPECT_EQ(status, 3);
    // The byte 0xff is replaced by U+FFFD, whose UTF-8 form is EF BF BD. A default dump() in the
    // JSON library throws on invalid UTF-8, which would hide the real refusal.
    EXPECT_EQ(message,
              "could not parse p : \"a\xEF\xBF\xBD\" (a whole number from -2147483648 to "
              "2147483647)");
}

}  // namespace parameterbagtest
