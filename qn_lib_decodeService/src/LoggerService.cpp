/*
 * Keeps the process's current log writer in an atomic pointer and swaps it under a lock. The start
 * overloads for a path and a FILE wrap their target in an opened stream, pass it to the stream
 * overload to get a writer, and end in install, as stop does with null. A replaced writer that the
 * service made is kept rather than deleted, while a caller's own writer is just let go. LogStarter
 * ties this to the configuration: its constructor opens the log file and starts logging, and its
 * destructor stops logging and closes the file.
 */
#include "LoggerService.h"

#include <strings.h>

#include <memory>
#include <mutex>
#include <vector>

#include "Error.h"
#include "ParameterBag.h"
#include "QNIOFileStream.h"
#include "QNIOStreamLogWriter.h"
#include "QNSTDIOStream.h"
#include "QNUtilLibraryErrors.h"

namespace Quenlo {

std::atomic<QNIOLogWriterInf*> LoggerService::LogWriter{nullptr};
bool LoggerService::ownlog = false;

namespace {

// Held through the whole of install, so that the writer, ownlog and the retired list change
// together. Threads that log read only the atomic pointer and never wait here.
std::mutex installLock;

// The writers the service made and then replaced. A thread may still log through one it read
// before the change (the HTTP library keeps the one it was started with), so they live to the
// process's end; a mode installs one, so they stay few. Never destroyed, so that no thread
// logging during the exit meets a deleted writer.
std::vector<std::unique_ptr<QNIOLogWriterInf>>& retiredWriters() {
    static auto* writers = new std::vector<std::unique_ptr<QNIOLogWriterInf>>();
    return *writers;
}

}  // namespace

void LoggerService::install(QNIOLogWriterInf* writer, bool owned) {
    std::lock_guard<std::mutex> hold(installLock);
    QNIOLogWriterInf* previous = LogWriter.exchange(writer);
    // The image libraries' warnings go to the same log.
    QNUtilLibraryErrors::setWarningLog(writer);
    // At this point ownlog still describes the writer just replaced, so it must be read before the
    // next line overwrites it.
    if (ownlog && previous) retiredWriters().emplace_back(previous);
    ownlog = owned;
}

void LoggerService::start(QNIOLogWriterInf* writer) { install(writer, false); }

void LoggerService::start(QNIOStreamInf* stream, unsigned level) {
    // The unique_ptr frees the writer if a set-up step throws; ownership passes on only at the
    // release.
    auto writer = std::make_unique<QNIOStreamLogWriter>(QNIOStreamLogWriter::FLAG_TIMESTAMP |
                                                        QNIOStreamLogWriter::FLAG_LEVEL |
                                                        QNIOStreamLogWriter::FLAG_LOCK);
    writer->setPriority(level);
    writer->takeStream(stream);
    install(writer.release(), true);
}

void LoggerService::start(const QNFileSpec& path, unsigned level) {
    auto stream = std::make_unique<QNIOFileStream>();
    QNStatus status = stream->initialize(path, "a");
    if (status == 0) status = stream->open();
    if (status != 0)
        throw QN_ERROR(static_cast<int32_t>(status))("unable to initialize LoggerService");
    // Line buffering hands each finished line to the file at once, so that little is lost if the
    // process dies.
    stream->stdio_setvbuf(nullptr, _IOLBF, 512);
    start(stream.release(), level);
}

void LoggerService::start(FILE* file, unsigned level) {
    auto stream = std::make_unique<QNSTDIOStream>();
    QNStatus status = stream->initialize(file);
    if (status == 0) status = stream->open();
    if (status != 0)
        throw QN_ERROR(static_cast<int32_t>(status))("unable to initialize LoggerService");
    start(stream.release(), level);
}

void LoggerService::stop() { install(nullptr, false); }

namespace {

struct NamedLevel {
    const char* name;
    unsigned level;
};
constexpr NamedLevel kLevels[] = {{"error", QN_LOG_ERROR}, {"warning", QN_LOG_WARNING},
                                  {"info", QN_LOG_INFO},   {"debug", QN_LOG_DEBUG},
                                  {"debug2", kLogDebug2},  {"debug3", kLogDebug3}};

// The whole word must match, in any case: "DEBUG2" finds debug2, while "warn" finds nothing and
// gives null.
const NamedLevel* namedLevel(const std::string& text) {
    for (const NamedLevel& l : kLevels)
        if (strcasecmp(text.c_str(), l.name) == 0) return &l;
    return nullptr;
}

}  // namespace

unsigned LogStarter::levelOf(const ParameterBag& config) {
    const NamedLevel* named = namedLevel(config.getValue("loglevel", nullptr));
    return named ? named->level : QN_LOG_WARNING;
}

bool LogStarter::isLevel(const std::string& text) { return namedLevel(text) != nullptr; }

LogStarter::LogStarter(const ParameterBag& config) {
    const std::string path = config.getValue("logfile", nullptr);
    if (path.empty()) return;
    m_file = std::fopen(path.c_str(), "a");
    if (!m_file) {
        // A log file that cannot be opened does not stop the mode; it runs on with m_file null and
        // the writer unchanged.
        std::fprintf(stderr, "could not open log file '%s'\n", path.c_str());
        return;
    }
    std::setvbuf(m_file, nullptr, _IOLBF, 0);
    try {
        LoggerService::start(m_file, levelOf(config));
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the file is
        // closed here.
        std::fclose(m_file);
        m_file = nullptr;
        throw;
    }
}

LogStarter::~LogStarter() {
    if (!m_file) return;
    // The writer is taken out before the file closes, so that entries begun afterwards find none.
    // Without a file of its own, the object leaves whatever writer is installed alone.
    LoggerService::stop();
    std::fclose(m_file);
}

}  // namespace Quenlo
