/*
 * Checks the JSON description that InfoService gives of an image, using fixtures written by the
 * project's own writers and by the GDAL and libtiff command-line tools. A typical test writes a
 * file, sends its path and request keys through describe(), and compares members under "image" and
 * "geo" with constants, with gdalinfo's report or with the file a decode writes. Fixtures share
 * one directory and are left on disk, so names must not clash between tests and stale results are
 * removed where they could mislead. Georeferenced inputs come from geoTiff(), whose default
 * corners the bounds checks build on. The shell must find gdal_translate, gdalinfo, gdaladdo and
 * tiffcp.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "../foundation/MissingFixture.h"
#include "DecodeService.h"
#include "Error.h"
#include "ImageCache.h"
#include "InfoService.h"
#include "OutputParams.h"
#include "ParameterBag.h"
#include "PersistentImageStageWriter.h"
#include "PipelineParams.h"
#include "QNFileSpec.h"
#include "QNUrl.h"
#include "SceneParams.h"
#include "ServiceFixtures.h"

namespace infoservicetest {
using namespace Quenlo;
using json = nlohmann::json;

namespace {

// Gives, for "photo.jpg", the binary directory followed by "/info-photo.jpg". Results are pasted
// unquoted into shell commands, so names must hold no spaces or shell characters.
std::string testPath(const std::string& name) {
    return std::string(QN_TEST_BINARY_DIR) + "/info-" + name;
}

// Collects the command's standard output and parses it. The exit status plays no part: a command
// that can't start or prints nothing leaves an empty string, on which the parser throws, and that
// fails the calling test.
json run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        // Appends by count, since fread doesn't terminate the chunk with a null; a count of 0
        // means end of output or an error and ends the loop.
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
        pclose(pipe);
    }
    return json::parse(out);
}

// Turns the keys into pipeline parameters by way of a ParameterBag, so the tests write a request
// as JSON. An empty object stands for a request without keys.
PipelineParams paramsOf(const json& keys) {
    ParameterBag bag;
    bag.insert(keys);
    PipelineParams params;
    params.init(bag);
    return params;
}

// The description through a fresh cache, as "/info" gives it.
json describe(const std::string& path, const json& keys = json::object()) {
    // With a cache of its own, a call can't be answered from an earlier description of the same
    // path. Tests that describe one file several times rely on this.
    ImageCache cache(8, 1u << 30);
    return json::parse(InfoService(cache).info(QNUrl(QNFileSpec(path.c_str())), paramsOf(keys)));
}

// Returns the code and text of the Error that describing raises. If nothing is thrown the result
// is -1 with an empty text, which matches no expected refusal; an exception of another type passes
// through and fails the test.
std::pair<int, std::string> infoError(const std::string& path, const json& keys) {
    try {
        describe(path, keys);
    } catch (const Error& e) {
        // The text is copied into the pair's string here, while the exception that owns it still
        // exists.
        return {e.error(), e.what()};
    }
    return {-1, ""};
}

// A GeoTIFF of the project's TIFF, georeferenced by gdal_translate.
std::string geoTiff(const std::string& name, const std::string& srs,
                    const std::string& options = "",
                    const std::string& corners = "500000 5000000 500400 4999700") {
    test::useInstalledGeoData();
    // One name yields two files, the plain TIFF and the georeferenced copy, so two calls with the
    // same name would overwrite each other's fixtures.
    const std::string plain = testPath(name + "-plain.tif");
    RC<QNIImageStage> picture = test::rgbPicture(40, 30);
    test::writeImage(*picture, {{"outputformat", "tiff"}}, plain);
    const std::string geo = testPath(name + ".tif");
    // Without this, a file from an earlier run could stand in for the output of a failed command.
    std::remove(geo.c_str());
    // The corners are the outer edges, as left, top, right, bottom. The default spans 400 by 300
    // units over 40 by 30 pixels, so a pixel is 10 units wide and high. The system is quoted
    // because a PROJ string contains spaces.
    const std::string command = "gdal_translate -q " + options + " -a_srs '" + srs + "' -a_ullr " +
                                corners + " " + plain + " " + geo;
    // A fatal ASSERT can't be used in a function that returns a value, so after a failure the test
    // goes on with the path.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return geo;
}

// Compares two coordinate pairs, x then y. The size check comes first because indexing a const
// JSON array past its end is undefined; when it fails, only this helper returns and the caller
// continues.
void expectCorner(const json& actual, const json& expected, double tolerance) {
    ASSERT_EQ(actual.size(), 2u);
    EXPECT_NEAR(actual[0].get<double>(), expected[0].get<double>(), tolerance);
    EXPECT_NEAR(actual[1].get<double>(), expected[1].get<double>(), tolerance);
}

}  // namespace

// Compares the whole object instead of single members, so an unexpected extra, such as "geo",
// "nodata" or "pages", fails the test too.
TEST(InfoService, JpegWithoutGeoreferencing) {
    const std::string path = testPath("photo.jpg");
    RC<QNIImageStage> picture = test::rgbPicture(40, 30);
    test::writeImage(*picture, {{"outputformat", "jpeg"}}, path);
    // Size and modification time are read after the write and must still hold when the file is
    // described, so nothing may rewrite it in between.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    char ratio[32];
    // The ratio is text with one decimal: the 40 x 30 x 3 = 3600 raw bytes over the file's size. A
    // file of 1200 bytes would give "3.0".
    std::snprintf(ratio, sizeof ratio, "%.1f", 40.0 * 30 * 3 / double(st.st_size));

    const json expected = {{"image",
                            {{"alpha", false},
                             {"bitspersample", 8},
                             {"colorspace", "RGB"},
                             {"compressionratio", ratio},
                             {"datatype", "UINT8"},
                             {"filesize", st.st_size},
                             {"height", 30},
                             {"inputformat", "JPEG"},
                             {"numberofbands", 3},
                             {"timestamp", st.st_mtime},
                             {"width", 40}}}};
    EXPECT_EQ(describe(path), expected);
    // Compact, members in key order: the text is the library's own dump.
    ImageCache cache(8, 1u << 30);
    EXPECT_EQ(InfoService(cache).info(QNUrl(QNFileSpec(path.c_str())), paramsOf(json::object())),
              expected.dump());
    // A right-angle turn swaps the sides.
    const json turned = describe(path, {{"rotate", 90}});
    EXPECT_EQ(turned["image"]["width"], 30);
    EXPECT_EQ(turned["image"]["height"], 40);
}

// A TIFF of several pages says how many and that page 1 is read, whose bytes alone its ratio
// counts; reduced versions of page 1 (overviews) and masks are no pages.
TEST(InfoService, TiffPages) {
    const std::string page = testPath("page.tif");
    test::writeImage(*test::rgbPicture(40, 30), {{"outputformat", "tiff"}}, page);
    const std::string other = testPath("other-page.tif");
    test::writeImage(*test::rgbPicture(20, 10), {{"outputformat", "tiff"}}, other);
    const std::string pages = testPath("pages.tif"), overviews = testPath("overviews.tif");
    std::remove(pages.c_str());
    // The middle page is 20 by 10, unlike its neighbours, so a reader that landed on it would
    // report width 20 and not 40.
    ASSERT_EQ(std::system(("tiffcp " + page + " " + other + " " + page + " " + pages).c_str()), 0);
    // gdaladdo writes into the file it is given, hence the copy: page.tif must stay the one-page
    // case. Factors 2 and 4 add two reduced images, which a plain count of the TIFF's directories
    // would take for pages.
    ASSERT_EQ(std::system(("cp " + page + " " + overviews + " && gdaladdo -q -r nearest " +
                           overviews + " 2 4")
                              .c_str()),
              0);
    const struct {
        const char* name;
        std::string path;
        int pages;  // 0: no member
    } cases[] = {{"one page", page, 0}, {"three pages", pages, 3}, {"overviews", overviews, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json image = describe(c.path)["image"];
        // value() gives a null for an absent member, so one comparison serves both kinds of case:
        // null where the table says 0, the number otherwise.
        EXPECT_EQ(image.value("pages", json()), c.pages ? json(c.pages) : json());
        EXPECT_EQ(image.value("pageread", json()), c.pages ? json(1) : json());
        EXPECT_EQ(image["width"], 40);
        // The three pages hold 3600 + 600 + 3600 = 7800 bytes of samples. Dividing page 1's 3600
        // by the size of the whole file would give less than 0.5, so "1.0" shows that only its own
        // bytes count.
        if (c.pages) {
            // Uncompressed, page 1 holds its nominal bytes.
            EXPECT_EQ(image["compressionratio"], "1.0");
        }
    }
}

// "inputformat" names the reader that opened the file, whatever the file is called; the
// JPEG 2000 reader is a filter over a decoder of its own.
TEST(InfoService, InputFormatOfTheReaderThatOpened) {
    OmbrixOutputParams::setEncodingApplication("test", "1.0", "");
    RC<QNIImageStage> picture = test::rgbPicture(40, 30);
    const std::string png = testPath("source.png");
    test::writeImage(*picture, {{"outputformat", "png"}}, png);
    // The suffix says PNG but the content is JPEG, so a format guessed from the name would fail
    // here.
    const std::string jpeg = testPath("named.png");
    test::writeImage(*picture, {{"outputformat", "jpeg"}}, jpeg);
    const std::string qg4 = testPath("named.ombrix");
    test::writeImage(*picture, {{"outputformat", "ombrix"}}, qg4);
    // The same picture in two wrappings: a JP2 file with its boxes and, through CODEC=J2K, the
    // bare codestream. Both must report the same name. The PNG serves only as their source and
    // isn't described.
    const std::string jp2 = testPath("source.jp2"), j2k = testPath("source.j2k");
    const std::string translate = "gdal_translate -q -of JP2OpenJPEG ";
    ASSERT_EQ(std::system((translate + png + " " + jp2).c_str()), 0);
    ASSERT_EQ(std::system((translate + "-co CODEC=J2K " + png + " " + j2k).c_str()), 0);
    const std::pair<std::string, const char*> cases[] = {
        {jp2, "JPEG2000"}, {j2k, "JPEG2000"}, {jpeg, "JPEG"}, {qg4, "QG4"}};
    for (const auto& [path, format] : cases) {
        EXPECT_EQ(describe(path)["image"]["inputformat"], format) << path;
    }
}

// Hands a stage straight to the static overload, so the pixel members come from the stage and the
// file supplies only its own facts. Alpha is counted apart: RGBA with 4 bands reports 3 and alpha
// true, gray with alpha reports 1. RGB with 5 bands is named MULTISPECTRAL.
TEST(InfoService, PixelPropertiesNamed) {
    const struct {
        QNIColorSpace space;
        uint16_t bands;
        QNIDataType type;
        const char* colorspace;
        int numberofbands;
        bool alpha;
        const char* datatype;
    } cases[] = {
        {QNIColorSpace::RGB, 3, QNIDataType::UINT8, "RGB", 3, false, "UINT8"},
        {QNIColorSpace::RGB, 5, QNIDataType::UINT8, "MULTISPECTRAL", 5, false, "UINT8"},
        {QNIColorSpace::RGBA, 4, QNIDataType::UINT16, "RGB", 3, true, "UINT16"},
        {QNIColorSpace::GRAYSCALE, 1, QNIDataType::FLOAT32, "GRAYSCALE", 1, false, "FLOAT32"},
        {QNIColorSpace::GRAYSCALEA, 2, QNIDataType::SINT16, "GRAYSCALE", 1, true, "SINT16"},
        {QNIColorSpace::CMYK, 4, QNIDataType::UINT8, "CMYK", 4, false, "UINT8"},
        {QNIColorSpace::MULTISPECTRAL, 2, QNIDataType::FLOAT64, "MULTISPECTRAL", 2, false,
         "FLOAT64"},
    };
    const std::string file = testPath("any-file");
    // The temporary stream closes at the end of the statement, which flushes the ten characters
    // before the size is read. The content is no image, and the test expects that not to matter.
    std::ofstream(file) << "0123456789";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colorspace + std::string(" ") + c.datatype);
        RC<QNIImageStage> stage =
            test::BufferImageReader::create(QNIPixel(c.space, c.bands, c.type), 8, 4);
        // Drops the reference that came with create(). The RC keeps its own, which is why the
        // stage can still be used below.
        stage->release();
        const json image =
            json::parse(InfoService::info(QNFileSpec(file.c_str()), stage.get()))["image"];
        EXPECT_EQ(image["colorspace"], c.colorspace);
        EXPECT_EQ(image["numberofbands"], c.numberofbands);
        EXPECT_EQ(image["alpha"], c.alpha);
        EXPECT_EQ(image["datatype"], c.datatype);
        EXPECT_EQ(image["inputformat"], "UNKNOWN");
        EXPECT_EQ(image["filesize"], 10);
        EXPECT_FALSE(image.contains("nodata"));
    }
}

// The bits a sample holds, as the file stores them: fewer than the data type's for low-bit PNG,
// TIFF and JPEG 2000 and 12-bit TIFF, JPEG and JPEG 2000, as gdalinfo's NBITS says.
TEST(InfoService, BitsPerSampleAsTheFileHoldsThem) {
    // An 8-bit RGB source for the conversions in the table. Their -scale maps 0 to 255 onto the
    // full range of the target depth, for instance 0 to 15 for 4 bits and 0 to 4095 for 12; -b 1
    // keeps a single band for the gray files.
    const std::string ramp = testPath("ramp.tif");
    RC<QNIImageStage> picture = test::rgbPicture(40, 30);
    test::writeImage(*picture, {{"outputformat", "tiff"}}, ramp);
    const struct {
        const char* name;
        const char* options;  // of gdal_translate
        int bits;
    } cases[] = {
        {"gray1.png", "-b 1 -scale 0 255 0 1 -co NBITS=1", 1},
        {"gray2.png", "-b 1 -scale 0 255 0 3 -co NBITS=2", 2},
        {"gray4.png", "-b 1 -scale 0 255 0 15 -co NBITS=4", 4},
        {"rgb8.png", "", 8},
        {"gray4.tif", "-b 1 -scale 0 255 0 15 -co NBITS=4", 4},
        {"gray6.tif", "-b 1 -scale 0 255 0 63 -co NBITS=6", 6},
        {"rgb12.tif", "-ot UInt16 -scale 0 255 0 4095 -co NBITS=12", 12},
        {"rgb16.tif", "-ot UInt16 -scale 0 255 0 65535", 16},
        {"gray12.jpg", "-b 1 -ot UInt16 -scale 0 255 0 4095", 12},
        {"gray7.jp2", "-b 1 -scale 0 255 0 127 -co NBITS=7 -co REVERSIBLE=YES -co QUALITY=100", 7},
        {"rgb12.jp2", "-ot UInt16 -scale 0 255 0 4095 -co NBITS=12", 12},
        {"float.tif", "-ot Float32", 32},
    };
    for (const auto& c : cases) {
        const std::string path = testPath(c.name);
        std::remove(path.c_str());
        const std::string command =
            std::string("gdal_translate -q ") + c.options + " " + ramp + " " + path;
        // A failed conversion ends the test at once, leaving later rows unchecked, while a wrong
        // bit count below lets the loop go on.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(describe(path)["image"]["bitspersample"], c.bits) << c.name;
    }
}

TEST(InfoService, Qg4CompressionRatio) {
    OmbrixOutputParams::setEncodingApplication("test", "1.0", "");
    RC<QNIImageStage> noise = test::rgbPicture(256, 256, true);
    // A lossless file gives the word "lossless" in place of a number, so readers of this member
    // can't assume that it parses as one.
    const std::string lossless = testPath("lossless.qg4");
    test::writeImage(*noise, {{"outputformat", "ombrix"}, {"cr", "lossless"}}, lossless);
    const std::string lossy = testPath("lossy.qg4");
    test::writeImage(*noise, {{"outputformat", "ombrix"}, {"cr", "20"}}, lossy);

    const json exact = describe(lossless)["image"];
    EXPECT_EQ(exact["compressionratio"], "lossless");
    EXPECT_EQ(exact["inputformat"], "QG4");
    const json reduced = describe(lossy)["image"];
    EXPECT_EQ(reduced["inputformat"], "QG4");
    const std::string ratio = reduced["compressionratio"];
    // One decimal, near the asked ratio.
    ASSERT_EQ(ratio.find('.'), ratio.size() - 2) << ratio;
    // The raw picture has 256 x 256 x 3 = 196608 bytes, so a ratio of 20 means a file of about
    // 9830. The tolerance accepts 18 to 22, as the encoder need not hit the request exactly.
    EXPECT_NEAR(std::stod(ratio), 20.0, 2.0) << ratio;
    // Recomputes the text from the reported file size, which ties the two members together: the
    // ratio must be the one reached, not the one asked for.
    EXPECT_EQ(ratio, [&] {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f",
                      256.0 * 256 * 3 / reduced["filesize"].get<double>());
        return std::string(text);
    }());
}

TEST(InfoService, GeoTiffAgreesWithGdalinfo) {
    const std::string path = geoTiff("utm", "EPSG:32633");
    const json gdal = run("gdalinfo -json " + path);
    const json info = describe(path);
    EXPECT_EQ(info["image"]["width"], gdal["size"][0]);
    EXPECT_EQ(info["image"]["height"], gdal["size"][1]);
    EXPECT_EQ(info["image"]["numberofbands"], gdal["bands"].size());
    // Pins what the fixture holds in GDAL's terms, so that UINT8 below is checked against an
    // independent reading of the file.
    EXPECT_EQ(gdal["bands"][0]["type"], "Byte");
    EXPECT_EQ(info["image"]["datatype"], "UINT8");
    EXPECT_EQ(info["image"]["inputformat"], "TIFF");

    const json& geo = info["geo"];
    // The six numbers map column and row to x = gt[0] + column * gt[1] + row * gt[2] and y = gt[3]
    // + column * gt[4] + row * gt[5]. A pixel's centre lies at column and row 0.5, hence the
    // halves. Here gt[0] is 500000 and gt[1] is 10, so xorg is 500005; yorg is 5000000 - 5 =
    // 4999995.
    const std::vector<double> gt = gdal["geoTransform"];
    // The origin is the centre of the upper-left pixel, GDAL's is its outer corner.
    EXPECT_DOUBLE_EQ(geo["affine"]["xorg"].get<double>(), gt[0] + gt[1] / 2 + gt[2] / 2);
    EXPECT_DOUBLE_EQ(geo["affine"]["yorg"].get<double>(), gt[3] + gt[4] / 2 + gt[5] / 2);
    EXPECT_DOUBLE_EQ(geo["affine"]["xres"].get<double>(), gt[1]);
    EXPECT_DOUBLE_EQ(geo["affine"]["yres"].get<double>(), gt[5]);
    EXPECT_EQ(geo["affine"]["xrot"], 0.0);
    EXPECT_EQ(geo["affine"]["yrot"], 0.0);
    EXPECT_EQ(geo["crs"]["epsgcode"], 32633);
    EXPECT_FALSE(geo["crs"]["wkt"].get<std::string>().empty());

    const json& corners = gdal["cornerCoordinates"];
    // Bounds run clockwise from the upper left and mark the outer edges of the image, unlike the
    // affine origin, which is a pixel centre.
    const char* order[] = {"upperLeft", "upperRight", "lowerRight", "lowerLeft"};
    ASSERT_EQ(geo["nativebounds"].size(), 4u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(order[i]);
        expectCorner(geo["nativebounds"][i], corners[order[i]], 1e-6);
    }
    // gdalinfo's ring runs upper-left, lower-left, lower-right, upper-right.
    const json& ring = gdal["wgs84Extent"]["coordinates"][0];
    // Maps our clockwise order to the ring's: upper right is our index 1 and the ring's 3. The
    // ring's fifth point repeats the first to close it and isn't used.
    const int fromRing[] = {0, 3, 2, 1};
    ASSERT_EQ(geo["wgs84bounds"].size(), 4u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(order[i]);
        expectCorner(geo["wgs84bounds"][i], ring[fromRing[i]], 1e-6);
    }
}

// A transverse Mercator with central meridian 13.7 fits no standard UTM zone, so the system can be
// described only by its WKT. The code must then be absent, not zero or null.
TEST(InfoService, WktWithoutEpsgCode) {
    const std::string path =
        geoTiff("custom",
                "+proj=tmerc +lat_0=0 +lon_0=13.7 +k=0.9996 +x_0=500000 +y_0=0 +datum=WGS84 "
                "+units=m +no_defs");
    const json crs = describe(path)["geo"]["crs"];
    EXPECT_TRUE(crs.contains("wkt"));
    EXPECT_FALSE(crs.contains("epsgcode")) << crs.dump();
}

TEST(InfoService, NoDataValues) {
    // The value is given once on the command line but reported once per band, hence three entries
    // for the RGB picture.
    const json image = describe(geoTiff("nodata", "EPSG:32633", "-a_nodata 7"))["image"];
    EXPECT_EQ(image["nodata"], json::parse("[7.0,7.0,7.0]"));
}

TEST(InfoService, MosaicIndex) {
    const std::string west = geoTiff("west", "EPSG:32633");
    // Starts at x 500400, where the west tile ends, with the same top, bottom and pixel size. Side
    // by side they make 40 + 40 = 80 columns and 30 rows.
    const std::string east = geoTiff("east", "EPSG:32633", "", "500400 5000000 500800 4999700");
    ImageCache cache(16, 1u << 30);
    const std::string index = testPath("tiles.index");
    {
        // The opener works on the same cache that later serves the description. The inner scope
        // lets go of opener and writer before the index is read back.
        RC<Utils::FileOpener> opener = Utils::FileOpener::create(&cache);
        opener->release();
        RC<PersistentImageStageWriter> writer = PersistentImageStageWriter::create();
        writer->release();
        // The order matters: initialize, then add the tiles, then write. A result of 0 means
        // success, and a failure at one step stops the test before the next.
        ASSERT_EQ(writer->initialize(nullptr, QNFileSpec(QN_TEST_BINARY_DIR), opener.get()), 0u);
        ASSERT_EQ(writer->add(QNFileSpec(west.c_str())), 0u);
        ASSERT_EQ(writer->add(QNFileSpec(east.c_str())), 0u);
        ASSERT_EQ(writer->write(QNFileSpec(index.c_str())), 0u);
    }
    const json info = json::parse(
        InfoService(cache).info(QNUrl(QNFileSpec(index.c_str())), paramsOf(json::object())));
    EXPECT_EQ(info["image"]["inputformat"], "Composite Ombrix");
    EXPECT_EQ(info["image"]["width"], 80);
    EXPECT_EQ(info["image"]["height"], 30);
    EXPECT_EQ(info["geo"]["crs"]["epsgcode"], 32633);
    // Index 2 is the lower right corner. It belongs to the east tile, so it shows that the bounds
    // cover the whole mosaic and not just the first tile.
    expectCorner(info["geo"]["nativebounds"][2], json::parse("[500800, 4999700]"), 1e-6);
}

TEST(InfoService, RequestedCoordinateSystem) {
    const std::string path = geoTiff("target", "EPSG:32633");
    const json own = describe(path);
    // The image's own system: no warp, the same description.
    EXPECT_EQ(describe(path, {{"crs", "EPSG:32633"}}), own);

    // A grid in degrees need not keep the corners exactly, so they are compared to 1e-3 degree,
    // roughly 100 m in latitude, where the unwarped file is held to 1e-6 elsewhere.
    const json geographic = describe(path, {{"crs", "EPSG:4326"}});
    EXPECT_EQ(geographic["geo"]["crs"]["epsgcode"], 4326);
    // The warped image covers about the same ground.
    for (int i = 0; i < 4; ++i)
        expectCorner(geographic["geo"]["wgs84bounds"][i], own["geo"]["wgs84bounds"][i], 1e-3);
}

// Describing reads no samples: a float GeoTIFF, warped or not, finds no range (none is kept in
// a side file), which a decode finds when it first needs it.
TEST(InfoService, FloatGeoTiffSearchesNoRange) {
    const std::string path = geoTiff("float-range", "EPSG:32633", "-ot Float32 -scale 0 255 3 9");
    const std::string side = path + ".range";
    for (const json& keys :
         {json::object(), json{{"crs", "EPSG:4326"}}, json{{"crs", "EPSG:3857"}}}) {
        // Removed before each description, since a side file from an earlier run's decode would
        // look like a search made by this one.
        std::remove(side.c_str());
        EXPECT_TRUE(describe(path, keys).contains("geo")) << keys.dump();
        EXPECT_FALSE(std::filesystem::exists(side)) << keys.dump();
    }
    // The counter-check: a decode of the same file must create the side file. Without it, a wrong
    // name in `side` would let the checks above pass for nothing. It comes last because it leaves
    // that file behind.
    const json keys = {{"crs", "EPSG:4326"}, {"outputformat", "png"}, {"mag", 1}};
    ParameterBag bag;
    bag.insert(keys);
    ImageCache cache(8, 1u << 30);
    DecodeService::Delegate delegate;
    DecodeService(cache).decode(QNUrl(QNFileSpec(path.c_str())), paramsOf(keys),
                                *SceneParams::create(bag), *OutputParams::create(bag),
                                QNFileSpec(testPath("float-range.png").c_str()), delegate);
    EXPECT_TRUE(std::filesystem::exists(side));
}

// "/info" with `crs` describes the grid a decode with the same keys writes: its size, and its
// georeference within a millionth of a pixel, here for Debian's Landsat scene (UTM zone 25
// south) into three systems.
TEST(InfoService, ReprojectedGridIsTheDecodesOwn) {
    const std::string landsat =
        std::string(QN_TEST_DATA_DIR) + "/usr/lib/R/site-library/stars/tif/L7_ETMs.tif";
    if (!std::filesystem::exists(landsat)) QN_MISSING_FIXTURE() << "not fetched: " << landsat;
    test::useInstalledGeoData();
    for (const char* crs : {"EPSG:4326", "EPSG:3857", "EPSG:32618"}) {
        SCOPED_TRACE(crs);
        // One set of keys goes to both the description and the decode; the comparison means
        // something only while the two requests are the same.
        const json keys = {{"crs", crs}, {"outputformat", "tiff"}, {"mag", 1}};
        const json info = describe(landsat, keys);
        ParameterBag bag;
        bag.insert(keys);
        // Adding 5 skips "EPSG:", so "EPSG:4326" gives a file ending in "grid-4326.tif" and each
        // system has its own output.
        const std::string out = testPath(std::string("grid-") + (crs + 5) + ".tif");
        ImageCache cache(8, 1u << 30);
        DecodeService::Delegate delegate;
        DecodeService(cache).decode(QNUrl(QNFileSpec(landsat.c_str())), paramsOf(keys),
                                    *SceneParams::create(bag), *OutputParams::create(bag),
                                    QNFileSpec(out.c_str()), delegate);
        const json gdal = run("gdalinfo -json " + out);
        EXPECT_EQ(info["image"]["width"], gdal["size"][0]);
        EXPECT_EQ(info["image"]["height"], gdal["size"][1]);
        const json& affine = info["geo"]["affine"];
        const std::vector<double> gt = gdal["geoTransform"];
        // The pixel formulas below divide by gt[1] and gt[5] alone, which is valid only for a grid
        // without rotation.
        EXPECT_EQ(gt[2], 0.0);
        EXPECT_EQ(gt[4], 0.0);
        // The first and the last pixel centre, in the decoded file's pixels (GDAL's origin is
        // the upper-left pixel's outer corner, ours its centre).
        const double last[2] = {gdal["size"][0].get<double>() - 1,
                                gdal["size"][1].get<double>() - 1};
        // The first centre tests the origin. The last also tests the resolution, since an error in
        // it grows with the number of pixels crossed.
        for (const double i : {0.0, 1.0}) {
            const double x =
                affine["xorg"].get<double>() + i * last[0] * affine["xres"].get<double>();
            const double y =
                affine["yorg"].get<double>() + i * last[1] * affine["yres"].get<double>();
            // Converts the coordinate back to a column of the decoded file. For a width of 100 the
            // expected values are 0.5 for the first centre and 99 + 0.5 = 99.5 for the last.
            EXPECT_NEAR((x - gt[0]) / gt[1], i * last[0] + 0.5, 1e-6);
            EXPECT_NEAR((y - gt[3]) / gt[5], i * last[1] + 0.5, 1e-6);
        }
    }
}

TEST(InfoService, Refusals) {
    const std::string jpeg = testPath("refused.jpg");
    RC<QNIImageStage> picture = test::rgbPicture(16, 16);
    test::writeImage(*picture, {{"outputformat", "jpeg"}}, jpeg);
    const std::string geo = geoTiff("refused", "EPSG:32633");
    // Each row has a single cause for refusal, so the result doesn't depend on which check runs
    // first: a bad angle, a valid target for a picture without a system, and an unknown target for
    // a georeferenced one.
    const struct {
        std::string path;
        json keys;
        int status;
        std::string message;
    } cases[] = {
        {jpeg, {{"rotate", 45}}, 3, "invalid orientation: rotate 45 (0, 90, 180 or 270)"},
        {jpeg, {{"crs", "EPSG:4326"}}, 51109, "the source crs is not set"},
        {geo,
         {{"crs", "no such system"}},
         51110,
         "the destination crs is not supported: 'no such system'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys.dump());
        // Code and text must both match exactly, so rewording a message in the service means
        // changing this table as well.
        EXPECT_EQ(infoError(c.path, c.keys), std::make_pair(c.status, c.message));
    }
}

}  // namespace infoservicetest
