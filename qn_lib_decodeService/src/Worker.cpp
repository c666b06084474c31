#include "Worker.h"

#include <sys/stat.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "DecodeService.h"
#include "Error.h"
#include "HostMessages.h"
#include "HttpFrontEnd.h"
#include "ImageCache.h"
#include "LoggerService.h"
#include "OutputParams.h"
#include "ParameterBag.h"
#include "PipelineParams.h"
#include "QNFileSpec.h"
#include "QNIOFileStreamEnv.h"
#include "QNIOLogger.h"
#include "QNUrl.h"
#include "QNUtilException.h"
#include "RequestPaths.h"
#include "Rti.h"
#include "SceneParams.h"
#include "TranscoderDelegate.h"
#include "WorkerConfig.h"

namespace Quenlo {

namespace {

std::string withoutByteOrderMark(std::string text) {
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return text;
}

// A job file that cannot be read fails with code 1, as its empty text would fail to parse, but
// says which file and why.
std::string readJobFile(const char* jobPath) {
    const auto refuse = [jobPath](int error) {
        return QN_ERROR(QN_STS_FAILURE)("could not read the job file '%s': %s", jobPath,
                                        std::strerror(error));
    };
    errno = 0;
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(jobPath, "rb"), &std::fclose);
    if (!file) throw refuse(errno ? errno : ENOENT);
    std::string text;
    char block[65536];
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) text.append(block, got);
    if (std::ferror(file.get())) throw refuse(errno ? errno : EIO);
    return text;
}

// A job from standard input that is absent, too large, cut short or empty has no image; the
// refusal says what came instead of a frame holding the job.
std::string readJobText(const char* jobPath, FILE* input) {
    if (std::strcmp(jobPath, "-") != 0) return withoutByteOrderMark(readJobFile(jobPath));
    std::string text;
    switch (FrameReader(input).read(text)) {
        case FrameReader::END:
            throw QN_ERROR(QN_STS_BAD_CONTEXT)(
                "missing 'image' parameter: standard input ended before a whole job frame (a "
                "4-byte length in the machine's byte order, then that many bytes of the job's "
                "JSON)");
        case FrameReader::DROPPED:
            throw QN_ERROR(QN_STS_BAD_CONTEXT)(
                "missing 'image' parameter: the job frame on standard input is larger than %u "
                "bytes",
                FrameReader::kMostFrameBytes);
        case FrameReader::FRAME:
            break;
    }
    if (text.empty())
        throw QN_ERROR(QN_STS_BAD_CONTEXT)(
            "missing 'image' parameter: the job frame on standard input is empty");
    return withoutByteOrderMark(std::move(text));
}

// A job is a JSON object; the JSON library's refusal of another value says so.
void insertJob(ParameterBag& job, const nlohmann::json& value) {
    try {
        job.insert(value);
    } catch (const nlohmann::json::type_error& e) {
        throw std::runtime_error(std::string(e.what()) +
                                 ": a job is a JSON object such as {\"image\": \"in.jpg\", "
                                 "\"outputfile\": \"out.png\"}");
    }
}

// A path key of a job that names no file is refused by its name.
std::string requiredPath(const ParameterBag& job, const char* key) {
    const std::string path = job.getRequiredValue<std::string>(key);
    if (path.empty())
        throw QN_ERROR(QN_STS_BAD_PARAMETER)("could not parse %s : \"\" (a path; it is empty)",
                                             key);
    return path;
}

// Writing opens the output for truncation, so an output that is the input, under whatever
// spelling or link, is refused first.
void refuseOutputOverInput(const QNFileSpec& input, const QNFileSpec& output) {
    struct stat in {
    }, out{};
    if (::stat(input.n_str(), &in) != 0 || ::stat(output.n_str(), &out) != 0) return;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        throw QN_ERROR(QN_STS_BAD_PARAMETER)("the output file is the input file");
}

constexpr char kRefusedUpdate[] = "; the update is refused, the configuration stays as it was";

// Analytics stays off unless the configuration opts in.
bool optedIn(const ParameterBag& config) {
    return config.getValue<bool>("rtiOptIn", Optional<bool>(false)).value();
}

// What server mode holds while it serves: the analytics instance is stopped and the front end's
// requests are finished before logging ends, on every way out.
struct ServerSession {
    HttpFrontEnd& front;
    rti::Handle analytics = nullptr;
    ~ServerSession() {
        if (analytics) rti::stop(analytics);
        front.stop();
    }
};

// The version line, then how to call the worker: on standard error after a bad command line,
// all on standard output when asked for with --help.
void usage(const char* program, FILE* to) {
    std::printf("%s: version %s\n", kWorkerName, kWorkerVersion);
    std::fflush(stdout);
    std::fprintf(to, "usage : %s server <port> <rti-data-path> <options-json>\n", program);
    std::fprintf(to, "usage : %s transcoder <job.json>\n", program);
    std::fputs("the job - is read from one frame on standard input\n", to);
    std::fputs("jobs, queries and messages: README.md, \"Running the worker\"\n", to);
}

// The job of transcoder mode in its bag, whose parent is the configuration.
unsigned transcode(const char* jobPath, ParameterBag& job) {
    readJob(jobPath, stdin, job);
    if (QNIOLogWriterInf* writer = LoggerService::LogWriter.load()) {
        std::ostringstream own;
        job.dump(own, false);
        QNIOLogger(writer).logInfoF("job = %s", own.str().c_str());
    }

    const QNFileSpec inputFile(requiredPath(job, "image").c_str(), QNFileSpec::UTF8);
    const QNUrl input(inputFile);
    const QNFileSpec output(requiredPath(job, "outputfile").c_str(), QNFileSpec::UTF8);
    refuseOutputOverInput(inputFile, output);

    ImageCache cache(1, 1048576);
    DecodeService service(cache);
    const std::unique_ptr<SceneParams> scene = SceneParams::create(job);
    const std::unique_ptr<OutputParams> format = OutputParams::create(job);
    PipelineParams pipeline;
    pipeline.init(job);

    // The command thread may still wait on standard input when the job ends: it shares the
    // delegate, so nothing it touches goes away under it.
    const auto delegate = std::make_shared<TranscoderDelegate>();
    std::thread([delegate] { delegate->runMessageLoop(stdin); }).detach();
    StopSignals::cancelThrough(delegate);

    // A "cancel" also ends a file stream's wait for a file that has gone.
    const QNIOFileStreamEnv::InterruptScope retries([&delegate] { return delegate->isCanceled(); });
    service.decode(input, pipeline, *scene, *format, output, *delegate);
    const std::string& notice = delegate->getNotice();
    return sendStatus(QN_STS_SUCCESS,
                      notice.empty() ? "transcode complete" : "transcode complete; " + notice);
}

// The process-wide shares of `maxmemory`, set before any thread starts.
void setMemoryBudget(const ParameterBag& config) {
    DecodeService::setMemoryBudget(
        config
            .getValue<unsigned long long>(
                "maxmemory", Optional<unsigned long long>(DecodeService::kDefaultMaxMemory))
            .value());
}

}  // namespace

void readJob(const char* jobPath, FILE* input, ParameterBag& job) {
    insertJob(job, nlohmann::json::parse(readJobText(jobPath, input)));
}

unsigned runtranscoder(const char* jobPath) {
    OmbrixOutputParams::setEncodingApplication(kWorkerName, kWorkerVersion, nullptr);
    ParameterBag config;
    loadconfig(config);
    DecodeService::noteFileMode();
    LogStarter logging(config);

    ParameterBag job(&config);
    try {
        setMemoryBudget(config);
        DecodeService::setJobAdmission();
        setSideFilePlace(config);
        return transcode(jobPath, job);
    } catch (const Error& e) {
        // A default of the configuration file that is refused says where it was read.
        const std::string message = job.withOrigin(e.what());
        if (message == e.what()) throw;
        throw QN_ERROR(e.error())("%s", message.c_str());
    }
}

unsigned runserver(const char* portText, const char* dataPath, const char* options) {
    HttpFrontEnd front;
    const QNFileSpec dataDirectory(dataPath, QNFileSpec::UTF8);
    const bool analyticsOff = std::strcmp(dataPath, "nope") == 0;
    long port = 0;
    if (!ParameterBag::wholeNumber(portText, port) || !(port > 1024 && port <= 65535)) {
        std::fprintf(stderr, "port must be a whole number from 1025 to 65535 (%s)\n", portText);
        return 1;
    }
    ParameterBag& config = front.initialConfiguration();
    loadconfig(config);
    config.insert(nlohmann::json::parse(withoutByteOrderMark(options)));
    config.insert("port", port);
    checkConfiguration(config);
    DecodeService::noteFileMode();
    setMemoryBudget(config);
    setSideFilePlace(config);
    LogStarter logging(config);
    QNIOLogWriterInf* const writer = LoggerService::LogWriter.load();

    if (!front.start()) return sendStatus(QN_STS_FAILURE, "could not start the http server");
    ServerSession session{front};
    if (!analyticsOff) session.analytics = rti::start(dataDirectory, optedIn(config));

    FrameReader input(stdin);
    std::string command, payload;
    for (;;) {
        // The end of input, or a command cut short, ends the server as "quit" does.
        const FrameReader::Result got = input.read(command);
        if (got == FrameReader::END) break;
        const std::string name = got == FrameReader::FRAME ? command.c_str() : "";
        if (name == "quit") break;
        const FrameReader::Result body = input.read(payload);
        if (body == FrameReader::END) {
            std::fputs("missing payload\n", stderr);
            continue;
        }
        if (body == FrameReader::DROPPED) continue;
        if (name == "close-image") {
            const QNFileSpec file(RequestPaths::resolved(payload).c_str(), QNFileSpec::UTF8);
            front.cache().removeImageReader(QNUrl(file));
        } else if (name == "update-config") {
            const nlohmann::json update = nlohmann::json::parse(withoutByteOrderMark(payload));
            // A value the server could not use refuses the whole update; the server goes on.
            try {
                checkConfiguration(update);
            } catch (const Error& e) {
                sendStatus(static_cast<uint32_t>(e.error()),
                           std::string(e.what()) + kRefusedUpdate);
                continue;
            }
            const bool before = optedIn(*front.configuration());
            front.updateConfiguration(update);
            const bool after = optedIn(*front.configuration());
            if (analyticsOff || before == after) continue;
            if (writer) QNIOLogger(writer).logInfoF("restarting rti...");
            if (session.analytics) rti::stop(session.analytics);
            session.analytics = nullptr;
            session.analytics = rti::start(dataDirectory, after);
        } else if (name == "rti-event") {
            const nlohmann::json event = nlohmann::json::parse(payload);
            if (session.analytics) rti::trackEvent(session.analytics, event);
        } else if (name == "debug-log") {
            if (writer) QNIOLogger(writer).logEntryF(QN_LOG_DEBUG, "%s", payload.c_str());
        } else {
            reportUnknownCommand(name);
        }
    }
    if (session.analytics) rti::stop(session.analytics);
    session.analytics = nullptr;
    front.stop();
    return sendStatus(QN_STS_SUCCESS, "server stopped");
}

unsigned reportFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        if (e.error() == static_cast<int32_t>(QN_STS_APPLICATION_INTERRUPT)) {
            sendMessage("canceled", {{"message", "job canceled"}}, false);
            return 0;
        }
        return sendStatus(static_cast<uint32_t>(e.error()), e.what());
    } catch (const QNUtilException& e) {
        return sendStatus(e.status, getRawStatusString(e.status));
    } catch (const std::exception& e) {
        return sendStatus(QN_STS_FAILURE, e.what());
    } catch (...) {
        return sendStatus(QN_STS_FAILURE, "unknown exception");
    }
}

void keepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    // Blocks below 4 MiB come from the heap, and up to 16 MiB free at its top stay there; the
    // library's own thresholds follow the largest block freed so far and give the rest back.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
#endif
}

int workerMain(int argc, char** argv) {
    std::setlocale(LC_ALL, "C");
    keepFreedMemoryForReuse();
    // A host that closed its end of a pipe makes writes fail instead of ending the worker, which
    // then reports as for any failed write and still removes its temporary file.
    std::signal(SIGPIPE, SIG_IGN);
    const char* program = argc > 0 ? argv[0] : kWorkerName;
    if (argc == 3 && std::strcmp(argv[1], "transcoder") == 0) {
        try {
            StopSignals::watch();
            return static_cast<int>(runtranscoder(argv[2]));
        } catch (...) {
            return static_cast<int>(reportFailure(std::current_exception()));
        }
    }
    if (argc == 5 && std::strcmp(argv[1], "server") == 0) {
        try {
            return static_cast<int>(runserver(argv[2], argv[3], argv[4]));
        } catch (...) {
            return static_cast<int>(reportFailure(std::current_exception()));
        }
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(program, stdout);
        return 0;
    }
    usage(program, stderr);
    return 1;
}

}  // namespace Quenlo
