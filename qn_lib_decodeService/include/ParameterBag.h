#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Error.h"
#include "Optional.h"
#include "QNFileSpec.h"
#include "QNIColorSpace.h"
#include "QNIDataType.h"
#include "QNIResampleMethod.h"

namespace Quenlo {

// The worker's layered key/value store: the configuration bag, and one bag per job or request
// whose parent is the configuration. Values stay JSON until a consumer converts them to the type
// it needs; every key may also come as text (configuration lines and query arguments are text).
//
// Lookups may run on several threads at once; an insertion must not overlap reads of this bag
// or of a bag below it.
class ParameterBag {
public:
    using json = nlohmann::json;
    using BandList = std::vector<uint16_t>;

    explicit ParameterBag(const ParameterBag* parent = nullptr) : m_parent(parent) {}

    // Reads "key = value" lines into this bag; a malformed line is reported on standard error
    // and skipped. A file that cannot be opened adds nothing.
    void load(const QNFileSpec& file);
    // Where the value that getValue finds for the key was read: "'<file>' line <n>" for a line
    // of a loaded file, empty for a value set otherwise (or replaced since) or absent.
    std::string origin(const std::string& key) const;
    // A refusal "could not parse <key> : ..." of a value read from a loaded file, with where it
    // was read added: "... at '<file>' line <n>"; any other message as it is.
    std::string withOrigin(const char* message) const;

    // Sets every top-level key of a JSON object, replacing values whole.
    void insert(const json& object);
    void insert(const std::string& key, const json& value);

    // The first value of the key in this bag or its ancestors; the shared null value when none
    // holds it. A key set to null reads as absent; one set to null over an ancestor's value
    // fails through convertError, as that value would be dropped without a word.
    const json& getValue(const char* key) const;
    const json& getValue(const std::string& key) const { return getValue(key.c_str()); }

    // The text form of a value: a string as is, a number as its compact JSON text, the default
    // when absent.
    std::string getValue(const std::string& key, const char* defaultText) const;

    template <typename T>
    Optional<T> getValue(const std::string& key, const Optional<T>& defaultValue) const {
        const json& value = getValue(key);
        if (value.is_null()) return defaultValue;
        return Optional<T>(convertValue<T>(key, value));
    }

    template <typename T>
    T getRequiredValue(const std::string& key) const {
        const json& value = getValue(key);
        if (value.is_null()) throw QN_ERROR(4)("missing '%s' parameter", key.c_str());
        return convertValue<T>(key, value);
    }

    // The one conversion family of every typed read; the key only names the value in failures.
    // A number given as text is the whole text, blanks around it aside, in decimal and within
    // the type's range; a whole-number type takes no fraction or exponent, an unsigned one no
    // minus sign.
    template <typename T>
    static T convertValue(const std::string& key, const json& value);

    [[noreturn]] static void convertError(const std::string& key, const json& value);
    // The same refusal with what the value may be, in parentheses after it.
    [[noreturn]] static void convertError(const std::string& key, const json& value,
                                          const std::string& expected);

    // The value of a key that takes JSON (an array or an object): as text (a query argument, a
    // configuration line) it is the JSON to parse when it starts with "[" or "{"; any other
    // value is returned as it is. Text that is not JSON fails through convertError.
    static json jsonOfText(const std::string& key, const json& value);

    // A member of a JSON object or array read as a 32-bit integer (booleans and floating numbers
    // are cast) or as a number (integers and floating numbers); a value outside 32 bits or of
    // another kind fails through convertError with the key and the whole value.
    static int32_t memberInt(const std::string& key, const json& whole, const json& member);
    static double memberNumber(const std::string& key, const json& whole, const json& member);

    // One number of type R at `text`, blanks before it allowed: decimal digits with a sign, and
    // for float and double a point and an exponent, read alike in every locale (hexadecimal,
    // infinities and NaN are no numbers). `end` is where the number stops (at `text` when there
    // is none); false when there is none or it lies beyond the type's range.
    template <typename R>
    static bool numberAt(const char* text, const char*& end, R& result);

    // The int of a key whose values run from `low` to `high`: a value that is no whole number
    // is refused naming those limits rather than the type's. The range is the caller's to check.
    static int convertInt(const std::string& key, const json& value, int low, int high);
    // A whole number of type I (int or long long) refused, when it is none, with `form`: what
    // the key's values are.
    template <typename I>
    static I convertWholeNumber(const std::string& key, const json& value, const std::string& form);

    // True when the whole text, blanks around it aside, is one number of type R (long, long
    // long or double) within the type's range, as every number key reads its text.
    template <typename R>
    static bool wholeNumber(const std::string& text, R& result);

    // Scans text of comma-separated numbers, `kinds` giving 'i' (a 32-bit integer) or 'd' (a
    // double) per field, blanks allowed around them. The whole text is read: fewer than
    // `least` fields, a comma without a number after it, text after the last field and an
    // integer outside 32 bits fail through convertError, which names `form` (the fields'
    // names) and what was left over. Returns the number of fields read.
    static size_t scanFields(const std::string& key, const json& value, const char* kinds,
                             size_t least, const char* form, double* fields);

    // Writes this bag's JSON value, then with `parents` each ancestor's, nearest first; bytes
    // that are not UTF-8 are written as U+FFFD.
    void dump(std::ostream& out, bool parents) const;

    const ParameterBag* parent() const { return m_parent; }

private:
    const ParameterBag* m_parent;
    json m_values;
    // The file and line of each key set by load().
    std::string m_loadedFile;
    std::map<std::string, unsigned> m_loadedLines;
};

#define QN_PARAMETER_CONVERSION(T) \
    template <>                    \
    T ParameterBag::convertValue<T>(const std::string& key, const nlohmann::json& value)
QN_PARAMETER_CONVERSION(bool);
QN_PARAMETER_CONVERSION(int);
QN_PARAMETER_CONVERSION(unsigned int);
QN_PARAMETER_CONVERSION(long);
QN_PARAMETER_CONVERSION(long long);
QN_PARAMETER_CONVERSION(unsigned long);
QN_PARAMETER_CONVERSION(unsigned long long);
QN_PARAMETER_CONVERSION(float);
QN_PARAMETER_CONVERSION(double);
QN_PARAMETER_CONVERSION(std::string);
QN_PARAMETER_CONVERSION(QNIDataType);
QN_PARAMETER_CONVERSION(QNIColorSpace);
QN_PARAMETER_CONVERSION(QNIResampleMethod);
QN_PARAMETER_CONVERSION(ParameterBag::BandList);

// The compact text of a JSON value, invalid UTF-8 replaced, so that it can always be shown.
std::string jsonText(const nlohmann::json& value);

// The keyword a job gives for a data type or a colour space (alpha flags left out), as the
// refusals show them.
std::string nameOf(QNIDataType type);
std::string nameOf(QNIColorSpace space);

}  // namespace Quenlo
