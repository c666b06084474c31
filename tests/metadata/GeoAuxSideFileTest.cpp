/*
 * Checks the side files that carry an image's position, coordinate system, no-data value and
 * statistics in GDAL's format. FakeStage takes the place of an image stage: writing queries it,
 * and reading hands its result back through overrideGeoCoord, which counts the calls. The round
 * trips write from one stage and read into a fresh one, so that nothing left in the source can
 * pass for a value read. A stage's origin is the centre of its first pixel while the file holds
 * the outer corner, so the two differ by half a pixel.
 */
#include <cpl_conv.h>
#include <gtest/gtest.h>

#include <string>

#include "../foundation/MissingFixture.h"
#include "GeoTestSupport.h"
#include "QNFileUtils.h"
#include "QNIESRIMetadata.h"
#include "QNIGeoCoord.h"
#include "QNIPixel.h"
#include "QNIScene.h"

namespace geoauxsidefiletest {

using namespace Quenlo;
using geotest::sameSystem;
using geotest::wktOf;

namespace {

// The empty subclass keeps the set-up of the shared fixture and gives these tests a suite name of
// their own.
class GeoAuxSideFileTest : public geotest::GeoTest {};

// The image queries and the geo-coordinate override the side-file code asks of a stage.
struct FakeStage {
    uint32_t width = 4, height = 3;
    uint16_t bands = 1;
    QNIDataType dataType = QNIDataType::UINT8;
    // The origin is the centre of the top left pixel: with 3 rows of height 1, the row centres lie
    // at y 2, 1 and 0.
    QNIGeoCoord geo{0, 2, 1, -1, 0, 0, nullptr};
    const QNIPixel* noData = nullptr;
    const QNIPixel* minimum = nullptr;
    const QNIPixel* maximum = nullptr;
    int overrides = 0;

    uint32_t getWidth() const { return width; }
    uint32_t getHeight() const { return height; }
    uint16_t getNumBands() const { return bands; }
    QNIDataType getDataType() const { return dataType; }
    const QNIGeoCoord& getGeoCoord() const { return geo; }
    const QNIPixel* getNoDataPixel() const { return noData; }
    // The minimum alone decides whether there is a range to ask for, so a test that sets it must
    // set the maximum too, or getMaxDynamicRange dereferences null.
    bool isNaturalDynamicRange() const { return minimum == nullptr; }
    const QNIPixel& getMinDynamicRange() const { return *minimum; }
    const QNIPixel& getMaxDynamicRange() const { return *maximum; }
    // The count lets a test tell a stage that was left alone from one that was given equal values
    // again.
    QNStatus overrideGeoCoord(const QNIGeoCoord& g) {
        geo = g;
        ++overrides;
        return 0;
    }
};

std::string textOf(const std::string& path) {
    ifdtest::Bytes bytes = ifdtest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void writeText(const std::string& path, const std::string& text) {
    ifdtest::writeFile(path, ifdtest::Bytes(text.begin(), text.end()));
}

// The value is given as a double and stored in the sample type asked for, so it should be one that
// the type can hold.
QNIPixel grey(QNIDataType type, double value) {
    QNIPixel pixel(QNIColorSpace::GRAYSCALE, 1, type, nullptr);
    pixel.setSampleValuesFromDouble(value);
    return pixel;
}

}  // namespace

TEST_F(GeoAuxSideFileTest, ReadsTheSideFileGDALWrites) {
    if (!ifdtest::haveTool("gdal_translate"))
        QN_MISSING_FIXTURE() << "gdal_translate is not installed";
    std::string dir = ifdtest::scratchDir("geo_aux_gdal");
    ifdtest::writePGM(dir + "/image.pgm", 4, 3);
    std::string png = dir + "/image.png";
    // The corners span 8 units over 4 columns and 6 units over 3 rows, so each pixel is 2 by 2.
    // PNG has no place for this georeferencing, so GDAL puts it into the side file.
    ASSERT_TRUE(
        ifdtest::run("gdal_translate -q -of PNG -a_srs EPSG:32611 -a_ullr 1000 5000 1008 "
                     "4994 '" +
                     dir + "/image.pgm' '" + png + "'"));
    ASSERT_TRUE(QNFileUtils::fileExists((png + ".aux.xml").c_str()));

    FakeStage stage;
    bool found = false;
    ASSERT_EQ(QNIESRIMetadata::readAuxXmlFile(&stage, QNFileSpec(png.c_str()), found), 0u);
    EXPECT_TRUE(found);
    EXPECT_EQ(stage.overrides, 1);
    // The outer corner at 1000, 5000 becomes the first pixel's centre, half of a 2-unit pixel
    // further in: 1000 + 1 and 5000 - 1. The vertical resolution is negative because y falls from
    // row to row.
    EXPECT_DOUBLE_EQ(stage.geo.getX(), 1001);
    EXPECT_DOUBLE_EQ(stage.geo.getY(), 4999);
    EXPECT_DOUBLE_EQ(stage.geo.getXRes(), 2);
    EXPECT_DOUBLE_EQ(stage.geo.getYRes(), -2);
    ASSERT_NE(stage.geo.getWKT(), nullptr);
    EXPECT_TRUE(sameSystem(stage.geo.getWKT(), wktOf("EPSG:32611")));
}

TEST_F(GeoAuxSideFileTest, WrittenSideFilesReadBack) {
    std::string dir = ifdtest::scratchDir("geo_aux_write");
    std::string image = dir + "/image.raw";
    FakeStage source;
    source.geo = QNIGeoCoord(1001, 4999, 2, -2, 0, 0, nullptr);
    std::string wgs84 = wktOf("EPSG:4326");
    ASSERT_EQ(QNIESRIMetadata::writeAuxXmlFile(&source, QNIScene(0, 0, 4, 3, 1.0),
                                               QNFileSpec(image.c_str()), wgs84.c_str()),
              0u);
    std::string xml = textOf(image + ".aux.xml");
    EXPECT_NE(xml.find("<GeoTransform>"), std::string::npos) << xml;
    // The transform starts with the x of the outer corner, 1001 - 2 / 2 = 1000, followed by the
    // pixel width of 2.
    EXPECT_NE(xml.find("1.0000000000000000e+03,  2.0000000000000000e+00"), std::string::npos)
        << xml;

    FakeStage reader;
    bool found = false;
    ASSERT_EQ(QNIESRIMetadata::readAuxXmlFile(&reader, QNFileSpec(image.c_str()), found), 0u);
    ASSERT_TRUE(found);
    // The reader's own WKT is put into the expected value so that this line compares the numbers
    // alone. The system is compared separately by meaning, since its text may change on the way.
    EXPECT_EQ(reader.geo, QNIGeoCoord(1001, 4999, 2, -2, 0, 0, reader.geo.getWKT()));
    ASSERT_NE(reader.geo.getWKT(), nullptr);
    EXPECT_TRUE(sameSystem(reader.geo.getWKT(), wgs84));

    // A scene of the stage: its own corner and size at its magnification.
    std::string half = dir + "/half.raw";
    ASSERT_EQ(QNIESRIMetadata::writeAuxXmlFile(&source, QNIScene(2, 0, 2, 2, 0.5),
                                               QNFileSpec(half.c_str()), nullptr),
              0u);
    FakeStage halfReader;
    ASSERT_EQ(QNIESRIMetadata::readAuxXmlFile(&halfReader, QNFileSpec(half.c_str()), found), 0u);
    ASSERT_TRUE(found);
    // At half magnification one pixel covers twice the ground: 2 / 0.5 = 4. No WKT was passed to
    // the writer, so none may appear on reading.
    EXPECT_DOUBLE_EQ(halfReader.geo.getXRes(), 4);
    EXPECT_DOUBLE_EQ(halfReader.geo.getYRes(), -4);
    EXPECT_EQ(halfReader.geo.getWKT(), nullptr);
}

TEST_F(GeoAuxSideFileTest, ProjectionOnlyAndNothing) {
    std::string dir = ifdtest::scratchDir("geo_aux_read");
    struct Case {
        const char* what;
        const char* xml;  // null: no side file at all
        bool found;
    } cases[] = {
        {"no side file", nullptr, false},
        {"metadata only", "<PAMDataset><Metadata><MDI key=\"a\">b</MDI></Metadata></PAMDataset>",
         false},
        {"not XML", "this is not XML", false},
        {"ESRI projection only",
         "<PAMDataset><SRS>GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\","
         "6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\","
         "0.0174532925199433]]</SRS></PAMDataset>",
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own image name, so the side file of one case can't be found by
        // another.
        std::string image = dir + "/image" + std::to_string(n++) + ".raw";
        if (c.xml) writeText(image + ".aux.xml", c.xml);
        FakeStage stage;
        // The stage starts with values that are in none of the side files, so a replaced system or
        // a lost origin shows.
        stage.geo = QNIGeoCoord(10, 20, 3, -3, 0, 0, "LOCAL_CS[\"old\"]");
        // Starting from the opposite of the expected answer proves that the call sets the flag in
        // both directions, also when it returns 0 without finding anything.
        bool found = !c.found;
        ASSERT_EQ(QNIESRIMetadata::readAuxXmlFile(&stage, QNFileSpec(image.c_str()), found), 0u);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(stage.overrides, c.found ? 1 : 0);
        EXPECT_DOUBLE_EQ(stage.geo.getX(), 10);  // the origin and resolutions stay
        EXPECT_DOUBLE_EQ(stage.geo.getXRes(), 3);
        if (c.found) {
            EXPECT_TRUE(sameSystem(stage.geo.getWKT(), wktOf("EPSG:4326")));
        }
    }
    // The cast gives the null pointer a stage type to call with. Even on this error the flag must
    // be cleared, so that a caller that looks at it alone isn't misled.
    bool found = true;
    EXPECT_EQ(
        QNIESRIMetadata::readAuxXmlFile(static_cast<FakeStage*>(nullptr), QNFileSpec("x"), found),
        QN_STS_NULL_POINTER);
    EXPECT_FALSE(found);
}

// The side-file code turns GDAL's PAM on for its own thread only and leaves the thread as it was:
// a process-wide value must not come back as a thread-local one.
TEST_F(GeoAuxSideFileTest, LeavesTheThreadsGDALOptionsAsTheyWere) {
    const std::string image = ifdtest::scratchDir("geo_aux_options") + "/image.raw";
    // This sets the value for the whole process, and NO is the opposite of what the side-file code
    // needs while it runs.
    CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
    FakeStage stage;
    bool found = true;
    EXPECT_EQ(QNIESRIMetadata::readAuxXmlFile(&stage, QNFileSpec(image.c_str()), found), 0u);
    EXPECT_EQ(QNIESRIMetadata::writeAuxXmlFile(&stage, QNIScene(0, 0, 4, 3, 1.0),
                                               QNFileSpec(image.c_str()), nullptr),
              0u);
    // The thread-local query must find nothing, while the general one, which falls back to the
    // process-wide value, must still give NO.
    EXPECT_EQ(CPLGetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr), nullptr);
    EXPECT_STREQ(CPLGetConfigOption("GDAL_PAM_ENABLED", nullptr), "NO");
    // Clears the process-wide value for tests that run later in the same process. The checks above
    // are EXPECT, not ASSERT, so a failed one doesn't skip this line.
    CPLSetConfigOption("GDAL_PAM_ENABLED", nullptr);
}

TEST_F(GeoAuxSideFileTest, NoDataAndStatistics) {
    std::string dir = ifdtest::scratchDir("geo_aux_stats");
    std::string image = dir + "/image.raw";
    // The stage only points to these pixels, so they must live as long as it is used.
    QNIPixel noData = grey(QNIDataType::FLOAT32, -9999);
    QNIPixel minimum = grey(QNIDataType::FLOAT32, 0.25);
    QNIPixel maximum = grey(QNIDataType::FLOAT32, 0.75);
    FakeStage stage;
    stage.dataType = QNIDataType::FLOAT32;
    // Setting the minimum also makes isNaturalDynamicRange return false, which opens the way to
    // the statistics. 0.25 and 0.75 are exact as floats, so their text has no rounding digits.
    stage.noData = &noData;
    stage.minimum = &minimum;
    stage.maximum = &maximum;
    ASSERT_EQ(QNIESRIMetadata::writeAuxXmlFile(&stage, QNIScene(0, 0, 4, 3, 1.0),
                                               QNFileSpec(image.c_str()), nullptr),
              0u);
    std::string xml = textOf(image + ".aux.xml");
    EXPECT_NE(xml.find("<NoDataValue>-9.99900000000000E+03</NoDataValue>"), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("\"STATISTICS_MINIMUM\">0.25<"), std::string::npos) << xml;
    EXPECT_NE(xml.find("\"STATISTICS_MAXIMUM\">0.75<"), std::string::npos) << xml;

    // writeAuxFile takes the path of the side file itself, whereas writeAuxXmlFile takes the
    // image's path and appends .aux.xml.
    std::string aux = dir + "/image.aux";
    stage.geo = QNIGeoCoord(1001, 4999, 2, -2, 0, 0, wktOf("EPSG:32611").c_str());
    ASSERT_EQ(QNIESRIMetadata::writeAuxFile(&stage, QNFileSpec(aux.c_str())), 0u);
    // The content isn't read back here; the check is that a file with some data exists.
    EXPECT_GT(QNFileUtils::getFileSize(QNFileSpec(aux.c_str())), 0);
}

}  // namespace geoauxsidefiletest
