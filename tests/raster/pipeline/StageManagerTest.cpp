/*
 * Checks that a stage manager may override just one form of a paired method, either the one
 * returning its result or the one returning a status and filling an argument, and that the base
 * class derives the other. Small managers override one form, the other form or neither, and the
 * tests then call both. Stages and image properties come back with a reference the caller must
 * give up, through adopt() or release().
 */
#include <gtest/gtest.h>

#include "PipelineTestSupport.h"
#include "QNIImageStageManager.h"
#include "QNIImageStageManager2.h"
#include "RC.h"

namespace stagemanagertest {

using namespace Quenlo;
using namespace Quenlo::test;

namespace {

// Serves image i as a reader i + 1 pixels wide; fails for indexes past its count.
class TwoArgumentManager : public QNIImageStageManager {
public:
    TwoArgumentManager() { setNumImages(3); }
    using QNIImageStageManager::createImageStage;
    // The stage is nulled before the range check, so a failed call can't leave a stale pointer
    // behind.
    QNStatus createImageStage(uint32_t index, QNIImageStage*& stage) override {
        stage = nullptr;
        if (index >= getNumImages()) return QN_STS_BAD_PARAMETER;
        stage = makeReader(index + 1, 1, QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8);
        return QN_STS_SUCCESS;
    }
};

// Has no range check and no image count, unlike the manager above, so it is asked only for small
// indexes.
class OneArgumentManager : public QNIImageStageManager {
public:
    using QNIImageStageManager::createImageStage;
    QNIImageStage* createImageStage(uint32_t index) override {
        return makeReader(index + 1, 1, QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8);
    }
};

// Overrides nothing, which leaves the base class defaults to answer every call.
class InvalidManager : public QNIImageStageManager2 {};

// Overrides the status form for image names but the returning form for support files, so both
// directions of derivation are covered. The using lines keep the inherited overloads visible,
// since an override hides the others of its name.
class NamingManager : public QNIImageStageManager2 {
public:
    using QNIImageStageManager2::getImageName;
    using QNIImageStageManager2::getSupportFileBaseName;
    QNStatus getImageName(uint32_t index, QNFileSpec& name) override {
        name = QNFileSpec("tiles", std::to_string(index).c_str());
        return QN_STS_SUCCESS;
    }
    QNFileSpec getSupportFileBaseName(uint32_t index) override {
        return QNFileSpec("side", std::to_string(index).c_str());
    }
};

}  // namespace

TEST(ImageStageManager, CountsImages) {
    RC<InvalidManager> m = adopt(new InvalidManager());
    EXPECT_EQ(m->getNumImages(), 0u);
    m->setNumImages(5);
    EXPECT_EQ(m->getNumImages(), 5u);
    // A non-null start value that is never dereferenced; finding null afterwards proves that the
    // call wrote it.
    QNIImageStage* overview = reinterpret_cast<QNIImageStage*>(m.get());
    EXPECT_EQ(m->createOverviewImageStage(overview), QN_STS_SUCCESS);
    EXPECT_EQ(overview, nullptr);
}

TEST(ImageStageManager, EitherFormServesTheOther) {
    RC<TwoArgumentManager> two = adopt(new TwoArgumentManager());
    RC<OneArgumentManager> one = adopt(new OneArgumentManager());
    // Calls go through the base type, where both overloads are visible. The casts give the two
    // list elements the same type, as the braced list requires.
    for (QNIImageStageManager* m :
         {static_cast<QNIImageStageManager*>(two.get()), static_cast<QNIImageStageManager*>(one)}) {
        RC<QNIImageStage> stage = adopt(m->createImageStage(1));
        ASSERT_NE(stage.get(), nullptr);
        EXPECT_EQ(stage->getWidth(), 2u);

        QNIImageStage* created = nullptr;
        ASSERT_EQ(m->createImageStage(2, created), QN_STS_SUCCESS);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(created->getWidth(), 3u);
        created->release();

        // Neither manager overrides createImageProps, so the base class must get the properties by
        // way of the stage: index 0 gives width 1.
        QNIImage* props = nullptr;
        ASSERT_EQ(m->createImageProps(0, props), QN_STS_SUCCESS);
        ASSERT_NE(props, nullptr);
        EXPECT_EQ(props->getWidth(), 1u);
        props->release();
    }
    // A failing two-argument form gives null from the other.
    EXPECT_EQ(two->createImageStage(7), nullptr);
    QNIImage* props = reinterpret_cast<QNIImage*>(two.get());
    // Index 7 is past the count of 3, and the override's own status comes through unchanged.
    EXPECT_EQ(two->createImageProps(7, props), QN_STS_BAD_PARAMETER);
    EXPECT_EQ(props, nullptr);
}

TEST(ImageStageManager, OverridingNeitherFormFailsInsteadOfRecursing) {
    RC<InvalidManager> m = adopt(new InvalidManager());
    // Puts index 0 within the count, so the failures below can't be blamed on the range.
    m->setNumImages(1);
    QNIImageStage* stage = reinterpret_cast<QNIImageStage*>(m.get());
    EXPECT_EQ(m->createImageStage(0, stage), QN_STS_FAILURE);
    EXPECT_EQ(stage, nullptr);
    EXPECT_EQ(m->createImageStage(0), nullptr);
    // Unlike the stage pointer, the name argument keeps its old value when the call isn't
    // implemented.
    QNFileSpec name("untouched");
    EXPECT_EQ(m->getImageName(0, name), QN_STS_NOT_IMPLEMENTED);
    EXPECT_STREQ(name.utf8(), "untouched");
    EXPECT_EQ(m->getImageName(0).utf8(), nullptr);
    EXPECT_EQ(m->getSupportFileBaseName(0, name), QN_STS_NOT_IMPLEMENTED);
    EXPECT_EQ(m->getSupportFileBaseName(0).utf8(), nullptr);
}

TEST(ImageStageManager2, NamePairsServeEachOther) {
    RC<NamingManager> m = adopt(new NamingManager());
    // Through this reference the calls use the forms NamingManager leaves alone, and these reach
    // its overrides by virtual dispatch.
    QNIImageStageManager2& base = *m;
    EXPECT_STREQ(base.getImageName(4).utf8(), "tiles/4");
    QNFileSpec name;
    ASSERT_EQ(base.getSupportFileBaseName(2, name), QN_STS_SUCCESS);
    EXPECT_STREQ(name.utf8(), "side/2");
}

}  // namespace stagemanagertest
