/*
 * Checks how a navigator places, moves, zooms and clips a scene over an image, and which status
 * comes back when the result doesn't fit. Each test builds a navigator on a small grayscale
 * reader, 1000 by 800 pixels with magnifications from 0.125 to 1 unless told otherwise. Scenes are
 * given as column, row, width, height and magnification. Within a test the navigator keeps its
 * scene from call to call, so the order of the steps matters.
 */
#include <gtest/gtest.h>

#include "PipelineTestSupport.h"
#include "QNICoreStatus.h"
#include "QNIGeoCoord.h"
#include "QNINavigator.h"
#include "RC.h"

namespace navigatortest {

using namespace Quenlo;
using namespace Quenlo::test;

namespace {

// Owns the reader a navigator works on, so it must be declared before the navigator. The RC takes
// its own reference, and release() then drops the one from creation, leaving the RC as sole owner.
struct Image {
    explicit Image(double minMag = 0.125, double maxMag = 1.0, uint32_t w = 1000, uint32_t h = 800)
        : reader(makeReader(w, h, QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, true, nullptr,
                            minMag, maxMag)) {
        reader->release();
    }
    RC<TestReader> reader;
};

}  // namespace

TEST(Navigator, StrictStyleKeepsTheRejectedScene) {
    Image image;
    QNINavigator nav(*image.reader);
    EXPECT_EQ(nav.getScene(), QNIScene(0, 0, 1000, 800, 1));
    EXPECT_TRUE(nav.isSceneValid());
    // Zooming leaves width and height alone: at 0.5 the image is only 500 by 400, so a 1000 by 800
    // scene no longer fits. The scene is stored despite the error.
    EXPECT_EQ(nav.zoomBy(0.5, QNINavigator::Strict), QN_STS_INVALID_SCENE);
    EXPECT_EQ(nav.getScene(), QNIScene(0, 0, 1000, 800, 0.5));
    EXPECT_EQ(nav.setScene(QNIScene(0, 0, 500, 400, 0.5), QNINavigator::Strict), QN_STS_SUCCESS);
    EXPECT_EQ(nav.zoomTo(2, QNINavigator::Strict), QN_STS_INVALID_SCENE);  // beyond the maximum
    // AsSet reports success even for column -1; only isSceneValid() reveals the problem.
    EXPECT_EQ(nav.moveTo(-1, 0, QNINavigator::AsSet), QN_STS_SUCCESS);
    EXPECT_FALSE(nav.isSceneValid());
    EXPECT_EQ(nav.setScene(QNIScene(0, 0, 1, 1, 1), QNINavigator::Style(7)), 2u);
    EXPECT_EQ(nav.getScene(), QNIScene(0, 0, 1, 1, 1));
}

TEST(Navigator, ClipStyle) {
    Image image;
    QNINavigator nav(*image.reader);
    // Columns -10 to 989 are cut to 0 to 989, which leaves a width of 990.
    EXPECT_EQ(nav.moveBy(-10, 0, QNINavigator::Clip), QN_STS_SUCCESS);
    EXPECT_EQ(nav.getScene(), QNIScene(0, 0, 990, 800, 1));
    // Nothing overlaps the image at column 2000, so the moved scene stays unclipped.
    EXPECT_EQ(nav.moveBy(2000, 0, QNINavigator::Clip), QN_STS_INVALID_SCENE);
    EXPECT_EQ(nav.getScene(), QNIScene(2000, 0, 990, 800, 1));
    // Touching along an edge leaves no width.
    QNINavigator edge(*image.reader, QNIScene(0, 0, 10, 10, 1));
    EXPECT_FALSE(edge.clipToScene(QNIScene(10, 0, 5, 5, 1)));
    EXPECT_EQ(edge.getScene(), QNIScene(0, 0, 10, 10, 1));
    // Rows -3 to 4 meet rows 0 to 9 in 0 to 4. The argument's magnification of 2 neither scales
    // the result nor replaces the scene's own.
    EXPECT_TRUE(edge.clipToScene(QNIScene(5, -3, 100, 8, 2)));
    EXPECT_EQ(edge.getScene(), QNIScene(5, 0, 5, 5, 1));
    // Dimensions that cannot be had: the clip fails.
    EXPECT_EQ(nav.setScene(QNIScene(0, 0, 10, 10, 4), QNINavigator::Clip), QN_STS_INVALID_SCENE);
}

TEST(Navigator, PlacingScenes) {
    Image image;
    QNINavigator nav(*image.reader);
    // The lower right pixel is included: 19 - 10 + 1 = 10 columns.
    nav.setSceneAsULLR(10, 20, 19, 39, 1);
    EXPECT_EQ(nav.getScene(), QNIScene(10, 20, 10, 20, 1));
    nav.setSceneAsCWH(50, 50, 10, 20, 1);
    EXPECT_EQ(nav.getScene(), QNIScene(45, 40, 10, 20, 1));
    // Each value is rounded on its own, halves upward: 10.5 becomes 11 and 1.49 becomes 1.
    nav.setSceneAsULWH(0.5, 1.49, 10.5, 3.5, 1);
    nav.roundScene();
    EXPECT_EQ(nav.getScene(), QNIScene(1, 1, 11, 4, 1));
    ASSERT_EQ(nav.setSceneToIcon(), QN_STS_SUCCESS);
    EXPECT_EQ(nav.getScene(), QNIScene(0, 0, 125, 100, 0.125));
    nav.setSceneToFull();
    EXPECT_EQ(nav.getScene(), QNIScene(0, 0, 1000, 800, 1));
}

TEST(Navigator, PlacingByMapCoordinates) {
    Image image;
    image.reader->overrideGeoCoord(QNIGeoCoord(1000, 2000, 2, -2, 0, 0, nullptr));
    QNINavigator nav(*image.reader);
    // Column (1100 - 1000) / 2 = 50 at full size, times 0.5 gives 25; the width is 100 / 2 * 0.5 =
    // 25.
    ASSERT_EQ(nav.setSceneAsGeoULWH(1100, 1900, 100, 40, 0.5), QN_STS_SUCCESS);
    EXPECT_EQ(nav.getScene(), QNIScene(25, 25, 25, 10, 0.5));
    ASSERT_EQ(nav.setSceneAsGeoCWH(1100, 1900, 100, 40, 1), QN_STS_SUCCESS);
    EXPECT_EQ(nav.getScene(), QNIScene(25, 40, 50, 20, 1));
    ASSERT_EQ(nav.setSceneAsGeoULLR(1000, 2000, 1020, 1980, 1), QN_STS_SUCCESS);
    EXPECT_EQ(nav.getScene(), QNIScene(0, 0, 11, 11, 1));
    EXPECT_EQ(nav.getGeoCoord(), QNIGeoCoord(1000, 2000, 2, -2, 0, 0, nullptr));

    // A pixel size of zero can't be divided by, so placing fails and the previous scene survives.
    image.reader->overrideGeoCoord(QNIGeoCoord(0, 0, 0, 0, 0, 0, nullptr));
    EXPECT_EQ(nav.setSceneAsGeoULWH(1, 1, 1, 1, 1), QN_STS_FAILURE);
    EXPECT_EQ(nav.getScene(), QNIScene(0, 0, 11, 11, 1));
}

TEST(Navigator, BestFit) {
    struct Case {
        double minMag, maxMag, maxWidth, maxHeight;
        QNStatus status;
        QNIScene expected;
    };
    // Magnifications are tried from the maximum down by halves. With a limit of 100 by 50, even
    // 0.125 gives 125 by 100, and the next half is below the minimum.
    const Case cases[] = {
        {0.125, 1, 640, 480, QN_STS_SUCCESS, QNIScene(0, 0, 500, 400, 0.5)},
        {0.125, 1, 640, 400, QN_STS_SUCCESS, QNIScene(0, 0, 250, 200, 0.25)},  // height < limit
        {0.125, 1, 2000, 2000, QN_STS_SUCCESS, QNIScene(0, 0, 1000, 800, 1)},
        {0.125, 4, 5000, 5000, QN_STS_SUCCESS, QNIScene(0, 0, 4000, 3200, 4)},
        {0.125, 1, 100, 50, QN_STS_FAILURE, QNIScene()},
        // No lower limit and no height that fits: halving ends, it never loops.
        {0, 1, 100, 0, QN_STS_FAILURE, QNIScene()},
    };
    for (const Case& c : cases) {
        Image image(c.minMag, c.maxMag);
        const QNINavigator nav(*image.reader);
        QNIScene out;
        EXPECT_EQ(nav.bestFit(c.maxWidth, c.maxHeight, out), c.status) << c.maxWidth;
        EXPECT_EQ(out, c.expected) << c.maxWidth;
        EXPECT_EQ(nav.getScene(), QNIScene(0, 0, 1000, 800, 1));
    }
}

}  // namespace navigatortest
