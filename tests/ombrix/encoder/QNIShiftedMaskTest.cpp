/*
 * Checks a mask source that wraps another one and forwards its queries with a moved and rescaled
 * scene. A recording inner source logs the scenes it is asked for, so the tests can compare them
 * with the expected shift. Bounding boxes also travel back and have the shift undone, while name,
 * layer and error statuses pass through unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QNIMask.h"
#include "QNIScene.h"
#include "QNIShiftedMask.h"

namespace Quenlo {
namespace {

// Records the scenes asked; its box of a scene is the scene moved by (+1, +2).
class RecordingMask : public QNIMaskSource {
public:
    static RecordingMask* create() { return new RecordingMask(); }
    QNStatus getMask(const QNIScene& scene, QNIMask&) override {
        asked.push_back(scene);
        return status;
    }
    QNStatus getArea(const QNIScene& scene, double& area) override {
        asked.push_back(scene);
        area = 7.0;
        return status;
    }
    QNStatus getBBoxScene(const QNIScene& scene, QNIScene& box) const override {
        asked.push_back(scene);
        box = QNIScene(scene.getX() + 1, scene.getY() + 2, 10, 20, scene.getMag());
        return status;
    }
    const char* getName() const override { return "inner"; }
    int32_t getLayer() const override { return 5; }

    // Mutable because getBBoxScene() is const and still has to log its scene.
    mutable std::vector<QNIScene> asked;
    QNStatus status = QN_STS_SUCCESS;
};

// Keeps the references from both create() calls until the end of the test, so inner can still be
// read, or given a failing status, after init().
struct Shifted {
    Shifted(double dx, double dy, double scale) : inner(RecordingMask::create()) {
        mask = QNIShiftedMask::create();
        EXPECT_EQ(mask->init(inner, dx, dy, scale), QN_STS_SUCCESS);
    }
    ~Shifted() {
        mask->release();
        inner->release();
    }
    RecordingMask* inner;
    QNIShiftedMask* mask;
};

// The inner magnification is mag * scale, and the shift is measured at that magnification: x + dx
// * mag * scale. Row two gives 1 + 10 * 1.0 * 2 = 21 and 1 + 4 * 1.0 * 2 = 9. Width and height are
// not scaled.
TEST(QNIShiftedMask, AsksTheInnerSourceAtTheShiftedScene) {
    struct Case {
        double dx, dy, scale;
        QNIScene scene, expected;
    } cases[] = {
        {10, 0, 1, {0, 0, 100, 100, 0.5}, {5, 0, 100, 100, 0.5}},
        {10, 4, 2, {1, 1, 50, 60, 1.0}, {21, 9, 50, 60, 2.0}},
        {0, 0, 1, {3, 4, 5, 6, 1.0}, {3, 4, 5, 6, 1.0}},
    };
    for (const Case& c : cases) {
        Shifted s(c.dx, c.dy, c.scale);
        QNIMask m;
        double area = 0;
        EXPECT_EQ(s.mask->getMask(c.scene, m), QN_STS_SUCCESS);
        EXPECT_EQ(s.mask->getArea(c.scene, area), QN_STS_SUCCESS);
        EXPECT_EQ(area, 7.0);
        ASSERT_EQ(s.inner->asked.size(), 2u);
        for (const QNIScene& asked : s.inner->asked) EXPECT_TRUE(asked == c.expected);
    }
}

// On the way back the shift of 10 * 0.5 = 5 is subtracted from the inner box, whose size stays as
// it is.
TEST(QNIShiftedMask, BoundingSceneIsShiftedBackIntoTheCallersFrame) {
    Shifted s(10, 0, 1);
    QNIScene box;
    ASSERT_EQ(s.mask->getBBoxScene(QNIScene(0, 0, 100, 100, 0.5), box), QN_STS_SUCCESS);
    ASSERT_EQ(s.inner->asked.size(), 1u);
    EXPECT_TRUE(s.inner->asked[0] == QNIScene(5, 0, 100, 100, 0.5));
    // The inner box (6, 2) of its frame lies at (1, 2) in the shifted source's frame.
    EXPECT_TRUE(box == QNIScene(1, 2, 10, 20, 0.5));
    EXPECT_EQ(std::string(s.mask->getName()), "inner");
    EXPECT_EQ(s.mask->getLayer(), 5);
}

TEST(QNIShiftedMask, InnerFailuresAndAMissingSourceAreReported) {
    Shifted s(1, 1, 1);
    s.inner->status = 77;
    QNIMask m;
    double area;
    QNIScene box;
    EXPECT_EQ(s.mask->getMask(QNIScene(0, 0, 4, 4, 1), m), 77u);
    EXPECT_EQ(s.mask->getArea(QNIScene(0, 0, 4, 4, 1), area), 77u);
    EXPECT_EQ(s.mask->getBBoxScene(QNIScene(0, 0, 4, 4, 1), box), 77u);

    // Without init() there is no inner source, so a query must return an error and the name is
    // null.
    QNIShiftedMask* empty = QNIShiftedMask::create();
    EXPECT_NE(empty->getMask(QNIScene(0, 0, 4, 4, 1), m), QN_STS_SUCCESS);
    EXPECT_EQ(empty->getName(), nullptr);
    empty->release();
}

}  // namespace
}  // namespace Quenlo
