/*
 * Checks how GeoTIFF keys and model tags travel between a TIFF directory, metadata records and a
 * geo coordinate. Hand-built directories cover the key layout, malformed input and the
 * pixel-centre arithmetic; records are then saved to a directory and the resulting tags compared.
 * The later tests load files written by gdal_translate and hold the records against listgeo's
 * report or the coordinate against gdalinfo's affine. A coordinate's position is the centre of the
 * upper-left pixel, while a file may place the pixel's corner, so many expected numbers carry a
 * half-pixel shift.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../foundation/MissingFixture.h"
#include "GeoTIFFDirectory.h"
#include "GeoTestSupport.h"
#include "QNIGeoCoord.h"
#include "QNIGeoMetadataUtils.h"
#include "QNIGeoTIFFMetadata.h"
#include "QNIIFD.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIMetadataRecord.h"
#include "QNIOFileStream.h"

namespace geotiffkeystest {

using namespace Quenlo;
using geotest::sameSystem;
using geotest::wktOf;

namespace {

class GeoTiffKeysTest : public geotest::GeoTest {};

using Key = GeoTIFFDirectory::GeoKey;

// The assertion returns only from this helper, not from the test that called it, so after a
// failure the caller goes on with a directory that lacks the entry. The same holds for addShorts
// and addKeyDirectory.
void addDoubles(QNIIFD& ifd, uint16_t tag, std::vector<double> values) {
    ASSERT_EQ(
        ifd.addEntry(ifdtest::makeEntry(tag, QNIIFD::TYPE_DOUBLE, values.size(), values.data())),
        0u);
}

void addShorts(QNIIFD& ifd, uint16_t tag, std::vector<uint16_t> values) {
    ASSERT_EQ(
        ifd.addEntry(ifdtest::makeEntry(tag, QNIIFD::TYPE_SHORT, values.size(), values.data())),
        0u);
}

// A key directory of version 1.1.0 holding the given four-SHORT keys.
void addKeyDirectory(QNIIFD& ifd, std::vector<std::vector<uint16_t>> keys) {
    // The four header values are followed by four SHORTs per key: id, location, count and value.
    // Location 0 means the value itself sits in the fourth place, so {1024, 0, 1, 2} gives key
    // 1024 the value 2; with a parameter tag as location the fourth number is an offset into that
    // tag's values.
    std::vector<uint16_t> shorts = {1, 1, 0, static_cast<uint16_t>(keys.size())};
    for (const auto& key : keys) shorts.insert(shorts.end(), key.begin(), key.end());
    addShorts(ifd, GeoTIFFDirectory::TAG_GEO_KEY_DIRECTORY, shorts);
}

std::vector<double> doublesOf(const QNIIFD& ifd, uint16_t tag) {
    std::vector<double> values;
    if (const QNIIFD::Entry* entry = ifd.findEntry(tag))
        for (uint64_t i = 0; i < entry->getCount(); ++i)
            values.push_back(entry->getValueAsDouble(i));
    return values;
}

// The first directory of a TIFF file.
bool readIFD(const std::string& path, QNIIFD& ifd) {
    ifdtest::Bytes bytes = ifdtest::readFile(path);
    auto stream = ifdtest::readStream(bytes);
    return ifd.readFirstIFD(*stream) == 0;
}

// The records and geo coordinate the GeoTIFF keys of a file's first directory give; it must
// have one.
void loadGeoCoord(const std::string& path, QNIMetadataDatabase& db, QNIGeoCoord& coord) {
    // Callers wrap this helper in ASSERT_NO_FATAL_FAILURE, because the assertions here end only
    // the helper and coord would otherwise be compared unfilled.
    QNIIFD ifd;
    ASSERT_TRUE(readIFD(path, ifd));
    bool found = false;
    ASSERT_EQ(QNIGeoTIFFMetadata::loadMetadata(ifd, db, coord, found), 0u);
    ASSERT_TRUE(found);
}

// The GeoTIFF part of listgeo's report: model tags and keys, one line each.
std::vector<std::string> listgeoLines(const std::string& path) {
    std::istringstream out(ifdtest::runOutput("listgeo -no_norm '" + path + "'"));
    std::vector<std::string> lines;
    std::string line;
    bool inside = false;
    while (std::getline(out, line)) {
        // The opening line is kept and the closing one is not, as the flag changes before the line
        // is stored. What listgeo prints outside the block, such as corner coordinates, stays out,
        // so the reports of two files with different raster sizes can be compared.
        if (line.find("Tagged_Information:") != std::string::npos) inside = true;
        if (line.find("End_Of_Geotiff.") != std::string::npos) inside = false;
        if (inside) lines.push_back(line);
    }
    return lines;
}

// The record whose name ends in "::<keyName>" with the given prefix.
const QNIMetadataRecord* findKeyRecord(const QNIMetadataDatabase& db, const char* prefix,
                                       const std::string& keyName) {
    for (unsigned i = 0; i < db.getIndexCount(); ++i) {
        const QNIMetadataRecord* record = nullptr;
        if (db.getDataByIndex(i, record) != 0) return nullptr;
        std::string name = record->getTagName();
        // rfind with position 0 is a starts-with test, and the size check keeps the subtraction
        // below from wrapping around for short names. The prefix "GEOTIFF_NUM::" with
        // "GTRasterTypeGeoKey" finds "GEOTIFF_NUM::1025::GTRasterTypeGeoKey" without the caller
        // knowing the id. In "GEOTIFF_CHAR::GTRasterTypeGeoKey" the prefix's own colons serve as
        // the separator.
        if (name.rfind(prefix, 0) == 0 && name.size() > keyName.size() + 2 &&
            name.compare(name.size() - keyName.size() - 2, std::string::npos, "::" + keyName) == 0)
            return record;
    }
    return nullptr;
}

// One key line of listgeo: "   <name> (<Short|Double|Ascii>,<count>): <value>".
bool parseKeyLine(const std::string& line, std::string& name, std::string& type, int& count,
                  std::string& value) {
    // For "   GTRasterTypeGeoKey (Short,1): RasterPixelIsArea" this yields the name
    // GTRasterTypeGeoKey, type Short, count 1 and value RasterPixelIsArea. A failed search gives
    // npos, and a search starting at npos fails too, so the three positions can be checked
    // together afterwards.
    size_t open = line.find(" (");
    size_t comma = line.find(',', open);
    size_t close = line.find("): ", comma);
    if (open == std::string::npos || comma == std::string::npos || close == std::string::npos)
        return false;
    size_t start = line.find_first_not_of(' ');
    name = line.substr(start, open - start);
    type = line.substr(open + 2, comma - open - 2);
    if (type != "Short" && type != "Double" && type != "Ascii") return false;
    count = std::atoi(line.c_str() + comma + 1);
    value = line.substr(close + 3);
    value.erase(value.find_last_not_of(' ') + 1);
    return true;
}

// Each key listgeo names has its record, with the same values.
void expectRecordsMatchListgeo(const QNIMetadataDatabase& db,
                               const std::vector<std::string>& lines) {
    int keys = 0;
    for (const std::string& line : lines) {
        std::string name, type, value;
        int listedCount = 0;
        if (!parseKeyLine(line, name, type, listedCount, value)) continue;
        ++keys;
        SCOPED_TRACE(line);
        const QNIMetadataRecord* record = findKeyRecord(db, "GEOTIFF_NUM::", name);
        ASSERT_NE(record, nullptr);
        QNIMetadataAcc acc(db);
        if (type == "Short") {
            ASSERT_EQ(record->getDataType(), QNI_METADATA_UINT16);
            uint16_t number = 0;
            ASSERT_EQ(acc.get_uint16(record->getTagName(), number), 0u);
            // listgeo prints a SHORT either as "Code-" with its number or as the name of the
            // value. The number is compared directly, with atoi ignoring any text after the
            // digits; a name is compared with the matching GEOTIFF_CHAR record, which must exist
            // in that case.
            if (value.rfind("Code-", 0) == 0) {
                EXPECT_EQ(number, std::atoi(value.c_str() + 5));
            } else {
                const QNIMetadataRecord* text = findKeyRecord(db, "GEOTIFF_CHAR::", name);
                ASSERT_NE(text, nullptr);
                const char* valueName = nullptr;
                ASSERT_EQ(acc.get_string(text->getTagName(), valueName), 0u);
                EXPECT_EQ(value, valueName);
            }
        } else if (type == "Double") {
            const double* values = nullptr;
            unsigned count = 0;
            ASSERT_EQ(acc.get_double(record->getTagName(), values, count), 0u);
            ASSERT_EQ(count, static_cast<unsigned>(listedCount));
            std::istringstream numbers(value);
            for (unsigned i = 0; i < count; ++i) {
                double listed = 0;
                numbers >> listed;
                // The relative part allows for the rounding of printed digits, and the absolute
                // part keeps the bound above zero when the listed value is 0. For 6378137 the
                // bound is about 0.0064.
                EXPECT_NEAR(values[i], listed, 1e-9 * std::fabs(listed) + 1e-12);
            }
        } else {
            const char* text = nullptr;
            ASSERT_EQ(acc.get_string(record->getTagName(), text), 0u);
            EXPECT_EQ("\"" + std::string(text) + "\"", value);
        }
    }
    // Lines that do not parse are skipped silently above, so without a minimum an empty or
    // reworded report would pass with nothing compared.
    EXPECT_GT(keys, 3);
}

}  // namespace

TEST(GeoTiffDirectoryTest, AsciiKeysShareTheParameterText) {
    GeoTIFFDirectory directory;
    // The keys go in out of order and 1024 twice: the directory keeps them sorted by id and lets
    // the later value replace the earlier, leaving three. A count of 2 for one letter includes the
    // terminating null. The SHORT values are raw bytes, low byte first, so the second 1024 reads
    // as 2 on a little-endian host.
    directory.addGeoKey(new Key(2049, QNIIFD::TYPE_ASCII, 2, "B"));
    directory.addGeoKey(new Key(1026, QNIIFD::TYPE_ASCII, 2, "A"));
    directory.addGeoKey(new Key(1024, QNIIFD::TYPE_SHORT, 1, "\x01\x00"));
    directory.addGeoKey(new Key(1024, QNIIFD::TYPE_SHORT, 1, "\x02\x00"));  // replaces
    ASSERT_EQ(directory.getNumKeys(), 3u);
    EXPECT_EQ(directory.getGeoKey(0)->getId(), 1024);
    EXPECT_EQ(directory.getGeoKey(2)->getId(), 2049);
    EXPECT_EQ(directory.getGeoKey(3), nullptr);

    QNIIFD ifd;
    ASSERT_EQ(directory.save(ifd), 0u);
    const QNIIFD::Entry* ascii = ifd.findEntry(GeoTIFFDirectory::TAG_GEO_ASCII_PARAMS);
    ASSERT_NE(ascii, nullptr);
    // In the tag each text ends in '|' instead of a null, and one null closes the whole: 'A', '|',
    // 'B', '|' and the null make 5. The memcmp therefore covers the literal's own terminator as
    // well.
    ASSERT_EQ(ascii->getCount(), 5u);
    EXPECT_EQ(std::memcmp(ascii->getData(), "A|B|", 5), 0);
    const QNIIFD::Entry* keys = ifd.findEntry(GeoTIFFDirectory::TAG_GEO_KEY_DIRECTORY);
    ASSERT_NE(keys, nullptr);
    // A header with three keys, then 1024 holding its value in place, 1026 as 2 characters from
    // offset 0 and 2049 as 2 characters from offset 2. The counts include the '|', and the offsets
    // follow id order, not the order in which the keys were added.
    std::vector<uint16_t> expected = {1,    1,
                                      0,    3,
                                      1024, 0,
                                      1,    2,
                                      1026, GeoTIFFDirectory::TAG_GEO_ASCII_PARAMS,
                                      2,    0,
                                      2049, GeoTIFFDirectory::TAG_GEO_ASCII_PARAMS,
                                      2,    2};
    ASSERT_EQ(keys->getCount(), expected.size());
    EXPECT_EQ(std::memcmp(keys->getData(), expected.data(), expected.size() * 2), 0);

    GeoTIFFDirectory loaded;
    ASSERT_EQ(loaded.load(ifd), 0u);
    ASSERT_EQ(loaded.getNumKeys(), 3u);
    EXPECT_STREQ(static_cast<const char*>(loaded.findGeoKey(1026)->getValues()), "A");
    EXPECT_STREQ(static_cast<const char*>(loaded.findGeoKey(2049)->getValues()), "B");
}

TEST(GeoTiffDirectoryTest, BadKeyDirectoriesFail) {
    const uint16_t kDouble = GeoTIFFDirectory::TAG_GEO_DOUBLE_PARAMS;
    const uint16_t kAscii = GeoTIFFDirectory::TAG_GEO_ASCII_PARAMS;
    struct Case {
        const char* what;
        // The parameters, when present, are two doubles and three characters: offset 1 plus count
        // 2 needs a third double, and count 4 needs a fourth character. Without parameters, even a
        // reference that would otherwise fit must fail.
        std::vector<std::vector<uint16_t>> keys;
        bool withParams;
    } cases[] = {
        {"location 34735", {{1024, GeoTIFFDirectory::TAG_GEO_KEY_DIRECTORY, 1, 4}}, true},
        {"unknown location", {{1024, 1234, 1, 0}}, true},
        {"doubles past the end", {{2057, kDouble, 2, 1}}, true},
        {"text past the end", {{1026, kAscii, 4, 0}}, true},
        {"text of count 0", {{1026, kAscii, 0, 0}}, true},
        {"no double parameters", {{2057, kDouble, 1, 0}}, false},
        {"no ASCII parameters", {{1026, kAscii, 2, 0}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QNIIFD ifd;
        addKeyDirectory(ifd, c.keys);
        if (c.withParams) {
            addDoubles(ifd, kDouble, {6378137.0, 298.25});
            ASSERT_EQ(ifd.addEntry(ifdtest::makeEntry(kAscii, QNIIFD::TYPE_ASCII, 3, "A|")), 0u);
        }
        GeoTIFFDirectory directory;
        EXPECT_EQ(directory.load(ifd), QN_STS_FAILURE);
    }
    // A stated key count beyond the directory is cut to what is there; a short one fails.
    QNIIFD cut;
    // Nine keys are claimed, but the eight SHORTs have room for the header and one key, so one is
    // loaded. The two SHORTs further down do not even fill the four-value header.
    addShorts(cut, GeoTIFFDirectory::TAG_GEO_KEY_DIRECTORY, {1, 1, 0, 9, 1024, 0, 1, 2});
    GeoTIFFDirectory directory;
    ASSERT_EQ(directory.load(cut), 0u);
    EXPECT_EQ(directory.getNumKeys(), 1u);
    QNIIFD tiny;
    addShorts(tiny, GeoTIFFDirectory::TAG_GEO_KEY_DIRECTORY, {1, 1});
    EXPECT_EQ(directory.load(tiny), QN_STS_FAILURE);
}

// A double key of count 0 is dropped at load, with or without double parameters, so what loads
// saves and loads back.
TEST(GeoTiffDirectoryTest, DoubleKeysWithoutValuesAreDropped) {
    const uint16_t kDouble = GeoTIFFDirectory::TAG_GEO_DOUBLE_PARAMS;
    for (const bool withParams : {true, false}) {
        SCOPED_TRACE(withParams ? "with double parameters" : "without double parameters");
        QNIIFD ifd;
        // Key 1024 shows that the load drops just the empty double key and keeps its neighbour. An
        // ASCII key of count 0, by contrast, makes the load fail.
        addKeyDirectory(ifd, {{1024, 0, 1, 2}, {2291, kDouble, 0, 0}});
        if (withParams) addDoubles(ifd, kDouble, {6378137.0});
        GeoTIFFDirectory directory;
        ASSERT_EQ(directory.load(ifd), 0u);
        EXPECT_EQ(directory.getNumKeys(), 1u);
        EXPECT_EQ(directory.findGeoKey(2291), nullptr);
        QNIIFD saved;
        ASSERT_EQ(directory.save(saved), 0u);
        GeoTIFFDirectory again;
        ASSERT_EQ(again.load(saved), 0u);
        EXPECT_EQ(again.getNumKeys(), 1u);
    }
}

TEST_F(GeoTiffKeysTest, ModelTagsGiveTheUpperLeftPixelCentre) {
    // A pixel scale gives xRes directly and yRes as the negated magnitude, so 2 and -2 both end as
    // -2. The tie point is carried back to pixel (0, 0): with (10, 5) at (100, 200), x is 100 - 10
    // * 2 = 80 and y is 200 + 5 * 2 = 210. Raster type 1 adds half a pixel, moving (100, 200) to
    // (101, 199); type 2 adds none.
    struct Case {
        const char* what;
        // The matrix runs row by row: the first row holds xRes, xRot, a zero and x, the second
        // yRot, yRes, a zero and y. In the rotated area case x is 1841001.75 + 0.5 * (1.5 - 5) =
        // 1841000 and y is 1144003.25 + 0.5 * (-5 - 1.5) = 1144000.
        std::vector<double> scale, tiepoint, matrix;
        int rasterType;
        bool found;
        double x, y, xRes, yRes, xRot, yRot;
    } cases[] = {
        {"pixel is area", {2, 2, 0}, {0, 0, 0, 100, 200, 0}, {}, 1, true, 101, 199, 2, -2, 0, 0},
        {"pixel is point", {2, 2, 0}, {0, 0, 0, 100, 200, 0}, {}, 2, true, 100, 200, 2, -2, 0, 0},
        {"negative y scale",
         {2, -2, 0},
         {0, 0, 0, 100, 200, 0},
         {},
         2,
         true,
         100,
         200,
         2,
         -2,
         0,
         0},
        {"tie point off the corner",
         {2, 2, 0},
         {10, 5, 0, 100, 200, 0},
         {},
         2,
         true,
         80,
         210,
         2,
         -2,
         0,
         0},
        {"transformation",
         {},
         {},
         {2, 0.5, 0, 100, 0.25, -2, 0, 200, 0, 0, 0, 0, 0, 0, 0, 1},
         2,
         true,
         100,
         200,
         2,
         -2,
         0.5,
         0.25},
        // Half a pixel through the whole affine: both rows of a rotated one move.
        {"rotated transformation, pixel is area",
         {},
         {},
         {1.5, -5, 0, 1841001.75, -5, -1.5, 0, 1144003.25, 0, 0, 0, 0, 0, 0, 0, 1},
         1,
         true,
         1841000,
         1144000,
         1.5,
         -1.5,
         -5,
         -5},
        // A half turn is south-up, a quarter turn has no resolution terms: both kept as they
        // are, in the coordinate and in its records.
        {"south-up transformation",
         {},
         {},
         {-2, 0, 0, 100, 0, 2, 0, 200, 0, 0, 0, 0, 0, 0, 0, 1},
         2,
         true,
         100,
         200,
         -2,
         2,
         0,
         0},
        {"quarter-turn transformation",
         {},
         {},
         {0, 3, 0, 100, 2, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, 1},
         2,
         true,
         100,
         200,
         0,
         0,
         3,
         2},
        {"scale without tie point", {2, 2, 0}, {}, {}, 1, false, 0, 0, 0, 0, 0, 0},
        {"short transformation", {}, {}, {1, 2, 3}, 1, false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QNIIFD ifd;
        if (!c.scale.empty()) addDoubles(ifd, QNIGeoTIFFMetadata::TAG_MODEL_PIXEL_SCALE, c.scale);
        if (!c.tiepoint.empty())
            addDoubles(ifd, QNIGeoTIFFMetadata::TAG_MODEL_TIEPOINT, c.tiepoint);
        if (!c.matrix.empty())
            addDoubles(ifd, QNIGeoTIFFMetadata::TAG_MODEL_TRANSFORMATION, c.matrix);
        addKeyDirectory(ifd, {{1025, 0, 1, static_cast<uint16_t>(c.rasterType)}});
        EXPECT_TRUE(QNIGeoTIFFMetadata::hasGeoTIFFTags(ifd));

        QNIMetadataDatabase db;
        QNIGeoCoord coord;
        // found starts as the opposite of what is expected, so the check below passes only if
        // loadMetadata sets it, whether to true or to false.
        bool found = !c.found;
        ASSERT_EQ(QNIGeoTIFFMetadata::loadMetadata(ifd, db, coord, found), 0u);
        EXPECT_EQ(found, c.found);
        EXPECT_TRUE(db.has("GEOTIFF_NUM::1025::GTRasterTypeGeoKey"));
        EXPECT_TRUE(db.has("GEOTIFF_CHAR::GTRasterTypeGeoKey"));
        EXPECT_TRUE(QNIGeoTIFFMetadata::hasGeoTIFFTags(db));
        // A scale alone or a matrix of three values gives no position, yet the load succeeds and
        // the key records checked above are present; what is missing is the coordinate's origin
        // record.
        if (!c.found) {
            EXPECT_FALSE(db.has(QNI_TAG_IMAGE_XY_ORIGIN));
            continue;
        }
        QNIGeoCoord stored;
        ASSERT_EQ(QNIMetadataAcc(db).getGeoCoord(stored), 0u);
        // The load both fills coord and stores the placement as records, so the expected terms are
        // checked on the returned object and on the one read back through the accessor.
        for (const QNIGeoCoord* g : {&coord, &stored}) {
            EXPECT_DOUBLE_EQ(g->getX(), c.x);
            EXPECT_DOUBLE_EQ(g->getY(), c.y);
            EXPECT_DOUBLE_EQ(g->getXRes(), c.xRes);
            EXPECT_DOUBLE_EQ(g->getYRes(), c.yRes);
            EXPECT_DOUBLE_EQ(g->getXRot(), c.xRot);
            EXPECT_DOUBLE_EQ(g->getYRot(), c.yRot);
        }
    }
}

TEST_F(GeoTiffKeysTest, SavingWritesModelTagsAndKeys) {
    // Pixel is area: the tie point goes back to the corner.
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    // Half a pixel is taken off on the way out: x is 101 - 0.5 * 2 = 100 and y is 199 - 0.5 * -2 =
    // 200. For an unrotated north-up grid the scale and tie point are enough, and no
    // transformation is written.
    ASSERT_EQ(ed.setGeoCoord(QNIGeoCoord(101, 199, 2, -2, 0, 0, nullptr)), 0u);
    const uint16_t area = 1;
    ASSERT_EQ(ed.set_uint16("GEOTIFF_NUM::1025::GTRasterTypeGeoKey", &area, 1), 0u);
    ASSERT_EQ(ed.set_string("GEOTIFF_CHAR::GTRasterTypeGeoKey", "RasterPixelIsArea"), 0u);
    const double semiMajor = 6378137.0;
    ASSERT_EQ(ed.set_double("GEOTIFF_NUM::2057::GeogSemiMajorAxisGeoKey", &semiMajor, 1), 0u);
    ASSERT_EQ(ed.set_string("GEOTIFF_NUM::1026::GTCitationGeoKey", "A"), 0u);
    QNIIFD ifd;
    ASSERT_EQ(QNIGeoTIFFMetadata::saveMetadata(db, ifd), 0u);
    EXPECT_EQ(doublesOf(ifd, QNIGeoTIFFMetadata::TAG_MODEL_PIXEL_SCALE),
              (std::vector<double>{2, 2, 0}));
    EXPECT_EQ(doublesOf(ifd, QNIGeoTIFFMetadata::TAG_MODEL_TIEPOINT),
              (std::vector<double>{0, 0, 0, 100, 200, 0}));
    EXPECT_EQ(ifd.findEntry(QNIGeoTIFFMetadata::TAG_MODEL_TRANSFORMATION), nullptr);
    GeoTIFFDirectory keys;
    ASSERT_EQ(keys.load(ifd), 0u);
    EXPECT_EQ(keys.getNumKeys(), 3u);  // the GEOTIFF_CHAR record is not a key

    // A south-up grid too: the pixel scale's y term is read as a magnitude.
    QNIMetadataDatabase southUp;
    // This database has no raster type record, and the corner shift is applied all the same: x is
    // 101 - 0.5 * -2 = 102 and y is 199 - 0.5 * 2 = 198.
    ASSERT_EQ(QNIMetadataEditor(southUp).setGeoCoord(QNIGeoCoord(101, 199, -2, 2, 0, 0, nullptr)),
              0u);
    QNIIFD turned;
    ASSERT_EQ(QNIGeoTIFFMetadata::saveMetadata(southUp, turned), 0u);
    EXPECT_EQ(turned.findEntry(QNIGeoTIFFMetadata::TAG_MODEL_PIXEL_SCALE), nullptr);
    EXPECT_EQ(doublesOf(turned, QNIGeoTIFFMetadata::TAG_MODEL_TRANSFORMATION),
              (std::vector<double>{-2, 0, 0, 102, 0, 2, 0, 198, 0, 0, 0, 0, 0, 0, 0, 1}));

    // A rotation needs the full transformation.
    QNIMetadataDatabase rotated;
    QNIMetadataEditor rotatedEd(rotated);
    // Both terms of a row shift the corner: x is 100 - 0.5 * (2 + 0.5) = 98.75 and y is 200 - 0.5
    // * (0.25 - 2) = 200.875.
    ASSERT_EQ(rotatedEd.setGeoCoord(QNIGeoCoord(100, 200, 2, -2, 0.5, 0.25, nullptr)), 0u);
    QNIIFD matrix;
    ASSERT_EQ(QNIGeoTIFFMetadata::saveMetadata(rotated, matrix), 0u);
    EXPECT_EQ(matrix.findEntry(QNIGeoTIFFMetadata::TAG_MODEL_PIXEL_SCALE), nullptr);
    EXPECT_EQ(matrix.findEntry(QNIGeoTIFFMetadata::TAG_MODEL_TIEPOINT), nullptr);
    EXPECT_EQ(
        doublesOf(matrix, QNIGeoTIFFMetadata::TAG_MODEL_TRANSFORMATION),
        (std::vector<double>{2, 0.5, 0, 98.75, 0.25, -2, 0, 200.875, 0, 0, 0, 0, 0, 0, 0, 1}));

    // Only a WKT: the keys come from libgeotiff.
    QNIMetadataDatabase wktOnly;
    std::string utm = wktOf("EPSG:32611");
    ASSERT_EQ(QNIMetadataEditor(wktOnly).set_string(QNI_TAG_IMAGE_WKT, utm.c_str()), 0u);
    QNIIFD fromWKT;
    ASSERT_EQ(QNIGeoTIFFMetadata::saveMetadata(wktOnly, fromWKT), 0u);
    ASSERT_NE(fromWKT.findEntry(GeoTIFFDirectory::TAG_GEO_KEY_DIRECTORY), nullptr);
    // getWKT hands back an array that the caller frees with delete[]. The comparison goes through
    // OGR, since a WKT rebuilt from keys need not match the input letter for letter.
    char* wkt = nullptr;
    ASSERT_EQ(QNIGeoTIFFMetadata::getWKT(fromWKT, wkt), 0u);
    ASSERT_NE(wkt, nullptr);
    EXPECT_TRUE(sameSystem(wkt, utm));
    delete[] wkt;

    // A record of another data type cannot be a key.
    QNIMetadataDatabase bad;
    ASSERT_EQ(
        QNIMetadataEditor(bad).set_float("GEOTIFF_NUM::2057::GeogSemiMajorAxisGeoKey", 6378137.0f),
        0u);
    QNIIFD unused;
    EXPECT_EQ(QNIGeoTIFFMetadata::saveMetadata(bad, unused), QN_STS_FAILURE);
}

TEST_F(GeoTiffKeysTest, WKTRoundTripsThroughKeyRecords) {
    for (const char* srs : {"EPSG:4326", "EPSG:32733", "EPSG:2227", "EPSG:3031"}) {
        SCOPED_TRACE(srs);
        std::string wkt = wktOf(srs);
        QNIMetadataDatabase db;
        ASSERT_EQ(QNIGeoTIFFMetadata::putWKT(wkt.c_str(), db), 0u);
        EXPECT_TRUE(QNIGeoTIFFMetadata::hasGeoTIFFTags(db));
        EXPECT_FALSE(db.has(QNI_TAG_IMAGE_XY_ORIGIN));
        char* back = nullptr;
        ASSERT_EQ(QNIGeoTIFFMetadata::getWKT(db, back), 0u);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(sameSystem(back, wkt)) << back;
        int epsg = 0;
        bool exact = false;
        QNIGeoMetadataUtils::getEPSGForWKT(back, epsg, exact);
        EXPECT_EQ("EPSG:" + std::to_string(epsg), srs);
        delete[] back;

        // putWKT started from an empty database, so a record count of 0 shows that the removal
        // leaves none of its records behind.
        ASSERT_EQ(QNIGeoMetadataUtils::removeGeoMetadataTags(db), 0u);
        EXPECT_FALSE(QNIGeoTIFFMetadata::hasGeoTIFFTags(db));
        EXPECT_EQ(db.getIndexCount(), 0u);
    }
    QNIIFD empty;
    char* none = nullptr;
    EXPECT_EQ(QNIGeoTIFFMetadata::getWKT(empty, none), QN_STS_FAILURE);  // no keys to read
    EXPECT_EQ(none, nullptr);
    {
        // The same empty directory now gives a different status: missing GDAL data is reported
        // ahead of missing keys. The override ends with this block.
        geotest::GDALDataOverride noData("/nonexistent/gdal");
        EXPECT_EQ(QNIGeoTIFFMetadata::getWKT(empty, none), QN_STS_GEO_GDAL_DATA_NOT_SET);
        EXPECT_EQ(QNIGeoTIFFMetadata::putWKT(wktOf("EPSG:4326").c_str(), empty),
                  QN_STS_GEO_GDAL_DATA_NOT_SET);
    }
}

TEST_F(GeoTiffKeysTest, FilesOfGdalTranslateMatchListgeo) {
    if (!ifdtest::haveTool("gdal_translate") || !ifdtest::haveTool("listgeo"))
        QN_MISSING_FIXTURE() << "gdal_translate or listgeo is not installed";
    std::string dir = ifdtest::scratchDir("geo_listgeo");
    std::string pgm = dir + "/image.pgm";
    ifdtest::writePGM(pgm, 4, 3);
    struct Case {
        const char* name;
        const char* srs;
        double ulx, uly, lrx, lry;
    } cases[] = {
        {"geographic", "EPSG:4326", -120, 40, -119.96, 39.97},
        {"utm", "EPSG:32611", 500000, 3800000, 500040, 3799970},
        {"lcc", "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96 +datum=NAD83 +units=m", 1000,
         2000, 1040, 1970},
        {"polar", "EPSG:3031", -20000, 10000, 20000, -20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string tif = dir + "/" + c.name + ".tif";
        std::ostringstream command;
        command.precision(17);
        command << "gdal_translate -q -of GTiff -a_srs '" << c.srs << "' -a_ullr " << c.ulx << ' '
                << c.uly << ' ' << c.lrx << ' ' << c.lry << " '" << pgm << "' '" << tif << "'";
        ASSERT_TRUE(ifdtest::run(command.str()));

        QNIMetadataDatabase db;
        QNIGeoCoord coord;
        ASSERT_NO_FATAL_FAILURE(loadGeoCoord(tif, db, coord));
        // The image is 4 by 3 and the case gives its outer corners, so the spans divide into pixel
        // sizes, with yRes negative. For the polar case they are 40000 / 4 = 10000 and -30000 / 3
        // = -10000, which puts the centre at (-15000, 5000).
        double xRes = (c.lrx - c.ulx) / 4, yRes = (c.lry - c.uly) / 3;
        EXPECT_NEAR(coord.getX(), c.ulx + xRes / 2, 1e-9);
        EXPECT_NEAR(coord.getY(), c.uly + yRes / 2, 1e-9);
        EXPECT_NEAR(coord.getXRes(), xRes, 1e-12);
        EXPECT_NEAR(coord.getYRes(), yRes, 1e-12);
        ASSERT_NE(coord.getWKT(), nullptr);
        EXPECT_TRUE(sameSystem(coord.getWKT(), wktOf(c.srs))) << coord.getWKT();

        std::vector<std::string> listed = listgeoLines(tif);
        expectRecordsMatchListgeo(db, listed);

        // Written back as a one-pixel GeoTIFF, listgeo reads the same keys and model tags.
        std::string box = dir + "/" + c.name + "_box.tif";
        {
            QNIOFileStream out;
            ASSERT_EQ(out.initialize(QNFileSpec(box.c_str()), "wb"), 0u);
            ASSERT_EQ(out.open(), 0u);
            ASSERT_EQ(QNIGeoTIFFMetadata::writeOMXBox(db, out), 0u);
            ASSERT_EQ(out.close(), 0u);
        }
        EXPECT_EQ(listgeoLines(box), listed);
    }
}

// The six numbers of gdalinfo -json's "geoTransform"; empty when it has none.
std::vector<double> gdalGeoTransform(const std::string& path) {
    // GDAL's order is x origin, column term and row term, then y origin, column term and row term,
    // with the origin at the upper-left pixel's corner. The caller checks for six values before
    // indexing them.
    const std::string json = ifdtest::runOutput("gdalinfo -json '" + path + "'");
    std::vector<double> values;
    size_t at = json.find("\"geoTransform\"");
    if (at == std::string::npos || (at = json.find('[', at)) == std::string::npos) return values;
    std::istringstream in(json.substr(at + 1, json.find(']', at) - at - 1));
    for (std::string number; std::getline(in, number, ',');) values.push_back(std::stod(number));
    return values;
}

// Rotated rasters of GDAL's writer, pixel is area and pixel is point: the upper-left pixel's
// centre and the affine are gdalinfo's.
TEST_F(GeoTiffKeysTest, RotatedFilesOfGdalPlaceTheirPixelsAsGdalinfo) {
    if (!ifdtest::haveTool("gdal_translate") || !ifdtest::haveTool("gdalinfo"))
        QN_MISSING_FIXTURE() << "gdal_translate or gdalinfo is not installed";
    std::string dir = ifdtest::scratchDir("geo_rotated");
    std::string pgm = dir + "/image.pgm";
    ifdtest::writePGM(pgm, 4, 3);
    // The same affine as the rotated case in the model tag table, in GDAL's order, so the centre
    // is again at (1841000, 1144000).
    const char* const transform = "1841001.75, 1.5, -5, 1144003.25, -5, -1.5";
    for (const char* kind : {"Area", "Point"}) {
        SCOPED_TRACE(kind);
        const std::string vrt = dir + "/" + kind + ".vrt", tif = dir + "/" + kind + ".tif";
        std::ostringstream text;
        text << "<VRTDataset rasterXSize=\"4\" rasterYSize=\"3\"><GeoTransform>" << transform
             << "</GeoTransform><VRTRasterBand dataType=\"Byte\" band=\"1\"><SimpleSource>"
             << "<SourceFilename>" << pgm << "</SourceFilename><SourceBand>1</SourceBand>"
             << "</SimpleSource></VRTRasterBand></VRTDataset>";
        const std::string body = text.str();
        ifdtest::writeFile(vrt, ifdtest::Bytes(body.begin(), body.end()));
        ASSERT_TRUE(ifdtest::run("gdal_translate -q -of GTiff -mo AREA_OR_POINT=" +
                                 std::string(kind) + " '" + vrt + "' '" + tif + "'"));
        const std::vector<double> gt = gdalGeoTransform(tif);
        ASSERT_EQ(gt.size(), 6u);

        QNIMetadataDatabase db;
        QNIGeoCoord coord;
        ASSERT_NO_FATAL_FAILURE(loadGeoCoord(tif, db, coord));
        // gdalinfo reports a corner-based affine for both kinds, so one half-pixel formula serves
        // both. The file's tags differ: for Point they already place the centre, and adding half a
        // pixel at load would put it off by (-1.75, -3.25).
        EXPECT_NEAR(coord.getX(), gt[0] + 0.5 * (gt[1] + gt[2]), 1e-6);
        EXPECT_NEAR(coord.getY(), gt[3] + 0.5 * (gt[4] + gt[5]), 1e-6);
        EXPECT_DOUBLE_EQ(coord.getXRes(), gt[1]);
        EXPECT_DOUBLE_EQ(coord.getXRot(), gt[2]);
        EXPECT_DOUBLE_EQ(coord.getYRot(), gt[4]);
        EXPECT_DOUBLE_EQ(coord.getYRes(), gt[5]);
    }
}

}  // namespace geotiffkeystest
