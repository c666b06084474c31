#include "ParameterBag.h"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <type_traits>

#include "QNIUtils.h"
#include "QNStringUtils.h"
#include "Utils.h"

namespace Quenlo {

using json = nlohmann::json;

namespace {

const json kNullObject;

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isCSpace(text[begin])) ++begin;
    while (end > begin && isCSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool sameKeyword(const std::string& text, const char* keyword) {
    return strcasecmp(text.c_str(), keyword) == 0;
}

const char* afterBlanks(const char* p) {
    while (isCSpace(*p)) ++p;
    return p;
}

// What a number key of type R may be, as its refusals say.
template <typename R>
std::string numberForm() {
    if constexpr (std::is_floating_point_v<R>)
        return "a number";
    else
        return "a whole number from " + std::to_string(std::numeric_limits<R>::min()) + " to " +
               std::to_string(std::numeric_limits<R>::max());
}

// A number text read whole: blanks around the number only. A fraction or an exponent for a
// whole-number type is text left over, refused as the JSON number 75.0 is.
template <typename R>
bool wholeText(const std::string& text, R& result) {
    const char* end = nullptr;
    return ParameterBag::numberAt(text.c_str(), end, result) &&
           afterBlanks(end) == text.c_str() + text.size();
}

template <typename R>
R parsed(const std::string& key, const json& value, const std::string& form) {
    R result{};
    if (!wholeText(value.get_ref<const std::string&>(), result))
        ParameterBag::convertError(key, value, form);
    return result;
}

// A JSON integer read as an integer of type I, which it must fit; a floating number is no
// whole number, whatever its value.
template <typename I>
I integerOf(const std::string& key, const json& value, const std::string& form) {
    using limits = std::numeric_limits<I>;
    const auto refuse = [&]() { ParameterBag::convertError(key, value, form); };
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(limits::max())) refuse();
        return static_cast<I>(v);
    }
    if (value.is_number_integer()) {
        const int64_t v = value.get<int64_t>();
        if (v < 0 ? v < static_cast<int64_t>(limits::min())
                  : static_cast<uint64_t>(v) > static_cast<uint64_t>(limits::max()))
            refuse();
        return static_cast<I>(v);
    }
    refuse();
    return 0;
}

template <typename I>
I integer(const std::string& key, const json& value, const std::string& form = numberForm<I>()) {
    if (value.is_string()) return parsed<I>(key, value, form);
    return integerOf<I>(key, value, form);
}

template <typename F>
F floating(const std::string& key, const json& value) {
    if (value.is_string()) return parsed<F>(key, value, numberForm<F>());
    if (!value.is_number()) ParameterBag::convertError(key, value, numberForm<F>());
    const double v = value.get<double>();
    // A cast to float of a double beyond its range is undefined.
    if (std::is_same_v<F, float> && !(std::fabs(v) <= std::numeric_limits<float>::max()))
        ParameterBag::convertError(key, value, numberForm<F>());
    return static_cast<F>(v);
}

struct Keyword {
    const char* name;
    uint32_t code;
};

template <typename E, size_t N>
E keywordOf(const std::string& key, const json& value, const Keyword (&keywords)[N]) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        for (const Keyword& k : keywords)
            if (sameKeyword(text, k.name)) return static_cast<E>(k.code);
    }
    ParameterBag::convertError(key, value);
}

const Keyword kDataTypes[] = {{"same", 0}, {"U8", 1},  {"S8", 2},
                              {"U16", 3},  {"S16", 4}, {"F32", 7}};
const Keyword kColorSpaces[] = {
    {"same", 0}, {"GRAYSCALE", 257}, {"RGB", 769}, {"CMYK", 1026}, {"MULTISPECTRAL", 65281}};

const char* const kBandRange = "band numbers from 0 to 65535";

// One element of a band list: an integer of 16 bits.
uint16_t bandOf(const std::string& key, const json& whole, const json& element) {
    const bool band = element.is_number_unsigned()
                          ? element.get<uint64_t>() <= 65535u
                          : element.is_number_integer() && element.get<int64_t>() >= 0 &&
                                element.get<int64_t>() <= 65535;
    if (band) return static_cast<uint16_t>(element.get<int64_t>());
    ParameterBag::convertError(key, whole, kBandRange);
}

ParameterBag::BandList bandsOfText(const std::string& key, const json& value) {
    const std::string& text = value.get_ref<const std::string&>();
    ParameterBag::BandList bands;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') ParameterBag::convertError(key, value, kBandRange);
        unsigned band = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            band = band * 10u + static_cast<unsigned>(text[i] - '0');
            if (band > 65535u) ParameterBag::convertError(key, value, kBandRange);
        }
        bands.push_back(static_cast<uint16_t>(band));
        if (i < text.size()) {
            if (text[i] != ',') ParameterBag::convertError(key, value, kBandRange);
            ++i;
        }
    }
    return bands;
}

}  // namespace

std::string jsonText(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void ParameterBag::convertError(const std::string& key, const json& value) {
    throw QN_ERROR(QN_STS_BAD_PARAMETER)("could not parse %s : %s", key.c_str(),
                                         jsonText(value).c_str());
}

void ParameterBag::convertError(const std::string& key, const json& value,
                                const std::string& expected) {
    throw QN_ERROR(QN_STS_BAD_PARAMETER)("could not parse %s : %s (%s)", key.c_str(),
                                         jsonText(value).c_str(), expected.c_str());
}

json ParameterBag::jsonOfText(const std::string& key, const json& value) {
    if (!value.is_string()) return value;
    const std::string& text = value.get_ref<const std::string&>();
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || (text[first] != '[' && text[first] != '{')) return value;
    try {
        return json::parse(text);
    } catch (const json::parse_error& e) {
        convertError(key, value, "not JSON: a syntax error at byte " + std::to_string(e.byte));
    } catch (const json::out_of_range& e) {
        // The one other refusal of the parse: a number beyond a double, which it names.
        const std::string what = e.what();
        const size_t quote = what.find('\'');
        convertError(key, value,
                     "a number beyond the range of a double" +
                         (quote == std::string::npos ? std::string() : ": " + what.substr(quote)));
    }
}

int32_t ParameterBag::memberInt(const std::string& key, const json& whole, const json& member) {
    if (member.is_boolean()) return member.get<bool>() ? 1 : 0;
    if (member.is_number()) {
        if (member.is_number_float()) {
            const double v = member.get<double>();
            if (std::trunc(v) != v)
                convertError(key, whole, jsonText(member) + " is not a whole number");
            if (!(v >= -2147483648.0 && v < 2147483648.0)) convertError(key, whole);
            return static_cast<int32_t>(v);
        }
        if (member.is_number_unsigned()
                ? member.get<uint64_t>() > 2147483647u
                : (member.get<int64_t>() < -2147483648LL || member.get<int64_t>() > 2147483647LL))
            convertError(key, whole);
        return static_cast<int32_t>(member.get<int64_t>());
    }
    convertError(key, whole, jsonText(member) + " is not a number");
}

double ParameterBag::memberNumber(const std::string& key, const json& whole, const json& member) {
    if (!member.is_number()) convertError(key, whole, jsonText(member) + " is not a number");
    return member.get<double>();
}

template <typename R>
bool ParameterBag::numberAt(const char* text, const char*& end, R& result) {
    using limits = std::numeric_limits<R>;
    const char* begin = afterBlanks(text);
    end = text;
    if constexpr (std::is_floating_point_v<R>) {
        const char* stop = begin;
        const bool read = QNStringUtils::decimalAt(begin, stop, result);
        if (stop != begin) end = stop;
        return read;
    } else {
        // The library's unsigned parse would wrap a minus sign round to a huge count.
        if (!limits::is_signed && *begin == '-') return false;
        char* stop = nullptr;
        errno = 0;
        bool inRange = true;
        if constexpr (limits::is_signed) {
            const long long v = std::strtoll(begin, &stop, 10);
            inRange = v >= limits::min() && v <= limits::max();
            result = static_cast<R>(v);
        } else {
            const unsigned long long v = std::strtoull(begin, &stop, 10);
            inRange = v <= limits::max();
            result = static_cast<R>(v);
        }
        if (stop == begin) return false;
        end = stop;
        return errno != ERANGE && inRange;
    }
}

template bool ParameterBag::numberAt<float>(const char*, const char*&, float&);
template bool ParameterBag::numberAt<double>(const char*, const char*&, double&);

int ParameterBag::convertInt(const std::string& key, const json& value, int low, int high) {
    return integer<int>(
        key, value, "a whole number from " + std::to_string(low) + " to " + std::to_string(high));
}

template <typename I>
I ParameterBag::convertWholeNumber(const std::string& key, const json& value,
                                   const std::string& form) {
    return integer<I>(key, value, form);
}

template int ParameterBag::convertWholeNumber<int>(const std::string&, const json&,
                                                   const std::string&);
template long long ParameterBag::convertWholeNumber<long long>(const std::string&, const json&,
                                                               const std::string&);

template <typename R>
bool ParameterBag::wholeNumber(const std::string& text, R& result) {
    return wholeText(text, result);
}

template bool ParameterBag::wholeNumber<long>(const std::string&, long&);
template bool ParameterBag::wholeNumber<long long>(const std::string&, long long&);
template bool ParameterBag::wholeNumber<double>(const std::string&, double&);

size_t ParameterBag::scanFields(const std::string& key, const json& value, const char* kinds,
                                size_t least, const char* form, double* fields) {
    const std::string& text = value.get_ref<const std::string&>();
    const char* p = text.c_str();
    const auto refuse = [&](const char* at) {
        const std::string left = trimmed(at);
        convertError(key, value,
                     left.empty() ? std::string(form)
                                  : std::string(form) + "; \"" + left + "\" is left over");
    };
    size_t n = 0;
    for (; kinds[n]; ++n) {
        if (n > 0) {
            const char* comma = afterBlanks(p);
            if (!*comma) break;
            if (*comma != ',') refuse(p);
            p = comma + 1;
        }
        const char* end = nullptr;
        int32_t whole = 0;
        const bool read = kinds[n] == 'd' ? numberAt(p, end, fields[n]) : numberAt(p, end, whole);
        if (kinds[n] != 'd') fields[n] = whole;
        // A comma stands between two numbers only.
        if (end == p) refuse(n > 0 ? p - 1 : "");
        if (!read) refuse("");
        p = end;
    }
    if (afterBlanks(p) != text.c_str() + text.size() || n < least) refuse(p);
    return n;
}

void ParameterBag::load(const QNFileSpec& file) {
    if (!file.n_str()) return;
    std::ifstream in(file.n_str(), std::ios::binary);
    if (!in) return;
    std::string line;
    for (unsigned lineNumber = 1; std::getline(in, line); ++lineNumber) {
        const std::string content = trimmed(line.substr(0, line.find('#')));
        if (content.empty()) continue;
        const size_t equals = content.find('=');
        const std::string key =
            equals == std::string::npos ? "" : trimmed(content.substr(0, equals));
        if (key.empty()) {
            std::cerr << file.utf8() << ": error parsing line " << lineNumber << " ('" << line
                      << "') should be key = value\n";
            continue;
        }
        insert(key, json(trimmed(content.substr(equals + 1))));
        m_loadedFile = file.utf8();
        m_loadedLines[key] = lineNumber;
    }
}

std::string ParameterBag::origin(const std::string& key) const {
    for (const ParameterBag* bag = this; bag; bag = bag->m_parent) {
        if (!bag->m_values.is_object() || !bag->m_values.contains(key)) continue;
        const auto found = bag->m_loadedLines.find(key);
        if (found == bag->m_loadedLines.end()) return {};
        return "'" + bag->m_loadedFile + "' line " + std::to_string(found->second);
    }
    return {};
}

std::string ParameterBag::withOrigin(const char* message) const {
    static constexpr char kRefusal[] = "could not parse ";
    const std::string text = message;
    const size_t begin = sizeof kRefusal - 1;
    const size_t end = text.find(" : ", begin);
    if (text.compare(0, begin, kRefusal) != 0 || end == std::string::npos) return text;
    const std::string where = origin(text.substr(begin, end - begin));
    return where.empty() ? text : text + " at " + where;
}

void ParameterBag::insert(const json& object) {
    m_values.update(object);
    if (object.is_object())
        for (const auto& member : object.items()) m_loadedLines.erase(member.key());
}

void ParameterBag::insert(const std::string& key, const json& value) {
    if (key.empty()) throw QN_ERROR(QN_STS_BAD_PARAMETER)("the key must be set");
    m_values[key] = value;
    m_loadedLines.erase(key);
}

const json& ParameterBag::getValue(const char* key) const {
    if (!key || !*key) throw QN_ERROR(QN_STS_BAD_PARAMETER)("the key must be set");
    for (const ParameterBag* bag = this; bag; bag = bag->m_parent) {
        if (!bag->m_values.is_object()) continue;
        const auto found = bag->m_values.find(key);
        if (found == bag->m_values.end()) continue;
        if (found->is_null() && bag->m_parent && !bag->m_parent->getValue(key).is_null())
            convertError(key, *found, "a value; leave the key out to take the configuration's");
        return *found;
    }
    return kNullObject;
}

std::string ParameterBag::getValue(const std::string& key, const char* defaultText) const {
    const json& value = getValue(key);
    if (value.is_null()) return defaultText ? defaultText : "";
    return convertValue<std::string>(key, value);
}

void ParameterBag::dump(std::ostream& out, bool parents) const {
    // Query texts need not be UTF-8; a dump is for the log and must not throw over them. A
    // stream width indents the first value, as the JSON library's own output does.
    const auto text = [&out](const json& values) {
        const int indent = out.width() > 0 ? static_cast<int>(out.width()) : -1;
        out.width(0);
        return values.dump(indent, ' ', false, json::error_handler_t::replace);
    };
    out << text(m_values);
    if (!parents) return;
    for (const ParameterBag* bag = m_parent; bag; bag = bag->m_parent) out << text(bag->m_values);
}

template <>
bool ParameterBag::convertValue<bool>(const std::string& key, const json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (Utils::isTrue(text.c_str())) return true;
        if (Utils::isFalse(text.c_str())) return false;
    }
    // A number is no boolean: 2 or 0.5 would mean whatever a rule made of it.
    convertError(key, value, "true, false, yes or no");
}

template <>
int ParameterBag::convertValue<int>(const std::string& key, const json& value) {
    return integer<int>(key, value);
}

template <>
unsigned int ParameterBag::convertValue<unsigned int>(const std::string& key, const json& value) {
    return integer<unsigned int>(key, value);
}

template <>
long ParameterBag::convertValue<long>(const std::string& key, const json& value) {
    return integer<long>(key, value);
}

template <>
long long ParameterBag::convertValue<long long>(const std::string& key, const json& value) {
    return integer<long long>(key, value);
}

template <>
unsigned long ParameterBag::convertValue<unsigned long>(const std::string& key, const json& value) {
    return integer<unsigned long>(key, value);
}

template <>
unsigned long long ParameterBag::convertValue<unsigned long long>(const std::string& key,
                                                                  const json& value) {
    return integer<unsigned long long>(key, value);
}

template <>
float ParameterBag::convertValue<float>(const std::string& key, const json& value) {
    return floating<float>(key, value);
}

template <>
double ParameterBag::convertValue<double>(const std::string& key, const json& value) {
    return floating<double>(key, value);
}

template <>
std::string ParameterBag::convertValue<std::string>(const std::string& key, const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return jsonText(value);
    convertError(key, value);
}

template <>
QNIDataType ParameterBag::convertValue<QNIDataType>(const std::string& key, const json& value) {
    return keywordOf<QNIDataType>(key, value, kDataTypes);
}

template <>
QNIColorSpace ParameterBag::convertValue<QNIColorSpace>(const std::string& key, const json& value) {
    return keywordOf<QNIColorSpace>(key, value, kColorSpaces);
}

std::string nameOf(QNIDataType type) {
    for (const Keyword& k : kDataTypes)
        if (k.code == static_cast<uint32_t>(type)) return k.name;
    // Types a file may have, though no job asks for them.
    if (type == QNIDataType::UINT32) return "U32";
    if (type == QNIDataType::SINT32) return "S32";
    if (type == QNIDataType::FLOAT64) return "F64";
    return "data type " + std::to_string(static_cast<uint32_t>(type));
}

std::string nameOf(QNIColorSpace space) {
    const auto code = static_cast<uint32_t>(QNIUtils::getColorSpaceWithoutAlpha(space));
    for (const Keyword& k : kColorSpaces)
        if (k.code == code) return k.name;
    // Spaces a profile or a file may have, though no job asks for them.
    if (code == static_cast<uint32_t>(QNIColorSpace::CMY)) return "CMY";
    return "colour space " + std::to_string(code);
}

template <>
QNIResampleMethod ParameterBag::convertValue<QNIResampleMethod>(const std::string& key,
                                                                const json& value) {
    static const Keyword methods[] = {{"NEAREST", 1}, {"BILINEAR", 2}, {"BICUBIC", 3}};
    return keywordOf<QNIResampleMethod>(key, value, methods);
}

template <>
ParameterBag::BandList ParameterBag::convertValue<ParameterBag::BandList>(const std::string& key,
                                                                          const json& value) {
    const json given = jsonOfText(key, value);
    if (given.is_string()) return bandsOfText(key, given);
    if (!given.is_array()) convertError(key, given, kBandRange);
    BandList bands;
    bands.reserve(given.size());
    for (const json& element : given) bands.push_back(bandOf(key, given, element));
    return bands;
}

}  // namespace Quenlo
