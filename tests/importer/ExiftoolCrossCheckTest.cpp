// The importer against exiftool: a JPEG tagged by exiftool and written as QG4 with its blobs gives
// the values that `exiftool -j -n` reads from the JPEG, dates taken as UTC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ImporterTestHost.h"
#include "QNMDItemKeys.h"

namespace Quenlo::test {
namespace {

using json = nlohmann::json;

// The one object `exiftool -j -n` prints for a file; empty when the tool fails.
json exiftoolRead(const std::string& path) {
    const std::string command = "exiftool -j -n '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return json::object();
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    if (pclose(pipe) != 0) return json::object();
    const json all = json::parse(text, nullptr, false);
    return all.is_array() && all.size() == 1 && all[0].is_object() ? all[0] : json::object();
}

std::string numberText(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "n:%.6g", v);
    return text;
}

// Both sides in one notation: numbers of every width as "n:", dates as UTC seconds "t:",
// strings, booleans and arrays as the host prints them.
std::string plain(CFTypeRef value) {
    if (value && CFGetTypeID(value) == CFNumberGetTypeID()) {
        double v = 0;
        CFNumberGetValue(CFNumberRef(value), kCFNumberDoubleType, &v);
        return numberText(v);
    }
    if (value && CFGetTypeID(value) == CFDateGetTypeID()) {
        char text[64];
        std::snprintf(text, sizeof text, "t:%.12g", secondsOf(value));
        return text;
    }
    return describe(value);
}

// exiftool's field as text, "<missing>" when it has none (numbers keep their JSON text).
std::string field(const json& tags, const char* name) {
    if (!tags.contains(name)) return "<missing>";
    const json& v = tags[name];
    return v.is_string() ? v.get<std::string>() : v.dump();
}
std::string text(const json& tags, const char* name) { return "s:" + field(tags, name); }
std::string number(const json& tags, const char* name) {
    return tags.contains(name) && tags[name].is_number() ? numberText(tags[name].get<double>())
                                                         : "<missing " + std::string(name) + ">";
}
std::string apex(const json& tags, const char* name) {
    return tags.contains(name) && tags[name].is_number()
               ? numberText(2 * std::log2(tags[name].get<double>()))
               : "<missing " + std::string(name) + ">";
}
// An EXIF date text and its sub-seconds, the time taken as UTC.
std::string utc(const json& tags, const char* date, const char* subSeconds) {
    std::tm tm{};
    const std::string when = field(tags, date);
    if (!strptime(when.c_str(), "%Y:%m:%d %H:%M:%S", &tm)) return "<missing " + when + ">";
    const double seconds =
        double(timegm(&tm)) + std::strtod(("0." + field(tags, subSeconds)).c_str(), nullptr);
    char out[64];
    std::snprintf(out, sizeof out, "t:%.12g", seconds);
    return out;
}
std::string flashBit(const json& tags, int bit) {
    if (!tags.contains("Flash") || !tags["Flash"].is_number_integer()) return "<missing Flash>";
    return tags["Flash"].get<int>() & bit ? "b:true" : "b:false";
}

struct Expectation {
    const char* attribute;
    std::function<std::string(const json&)> fromExiftool;
};

TEST(ImporterExiftool, AttributesAreWhatExiftoolReads) {
    const std::string jpg = taggedJpeg(
        "crosscheck",
        "-Make=Camco -Model='M 1' -Software=Snap -Artist=Ann -Copyright=Mine "
        "'-DateTimeOriginal=2015:06:01 12:30:45' -SubSecTimeOriginal=25 "
        "'-CreateDate=2016:02:29 23:59:58' -SubSecTimeDigitized=5 "
        "-ExposureTime=0.004 -FNumber=5.6 -ISO=400 -EXIF:Flash#=65 -FocalLength=35 "
        "-FocalLengthIn35mmFormat=52 -ApertureValue=5.6 -MaxApertureValue=2.8 "
        "-ExposureProgram#=9 -MeteringMode#=255 -ExposureMode#=1 -WhiteBalance#=1 "
        "-OwnerName=Bob '-UserComment=seen from the pier' "
        "-GPSLatitude=33.8568 -GPSLatitudeRef=S -GPSLongitude=151.2153 -GPSLongitudeRef=E "
        "-GPSAltitude=12.5 -GPSAltitudeRef=0 -GPSMapDatum=WGS-84 -GPSSpeed=10 -GPSSpeedRef=N "
        "-XMP:Rating=3 -XMP:Subject=harbour -XMP:Subject=bridge -XMP:Subject='opera house' "
        "-XMP:Title=Sydney -XMP:Description='Late light' -XMP:City=Sydney -XMP:State=NSW "
        "-XMP:Country=Australia -XMP:Headline=Evening");
    ASSERT_FALSE(jpg.empty());
    const json tags = exiftoolRead(jpg);
    ASSERT_FALSE(tags.empty());

    const Expectation expectations[] = {
        {"kMDItemPixelWidth", [](const json& t) { return number(t, "ImageWidth"); }},
        {"kMDItemPixelHeight", [](const json& t) { return number(t, "ImageHeight"); }},
        {"kMDItemAcquisitionMake", [](const json& t) { return text(t, "Make"); }},
        {"kMDItemAcquisitionModel", [](const json& t) { return text(t, "Model"); }},
        {"kMDItemCreator", [](const json& t) { return text(t, "Software"); }},
        {"kMDItemAuthors", [](const json& t) { return "[" + text(t, "Artist") + "]"; }},
        {"kMDItemCopyright", [](const json& t) { return text(t, "Copyright"); }},
        {"kMDItemEXIFVersion",
         [](const json& t) {
             const std::string v = field(t, "ExifVersion");  // "0232"
             return v.size() == 4 ? "s:" + std::to_string(std::stoi(v.substr(0, 2))) + "." +
                                        std::to_string(std::stoi(v.substr(2)))
                                  : "<missing>";
         }},
        {"kMDItemExposureTimeSeconds", [](const json& t) { return number(t, "ExposureTime"); }},
        {"kMDItemFNumber", [](const json& t) { return number(t, "FNumber"); }},
        {"kMDItemISOSpeed", [](const json& t) { return number(t, "ISO"); }},
        // The apertures stay the APEX values EXIF stores; exiftool gives them as f-numbers.
        {"kMDItemAperture", [](const json& t) { return apex(t, "ApertureValue"); }},
        {"kMDItemMaxAperture", [](const json& t) { return apex(t, "MaxApertureValue"); }},
        {"kMDItemFocalLength", [](const json& t) { return number(t, "FocalLength"); }},
        {"kMDItemFocalLength35mm",
         [](const json& t) { return number(t, "FocalLengthIn35mmFormat"); }},
        {"kMDItemExposureMode", [](const json& t) { return number(t, "ExposureMode"); }},
        {"kMDItemWhiteBalance", [](const json& t) { return number(t, "WhiteBalance"); }},
        // Program 9 is past the named ones; metering 255 is "Other".
        {"kMDItemExposureProgram",
         [](const json& t) { return field(t, "ExposureProgram") == "9" ? "s:reserved" : "?"; }},
        {"kMDItemMeteringMode",
         [](const json& t) { return field(t, "MeteringMode") == "255" ? "s:Other" : "?"; }},
        {"kMDItemFlashOnOff", [](const json& t) { return flashBit(t, 0x01); }},
        {"kMDItemRedEyeOnOff", [](const json& t) { return flashBit(t, 0x40); }},
        {"kMDItemContentCreationDate",
         [](const json& t) { return utc(t, "DateTimeOriginal", "SubSecTimeOriginal"); }},
        {"kMDItemContentModificationDate",
         [](const json& t) { return utc(t, "CreateDate", "SubSecTimeDigitized"); }},
        {"kMDItemComment", [](const json& t) { return text(t, "UserComment"); }},
        {"kMDItemCameraOwner", [](const json& t) { return text(t, "OwnerName"); }},
        {"kMDItemEXIFGPSVersion",
         [](const json& t) {
             std::string v = field(t, "GPSVersionID");  // "2 3 0 0"
             for (char& c : v)
                 if (c == ' ') c = '.';
             return "s:" + v;
         }},
        // The composite positions of -n are signed by their references.
        {"kMDItemLatitude", [](const json& t) { return number(t, "GPSLatitude"); }},
        {"kMDItemLongitude", [](const json& t) { return number(t, "GPSLongitude"); }},
        {"kMDItemAltitude", [](const json& t) { return number(t, "GPSAltitude"); }},
        {"kMDItemGPSMapDatum", [](const json& t) { return text(t, "GPSMapDatum"); }},
        {"kMDItemSpeed",
         [](const json& t) {
             const std::string unit = field(t, "GPSSpeedRef");
             const double factor = unit == "N" ? 1.852 : unit == "M" ? 1.60934 : 1.0;
             return t.contains("GPSSpeed") ? numberText(t["GPSSpeed"].get<double>() * factor)
                                           : "<missing>";
         }},
        {"kMDItemStarRating", [](const json& t) { return number(t, "Rating"); }},
        {"kMDItemKeywords",
         [](const json& t) {
             std::string out = "[";
             for (const json& k : t.value("Subject", json::array()))
                 out += (out.size() > 1 ? ",s:" : "s:") + k.get<std::string>();
             return out + "]";
         }},
        {"kMDItemTitle", [](const json& t) { return text(t, "Title"); }},
        {"kMDItemDescription", [](const json& t) { return text(t, "Description"); }},
        {"kMDItemCity", [](const json& t) { return text(t, "City"); }},
        {"kMDItemStateOrProvince", [](const json& t) { return text(t, "State"); }},
        {"kMDItemCountry", [](const json& t) { return text(t, "Country"); }},
        {"kMDItemHeadline", [](const json& t) { return text(t, "Headline"); }},
    };

    PluginHost host;
    ASSERT_TRUE(host.loaded()) << dlerror();
    Interface importer = host.make(kMDImporterTypeID);
    ASSERT_NE(importer, nullptr);
    const std::string path = writeFile("crosscheck.qg4", jpegAsQG4(jpg));
    CFMutableDictionaryRef attributes = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
    EXPECT_TRUE(importFile(importer, attributes, path));
    std::map<std::string, std::string> got, expect;
    for (const Expectation& e : expectations) {
        got[e.attribute] = plain(CFDictionaryGetValue(attributes, QNCFConstantString(e.attribute)));
        expect[e.attribute] = e.fromExiftool(tags);
    }
    EXPECT_EQ(got, expect);
    CFRelease(attributes);
    (*importer)->Release(importer);
}

using Bytes = std::vector<uint8_t>;

struct CommentCase {
    const char* name;
    const char* comment;  // what exiftool writes
    Bytes replacement;    // code and text put in place of "ASCII" and the comment; empty: none
    bool set;             // false: the importer sets no comment
};

void PrintTo(const CommentCase& c, std::ostream* os) { *os << c.name; }

class ImporterComments : public testing::TestWithParam<CommentCase> {};

// User comments in each character code, made by exiftool (ASCII, UNICODE) or by putting another
// code and its text in the place of an ASCII comment exiftool wrote (JIS, UNICODE with a
// byte-order mark, a code nobody defines), then read by exiftool and by the importer.
TEST_P(ImporterComments, CommentIsWhatExiftoolReads) {
    const CommentCase& c = GetParam();
    const std::string name = std::string("comment_") + c.name;
    const std::string jpg =
        taggedJpeg(name.c_str(), std::string("'-UserComment=") + c.comment + "'");
    ASSERT_FALSE(jpg.empty());
    if (!c.replacement.empty()) {
        Bytes bytes = readFile(jpg);
        const Bytes written = {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'Q', 'Q', 'Q', 'Q', 'Q', 'Q'};
        auto at = std::search(bytes.begin(), bytes.end(), written.begin(), written.end());
        ASSERT_NE(at, bytes.end());
        std::copy(c.replacement.begin(), c.replacement.end(), at);
        writeFile((name + ".jpg").c_str(), bytes);
    }
    const json tags = exiftoolRead(jpg);
    ASSERT_TRUE(tags.contains("UserComment"));
    PluginHost host;
    ASSERT_TRUE(host.loaded()) << dlerror();
    Interface importer = host.make(kMDImporterTypeID);
    ASSERT_NE(importer, nullptr);
    const std::string path = writeFile((name + ".qg4").c_str(), jpegAsQG4(jpg));
    CFMutableDictionaryRef attributes = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
    EXPECT_TRUE(importFile(importer, attributes, path));
    EXPECT_EQ(describe(CFDictionaryGetValue(attributes, kMDItemComment)),
              c.set ? text(tags, "UserComment") : "<unset>");
    CFRelease(attributes);
    (*importer)->Release(importer);
}

const CommentCase commentCases[] = {
    {"ascii", "in plain words", {}, true},
    {"unicode", "h\xc3\xa9llo w\xc3\xb6rld", {}, true},
    // 日本語 in JIS X 0208 rows and cells.
    {"jis", "QQQQQQ", {'J', 'I', 'S', 0, 0, 0, 0, 0, 0x46, 0x7C, 0x4B, 0x5C, 0x38, 0x6C}, true},
    // "hi" in little-endian UTF-16 after its byte-order mark.
    {"unicode_with_mark",
     "QQQQQQ",
     {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0, 0xFF, 0xFE, 'h', 0, 'i', 0},
     true},
    {"unknown_code", "QQQQQQ", {'F', 'o', 'o', 0, 0, 0, 0, 0, 'Q', 'Q', 'Q', 'Q', 'Q', 'Q'}, false},
};

INSTANTIATE_TEST_SUITE_P(Codes, ImporterComments, testing::ValuesIn(commentCases),
                         [](const testing::TestParamInfo<CommentCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace Quenlo::test
