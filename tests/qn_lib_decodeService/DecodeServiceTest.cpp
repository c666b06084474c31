/*
 * Runs the decode service against small pictures made in memory and checks what a caller can
 * observe: the output file, the error thrown and the shape of the stage chain left behind. A cache
 * subclass replaces the opening of files, and one delegate class both receives progress and
 * answers the interrupt poll, so a test can cancel at a chosen fraction of the work. The later
 * tests leave decoding aside and check the messages exchanged with a host process, comparing
 * captured standard output byte for byte and feeding command frames from memory. Output and input
 * files are written under the test binary folder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "DecodeService.h"
#include "Error.h"
#include "FilterTestStages.h"
#include "HostMessages.h"
#include "ImageCache.h"
#include "OutputParams.h"
#include "ParameterBag.h"
#include "PipelineParams.h"
#include "QNFileSpec.h"
#include "QNIGDALWarpFilter.h"
#include "QNIGeoMetadataUtils.h"
#include "QNIMultiResFilter.h"
#include "QNIODynamicMemStream.h"
#include "QNUrl.h"
#include "SceneParams.h"
#include "ServiceFixtures.h"
#include "TranscoderDelegate.h"
#include "WorkerChild.h"

namespace decodeservicetest {
using namespace Quenlo;
using json = nlohmann::json;

namespace {

// Every URL opens as one synthetic RGB picture.
class SyntheticCache : public ImageCache {
public:
    SyntheticCache() : ImageCache(1, 1048576) {}
    // The cache stamps every reader with its file's state, so the URL names a real file.
    static QNUrl url() {
        const std::string path = std::string(QN_TEST_BINARY_DIR) + "/synthetic.png";
        // One byte is enough, because createImageReader ignores the URL and the content is never
        // decoded. Each call writes the file anew, so a test takes the URL once and reuses it.
        std::ofstream(path) << "x";
        return QNUrl(QNFileSpec(path.c_str()));
    }

protected:
    Utils::OpenedImage createImageReader(const QNUrl&) override {
        RC<QNIImageStage> stage = test::BufferImageReader::create(
            QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8), 64, 48,
            [](uint32_t c, uint32_t r, uint16_t b) { return double((c * 3 + r * 5 + b) % 256); });
        // The RC holds its own reference, so the one that came with create() is given up here;
        // otherwise the stage would outlive its last user.
        stage->release();
        return Utils::OpenedImage{stage, 0, 0};
    }
};

// Sets the cancel flag once progress reaches `at` (at once for a negative value).
class CancelAt : public DecodeService::Delegate,
                 public QNIProgressDelegate,
                 public QNIInterruptDelegate {
public:
    explicit CancelAt(float at) : m_at(at), m_cancel(at < 0) {}
    QNIProgressDelegate* getProgressDelegate() override { return this; }
    QNIInterruptDelegate* getInterruptDelegate() override { return this; }
    QNStatus setProgressStatus(float fraction) override {
        // The flag is set and never cleared, so a later, smaller fraction cannot undo a cancel. A
        // threshold of 2 is out of reach for fractions that end at 1, which makes a delegate that
        // never cancels.
        if (fraction >= m_at) m_cancel = true;
        return 0;
    }
    // The cancel takes effect only through this poll, since setProgressStatus reports success even
    // when it sets the flag. A canceled decode is expected to throw an Error with this same code.
    QNStatus getInterruptStatus() override { return m_cancel ? 50031 : 0; }

private:
    float m_at;
    bool m_cancel;
};

using workertest::slurp;

// Counts the files named like the path plus a dot and six characters, the form of a temporary file
// written next to its target. The quotes protect the path while the question marks stay outside
// them for the shell to expand. With no match ls fails quietly and wc prints 0; -1 means that the
// count itself failed, so a check for 0 cannot pass by accident.
int filesBeside(const std::string& path) {
    const std::string command = "ls '" + path + "'.?????? 2>/dev/null | wc -l";
    FILE* pipe = popen(command.c_str(), "r");
    int count = -1;
    if (pipe) {
        if (std::fscanf(pipe, "%d", &count) != 1) count = -1;
        pclose(pipe);
    }
    return count;
}

template <typename Body>
std::string standardOutputOf(Body body) {
    return workertest::writtenTo(1, body);
}

using workertest::frame;

}  // namespace

// Every expected height is even. With progress a strip is about an eighth of the rows: 1000 / 8 =
// 125 becomes 126, and 10 rows or 1 row still give 2. Without progress it is twice the rows, 2000
// for 1000, unless the rows are too wide: at 8 * 100000 = 800,000 bytes a row the height is held
// to 672 instead of 6000.
TEST(DecodeService, StripHeights) {
    const struct {
        uint32_t bytes, columns, rows;
        bool progress;
        uint32_t height;
    } cases[] = {
        {3, 1000, 1000, true, 126}, {3, 1000, 1000, false, 2000}, {3, 1000, 10, false, 20},
        {3, 1000, 10, true, 2},     {3, 1000, 1, true, 2},        {8, 100000, 3000, false, 672},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeService::stripHeight(c.bytes, c.columns, c.rows, c.progress), c.height)
            << c.columns << "x" << c.rows << " progress " << c.progress;
}

// Within the range 0.125 to 1, the power of two 0.5 is native as it is, while 0.3 needs anyMag.
// That flag does not help a magnification of 2, which is above the maximum, nor any stretch other
// than 1, as the case with 1.5 shows.
TEST(DecodeService, NativeMagnifications) {
    const struct {
        double mag, minMag, maxMag, stretch;
        bool anyMag, native;
    } cases[] = {
        {0.5, 0.125, 1, 1, false, true},   {0.3, 0.125, 1, 1, false, false},
        {0.3, 0.125, 1, 1, true, true},    {2, 0.125, 1, 1, true, false},
        {0.5, 0.125, 1, 1.5, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeService::servesNatively(c.mag, c.minMag, c.maxMag, c.stretch, c.anyMag),
                  c.native)
            << c.mag << " stretch " << c.stretch;
}

TEST(DecodeService, CancelLeavesTheOldOutput) {
    const std::string out = std::string(QN_TEST_BINARY_DIR) + "/decode-cancel.png";
    const ParameterBag job = [] {
        ParameterBag bag;
        bag.insert(json{{"outputformat", "png"}, {"mag", 1}});
        return bag;
    }();
    PipelineParams pipeline;
    pipeline.init(job);
    const auto scene = SceneParams::create(job);
    const auto format = OutputParams::create(job);
    SyntheticCache cache;
    DecodeService service(cache);
    const QNUrl url = SyntheticCache::url();
    // Before the first strip, in the middle, and after the last strip before the writer's end:
    // the 48 rows go in strips of 6, the last reported as 42 / 48 done.
    for (const float at : {-1.0f, 0.5f, 0.875f}) {
        // Written again on each pass, so that every cancel is checked against an old output of its
        // own.
        std::ofstream(out) << "old";
        CancelAt delegate(at);
        try {
            service.decode(url, pipeline, *scene, *format, QNFileSpec(out.c_str()), delegate);
            ADD_FAILURE() << at;
        } catch (const Error& e) {
            EXPECT_EQ(e.error(), 50031) << at;
            EXPECT_STREQ(e.what(), "could not decode scene");
        }
        EXPECT_EQ(slurp(out), "old") << at;
        EXPECT_EQ(filesBeside(out), 0) << at;
    }
    // A full decode with the same service and cache shows that the failures above came from the
    // cancel and that a canceled decode leaves both usable.
    CancelAt never(2.0f);
    service.decode(url, pipeline, *scene, *format, QNFileSpec(out.c_str()), never);
    // A PNG file starts with one non-text byte followed by these three letters.
    EXPECT_EQ(slurp(out).substr(1, 3), "PNG");
    EXPECT_EQ(filesBeside(out), 0);
}

// The source polls the request's interrupt delegate while it decodes (a library's long step
// inside one strip ends on a cancel), and the reader, which the cache keeps, drops it after.
TEST(DecodeService, SourceHoldsTheInterruptOnlyForTheDecode) {
    class KeepingCache : public SyntheticCache {
    public:
        RC<QNIImageStage> opened;

    protected:
        Utils::OpenedImage createImageReader(const QNUrl& url) override {
            Utils::OpenedImage image = SyntheticCache::createImageReader(url);
            opened = image.stage;
            return image;
        }
    };
    struct Watching : CancelAt {
        explicit Watching(KeepingCache& cache) : CancelAt(2.0f), cache(cache) {}
        QNStatus setProgressStatus(float fraction) override {
            // The reader is unknown until the cache has opened it, hence the null test. Each
            // progress report that finds this delegate installed on the source counts once.
            if (cache.opened && cache.opened->getInterruptDelegate() == this) ++polledBySource;
            return CancelAt::setProgressStatus(fraction);
        }
        KeepingCache& cache;
        int polledBySource = 0;
    };
    const std::string out = std::string(QN_TEST_BINARY_DIR) + "/decode-interrupt.png";
    ParameterBag job;
    job.insert(json{{"outputformat", "png"}, {"mag", 1}});
    PipelineParams pipeline;
    pipeline.init(job);
    KeepingCache cache;
    DecodeService service(cache);
    const QNUrl url = SyntheticCache::url();
    Watching delegate(cache);
    // The temporaries made by both create() calls live until the end of this statement, so the
    // references stay valid for the whole decode.
    service.decode(url, pipeline, *SceneParams::create(job), *OutputParams::create(job),
                   QNFileSpec(out.c_str()), delegate);
    EXPECT_GT(delegate.polledBySource, 0);
    ASSERT_TRUE(cache.opened);
    // The reader outlives the delegate, which is destroyed before the cache, so a pointer left
    // here would dangle.
    EXPECT_EQ(cache.opened->getInterruptDelegate(), nullptr);
}

// The synthetic reader is given no coordinates, so a job that asks for a target crs has nothing to
// reproject from and must fail with an error that says so.
TEST(DecodeService, NoSourceCrsAndUnknownCrs) {
    ParameterBag job;
    job.insert(json{{"outputformat", "png"}, {"mag", 1}, {"crs", "EPSG:3857"}});
    PipelineParams pipeline;
    pipeline.init(job);
    SyntheticCache cache;
    DecodeService service(cache);
    CancelAt never(2.0f);
    const std::string out = std::string(QN_TEST_BINARY_DIR) + "/decode-crs.png";
    try {
        service.decode(SyntheticCache::url(), pipeline, *SceneParams::create(job),
                       *OutputParams::create(job), QNFileSpec(out.c_str()), never);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.error(), 51109);
        EXPECT_STREQ(e.what(), "the source crs is not set");
    }
}

// A reprojected view reads its source at the power of two nearest its own magnification: a
// reduced view warps a reduced source (reduced for it where the source cannot reduce itself)
// and nothing reduces the warp's output after it.
TEST(DecodeService, ReprojectedViewsWarpTheReducedSource) {
    test::useInstalledGeoData();
    char* wkt = nullptr;
    ASSERT_EQ(QNIGeoMetadataUtils::convertSRSToWKT("EPSG:32633", wkt), 0u);
    // The caller owns the converted text. It is held outside the loop because every case passes
    // the same pointer to its source.
    const std::unique_ptr<char[]> owned(wkt);
    const struct {
        // For 0.3 the nearest power of two is 0.25, so the source is read at 0.25 and the warp
        // makes up the remaining factor of 1.2.
        double mag, sourceMag;
    } cases[] = {{1, 1}, {0.25, 0.25}, {0.3, 0.25}, {0.125, 0.125}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mag);
        ParameterBag job;
        job.insert(json{{"outputformat", "tiff"}, {"crs", "EPSG:4326"}, {"mag", c.mag}});
        PipelineParams pipeline;
        pipeline.init(job);
        RC<QNIImageStage> stage = test::BufferImageReader::create(
            QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8), 256, 192,
            [](uint32_t col, uint32_t row, uint16_t b) { return double((col + row + b) % 256); });
        stage->release();
        ASSERT_EQ(stage->overrideGeoCoord(QNIGeoCoord(500000, 5000000, 30, -30, 0, 0, wkt)), 0u);
        QNIODynamicMemStream stream;
        ASSERT_EQ(stream.initialize(4096, 2.0f), 0u);
        ASSERT_EQ(stream.open(), 0u);
        SyntheticCache cache;
        DecodeService::Delegate delegate;
        // The stage goes in as the reader and comes back as the last stage of the built chain,
        // which is what the walk below starts from.
        DecodeService(cache).decode("utm", stage, pipeline, *SceneParams::create(job),
                                    *OutputParams::create(job), stream, delegate);
        const QNIGDALWarpFilter* warp = nullptr;
        bool reducedAfter = false;
        // Walks from the output towards the reader and stops at the first warp, so only a
        // reduction applied after the warp is noticed. One between the reader and the warp is
        // allowed.
        for (const QNIImageStage* s = stage.get(); s && !warp; s = s->getPreviousStage()) {
            warp = dynamic_cast<const QNIGDALWarpFilter*>(s);
            reducedAfter = reducedAfter || dynamic_cast<const QNIMultiResFilter*>(s);
        }
        ASSERT_NE(warp, nullptr);
        EXPECT_FALSE(reducedAfter);
        EXPECT_EQ(warp->getTransformerMagnification(), c.mag);
        EXPECT_EQ(warp->getSourceMagnification(), c.sourceMag);
    }
}

// A report is sent when its whole percent, cut off rather than rounded, differs from the last one
// sent: 0.004 and 0.009 still count as 0 and stay silent, 0.01 is 1. A step back from 50 to 20 is
// a change too.
TEST(TranscoderDelegate, OneProgressMessagePerPercent) {
    const struct {
        const char* name;
        std::vector<float> reports;
        // The fractions are floats widened to double before printing, so 0.01f appears as
        // 0.009999999776482582.
        std::string sent;
    } cases[] = {
        {"first hundredth",
         {0.0f, 0.004f, 0.009f, 0.01f},
         frame(R"({"complete":0.0,"type":"progress"})") +
             frame(R"({"complete":0.009999999776482582,"type":"progress"})")},
        {"to the end",
         {0.995f, 1.0f},
         frame(R"({"complete":0.9950000047683716,"type":"progress"})") +
             frame(R"({"complete":1.0,"type":"progress"})")},
        {"going back",
         {0.5f, 0.2f},
         frame(R"({"complete":0.5,"type":"progress"})") +
             frame(R"({"complete":0.20000000298023224,"type":"progress"})")},
    };
    for (const auto& c : cases) {
        // The delegate remembers the last percent it sent, so each case needs a fresh one.
        TranscoderDelegate delegate;
        const std::string sent = standardOutputOf([&] {
            for (float f : c.reports) EXPECT_EQ(delegate.setProgressStatus(f), 0u);
        });
        EXPECT_EQ(sent, c.sent) << c.name;
    }
}

// Code 0 gives a success message and result 0, any other code here an error and result 1. Details
// appear only for code 3, the one with a known description. Valid UTF-8 passes unchanged, while
// the stray byte FF is replaced by U+FFFD, the bytes EF BF BD.
TEST(HostMessages, StatusBodies) {
    const struct {
        uint32_t code;
        std::string text;
        std::string sent;
        unsigned result;
    } cases[] = {
        {0, "transcode complete", frame(R"({"message":"transcode complete","type":"success"})"), 0},
        {1, "x", frame(R"({"code":1,"message":"x","type":"error"})"), 1},
        {424242, "y", frame(R"({"code":424242,"message":"y","type":"error"})"), 1},
        {3, "z",
         frame(R"({"code":3,"details":"bad function parameter [3]","message":"z","type":"error"})"),
         1},
        {0, "caf\xC3\xA9", frame("{\"message\":\"caf\xC3\xA9\",\"type\":\"success\"}"), 0},
        {1, "bad \xFF path",
         frame("{\"code\":1,\"message\":\"bad \xEF\xBF\xBD path\",\"type\":\"error\"}"), 1},
    };
    for (const auto& c : cases) {
        // Starts at a value that no case expects, so a status that was never returned shows up.
        unsigned result = 9;
        EXPECT_EQ(standardOutputOf([&] { result = sendStatus(c.code, c.text); }), c.sent) << c.code;
        EXPECT_EQ(result, c.result);
    }
}

// A frame is a four-byte length, lowest byte first, and then its body. The length 01 00 00 01 is
// 16777217, one more than 16 MiB; such a body must be skipped whole for the cancel after it to be
// found. The frame cut short announces 16 bytes and brings 3, which ends the loop without a
// cancel.
TEST(HostMessages, FramesAndCommands) {
    const struct {
        const char* name;
        std::string input;
        bool canceled;
    } cases[] = {
        {"closed at once", "", false},
        {"cancel", frame("cancel"), true},
        {"name up to its NUL", frame(std::string("cancel\0x", 8)), true},
        {"unknown then cancel", frame("debug-log") + frame("hi") + frame("cancel"), true},
        {"too large then cancel",
         std::string("\x01\x00\x00\x01", 4) + std::string(16777217, 'a') + frame("cancel"), true},
        {"cut short",
         std::string("\x10\x00\x00\x00"
                     "can",
                     7),
         false},
        {"case matters", frame("Cancel") + frame(""), false},
    };
    for (const auto& c : cases) {
        std::string bytes = c.input + " ";  // fmemopen wants one byte at least
        FILE* input = fmemopen(bytes.data(), c.input.size() ? c.input.size() : 1, "rb");
        // For the empty case the one spare byte is consumed here, so the loop meets the end of
        // input at its first read.
        if (c.input.empty()) std::fgetc(input);
        TranscoderDelegate delegate;
        delegate.runMessageLoop(input);
        std::fclose(input);
        // The end of input alone is no cancel: the status stays 0 unless a cancel command was
        // read.
        EXPECT_EQ(delegate.getInterruptStatus(), c.canceled ? 50031u : 0u) << c.name;
    }
}

}  // namespace decodeservicetest
