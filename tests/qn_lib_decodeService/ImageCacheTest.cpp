#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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

// A cache whose openings make synthetic stages and are counted, in all and by URL; an opening of
// a path holding "fail" throws, one of a path holding "slow" takes 20 ms.
class CountingCache : public ImageCache {
public:
    using ImageCache::ImageCache;
    std::atomic<int> opens{0};
    uint64_t readerMemory = 100;
    uint64_t imageMemory = 1000;

    int opensOf(const QNUrl& url) {
        std::lock_guard<std::mutex> hold(m_countLock);
        return m_opensOf[url.toString()];
    }

protected:
    Utils::OpenedImage createImageReader(const QNUrl& url) override {
        ++opens;
        const std::string text = url.toString();
        {
            std::lock_guard<std::mutex> hold(m_countLock);
            ++m_opensOf[text];
        }
        if (text.find("slow") != std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (text.find("fail") != std::string::npos) throw QN_ERROR(7)("could not open");
        RC<QNIImageStage> stage = test::BufferImageReader::create(
            QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8), 8, 8);
        stage->release();
        return Utils::OpenedImage{stage, imageMemory, readerMemory};
    }

private:
    std::mutex m_countLock;
    std::map<std::string, int> m_opensOf;
};

QNUrl fileUrl(const std::string& name, const std::string& contents = "x") {
    const std::string path = std::string(QN_TEST_BINARY_DIR) + "/cache-" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return QNUrl(QNFileSpec(path.c_str()));
}

// Runs work(0) .. work(threads - 1) on threads of their own; false when they have not all
// finished within the limit, in which case they are left running: all they use must be held
// by work's captures.
bool finishedInTime(int threads, const std::function<void(int)>& work,
                    std::chrono::seconds limit = std::chrono::seconds(60)) {
    struct Run {
        std::mutex lock;
        std::condition_variable done;
        int left = 0;
    };
    auto run = std::make_shared<Run>();
    run->left = threads;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([run, work, t] {
            work(t);
            std::lock_guard<std::mutex> hold(run->lock);
            if (--run->left == 0) run->done.notify_all();
        });
    std::unique_lock<std::mutex> hold(run->lock);
    const bool finished = run->done.wait_for(hold, limit, [&] { return run->left == 0; });
    hold.unlock();
    for (std::thread& thread : pool) {
        if (finished)
            thread.join();
        else
            thread.detach();
    }
    return finished;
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
        ImageCache::getFileIdentity(QNUrl("http://example.invalid/a.jpg"));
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

// The reader count is the number of records of the given images, and the memory used their
// estimates (CountingCache's: 1000 an image, 100 a record).
void expectCountersMatchRecords(const ImageCache& cache, const std::vector<QNUrl>& urls) {
    int records = 0;
    uint64_t expected = 0;
    for (const QNUrl& url : urls) {
        const unsigned n = cache.isImageReaderCached(url);
        if (n == ~0u || n == 0) continue;
        records += static_cast<int>(n);
        expected += 1000 + 100 * n;
    }
    EXPECT_EQ(records, cache.getNumberOfOpenedImageReaders());
    EXPECT_EQ(cache.getMemroyUsed(), expected);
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
    expectCountersMatchRecords(cache, urls);
}

// 16 threads. First, requests that meet on new images: 8 that share one record open it once,
// 8 busy ones open a record each. Then, over a cache of 4 readers, 4 threads hold a busy reader
// of an image each and hit it meanwhile, while 12 others churn through more images than the
// cache holds (purging on most requests, failing to open and removing now and then): the held
// readers are never closed or reopened. A watchdog bounds each run.
TEST(ImageCache, SplitLocksUnderSixteenThreads) {
    struct Shared {
        CountingCache cache{16, 1u << 30};
        QNUrl same = fileUrl("slow-same"), copies = fileUrl("slow-copies");
        QNUrl failing = fileUrl("fail-split");
        std::vector<QNUrl> pinned, churn;
        std::latch start{16}, copiesHeld{8}, copiesCounted{8}, pinnedHeld{4}, churnDone{12};
        std::mutex lock;
        std::set<const QNIImageStage*> sameStages, copyStages;
        std::atomic<int> copiesSeen{0}, wrongPinned{0}, wrongChurn{0};
    };
    auto s = std::make_shared<Shared>();
    for (int i = 0; i < 4; ++i) s->pinned.push_back(fileUrl("pinned" + std::to_string(i)));
    for (int i = 0; i < 8; ++i) s->churn.push_back(fileUrl("churn" + std::to_string(i)));

    ASSERT_TRUE(finishedInTime(16, [s](int t) {
        s->start.arrive_and_wait();
        if (t % 2 == 0) {
            RC<QNIImageStage> stage = s->cache.getImageReader(s->same, false, true);
            std::lock_guard<std::mutex> hold(s->lock);
            s->sameStages.insert(stage.get());
            return;
        }
        RC<QNIImageStage> busy = s->cache.getImageReader(s->copies, true, true);
        {
            std::lock_guard<std::mutex> hold(s->lock);
            s->copyStages.insert(busy->getPreviousStage());
        }
        s->copiesHeld.arrive_and_wait();
        if (s->cache.isImageReaderCached(s->copies) == 8) ++s->copiesSeen;
        s->copiesCounted.arrive_and_wait();
    }));
    EXPECT_EQ(s->cache.opensOf(s->same), 1);
    EXPECT_EQ(s->sameStages.size(), 1u);
    EXPECT_EQ(s->cache.opensOf(s->copies), 8);
    EXPECT_EQ(s->copyStages.size(), 8u);
    EXPECT_EQ(s->copiesSeen, 8);

    s->cache.setCacheSize(4, 1u << 30);
    ASSERT_TRUE(finishedInTime(16, [s](int t) {
        if (t < 4) {
            const QNUrl& url = s->pinned[t];
            RC<QNIImageStage> busy = s->cache.getImageReader(url, true, true);
            s->pinnedHeld.count_down();
            for (int i = 0; i < 200; ++i)
                if (s->cache.getImageReader(url, false, true).get() != busy->getPreviousStage())
                    ++s->wrongPinned;
            s->churnDone.wait();
            return;
        }
        s->pinnedHeld.wait();
        for (int i = 0; i < 100; ++i) {
            RC<QNIImageStage> stage =
                s->cache.getImageReader(s->churn[(t + i) % 8], i % 2 == 0, true);
            if (!stage || stage->getWidth() != 8) ++s->wrongChurn;
            // Never the image of its own reader, which it would wait for.
            if (t == 4 && i % 25 == 24) s->cache.removeImageReader(s->churn[i % 8]);
            if (t == 5 && i % 20 == 0) {
                EXPECT_THROW(s->cache.getImageReader(s->failing, i % 40 == 0, true), Error);
            }
        }
        s->churnDone.count_down();
    }));
    EXPECT_EQ(s->wrongPinned, 0);
    EXPECT_EQ(s->wrongChurn, 0);
    for (const QNUrl& url : s->pinned) EXPECT_EQ(s->cache.opensOf(url), 1);
    EXPECT_EQ(s->cache.isImageReaderCached(s->failing), ~0u);
    // All idle again: one more request purges down to the limit.
    s->cache.getImageReader(s->churn[0], true, true);
    EXPECT_LE(s->cache.getNumberOfOpenedImageReaders(), 4);
    std::vector<QNUrl> all = s->churn;
    all.insert(all.end(), s->pinned.begin(), s->pinned.end());
    all.insert(all.end(), {s->same, s->copies});
    expectCountersMatchRecords(s->cache, all);
}

}  // namespace imagecachetest
