#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Error.h"
#include "FilterTestStages.h"
#include "ImageCache.h"
#include "LoggerService.h"

namespace imagecachetest {
using namespace Quenlo;

namespace {

// A cache whose openings make synthetic stages and are counted; an opening of a path holding
// "fail" throws.
class CountingCache : public ImageCache {
public:
    using ImageCache::ImageCache;
    std::atomic<int> opens{0};
    uint64_t readerMemory = 100;
    uint64_t imageMemory = 1000;

protected:
    Utils::OpenedImage createImageReader(const QNUrl& url) override {
        ++opens;
        if (url.toString().find("fail") != std::string::npos) throw QN_ERROR(7)("could not open");
        RC<QNIImageStage> stage = test::BufferImageReader::create(
            QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8), 8, 8);
        stage->release();
        return Utils::OpenedImage{stage, imageMemory, readerMemory};
    }
};

QNUrl fileUrl(const std::string& name, const std::string& contents = "x") {
    const std::string path = std::string(QN_TEST_BINARY_DIR) + "/cache-" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return QNUrl(QNFileSpec(path.c_str()));
}

}  // namespace

TEST(ImageCache, ReuseBusyCopiesAndPurge) {
    CountingCache cache(1, 1u << 30);
    const QNUrl a = fileUrl("a"), b = fileUrl("b");
    EXPECT_EQ(cache.isImageReaderCached(a), ~0u);
    {
        RC<QNIImageStage> first = cache.getImageReader(a, true, true);
        EXPECT_EQ(cache.opens, 1);
        EXPECT_EQ(cache.getMemroyUsed(), 1100u);
        // The first is busy: a second busy request gets a copy; the purge closes neither.
        RC<QNIImageStage> second = cache.getImageReader(a, true, true);
        EXPECT_EQ(cache.opens, 2);
        EXPECT_EQ(cache.isImageReaderCached(a), 2u);
        EXPECT_EQ(cache.getNumberOfOpenedImageReaders(), 2);
        EXPECT_EQ(cache.getMemroyUsed(), 1200u);
        // A non-busy request shares the first record.
        RC<QNIImageStage> shared = cache.getImageReader(a, false, true);
        EXPECT_EQ(cache.opens, 2);
        EXPECT_EQ(shared.get(), first->getPreviousStage());
    }
    // Both idle now: the next request's purge closes the one at the back.
    RC<QNIImageStage> again = cache.getImageReader(a, true, true);
    EXPECT_EQ(cache.opens, 2);
    EXPECT_EQ(cache.getNumberOfOpenedImageReaders(), 1);
    EXPECT_EQ(cache.getMemroyUsed(), 1100u);
    again.reset();
    // Another image pushes the idle one out, with its image's charge.
    RC<QNIImageStage> other = cache.getImageReader(b, true, true);
    EXPECT_EQ(cache.isImageReaderCached(a), ~0u);
    EXPECT_EQ(cache.getNumberOfOpenedImageReaders(), 1);
    EXPECT_EQ(cache.getMemroyUsed(), 1100u);
    // Uncached requests for an image not in the cache are never recorded.
    const QNUrl c = fileUrl("c");
    RC<QNIImageStage> privateReader = cache.getImageReader(c, true, false);
    EXPECT_NE(privateReader.get(), nullptr);
    EXPECT_EQ(cache.isImageReaderCached(c), ~0u);
    EXPECT_EQ(cache.getImageReader(b, false, false).get(), other->getPreviousStage());
}

TEST(ImageCache, ReopensRewrittenFiles) {
    CountingCache cache(4, 1u << 30);
    const QNUrl a = fileUrl("rewritten", "one");
    cache.getImageReader(a, true, true);
    cache.getImageReader(a, true, true);
    EXPECT_EQ(cache.opens, 1);
    // Rewritten within the same second: the size differs, so it is opened again.
    fileUrl("rewritten", "longer contents");
    cache.readerMemory = 300;
    cache.getImageReader(a, true, true);
    EXPECT_EQ(cache.opens, 2);
    EXPECT_EQ(cache.getMemroyUsed(), 1300u);
}

TEST(ImageCache, FailedOpeningsLeaveNothingBusy) {
    CountingCache cache(4, 1u << 30);
    const QNUrl failing = fileUrl("fail");
    for (bool busy : {true, false}) {
        try {
            cache.getImageReader(failing, busy, true);
            ADD_FAILURE();
        } catch (const Error& e) {
            EXPECT_EQ(e.error(), 7);
        }
        EXPECT_EQ(cache.getNumberOfOpenedImageReaders(), 0);
        EXPECT_EQ(cache.isImageReaderCached(failing), ~0u);  // dropped with its record
    }
    // Nothing waits for the failed record.
    cache.removeImageReader(failing);
    EXPECT_EQ(cache.isImageReaderCached(failing), ~0u);

    const QNUrl missing(QNFileSpec("/nonexistent/dir/image.qg4"));
    EXPECT_THROW(cache.getImageReader(missing, true, true), Error);
    EXPECT_EQ(cache.getNumberOfOpenedImageReaders(), 0);
    try {
        ImageCache::getTimestamp(QNUrl("http://example.invalid/a.jpg"));
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.error(), 3);
        EXPECT_STREQ(e.what(), "unsupported url protocol");
    }
}

TEST(ImageCache, RemoveWaitsForBusyReaders) {
    CountingCache cache(4, 1u << 30);
    const QNUrl a = fileUrl("removed");
    RC<QNIImageStage> busy = cache.getImageReader(a, true, true);
    cache.getImageReader(a, true, true);  // a second, idle record
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        cache.removeImageReader(a);
        removed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(removed);
    // The image is already gone for other requests, which open it anew meanwhile.
    EXPECT_EQ(cache.isImageReaderCached(a), ~0u);
    busy.reset();
    remover.join();
    EXPECT_TRUE(removed);
    EXPECT_EQ(cache.getNumberOfOpenedImageReaders(), 0);
    EXPECT_EQ(cache.getMemroyUsed(), 0u);
}

// Readers of other images are handed out while one image's opening is held, from many threads:
// the cache lock is never held over an opening. A watchdog bounds the test.
TEST(ImageCache, HitsGoOnWhileAnOpeningIsHeld) {
    struct HeldCache : CountingCache {
        using CountingCache::CountingCache;
        std::promise<void> entered, leave;
        Utils::OpenedImage createImageReader(const QNUrl& url) override {
            if (url.toString().find("held") != std::string::npos) {
                entered.set_value();
                leave.get_future().wait();
            }
            return CountingCache::createImageReader(url);
        }
    } cache(64, 1u << 30);
    const QNUrl held = fileUrl("held"), hit = fileUrl("hit");
    cache.getImageReader(hit, false, true);
    auto opening = std::async(std::launch::async, [&] { cache.getImageReader(held, true, true); });
    cache.entered.get_future().wait();
    std::atomic<int> served{0};
    std::vector<std::future<void>> workers;
    for (int t = 0; t < 16; ++t)
        workers.push_back(std::async(std::launch::async, [&] {
            for (int i = 0; i < 200; ++i)
                if (cache.getImageReader(hit, (i % 2) != 0, true)) ++served;
        }));
    bool finished = true;
    for (auto& w : workers)
        finished &= w.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    cache.leave.set_value();
    opening.get();
    EXPECT_TRUE(finished);
    EXPECT_EQ(served.load(), 16 * 200);
}

// Listens at debug3, where every purge logs the whole cache, records being opened included.
struct SilentDebugLog : QNIOLogWriterInf {
    SilentDebugLog() { LoggerService::start(this); }
    ~SilentDebugLog() override { LoggerService::stop(); }
    void setPriority(uint32_t) override {}
    uint32_t getPriority() const override { return 30; }
    void logEntry(uint32_t, const char*) const override {}
};

TEST(ImageCache, ManyThreadsKeepCountersConsistent) {
    const SilentDebugLog log;
    CountingCache cache(2, 1u << 30);
    std::vector<QNUrl> urls;
    for (int i = 0; i < 4; ++i) urls.push_back(fileUrl("threads" + std::to_string(i)));
    std::vector<std::future<void>> workers;
    for (int t = 0; t < 16; ++t)
        workers.push_back(std::async(std::launch::async, [&, t] {
            for (int i = 0; i < 50; ++i) {
                const QNUrl& url = urls[(t + i) % 4];
                RC<QNIImageStage> stage = cache.getImageReader(url, (i % 3) != 0, true);
                EXPECT_EQ(stage->getWidth(), 8u);
                stage.reset();  // a request never removes an image while it holds a reader
                if (t == 0 && i % 10 == 9) cache.removeImageReader(urls[i % 4]);
            }
        }));
    for (auto& w : workers) w.get();
    // Every record is idle now: one more request purges down to the limit.
    cache.getImageReader(urls[0], true, true);
    EXPECT_LE(cache.getNumberOfOpenedImageReaders(), 2);
    unsigned records = 0;
    for (const QNUrl& url : urls)
        if (cache.isImageReaderCached(url) != ~0u) records += cache.isImageReaderCached(url);
    EXPECT_EQ(static_cast<int>(records), cache.getNumberOfOpenedImageReaders());
    uint64_t expected = 0;
    for (const QNUrl& url : urls) {
        const unsigned n = cache.isImageReaderCached(url);
        if (n != ~0u && n > 0) expected += 1000 + 100 * n;
    }
    EXPECT_EQ(cache.getMemroyUsed(), expected);
}

}  // namespace imagecachetest
