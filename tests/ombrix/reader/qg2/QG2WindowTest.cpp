/*
 * Builds small QG2 files in memory with writeQG2 and checks what the strip decoder makes of them:
 * windows, enlarged levels, clipping and interrupts. The first tests go through decodeQG2, which
 * gathers the strips into planes and reports the decoder's record counts. The interrupt tests
 * drive QG2Decoder themselves, because they need their own delegate and must see the strip index
 * between calls. Their order is stream, file info, decoder initialize, begin, then decodeStrip
 * until the index reaches the strip count, then end.
 */
#include <gtest/gtest.h>

#include "QG2Decoder.h"
#include "QG2FileDBInfo.h"
#include "QG2TestWriter.h"
#include "QNIInterruptDelegate.h"
#include "QNIOMemStream.h"
#include "QNIPixel.h"
#include "QNISceneBuffer.h"

namespace Quenlo {
namespace {

using Rect = QNIGeomRect<int, true>;

// One file to write and decode. The odd sizes and records smaller than the 8 pixel blocks put
// window and strip edges in the middle of records and blocks.
struct WindowFile {
    const char* name;
    uint32_t width, height, bands, levels;
    bool irregular;
    int recordWidth, recordHeight;
    bool dither;
};

const WindowFile kFiles[] = {
    {"gray 37x29", 37, 29, 1, 2, false, 5, 3, true},
    {"rgb 45x70 irregular", 45, 70, 3, 3, true, 4, 5, false},
};

// Corners are inclusive, so the last window is a single row. Each start must lie inside every
// level tested, also the half-size one (about 18x14 for the 37x29 file), or the expected size x1 -
// x0 + 1 would not be positive.
const Rect kWindows[] = {{3, 5, 40, 30}, {1, 1, 1, 1}, {7, 0, 20, 69}, {0, 13, 44, 13}};

// A window decoded strip by strip equals the same cut of a one-strip decode of the whole image,
// bit for bit, whatever the strip height and block caching; and each record is begun once.
TEST(QG2Window, EqualsTheCutOfAFullDecode) {
    for (const WindowFile& f : kFiles) {
        SCOPED_TRACE(f.name);
        QG2TestOptions options;
        options.levels = f.levels;
        options.irregular = f.irregular;
        options.blockSize = 8;
        options.recordWidth = f.recordWidth;
        options.recordHeight = f.recordHeight;
        options.dither = f.dither;
        options.binWidth = 0.3f;
        const QG2TestFile file = writeQG2(makeTestImage(f.width, f.height, f.bands, 3), options);
        // Full size, one reduced level and one enlargement to twice the size.
        for (int level : {0, 1, -1}) {
            SCOPED_TRACE(level);
            // Far larger than either image, so the decoder's clipping yields the whole level, and
            // the equally large strip height yields it in one strip.
            const Rect all{0, 0, 1 << 20, 1 << 20};
            const QG2TestDecoded full =
                decodeQG2(file.bytes, level, all, 1 << 20, false, QNIDataType::FLOAT32, f.dither);
            ASSERT_EQ(full.status, 0u);
            ASSERT_EQ(full.strips, 1u);
            for (const Rect& window : kWindows)
                for (uint32_t stripHeight : {1u, 16u, 64u})
                    for (bool cache : {false, true}) {
                        SCOPED_TRACE(::testing::Message() << window.x0 << "," << window.y0 << " h"
                                                          << stripHeight << " cache " << cache);
                        const QG2TestDecoded d = decodeQG2(file.bytes, level, window, stripHeight,
                                                           cache, QNIDataType::FLOAT32, f.dither);
                        ASSERT_EQ(d.status, 0u);
                        // The far corner is clipped as the decoder should clip it. At level 0 of
                        // the 37 wide file, the window from 3 to 40 ends at 36 and is 34 wide.
                        const int x1 = std::min<int>(window.x1, int(full.width) - 1);
                        const int y1 = std::min<int>(window.y1, int(full.height) - 1);
                        ASSERT_EQ(d.width, uint32_t(x1 - window.x0 + 1));
                        ASSERT_EQ(d.height, uint32_t(y1 - window.y0 + 1));
                        // Window pixel (0,0) is full pixel (x0,y0): for the window at 3,5 in a 37
                        // wide image that is index 5 * 37 + 3 = 188. The comparison is exact even
                        // for the dithered file, so dither must depend on the image position and
                        // not on the window or strip.
                        for (uint32_t b = 0; b < f.bands; ++b)
                            for (uint32_t y = 0; y < d.height; ++y)
                                for (uint32_t x = 0; x < d.width; ++x)
                                    ASSERT_EQ(d.planes[b][y * d.width + x],
                                              full.planes[b][(y + window.y0) * full.width + x +
                                                             window.x0])
                                        << b << " " << x << "," << y;
                    }
            // One-row strips make records span several strips. Such records have to be resumed,
            // not begun again, so the starts equal those of the one-strip decode while the resumes
            // rise above zero.
            const QG2TestDecoded strips =
                decodeQG2(file.bytes, level, all, 1, false, QNIDataType::FLOAT32, f.dither);
            EXPECT_EQ(strips.starts, full.starts);
            EXPECT_GT(strips.resumes, 0u);
        }
    }
}

// An enlarged constant image stays constant.
TEST(QG2Window, ConstantImageStaysConstantWhenEnlarged) {
    QG2TestImage image;
    image.width = 13;
    image.height = 9;
    image.planes.assign(3, std::vector<float>(13 * 9, 0.0f));
    for (size_t n = 0; n < 13 * 9; ++n) {
        image.planes[0][n] = 200;
        image.planes[1][n] = 90;
        image.planes[2][n] = 31;
    }
    // The three bands hold different constants, so a mix-up of bands or an error in the colour
    // conversion shows as well as ripple from the enlargement.
    QG2TestOptions options;
    options.levels = 2;
    options.binWidth = 0.05f;
    const QG2TestFile file = writeQG2(image, options);
    for (int level : {-1, -2}) {
        const QG2TestDecoded d =
            decodeQG2(file.bytes, level, {0, 0, 1000, 1000}, 16, false, QNIDataType::UINT8);
        ASSERT_EQ(d.status, 0u);
        // Each negative level doubles the size: 26x18 at -1 and 52x36 at -2.
        ASSERT_EQ(d.width, 13u << -level);
        ASSERT_EQ(d.height, 9u << -level);
        for (uint32_t b = 0; b < 3; ++b)
            for (float v : d.planes[b]) ASSERT_NEAR(v, image.planes[b][0], 1.0f) << b;
    }
}

// A request with inclusive corners, and the strip count and size expected once it is cut to the
// 20x100 image.
struct ClipCase {
    Rect rect;
    uint32_t stripHeight;
    uint32_t strips, width, height;
};

// Requests are cut to the image at their level; the strip count follows the cut height.
TEST(QG2Window, ClipsAndCountsStrips) {
    QG2TestOptions options;
    options.levels = 1;
    const QG2TestFile file = writeQG2(makeTestImage(20, 100, 1), options);
    // The strip count is the cut height divided by the strip height, rounded up: 100 rows at 16
    // give six full strips and one of 4 rows, so 7. A request wholly outside the image is no error
    // but gives zero strips and a zero size.
    const ClipCase cases[] = {
        {{0, 0, 19, 99}, 64, 2, 20, 100},
        {{-5, -5, 30, 200}, 16, 7, 20, 100},
        {{30, 0, 40, 10}, 16, 0, 0, 0},
        {{0, 99, 0, 99}, 1, 1, 1, 1},
    };
    for (const ClipCase& c : cases) {
        const QG2TestDecoded d = decodeQG2(file.bytes, 0, c.rect, c.stripHeight, false);
        ASSERT_EQ(d.status, 0u);
        EXPECT_EQ(d.strips, c.strips);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
    }
}

}  // namespace
}  // namespace Quenlo

namespace Quenlo {
namespace {

// Answers 0 for the given number of polls and 1 from then on, so a budget of 0 interrupts at the
// very first poll. The counter is public so that a test can refill it and let the same decoder
// carry on.
class StopAfter : public QNIInterruptDelegate {
public:
    explicit StopAfter(int polls) : m_polls(polls) {}
    QNStatus getInterruptStatus() override { return m_polls-- > 0 ? 0 : 1; }
    int m_polls;
};

// An interrupt ends the strip with 8040 and leaves the strip index where it was.
TEST(QG2Window, InterruptEndsTheStrip) {
    QG2TestOptions options;
    options.levels = 2;
    std::vector<uint8_t> bytes = writeQG2(makeTestImage(30, 20, 1), options).bytes;
    // The first strip has to poll more than 40 times for the largest budget to run out inside it.
    for (int polls : {0, 3, 40}) {
        QNIOMemStream stream;
        stream.initialize(bytes.data(), bytes.size());
        stream.open();
        QG2FileDBInfo info(&stream, nullptr, false, true, false);
        ASSERT_EQ(info.init(), 0u);
        StopAfter stop(polls);
        QG2DBInfo* database = &info;
        QG2Decoder decoder(database, &stop);
        decoder.initialize();
        ASSERT_EQ(decoder.begin({0, 0, 29, 19}, 0, 8), 0u);
        QNISceneBuffer buffer(QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8), 30, 8);
        EXPECT_EQ(decoder.decodeStrip(buffer), 8040u);
        EXPECT_EQ(decoder.getStripIndex(), 0u);
        // Ending is allowed, and succeeds, with no strip finished.
        EXPECT_EQ(decoder.end(), 0u);
    }
}

// A strip interrupted part way leaves nothing behind that a retry of it or the strips after it
// would take: decoding on from the interrupted strip gives the pixels of a decode never
// interrupted. Each interrupt falls at another poll of the second strip.
TEST(QG2Window, RetryAfterAnInterruptDecodesAsBefore) {
    QG2TestOptions options;
    options.levels = 3;
    std::vector<uint8_t> bytes = writeQG2(makeTestImage(30, 40, 3), options).bytes;
    // Decodes the whole image with a budget of polls and appends each finished strip's bands to
    // pixels. It returns true only if a finite budget ran out in the second strip and the retry
    // then reached the end, or if the budget was 1 << 30 and nothing was interrupted. An interrupt
    // in another strip returns false, which the searches below rely on.
    const auto decode = [&](int polls, std::vector<uint8_t>& pixels) {
        QNIOMemStream stream;
        stream.initialize(bytes.data(), bytes.size());
        stream.open();
        QG2FileDBInfo info(&stream, nullptr, false, true, false);
        if (info.init() != 0) return false;
        StopAfter stop(polls);
        QG2DBInfo* database = &info;
        QG2Decoder decoder(database, &stop);
        decoder.initialize();
        if (decoder.begin({0, 0, 29, 39}, 0, 8) != 0) return false;
        QNISceneBuffer buffer(QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8), 30, 8);
        bool interrupted = false;
        while (decoder.getStripIndex() < decoder.getNumStrips()) {
            const uint32_t strip = decoder.getStripIndex();
            const QNStatus status = decoder.decodeStrip(buffer);
            if (status == 8040 && strip == 1 && !interrupted) {
                interrupted = true;
                // The refill lets the retry and the later strips run through. The strip index is
                // still 1, so the next turn of the loop decodes the same strip again, and nothing
                // of the broken attempt has been appended.
                stop.m_polls = 1 << 30;
                continue;
            }
            if (status != 0) return false;
            // The 40 rows make exactly five strips of 8, so the buffer is full each time and can
            // be copied whole.
            for (uint16_t b = 0; b < 3; ++b) {
                const auto* p = static_cast<const uint8_t*>(buffer.getBandData(b));
                pixels.insert(pixels.end(), p, p + 30 * 8);
            }
        }
        return decoder.end() == 0 && interrupted == (polls < (1 << 30));
    };
    std::vector<uint8_t> expect;
    ASSERT_TRUE(decode(1 << 30, expect));
    // Polls of the first strip, then of the first two: the interrupts fall between.
    int first = 0;
    // The smallest budget that outlasts the first strip, so the interrupt falls at the first poll
    // of the second.
    for (std::vector<uint8_t> pixels; !decode(first, pixels); pixels.clear()) ++first;
    int interrupts = 0;
    // Each further step moves the interrupt one poll later, until it falls beyond the second strip
    // and decode returns false.
    for (int polls = first;; ++polls) {
        SCOPED_TRACE(polls);
        std::vector<uint8_t> pixels;
        if (!decode(polls, pixels)) break;
        EXPECT_EQ(pixels, expect);
        ++interrupts;
    }
    // Guards against the loop passing with few or no interrupts tried.
    EXPECT_GT(interrupts, 10);
}

}  // namespace
}  // namespace Quenlo
