#include "ImageCache.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <tuple>

#include "Error.h"
#include "LoggerService.h"
#include "QNFileSpec.h"
#include "QNFileUtils.h"
#include "QNFileUtilsStatus.h"
#include "QNIESRIMetadata.h"

namespace Quenlo {

namespace {

QNFileSpec fileOf(const QNUrl& url) {
    QNFileSpec file;
    if (url.getFileSpec(file, true) != 0 || !file.utf8())
        throw QN_ERROR(QN_STS_BAD_PARAMETER)("unsupported url protocol");
    return file;
}

// The path a cached image's file is examined at on every request, made once from its URL; empty
// when the URL is not a file, whose timestamp then fails as it would.
std::string pathOf(const QNUrl& url) {
    QNFileSpec file;
    if (url.getFileSpec(file, true) != 0 || !file.utf8()) return {};
    return file.utf8();
}

QNFileIdentity identityOf(const char* path) {
    QNFileIdentity identity;
    bool folder = false;
    if (QNFileUtils::getIdentity(QNFileSpec(path, QNFileSpec::UTF8), identity, &folder) != 0)
        throw QN_ERROR(static_cast<int32_t>(QN_STS_UTIL_FILE_NOT_FOUND))(
            "could not get file stats: '%s': %s", path, strerror(errno));
    // A folder opens and then fails to read in every reader, each saying it differently.
    if (folder)
        throw QN_ERROR(static_cast<int32_t>(QN_STS_UTIL_FILE_NOT_FOUND))("could not open: '%s': %s",
                                                                         path, strerror(EISDIR));
    return identity;
}

// Whether the stage was opened from the file as it is now.
bool openedFrom(const RC<QNIImageStage>& stage, const QNFileIdentity& now) {
    const QNFileIdentity* opened = stage ? stage->getFileIdentity() : nullptr;
    return opened && *opened == now;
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

ImageCache::~ImageCache() = default;

size_t ImageCache::shardIndex(const std::string& key) {
    return std::hash<std::string>{}(key) % kShards;
}

void ImageCache::setCacheSize(int mostReaders, unsigned long mostMemory) {
    std::lock_guard<std::mutex> closing(m_closing);
    m_mostReaders = mostReaders;
    m_mostMemory = mostMemory;
    unlockedPurge(currentLogger());
}

int ImageCache::getNumberOfOpenedImageReaders() const { return m_openReaders.load(); }

int ImageCache::getMaxNumberOfOpenedImageReaders() const { return m_mostReaders.load(); }

uint64_t ImageCache::getMemroyUsed() const { return m_memoryUsed.load(); }

uint64_t ImageCache::getMaxMemoryUsed() const { return m_mostMemory.load(); }

unsigned ImageCache::isImageReaderCached(const QNUrl& url) const {
    const std::string key = url.toString();
    const Shard& shard = m_shards[shardIndex(key)];
    std::shared_lock<std::shared_mutex> reading(shard.lock);
    const auto found = shard.images.find(key);
    if (found == shard.images.end()) return ~0u;
    return static_cast<unsigned>(found->second->readers.size());
}

QNFileIdentity ImageCache::getFileIdentity(const QNUrl& url) {
    return identityOf(fileOf(url).utf8());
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

// The front of the least recently used order is the record with the latest clock value; of two
// requests taking one record at once, the later value stays.
void ImageCache::pushOntoLRU(CachedImageReader* record) {
    const uint64_t now = ++m_clock;
    uint64_t seen = record->lastUse.load();
    while (seen < now && !record->lastUse.compare_exchange_weak(seen, now)) {
    }
}

// Takes the first record in creation order that is idle (any first one when not busy) and marks
// it busy when asked; otherwise, when allowed to create, a new one. The caller holds the shard's
// lock, exclusively when it may create.
ImageCache::CachedImageReader* ImageCache::takeRecord(CachedImage& image, bool busy, bool create,
                                                      const QNIOLogger& logger) {
    int position = 0;
    for (auto& candidate : image.readers) {
        bool idle = true;
        if (!busy || candidate->idle.compare_exchange_strong(idle, false)) {
            logger.logDebugF("reusing cached image reader '%s' (copy = %d)", image.url.c_str(),
                             position);
            pushOntoLRU(candidate.get());
            return candidate.get();
        }
        ++position;
    }
    if (!create) return nullptr;
    auto record = std::make_unique<CachedImageReader>();
    record->image = &image;
    record->idle.store(!busy);
    CachedImageReader* made = record.get();
    image.readers.push_back(std::move(record));
    made->inImage = std::prev(image.readers.end());
    pushOntoLRU(made);
    ++m_openReaders;
    logger.logDebugF("creating cached image reader '%s' (copy = %d)", image.url.c_str(), position);
    return made;
}

// Unlinks a record from its image and deletes it, with the image when it was its last; the
// caller holds the closing lock and the shard's lock and has taken the record's charges off.
void ImageCache::unlinkRecord(CachedImageReader& record) {
    CachedImage* image = record.image;
    image->readers.erase(record.inImage);  // deletes the record
    if (!image->readers.empty()) return;
    const uint64_t used = (m_memoryUsed -= image->memory);
    currentLogger().logDebugF("removing cached image '%s' (memory: %zu+%zu)", image->url.c_str(),
                              static_cast<size_t>(used), static_cast<size_t>(image->memory));
    auto& images = image->shard->images;
    images.erase(images.find(image->url));  // deletes the image, its URL with it
}

// Opens the record's file anew unless another request already did for the file as it is now.
RC<QNIImageStage> ImageCache::openRecord(const QNUrl& url, CachedImageReader& record,
                                         const QNFileIdentity& now, const QNIOLogger& logger) {
    std::lock_guard<std::mutex> opening(record.openLock);
    if (openedFrom(record.stage, now)) return record.stage;
    const std::string text = url.toString();
    if (record.stage) logger.logDebugF("reopening '%s'", text.c_str());
    Utils::OpenedImage opened = createImageReader(url);
    // A reader that did not note the file it read is judged by the identity found before it
    // opened the file: a file replaced meanwhile then no longer matches, and is opened again.
    if (opened.stage && !opened.stage->getFileIdentity()) opened.stage->setFileIdentity(now);
    // The cache's log and its failure path read the stage under the shard lock; the old stage
    // is released after it, since closing a reader may take long.
    RC<QNIImageStage> old;
    std::lock_guard<std::shared_mutex> hold(record.image->shard->lock);
    old = std::move(record.stage);
    record.stage = opened.stage;
    const uint64_t oldReader = record.memory;
    record.memory = opened.readerMemory;
    if (record.inCache) {
        CachedImage& image = *record.image;
        const uint64_t oldImage = image.memory;
        if (opened.imageMemory > image.memory) image.memory = opened.imageMemory;
        const int64_t delta = int64_t(record.memory + image.memory) - int64_t(oldImage + oldReader);
        m_memoryUsed += uint64_t(delta);
        logger.logDebugF("'%s' using %zu bytes (delta %zd)", text.c_str(),
                         static_cast<size_t>(record.memory + image.memory),
                         static_cast<ssize_t>(delta));
    }
    return record.stage;
}

// Ends a request's claim on a record that failed to open: idle again, and dropped when nobody
// else waits on it and it has no stage.
void ImageCache::finishRecord(CachedImageReader& record, bool busy) {
    std::lock_guard<std::mutex> closing(m_closing);
    std::lock_guard<std::shared_mutex> hold(record.image->shard->lock);
    // A removed record may be deleted by its remover as soon as the claim ends: what decides
    // its fate is read before.
    const bool drop = record.inCache && !record.stage;
    if (busy) record.idle.store(true);
    if (--record.pending > 0 || !drop) return;
    --m_openReaders;
    m_memoryUsed -= record.memory;
    unlinkRecord(record);
}

RC<QNIImageStage> ImageCache::getImageReader(const QNUrl& url, bool busy, bool cache) {
    const QNIOLogger logger = currentLogger();
    const std::string key = url.toString();
    Shard& shard = m_shards[shardIndex(key)];
    CachedImageReader* record = nullptr;
    // The record's stage as taken; it carries the identity of the file it was opened from.
    RC<QNIImageStage> stage;
    const auto claim = [&](CachedImage& image, bool create) {
        record = takeRecord(image, busy, create, logger);
        if (!record) return;
        ++record->pending;
        stage = record->stage;
    };
    {
        // Reusing a record needs the shard only shared: hits on one image never wait for one
        // another.
        std::shared_lock<std::shared_mutex> reading(shard.lock);
        const auto found = shard.images.find(key);
        if (found != shard.images.end()) claim(*found->second, false);
    }
    if (!record) {
        std::lock_guard<std::shared_mutex> hold(shard.lock);
        auto found = shard.images.find(key);
        if (found == shard.images.end() && cache) {
            logger.logDebugF("creating cached image '%s'", key.c_str());
            auto image = std::make_unique<CachedImage>();
            image->url = key;
            image->path = pathOf(url);
            image->shard = &shard;
            found = shard.images.emplace(key, std::move(image)).first;
        }
        if (found != shard.images.end()) claim(*found->second, true);
    }
    if (!record) return createImageReader(url).stage;
    purge(logger);

    try {
        // The file is examined on every request, so that a rewritten file is reopened at once.
        const std::string& path = record->image->path;
        const QNFileIdentity now = path.empty() ? getFileIdentity(url) : identityOf(path.c_str());
        if (!openedFrom(stage, now)) stage = openRecord(url, *record, now, logger);
    } catch (...) {
        finishRecord(*record, busy);
        throw;
    }
    // Once the request holds the stage (and, when busy, keeps the record from being idle), a
    // purge may drop the record: the claim ends without a lock, and the record is not touched
    // afterwards but through the busy filter.
    if (!busy) {
        --record->pending;
        return stage;
    }
    BusyImageFilter* filter = BusyImageFilter::create();
    const QNStatus status = filter ? filter->initialize(stage.get(), record) : QN_STS_OUT_OF_MEMORY;
    --record->pending;
    if (status != 0) {
        if (filter) filter->release();
        record->idle.store(true);
        throw QN_ERROR(static_cast<int32_t>(status))("could not create busy image filter");
    }
    return RC<QNIImageStage>::adopt(filter);
}

// Every record, front (most recently handed out) first; the caller holds the closing lock, so
// none of them is deleted meanwhile.
std::vector<ImageCache::Use> ImageCache::listByUse() const {
    std::vector<Use> lru;
    for (const Shard& shard : m_shards) {
        std::shared_lock<std::shared_mutex> reading(shard.lock);
        for (const auto& entry : shard.images)
            for (const auto& record : entry.second->readers)
                lru.push_back(Use{record->lastUse.load(), record.get()});
    }
    std::sort(lru.begin(), lru.end(),
              [](const Use& a, const Use& b) { return a.lastUse > b.lastUse; });
    return lru;
}

void ImageCache::logContents(const QNIOLogger& logger, const std::vector<Use>& lru) const {
    logger.logDebugF("current image cache:");
    // In the order of their URLs, however the shards hold them.
    std::vector<std::tuple<std::string, size_t, uint64_t>> images;
    for (const Shard& shard : m_shards) {
        std::shared_lock<std::shared_mutex> reading(shard.lock);
        for (const auto& [url, image] : shard.images)
            images.emplace_back(url, image->readers.size(), image->memory);
    }
    std::sort(images.begin(), images.end());
    for (const auto& [url, records, memory] : images)
        logger.logDebugF("   %s @ n = %zu mem = %zu", url.c_str(), records,
                         static_cast<size_t>(memory));
    logger.logDebugF("current image reader cache:");
    for (const Use& use : lru) {
        const CachedImageReader* r = use.record;
        if (!r) continue;
        std::shared_lock<std::shared_mutex> reading(r->image->shard->lock);
        const QNFileIdentity* opened = r->stage ? r->stage->getFileIdentity() : nullptr;
        logger.logDebugF("   %s @ mem = %zu ts = %lld idle = %s", r->image->url.c_str(),
                         static_cast<size_t>(r->memory),
                         static_cast<long long>(opened ? opened->modified / 1000000000 : 0),
                         r->idle.load() ? "true" : "false");
    }
}

bool ImageCache::overLimit() const {
    return m_memoryUsed.load() > m_mostMemory.load() || m_openReaders.load() > m_mostReaders.load();
}

// A request within both limits purges nothing and takes no lock over the cache.
void ImageCache::purge(const QNIOLogger& logger) {
    if (!overLimit()) return;
    std::lock_guard<std::mutex> closing(m_closing);
    unlockedPurge(logger);
}

void ImageCache::unlockedPurge(const QNIOLogger& logger) {
    const auto overMemory = [&] { return m_memoryUsed.load() > m_mostMemory.load(); };
    const auto overCount = [&] { return m_openReaders.load() > m_mostReaders.load(); };
    if (!overMemory() && !overCount()) return;
    std::vector<Use> lru = listByUse();
    // From the back towards the front, never closing the front record.
    for (size_t i = lru.size(); i-- > 1;) {
        const bool memory = overMemory(), count = overCount();
        if (!memory && !count) return;
        if (logger.getWriter() && logger.getWriter()->getPriority() >= kLogDebug3)
            logContents(logger, lru);
        CachedImageReader* record = lru[i].record;
        std::lock_guard<std::shared_mutex> hold(record->image->shard->lock);
        // One handed out again since it was listed is now ahead of every listed record.
        if (record->lastUse.load() != lru[i].lastUse || !record->idle.load() ||
            record->pending.load() != 0)
            continue;
        --m_openReaders;
        const uint64_t used = (m_memoryUsed -= record->memory);
        const char* url = record->image->url.c_str();
        if (memory && count)
            logger.logDebugF(
                "removing cached image reader '%s' (open image and memory limit "
                "%zu+%zu)",
                url, static_cast<size_t>(used), static_cast<size_t>(record->memory));
        else if (count)
            logger.logDebugF("removing cached image reader '%s' (opened image limit)", url);
        else
            logger.logDebugF("removing cached image reader '%s' (memory limit %zu+%zu)", url,
                             static_cast<size_t>(used), static_cast<size_t>(record->memory));
        lru[i].record = nullptr;
        unlinkRecord(*record);
    }
}

void ImageCache::removeImageReader(const QNUrl& url) {
    const std::string key = url.toString();
    Shard& shard = m_shards[shardIndex(key)];
    std::unique_ptr<CachedImage> image;
    {
        std::lock_guard<std::mutex> closing(m_closing);
        std::lock_guard<std::shared_mutex> hold(shard.lock);
        const auto found = shard.images.find(key);
        if (found == shard.images.end()) return;
        image = std::move(found->second);
        shard.images.erase(found);
        for (auto& record : image->readers) {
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
