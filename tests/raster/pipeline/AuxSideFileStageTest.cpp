/*
 * Writes a reader's georeference to an auxiliary XML file beside an image name and loads it into a
 * second reader. No image is created; only its name matters, since .aux.xml is appended to the
 * full name, suffix included.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "PipelineTestSupport.h"
#include "QNIESRIMetadata.h"
#include "QNIGeoCoord.h"
#include "RC.h"

namespace auxsidefilestagetest {

using namespace Quenlo;
using namespace Quenlo::test;

// The side-file operations over a real stage: written from one reader, read into another.
TEST(AuxSideFileStage, RoundTripsTheGeoCoordThroughARealStage) {
    char pattern[] = "/tmp/qn_aux_stage_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const QNFileSpec image((dir + "/tile.png").c_str());

    RC<TestReader> source(makeReader(40, 30, QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8));
    // The RC holds its own reference, so this gives up the one that came with creation and leaves
    // the RC as sole owner.
    source->release();
    const QNIGeoCoord geo(1000.5, 2000.5, 0.5, -0.5, 0, 0, nullptr);
    // The override makes the values travel from the stage into the file; the target gets none, so
    // a match must come from the XML.
    ASSERT_EQ(source->overrideGeoCoord(geo), QN_STS_SUCCESS);
    ASSERT_EQ(
        QNIESRIMetadata::writeAuxXmlFile(source.get(), QNIScene(0, 0, 40, 30, 1), image, nullptr),
        QN_STS_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(dir + "/tile.png.aux.xml"));

    RC<TestReader> target(makeReader(40, 30, QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8));
    target->release();
    bool found = false;
    ASSERT_EQ(QNIESRIMetadata::readAuxXmlFile(target.get(), image, found), QN_STS_SUCCESS);
    EXPECT_TRUE(found);
    EXPECT_EQ(target->getGeoCoord(), geo);
    std::filesystem::remove_all(dir);
}

}  // namespace auxsidefilestagetest
