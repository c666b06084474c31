#pragma once

#include <microhttpd.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "DecodeService.h"
#include "ImageCache.h"
#include "ParameterBag.h"
#include "QNICoreStatus.h"
#include "QNIInterruptDelegate.h"

namespace Quenlo {

// The decode delegate of "/decode": converts between the configured RGB and CMYK profiles the
// way the request and the configuration ask, keeps strips small, refuses scenes above the
// configured size and stops the decode once its client has gone.
class ColorProfileHandler : public DecodeService::Delegate, public QNIInterruptDelegate {
public:
    // A request decodes at most this many bytes per strip.
    static constexpr uint32_t kRequestStripBudget = 16u << 20;

    // `mostPixels` 0 admits every scene; `abandoned`, when given, is set once nobody waits for
    // the answer.
    explicit ColorProfileHandler(const ParameterBag& bag, uint64_t mostPixels = 0,
                                 const std::atomic<bool>* abandoned = nullptr)
        : m_bag(&bag), m_mostPixels(mostPixels), m_abandoned(abandoned) {}

    void updatePipelineParams(const QNIImageStage* stage, PipelineParams& params) override;
    uint32_t getStripBudget() const override { return kRequestStripBudget; }
    // Error QN_STS_BAD_PARAMETER "scene too large (%d x %d)" above the limit.
    void checkScene(const QNIScene& scene) const override;
    QNIInterruptDelegate* getInterruptDelegate() override { return m_abandoned ? this : nullptr; }
    QNStatus getInterruptStatus() override;
    // The pixels of the scene written, once checked.
    uint64_t scenePixels() const { return m_scenePixels; }

private:
    const ParameterBag* m_bag;
    uint64_t m_mostPixels;
    const std::atomic<bool>* m_abandoned;
    mutable uint64_t m_scenePixels = 0;
};

// The loopback HTTP server of server mode: "/info", "/stats" and "/decode" over one shared
// image cache. The HTTP library's polling thread only checks and classifies a request, suspends
// its connection and hands it to a task; tasks run on a pool of `threads` workers (never on the
// main or the polling thread), queue their response and resume the connection.
class HttpFrontEnd {
public:
    static constexpr uint64_t kMostDecodePixels = 67108864;
    static constexpr unsigned kConnectionLimit = 256;
    static constexpr unsigned kConnectionTimeoutSeconds = 30;
    static constexpr unsigned kMostConnectionTimeoutSeconds = 86400;
    // A connection's memory for its request head: about 2,000 query arguments fit. A request
    // line longer than it gets the library's 414; a target longer than kMostTargetBytes gets
    // 414 (QN_STS_BAD_PARAMETER, "request target too long"), and a query whose arguments would
    // not fit 431 ("too many query arguments"), before the library stores them.
    static constexpr size_t kConnectionMemory = 256u << 10;
    static constexpr size_t kMostTargetBytes = kConnectionMemory / 4 * 3;
    // How long a request's file streams retry a file that has gone before the request fails:
    // its client waits for the answer meanwhile.
    static constexpr std::chrono::seconds kRequestRetry{2};
    // A request whose memory was not granted within `memorywait` is answered 503 with this
    // Retry-After.
    static constexpr unsigned kMemoryRetryAfterSeconds = 5;

    // How long connections may take and how many there may be.
    struct ConnectionLimits {
        // 0: a third of the descriptors the process may open, at least kConnectionLimit.
        unsigned connections = 0;
        // Without any traffic: an idle kept-alive connection, or a client that has stopped
        // reading its answer. The `connectiontimeout` setting replaces it at start.
        unsigned idleSeconds = kConnectionTimeoutSeconds;
        // From connecting, or from the last answer, until the whole head of a request has come,
        // however slowly it trickles in.
        std::chrono::milliseconds head{10000};
    };

    class RequestHandler;

    // A null cache makes the usual one (1 reader, 1048576 bytes, resized at start).
    explicit HttpFrontEnd(std::unique_ptr<ImageCache> cache = nullptr);
    ~HttpFrontEnd();
    HttpFrontEnd(const HttpFrontEnd&) = delete;
    HttpFrontEnd& operator=(const HttpFrontEnd&) = delete;

    // The configuration bag to fill before start(); afterwards only updateConfiguration()
    // changes it.
    ParameterBag& initialConfiguration() { return *m_config; }
    // The configuration as it stands; a request keeps the one it arrived under.
    std::shared_ptr<const ParameterBag> configuration() const;
    // Merges a JSON object into a copy of the configuration and swaps the copy in: requests
    // that arrive afterwards see it. Throws the JSON library's type error for a non-object.
    void updateConfiguration(const nlohmann::json& object);

    ImageCache& cache() { return *m_cache; }

    // The folder "/decode" answers are spooled in: `spoolfolder`, else TMPDIR, else /tmp.
    static std::string spoolFolder(const ParameterBag& config);

    // Set before start().
    void setConnectionLimits(const ConnectionLimits& limits) { m_limits = limits; }
    // The connection limit that `connections` 0 stands for.
    static unsigned descriptorConnectionLimit();

    // Reads the server settings, starts the task pool and the daemon on 127.0.0.1 at `port`
    // (0 picks a free one); true when the daemon runs.
    bool start();
    // Refuses new connections, waits for the running requests, then stops the daemon. Safe to
    // call twice.
    void stop();
    // The port the daemon listens on, 0 when stopped.
    uint16_t port() const { return m_port; }
    // Set from the start of stop() on.
    bool stopping() const { return m_stopping.load(std::memory_order_relaxed); }

    // The daemon's callbacks.
    static MHD_Result mhdHandleRequest(void* cls, MHD_Connection* connection, const char* url,
                                       const char* method, const char* version,
                                       const char* uploadData, size_t* uploadDataSize,
                                       void** connectionPointer);
    // Stores one query argument as a string in the ParameterBag `cls`, whole even when it holds
    // a NUL byte; an argument without a name is skipped, one without a value is stored as "".
    // Never throws.
    static MHD_Result insertArgsIntoBag(void* cls, MHD_ValueKind kind, const char* key,
                                        size_t keySize, const char* value, size_t valueSize);
    // Counts a request handed to a task as finished once its answer has gone out (or its
    // connection has failed).
    static void mhdRequestCompleted(void* cls, MHD_Connection* connection, void** connectionPointer,
                                    MHD_RequestTerminationCode code);
    // Sees a request's target before the library stores its query arguments; refuses a query
    // that would exhaust the connection's memory, which the library would leave unanswered.
    static void* mhdCheckTarget(void* cls, const char* uri, MHD_Connection* connection);
    // Follows connections from their start to their close, for the watch below.
    static void mhdConnectionNotify(void* cls, MHD_Connection* connection, void** socketContext,
                                    MHD_ConnectionNotificationCode code);
    // `cls` is the log writer (may be null).
    static void mhdErrorHandler(void* cls, const char* format, va_list arguments);

    // Queues the JSON error body {"error": {"code", "details", "message"}}, with a Retry-After
    // header when `retryAfter` seconds are given; never throws.
    static MHD_Result handleError(MHD_Connection* connection, unsigned httpStatus, uint32_t code,
                                  const std::string& message, unsigned retryAfter = 0);

    // Whether a Host header names this server: 127.0.0.1 or localhost at `port` or without one.
    static bool isLocalHost(const char* host, uint16_t port);
    // Splits a request target in absolute form ("http://host:port/path", scheme in any case)
    // into its authority and its path ("/" when it has none); false for any other form.
    static bool splitAbsoluteTarget(const char* url, std::string& authority, std::string& path);

private:
    MHD_Result handleRequest(MHD_Connection* connection, const char* url, const char* method,
                             const char* version, size_t* uploadDataSize, void** connectionPointer);
    std::unique_ptr<RequestHandler> makeHandler(const std::string& path,
                                                MHD_Connection* connection);
    std::string checkedTilePath(const std::string& path) const;

    // What the watch knows of an open connection.
    struct Watched {
        int socket = -1;
        // Waiting for a request head since `since`; shut once it took too long.
        bool awaitingHead = true;
        bool shut = false;
        std::chrono::steady_clock::time_point since;
        // Set while a task answers the connection's request.
        std::atomic<bool>* abandoned = nullptr;
    };
    // Closes connections whose request head takes too long, and marks a request abandoned once
    // its client has closed the connection, so that its decode stops. The daemon does neither:
    // its timeout counts silence only, and it does not look at suspended connections.
    void watchConnections();
    void watchRequest(MHD_Connection* connection, std::atomic<bool>* abandoned);

    // Runs a request on a task of the pool; one set aside for memory is kept by setAside().
    void spawn(std::unique_ptr<RequestHandler> request);
    // A heavy request that found no place in the memory budget's line waits here without a
    // thread, in arrival order: trySetAside(), on each tick of the watch, tries again those the
    // budget promotes as places free, and once more those whose client went or whose
    // `memorywait` is over (so that they are refused 503, or served if the memory came);
    // refuseSetAside() answers them all 503 when the server stops.
    void setAside(std::unique_ptr<RequestHandler> request);
    void trySetAside();
    void refuseSetAside();

    std::unique_ptr<ImageCache> m_cache;
    mutable std::mutex m_configLock;
    std::shared_ptr<ParameterBag> m_config;

    // Taken around spawning a task and around the end of accepting, so that no task is
    // spawned once stop() waits for them. Requests in flight count from the hand-over to a task
    // until their answer is sent: the daemon stays until then.
    std::mutex m_spawnLock;
    std::condition_variable m_allAnswered;
    bool m_accepting = false;
    unsigned m_inFlight = 0;
    std::unique_ptr<tbb::global_control> m_workers;
    std::unique_ptr<tbb::task_arena> m_arena;
    std::unique_ptr<tbb::task_group> m_tasks;
    MHD_Daemon* m_daemon = nullptr;
    std::atomic<uint16_t> m_port{0};
    std::atomic<bool> m_stopping{false};

    struct SetAside {
        std::unique_ptr<RequestHandler> request;
        std::chrono::steady_clock::time_point end;
    };
    std::mutex m_asideLock;
    std::deque<SetAside> m_aside;
    bool m_asideOpen = false;

    ConnectionLimits m_limits;
    std::mutex m_watchLock;
    std::condition_variable m_watchWake;
    bool m_watching = false;
    std::map<MHD_Connection*, Watched> m_watched;
    std::thread m_watcher;
};

}  // namespace Quenlo
