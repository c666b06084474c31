/*
 * Checks how SceneParams turns request parameters into the scene to render. Each test builds a
 * ParameterBag from JSON, creates the SceneParams from it, and asks for a scene or magnification
 * against an in-memory image of known size. Creating comes first and needs no image, so malformed
 * or out-of-range values are refused there; only what depends on the image, such as fitting a box
 * or using its geographic coordinates, is worked out later. The last test covers the crop
 * rectangle, which goes through ParameterBag alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "FilterTestStages.h"
#include "QNIGeoCoord.h"
#include "RC.h"
#include "SceneParams.h"

namespace sceneparamstest {
using namespace Quenlo;
using json = nlohmann::json;

namespace {

// The tests depend on the image's size, and in the geographic test on its coordinates, but not on
// pixel values, so one 8-bit gray channel is enough.
RC<test::BufferImageReader> image(uint32_t width, uint32_t height) {
    RC<test::BufferImageReader> reader = test::BufferImageReader::create(
        QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8), width, height);
    reader->release();  // the handle holds the one reference
    return reader;
}

ParameterBag bagOf(const json& values) {
    ParameterBag bag;
    bag.insert(values);
    return bag;
}

// The status and message of the Error thrown by creating a scene from the bag.
std::pair<int, std::string> createError(const json& values) {
    try {
        SceneParams::create(bagOf(values));
    } catch (const Error& e) {
        return {e.error(), e.what()};
    }
    return {-1, ""};
}

// Compares exactly, without a tolerance, so it suits values that come out exact in binary, such as
// 0.25. The streamed numbers show the actual scene on a mismatch.
void expectScene(const QNIScene& s, double x, double y, double w, double h, double mag) {
    EXPECT_EQ(s, QNIScene(x, y, w, h, mag)) << s.getX() << "," << s.getY() << " " << s.getWidth()
                                            << "x" << s.getHeight() << " @" << s.getMag();
}

}  // namespace

// When several parameters are given, the more specific one wins: both tile and bounds are taken
// before the mag beside them. Bounds without a size are therefore an error (status 4) and do not
// fall back to mag.
TEST(SceneParams, KindsInOrder) {
    const auto img = image(5000, 3000);
    const auto tile = SceneParams::create(bagOf({{"tile", "2,3,5"}, {"mag", 1}}));
    // Level 2 means magnification 1/4. Tiles are 512 on a side, so column 5 gives x = 2560 and row
    // 3 gives y = 1536.
    expectScene(tile->getScene(*img), 2560, 1536, 512, 512, 0.25);
    EXPECT_FALSE(tile->isGeoScene());
    EXPECT_EQ(createError({{"bounds", "0,0,1,1"}, {"mag", 1}}),
              std::make_pair(4, std::string("missing 'size' parameter")));
    EXPECT_EQ(createError(json::object()),
              std::make_pair(3, std::string("the output scene is missing: give one of mag (a "
                                            "magnification), size (a box to fit), scene "
                                            "(x,y,width,height,mag), tile (level,row,column) or "
                                            "bounds with size")));

    // In the form with named members, 2.0 counts as the whole number 2 and true as 1. The list
    // form is stricter: RefusedValues expects an error for true there.
    const auto scene = SceneParams::create(
        bagOf({{"scene", {{"x", 1}, {"y", 2.0}, {"width", 30}, {"height", true}, {"mag", 0.5}}}}));
    expectScene(scene->getScene(*img), 1, 2, 30, 1, 0.5);
    // Blanks around the numbers and commas are skipped.
    const auto scanned = SceneParams::create(bagOf({{"scene", " 4, 5 ,6,7,0.25 "}}));
    expectScene(scanned->getScene(*img), 4, 5, 6, 7, 0.25);
    // A query argument holds the JSON forms as their text.
    const auto queried = SceneParams::create(bagOf({{"scene", " [4,5,6,7,0.25]"}}));
    expectScene(queried->getScene(*img), 4, 5, 6, 7, 0.25);
    const auto object = SceneParams::create(
        bagOf({{"scene", R"({"x": 1, "y": 2, "width": 3, "height": 4, "mag": 0.5})"}}));
    expectScene(object->getScene(*img), 1, 2, 3, 4, 0.5);

    const auto scaled = SceneParams::create(bagOf({{"mag", "0.5"}}));
    // A bare magnification covers the whole image: 5000 x 3000 at 0.5 is 2500 x 1500.
    expectScene(scaled->getScene(*img), 0, 0, 2500, 1500, 0.5);
}

// The magnification is the smaller of the two side ratios. For 5000 x 3000 in 256 that is 256/5000
// = 0.0512; snapping lowers it to the next power of two, 1/32. Sides are rounded up: 5000/32 =
// 156.25 gives 157, 3000/32 = 93.75 gives 94. A small image may be enlarged to 2.56 without
// snapping, but the snapped result stops at 1. A single number means a square box.
TEST(SceneParams, Thumbnails) {
    const struct {
        uint32_t width, height;
        json size;
        bool snap;
        double mag, sceneWidth, sceneHeight;
    } cases[] = {
        {5000, 3000, 256, true, 1.0 / 32, 157, 94},
        {5000, 3000, 256, false, 256.0 / 5000, 256, 154},
        {100, 50, "256", true, 1.0, 100, 50},
        {100, 50, json::array({256, 256}), false, 2.56, 256, 128},
        {100, 50, "300,20", false, 0.4, 40, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size.dump() + (c.snap ? " snap" : ""));
        const auto img = image(c.width, c.height);
        const auto p = SceneParams::create(bagOf({{"size", c.size}, {"snaptolevel", c.snap}}));
        EXPECT_DOUBLE_EQ(p->getMag(*img), c.mag);
        const QNIScene s = p->getScene(*img);
        EXPECT_EQ(s.getWidth(), c.sceneWidth);
        EXPECT_EQ(s.getHeight(), c.sceneHeight);
        // Only geographic scenes are stretched; a thumbnail keeps the image's proportions.
        EXPECT_EQ(p->getStretchRatio(img.get()), 1.0);
    }
    // Without "snaptolevel" a thumbnail is not snapped.
    const auto img = image(5000, 3000);
    EXPECT_DOUBLE_EQ(SceneParams::create(bagOf({{"size", 256}}))->getMag(*img), 0.0512);
}

// The bounds are xmin, ymin, xmax, ymax. 400 map units over 100 pixels give an output resolution
// of 4, and 1000 over 50 give 20. Dividing the image's 2 and 4 by these gives the two
// magnifications.
TEST(SceneParams, GeographicScenes) {
    auto img = image(1000, 500);
    // 2 map units a pixel across, 4 down (north up); origin at (100, 3000).
    ASSERT_EQ(img->overrideGeoCoord(QNIGeoCoord(100, 3000, 2, -4, 0, 0)), 0);
    const auto p =
        SceneParams::create(bagOf({{"bounds", "300,1000,700,2000"}, {"size", "100,50"}}));
    EXPECT_TRUE(p->isGeoScene());
    // Output resolutions 4 and 20: magnifications 0.5 and 0.2, geometric mean sqrt(0.1).
    const double mag = std::sqrt(0.1);
    EXPECT_DOUBLE_EQ(p->getMag(*img), mag);
    // The output's resolution ratio 20/4 = 5 times the image's 2/4 = 0.5 gives 2.5, the same as
    // 0.5/0.2. Without an image only the factor of the output is left.
    EXPECT_DOUBLE_EQ(p->getStretchRatio(img.get()), 5.0 * 0.5);
    EXPECT_DOUBLE_EQ(p->getStretchRatio(nullptr), 5.0);
    // The bounds are the output's outer edges: the scene starts at the corner (300, 2000),
    // measured from the image's outer corner (99, 3002) in pixels at that magnification, exact.
    const QNIScene s = p->getScene(*img);
    EXPECT_NEAR(s.getX(), (300 - 99) / 2.0 * mag, 1e-9);
    EXPECT_NEAR(s.getY(), (3002 - 2000) / 4.0 * mag, 1e-9);
    // The position is compared with itself here, since the two lines above have checked it with a
    // tolerance. Only width, height and magnification are tested.
    expectScene(s, s.getX(), s.getY(), 100, 50, mag);

    auto flat = image(10, 10);
    // The four coefficients give a determinant of 1*1 - 1*1 = 0, so map coordinates cannot be
    // turned back into pixels. The same parameters worked with the first image, so this error can
    // only arise in getScene().
    ASSERT_EQ(flat->overrideGeoCoord(QNIGeoCoord(0, 0, 1, 1, 1, 1)), 0);
    try {
        p->getScene(*flat);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.error(), 1);
        EXPECT_STREQ(e.what(), "could not build the scene");
    }
}

// Messages are compared in full: they name the parameter, quote the value as JSON with its members
// sorted, and often give the reason. Status 3 means a value that cannot be read or makes no sense,
// 50015 a magnification outside the range, 50115 an overflow. Level 32 would be 2^-32, just below
// the limit, and column 4194304 times 512 is 2^31, one more than an int holds. 1e300 can be read
// and fails the range check, whereas 1e999 does not fit a double and fails as text.
TEST(SceneParams, RefusedValues) {
    const struct {
        json values;
        int status;
        std::string message;
    } cases[] = {
        {{{"size", "0,10"}}, 3, "width must be greater than zero (0)"},
        {{{"size", json::array({5, -1})}}, 3, "height must be greater than zero (-1)"},
        {{{"size", "x"}}, 3, "could not parse size : \"x\" (one side or width,height)"},
        // The whole value is read: a part left over or missing is refused, not dropped.
        {{{"size", "256,100,5"}},
         3,
         "could not parse size : \"256,100,5\" (one side or width,height; \",5\" is left over)"},
        {{{"size", "256,"}},
         3,
         "could not parse size : \"256,\" (one side or width,height; \",\" is left over)"},
        {{{"size", "256 px"}},
         3,
         "could not parse size : \"256 px\" (one side or width,height; \"px\" is left over)"},
        {{{"size", 256.7}}, 3, "could not parse size : 256.7 (256.7 is not a whole number)"},
        {{{"size", json::array({256, 100.5})}},
         3,
         "could not parse size : [256,100.5] (100.5 is not a whole number)"},
        {{{"scene", "4,5,6,7,0.25 tail"}},
         3,
         "could not parse scene : \"4,5,6,7,0.25 tail\" (x,y,width,height,mag; \"tail\" is left "
         "over)"},
        {{{"scene", {{"x", 1}, {"y", 2.9}, {"width", 30}, {"height", 1}, {"mag", 0.5}}}},
         3,
         "could not parse scene : {\"height\":1,\"mag\":0.5,\"width\":30,\"x\":1,\"y\":2.9} "
         "(2.9 is not a whole number)"},
        {{{"tile", "1,2,3,4"}},
         3,
         "could not parse tile : \"1,2,3,4\" (level,row,column; \",4\" is left over)"},
        {{{"size", json::array({5})}}, 3, "could not parse size : [5]"},
        {{{"bounds", "5,0,5,1"}, {"size", 1}},
         3,
         "xmin must be less than xmax (5.000000 < 5.000000)"},
        {{{"bounds", json::array({0, 2, 1, 1})}, {"size", 1}},
         3,
         "ymin must be less than ymax (2.000000 < 1.000000)"},
        {{{"bounds", {{"xmin", 0}}}, {"size", 1}}, 3, "could not parse bounds : {\"xmin\":0}"},
        {{{"scene", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}}},
         3,
         "could not parse scene.mag : {\"height\":1,\"width\":1,\"x\":0,\"y\":0}"},
        {{{"scene", "0,0,0,5,1"}}, 3, "width must be greater than zero (0)"},
        {{{"scene", "0,0,5,5,0"}}, 3, "mag must be greater than zero (0.000000)"},
        {{{"scene", "0,0,5,5"}}, 3, "could not parse scene : \"0,0,5,5\" (x,y,width,height,mag)"},
        {{{"scene", "0,0,5,5,1e300"}},
         50015,
         "scene magnification out of range: scene \"0,0,5,5,1e300\" (from 2^-31 to 1024)"},
        {{{"scene", json::array({0, 0, 5e12, 5, 1})}},
         3,
         "could not parse scene : [0,0,5000000000000.0,5,1]"},
        {{{"scene", "0,0,99999999999,5,1"}},
         3,
         "could not parse scene : \"0,0,99999999999,5,1\" (x,y,width,height,mag)"},
        {{{"tile", "1,2"}}, 3, "could not parse tile : \"1,2\" (level,row,column)"},
        {{{"tile", "32,0,0"}},
         50015,
         "scene magnification out of range: tile level 32 (from 2^-31 to 1024)"},
        // Levels, rows and columns count from 0.
        {{{"tile", "-11,0,0"}},
         3,
         "could not parse tile : \"-11,0,0\" (level,row,column, each a whole number from 0)"},
        {{{"tile", "0,-1,0"}},
         3,
         "could not parse tile : \"0,-1,0\" (level,row,column, each a whole number from 0)"},
        {{{"tile", json::array({0, 0, -2})}},
         3,
         "could not parse tile : [0,0,-2] (level,row,column, each a whole number from 0)"},
        {{{"tile", "0,0,4194304"}}, 50115, "integer overflow"},
        {{{"mag", 0}}, 50015, "scene magnification out of range: mag 0 (from 2^-31 to 1024)"},
        {{{"mag", "nan"}}, 3, "could not parse mag : \"nan\" (a number)"},
        {{{"tile", json::array({1, "2", 3})}},
         3,
         "could not parse tile : [1,\"2\",3] (\"2\" is not a number)"},
        {{{"scene", json::array({0, 0, 1, 1, true})}},
         3,
         "could not parse scene : [0,0,1,1,true] (true is not a number)"},
        {{{"scene", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"mag", "1"}}}},
         3,
         "could not parse scene : {\"height\":1,\"mag\":\"1\",\"width\":1,\"x\":0,\"y\":0} "
         "(\"1\" is not a number)"},
        {{{"scene", "[0,0,1,1"}},
         3,
         "could not parse scene : \"[0,0,1,1\" (not JSON: a syntax error at byte 9)"},
        {{{"mag", "1e999"}}, 3, "could not parse mag : \"1e999\" (a number)"},
    };
    // Every error must come from creating the SceneParams, as createError() never asks for a
    // scene.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values.dump());
        EXPECT_EQ(createError(c.values), std::make_pair(c.status, c.message));
    }
}

// Input is x, y, width, height, but the Rect holds inclusive corners: "1,2,10,20" ends at 1 + 10 -
// 1 = 10 across and 2 + 20 - 1 = 21 down. A list, an object and the text of either must give the
// same rectangle.
TEST(SceneParams, CropRectangles) {
    using Rect = QNIGeomRect<int, true>;
    // The key passed here is the name that appears in the error messages.
    const auto rect = [](const json& v) { return ParameterBag::convertValue<Rect>("crop", v); };
    EXPECT_EQ(rect("1,2,10,20"), (Rect{1, 2, 10, 21}));
    EXPECT_EQ(rect(json::array({1, 2, 10, 20})), (Rect{1, 2, 10, 21}));
    EXPECT_EQ(rect({{"x", 0}, {"y", 0}, {"width", 3}, {"height", 4}}), (Rect{0, 0, 2, 3}));
    EXPECT_EQ(rect(R"({"x": 0, "y": 0, "width": 3, "height": 4})"), (Rect{0, 0, 2, 3}));
    EXPECT_EQ(rect("[1,2,10,20]"), (Rect{1, 2, 10, 21}));
    try {
        rect({{"x", 0}, {"y", 0}, {"width", 3}});
        ADD_FAILURE();
    } catch (const Error& e) {
        // A missing member is reported by its own name, after the key and a dot.
        EXPECT_STREQ(e.what(), "could not parse crop.height : {\"width\":3,\"x\":0,\"y\":0}");
    }
    try {
        rect("1,2,10,20,5");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(),
                     "could not parse crop : \"1,2,10,20,5\" (x,y,width,height; \",5\" is "
                     "left over)");
    }
    // A side of 0 is refused where the key is read, before any image is opened.
    for (const json& empty : {json("40,30,0,0"), json::array({0, 0, 5, 0}),
                              json({{"x", 0}, {"y", 0}, {"width", -3}, {"height", 4}})}) {
        try {
            rect(empty);
            ADD_FAILURE() << empty.dump();
        } catch (const Error& e) {
            // An inclusive rectangle has at least one pixel on each side, so a width or height of
            // 0 or less has no corners to stand for it.
            EXPECT_EQ(e.what(), "could not parse crop : " + empty.dump() +
                                    " (x,y,width,height with a width and a height of 1 or more)");
        }
    }
    try {
        // The right edge would be 2147483000 + 1000 - 1 = 2147483999, above the largest int,
        // 2147483647. It has to be reported as an overflow and must not wrap to a negative edge.
        rect("2147483000,0,1000,1");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.error(), 50115);
    }
}

}  // namespace sceneparamstest
