/*
 * Loads the start configuration into a bag and refuses values the worker could not use. One table
 * pairs each configuration key with a check that returns quietly or throws, and both forms of
 * checkConfiguration walk it. The JSON form serves updates and also runs the job keys through the
 * parameter classes; the bag form serves start-up and adds to a refusal where the value was read.
 * loadconfig has to fill the bag before checkConfiguration or setSideFilePlace looks at it, as
 * both see just what the bag resolves.
 */
#include "WorkerConfig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Error.h"
#include "LoggerService.h"
#include "OutputParams.h"
#include "ParameterBag.h"
#include "PipelineParams.h"
#include "QNFileSpec.h"
#include "QNFileUtils.h"
#include "QNSideFiles.h"
#include "RequestPaths.h"
#include "SceneParams.h"
#include "Utils.h"

namespace Quenlo {

using json = nlohmann::json;

namespace {

// The value as T, or the refusal naming what the key may be; null is no value of these keys.
template <typename T>
T convertedOrRefused(const std::string& key, const json& value, const char* expected) {
    // The conversion's own Error is swallowed so that each refusal carries the caller's `expected`
    // text instead.
    if (!value.is_null()) {
        try {
            return ParameterBag::convertValue<T>(key, value);
        } catch (const Error&) {
        }
    }
    // convertError throws, which is why no return follows it.
    ParameterBag::convertError(key, value, expected);
}

template <typename T>
void inRange(const std::string& key, const json& value, T low, T high, const char* expected) {
    // Conversion comes first, so the limits are compared as T and both ends are allowed: with 1
    // and 4096, the value 4096 passes and 4097 is refused.
    const T v = convertedOrRefused<T>(key, value, expected);
    if (v < low || v > high) ParameterBag::convertError(key, value, expected);
}

void checkMostPixels(const std::string& key, const json& value) {
    // ~0ull is the largest value of the type, so the upper limit excludes nothing and just the 0
    // below the range is refused.
    inRange<unsigned long long>(key, value, 1, ~0ull,
                                "a whole number of pixels, 1 or more; 0 and null are refused");
}
void checkOpenImages(const std::string& key, const json& value) {
    inRange<unsigned>(key, value, 0, 0x7fffffffu,
                      "a whole number of images from 0 to 2147483647; 0 keeps only the image "
                      "last used");
}
void checkMemory(const std::string& key, const json& value) {
    inRange<unsigned long long>(key, value, 0, ~0ull,
                                "a whole number of bytes; 0 keeps only the image last used");
}
void checkThreads(const std::string& key, const json& value) {
    inRange<unsigned>(key, value, 1, 4096, "a whole number of threads from 1 to 4096");
}
void checkConnectionTimeout(const std::string& key, const json& value) {
    inRange<unsigned>(key, value, 1, 86400, "a whole number of seconds from 1 to 86400");
}
void checkWait(const std::string& key, const json& value) {
    inRange<unsigned>(key, value, 0, 3600, "a whole number of seconds from 0 to 3600");
}
// Wider than the 1025 to 65535 that runserver demands of its command line before it stores the
// port in the bag.
void checkPort(const std::string& key, const json& value) {
    inRange<unsigned>(key, value, 0, 65535, "a port number from 0 to 65535");
}
void checkSwitch(const std::string& key, const json& value) {
    convertedOrRefused<bool>(key, value, "true, false, yes or no");
}
void checkLevel(const std::string& key, const json& value) {
    constexpr char kLevels[] = "error, warning, info, debug, debug2 or debug3";
    // The type test has to come first: get_ref throws a JSON type error, not an Error, for a value
    // that is not a string.
    if (!value.is_string() || !LogStarter::isLevel(value.get_ref<const std::string&>()))
        ParameterBag::convertError(key, value, kLevels);
}
// A path: absent or null is none.
void checkPath(const std::string& key, const json& value) {
    if (!value.is_null()) convertedOrRefused<std::string>(key, value, "a path");
}

// Folders requests may read from: each must exist, or it would admit nothing without a word.
void checkRoots(const std::string& key, const json& value) {
    ParameterBag given;
    // givenRoots reads from a bag, so the value gets one of its own; without a parent, no roots
    // from elsewhere can mix in.
    given.insert(key, value);
    for (const std::string& root : RequestPaths::givenRoots(given))
        if (RequestPaths::rootFolder(root).empty())
            ParameterBag::convertError(key, value,
                                       "'" + root +
                                           "' is not an existing folder; absolute paths of "
                                           "existing folders, as a JSON array or separated by ':'");
}

// Where answers are spooled: an absolute path of an existing folder the worker may write in;
// null is the default.
void checkSpoolFolder(const std::string& key, const json& value) {
    if (value.is_null()) return;
    constexpr char kExpected[] = "the absolute path of an existing folder the worker may write in";
    const std::string path = convertedOrRefused<std::string>(key, value, kExpected);
    struct stat info {};
    // The tests run in order: stat fills `info` before S_ISDIR reads it. Creating a file in a
    // folder takes both write and search permission, hence W_OK with X_OK.
    if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode) || ::access(path.c_str(), W_OK | X_OK) != 0)
        ParameterBag::convertError(key, value, kExpected);
}

constexpr char kSideFilePlaces[] =
    "beside (the image), none (written nowhere) or the absolute path of an existing folder";

// Where side files go: beside the image, nowhere, or in one folder (its real path).
QNSideFiles::Place sideFilePlace(const std::string& key, const json& value, std::string& folder) {
    // The two words are compared exactly and before the text is tried as a path. `folder` is
    // assigned for the FOLDER result alone, so callers pass in an empty string.
    const std::string text = convertedOrRefused<std::string>(key, value, kSideFilePlaces);
    if (text == "beside") return QNSideFiles::Place::BESIDE;
    if (text == "none") return QNSideFiles::Place::NONE;
    folder = RequestPaths::rootFolder(text);
    if (folder.empty()) ParameterBag::convertError(key, value, kSideFilePlaces);
    return QNSideFiles::Place::FOLDER;
}
void checkSideFiles(const std::string& key, const json& value) {
    // The place and the folder are thrown away here; the call is made for its refusal.
    std::string folder;
    sideFilePlace(key, value, folder);
}

// Checks run in table order and the first refusal ends the walk, so an update with both
// "maxdecodepixels" and "threads" wrong reports "maxdecodepixels".
const struct {
    const char* key;
    void (*check)(const std::string&, const json&);
} kConfigurationKeys[] = {
    {"maxdecodepixels", checkMostPixels},
    {"openimages", checkOpenImages},
    {"maxmemory", checkMemory},
    {"threads", checkThreads},
    {"memorywait", checkWait},
    {"port", checkPort},
    {"loglevel", checkLevel},
    {"colorcorrect", checkSwitch},
    {"rtiOptIn", checkSwitch},
    {"logfile", checkPath},
    {"datadirectory", checkPath},
    {"rgbcolorprofile", checkPath},
    {"cmykcolorprofile", checkPath},
    {"imageroots", checkRoots},
    {"spoolfolder", checkSpoolFolder},
    {"connectiontimeout", checkConnectionTimeout},
    {"sidefiles", checkSideFiles},
};

// The job keys of an update are defaults of every later job and request: each is read as they
// would read it, the keys of an output format for every format, each scene key by its kind.
void checkJobDefaults(const json& object) {
    // The bag holds the update alone, with no parent, and the objects built from it are discarded:
    // what counts is whether reading the keys throws.
    ParameterBag defaults;
    defaults.insert(object);
    PipelineParams().init(defaults);
    OutputParams::create(defaults);
    // Each format gets a child bag whose own "outputformat" hides the update's, while the other
    // keys still resolve through the parent. The call before the loop has already tried the format
    // the update itself names.
    for (const char* format : {"jpeg", "png", "tiff", "ombrix"}) {
        ParameterBag job(&defaults);
        job.insert("outputformat", format);
        OutputParams::create(job);
    }
    // Absent and null both count as not given, so a scene class is tried just when the update sets
    // its key.
    const auto has = [&](const char* key) { return !defaults.getValue(key).is_null(); };
    if (has("tile")) TileSceneParams().init(defaults);
    if (has("scene")) ImageSceneParams().init(defaults);
    if (has("bounds")) GeoSceneParams().init(defaults);
    if (has("size")) ThumbnailSceneParams().init(defaults);
    if (has("snaptolevel"))
        ParameterBag::convertValue<bool>("snaptolevel", defaults.getValue("snaptolevel"));
    if (has("mag")) ScaleSceneParams().init(defaults);
}

}  // namespace

// Presence is tested with find, so a key given as null still reaches its check: {"threads": null}
// is refused here, whereas the bag form skips it.
void checkConfiguration(const json& object) {
    if (!object.is_object()) return;
    for (const auto& k : kConfigurationKeys) {
        const auto found = object.find(k.key);
        if (found != object.end()) k.check(k.key, *found);
    }
    checkJobDefaults(object);
}

// Job keys are not tried here, unlike in the JSON form; the table's keys are the whole of this
// check.
void checkConfiguration(const ParameterBag& bag) {
    for (const auto& k : kConfigurationKeys) {
        const json& value = bag.getValue(k.key);
        if (value.is_null()) continue;
        try {
            k.check(k.key, value);
        } catch (const Error& e) {
            // The message goes through "%s" because it quotes the configured value, in which a
            // percent sign would otherwise be read as a format.
            throw QN_ERROR(e.error())("%s", bag.withOrigin(e.what()).c_str());
        }
    }
}

// The place is set once the value has been accepted; a refusal throws before setPlace is reached.
void setSideFilePlace(const ParameterBag& bag) {
    const json& value = bag.getValue("sidefiles");
    if (value.is_null()) {
        QNSideFiles::setPlace(QNSideFiles::Place::BESIDE);
        return;
    }
    std::string folder;
    QNSideFiles::Place place = QNSideFiles::Place::BESIDE;
    try {
        place = sideFilePlace("sidefiles", value, folder);
    } catch (const Error& e) {
        throw QN_ERROR(e.error())("%s", bag.withOrigin(e.what()).c_str());
    }
    // `folder` is still empty here for "beside" and "none"; it holds a path for FOLDER alone.
    QNSideFiles::setPlace(place, QNFileSpec(folder.c_str(), QNFileSpec::UTF8));
}

void updateValue(ParameterBag& bag, const char* key, const char* token,
                 const std::string& replacement) {
    // An absent key returns early so that no empty entry is created for it.
    if (bag.getValue(key).is_null()) return;
    std::string text = bag.getValue(key, "");
    const size_t at = text.find(token);
    if (at == std::string::npos) return;
    // With the token "<datadir>" and the replacement "/opt/share", "<datadir>/rgb.icc" becomes
    // "/opt/share/rgb.icc"; a second token in the same text would stay.
    text.replace(at, std::strlen(token), replacement);
    bag.insert(key, text);
}

void loadconfig(ParameterBag& bag) {
    QNFileSpec program;
    // Without the program's path there is no folder to search, so the bag stays as it was and the
    // GDAL setup is skipped too.
    if (QNFileUtils::getProcessFullPath(program, nullptr) != 0) return;
    const QNFileSpec folder = program.dirname();
    const QNFileSpec file(folder, "morwick-worker.config");
    struct stat info {};
    if (::stat(file.n_str(), &info) == 0)
        bag.load(file);
    else
        std::fprintf(stderr, "could not read '%s'\n", file.utf8());

    // The "share" folder beside the program is the default, and "datadirectory" replaces it. This
    // is settled before the profile paths are rewritten, since they take the final value.
    std::string dataDirectory = QNFileSpec(folder, "share").utf8();
    if (!bag.getValue("datadirectory").is_null()) dataDirectory = bag.getValue("datadirectory", "");
    updateValue(bag, "rgbcolorprofile", "<datadir>", dataDirectory);
    updateValue(bag, "cmykcolorprofile", "<datadir>", dataDirectory);

    // The list ends at the null pointer, and its entry points into dataDirectory, which must stay
    // unchanged until the call returns.
    const char* directories[] = {dataDirectory.c_str(), nullptr};
    if (!Utils::setupGdalData(directories)) std::fputs("could not setup GDAL_DATA\n", stderr);
}

}  // namespace Quenlo
