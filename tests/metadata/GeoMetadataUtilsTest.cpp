/*
 * Exercises the utilities that turn user text into WKT and that compare, identify, name, print,
 * validate and extend such WKT. Inputs pass through a conversion helper or come from a fixed WGS
 * 84 text; results are compared by meaning with definitions taken straight from GDAL or, where the
 * wording matters, character by character. The utilities share one recursive mutex and
 * process-wide GDAL settings, so tests that change the data directory use a scoped override or
 * clear the option at the end. A small cache class is tested on its own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "GeoTestSupport.h"
#include "QNFileSpec.h"
#include "QNIGeoLRUCache.h"
#include "QNIGeoMetadataGuard.h"
#include "QNIGeoMetadataUtils.h"
#include "QNIGeoTIFFMetadata.h"
#include "QNIMGRS.h"
#include "QNIMetadataDatabase.h"
#include "QNIODynamicMemStream.h"
#include "QNIReprojectPointToMGRS.h"
#include "QNIReprojectPoints.h"
#include "QNUtilMutex.h"

namespace geometadatautilstest {

using namespace Quenlo;
using geotest::sameSystem;
using geotest::wktOf;

namespace {

// Some tests compare this character by character and others use it as input, so changing even one
// space or code here breaks the text, length and indentation checks.
const char* const kBuiltInWGS84 =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,"
    "AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,"
    "AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.0174532925199433,"
    "AUTHORITY[\"EPSG\",\"9122\"]],AUTHORITY[\"EPSG\",\"4326\"]]";

std::string epsgWKT(int code) {
    // Asks GDAL directly instead of the utilities, so that the expected values do not depend on
    // the code being tested.
    OGRSpatialReference srs;
    EXPECT_EQ(srs.importFromEPSG(code), OGRERR_NONE);
    char* text = nullptr;
    srs.exportToWkt(&text);
    std::string wkt(text);
    // exportToWkt allocates with GDAL's allocator, so the text is copied first and then released
    // with CPLFree, not delete[].
    CPLFree(text);
    return wkt;
}

class GeoMetadataUtilsTest : public geotest::GeoTest {};

}  // namespace

TEST_F(GeoMetadataUtilsTest, EPSG4326IsBuiltInAndNeedsNoGDALData) {
    // With a directory that does not exist, a conversion that needs GDAL's tables must fail, so
    // success here proves that the text came from the code itself.
    geotest::GDALDataOverride noData("/nonexistent/gdal");
    char* wkt = nullptr;
    ASSERT_EQ(QNIGeoMetadataUtils::convertSRSToWKT("EPSG:4326", wkt), 0u);
    EXPECT_STREQ(wkt, kBuiltInWGS84);
    EXPECT_EQ(std::strlen(wkt), 256u);
    delete[] wkt;

    // The built-in name is matched by case: the lower-case spelling takes the ordinary route
    // through GDAL and so needs its data.
    wkt = nullptr;
    EXPECT_EQ(QNIGeoMetadataUtils::convertSRSToWKT("epsg:4326", wkt), QN_STS_GEO_GDAL_DATA_NOT_SET);
    EXPECT_EQ(wkt, nullptr);
    EXPECT_EQ(QNIGeoMetadataUtils::isGDALEnvValid(), QN_STS_GEO_GDAL_DATA_NOT_SET);
}

TEST_F(GeoMetadataUtilsTest, AcceptedTextsConvertToTheSystemTheyName) {
    struct Case {
        const char* srs;
        int epsg;
    } cases[] = {
        {"epsg:4326", 4326},
        {"WGS84", 4326},
        {"EPSG:3857", 3857},
        {"EPSG:32611", 32611},
        {"+proj=utm +zone=11 +datum=WGS84 +units=m +no_defs", 32611},
        {"EPSG:26910", 26910},
        {kBuiltInWGS84, 4326},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.srs);
        std::string wkt = wktOf(c.srs);
        ASSERT_FALSE(wkt.empty());
        // Compared by meaning, because a PROJ string can give WKT whose names and codes differ
        // from those of the EPSG definition.
        EXPECT_TRUE(sameSystem(wkt, epsgWKT(c.epsg)));
        EXPECT_EQ(wktOf(c.srs), wkt);  // the second answer comes from the cache
    }
}

TEST_F(GeoMetadataUtilsTest, FilesURLsAndNonsenseAreRefused) {
    std::string dir = ifdtest::scratchDir("geo_refused");
    std::string prj = dir + "/utm.prj";
    std::string wkt = epsgWKT(32611);
    // The file holds valid WKT for EPSG 32611, so its refusal is down to the path being given, not
    // to the content.
    ifdtest::writeFile(prj, ifdtest::Bytes(wkt.begin(), wkt.end()));
    const std::string texts[] = {
        prj,
        "file://" + prj,
        "/etc/passwd",
        "http://example.invalid/utm.prj",
        "https://example.invalid/crs",
        "/vsicurl/http://example.invalid/utm.prj",
        "not a coordinate system",
        "",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        for (int attempt = 0; attempt < 2; ++attempt) {  // failures are not remembered
            char* out = nullptr;
            EXPECT_EQ(QNIGeoMetadataUtils::convertSRSToWKT(text.c_str(), out),
                      QN_STS_GEO_INVALID_SRS);
            EXPECT_EQ(out, nullptr);
        }
    }
    // Null has a status of its own, unlike the empty string, which counts as an invalid system.
    char* out = nullptr;
    EXPECT_EQ(QNIGeoMetadataUtils::convertSRSToWKT(nullptr, out), QN_STS_NULL_POINTER);
    // GDAL's own reason travels as the context of the status.
    EXPECT_EQ(QNIGeoMetadataUtils::convertSRSToWKT("EPSG:999999", out), QN_STS_GEO_INVALID_SRS);
    const std::string text = getLastStatusString(QN_STS_GEO_INVALID_SRS);
    // The context begins at the parenthesis after the status number. The words inside are GDAL's
    // own, so the test does not pin them down.
    EXPECT_NE(text.find("[51304] ("), std::string::npos) << text;
}

// A lookup counts as a use. After a, b, c and a find of "a", the order from oldest is b, c, a, so
// adding "d" to the full cache pushes out "b".
TEST(GeoLRUCacheTest, KeepsTheMostRecentlyUsedWithinItsCapacity) {
    QNIGeoLRUCache<int> cache(3);
    cache.put("a", 1);
    cache.put("b", 2);
    cache.put("c", 3);
    ASSERT_NE(cache.find("a"), nullptr);  // "a" is now the most recent, "b" the oldest
    cache.put("d", 4);
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.find("b"), nullptr);
    EXPECT_EQ(*cache.find("a"), 1);
    // Writing an existing key replaces its value: no entry is evicted and the size stays 3.
    cache.put("a", 5);
    EXPECT_EQ(*cache.find("a"), 5);
    EXPECT_EQ(cache.size(), 3u);
}

// Two nulls are equal, and two texts that cannot be parsed are equal to each other, but neither
// kind equals a real system. A true result therefore does not prove that the inputs are valid.
TEST_F(GeoMetadataUtilsTest, WktsCompareByMeaning) {
    std::string lcc = wktOf("+proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96 +datum=WGS84");
    // The two standard parallels define the same cone in either order.
    std::string swapped = wktOf("+proj=lcc +lat_1=45 +lat_2=33 +lat_0=39 +lon_0=-96 +datum=WGS84");
    // A shift of 1e-11 degrees is about a micrometre on the ground, too little to make a different
    // system.
    std::string nudged =
        wktOf("+proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96.00000000001 +datum=WGS84");
    std::string utm = wktOf("EPSG:32611");
    std::string wgs84 = wktOf("WGS84");
    ASSERT_FALSE(lcc.empty());
    ASSERT_FALSE(swapped.empty());
    ASSERT_FALSE(nudged.empty());
    // The cases keep raw pointers into the strings above, which must stay alive and unchanged
    // until the loop ends.
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {nullptr, nullptr, true},
        {utm.c_str(), nullptr, false},
        {nullptr, utm.c_str(), false},
        {utm.c_str(), utm.c_str(), true},
        {lcc.c_str(), swapped.c_str(), true},
        {lcc.c_str(), nudged.c_str(), true},
        {lcc.c_str(), utm.c_str(), false},
        {"garbage", "rubbish", true},
        {"garbage", utm.c_str(), false},
        {kBuiltInWGS84, wgs84.c_str(), true},
    };
    for (const Case& c : cases) {
        // A std::string cannot be built from a null pointer, so null inputs are spelled out for
        // the trace.
        SCOPED_TRACE(std::string(c.a ? c.a : "null") + " / " + (c.b ? c.b : "null"));
        EXPECT_EQ(QNIGeoMetadataUtils::wktsAreEqual(c.a, c.b, true), c.equal);
    }
}

// The answer is true for a geographic system on the WGS 84 datum. EPSG 4269 has another datum;
// EPSG 32611 has the right datum but is projected. Null gives false.
TEST_F(GeoMetadataUtilsTest, IsWGS84) {
    EXPECT_TRUE(QNIGeoMetadataUtils::isWGS84(kBuiltInWGS84));
    EXPECT_TRUE(QNIGeoMetadataUtils::isWGS84(wktOf("+proj=longlat +datum=WGS84").c_str()));
    EXPECT_FALSE(QNIGeoMetadataUtils::isWGS84(wktOf("EPSG:4269").c_str()));
    EXPECT_FALSE(QNIGeoMetadataUtils::isWGS84(wktOf("EPSG:32611").c_str()));
    EXPECT_FALSE(QNIGeoMetadataUtils::isWGS84(nullptr));
}

// In these cases a difference of 1e-11 passes and one of 1e-4 does not. Digits inside a key count
// too, so lat_1 and lat_2 differ. An empty first text matches "anything", so a match says nothing
// when the first text is empty.
TEST_F(GeoMetadataUtilsTest, SpiffcmpToleratesOnlyTinyNumberDifferences) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"+lon_0=-96", "+lon_0=-96", true},
        {"+lon_0=-96", "+lon_0=-96.00000000001", true},
        {"+lon_0=-96", "+lon_0=-96.0001", false},
        {"+k=0.9996 +x_0=500000", "+k=0.99960000000001 +x_0=500000", true},
        {"+datum=NAD27", "+datum=NAD83", false},
        {"+units=m", "+units=ft", false},
        {"+lat_1=33", "+lat_2=33", false},
        {"", "anything", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(QNIGeoMetadataUtils::spiffcmp(c.a, c.b), c.equal);
    }
}

TEST_F(GeoMetadataUtilsTest, EPSGCodesOfCommonSystems) {
    struct Case {
        const char* srs;
        int epsg;
    } cases[] = {
        {"EPSG:4326", 4326},        {"EPSG:3857", 3857},   {"EPSG:32611", 32611},
        {"EPSG:32733", 32733},      {"EPSG:26910", 26910}, {"EPSG:2227", 2227},
        {"EPSG:32611+5773", 32611},  // compound: the horizontal part's code
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.srs);
        std::string wkt = wktOf(c.srs);
        ASSERT_FALSE(wkt.empty());
        // The second pass repeats the lookup with both outputs reset to 0 and false, so a repeated
        // answer has to fill them again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            int epsg = 0;
            bool exact = false;
            EXPECT_EQ(QNIGeoMetadataUtils::getEPSGForWKT(wkt.c_str(), epsg, exact), 0u);
            EXPECT_EQ(epsg, c.epsg);
            EXPECT_TRUE(exact);
        }
    }
    std::string custom = wktOf("+proj=tmerc +lat_0=1 +lon_0=2 +k=0.5 +datum=WGS84");
    // Preset to 0 and true, so the checks for -1 and false show that a failed lookup writes both
    // outputs.
    int epsg = 0;
    bool exact = true;
    EXPECT_EQ(QNIGeoMetadataUtils::getEPSGForWKT(custom.c_str(), epsg, exact),
              QN_STS_GEO_INVALID_WKT);
    EXPECT_EQ(epsg, -1);
    EXPECT_FALSE(exact);
    EXPECT_EQ(QNIGeoMetadataUtils::getEPSGForWKT(nullptr, epsg, exact), QN_STS_NULL_POINTER);
}

// Each keyword after the first starts a new line, indented three spaces per open bracket, while
// plain values stay on their keyword's line. The AUTHORITY inside SPHEROID lies three levels deep
// and so gets nine spaces.
TEST_F(GeoMetadataUtilsTest, PrintWKTIndentsEachKeywordByItsDepth) {
    QNIODynamicMemStream stream;
    ASSERT_EQ(stream.initialize(256, 2.0f), 0u);
    ASSERT_EQ(stream.open(), 0u);
    ASSERT_EQ(QNIGeoMetadataUtils::printWKT(kBuiltInWGS84, stream), 0u);
    // The length is passed along, so the copy does not rely on a terminator in the stream's
    // buffer.
    std::string printed(reinterpret_cast<const char*>(stream.getBuffer()), stream.getLength());
    EXPECT_EQ(printed,
              "GEOGCS[\"WGS 84\",\n"
              "   DATUM[\"WGS_1984\",\n"
              "      SPHEROID[\"WGS 84\",6378137,298.257223563,\n"
              "         AUTHORITY[\"EPSG\",\"7030\"]],\n"
              "      AUTHORITY[\"EPSG\",\"6326\"]],\n"
              "   PRIMEM[\"Greenwich\",0,\n"
              "      AUTHORITY[\"EPSG\",\"8901\"]],\n"
              "   UNIT[\"degree\",0.0174532925199433,\n"
              "      AUTHORITY[\"EPSG\",\"9122\"]],\n"
              "   AUTHORITY[\"EPSG\",\"4326\"]]\n");

    // 16,000 nested brackets: the indent stops at 32 levels, so the output stays linear.
    std::string deep;
    for (int i = 0; i < 16000; ++i) deep += "A[";
    deep += std::string(16000, ']');
    QNIODynamicMemStream deepStream;
    ASSERT_EQ(deepStream.initialize(256, 2.0f), 0u);
    ASSERT_EQ(deepStream.open(), 0u);
    ASSERT_EQ(QNIGeoMetadataUtils::printWKT(deep.c_str(), deepStream), 0u);
    // Each "A[" may cost its 2 characters, a line break and 3 * 32 spaces, 99 in all. The 16,000
    // closing brackets and a final line break add 16,001, for a limit of 1,600,001. Without the
    // cap the indents alone would take about 384 million characters.
    EXPECT_LE(deepStream.getLength(), 16000u * (2 + 1 + 3 * 32) + 16001u);
}

TEST_F(GeoMetadataUtilsTest, NamesAndUnits) {
    std::string stateplane = wktOf("EPSG:2227");
    char name[64];
    ASSERT_EQ(QNIGeoMetadataUtils::getCRSName(kBuiltInWGS84, name, sizeof name), 0u);
    EXPECT_STREQ(name, "WGS 84");
    // Room for three characters and the terminator: a longer name is cut and the call still
    // succeeds.
    char shortName[4];
    ASSERT_EQ(QNIGeoMetadataUtils::getCRSName(kBuiltInWGS84, shortName, 4), 0u);
    EXPECT_STREQ(shortName, "WGS");
    ASSERT_EQ(QNIGeoMetadataUtils::getCRSName(stateplane.c_str(), name, sizeof name), 0u);
    EXPECT_STREQ(name, "NAD83 / California zone 3 (ftUS)");
    EXPECT_EQ(QNIGeoMetadataUtils::getCRSName("garbage", name, sizeof name),
              QN_STS_GEO_INVALID_WKT);

    // The factor leads to the base unit of the system's kind: radians for the geographic one,
    // metres for the projected one.
    double toBase = 0;
    ASSERT_EQ(QNIGeoMetadataUtils::getUnitName(kBuiltInWGS84, name, sizeof name, toBase), 0u);
    EXPECT_STREQ(name, "degree");
    EXPECT_DOUBLE_EQ(toBase, 0.0174532925199433);
    ASSERT_EQ(QNIGeoMetadataUtils::getUnitName(stateplane.c_str(), name, sizeof name, toBase), 0u);
    EXPECT_STREQ(name, "US survey foot");
    EXPECT_NEAR(toBase, 0.3048006096012192, 1e-15);
    ASSERT_EQ(QNIGeoMetadataUtils::getUnitName(stateplane.c_str(), shortName, 4), 0u);
    EXPECT_STREQ(shortName, "US ");
    EXPECT_EQ(QNIGeoMetadataUtils::getUnitName("garbage", name, sizeof name),
              QN_STS_GEO_INVALID_WKT);
}

TEST_F(GeoMetadataUtilsTest, ValidateAndDebugWKT) {
    EXPECT_EQ(QNIGeoMetadataUtils::validateWKT(kBuiltInWGS84), 0u);
    EXPECT_EQ(QNIGeoMetadataUtils::validateWKT("GEOGCS[\"x\""), QN_STS_GEO_INVALID_WKT);
    // Null is reported as invalid WKT here, not as QN_STS_NULL_POINTER as in the conversion and
    // the EPSG lookup.
    EXPECT_EQ(QNIGeoMetadataUtils::validateWKT(nullptr), QN_STS_GEO_INVALID_WKT);
    char* messages = nullptr;
    // Succeeds on text that validateWKT refuses. The messages belong to the caller, and the
    // CPL_DEBUG option has to be unset again once the call returns.
    EXPECT_EQ(QNIGeoMetadataUtils::debugWKT("GEOGCS[\"x\"", messages), 0u);
    delete[] messages;
    EXPECT_EQ(CPLGetConfigOption("CPL_DEBUG", nullptr), nullptr);
}

TEST_F(GeoMetadataUtilsTest, GridShiftFilesGoIntoThePROJ4Extension) {
    std::string utm = wktOf("EPSG:26910");
    // The marker text is set again before each case, so a check can tell whether the call wrote to
    // its output.
    std::string out = "unchanged";
    ASSERT_EQ(QNIGeoMetadataUtils::addGridShitfFilesToWKT(out, utm.c_str(), "conus"), 0u);
    EXPECT_NE(out.find("EXTENSION[\"PROJ4\""), std::string::npos) << out;
    EXPECT_NE(out.find("+nadgrids=conus +no_defs"), std::string::npos) << out;

    // An empty file list still adds the extension to a projected system, but without a nadgrids
    // entry.
    out = "unchanged";
    ASSERT_EQ(QNIGeoMetadataUtils::addGridShitfFilesToWKT(out, utm.c_str(), ""), 0u);
    EXPECT_NE(out.find("EXTENSION[\"PROJ4\""), std::string::npos) << out;
    EXPECT_EQ(out.find("nadgrids"), std::string::npos) << out;

    // A geographic system is accepted too, yet its WKT gets no extension, even with a grid file
    // named.
    out = "unchanged";
    ASSERT_EQ(QNIGeoMetadataUtils::addGridShitfFilesToWKT(out, kBuiltInWGS84, "conus"), 0u);
    EXPECT_EQ(out.find("EXTENSION"), std::string::npos) << out;

    out = "unchanged";
    EXPECT_EQ(QNIGeoMetadataUtils::addGridShitfFilesToWKT(out, "garbage", "conus"), QN_STS_FAILURE);
    EXPECT_EQ(out, "unchanged");
    EXPECT_EQ(QNIGeoMetadataUtils::addGridShitfFilesToWKT(out, nullptr, "conus"),
              QN_STS_NULL_POINTER);
}

TEST_F(GeoMetadataUtilsTest, TheGuardSerialisesThreads) {
    // The mutex is recursive for its holder and closed to everyone else.
    {
        // Two guards on one thread must not deadlock. Both stay alive until the other thread has
        // been joined, so its attempt meets a held mutex.
        QNIGeoMetadataGuard outer;
        QNIGeoMetadataGuard inner;
        // Starts as true, so finding false afterwards also proves that the thread ran.
        std::atomic<bool> lockedElsewhere{true};
        std::thread other([&] {
            // tryLock gives 0 when it takes the mutex. In that case this same thread has to
            // release it, or the mutex would stay locked.
            lockedElsewhere = QNIGeoMetadataUtils::mutex().tryLock() == 0;
            if (lockedElsewhere) QNIGeoMetadataUtils::mutex().unlock();
        });
        other.join();
        EXPECT_FALSE(lockedElsewhere);
    }

    const char* texts[] = {"EPSG:32611", "EPSG:3857", "WGS84", "EPSG:2227"};
    std::vector<std::string> expected;
    // The answers are worked out on one thread first, to serve as the reference for the concurrent
    // calls.
    for (const char* text : texts) expected.push_back(wktOf(text));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, since the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // The offset by t makes the threads start on different texts: thread 1 goes 1, 2,
                // 3, 0.
                size_t k = static_cast<size_t>((t + i) % 4);
                if (wktOf(texts[k]) != expected[k]) ++mismatches;
                int epsg = 0;
                bool exact = false;
                // The status is not looked at, because a failed lookup leaves epsg at 0 or -1 and
                // is counted below.
                QNIGeoMetadataUtils::getEPSGForWKT(expected[k].c_str(), epsg, exact);
                if (epsg <= 0) ++mismatches;
                if (QNIGeoMetadataUtils::isWGS84(expected[k].c_str()) != (k == 2)) ++mismatches;
            }
        });
    }
    // The classes over the utilities share the guard: point reprojection, MGRS and the
    // GeoTIFF keys of a WKT.
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
            // Reset on each pass, because reproject overwrites the point in place. -117 is the
            // central meridian of UTM zone 11, hence the easting of 500000.
            double x = -117, y = 34;
            bool ok = false;
            if (QNIReprojectPoints::reproject(expected[2].c_str(), expected[0].c_str(), &x, &y,
                                              nullptr, &ok, 1) != 0 ||
                !ok || std::fabs(x - 500000) > 1e-6)
                ++mismatches;
        }
    });
    threads.emplace_back([&] {
        // Each converter belongs to one thread; what it shares with the others is the guard
        // beneath it.
        QNIReprojectPointToMGRS converter;
        if (converter.initialize() != 0) ++mismatches;
        for (int i = 0; i < 20; ++i) {
            char mgrs[QNIMGRS::BufferSize];
            double latitude = 0, longitude = 0;
            if (converter.reproject(-117, 34, latitude, longitude, mgrs) != 0 ||
                std::string(mgrs) != "11SNT0000062155")
                ++mismatches;
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 10; ++i) {
            QNIMetadataDatabase db;
            char* wkt = nullptr;
            if (QNIGeoTIFFMetadata::putWKT(expected[0].c_str(), db) != 0 ||
                QNIGeoTIFFMetadata::getWKT(db, wkt) != 0 || !wkt ||
                !QNIGeoMetadataUtils::wktsAreEqual(wkt, expected[0].c_str(), true))
                ++mismatches;
            // Harmless when the conversion gave no text, as delete[] accepts null.
            delete[] wkt;
        }
    });
    // All threads must have ended before the counter is read and the captured locals go out of
    // scope.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(GeoMetadataUtilsTest, SettingTheDataDirectories) {
    // One call has to set both the GDAL option and the environment variable, as the next two
    // checks show.
    ASSERT_EQ(QNIGeoMetadataUtils::setGDALEnv(QNFileSpec(geotest::gdalDataDir())), 0u);
    EXPECT_STREQ(CPLGetConfigOption("GDAL_DATA", nullptr), geotest::gdalDataDir());
    EXPECT_STREQ(std::getenv("GDAL_DATA"), geotest::gdalDataDir());
    EXPECT_EQ(QNIGeoMetadataUtils::isGDALEnvValid(), 0u);
    ASSERT_EQ(QNIGeoMetadataUtils::setPROJLibEnv(QNFileSpec("/usr/share/proj")), 0u);
    EXPECT_STREQ(std::getenv("PROJ_LIB"), "/usr/share/proj");
    // An entry longer than the environment allows is refused rather than cut.
    std::string longPath = "/" + std::string(600, 'x');
    EXPECT_EQ(QNIGeoMetadataUtils::setPROJLibEnv(QNFileSpec(longPath.c_str())), QN_STS_FAILURE);
    // The refused call must leave the earlier value in place.
    EXPECT_STREQ(std::getenv("PROJ_LIB"), "/usr/share/proj");
    // Clears the process-wide option so that it does not carry over into later tests. The
    // environment variable keeps its value, and GDAL falls back on it.
    CPLSetConfigOption("GDAL_DATA", nullptr);
}

}  // namespace geometadatautilstest
