/*
 * Checks how configuration values are prepared and validated before the server uses them: filling
 * in a directory token, accepting or refusing updates, recognising keywords, and locating the GDAL
 * and PROJ data folders. The first three tests run tables of inputs with expected results and
 * touch only local objects. The last one works on real folders and on environment variables of the
 * whole process, so it saves their values first and puts them back at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "ParameterBag.h"
#include "QNFileSpec.h"
#include "QNFileUtils.h"
#include "Utils.h"
#include "WorkerConfig.h"

namespace workerconfigtest {
using namespace Quenlo;

// Only the first token is replaced: "a<datadir>b<datadir>" becomes "a/db<datadir>". An unclosed
// "<datadir" and a path without the token come back unchanged.
TEST(WorkerConfig, DataDirectoryToken) {
    const struct {
        const char* value;
        const char* result;
    } cases[] = {
        {"<datadir>/sRGB.icc", "/d/sRGB.icc"},     {"<datadir>", "/d"},
        {"a<datadir>b<datadir>", "a/db<datadir>"}, {"<datadir", "<datadir"},
        {"/abs/profile.icc", "/abs/profile.icc"},
    };
    for (const auto& c : cases) {
        ParameterBag bag;
        bag.insert("rgbcolorprofile", c.value);
        updateValue(bag, "rgbcolorprofile", "<datadir>", "/d");
        EXPECT_EQ(bag.getValue("rgbcolorprofile", ""), c.result) << c.value;
    }
    // An absent key must stay absent: the update may not insert an empty or substituted value, so
    // the lookup without a default gives null.
    ParameterBag empty;
    updateValue(empty, "rgbcolorprofile", "<datadir>", "/d");
    EXPECT_TRUE(empty.getValue("rgbcolorprofile").is_null());
}

// What the server takes for each of its keys and for the defaults of job keys; 0 and null are
// refused where they mean nothing.
TEST(WorkerConfig, ValuesTheServerCanUse) {
    // Each update holds exactly one key, because the expected error text below is built from the
    // object's first member alone.
    const struct {
        const char* update;
        bool used;
    } cases[] = {
        {R"({"maxdecodepixels": 1})", true},
        {R"({"maxdecodepixels": "4096"})", true},
        {R"({"maxdecodepixels": 0})", false},
        {R"({"maxdecodepixels": null})", false},
        {R"({"maxdecodepixels": "abc"})", false},
        {R"({"maxdecodepixels": " -5"})", false},
        {R"({"maxdecodepixels": "1e3"})", false},
        {R"({"maxdecodepixels": "99999999999999999999999"})", false},
        {R"({"maxdecodepixels": 2000.5})", false},
        {R"({"openimages": 0})", true},
        {R"({"openimages": -1})", false},
        {R"({"openimages": 4294967295})", false},
        {R"({"maxmemory": 0})", true},
        {R"({"maxmemory": "lots"})", false},
        {R"({"maxmemory": null})", false},
        {R"({"memorywait": 3600})", true},
        {R"({"memorywait": 3601})", false},
        {R"({"memorywait": "a while"})", false},
        {R"({"threads": 4096})", true},
        {R"({"threads": 0})", false},
        {R"({"threads": 4097})", false},
        {R"({"threads": "4 cores"})", false},
        {R"({"loglevel": "DEBUG2"})", true},
        {R"({"loglevel": "bogus"})", false},
        {R"({"loglevel": 7})", false},
        {R"({"colorcorrect": "no"})", true},
        {R"({"rtiOptIn": null})", false},
        {R"({"logfile": null})", true},
        {R"({"rgbcolorprofile": true})", false},
        // A job key's default is read as a job reads it.
        {R"({"quality": "80"})", true},
        {R"({"quality": "any"})", false},
        {R"({"imageroots": ["/tmp", "/"]})", true},
        {R"({"imageroots": "/tmp:/nonexistent/images"})", false},
        {R"({"imageroots": ["relative"]})", false},
        {R"({"imageroots": [5]})", false},
        {R"({"spoolfolder": "/tmp"})", true},
        {R"({"spoolfolder": null})", true},
        {R"({"spoolfolder": "/nonexistent/spool"})", false},
        {R"({"spoolfolder": "tmp"})", false},
        {R"({"spoolfolder": "/etc/hostname"})", false},
        {R"({"spoolfolder": 5})", false},
        {R"({"connectiontimeout": 1})", true},
        {R"({"connectiontimeout": "86400"})", true},
        {R"({"connectiontimeout": 0})", false},
        {R"({"connectiontimeout": 86401})", false},
        {R"({"connectiontimeout": null})", false},
        {R"({"sidefiles": "beside"})", true},
        {R"({"sidefiles": "none"})", true},
        {R"({"sidefiles": "/tmp"})", true},
        {R"({"sidefiles": "/nonexistent/cache"})", false},
        {R"({"sidefiles": "cache"})", false},
        {R"({"sidefiles": "Beside"})", false},
        {R"({"sidefiles": null})", false},
        {R"({"sidefiles": 1})", false},
    };
    for (const auto& c : cases) {
        const nlohmann::json update = nlohmann::json::parse(c.update);
        if (c.used) {
            EXPECT_NO_THROW(checkConfiguration(update)) << c.update;
            continue;
        }
        // Caught by hand rather than with EXPECT_THROW, because the error's code and text are
        // checked too.
        try {
            checkConfiguration(update);
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // rows still run.
            ADD_FAILURE() << c.update << " was taken";
        } catch (const Error& e) {
            EXPECT_EQ(e.error(), 3) << c.update;
            const std::string key = update.begin().key();
            // dump() writes the value as JSON, so strings keep their quotes: {"threads": "4
            // cores"} must give a message starting with could not parse threads : "4 cores" (
            // while a null appears as null. The reason after the parenthesis is left unchecked.
            const std::string start =
                "could not parse " + key + " : " + update.begin()->dump() + " (";
            // Searching backwards from position 0 can match only at the very start, which makes
            // this a prefix test.
            EXPECT_EQ(std::string(e.what()).rfind(start, 0), 0u) << e.what();
        }
    }
}

// Case is ignored, and the digits "1" and "0" and the empty text are no keywords. Every row goes
// through all three predicates, so a word accepted by two of them fails.
TEST(WorkerConfig, KeywordTests) {
    const struct {
        const char* text;
        bool isTrue, isFalse, isSame;
    } cases[] = {
        {"true", true, false, false}, {"YES", true, false, false},   {"True", true, false, false},
        {"no", false, true, false},   {"FALSE", false, true, false}, {"Same", false, false, true},
        {"1", false, false, false},   {"0", false, false, false},    {"", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utils::isTrue(c.text), c.isTrue) << c.text;
        EXPECT_EQ(Utils::isFalse(c.text), c.isFalse) << c.text;
        EXPECT_EQ(Utils::isSame(c.text), c.isSame) << c.text;
    }
}

TEST(WorkerConfig, GdalAndProjData) {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/qn_gdaldata_XXXXXX";
    const std::string base = mkdtemp(pattern);
    const std::string other = base + "/other";
    // Parents come before children, since mkdir creates one level at a time.
    for (const std::string& d : {base + "/data", base + "/data/gdal", base + "/data/proj", other})
        mkdir(d.c_str(), 0700);
    const char* savedGdal = std::getenv("GDAL_DATA");
    // Copied at once, because the setenv and unsetenv calls below may invalidate the pointer
    // getenv returned.
    const std::string gdalBefore = savedGdal ? savedGdal : "";
    const char* savedProj = std::getenv("PROJ_LIB");
    const std::string projBefore = savedProj ? savedProj : "";

    const std::string data = base + "/data";
    // The null pointer ends the list. The first folder does not exist, so the search has to move
    // on to the second.
    const char* list[] = {"/nonexistent", data.c_str(), nullptr};
    unsetenv("GDAL_DATA");
    unsetenv("PROJ_LIB");
    EXPECT_TRUE(Utils::setupGdalData(list));
    EXPECT_EQ(std::string(std::getenv("GDAL_DATA")), data + "/gdal");
    EXPECT_EQ(std::string(std::getenv("PROJ_LIB")), data + "/proj");

    // A valid GDAL_DATA stays; PROJ_LIB is still set from the list.
    setenv("GDAL_DATA", other.c_str(), 1);
    // A PROJ_LIB naming a missing folder must be replaced, whereas GDAL_DATA names an existing
    // folder and is kept although that folder is empty.
    setenv("PROJ_LIB", "/nonexistent", 1);
    EXPECT_TRUE(Utils::setupGdalData(list));
    EXPECT_EQ(std::string(std::getenv("GDAL_DATA")), other);
    EXPECT_EQ(std::string(std::getenv("PROJ_LIB")), data + "/proj");

    // Relative bases are searched beside the executable only.
    unsetenv("GDAL_DATA");
    // PROJ_LIB still names a valid folder from the step before, so that alone must not make the
    // call succeed.
    const char* relative[] = {"qn-no-such-data", nullptr};
    EXPECT_FALSE(Utils::setupGdalData(relative));

    // Expectations above are non-fatal, so a failed one still reaches this restoration. An empty
    // saved string stands for a variable that was unset, and such a variable is removed again
    // below.
    setenv("GDAL_DATA", gdalBefore.c_str(), 1);
    setenv("PROJ_LIB", projBefore.c_str(), 1);
    if (gdalBefore.empty()) unsetenv("GDAL_DATA");
    if (projBefore.empty()) unsetenv("PROJ_LIB");
    std::system(("rm -rf '" + base + "'").c_str());
}

}  // namespace workerconfigtest
