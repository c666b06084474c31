#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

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
// limit.
class ImageCache {
public:
    // What a reader was opened from: a rewritten file differs in one of them, even within the
    // same second.
    struct FileStamp {
        int64_t seconds = 0;
        int64_t nanoseconds = 0;
        int64_t size = -1;
        uint64_t inode = 0;
        bool operator==(const FileStamp& o) const {
            return seconds == o.seconds && nanoseconds == o.nanoseconds && size == o.size &&
                   inode == o.inode;
        }
    };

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

    static FileStamp getTimestamp(const QNUrl& url);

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
    void unlockedPurge(const QNIOLogger& logger);
    void logContents(const QNIOLogger& logger) const;
    void removeFromLRU(CachedImageReader* record);
    void pushOntoLRU(CachedImageReader* record);
    CachedImageReader* takeRecord(CachedImage& image, bool busy, const QNIOLogger& logger);
    RC<QNIImageStage> openRecord(const QNUrl& url, CachedImageReader& record,
                                 const QNIOLogger& logger);
    void finishRecord(CachedImageReader& record, bool busy);
    void unlinkRecord(CachedImageReader& record);

    mutable std::mutex m_lock;
    std::map<std::string, std::unique_ptr<CachedImage>> m_images;
    std::list<CachedImageReader*> m_lru;  // front: most recently handed out
    int32_t m_openReaders = 0;
    int32_t m_mostReaders;
    uint64_t m_memoryUsed = 0;
    uint64_t m_mostMemory;
    PathCheck m_pathCheck;
};

struct ImageCache::CachedImage {
    std::string url;
    std::list<std::unique_ptr<CachedImageReader>> readers;  // in creation order
    uint64_t memory = 0;  // the largest image-wide estimate of its openings
};

struct ImageCache::CachedImageReader {
    CachedImage* image = nullptr;
    std::list<std::unique_ptr<CachedImageReader>>::iterator inImage;
    std::list<CachedImageReader*>::iterator inLRU;
    bool inCache = true;  // false once removed from the cache (under the cache lock)
    RC<QNIImageStage> stage;
    FileStamp stamp;
    uint64_t memory = 0;
    std::atomic<bool> idle{true};
    // Requests between taking the record and having its stage; raised under the cache lock. A
    // record is closed only when idle with none pending.
    std::atomic<int> pending{0};
    // Serialises the opening and replacement of this record's stage.
    std::mutex openLock;
};

}  // namespace Quenlo
