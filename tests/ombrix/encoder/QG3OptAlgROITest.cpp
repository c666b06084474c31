/*
 * Checks how an encoder divides bytes between a region of interest and the rest of an image, how
 * an icon bias shifts low-band coefficients, and when a new support crops the output. The budget
 * tests encode a noise image through the encoder tool, decode the bytes and compare the error
 * inside and outside one rectangle. The later tests skip the tool: they drive the optimization
 * driver and the algorithm it creates on a single constant subblock. RectMask feeds the same kind
 * of rectangle into both paths through the mask interface.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "EncoderTestSupport.h"
#include "EncoderToolTestSupport.h"
#include "QG3CompressionOptions.h"
#include "QG3EncoderTool.h"
#include "QG3ImageInfo.h"
#include "QG3OptAlgROI.h"
#include "QG3OptimizationDriver.h"
#include "QG3Status.h"
#include "QG3SubblockData.h"
#include "QG3SubblockRectLocator.h"
#include "QNIMask.h"
#include "QNIMaskSource.h"
#include "QNIScene.h"

namespace Quenlo::test {
namespace {

using Rect = QNIGeomRect<int, true>;

// A rectangle of the image as a mask.
class RectMask : public QNIMaskSource {
public:
    // A nonzero failure is what getMask returns in place of a mask; area and bounding box still
    // succeed, so a caller meets the error when it asks for the rows.
    explicit RectMask(const Rect& r, QNStatus failure = 0) : m_rect(r), m_failure(failure) {}
    QNStatus getMask(const QNIScene& scene, QNIMask& mask) override {
        if (m_failure) return m_failure;
        const int x = scene.getUpperLeftCol(), y = scene.getUpperLeftRow();
        if (QNStatus s = mask.init(scene.getNumRows())) return s;
        for (int row = m_rect.y0; row <= m_rect.y1; ++row) {
            // Mask rows count from the scene's top, so rectangle rows above or below the scene are
            // skipped. Rectangle rows 32..79 read through a scene starting at row 40 with 16 rows
            // fill mask rows 0..15.
            if (row - y < 0 || row - y >= int(scene.getNumRows())) continue;
            QNIMask::Row* r = QNIMask::Row::alloc(1);
            // Both ends of a run are inclusive and relative to the scene's left column. Columns
            // are not clipped to the scene, so a run may start below zero or end past the last
            // column.
            r->runs()[0] = {m_rect.x0 - x, m_rect.x1 - x};
            mask.setRow(uint32_t(row - y), r);
        }
        return QN_STS_SUCCESS;
    }
    QNStatus getArea(const QNIScene&, double& area) override {
        area = double(m_rect.getWidth()) * m_rect.getHeight();
        return QN_STS_SUCCESS;
    }
    QNStatus getBBoxScene(const QNIScene&, QNIScene& box) const override {
        box = QNIScene(m_rect, 1.0);
        return QN_STS_SUCCESS;
    }
    const char* getName() const override { return "rect"; }
    int32_t getLayer() const override { return 0; }

private:
    Rect m_rect;
    QNStatus m_failure;
};

// PSNR of the decoded file inside and outside a rectangle.
void regionPsnr(NoiseStage& stage, const std::vector<uint8_t>& bytes, const Rect& r, double& inside,
                double& outside) {
    std::vector<std::vector<double>> decoded;
    // ASSERT_EQ needs a function that returns void, which is why both results leave through
    // reference parameters.
    ASSERT_EQ(decodeFile(bytes, decoded), 0);
    double sum[2] = {0, 0};
    size_t n[2] = {0, 0};
    const uint32_t w = stage.getWidth();
    for (uint16_t b = 0; b < decoded.size(); ++b) {
        const std::vector<int32_t> expected = samplesOf(stage, b);
        for (size_t i = 0; i < expected.size(); ++i) {
            const int x = int(i % w), y = int(i / w);
            // Index 0 gathers the inside and 1 the outside, with inclusive bounds. The errors of
            // all bands are pooled into the same two sums.
            const int k = (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1) ? 0 : 1;
            const double d = decoded[b][i] - expected[i];
            sum[k] += d * d;
            ++n[k];
        }
    }
    // The peak is 255, so the figure fits 8-bit samples: a mean squared error of 6.5 gives about
    // 40 dB. An exact match has no finite PSNR and is reported as 1e9, which still compares as
    // better than a lossy result.
    auto psnr = [](double s, size_t count) {
        return s == 0 ? 1e9 : 10 * std::log10(255.0 * 255.0 / (s / double(count)));
    };
    inside = psnr(sum[0], n[0]);
    outside = psnr(sum[1], n[1]);
}

// Budgets in bytes. On the 128x128 images below, 5000 bytes is about 2.4 bits a sample, while 6000
// bytes for the 48x48 region is more than two bytes for each of its 2304 samples.
constexpr int64_t kTarget = 5000;
constexpr int64_t kRegionTarget = 6000;
const Rect kRegion{32, 32, 79, 79};

// Encodes the image once without a region as the baseline, then twice with the same region, given
// first as a rectangle and then as a mask; both forms have to meet the same bounds.
TEST(QG3OptAlgROI, RegionGetsMorePlanesAndTheFileDecodes) {
    StageRef ref(NoiseStage::create(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, 128, 128, 9));
    const Encoded plain = encode(
        ref.stage, [](QG3EncoderTool& t) { t.setTargetFilesize(kTarget, true); }, 1, false);
    ASSERT_EQ(plain.status, 0);
    double plainIn, plainOut;
    regionPsnr(*ref.stage, plain.bytes, kRegion, plainIn, plainOut);

    RectMask* mask = new RectMask(kRegion);
    struct Case {
        const char* name;
        bool useMask;
    };
    for (const Case& c : {Case{"rectangle", false}, Case{"mask", true}}) {
        const Encoded roi = encode(
            ref.stage,
            [&](QG3EncoderTool& t) {
                // The whole-image target comes first, then the region, then the region's own
                // target, which is refused as long as no region exists.
                t.setTargetFilesize(kTarget, true);
                const uint8_t levels = t.getNLev();
                ASSERT_EQ(c.useMask ? t.setROIMask(*mask, 0, levels, 1.0f)
                                    : t.setROISupport(kRegion, 0, levels, 1.0f),
                          0);
                ASSERT_TRUE(t.setROITargetFilesize(kRegionTarget, false));
                ASSERT_NE(t.getROIDriver(), nullptr);
                // The whole-image weights were carried over.
                EXPECT_EQ(t.getROIDriver()->getKWeight(), t.getDriver()->getKWeight());
            },
            1, false);
        ASSERT_EQ(roi.status, 0) << c.name;
        double in, out;
        regionPsnr(*ref.stage, roi.bytes, kRegion, in, out);
        EXPECT_GT(in, out) << c.name;
        // Comparing with the same pixels of the plain file rules out that the region was simply
        // easier to code than its surroundings.
        EXPECT_GT(in, plainIn + 1.0) << c.name;
        // Both budgets together bound the file.
        EXPECT_LE(int64_t(roi.bytes.size()), kTarget + kRegionTarget + 64) << c.name;
        // The region's bytes come on top of the whole-image budget, so the file has to grow and
        // not just shift bytes around.
        EXPECT_GT(roi.bytes.size(), plain.bytes.size()) << c.name;
    }
    mask->release();
}

TEST(QG3OptAlgROI, RegionBudgetBoundsTheRegionsBytes) {
    StageRef ref(NoiseStage::create(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, 128, 128, 3));
    std::vector<size_t> sizes;
    std::vector<double> inside;
    // Only the region's budget differs between the two passes. A larger one has to show up both as
    // a larger file and as a better region, and the larger file must still stay within 5000 + 8000
    // + 64 = 13064 bytes.
    for (int64_t regionTarget : {2000, 8000}) {
        const Encoded roi = encode(
            ref.stage,
            [&](QG3EncoderTool& t) {
                t.setTargetFilesize(kTarget, true);
                ASSERT_EQ(t.setROISupport(kRegion, 0, t.getNLev(), 1.0f), 0);
                ASSERT_TRUE(t.setROITargetFilesize(regionTarget, false));
            },
            1, false);
        ASSERT_EQ(roi.status, 0);
        double in, out;
        regionPsnr(*ref.stage, roi.bytes, kRegion, in, out);
        sizes.push_back(roi.bytes.size());
        inside.push_back(in);
    }
    EXPECT_LT(sizes[0], sizes[1]);
    EXPECT_LT(inside[0], inside[1]);
    EXPECT_LE(int64_t(sizes[1]), kTarget + 8000 + 64);
}

TEST(QG3OptAlgROI, BadRegionSettingsAreRefused) {
    StageRef ref(NoiseStage::create(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, 64, 64, 1));
    QG3EncoderTool tool;
    ASSERT_EQ(tool.initialize(ref.stage, nullptr, nullptr, nullptr, 1), 0);
    // No region yet.
    EXPECT_FALSE(tool.setROITargetFilesize(100, false));
    EXPECT_FALSE(tool.setROITargetQuality(0.5));
    // One group holding band 0. These arguments are well formed, so the refusal below can only
    // come from the absent region, hence a bad context and not a bad argument.
    const uint16_t map[1] = {0};
    const int64_t sizes[1] = {100};
    EXPECT_EQ(tool.setROITargetGroupsizes(1, map, sizes), QN_STS_QG3_BAD_CONTEXT);
    EXPECT_EQ(tool.setROISupport(Rect{0, 0, 9, 9}, 0, tool.getNLev(), -1.0f),
              QN_STS_QG3_BAD_ARGUMENT);
    // The image is 64x64, so its last column and row are 63 and a rectangle reaching 90 sticks
    // out.
    EXPECT_EQ(tool.setROISupport(Rect{60, 60, 90, 90}, 0, tool.getNLev(), 1.0f),
              QN_STS_QG3_BAD_ARGUMENT);
    // A refused first region leaves none behind.
    EXPECT_EQ(tool.getROIDriver(), nullptr);
    EXPECT_FALSE(tool.setROITargetFilesize(100, false));
    ASSERT_EQ(tool.setROISupport(Rect{0, 0, 9, 9}, 0, tool.getNLev(), 2.0f), 0);
    EXPECT_TRUE(tool.setROITargetFilesize(100, false));
    // Group 1 does not exist when the group count is 1. The weight check that follows shows that
    // this refusal leaves the accepted region in place.
    const uint16_t badMap[1] = {1};
    EXPECT_EQ(tool.setROITargetGroupsizes(1, badMap, sizes), QN_STS_QG3_BAD_ARGUMENT);
    EXPECT_EQ(tool.getROIDriver()->getROIWeight(), 2.0f);
    // A mask source's failure comes back as it is.
    RectMask* failing = new RectMask(Rect{0, 0, 9, 9}, QN_STS_OUT_OF_MEMORY);
    EXPECT_EQ(tool.setROIMask(*failing, 0, tool.getNLev(), 1.0f), QN_STS_OUT_OF_MEMORY);
    EXPECT_EQ(tool.setIconBias(4, failing), QN_STS_OUT_OF_MEMORY);
    failing->release();
}

// Codes a subblock whose coefficients are all `value` and decodes it back after `change`.
std::vector<int> coded(QG3OptAlg& alg, const QG3ImageInfo& info, uint8_t subband, int value,
                       const std::function<QNStatus(QG3SubblockData&)>& change) {
    QG3SubblockData sb;
    EXPECT_EQ(sb.init(1), 0);
    sb.setSubbandSubblockIndex(subband, 0, info);
    std::vector<int> values(size_t(sb.getWidth()) * sb.getHeight(), value);
    // One pointer per band. The same array is pointed at the output before decoding, which starts
    // out as zeros, so a coefficient that is not written back shows up as 0.
    int* rows[1] = {values.data()};
    EXPECT_EQ(alg.encodeSubblock(rows, info, false, sb), 0);
    // The change runs on the subblock after it has been coded, so a test sees its effect on coded
    // coefficients and not on the input values.
    EXPECT_EQ(change(sb), 0);
    std::vector<int> out(values.size(), 0);
    rows[0] = out.data();
    EXPECT_EQ(sb.decode(rows, int(sb.getWidth()), 0, false), 0);
    return out;
}

TEST(QG3OptAlgROI, IconBiasChangesTheLowBandOnlyWhereTheMaskSays) {
    auto info = makeInfo(1, QG3_COLORSPACE_GRAYSCALE);
    QG3OptimizationDriver driver(nullptr, nullptr, *info);
    RectMask* mask = new RectMask(Rect{0, 0, 31, 23});
    ASSERT_EQ(driver.setIconBias(5, mask), 0);
    // The test gives up its reference before the driver's mask is read, so the driver has to
    // answer without relying on it.
    mask->release();
    // Two halvings: columns 0..31 become 0..16, then 0..8; rows 0..23 become 0..11, then 0..5.
    const QNIMask* low = driver.getIconBiasMask(0);
    ASSERT_NE(low, nullptr);
    ASSERT_EQ(low->getNumRows(), 12u);
    ASSERT_NE(low->getRow(5), nullptr);
    EXPECT_EQ(low->getRow(5)->getNumRuns(), 1);
    EXPECT_EQ(low->getRow(5)->runs()[0].start, 0);
    EXPECT_EQ(low->getRow(5)->runs()[0].end, 8);
    // Row 6 lies just below the reduced rectangle; a row without runs is a null pointer, which
    // readers of the mask must expect.
    EXPECT_EQ(low->getRow(6), nullptr);

    RecordingPlaneWriter writer;
    std::unique_ptr<QG3OptAlg> alg(driver.createOptAlg(QG3_OPTIMIZER_LOSSLESS, writer));
    ASSERT_NE(alg, nullptr);
    // This case reaches the bias through writeSubblock, the other two call applyIconBias directly.
    const std::vector<int> biased = coded(*alg, *info, 0, 10, [&](QG3SubblockData& sb) {
        return alg->writeSubblock(sb, false, true);
    });
    ASSERT_EQ(biased.size(), 16u * 12u);
    for (size_t i = 0; i < biased.size(); ++i) {
        const int x = int(i % 16), y = int(i / 16);
        // The biased corner is 9 columns by 6 rows, 54 of the 192 coefficients, and there 10 + 5
        // gives 15. The coefficients beside it must keep their 10.
        EXPECT_EQ(biased[i], (x <= 8 && y <= 5) ? 15 : 10) << x << "," << y;
    }
    // Other subbands keep their coefficients.
    const std::vector<int> detail =
        coded(*alg, *info, 1, 7, [&](QG3SubblockData& sb) { return alg->applyIconBias(sb); });
    for (int v : detail) EXPECT_EQ(v, 7);

    // Without a mask the whole low band moves.
    ASSERT_EQ(driver.setIconBias(-3, nullptr), 0);
    EXPECT_EQ(driver.getIconBiasMask(0), nullptr);
    // A second algorithm is created after the driver's settings changed. Now 10 - 3 = 7 is
    // expected across the whole band.
    std::unique_ptr<QG3OptAlg> plain(driver.createOptAlg(QG3_OPTIMIZER_LOSSLESS, writer));
    ASSERT_NE(plain, nullptr);
    const std::vector<int> all =
        coded(*plain, *info, 0, 10, [&](QG3SubblockData& sb) { return plain->applyIconBias(sb); });
    for (int v : all) EXPECT_EQ(v, 7);
}

TEST(QG3OptAlgROI, NewSupportCropsTheOutputOnlyWhenItChanges) {
    auto info = makeInfo(1, QG3_COLORSPACE_GRAYSCALE);
    RecordingPlaneWriter writer;
    QG3OptimizationDriver whole(nullptr, nullptr, *info);
    // A support equal to the full 64x48 image is accepted but counts as no change, so no locator
    // is built.
    ASSERT_EQ(whole.setNewSupport(Rect{0, 0, 63, 47}, 0, 2, false), 0);
    EXPECT_EQ(whole.getSubblockLocator(), nullptr);
    EXPECT_FALSE(whole.isSupportChanged());

    QG3OptimizationDriver part(nullptr, nullptr, *info);
    // Column 99 is outside the image. The refusal does not spoil the driver, which accepts a valid
    // rectangle next.
    EXPECT_EQ(part.setNewSupport(Rect{0, 0, 99, 9}, 0, 2, false), QN_STS_QG3_BAD_ARGUMENT);
    ASSERT_EQ(part.setNewSupport(Rect{8, 8, 39, 31}, 0, 2, false), 0);
    EXPECT_NE(part.getSubblockLocator(), nullptr);
    EXPECT_TRUE(part.isSupportChanged());
    std::unique_ptr<QG3OptAlg> alg(part.createOptAlg(QG3_OPTIMIZER_LOSSLESS, writer));
    ASSERT_NE(alg, nullptr);
    EXPECT_TRUE(part.getOutputInfo().hasSupport());
    // The output is compared with the support the driver reports, not with the requested 8.
    EXPECT_EQ(part.getOutputInfo().getSupportRect().x0, part.getNewSupport().x0);

    // A region of interest leaves the output's geometry alone.
    QG3OptimizationDriver region(nullptr, nullptr, *info);
    // The last argument is what differs from the cropping call above: it marks the rectangle as a
    // region of interest.
    ASSERT_EQ(region.setNewSupport(Rect{8, 8, 39, 31}, 0, 2, true), 0);
    std::unique_ptr<QG3OptAlg> regionAlg(region.createOptAlg(QG3_OPTIMIZER_LOSSLESS, writer));
    ASSERT_NE(regionAlg, nullptr);
    EXPECT_FALSE(region.getOutputInfo().hasSupport());
}

}  // namespace
}  // namespace Quenlo::test
