/*
 * Runs the decoder tool on files from the test writer and compares its samples with the source
 * image, with other reads of the same tool, and with a tool using another number of threads. Most
 * tests go through read(), which opens a read, pulls strips into one buffer, closes the read and
 * widens the samples to 64 bits. One-thread results serve as the reference for threaded ones.
 * Other tests watch the tool's counters for decoded subblocks and held memory, its refusal of bad
 * requests, and its reaction to interrupts. The last ones also write seed files for fuzzing and
 * cover float images.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ContainerTestSupport.h"
#include "DecodeBase.h"
#include "PipelinedWaveletDecoder.h"
#include "QG3FileSimpleContainer.h"
#include "QG3FileSimpleDecoderTool.h"
#include "QG3FileSimpleImageSource.h"
#include "QG3FileSimplePlaneSource.h"
#include "QG3PlaneInfoTool.h"
#include "QG3Status.h"
#include "QG3Tool.h"
#include "QNICoreStatus.h"
#include "QNIInterruptDelegate.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "QNMath.h"
#include "RC.h"

namespace qg3decodertooltest {

using namespace Quenlo;
using namespace ContainerTest;

namespace {

// The tool is given up through release(), not delete, so unique_ptr needs this deleter.
struct ToolRelease {
    void operator()(QG3FileSimpleDecoderTool* t) const { t->release(); }
};
using Tool = std::unique_ptr<QG3FileSimpleDecoderTool, ToolRelease>;

// Uses EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
// function that returns one. The tool is built on the stack's plane source, so declare the stack
// first and let it live longer.
Tool makeTool(Stack& stack, int threads) {
    Tool tool(QG3FileSimpleDecoderTool::create());
    EXPECT_TRUE(tool);
    EXPECT_EQ(tool->initialize(*stack.planes, threads), 0u);
    return tool;
}

// Samples of one band as 64-bit values, row-major.
using Samples = std::vector<std::vector<int64_t>>;

// Strips of the given height, at most maxStrips of them (0: all) before the read ends.
QNStatus read(QG3FileSimpleDecoderTool& tool, const QNIGeomRect<int, true>& rect, int level,
              Samples& out, const std::vector<uint16_t>& bands = {}, uint32_t stripHeight = 16,
              uint32_t maxStrips = 0) {
    const QNIPixel& all = tool.getPixelProps();
    std::vector<uint16_t> sel = bands;
    // An empty list means all bands in stored order. Otherwise the order of the list is also the
    // order of the bands in out.
    if (sel.empty())
        for (uint16_t b = 0; b < all.getNumBands(); ++b) sel.push_back(b);
    const QNIPixel pixel(all, sel.data(), uint16_t(sel.size()));
    const uint32_t w = uint32_t(rect.getWidth()), h = uint32_t(rect.getHeight());
    // One buffer for the whole rectangle. The rectangle includes its right and bottom edges, so
    // {0, 0, 63, 63} gives a width of 64.
    QNISceneBuffer buffer(pixel, w, h);
    const QNIScene scene(rect, QNMath::levelToMag(level));
    // Strips of the tool's own height by default, as a reader stage pulls them.
    QNStatus status = tool.readBegin(pixel, scene);
    uint32_t strips = 0;
    for (uint32_t y = 0; status == 0 && y < h && (maxStrips == 0 || strips < maxStrips);
         y += stripHeight, ++strips) {
        // The last strip may be shorter: 70 rows in strips of 16 give four strips of 16 and one of
        // 6.
        const uint32_t n = std::min(stripHeight, h - y);
        // A window onto rows y to y + n - 1 of the big buffer, so each strip lands in its final
        // place and the samples can be collected from buffer afterwards.
        QNISceneBuffer strip(buffer, 0, y, w, n);
        status = tool.readStrip(
            strip, QNIScene({rect.x0, rect.y0 + int(y), rect.x1, rect.y0 + int(y + n - 1)},
                            scene.getMag()));
    }
    // Called even when readBegin or a strip failed, so the tool can be used for another read. Its
    // own status counts only if nothing failed earlier, which keeps the first error.
    const QNStatus end = tool.readEnd();
    if (status == 0) status = end;
    // out gets its full size even if the read failed or stopped after maxStrips, so its samples
    // mean something only after a complete, successful read.
    out.assign(sel.size(), std::vector<int64_t>(uint64_t(w) * h));
    for (uint16_t b = 0; b < sel.size(); ++b)
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const void* p = buffer.getSample(x, y, b);
                int64_t v = 0;
                // Each type is read through a pointer of its own width and sign, then widened to
                // 64 bits, where both UINT32 and SINT32 fit unchanged. A type not listed gives 0.
                switch (pixel.getSample(b).getDataType()) {
                    case QNIDataType::UINT8:
                        v = *static_cast<const uint8_t*>(p);
                        break;
                    case QNIDataType::SINT8:
                        v = *static_cast<const int8_t*>(p);
                        break;
                    case QNIDataType::UINT16:
                        v = *static_cast<const uint16_t*>(p);
                        break;
                    case QNIDataType::SINT16:
                        v = *static_cast<const int16_t*>(p);
                        break;
                    case QNIDataType::UINT32:
                        v = *static_cast<const uint32_t*>(p);
                        break;
                    case QNIDataType::SINT32:
                        v = *static_cast<const int32_t*>(p);
                        break;
                    default:
                        break;
                }
                out[b][uint64_t(y) * w + x] = v;
            }
    return status;
}

// Takes the region r out of a full decode, as the expected result of reading just that region.
// Both edges of r are included, and fullWidth is the row length of the full image at that level.
Samples cut(const Samples& full, uint32_t fullWidth, const QNIGeomRect<int, true>& r) {
    Samples out(full.size());
    for (size_t b = 0; b < full.size(); ++b)
        for (int y = r.y0; y <= r.y1; ++y)
            for (int x = r.x0; x <= r.x1; ++x)
                out[b].push_back(full[b][uint64_t(y) * fullWidth + x]);
    return out;
}

// One image and writer setup, plus the memory model it is opened with. S goes to the writer as the
// subblock size and clip as its overflow clip.
struct Case {
    uint32_t w, h;
    int levels;
    uint16_t S, bands;
    QG3DataType type;
    QG3PlanesetOrder order;
    QG3PlanesetStyle style;
    int32_t clip;
    QG3MemoryModel model;
    QG3ColorTransform transform;
};

// The first seven rows store the bands as they are and between them use all six integer types that
// read() can widen. The rest store colour bands transformed, with three and four bands.
const Case kCases[] = {
    {33, 20, -1, 8, 1, QG3_DATATYPE_UINT8, QG3_PLANESET_ORDER_PIPE, QG3_PLANESET_STYLE_DATA_FIRST,
     0, QG3_MEMORY_MODEL_FULL, QG3_COLORTRANSFORM_NONE},
    {32, 33, 2, 16, 3, QG3_DATATYPE_UINT16, QG3_PLANESET_ORDER_SBCP, QG3_PLANESET_STYLE_INTERLEAVED,
     0, QG3_MEMORY_MODEL_FULL, QG3_COLORTRANSFORM_NONE},
    {41, 27, 3, 8, 4, QG3_DATATYPE_UINT8, QG3_PLANESET_ORDER_PIPE, QG3_PLANESET_STYLE_DATA_FIRST,
     60, QG3_MEMORY_MODEL_PARTIAL, QG3_COLORTRANSFORM_NONE},
    {19, 44, -1, 4, 1, QG3_DATATYPE_SINT16, QG3_PLANESET_ORDER_PIPE, QG3_PLANESET_STYLE_INTERLEAVED,
     30, QG3_MEMORY_MODEL_FULL, QG3_COLORTRANSFORM_NONE},
    {24, 24, 1, 8, 2, QG3_DATATYPE_UINT32, QG3_PLANESET_ORDER_SBCP, QG3_PLANESET_STYLE_DATA_FIRST,
     0, QG3_MEMORY_MODEL_FULL, QG3_COLORTRANSFORM_NONE},
    {17, 15, 2, 8, 1, QG3_DATATYPE_SINT32, QG3_PLANESET_ORDER_PIPE, QG3_PLANESET_STYLE_DATA_FIRST,
     0, QG3_MEMORY_MODEL_FULL, QG3_COLORTRANSFORM_NONE},
    {18, 9, 2, 4, 1, QG3_DATATYPE_SINT8, QG3_PLANESET_ORDER_PIPE, QG3_PLANESET_STYLE_DATA_FIRST, 0,
     QG3_MEMORY_MODEL_FULL, QG3_COLORTRANSFORM_NONE},
    // Colour bands stored as YIQ, under either code.
    {29, 21, 2, 8, 3, QG3_DATATYPE_UINT8, QG3_PLANESET_ORDER_PIPE, QG3_PLANESET_STYLE_DATA_FIRST, 0,
     QG3_MEMORY_MODEL_FULL, QG3_COLORTRANSFORM_RGB_TO_YIQ},
    {35, 18, 3, 8, 4, QG3_DATATYPE_UINT16, QG3_PLANESET_ORDER_SBCP, QG3_PLANESET_STYLE_INTERLEAVED,
     0, QG3_MEMORY_MODEL_PARTIAL, QG3_COLORTRANSFORM_RGB_TO_YIQ},
    {22, 30, 2, 4, 3, QG3_DATATYPE_SINT16, QG3_PLANESET_ORDER_PIPE, QG3_PLANESET_STYLE_INTERLEAVED,
     40, QG3_MEMORY_MODEL_FULL, QG3_COLORTRANSFORM_YIQ_TO_RGB},
    {26, 19, -1, 8, 4, QG3_DATATYPE_UINT8, QG3_PLANESET_ORDER_SBCP, QG3_PLANESET_STYLE_DATA_FIRST,
     50, QG3_MEMORY_MODEL_FULL, QG3_COLORTRANSFORM_RGB_TO_YIQ},
};

QG4Test::Image makeImage(const Case& c) {
    // Width plus height is passed along as well, so the value follows the image size.
    QG4Test::Image image = QG4Test::makeImage(c.w, c.h, c.bands, c.w + c.h, c.type);
    const bool isSigned = c.type == QG3_DATATYPE_SINT8 || c.type == QG3_DATATYPE_SINT16 ||
                          c.type == QG3_DATATYPE_SINT32;
    if (isSigned) {
        image.minimum = -128;
        image.maximum = 127;
        // Moves the generated samples down by 128 and clamps them, so signed images really hold
        // negative values: 0 becomes -128, 200 becomes 72, and 300 ends at 127. The minimum and
        // maximum above state the same range.
        for (auto& band : image.samples)
            for (auto& v : band) v = std::clamp(v - 128, -128, 127);
    }
    if (c.type == QG3_DATATYPE_UINT32) image.maximum = 100000;
    return image;
}

TEST(QG3DecoderTool, LosslessAtEveryLevelRegionAndThreadCount) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << c.w << "x" << c.h << " bands " << c.bands << " type " << int(c.type)
                     << " order " << int(c.order) << " transform " << int(c.transform));
        QG4Test::Options options;
        options.levels = c.levels;
        options.subblockSize = c.S;
        options.order = c.order;
        options.style = c.style;
        options.overflowClip = c.clip;
        const QG4Test::Image image = makeImage(c);
        // A YIQ-stored image decodes at every level as the same image stored as it is.
        Stack plain;
        QG4Test::Written plainWritten;
        // The untransformed twin is written with the same options, before colorTransform is set
        // below. It stays closed for cases that have no transform.
        if (c.transform != QG3_COLORTRANSFORM_NONE) {
            ASSERT_EQ(plain.open(writeFile(image, options, &plainWritten), c.model), 0u);
        }
        options.colorTransform = c.transform;
        QG4Test::Written written;
        Stack stack;
        ASSERT_EQ(stack.open(writeFile(image, options, &written), c.model), 0u);
        ASSERT_EQ(written.info->getColorTransform(), c.transform);
        if (c.transform != QG3_COLORTRANSFORM_NONE) {
            // The colour bands are stored transformed, a fourth band as it is.
            EXPECT_EQ(written.info->getCodedColorSpace(), QG3_COLORSPACE_YIQ);
            // Makes sure the transform really took place; if both files held the same
            // coefficients, comparing their decodes would prove nothing.
            EXPECT_NE(written.coefficients[0][1], plainWritten.coefficients[0][1]);
            // The condition on c.bands skips this loop for three-band images, which have no fourth
            // band to compare.
            for (size_t sb = 0; c.bands > 3 && sb < written.coefficients.size(); ++sb)
                EXPECT_EQ(written.coefficients[sb][3], plainWritten.coefficients[sb][3]);
        }
        const uint8_t L = written.info->getNumLevels();
        // Null for cases without a transform, which is what the test on plainTool below relies on.
        Tool plainTool = plain.planes ? makeTool(plain, 1) : Tool();

        std::vector<Samples> fullAt;  // full decode per level, one thread
        // One thread must come first, since its results fill fullAt, which the runs with 2 and 8
        // threads are compared with.
        for (int threads : {1, 2, 8}) {
            Tool tool = makeTool(stack, threads);
            // Level 0 is full resolution, each level up halves the size, and -1 is one step larger
            // than the stored image.
            for (int z = -1; z <= int(L); ++z) {
                uint32_t w, h;
                ASSERT_EQ(tool->getDimsAtMag(QNMath::levelToMag(z), w, h), 0u);
                const QNIGeomRect<int, true> all{0, 0, int(w) - 1, int(h) - 1};
                Samples full;
                // The tool refuses images with a side under three samples, so at such levels the
                // refusal itself is checked.
                if (w < 3 || h < 3) {
                    EXPECT_EQ(read(*tool, all, z, full), QN_STS_QG3_BAD_ARGUMENT);
                    // An empty entry keeps the positions in step: level z is stored at index z + 1
                    // because the loop starts at -1.
                    if (threads == 1) fullAt.emplace_back();
                    continue;
                }
                ASSERT_EQ(read(*tool, all, z, full), 0u) << "level " << z;
                if (threads == 1) {
                    fullAt.push_back(full);
                    // Compared for one thread only. The threaded runs are compared with the same
                    // fullAt entries, so they are covered indirectly.
                    if (plainTool) {
                        Samples reference;
                        ASSERT_EQ(read(*plainTool, all, z, reference), 0u);
                        ASSERT_EQ(full, reference) << "level " << z;
                    }
                } else {
                    ASSERT_EQ(full, fullAt[z + 1]) << "threads " << threads << " level " << z;
                }
                // Full resolution is the one level with known source samples, and there the decode
                // has to match them exactly.
                if (z == 0) {
                    for (uint16_t b = 0; b < c.bands; ++b)
                        for (size_t i = 0; i < full[b].size(); ++i)
                            ASSERT_EQ(full[b][i], image.samples[b][i]) << "band " << b << " " << i;
                }
                // An area inset by one sample on each side, a single odd column down to the last
                // row, and the last column over the top third. For 33 by 20 the second is column
                // 11 from row 11 to 19, since 33 / 3 | 1 = 11 and 20 / 2 | 1 = 11.
                const QNIGeomRect<int, true> regions[] = {
                    {1, 1, int(w) - 2, int(h) - 2},
                    {int(w) / 3 | 1, int(h) / 2 | 1, int(w) / 3 | 1, int(h) - 1},
                    {int(w) - 1, 0, int(w) - 1, int(h) / 3},
                };
                for (const auto& r : regions) {
                    Samples part;
                    ASSERT_EQ(read(*tool, r, z, part), 0u);
                    // A region must equal the same area cut from the full decode, so its borders
                    // may not show in the samples.
                    ASSERT_EQ(part, cut(full, w, r)) << "level " << z << " x0 " << r.x0;
                }
            }
        }
    }
}

TEST(QG3DecoderTool, EachSubblockDecodedOnceAndRegionsTouchTheirSupport) {
    QG4Test::Options options;
    options.levels = 3;
    options.subblockSize = 8;
    const QG4Test::Image image = QG4Test::makeImage(64, 64, 1, 3);
    QG4Test::Written written;
    Stack stack;
    ASSERT_EQ(stack.open(writeFile(image, options, &written)), 0u);
    for (int threads : {1, 4}) {
        Tool tool = makeTool(stack, threads);
        const QNIPixel& pixel = tool->getPixelProps();
        QNISceneBuffer buffer(pixel, 64, 64);
        const QNIScene scene(QNIGeomRect<int, true>{0, 0, 63, 63}, 1.0);
        ASSERT_EQ(tool->readBegin(pixel, scene), 0u);
        // Four strips of 16 rows cover the image in order, so neighbouring strips need some of the
        // same subblocks; decoding one twice would push the count too high.
        for (uint32_t y = 0; y < 64; y += 16) {
            QNISceneBuffer strip(buffer, 0, y, 64, 16);
            ASSERT_EQ(tool->readStrip(strip, QNIScene({0, int(y), 63, int(y) + 15}, 1.0)), 0u);
        }
        // Subblocks without data are not counted, hence the comparison with the writer's number of
        // subblocks that have some.
        EXPECT_EQ(tool->getDecodeBase()->getSubblocksDecoded(), written.subblocksWithData);
        ASSERT_EQ(tool->readEnd(), 0u);

        // A small region in the middle decodes only part of the subblocks.
        Samples part;
        ASSERT_EQ(read(*tool, {28, 28, 35, 35}, 0, part), 0u);
        // This also needs the count to start over with each read: carried on from the full read,
        // it would already be at the total.
        EXPECT_LT(tool->getDecodeBase()->getSubblocksDecoded(), written.subblocksWithData / 2);
    }
}

// A reader waits open between reads (in the image cache): it keeps no coefficient rows then,
// and its next read decodes the same samples.
TEST(QG3DecoderTool, KeepsNoRowsBetweenReads) {
    QG4Test::Options options;
    options.levels = 3;
    options.subblockSize = 8;
    Stack stack;
    ASSERT_EQ(stack.open(writeFile(QG4Test::makeImage(64, 64, 1, 3), options)), 0u);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        Tool tool = makeTool(stack, threads);
        const QNIPixel& pixel = tool->getPixelProps();
        QNISceneBuffer strip(pixel, 64, 16);
        ASSERT_EQ(tool->readBegin(pixel, QNIScene(QNIGeomRect<int, true>{0, 0, 63, 63}, 1.0)), 0u);
        // Takes 16 of the 64 rows, so the read is closed while rows are still outstanding, and the
        // cache must be emptied all the same.
        ASSERT_EQ(tool->readStrip(strip, QNIScene({0, 0, 63, 15}, 1.0)), 0u);
        // Shows that the cache is in use during a read; without this the zero after readEnd()
        // would mean little.
        EXPECT_GT(tool->getDecodeBase()->getCacheCapacityBytes(), 0u);
        ASSERT_EQ(tool->readEnd(), 0u);
        EXPECT_EQ(tool->getDecodeBase()->getCacheCapacityBytes(), 0u);

        Samples first, again;
        ASSERT_EQ(read(*tool, {0, 0, 63, 63}, 0, first), 0u);
        EXPECT_EQ(tool->getDecodeBase()->getCacheCapacityBytes(), 0u);
        // A second whole read on the same tool has to rebuild the rows that were given up and
        // arrive at equal samples.
        ASSERT_EQ(read(*tool, {0, 0, 63, 63}, 0, again), 0u);
        EXPECT_EQ(first, again);
    }
}

TEST(QG3DecoderTool, WindowMemoryDoesNotFollowImageHeight) {
    uint64_t bytes[2] = {0, 0};
    // The images differ in height alone, by a factor of 8, and the same 32 by 16 region is read
    // from both.
    const uint32_t heights[2] = {128, 1024};
    for (int i = 0; i < 2; ++i) {
        QG4Test::Options options;
        options.levels = 3;
        options.subblockSize = 8;
        Stack stack;
        ASSERT_EQ(stack.open(writeFile(QG4Test::makeImage(48, heights[i], 1, 5), options)), 0u);
        Tool tool = makeTool(stack, 1);
        const QNIPixel& pixel = tool->getPixelProps();
        QNISceneBuffer buffer(pixel, 32, 16);
        const QNIScene scene(QNIGeomRect<int, true>{8, 16, 39, 31}, 1.0);
        ASSERT_EQ(tool->readBegin(pixel, scene), 0u);
        ASSERT_EQ(tool->readStrip(buffer, scene), 0u);
        // Taken while the read is still open, because readEnd() gives up the cached rows.
        bytes[i] =
            tool->getDecodeBase()->getCacheBytes() + tool->getWaveletDecoder()->getBufferBytes();
        ASSERT_EQ(tool->readEnd(), 0u);
    }
    // Rules out that the two sums agree merely because both are zero.
    EXPECT_GT(bytes[0], 0u);
    EXPECT_EQ(bytes[0], bytes[1]);
}

// Reaches the tool's own checks below the stage's.
struct OpenTool : QG3FileSimpleDecoderTool {
    using QG3FileSimpleDecoderTool::decodeBegin;
    using QG3FileSimpleDecoderTool::decodeEnd;
};

TEST(QG3DecoderTool, RefusedRequests) {
    QG4Test::Options options;
    options.levels = 2;
    options.subblockSize = 8;
    Stack stack;
    ASSERT_EQ(stack.open(writeFile(QG4Test::makeImage(10, 40, 3, 9), options)), 0u);
    // Created with new, as the derived type is needed to reach decodeBegin and decodeEnd.
    // ToolRelease still fits, since it takes a pointer to the base class.
    std::unique_ptr<OpenTool, ToolRelease> tool(new OpenTool);
    ASSERT_EQ(tool->initialize(*stack.planes, 2), 0u);
    uint32_t w, h;
    // The file has two levels, so level 3 does not exist.
    EXPECT_EQ(tool->getDimsAtMag(QNMath::levelToMag(3), w, h), QN_STS_SCENE_MAG_OUT_OF_RANGE);
    Samples out;
    // A scale of 0.25 is level 2: the width goes from 10 to 5 to 3 and the height from 40 to 20 to
    // 10. Three samples is the smallest side that can be decoded, so the read below must succeed.
    ASSERT_EQ(tool->getDimsAtMag(0.25, w, h), 0u);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(read(*tool, {0, 0, 2, 9}, 2, out), 0u);

    const QNIPixel& all = tool->getPixelProps();
    const uint16_t twice[2] = {0, 0};
    // Names band 0 twice, which readBegin refuses.
    const QNIPixel dup(all, twice, 2);
    EXPECT_EQ(tool->readBegin(dup, QNIScene(QNIGeomRect<int, true>{0, 0, 3, 3}, 1.0)),
              QN_STS_QG3_BAD_BAND_SELECTION);
    // Calls the inner check directly: 0.125 is level 3, one too many for this file, and the answer
    // here is BAD_ARGUMENT, unlike the status from getDimsAtMag.
    EXPECT_EQ(tool->decodeBegin(all, QNIScene(QNIGeomRect<int, true>{0, 0, 1, 1}, 0.125)),
              QN_STS_QG3_BAD_ARGUMENT);
    // Columns 20 to 25 lie wholly outside an image 10 wide.
    EXPECT_EQ(tool->decodeBegin(all, QNIScene(QNIGeomRect<int, true>{20, 0, 25, 5}, 1.0)),
              QN_STS_QG3_BAD_ARGUMENT);
    // Ending after refused begins must still report success.
    EXPECT_EQ(tool->decodeEnd(), 0u);

    // A band subset in any order gets the stored bands.
    Samples full, sub;
    ASSERT_EQ(read(*tool, {0, 0, 9, 39}, 0, full), 0u);
    // Bands come back in the order asked for, so sub[0] is stored band 2 and sub[1] is band 0.
    ASSERT_EQ(read(*tool, {0, 0, 9, 39}, 0, sub, {2, 0}), 0u);
    EXPECT_EQ(sub[0], full[2]);
    EXPECT_EQ(sub[1], full[0]);

    // An image two samples wide cannot be synthesised.
    options.levels = 0;
    Stack narrow;
    ASSERT_EQ(narrow.open(writeFile(QG4Test::makeImage(2, 20, 1, 9), options)), 0u);
    Tool thin = makeTool(narrow, 1);
    EXPECT_EQ(read(*thin, {0, 0, 1, 19}, 0, out), QN_STS_QG3_BAD_ARGUMENT);
}

// Counts how often it is asked and reports an interrupt from call number failAt on, including all
// later calls; 0 turns this off. The counter is atomic so that calls from several threads are
// counted correctly.
struct CountingInterrupt : QNIInterruptDelegate {
    std::atomic<int> calls{0};
    int failAt = 0;
    QNStatus getInterruptStatus() override {
        // Counting comes first, so the first call is number 1 and failAt = 1 interrupts at once.
        const int n = ++calls;
        return failAt && n >= failAt ? QN_STS_QG3_INTERRUPT : QN_STS_SUCCESS;
    }
};

TEST(QG3DecoderTool, InterruptStopsThreadedDecode) {
    QG4Test::Options options;
    options.levels = 2;
    options.subblockSize = 4;
    Stack stack;
    ASSERT_EQ(stack.open(writeFile(QG4Test::makeImage(64, 16, 1, 2), options)), 0u);
    for (int threads : {1, 4}) {
        Tool tool = makeTool(stack, threads);
        CountingInterrupt interrupt;
        interrupt.failAt = 5;
        tool->setInterruptDelegate(&interrupt);
        Samples out;
        EXPECT_EQ(read(*tool, {0, 0, 63, 15}, 0, out), QN_STS_QG3_INTERRUPT);
        // The same tool must read to the end once the delegate stops interrupting, so a failed
        // read may not leave a lasting error.
        interrupt.failAt = 0;
        EXPECT_EQ(read(*tool, {0, 0, 63, 15}, 0, out), 0u);
        // interrupt is declared after the tool and so is destroyed before it; the tool must let go
        // of the pointer first.
        tool->setInterruptDelegate(nullptr);
    }
}

// One read of a region at a level in strips of a height.
struct StripRead {
    QNIGeomRect<int, true> rect;
    int level;
    uint32_t stripHeight;
};

// Each read on `many` gives what it gives on `one`; with `again`, a read of one strip only and
// then the whole read follow on the same tool.
void expectSameReads(QG3FileSimpleDecoderTool& one, QG3FileSimpleDecoderTool& many,
                     const std::vector<StripRead>& reads, bool again) {
    for (const StripRead& r : reads) {
        SCOPED_TRACE(testing::Message()
                     << "threads " << many.getNumThreads() << " level " << r.level << " x0 "
                     << r.rect.x0 << " x1 " << r.rect.x1 << " strips " << r.stripHeight);
        Samples expected, got, partial;
        ASSERT_EQ(read(one, r.rect, r.level, expected, {}, r.stripHeight), 0u);
        ASSERT_EQ(read(many, r.rect, r.level, got, {}, r.stripHeight), 0u);
        EXPECT_EQ(got, expected);
        if (!again) continue;
        // The limit of one strip closes the read with rows outstanding, unless one strip covers
        // the region. partial is not compared; what counts is that the read after it is still
        // right.
        ASSERT_EQ(read(many, r.rect, r.level, partial, {}, r.stripHeight, 1), 0u);
        ASSERT_EQ(read(many, r.rect, r.level, got, {}, r.stripHeight), 0u);
        EXPECT_EQ(got, expected);
    }
}

// Rows decoded ahead by the workers give what one thread gives, whatever the strip height,
// region and scale, and a read left unfinished (rows still being decoded ahead) leaves nothing
// behind for the next read of the same tool.
TEST(QG3DecoderTool, DecodeAheadMatchesOneThread) {
    QG4Test::Options options;
    options.levels = 3;
    options.subblockSize = 4;
    options.colorTransform = QG3_COLORTRANSFORM_RGB_TO_YIQ;
    Stack stack;
    ASSERT_EQ(stack.open(writeFile(QG4Test::makeImage(45, 70, 3, 11), options)), 0u);
    // The 45 by 70 image is 23 by 35 at level 1 and 12 by 18 at level 2, so {0, 0, 11, 17} is that
    // whole level. Single columns, strips of one row and a region above full resolution are among
    // the reads.
    const std::vector<StripRead> reads = {
        {{0, 0, 44, 69}, 0, 16}, {{0, 0, 44, 69}, 0, 5},  {{3, 7, 40, 66}, 0, 13},
        {{1, 1, 22, 34}, 1, 3},  {{0, 0, 11, 17}, 2, 16}, {{5, 9, 80, 131}, -1, 16},
        {{9, 13, 9, 60}, 0, 7},  {{44, 0, 44, 69}, 0, 1},
    };
    Tool one = makeTool(stack, 1);
    for (int threads : {2, 8}) {
        Tool many = makeTool(stack, threads);
        expectSameReads(*one, *many, reads, true);
        // A tool released in the middle of a read.
        Tool dropped = makeTool(stack, threads);
        const QNIPixel& pixel = dropped->getPixelProps();
        QNISceneBuffer strip(pixel, 45, 16);
        ASSERT_EQ(dropped->readBegin(pixel, QNIScene({0, 0, 44, 69}, 1.0)), 0u);
        ASSERT_EQ(dropped->readStrip(strip, QNIScene({0, 0, 44, 15}, 1.0)), 0u);
    }
}

// Rows lifted in column stripes (1024 output columns each, sixteen rows of a level at a time)
// give the image, and what one thread gives: widths the stripes do not divide, regions that start
// on odd columns or just before or after a stripe's end, a scale above full resolution, strips
// whose heights cut the groups of sixteen rows anywhere; shorter reads on the same tool between.
TEST(QG3DecoderTool, ColumnStripesMatchOneThread) {
    QG4Test::Options options;
    options.levels = 2;
    options.subblockSize = 16;
    options.colorTransform = QG3_COLORTRANSFORM_RGB_TO_YIQ;
    {
        Stack stack;
        // 8300 columns are eight stripes of 1024 and 108 more. At only six rows high, the image
        // stays quick to decode.
        ASSERT_EQ(stack.open(writeFile(QG4Test::makeImage(8300, 6, 3, 7), options)), 0u);
        const std::vector<StripRead> reads = {
            {{0, 0, 8299, 5}, 0, 16}, {{1, 1, 8298, 4}, 0, 3},  {{2000, 0, 2100, 5}, 0, 16},
            {{3, 0, 8196, 5}, 0, 5},  {{0, 0, 4149, 2}, 1, 16}, {{1, 0, 16598, 11}, -1, 16},
        };
        Tool one = makeTool(stack, 1);
        // Eight threads share the work here, while the reference tool uses one.
        Tool many = makeTool(stack, 8);
        expectSameReads(*one, *many, reads, false);
    }
    options.levels = 3;
    // 2101 columns are two stripes and 53 more; 41 rows are two groups of sixteen and 9 more, so
    // both directions end in a partial piece.
    const QG4Test::Image image = QG4Test::makeImage(2101, 41, 3, 13);
    Stack stack;
    ASSERT_EQ(stack.open(writeFile(image, options)), 0u);
    Tool one = makeTool(stack, 1);
    Samples full;
    ASSERT_EQ(read(*one, {0, 0, 2100, 40}, 0, full), 0u);
    // Ties the one-thread tool to the source image, so the comparisons that follow are not just
    // two tools agreeing with each other.
    for (uint16_t b = 0; b < 3; ++b)
        ASSERT_EQ(full[b], std::vector<int64_t>(image.samples[b].begin(), image.samples[b].end()));
    // Regions start and end close to column 1024 and 2048, for instance 1023 to 2049. The strip
    // heights 11, 13, 7 and 9 do not divide sixteen, so strips end inside a group of rows.
    const std::vector<StripRead> reads = {
        {{0, 0, 2100, 40}, 0, 16},     {{1, 3, 2099, 40}, 0, 11},    {{1023, 1, 2049, 39}, 0, 13},
        {{1025, 0, 2100, 22}, 0, 16},  {{3, 1, 1049, 19}, 1, 7},     {{0, 0, 525, 10}, 2, 4},
        {{1021, 3, 3100, 60}, -1, 16}, {{2047, 0, 3200, 41}, -1, 9},
    };
    for (const StripRead& r : reads) {
        // full holds level 0, so other levels cannot be cut from it; expectSameReads covers those.
        if (r.level != 0) continue;
        Samples part;
        ASSERT_EQ(read(*one, r.rect, 0, part, {}, r.stripHeight), 0u);
        EXPECT_EQ(part, cut(full, 2101, r.rect)) << "x0 " << r.rect.x0 << " y0 " << r.rect.y0;
    }
    Tool many = makeTool(stack, 8);
    expectSameReads(*one, *many, reads, true);
}

// Subblocks are read ahead on the reading thread, each once, so the interrupt delegate is asked
// as often as with one thread and an interrupt at any call fails the threaded read as it fails
// the one-thread read.
TEST(QG3DecoderTool, InterruptDuringDecodeAheadFailsTheRead) {
    QG4Test::Options options;
    options.levels = 2;
    options.subblockSize = 4;
    Stack stack;
    ASSERT_EQ(stack.open(writeFile(QG4Test::makeImage(24, 40, 1, 4), options)), 0u);
    const QNIGeomRect<int, true> rect{0, 0, 23, 39};
    Tool one = makeTool(stack, 1);
    Tool many = makeTool(stack, 4);
    CountingInterrupt counter;
    Samples out;
    one->setInterruptDelegate(&counter);
    ASSERT_EQ(read(*one, rect, 0, out), 0u);
    // The number of calls in one undisturbed one-thread read; the threaded read must come to the
    // same number.
    const int calls = counter.calls;
    // With at least 9 calls, the positions tried below are six different ones: for 9 they are 1,
    // 2, 3, 4, 8 and 9.
    ASSERT_GT(calls, 8);
    many->setInterruptDelegate(&counter);
    counter.calls = 0;
    ASSERT_EQ(read(*many, rect, 0, out), 0u);
    EXPECT_EQ(counter.calls, calls);
    // Covers the first two calls, two in the middle and the last two, so an interrupt on the very
    // last call has to fail the read as well.
    for (int failAt : {1, 2, calls / 3, calls / 2, calls - 1, calls}) {
        // New counters for each position, one per tool, so each read starts counting from zero.
        CountingInterrupt a, b;
        a.failAt = b.failAt = failAt;
        one->setInterruptDelegate(&a);
        many->setInterruptDelegate(&b);
        EXPECT_EQ(read(*one, rect, 0, out), QN_STS_QG3_INTERRUPT) << failAt;
        EXPECT_EQ(read(*many, rect, 0, out), QN_STS_QG3_INTERRUPT) << failAt;
    }
    // The counters of the last round no longer exist at this point, so the tools must drop their
    // pointers to them.
    one->setInterruptDelegate(nullptr);
    many->setInterruptDelegate(nullptr);
}

TEST(QG3DecoderTool, ComponentSizesPerBand) {
    QG4Test::Options options;
    options.levels = 2;
    options.subblockSize = 8;
    QG4Test::Written written;
    Stack stack;
    ASSERT_EQ(stack.open(writeFile(QG4Test::makeImage(20, 20, 2, 4), options, &written)), 0u);
    unsigned long long sizes[2] = {0, 0};
    ASSERT_EQ(QG3PlaneInfoTool::getComponentSizes(*stack.planes, sizes), 0u);
    unsigned long long expected[2] = {0, 0};
    // Adds up the lengths of the planes the writer kept, per band, over all subblocks. The tool
    // has to reach the same sums from the opened file.
    for (const auto& [key, data] : written.planes)
        for (uint16_t b = 0; b < 2; ++b)
            for (uint8_t p = 0; p < 32; ++p)
                if (data->getPlane(b, p).exists()) expected[b] += data->getPlane(b, p).m_length;
    // Keeps the comparison from passing with two empty sums.
    EXPECT_GT(sizes[0], 0u);
    EXPECT_EQ(sizes[0], expected[0]);
    EXPECT_EQ(sizes[1], expected[1]);
}

TEST(QG3Tool, DelegatesAnswerOrZero) {
    QG3Tool tool;
    // Without a delegate both calls must answer 0, so code using a tool need not check whether one
    // is set.
    EXPECT_EQ(tool.getInterruptStatus(), 0u);
    EXPECT_EQ(tool.setProgressStatus(0.5f), 0u);
    CountingInterrupt interrupt;
    // The first call is already number 1, so this delegate interrupts as soon as it is asked.
    interrupt.failAt = 1;
    tool.setInterruptDelegate(&interrupt);
    EXPECT_EQ(tool.getInterruptStatus(), QN_STS_QG3_INTERRUPT);
}

}  // namespace

namespace {

// Writes the seeds of the decode fuzz target (fuzz/corpus/qg3decode) into the build folder,
// each decoded before it is kept.
TEST(QG3DecoderTool, WritesFuzzSeeds) {
    // Two small files that differ in order, style, band count, subblock size and overflow clip, so
    // the seeds start from unlike layouts.
    const struct {
        uint32_t w, h;
        uint16_t bands, S;
        QG3PlanesetOrder order;
        QG3PlanesetStyle style;
        int32_t clip;
    } seeds[] = {
        {24, 17, 1, 8, QG3_PLANESET_ORDER_PIPE, QG3_PLANESET_STYLE_DATA_FIRST, 0},
        {16, 16, 3, 4, QG3_PLANESET_ORDER_SBCP, QG3_PLANESET_STYLE_INTERLEAVED, 40},
    };
    const std::filesystem::path dir = std::filesystem::path(QN_TEST_BINARY_DIR) / "qg3decode";
    // Does not fail when the folder is already there from an earlier run.
    std::filesystem::create_directories(dir);
    int n = 0;
    for (const auto& s : seeds) {
        QG4Test::Options options;
        options.levels = 2;
        options.subblockSize = s.S;
        options.order = s.order;
        options.style = s.style;
        options.overflowClip = s.clip;
        Bytes bytes = writeFile(QG4Test::makeImage(s.w, s.h, s.bands, 11), options);
        Stack stack;
        ASSERT_EQ(stack.open(bytes), 0u);
        Tool tool = makeTool(stack, 1);
        Samples out;
        // A failed assertion leaves the test here, before the file is created, so a seed that does
        // not decode is not written.
        ASSERT_EQ(read(*tool, {0, 0, int(s.w) - 1, int(s.h) - 1}, 0, out), 0u);
        // Names follow the position in the table: seed0.qg4, then seed1.qg4. Opening with "wb"
        // replaces a file of the same name.
        FILE* file = std::fopen((dir / ("seed" + std::to_string(n++) + ".qg4")).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // EXPECT, not ASSERT, so that a short write is reported and the file is still closed.
        EXPECT_EQ(std::fwrite(stack.bytes.data(), 1, stack.bytes.size(), file), stack.bytes.size());
        std::fclose(file);
    }
}

TEST(QG3DecoderTool, FloatWithoutQuantizationRefused) {
    QG4Test::Image image = QG4Test::makeImage(12, 12, 1, 1);
    // Changes the type alone; the samples made for the integer image stay as they are.
    image.type = QG3_DATATYPE_FLOAT32;
    QNStatus written = 0;
    Bytes bytes = writeFile(image, QG4Test::Options(), nullptr, &written);
    // The test needs a float file to open, so it is skipped, not failed, when the writer reports
    // an error.
    if (written != 0) GTEST_SKIP() << "the test writer has no float images";
    Stack stack;
    ASSERT_EQ(stack.open(bytes), 0u);
    // Not made with makeTool, which expects initialize() to succeed; here it has to refuse the
    // file.
    Tool tool(QG3FileSimpleDecoderTool::create());
    EXPECT_EQ(tool->initialize(*stack.planes, 1), QN_STS_QG3_FP_NEEDS_QUANTIZATION);
}

}  // namespace

}  // namespace qg3decodertooltest
