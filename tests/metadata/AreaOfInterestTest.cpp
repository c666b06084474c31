/*
 * Checks that areas of interest written through QNIMetadataEditor become IMAGE::AOI records in a
 * QNIMetadataDatabase and read back with the same meaning. The tests bind an editor to a database
 * of their own, set or add an area, then look at it as raw records, through get_roi, or both.
 * Further cases spoil single records, crop areas to a scene and list the indices in use. The
 * database is declared before its editor because the editor is built on it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIMetadataRecord.h"
#include "QNIScene.h"

namespace areaofinteresttest {

using namespace Quenlo;

namespace {

using Method = QNIMetadataAcc::ROIEncodingMethod;

// The weight starts at -1 so that a call that leaves it alone can be told from one that sets 0,
// which is the expected value for methods without a weight. The status has no initial value and
// relies on readScene to set it.
struct Read {
    QNStatus status;
    QNIScene scene;
    Method method = QNIMetadataAcc::ROI_UNKNOWN;
    double weight = -1;
};

// A layer of -1 on entry keeps the overlay layer from being read, and null is passed for the texts
// the tests do not want. The status is returned, not asserted, because some callers expect a
// failure.
Read readScene(const QNIMetadataAcc& acc, unsigned short index) {
    Read r;
    int layer = -1;
    r.status =
        acc.get_roi(index, r.scene, r.method, r.weight, nullptr, layer, nullptr, nullptr, nullptr);
    return r;
}

// Null stands for a failed read; EXPECT_STREQ reports that as a mismatch, so a missing record does
// not crash the test.
const char* text(const QNIMetadataAcc& acc, const char* name) {
    const char* value = nullptr;
    return acc.get_string(name, value) == 0 ? value : nullptr;
}

}  // namespace

TEST(AreaOfInterest, SceneRoundTripAndAdd) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    const QNIScene scene(10, 20, 100, 50, 1);
    // 99 can't be the first index, so the 0 checked below shows that add_roi wrote it.
    unsigned short index = 99;
    ASSERT_EQ(ed.add_roi(index, scene, QNIMetadataAcc::ROI_WEIGHT, 2.5, nullptr, -1, "first",
                         nullptr, nullptr),
              0u);
    EXPECT_EQ(index, 0);
    const double* x = nullptr;
    unsigned n = 0;
    ASSERT_EQ(ed.get_double("IMAGE::AOI::0::REGION::X", x, n), 0u);
    ASSERT_EQ(n, 4u);
    // The corners are inclusive pixel positions: a start of 10 and a width of 100 end at 10 + 100
    // - 1 = 109. The four corners alternate between the left and the right column.
    EXPECT_EQ(std::vector<double>(x, x + 4), (std::vector<double>{10, 109, 10, 109}));
    EXPECT_STREQ(text(ed, "IMAGE::AOI::0::METHOD"), "weight");
    EXPECT_STREQ(text(ed, "IMAGE::AOI::0::NAME"), "first");

    const Read r = readScene(ed, 0);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.scene, scene);
    EXPECT_EQ(r.method, QNIMetadataAcc::ROI_WEIGHT);
    EXPECT_EQ(r.weight, 2.5);

    // The weight of 7 is dropped because the method is a shift: no WEIGHT record is stored, and
    // reading gives 0, neither the 7 nor the -1 that readScene starts with.
    ASSERT_EQ(ed.add_roi(index, QNIScene(0, 0, 8, 8, 0.5), QNIMetadataAcc::ROI_SHIFT_INNER, 7,
                         nullptr, -1, nullptr, nullptr, nullptr),
              0u);
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(db.has("IMAGE::AOI::1::WEIGHT"));
    EXPECT_EQ(readScene(ed, 1).weight, 0);
    EXPECT_EQ(readScene(ed, 1).scene.getMag(), 0.5);

    // A polygon that is no rectangle reads as its bounding box and still occupies its index.
    const double px[5] = {5, 15, 25, 15, 5}, py[5] = {5, 0, 5, 30, 5};
    ASSERT_EQ(ed.set_roi(2, px, py, 5, 1, QNIMetadataAcc::ROI_SHIFT_OUTER, 0, nullptr, -1, nullptr,
                         nullptr, nullptr),
              0u);
    // The nonzero status comes with a usable scene, so it can't be treated as a plain failure. The
    // points span 5 to 25 and 0 to 30, both ends included, which gives 21 columns and 31 rows.
    const Read poly = readScene(ed, 2);
    EXPECT_EQ(poly.status, 50112u);
    EXPECT_EQ(poly.scene, QNIScene(5, 0, 21, 31, 1));
    // An area placed by set_roi counts too: with indices 0, 1 and 2 taken, the next one added gets
    // 3.
    ASSERT_EQ(ed.add_roi(index, scene, QNIMetadataAcc::ROI_WEIGHT, 1, nullptr, -1, nullptr, nullptr,
                         nullptr),
              0u);
    EXPECT_EQ(index, 3);

    // An area without points is refused, and the refusal must leave no X record behind.
    EXPECT_EQ(ed.set_roi(4, px, py, 0, 1, QNIMetadataAcc::ROI_WEIGHT, 0, nullptr, -1, nullptr,
                         nullptr, nullptr),
              1u);
    EXPECT_FALSE(db.has("IMAGE::AOI::4::REGION::X"));
}

TEST(AreaOfInterest, MethodsAndOptionalRecords) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    const double x[1] = {3}, y[1] = {4};
    // The number of a method without a name survives in the stored text, but get_roi turns that
    // text into ROI_UNKNOWN, and the weight comes back as 0.
    ASSERT_EQ(ed.set_roi(0, x, y, 1, 1, static_cast<Method>(7), 0, "overlay.shp", 2, "n", "c", "u"),
              0u);
    EXPECT_STREQ(text(ed, "IMAGE::AOI::0::METHOD"), "unknown 7");
    int32_t storedLayer = 0;
    ASSERT_EQ(ed.get_sint32("IMAGE::AOI::0::REGION::VECTOROVERLAY_LAYER", storedLayer), 0u);
    EXPECT_EQ(storedLayer, 2);

    const double* px = nullptr;
    const double* py = nullptr;
    unsigned count = 0;
    double mag = 0, weight = -1;
    Method method = QNIMetadataAcc::ROI_WEIGHT;
    const char* overlay = nullptr;
    const char* name = nullptr;
    const char* comment = nullptr;
    const char* url = nullptr;
    // Any start value but -1 would do here: it asks get_roi for the layer, which replaces the 0
    // with the stored 2.
    int layer = 0;
    ASSERT_EQ(
        ed.get_roi(0, px, py, count, mag, method, weight, &overlay, layer, &name, &comment, &url),
        0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(py[0], 4);
    EXPECT_EQ(method, QNIMetadataAcc::ROI_UNKNOWN);
    EXPECT_EQ(weight, 0);
    EXPECT_STREQ(overlay, "overlay.shp");
    EXPECT_EQ(layer, 2);
    EXPECT_STREQ(name, "n");
    EXPECT_STREQ(url, "u");
    // A layer of -1 on entry is not read.
    layer = -1;
    ASSERT_EQ(ed.get_roi(0, px, py, count, mag, method, weight, &overlay, layer, nullptr, nullptr,
                         nullptr),
              0u);
    EXPECT_EQ(layer, -1);

    // An empty text removes its record, a null one leaves it.
    ASSERT_EQ(
        ed.set_roi(0, x, y, 1, 1, QNIMetadataAcc::ROI_WEIGHT, 3, nullptr, -1, "", nullptr, nullptr),
        0u);
    EXPECT_FALSE(db.has("IMAGE::AOI::0::NAME"));
    EXPECT_TRUE(db.has("IMAGE::AOI::0::COMMENT"));
    EXPECT_TRUE(db.has("IMAGE::AOI::0::REGION::VECTOROVERLAY"));
}

TEST(AreaOfInterest, MalformedRecords) {
    const double two[2] = {1, 2};
    const float twoFloats[2] = {1, 2};
    const uint32_t dims[2] = {1, 2};
    struct Case {
        const char* what;
        QNIMetadataRecord bad;
        // 50021 goes with a wrong value type, 50029 with a wrong shape or number of values.
        QNStatus status;
    } cases[] = {
        {"float X", {"IMAGE::AOI::0::REGION::X", QNI_METADATA_FLOAT32, twoFloats, 2u}, 50021},
        {"2-D Y", {"IMAGE::AOI::0::REGION::Y", QNI_METADATA_FLOAT64, two, 2u, dims}, 50029},
        {"vector method", {"IMAGE::AOI::0::METHOD", QNI_METADATA_FLOAT64, two, 1u}, 50021},
        {"vector magnification",
         {"IMAGE::AOI::0::MAGNIFICATION", QNI_METADATA_FLOAT64, two, 2u},
         50029},
    };
    // Each case starts from a valid area in a fresh database and replaces one record, so the
    // status can only come from that record.
    for (const Case& c : cases) {
        QNIMetadataDatabase db;
        QNIMetadataEditor ed(db);
        ASSERT_EQ(ed.set_roi(0, QNIScene(0, 0, 4, 4, 1), QNIMetadataAcc::ROI_WEIGHT, 1, nullptr, -1,
                             nullptr, nullptr, nullptr),
                  0u);
        ASSERT_EQ(db.replace(c.bad), 0u);
        EXPECT_EQ(readScene(ed, 0).status, c.status) << c.what;
    }

    // X and Y of different lengths are read with the shorter one.
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    const double x[3] = {1, 2, 3};
    ASSERT_EQ(ed.set_roi(0, x, x, 3, 1, QNIMetadataAcc::ROI_WEIGHT, 1, nullptr, -1, nullptr,
                         nullptr, nullptr),
              0u);
    ASSERT_EQ(ed.set_double("IMAGE::AOI::0::REGION::X", x, 1), 0u);
    // One X value against three Y values leaves the single point (1, 1), and a single point is one
    // pixel wide and high because both edges are included.
    EXPECT_EQ(readScene(ed, 0).scene, QNIScene(1, 1, 1, 1, 1));
    // With no X value no point is left, which is an error and not an empty scene.
    ASSERT_EQ(ed.set_double("IMAGE::AOI::0::REGION::X", x, 0), 0u);
    EXPECT_EQ(readScene(ed, 0).status, 50029u);
}

TEST(AreaOfInterest, CropClipsAndMovesToTheScene) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    // The scene covers 100 to 199 both ways. X 50 is clipped to 100 and 250 to 199, then 100 is
    // subtracted, giving 0 and 99. Y 150 and 120 lie inside and only move, to 50 and 20.
    const double x[2] = {50, 250}, y[2] = {150, 120};
    ASSERT_EQ(
        ed.set_roi(0, x, y, 2, 1, QNIMetadataAcc::ROI_WEIGHT, 4, "ov", 3, "name", nullptr, nullptr),
        0u);
    ASSERT_EQ(ed.crop_roi(QNIScene(100, 100, 100, 100, 1)), 0u);
    const double* px = nullptr;
    const double* py = nullptr;
    unsigned n = 0;
    ASSERT_EQ(ed.get_double("IMAGE::AOI::0::REGION::X", px, n), 0u);
    ASSERT_EQ(ed.get_double("IMAGE::AOI::0::REGION::Y", py, n), 0u);
    EXPECT_EQ(std::vector<double>(px, px + 2), (std::vector<double>{0, 99}));
    EXPECT_EQ(std::vector<double>(py, py + 2), (std::vector<double>{50, 20}));
    // Cropping rewrites the coordinates and must leave the name, overlay and weight as they were.
    EXPECT_STREQ(text(ed, "IMAGE::AOI::0::NAME"), "name");
    EXPECT_STREQ(text(ed, "IMAGE::AOI::0::REGION::VECTOROVERLAY"), "ov");
    EXPECT_EQ(readScene(ed, 0).weight, 4);

    // Within the columns but below the first row: only the rows change.
    QNIMetadataDatabase db2;
    QNIMetadataEditor ed2(db2);
    const double x2[1] = {5}, y2[1] = {500};
    ASSERT_EQ(ed2.set_roi(0, x2, y2, 1, 1, QNIMetadataAcc::ROI_SHIFT_INNER, 0, nullptr, -1, nullptr,
                          nullptr, nullptr),
              0u);
    // An area wholly outside the scene is kept at its edge, not removed: 500 becomes the last row,
    // 99.
    ASSERT_EQ(ed2.crop_roi(QNIScene(0, 0, 10, 100, 1)), 0u);
    ASSERT_EQ(ed2.get_double("IMAGE::AOI::0::REGION::X", px, n), 0u);
    ASSERT_EQ(ed2.get_double("IMAGE::AOI::0::REGION::Y", py, n), 0u);
    EXPECT_EQ(px[0], 5);
    EXPECT_EQ(py[0], 99);

    // A database without areas is no error for a crop.
    QNIMetadataDatabase none;
    EXPECT_EQ(QNIMetadataEditor(none).crop_roi(QNIScene(0, 0, 1, 1, 1)), 0u);
}

TEST(AreaOfInterest, Indices) {
    struct Case {
        std::vector<const char*> names;
        // Indices are expected in order of first appearance and once each, so 2, 0, 2 gives 2, 0.
        // A name that ends before its number counts as area 0.
        std::vector<unsigned short> indices;
    } cases[] = {
        {{}, {}},
        {{"IMAGE::WIDTH"}, {}},
        {{"IMAGE::AOI::2::METHOD", "IMAGE::AOI::0::METHOD", "IMAGE::AOI::2::NAME"}, {2, 0}},
        {{"IMAGE::AOI::", "IMAGE::AOI::5::X"}, {0, 5}},
        // Negative and out-of-range numbers name no area; a huge one cannot size the flags.
        {{"IMAGE::AOI::-3::X", "IMAGE::AOI::4294967297::X", "IMAGE::AOI::99999999999999999999::X",
          "IMAGE::AOI::65535::X"},
         {65535}},
    };
    for (const Case& c : cases) {
        QNIMetadataDatabase db;
        QNIMetadataEditor ed(db);
        for (const char* name : c.names) ASSERT_EQ(ed.set_double(name, 1.0), 0u);
        // The pointer and the count start with wrong values, so the null and zero expected for an
        // empty result must have been written by the call.
        unsigned short* indices = reinterpret_cast<unsigned short*>(1);
        unsigned count = 99;
        ASSERT_EQ(ed.get_roi_indices(indices, count), 0u);
        // The caller owns the array and frees it with delete[]. Taking it over after the status
        // check keeps a failed call from leading to a delete of the made-up pointer.
        std::unique_ptr<unsigned short[]> owned(indices);
        ASSERT_EQ(count, c.indices.size());
        if (c.indices.empty()) {
            EXPECT_EQ(indices, nullptr);
        } else {
            EXPECT_EQ(std::vector<unsigned short>(indices, indices + count), c.indices);
        }
    }
}

}  // namespace areaofinteresttest
