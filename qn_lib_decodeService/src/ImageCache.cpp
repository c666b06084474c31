#include "ImageCache.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "Error.h"
#include "LoggerService.h"
#include "QNFileSpec.h"
#include "QNFileUtilsStatus.h"
#include "QNIESRIMetadata.h"

namespace Quenlo {

namespace {

QNIOLogger currentLogger() { return QNIOLogger(LoggerService::LogWriter.load()); }

QNFileSpec fileOf(const QNUrl& url) {
    QNFileSpec file;
    if (url.getFileSpec(file, true) != 0 || !file.utf8())
        throw QN_ERROR(QN_STS_BAD_PARAMETER)("unsupported url protocol");
    return file;
}

}  // namespace

ImageCache::BusyImageFilter* ImageCache::BusyImageFilter::create() {
    return new (std::nothrow) BusyImageFilter();
}

QNStatus ImageCache::BusyImageFilter::initialize(QNIImageStage* stage, CachedImageReader* record) {
    const QNStatus status = init(stage);
    if (status == 0) m_record = record;
    return status;
}

uint32_t ImageCache::BusyImageFilter::getModifications(const QNIScene& scene) const {
    return getPreviousStage()->getModifications(scene);
}

ImageCache::BusyImageFilter::~BusyImageFilter() {
    // The record may be deleted as soon as it is idle; it is not touched afterwards.
    if (m_record) m_record->idle.store(true);
    releasePreviousStageNow();
}

ImageCache::ImageCache(int mostReaders, unsigned long mostMemory)
    : m_mostReaders(mostReaders), m_mostMemory(mostMemory) {}

ImageCache::~ImageCache() {
    m_lru.clear();
    m_images.clear();
}

void ImageCache::setCacheSize(int mostReaders, unsigned long mostMemory) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_mostReaders = mostReaders;
    m_mostMemory = mostMemory;
    unlockedPurge(currentLogger());
}

int ImageCache::getNumberOfOpenedImageReaders() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_openReaders;
}

int ImageCache::getMaxNumberOfOpenedImageReaders() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_mostReaders;
}

uint64_t ImageCache::getMemroyUsed() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_memoryUsed;
}

uint64_t ImageCache::getMaxMemoryUsed() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_mostMemory;
}

unsigned ImageCache::isImageReaderCached(const QNUrl& url) const {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto found = m_images.find(url.toString());
    if (found == m_images.end()) return ~0u;
    return static_cast<unsigned>(found->second->readers.size());
}

ImageCache::FileStamp ImageCache::getTimestamp(const QNUrl& url) {
    const QNFileSpec file = fileOf(url);
    struct stat st;
    if (stat(file.utf8(), &st) != 0)
        throw QN_ERROR(static_cast<int32_t>(QN_STS_UTIL_FILE_NOT_FOUND))(
            "could not get file stats");
    return FileStamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size,
                     static_cast<uint64_t>(st.st_ino)};
}

Utils::OpenedImage ImageCache::createImageReader(const QNUrl& url) {
    const QNIOLogger logger = currentLogger();
    const std::string text = url.toString();
    logger.logDebugF("opening '%s' ...", text.c_str());
    const QNFileSpec file = fileOf(url);
    Utils::OpenedImage opened = Utils::openImage(file, true, this);
    bool found = false;
    QNIESRIMetadata::readAuxXmlFile(opened.stage.get(), file, found);
    logger.logDebugF("opened '%s' ... done", text.c_str());
    return opened;
}

QNFileSpec ImageCache::checkedPath(const QNFileSpec& path) const {
    if (!m_pathCheck) return path;
    return QNFileSpec(m_pathCheck(path.utf8() ? path.utf8() : "").c_str(), QNFileSpec::UTF8);
}

void ImageCache::removeFromLRU(CachedImageReader* record) { m_lru.erase(record->inLRU); }

void ImageCache::pushOntoLRU(CachedImageReader* record) {
    m_lru.push_front(record);
    record->inLRU = m_lru.begin();
}

ImageCache::CachedImageReader* ImageCache::takeRecord(CachedImage& image, bool busy,
                                                      const QNIOLogger& logger) {
    int position = 0;
    for (auto& candidate : image.readers) {
        if (!busy || candidate->idle.load()) {
            logger.logDebugF("reusing cached image reader '%s' (copy = %d)", image.url.c_str(),
                             position);
            // Moved without freeing and allocating a list node under the lock.
            m_lru.splice(m_lru.begin(), m_lru, candidate->inLRU);
            return candidate.get();
        }
        ++position;
    }
    auto record = std::make_unique<CachedImageReader>();
    record->image = &image;
    CachedImageReader* made = record.get();
    image.readers.push_back(std::move(record));
    made->inImage = std::prev(image.readers.end());
    pushOntoLRU(made);
    ++m_openReaders;
    logger.logDebugF("creating cached image reader '%s' (copy = %d)", image.url.c_str(), position);
    return made;
}

// Unlinks a record from its image and the LRU list and deletes it, with the image when it was
// its last; the caller holds the lock and has taken the record's charges off.
void ImageCache::unlinkRecord(CachedImageReader& record) {
    CachedImage* image = record.image;
    removeFromLRU(&record);
    image->readers.erase(record.inImage);  // deletes the record
    if (!image->readers.empty()) return;
    m_memoryUsed -= image->memory;
    currentLogger().logDebugF("removing cached image '%s' (memory: %zu+%zu)", image->url.c_str(),
                              static_cast<size_t>(m_memoryUsed),
                              static_cast<size_t>(image->memory));
    m_images.erase(image->url);
}

RC<QNIImageStage> ImageCache::openRecord(const QNUrl& url, CachedImageReader& record,
                                         const QNIOLogger& logger) {
    const FileStamp stamp = getTimestamp(url);
    std::lock_guard<std::mutex> opening(record.openLock);
    if (record.stage && record.stamp == stamp) return record.stage;
    const std::string text = url.toString();
    if (record.stage) logger.logDebugF("reopening '%s'", text.c_str());
    Utils::OpenedImage opened = createImageReader(url);
    // The cache's log and its failure path read the stamp and stage under the cache lock; the
    // old stage is released after it, since closing a reader may take long.
    RC<QNIImageStage> old;
    std::lock_guard<std::mutex> hold(m_lock);
    record.stamp = stamp;
    old = std::move(record.stage);
    record.stage = opened.stage;
    const uint64_t oldReader = record.memory;
    record.memory = opened.readerMemory;
    if (record.inCache) {
        CachedImage& image = *record.image;
        const uint64_t oldImage = image.memory;
        if (opened.imageMemory > image.memory) image.memory = opened.imageMemory;
        const int64_t delta = int64_t(record.memory + image.memory) - int64_t(oldImage + oldReader);
        m_memoryUsed = uint64_t(int64_t(m_memoryUsed) + delta);
        logger.logDebugF("'%s' using %zu bytes (delta %zd)", text.c_str(),
                         static_cast<size_t>(record.memory + image.memory),
                         static_cast<ssize_t>(delta));
    }
    return record.stage;
}

// Ends a request's claim on a record that failed to open: idle again, and dropped when nobody
// else waits on it and it has no stage.
void ImageCache::finishRecord(CachedImageReader& record, bool busy) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (busy) record.idle.store(true);
    if (--record.pending > 0 || record.stage || !record.inCache) return;
    --m_openReaders;
    m_memoryUsed -= record.memory;
    unlinkRecord(record);
}

RC<QNIImageStage> ImageCache::getImageReader(const QNUrl& url, bool busy, bool cache) {
    const QNIOLogger logger = currentLogger();
    const std::string key = url.toString();
    CachedImageReader* record = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto found = m_images.find(key);
        if (found == m_images.end() && cache) {
            logger.logDebugF("creating cached image '%s'", key.c_str());
            auto image = std::make_unique<CachedImage>();
            image->url = key;
            found = m_images.emplace(key, std::move(image)).first;
        }
        if (found != m_images.end()) {
            record = takeRecord(*found->second, busy, logger);
            if (busy) record->idle.store(false);
            ++record->pending;
            unlockedPurge(logger);
        }
    }
    if (!record) return createImageReader(url).stage;

    RC<QNIImageStage> stage;
    try {
        stage = openRecord(url, *record, logger);
    } catch (...) {
        finishRecord(*record, busy);
        throw;
    }
    // Once the request holds the stage (and, when busy, keeps the record from being idle), a
    // purge may drop the record: the claim ends without the cache lock, and the record is not
    // touched afterwards but through the busy filter.
    if (!busy) {
        --record->pending;
        return stage;
    }
    BusyImageFilter* filter = BusyImageFilter::create();
    const QNStatus status = filter ? filter->initialize(stage.get(), record) : 8;
    --record->pending;
    if (status != 0) {
        if (filter) filter->release();
        record->idle.store(true);
        throw QN_ERROR(static_cast<int32_t>(status))("could not create busy image filter");
    }
    RC<QNIImageStage> handle(filter);
    filter->release();
    return handle;
}

void ImageCache::logContents(const QNIOLogger& logger) const {
    logger.logDebugF("current image cache:");
    for (const auto& [url, image] : m_images)
        logger.logDebugF("   %s @ n = %zu mem = %zu", url.c_str(), image->readers.size(),
                         static_cast<size_t>(image->memory));
    logger.logDebugF("current image reader cache:");
    for (const CachedImageReader* r : m_lru)
        logger.logDebugF("   %s @ mem = %zu ts = %lld idle = %s", r->image->url.c_str(),
                         static_cast<size_t>(r->memory), static_cast<long long>(r->stamp.seconds),
                         r->idle.load() ? "true" : "false");
}

void ImageCache::unlockedPurge(const QNIOLogger& logger) {
    if (m_lru.empty()) return;
    const auto overMemory = [&] { return m_memoryUsed > m_mostMemory; };
    const auto overCount = [&] { return m_openReaders > m_mostReaders; };
    // From the back towards the front, never closing the front record.
    auto it = std::prev(m_lru.end());
    while (it != m_lru.begin()) {
        const bool memory = overMemory(), count = overCount();
        if (!memory && !count) return;
        if (logger.getWriter() && logger.getWriter()->getPriority() >= 30) logContents(logger);
        CachedImageReader* record = *it;
        const auto next = std::prev(it);
        if (record->idle.load() && record->pending.load() == 0) {
            --m_openReaders;
            m_memoryUsed -= record->memory;
            const char* url = record->image->url.c_str();
            if (memory && count)
                logger.logDebugF(
                    "removing cached image reader '%s' (open image and memory limit "
                    "%zu+%zu)",
                    url, static_cast<size_t>(m_memoryUsed), static_cast<size_t>(record->memory));
            else if (count)
                logger.logDebugF("removing cached image reader '%s' (opened image limit)", url);
            else
                logger.logDebugF("removing cached image reader '%s' (memory limit %zu+%zu)", url,
                                 static_cast<size_t>(m_memoryUsed),
                                 static_cast<size_t>(record->memory));
            unlinkRecord(*record);
        }
        it = next;
    }
}

void ImageCache::removeImageReader(const QNUrl& url) {
    std::unique_ptr<CachedImage> image;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const auto found = m_images.find(url.toString());
        if (found == m_images.end()) return;
        image = std::move(found->second);
        m_images.erase(found);
        for (auto& record : image->readers) {
            removeFromLRU(record.get());
            record->inCache = false;
            m_memoryUsed -= record->memory;
            --m_openReaders;
        }
        m_memoryUsed -= image->memory;
    }
    // Waiting without the lock lets a busy reader that needs the cache (a mosaic opening its
    // tiles) finish and release itself.
    for (auto& record : image->readers) {
        while (!record->idle.load() || record->pending.load() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A pending opening may still be replacing the stage.
        std::lock_guard<std::mutex> opening(record->openLock);
        record->stage.reset();
    }
    currentLogger().logDebugF("removed cached image '%s' with %d image readers", image->url.c_str(),
                              static_cast<int>(image->readers.size()));
}

}  // namespace Quenlo
