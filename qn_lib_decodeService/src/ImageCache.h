#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "QNFileSpec.h"
#include "QNIImageFilter.h"
#include "QNIOLogger.h"
#include "QNUrl.h"
#include "RC.h"
#include "Utils.h"

namespace Quenlo {

// Open image readers keyed by URL, shared by every request: one request at a time gets an idle
// reader as busy, a reader is reopened when its file changed on disk, and idle readers are
// closed least recently used first while the reader count or the memory estimate is over its
// limit. A reader is judged by the identity its stage carries (the one it was opened from).
// The images are split by URL over shards with a lock each, so requests for different
// images do not wait for one another; the counters are atomic, and only closing readers takes a
// lock over the whole cache.
class ImageCache {
public:
    struct CachedImage;
    struct CachedImageReader;

    // A reader handed out for exclusive use; releasing it marks the reader idle again.
    class BusyImageFilter : public QNIImageFilter {
    public:
        static BusyImageFilter* create();
        QNStatus initialize(QNIImageStage* stage, CachedImageReader* record);
        uint32_t getModifications(const QNIScene& scene) const override;

    protected:
        ~BusyImageFilter() override;

    private:
        BusyImageFilter() = default;
        CachedImageReader* m_record = nullptr;
    };

    ImageCache(int mostReaders, unsigned long mostMemory);
    virtual ~ImageCache();
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    void setCacheSize(int mostReaders, unsigned long mostMemory);
    // A reader of the image; busy ones are wrapped so that their release frees them. Throws Error.
    RC<QNIImageStage> getImageReader(const QNUrl& url, bool busy, bool cache);
    // The number of readers of the image, or all bits set when it is not cached.
    unsigned isImageReaderCached(const QNUrl& url) const;
    // Drops the image and its readers once each is idle.
    void removeImageReader(const QNUrl& url);

    int getNumberOfOpenedImageReaders() const;
    int getMaxNumberOfOpenedImageReaders() const;
    uint64_t getMemroyUsed() const;
    uint64_t getMaxMemoryUsed() const;

    // The identity of the URL's file as it is now; throws Error when it has none.
    static QNFileIdentity getFileIdentity(const QNUrl& url);

    // Canonicalises and checks the path of a file the cache opens on behalf of another image
    // (the tiles of a mosaic); throws Error to refuse it. Without one every path is taken as
    // it is. Set it before the cache is shared between threads.
    using PathCheck = std::function<std::string(const std::string&)>;
    void setPathCheck(PathCheck check) { m_pathCheck = std::move(check); }
    QNFileSpec checkedPath(const QNFileSpec& path) const;

protected:
    // Opens the URL's file with its side file applied; the tests count openings through it.
    virtual Utils::OpenedImage createImageReader(const QNUrl& url);

private:
    // The images whose URLs hash to it, under its own lock: shared to reuse a record (which is
    // claimed through its atomic fields), exclusive to add or drop images and records or to
    // replace a record's stage.
    struct alignas(64) Shard {
        mutable std::shared_mutex lock;
        std::unordered_map<std::string, std::unique_ptr<CachedImage>> images;
    };
    static constexpr size_t kShards = 64;
    // A record as a purge listed it, with its place in the least recently used order.
    struct Use {
        uint64_t lastUse;
        CachedImageReader* record;  // null once the purge has closed it
    };

    static size_t shardIndex(const std::string& key);
    bool overLimit() const;
    void purge(const QNIOLogger& logger);
    void unlockedPurge(const QNIOLogger& logger);
    std::vector<Use> listByUse() const;
    void logContents(const QNIOLogger& logger, const std::vector<Use>& lru) const;
    void pushOntoLRU(CachedImageReader* record);
    CachedImageReader* takeRecord(CachedImage& image, bool busy, bool create,
                                  const QNIOLogger& logger);
    RC<QNIImageStage> openRecord(const QNUrl& url, CachedImageReader& record,
                                 const QNFileIdentity& now, const QNIOLogger& logger);
    void finishRecord(CachedImageReader& record, bool busy);
    void unlinkRecord(CachedImageReader& record);

    std::array<Shard, kShards> m_shards;
    // Held by whatever closes or drops records (a purge, a removal, a failed opening), so the
    // records a purge has listed stay alive while it walks them; taken before a shard's lock.
    mutable std::mutex m_closing;
    // Counts handings-out: a record's last value places it in the least recently used order.
    std::atomic<uint64_t> m_clock{0};
    std::atomic<int32_t> m_openReaders{0};
    std::atomic<int32_t> m_mostReaders;
    std::atomic<uint64_t> m_memoryUsed{0};
    std::atomic<uint64_t> m_mostMemory;
    PathCheck m_pathCheck;
};

struct ImageCache::CachedImage {
    std::string url;
    std::string path;  // of its file, taken once; empty when the URL is not a file
    Shard* shard = nullptr;
    std::list<std::unique_ptr<CachedImageReader>> readers;  // in creation order
    uint64_t memory = 0;  // the largest image-wide estimate of its openings
};

struct ImageCache::CachedImageReader {
    CachedImage* image = nullptr;
    std::list<std::unique_ptr<CachedImageReader>>::iterator inImage;
    std::atomic<uint64_t> lastUse{0};  // the cache's clock when last handed out
    // The links above, the stage and the memory estimates change under the image's shard lock
    // held exclusively.
    bool inCache = true;  // false once removed from the cache
    RC<QNIImageStage> stage;
    uint64_t memory = 0;
    std::atomic<bool> idle{true};
    // Requests between taking the record and having its stage; raised under the shard lock
    // (shared or exclusive). A record is closed only when idle with none pending.
    std::atomic<int> pending{0};
    // Serialises the opening and replacement of this record's stage.
    std::mutex openLock;
};

}  // namespace Quenlo
