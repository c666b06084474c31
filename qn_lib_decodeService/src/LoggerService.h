#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "QNFileSpec.h"
#include "QNIOLogWriterInf.h"
#include "QNIOLogger.h"
#include "QNIOStreamInf.h"

namespace Quenlo {

class ParameterBag;

// The configuration's finer debug levels, "debug2" and "debug3", numbered past the logger's
// named ones.
constexpr uint32_t kLogDebug2 = 20;
constexpr uint32_t kLogDebug3 = 30;

// The worker's one log writer, or none. Every part of the worker reads `LogWriter` when it logs
// and logs only when it is set. A writer the service made stays alive after it is replaced, so a
// thread that read it before may go on logging through it.
class LoggerService {
public:
    static std::atomic<QNIOLogWriterInf*> LogWriter;
    // True when the service made the current writer and keeps it once replaced.
    static bool ownlog;

    // Installs the caller's writer, which the caller keeps.
    static void start(QNIOLogWriterInf* writer);
    // Logs to an opened stream, which the new writer owns; `level` is its priority.
    static void start(QNIOStreamInf* stream, unsigned level);
    // Appends to the file, line-buffered. Throws Error "unable to initialize LoggerService"
    // when it cannot be opened; the previous writer then stays.
    static void start(const QNFileSpec& path, unsigned level);
    // Logs to the caller's open FILE, which stays the caller's to close.
    static void start(FILE* file, unsigned level);
    static void stop();

private:
    static void install(QNIOLogWriterInf* writer, bool owned);
};

// The current writer wrapped for printf-style entries; it logs nothing while no writer is set.
inline QNIOLogger currentLogger() { return QNIOLogger(LoggerService::LogWriter.load()); }

// Opens the configured `logfile` for the length of a mode and logs to it at `loglevel`.
class LogStarter {
public:
    explicit LogStarter(const ParameterBag& config);
    ~LogStarter();
    LogStarter(const LogStarter&) = delete;
    LogStarter& operator=(const LogStarter&) = delete;

    // The level of a `loglevel` text; QN_LOG_WARNING when absent or unknown.
    static unsigned levelOf(const ParameterBag& config);
    // Whether a text names one of those levels (in any case).
    static bool isLevel(const std::string& text);

private:
    FILE* m_file = nullptr;
};

}  // namespace Quenlo
