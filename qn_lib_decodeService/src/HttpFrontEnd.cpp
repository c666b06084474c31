#include "HttpFrontEnd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "AnswerSpool.h"
#include "Error.h"
#include "HostMessages.h"
#include "InfoService.h"
#include "LoggerService.h"
#include "OutputParams.h"
#include "PipelineParams.h"
#include "QNFileSpec.h"
#include "QNIImageStage.h"
#include "QNIOFileStreamEnv.h"
#include "QNIOLogger.h"
#include "QNIOStreamUtils.h"
#include "QNIScene.h"
#include "QNIUtils.h"
#include "QNMemoryBudget.h"
#include "QNUrl.h"
#include "QNUtilStatusData.h"
#include "RequestPaths.h"
#include "SceneParams.h"
#include "StatsService.h"

namespace Quenlo {

using json = nlohmann::json;

namespace {

// The path keys a request may set besides `image`.
constexpr const char* kProfileKeys[] = {"colorprofile", "sourcecolorprofile", "rgbcolorprofile",
                                        "cmykcolorprofile"};

// Marks a request whose head has been read and that has no body: it is answered in the
// library's last call for it, once the request is whole.
char kHeadRead;
// Marks a connection whose request went to a task; a second call for it means the response
// could not be queued.
char kHandedOver;
// Marks a request whose query was cut because its arguments would not fit.
char kTooManyArguments;
// Marks a request whose target alone leaves too little of the connection's memory.
char kTargetTooLong;
// What the library keeps of one query argument, with its alignment.
constexpr size_t kArgumentRecordBytes = 64;

MHD_Result queueResponse(MHD_Connection* connection, unsigned status, MHD_Response* response) {
    if (!response) return MHD_NO;
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result queueJson(MHD_Connection* connection, unsigned status, const std::string& body,
                     const char* allow = nullptr, unsigned retryAfter = 0) {
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/json");
    if (allow) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
    if (retryAfter)
        MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER,
                                std::to_string(retryAfter).c_str());
    return queueResponse(connection, status, response);
}

std::string errorBody(uint32_t code, const std::string& message) {
    return json{{"error", statusObject(code, message)}}.dump(-1, ' ', false,
                                                             json::error_handler_t::replace);
}

template <typename T>
T configured(const ParameterBag& config, const char* key, T fallback) {
    return config.getValue<T>(key, Optional<T>(fallback)).value();
}

// A decode of a scene this large frees more than the allocator gives back by itself.
constexpr uint64_t kTrimPixels = uint64_t(4) << 20;

// The allocator's arenas keep what a large decode freed, in pieces too small to unmap one by
// one, until the process ends; this returns their free pages to the system.
void giveBackFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void ColorProfileHandler::updatePipelineParams(const QNIImageStage* stage, PipelineParams& params) {
    // The profiles the chain converts CMYK through, from the same bag.
    const std::string rgb = params.getRGBColorProfile();
    const std::string cmyk = params.getCMYKColorProfile();
    if (rgb.empty() || cmyk.empty() || !stage) return;

    QNIOStreamPtr blob;
    const bool embedded = stage->getMetadataBlob("iccprofile", blob) == 0 && blob;
    const QNIColorSpace source = QNIUtils::getColorSpaceWithoutAlpha(stage->getColorSpace());
    const QNIColorSpace output = params.getOutputColorspace(*stage);
    const bool correct = configured<bool>(*m_bag, "colorcorrect", true);
    const bool embed = configured<bool>(*m_bag, "embedcolorprofile", false);
    if (!embedded && !correct) return;

    const std::string* destination = nullptr;
    if (output == QNIColorSpace::CMYK)
        destination = &cmyk;
    else if (output == QNIColorSpace::RGB ||
             (output == QNIColorSpace::GRAYSCALE && source == QNIColorSpace::CMYK))
        destination = &rgb;
    const std::string* from = nullptr;
    if (!embedded) {
        if (source == QNIColorSpace::CMYK)
            from = &cmyk;
        else if (source == QNIColorSpace::RGB)
            from = &rgb;
    }
    if (from == destination) return;
    params.setColorProfile(from ? from->c_str() : nullptr,
                           destination ? destination->c_str() : nullptr, embed);
}

void ColorProfileHandler::checkScene(const QNIScene& scene) const {
    const uint64_t pixels = uint64_t(scene.getNumCols()) * scene.getNumRows();
    m_scenePixels = pixels;
    if (m_mostPixels != 0 && pixels > m_mostPixels)
        throw QN_ERROR(QN_STS_BAD_PARAMETER)("scene too large (%d x %d)",
                                             static_cast<int>(scene.getNumCols()),
                                             static_cast<int>(scene.getNumRows()));
}

QNStatus ColorProfileHandler::getInterruptStatus() {
    return m_abandoned && m_abandoned->load(std::memory_order_relaxed)
               ? QN_STS_APPLICATION_INTERRUPT
               : QN_STS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------

// One request on a task: its connection, stays suspended until the task queues the answer.
class HttpFrontEnd::RequestHandler {
public:
    RequestHandler(HttpFrontEnd& front, MHD_Connection* connection,
                   std::shared_ptr<const ParameterBag> config)
        : m_front(front),
          m_connection(connection),
          m_config(std::move(config)),
          m_bag(m_config.get()) {}
    virtual ~RequestHandler() = default;

    ParameterBag& bag() { return m_bag; }

    // Answers the request and resumes its connection, or sets it aside unanswered when its
    // holding finds no place in the memory budget's line (true: the caller keeps it for another
    // try); never throws. A try again starts from the request as it came, and counts its wait
    // for memory from the first try.
    bool execute() {
        // A report another request left on this thread must not lend its context to this one.
        QNUtilStatusData::clear();
        const bool again = m_firstTry.has_value();
        if (!again) {
            m_firstTry = m_waitFrom = std::chrono::steady_clock::now();
            m_arrived.emplace(m_bag);
        } else {
            m_bag = *m_arrived;
        }
        // Gives back a place promoted for this try whatever becomes of it.
        QNMemoryBudget::Standing standing(QNMemoryBudget::process(), m_waitFrom,
                                          std::exchange(m_promoted, 0));
        if (again && m_abandoned.load(std::memory_order_relaxed)) {
            // Its client went while it was set aside.
            finish();
            return false;
        }
        try {
            const QNIOFileStreamEnv::InterruptScope retries(retryEnd());
            const RequestPaths paths(*m_config);
            const std::string image =
                paths.canonical("image", m_bag.getRequiredValue<std::string>("image"));
            // Profiles the request itself names are checked; the configuration's are the host's.
            for (const char* key : kProfileKeys) {
                const json& value = m_bag.getValue(key);
                if (value.is_null() || &value == &m_config->getValue(key)) continue;
                m_bag.insert(
                    key, paths.canonical(key, ParameterBag::convertValue<std::string>(key, value)));
            }
            checkWatermark(paths);
            process(QNUrl(QNFileSpec(image.c_str(), QNFileSpec::UTF8)));
        } catch (const Error& e) {
            if (e.error() == QN_STS_MEMORY_LINE_FULL) {
                m_setAside = standing.claimSetAside();
                // Admitted once, it waits anew for what it needs further.
                if (standing.admitted()) m_waitFrom = std::chrono::steady_clock::now();
                if (m_setAside) return true;
            }
            // Memory that others hold is no fault of the request: it may come again.
            const bool busy =
                e.error() == QN_STS_MEMORY_NOT_GRANTED || e.error() == QN_STS_MEMORY_LINE_FULL;
            handleError(m_connection, busy ? MHD_HTTP_SERVICE_UNAVAILABLE : MHD_HTTP_BAD_REQUEST,
                        static_cast<uint32_t>(e.error()), m_bag.withOrigin(e.what()),
                        busy ? HttpFrontEnd::kMemoryRetryAfterSeconds : 0);
        } catch (const std::exception& e) {
            handleError(m_connection, MHD_HTTP_INTERNAL_SERVER_ERROR, QN_STS_FAILURE, e.what());
        } catch (...) {
            handleError(m_connection, MHD_HTTP_INTERNAL_SERVER_ERROR, QN_STS_FAILURE,
                        "unknown exception");
        }
        finish();
        return false;
    }

    // Answers a set-aside request that will not be tried again because the server stops.
    void refuseStopping() {
        handleError(m_connection, MHD_HTTP_SERVICE_UNAVAILABLE, QN_STS_FAILURE,
                    "the server is stopping");
        finish();
    }

    // The ticket it was set aside under, and when its wait for memory ends.
    uint64_t setAsideTicket() const { return m_setAside; }
    std::chrono::steady_clock::time_point waitEnd(std::chrono::milliseconds wait) const {
        return m_waitFrom + wait;
    }
    // Its next try holds the place in the line promoted under `ticket`.
    void promote(uint64_t ticket) { m_promoted = ticket; }

    std::atomic<bool>& abandoned() { return m_abandoned; }

protected:
    virtual void process(const QNUrl& image) = 0;

    // The mark image a request names is read under the same rules as `image`.
    void checkWatermark(const RequestPaths& paths) {
        const json& value = m_bag.getValue("watermark");
        if (value.is_null() || &value == &m_config->getValue("watermark")) return;
        const std::string path =
            ParameterBag::convertValue<PipelineParams::Watermark>("watermark", value).filepath;
        json checked = ParameterBag::jsonOfText("watermark", value);
        checked["filepath"] = paths.canonical("watermark.filepath", path);
        m_bag.insert("watermark", checked);
    }

    // When a file stream's retry stops for this request: once its client has gone, the server
    // stops, or the retries have waited longer than a client waits for an answer.
    std::function<bool()> retryEnd() {
        return [this, first = std::optional<std::chrono::steady_clock::time_point>()]() mutable {
            if (m_abandoned.load(std::memory_order_relaxed) || m_front.stopping()) return true;
            const auto now = std::chrono::steady_clock::now();
            if (!first) first = now;
            return now - *first >= HttpFrontEnd::kRequestRetry;
        };
    }

    void begin(const char* name) const {
        const QNIOLogger logger = currentLogger();
        if (!logger.getWriter()) return;
        std::ostringstream own;
        m_bag.dump(own, false);
        logger.logInfoF("/%s => %s", name, own.str().c_str());
    }

    void queue(unsigned status, MHD_Response* response) const {
        if (!response) throw QN_ERROR(QN_STS_OUT_OF_MEMORY)("could not create the response");
        queueResponse(m_connection, status, response);
    }

    HttpFrontEnd& m_front;
    MHD_Connection* m_connection;
    std::shared_ptr<const ParameterBag> m_config;
    ParameterBag m_bag;
    std::atomic<bool> m_abandoned{false};

private:
    void finish() {
        m_front.watchRequest(m_connection, nullptr);
        MHD_resume_connection(m_connection);
    }

    std::optional<std::chrono::steady_clock::time_point> m_firstTry;
    // Its wait for memory counts from here: its first try, or when it was set aside after a
    // grant.
    std::chrono::steady_clock::time_point m_waitFrom;
    std::optional<ParameterBag> m_arrived;
    uint64_t m_promoted = 0;
    uint64_t m_setAside = 0;
};

namespace {

// "/info" and "/stats": a JSON text from a service over the shared cache.
template <typename Service, std::string (Service::*answer)(const QNUrl&, const PipelineParams&)>
class JsonRequestHandler : public HttpFrontEnd::RequestHandler {
public:
    JsonRequestHandler(const char* name, HttpFrontEnd& front, MHD_Connection* connection,
                       std::shared_ptr<const ParameterBag> config)
        : RequestHandler(front, connection, std::move(config)), m_name(name) {}

protected:
    void process(const QNUrl& image) override {
        begin(m_name);
        PipelineParams pipeline;
        pipeline.init(m_bag);
        Service service(m_front.cache());
        const std::string body = (service.*answer)(image, pipeline);
        if (queueJson(m_connection, 200, body) != MHD_YES)
            currentLogger().logErrorF("could not queue the /%s answer", m_name);
    }

private:
    const char* m_name;
};

using InfoRequestHandler = JsonRequestHandler<InfoService, &InfoService::info>;
using StatsRequestHandler = JsonRequestHandler<StatsService, &StatsService::stats>;

class DecodeRequestHandler : public HttpFrontEnd::RequestHandler {
public:
    using RequestHandler::RequestHandler;

protected:
    void process(const QNUrl& image) override {
        begin("decode");
        const std::unique_ptr<SceneParams> scene = SceneParams::create(m_bag);
        const std::unique_ptr<OutputParams> output = OutputParams::create(m_bag);
        PipelineParams pipeline;
        pipeline.init(m_bag);
        // The server records no encoding application, which every QG4 file carries.
        if (dynamic_cast<const OmbrixOutputParams*>(output.get())) {
            const std::string format = m_bag.getValue("outputformat", "");
            throw QN_ERROR(QN_STS_BAD_PARAMETER)(
                "could not setup encoding application: outputformat '%s' (the server does not "
                "write QG4; the transcoder does)",
                format.c_str());
        }

        // The answer is spooled whole before its head goes out, so that a failure found late
        // still answers with its status, and a slow client holds a descriptor, not memory.
        AnswerSpool spool(HttpFrontEnd::spoolFolder(*m_config));
        spool.open();

        // The limit is the configuration's alone: a query cannot raise it.
        const uint64_t mostPixels = configured<unsigned long long>(*m_config, "maxdecodepixels",
                                                                   HttpFrontEnd::kMostDecodePixels);
        ColorProfileHandler handler(m_bag, mostPixels, &m_abandoned);
        // Whether the decode succeeds or not, once its holdings are gone.
        struct GiveBack {
            const ColorProfileHandler& handler;
            ~GiveBack() {
                if (handler.scenePixels() >= kTrimPixels) giveBackFreedMemory();
            }
        } giveBack{handler};
        try {
            DecodeService(m_front.cache()).decode(image, pipeline, *scene, *output, spool, handler);
        } catch (const Error&) {
            // The server's disk, not the request, failed.
            if (!spool.failure().empty()) throw std::runtime_error(spool.failure());
            throw;
        }
        if (spool.close() != QN_STS_SUCCESS) throw std::runtime_error(spool.failure());

        MHD_Response* response = nullptr;
        if (spool.inFile()) {
            const int fd = spool.releaseFile();
            response = MHD_create_response_from_fd64(spool.size(), fd);
            if (!response) ::close(fd);
        } else {
            response = MHD_create_response_from_buffer(spool.memory().size(),
                                                       const_cast<uint8_t*>(spool.memory().data()),
                                                       MHD_RESPMEM_MUST_COPY);
        }
        if (response && output->getMimeType())
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, output->getMimeType());
        queue(200, response);
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------

HttpFrontEnd::HttpFrontEnd(std::unique_ptr<ImageCache> cache)
    : m_cache(cache ? std::move(cache) : std::make_unique<ImageCache>(1, 1048576)),
      m_config(std::make_shared<ParameterBag>()) {}

HttpFrontEnd::~HttpFrontEnd() { stop(); }

std::shared_ptr<const ParameterBag> HttpFrontEnd::configuration() const {
    std::lock_guard<std::mutex> hold(m_configLock);
    return m_config;
}

void HttpFrontEnd::updateConfiguration(const json& object) {
    std::lock_guard<std::mutex> hold(m_configLock);
    auto changed = std::make_shared<ParameterBag>(*m_config);
    changed->insert(object);
    m_config = std::move(changed);
}

std::string HttpFrontEnd::spoolFolder(const ParameterBag& config) {
    const std::string given = configured<std::string>(config, "spoolfolder", "");
    if (!given.empty()) return given;
    const char* temporary = std::getenv("TMPDIR");
    return temporary && *temporary ? temporary : "/tmp";
}

std::string HttpFrontEnd::checkedTilePath(const std::string& path) const {
    return RequestPaths(*configuration()).canonical("index tile", path);
}

bool HttpFrontEnd::start() {
    if (m_daemon) return true;
    m_stopping = false;
    const std::shared_ptr<const ParameterBag> config = configuration();
    const QNIOLogger logger = currentLogger();
    logger.logInfoF("starting morwick-worker");
    const unsigned port = configured<unsigned>(*config, "port", 8888);
    logger.logInfoF("port: %d", static_cast<int>(port));
    const unsigned openImages = configured<unsigned>(*config, "openimages", 2048);
    logger.logInfoF("max number of open images: %d", static_cast<int>(openImages));
    const unsigned long long memory =
        configured<unsigned long long>(*config, "maxmemory", DecodeService::kDefaultMaxMemory);
    logger.logInfoF("max memory to be used: %llu", memory);
    m_cache->setCacheSize(static_cast<int>(std::min(openImages, 0x7fffffffu)),
                          static_cast<unsigned long>(DecodeService::cacheShare(memory)));
    const int defaultThreads = tbb::info::default_concurrency();
    const unsigned threads = std::max(
        1u, std::min(configured<unsigned>(*config, "threads", unsigned(defaultThreads)), 4096u));
    logger.logInfoF("number of worker threads: %d", static_cast<int>(threads));
    const unsigned memoryWait =
        configured<unsigned>(*config, "memorywait", DecodeService::kDefaultMemoryWaitSeconds);
    logger.logInfoF("most seconds a request waits for memory: %u", memoryWait);
    DecodeService::setAdmission(memoryWait, threads, ColorProfileHandler::kRequestStripBudget);
    logger.logInfoF("color correct images: %s",
                    configured<bool>(*config, "colorcorrect", true) ? "yes" : "no");
    const std::string rgb = config->getValue("rgbcolorprofile", "not setup");
    const std::string cmyk = config->getValue("cmykcolorprofile", "not setup");
    logger.logInfoF("rgb icc profile: %s", rgb.c_str());
    logger.logInfoF("cmyk icc profile: %s", cmyk.c_str());
    m_limits.idleSeconds =
        std::clamp(configured<unsigned>(*config, "connectiontimeout", m_limits.idleSeconds), 1u,
                   kMostConnectionTimeoutSeconds);
    logger.logInfoF("connection timeout: %u secs", m_limits.idleSeconds);
    logger.logInfoF("answer spool folder: %s", spoolFolder(*config).c_str());
    if (port > 65535) return false;

    // No slot is kept for an outside thread, so the pool's own workers run every request even
    // at one thread; the library gets at least that many workers.
    m_workers = std::make_unique<tbb::global_control>(
        tbb::global_control::max_allowed_parallelism,
        std::max<size_t>(threads + 1, size_t(defaultThreads)));
    m_arena = std::make_unique<tbb::task_arena>(static_cast<int>(threads), 0);
    m_tasks = std::make_unique<tbb::task_group>();
    m_cache->setPathCheck([this](const std::string& path) { return checkedTilePath(path); });

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    {
        std::lock_guard<std::mutex> hold(m_spawnLock);
        m_accepting = true;
    }
    {
        std::lock_guard<std::mutex> hold(m_asideLock);
        m_asideOpen = true;
    }
    // The Host check needs the port from the first request on; 0 is resolved below.
    m_port = static_cast<uint16_t>(port);
    {
        std::lock_guard<std::mutex> hold(m_watchLock);
        m_watching = true;
    }
    m_watcher = std::thread([this] { watchConnections(); });
    // epoll rather than select, which cannot watch descriptors above 1023.
    constexpr unsigned kFlags = MHD_USE_ERROR_LOG | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ITC |
                                MHD_ALLOW_SUSPEND_RESUME | MHD_USE_EPOLL;
    const unsigned connections =
        m_limits.connections ? m_limits.connections : descriptorConnectionLimit();
    m_daemon = MHD_start_daemon(
        kFlags, static_cast<uint16_t>(port), nullptr, nullptr, &HttpFrontEnd::mhdHandleRequest,
        this, MHD_OPTION_EXTERNAL_LOGGER, &HttpFrontEnd::mhdErrorHandler,
        static_cast<void*>(LoggerService::LogWriter.load()), MHD_OPTION_SOCK_ADDR, &address,
        MHD_OPTION_CONNECTION_LIMIT, connections, MHD_OPTION_CONNECTION_TIMEOUT,
        m_limits.idleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_NOTIFY_COMPLETED, &HttpFrontEnd::mhdRequestCompleted, this,
        MHD_OPTION_NOTIFY_CONNECTION, &HttpFrontEnd::mhdConnectionNotify, this,
        MHD_OPTION_URI_LOG_CALLBACK, &HttpFrontEnd::mhdCheckTarget, this, MHD_OPTION_END);
    if (!m_daemon) {
        stop();
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info ? info->port : static_cast<uint16_t>(port);
    return true;
}

void HttpFrontEnd::stop() {
    {
        std::lock_guard<std::mutex> hold(m_spawnLock);
        m_accepting = false;
    }
    // Running requests finish, but none waits out a file that has gone.
    m_stopping = true;
    if (m_daemon) {
        // No new connections; requests on open ones get a refusal from now on.
        const MHD_socket listening = MHD_quiesce_daemon(m_daemon);
        if (listening != MHD_INVALID_SOCKET) ::close(listening);
    }
    // Requests set aside for memory hold no thread to finish on: they are answered now, and
    // those that would be set aside from now on are answered when they are.
    refuseSetAside();
    // Tasks resume their connections, so the daemon must outlive them, and their answers must
    // be sent before it goes. A connection that stalls is closed by the daemon's timeout.
    if (m_tasks) m_tasks->wait();
    if (m_daemon) {
        std::unique_lock<std::mutex> hold(m_spawnLock);
        m_allAnswered.wait_for(hold, std::chrono::seconds(2 * m_limits.idleSeconds),
                               [&] { return m_inFlight == 0; });
    }
    if (m_watcher.joinable()) {
        {
            std::lock_guard<std::mutex> hold(m_watchLock);
            m_watching = false;
        }
        m_watchWake.notify_all();
        m_watcher.join();
    }
    if (m_daemon) {
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
        m_port = 0;
        currentLogger().logInfoF("stopped morwick-worker");
    }
    m_tasks.reset();
    m_arena.reset();
    m_workers.reset();
}

unsigned HttpFrontEnd::descriptorConnectionLimit() {
    constexpr rlim_t kMost = 65536;
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) return kConnectionLimit;
    // Each connection may hold the spooled answer it waits to send as well; the last third
    // stays for image files, the log and the libraries.
    const rlim_t third = files.rlim_cur == RLIM_INFINITY ? kMost : files.rlim_cur / 3;
    return static_cast<unsigned>(std::clamp<rlim_t>(third, kConnectionLimit, kMost));
}

void HttpFrontEnd::watchRequest(MHD_Connection* connection, std::atomic<bool>* abandoned) {
    std::lock_guard<std::mutex> hold(m_watchLock);
    const auto found = m_watched.find(connection);
    if (found != m_watched.end()) found->second.abandoned = abandoned;
}

void HttpFrontEnd::watchConnections() {
    using Clock = std::chrono::steady_clock;
    // Often enough to stop an abandoned decode soon after its client went.
    const auto tick = std::clamp<Clock::duration>(m_limits.head / 4, std::chrono::milliseconds(1),
                                                  std::chrono::milliseconds(100));
    std::unique_lock<std::mutex> hold(m_watchLock);
    std::vector<pollfd> sockets;
    std::vector<std::atomic<bool>*> requests;
    while (m_watching) {
        m_watchWake.wait_for(hold, tick);
        hold.unlock();
        trySetAside();
        hold.lock();
        const Clock::time_point now = Clock::now();
        sockets.clear();
        requests.clear();
        for (auto& [connection, watched] : m_watched) {
            if (watched.abandoned) {
                sockets.push_back({watched.socket, POLLRDHUP, 0});
                requests.push_back(watched.abandoned);
            } else if (watched.awaitingHead && !watched.shut &&
                       now - watched.since > m_limits.head) {
                // The daemon sees the end of the stream and closes the connection itself; the
                // socket stays open until it tells its close, which waits for this lock.
                ::shutdown(watched.socket, SHUT_RDWR);
                watched.shut = true;
            }
        }
        // A suspended connection is not read, so an end of stream, a reset or an error there
        // means the client has closed it.
        if (sockets.empty() || ::poll(sockets.data(), sockets.size(), 0) <= 0) continue;
        for (size_t i = 0; i < sockets.size(); ++i)
            if (sockets[i].revents & (POLLRDHUP | POLLHUP | POLLERR))
                requests[i]->store(true, std::memory_order_relaxed);
    }
}

void HttpFrontEnd::mhdConnectionNotify(void* cls, MHD_Connection* connection, void**,
                                       MHD_ConnectionNotificationCode code) {
    auto* front = static_cast<HttpFrontEnd*>(cls);
    std::lock_guard<std::mutex> hold(front->m_watchLock);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        front->m_watched.erase(connection);
        return;
    }
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info) return;
    Watched& watched = front->m_watched[connection];
    watched.socket = info->connect_fd;
    watched.since = std::chrono::steady_clock::now();
}

bool HttpFrontEnd::isLocalHost(const char* host, uint16_t port) {
    if (!host) return false;
    // Without a port the default one is meant, which a client behind a local proxy may leave
    // out; it stands for this server.
    const char* colon = std::strrchr(host, ':');
    const std::string name(host, colon ? size_t(colon - host) : std::strlen(host));
    if (name != "127.0.0.1" && strcasecmp(name.c_str(), "localhost") != 0) return false;
    if (!colon) return true;
    const char* digits = colon + 1;
    if (!*digits || std::strlen(digits) > 5) return false;
    for (const char* p = digits; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return std::strtoul(digits, nullptr, 10) == port;
}

std::unique_ptr<HttpFrontEnd::RequestHandler> HttpFrontEnd::makeHandler(
    const std::string& path, MHD_Connection* connection) {
    if (path == "/decode")
        return std::make_unique<DecodeRequestHandler>(*this, connection, configuration());
    if (path == "/info")
        return std::make_unique<InfoRequestHandler>("info", *this, connection, configuration());
    if (path == "/stats")
        return std::make_unique<StatsRequestHandler>("stats", *this, connection, configuration());
    return nullptr;
}

void* HttpFrontEnd::mhdCheckTarget(void*, const char* uri, MHD_Connection*) {
    if (!uri) return nullptr;
    const size_t length = std::strlen(uri);
    size_t arguments = 0;
    for (const char* c = std::strchr(uri, '?'); c; c = std::strchr(c + 1, '&')) ++arguments;
    // The records come on top of the line, and the answer needs room as well.
    if (length + arguments * kArgumentRecordBytes <= kMostTargetBytes) return nullptr;
    // The library parses the query in place after this call: an empty one leaves no arguments
    // to store, and the request is refused in the request callback. A target without a query
    // has nothing to cut.
    if (char* query = const_cast<char*>(std::strchr(uri, '?'))) query[1] = '\0';
    return length > kMostTargetBytes ? &kTargetTooLong : &kTooManyArguments;
}

bool HttpFrontEnd::splitAbsoluteTarget(const char* url, std::string& authority, std::string& path) {
    constexpr char kScheme[] = "http://";
    constexpr size_t kSchemeLength = sizeof kScheme - 1;
    if (!url || strncasecmp(url, kScheme, kSchemeLength) != 0) return false;
    const char* rest = url + kSchemeLength;
    const char* slash = std::strchr(rest, '/');
    authority.assign(rest, slash ? size_t(slash - rest) : std::strlen(rest));
    path = slash ? slash : "/";
    return true;
}

namespace {

// Whether the request announces a body; the library reads none without these headers.
bool hasBody(MHD_Connection* connection) {
    const char* length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    return (length && std::strcmp(length, "0") != 0) ||
           MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                       MHD_HTTP_HEADER_TRANSFER_ENCODING);
}

// The values of the request's headers named `name` (any case), in their order.
std::vector<std::string> headerValues(MHD_Connection* connection, const char* name) {
    struct Found {
        const char* name;
        std::vector<std::string> values;
    } found{name, {}};
    MHD_get_connection_values_n(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, size_t, const char* value, size_t valueSize) {
            auto* into = static_cast<Found*>(cls);
            if (key && strcasecmp(key, into->name) == 0)
                into->values.emplace_back(value ? value : "", valueSize);
            return MHD_YES;
        },
        &found);
    return found.values;
}

// The refusal of a request that gives a header it may give only once more than once (RFC 9112
// answers it 400), naming the values; empty for one that gives it once or not at all.
std::string repeatedHeader(const char* name, const std::vector<std::string>& values) {
    if (values.size() < 2) return "";
    std::string named;
    for (const std::string& one : values) named += (named.empty() ? "" : ", ") + one;
    return std::string("more than one ") + name + " header: " + name + " " + named + " (one " +
           name + " header)";
}

}  // namespace

MHD_Result HttpFrontEnd::handleRequest(MHD_Connection* connection, const char* url,
                                       const char* method, const char* version,
                                       size_t* uploadDataSize, void** connectionPointer) {
    if (*connectionPointer == &kTooManyArguments) {
        *connectionPointer = nullptr;
        return handleError(connection, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
                           QN_STS_BAD_PARAMETER, "too many query arguments");
    }
    if (*connectionPointer == &kTargetTooLong) {
        *connectionPointer = nullptr;
        return handleError(
            connection, MHD_HTTP_URI_TOO_LONG, QN_STS_BAD_PARAMETER,
            "request target too long (at most " + std::to_string(kMostTargetBytes) + " bytes)");
    }
    if (*connectionPointer == &kHandedOver) return MHD_NO;
    if (!*connectionPointer) {
        {
            std::lock_guard<std::mutex> hold(m_watchLock);
            const auto found = m_watched.find(connection);
            if (found != m_watched.end()) found->second.awaitingHead = false;
        }
        // The library takes an answer queued before the request is whole as an early one: it
        // reads nothing more from the connection and closes it after the answer. A request
        // without a body is whole at the next call; one with a body is answered now, unread.
        // The library frames the body by the first of two Content-Length headers, a proxy
        // before the server perhaps by the other, so such a request is refused unread.
        const std::string lengths =
            repeatedHeader(MHD_HTTP_HEADER_CONTENT_LENGTH,
                           headerValues(connection, MHD_HTTP_HEADER_CONTENT_LENGTH));
        if (!lengths.empty())
            return handleError(connection, MHD_HTTP_BAD_REQUEST, QN_STS_BAD_PARAMETER, lengths);
        if (!hasBody(connection)) {
            *connectionPointer = &kHeadRead;
            return MHD_YES;
        }
    } else if (*uploadDataSize != 0) {
        // Body bytes the headers did not announce are not wanted.
        *uploadDataSize = 0;
        return MHD_YES;
    }
    *connectionPointer = nullptr;
    // A request names its server once (RFC 9112), whatever form its target has: of two Host
    // headers, a proxy before the server may have read the other one.
    const std::vector<std::string> hosts = headerValues(connection, MHD_HTTP_HEADER_HOST);
    const std::string hostsGiven = repeatedHeader(MHD_HTTP_HEADER_HOST, hosts);
    if (!hostsGiven.empty())
        return handleError(connection, MHD_HTTP_BAD_REQUEST, QN_STS_BAD_PARAMETER, hostsGiven);
    // A target in absolute form names this server in place of the Host header.
    std::string authority, path;
    const bool absolute = splitAbsoluteTarget(url, authority, path);
    // An HTTP/1.1 request names its server (RFC 9112); HTTP/1.0 may leave it out, and is then
    // refused as a foreign host would be.
    if (!absolute && hosts.empty() && version && std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0)
        return handleError(connection, MHD_HTTP_BAD_REQUEST, QN_STS_BAD_PARAMETER,
                           "missing Host header (one Host header)");
    const char* host = absolute        ? authority.c_str()
                       : hosts.empty() ? nullptr
                                       : hosts.front().c_str();
    if (!isLocalHost(host, m_port))
        return handleError(connection, MHD_HTTP_FORBIDDEN, QN_STS_BAD_PARAMETER, "forbidden host");
    if (!method || std::strcmp(method, MHD_HTTP_METHOD_GET) != 0) {
        const std::string body = errorBody(QN_STS_BAD_PARAMETER, "unsupported method");
        currentLogger().logStatus(QN_STS_BAD_PARAMETER, "unsupported method");
        return queueJson(connection, MHD_HTTP_METHOD_NOT_ALLOWED, body, "GET");
    }
    if (!absolute) path = url ? url : "";
    std::unique_ptr<RequestHandler> handler = makeHandler(path, connection);
    if (!handler)
        return handleError(connection, MHD_HTTP_BAD_REQUEST, QN_STS_BAD_PARAMETER,
                           "unsupported endpoint");
    MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, &HttpFrontEnd::insertArgsIntoBag,
                                &handler->bag());

    std::lock_guard<std::mutex> hold(m_spawnLock);
    if (!m_accepting)
        return handleError(connection, MHD_HTTP_SERVICE_UNAVAILABLE, QN_STS_FAILURE,
                           "the server is stopping");
    watchRequest(connection, &handler->abandoned());
    MHD_suspend_connection(connection);
    *connectionPointer = &kHandedOver;
    ++m_inFlight;
    spawn(std::move(handler));
    return MHD_YES;
}

void HttpFrontEnd::spawn(std::unique_ptr<RequestHandler> request) {
    RequestHandler* task = request.release();
    m_arena->enqueue(m_tasks->defer([this, task] {
        std::unique_ptr<RequestHandler> owned(task);
        if (owned->execute()) setAside(std::move(owned));
    }));
}

void HttpFrontEnd::setAside(std::unique_ptr<RequestHandler> request) {
    QNMemoryBudget& budget = QNMemoryBudget::process();
    {
        std::lock_guard<std::mutex> hold(m_asideLock);
        if (m_asideOpen) {
            const auto end = request->waitEnd(budget.getAdmission().wait);
            m_aside.push_back({std::move(request), end});
            return;
        }
    }
    budget.leaveAside(request->setAsideTicket());
    request->refuseStopping();
}

void HttpFrontEnd::trySetAside() {
    QNMemoryBudget& budget = QNMemoryBudget::process();
    std::lock_guard<std::mutex> hold(m_asideLock);
    if (!m_asideOpen || m_aside.empty()) return;
    // Those whose client went or whose wait is over are tried once more, to end or to be
    // refused (or served, when the memory came just now).
    const auto now = std::chrono::steady_clock::now();
    for (auto it = m_aside.begin(); it != m_aside.end();) {
        if (!it->request->abandoned().load(std::memory_order_relaxed) && now < it->end) {
            ++it;
            continue;
        }
        budget.leaveAside(it->request->setAsideTicket());
        spawn(std::move(it->request));
        it = m_aside.erase(it);
    }
    // A request the budget set aside but whose task has not handed it over yet stops the
    // promotion there, keeping the order.
    const auto known = [&](uint64_t ticket) {
        return std::any_of(m_aside.begin(), m_aside.end(), [&](const SetAside& one) {
            return one.request->setAsideTicket() == ticket;
        });
    };
    for (const uint64_t ticket : budget.promote(known)) {
        const auto found = std::find_if(m_aside.begin(), m_aside.end(), [&](const SetAside& one) {
            return one.request->setAsideTicket() == ticket;
        });
        found->request->promote(ticket);
        spawn(std::move(found->request));
        m_aside.erase(found);
    }
}

void HttpFrontEnd::refuseSetAside() {
    std::deque<SetAside> ending;
    {
        std::lock_guard<std::mutex> hold(m_asideLock);
        m_asideOpen = false;
        ending.swap(m_aside);
    }
    for (SetAside& one : ending) {
        QNMemoryBudget::process().leaveAside(one.request->setAsideTicket());
        one.request->refuseStopping();
    }
}

MHD_Result HttpFrontEnd::mhdHandleRequest(void* cls, MHD_Connection* connection, const char* url,
                                          const char* method, const char* version, const char*,
                                          size_t* uploadDataSize, void** connectionPointer) {
    try {
        return static_cast<HttpFrontEnd*>(cls)->handleRequest(connection, url, method, version,
                                                              uploadDataSize, connectionPointer);
    } catch (...) {
        *connectionPointer = nullptr;
        return MHD_NO;
    }
}

void HttpFrontEnd::mhdRequestCompleted(void* cls, MHD_Connection* connection,
                                       void** connectionPointer, MHD_RequestTerminationCode) {
    auto* front = static_cast<HttpFrontEnd*>(cls);
    {
        // A kept-alive connection has the same time again for its next request head.
        std::lock_guard<std::mutex> hold(front->m_watchLock);
        const auto found = front->m_watched.find(connection);
        if (found != front->m_watched.end()) {
            found->second.awaitingHead = true;
            found->second.since = std::chrono::steady_clock::now();
        }
    }
    if (!connectionPointer) return;
    const bool handedOver = *connectionPointer == &kHandedOver;
    // The next request on a kept-alive connection starts unmarked.
    *connectionPointer = nullptr;
    if (!handedOver) return;
    std::lock_guard<std::mutex> hold(front->m_spawnLock);
    if (--front->m_inFlight == 0) front->m_allAnswered.notify_all();
}

MHD_Result HttpFrontEnd::insertArgsIntoBag(void* cls, MHD_ValueKind, const char* key,
                                           size_t keySize, const char* value, size_t valueSize) {
    if (!key || keySize == 0) return MHD_YES;
    try {
        static_cast<ParameterBag*>(cls)->insert(
            std::string(key, keySize), json(value ? std::string(value, valueSize) : std::string()));
    } catch (...) {
    }
    return MHD_YES;
}

void HttpFrontEnd::mhdErrorHandler(void* cls, const char* format, va_list arguments) {
    const auto* writer = static_cast<const QNIOLogWriterInf*>(cls);
    if (!writer || writer->getPriority() < QN_LOG_ERROR) return;
    writer->logEntryV(QN_LOG_ERROR, format, arguments);
}

MHD_Result HttpFrontEnd::handleError(MHD_Connection* connection, unsigned httpStatus, uint32_t code,
                                     const std::string& message, unsigned retryAfter) {
    try {
        currentLogger().logStatus(code, message.c_str());
        return queueJson(connection, httpStatus, errorBody(code, message), nullptr, retryAfter);
    } catch (...) {
        return MHD_NO;
    }
}

}  // namespace Quenlo
