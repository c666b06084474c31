/*
 * Writes log entries as text lines on a stream the writer owns. logEntry drops what the priority
 * does not admit, then sends the optional prefixes, the text and the newline as separate writes,
 * so threads sharing a writer need its lock to keep lines whole. Replacing the stream takes the
 * same lock. The priority starts at 0, which admits only emergencies until setPriority is called.
 */
#include "QNIOStreamLogWriter.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "QNUtilThread.h"

namespace Quenlo {

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* const kLabels[8] = {"[emerg] ", "[alert] ", "[criti] ", "[error] ",
                                "[warni] ", "[notic] ", "[infor] ", "[debug] "};

// The offset from UTC in whole hours as "+hh00"; minutes of the offset are not carried.
void zoneText(char* out, size_t size) {
    const time_t now = time(nullptr);
    struct tm local;
    struct tm utc;
    localtime_r(&now, &local);
    gmtime_r(&now, &utc);
    int hours = local.tm_hour - utc.tm_hour;
    int days = local.tm_yday - utc.tm_yday;
    // Across New Year the day of the year drops from 364 or 365 to 0; adding 366 makes the
    // difference 2 or 1, so its sign is right again.
    if (local.tm_year > utc.tm_year) days += 366;
    if (local.tm_year < utc.tm_year) days -= 366;
    // Local 01:00 against 20:00 UTC of the day before gives 1 - 20 = -19, and adding 24 makes 5,
    // printed as "+0500".
    if (days > 0) hours += 24;
    if (days < 0) hours -= 24;
    snprintf(out, size, "%+05d", hours * 100);
}

// Holds the writer's lock, when it has one, for one line.
class LineLock {
public:
    // A null mutex makes both ends do nothing, so callers need no branch for a writer without a
    // lock.
    explicit LineLock(QNUtilMutex* mutex) : mutex_(mutex) {
        if (mutex_ != nullptr) mutex_->lock();
    }
    ~LineLock() {
        if (mutex_ != nullptr) mutex_->unlock();
    }
    LineLock(const LineLock&) = delete;
    LineLock& operator=(const LineLock&) = delete;

private:
    QNUtilMutex* mutex_;
};

}  // namespace

QNIOStreamLogWriter::QNIOStreamLogWriter(uint32_t flags) : flags(flags) {
    // Worked out once, so every line carries the offset in force at construction.
    zoneText(zone_, sizeof(zone_));
    if ((flags & FLAG_LOCK) != 0) lock_ = std::make_unique<QNUtilMutex>();
}

QNIOStreamLogWriter::~QNIOStreamLogWriter() {
    if (stream_ != nullptr) {
        stream_->close();
        delete stream_;
    }
}

QNStatus QNIOStreamLogWriter::takeStream(QNIOStreamInf* stream) {
    // With a lock, this waits for a line in progress before the old stream is deleted. A null
    // stream is accepted and stops the logging.
    LineLock hold(lock_.get());
    if (stream_ != nullptr) {
        stream_->close();
        delete stream_;
    }
    stream_ = stream;
    return QN_STS_SUCCESS;
}

QNStatus QNIOStreamLogWriter::setStream(QNIOStreamInf* stream) {
    if (stream == nullptr) return QN_STS_FAILURE;
    // The copy is made and opened before the current stream is touched, so a failure leaves the
    // log as it was.
    QNIOStreamInf* copy = stream->duplicate();
    if (copy == nullptr) return QN_STS_FAILURE;
    const QNStatus status = copy->open();
    if (status != QN_STS_SUCCESS) {
        delete copy;
        return status;
    }
    return takeStream(copy);
}

void QNIOStreamLogWriter::getTimestamp(char* buffer) {
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // The text has 20 characters, as in "05/Mar/2024:07:08:09", and the zero makes 21.
    snprintf(buffer, 21, "%02u/%s/%4u:%02u:%02u:%02u", static_cast<unsigned>(local.tm_mday),
             kMonths[local.tm_mon % 12], static_cast<unsigned>(local.tm_year + 1900),
             static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
             static_cast<unsigned>(local.tm_sec));
}

void QNIOStreamLogWriter::writeText(const char* text) const {
    stream_->write(text, static_cast<uint32_t>(strlen(text)));
}

void QNIOStreamLogWriter::logEntry(uint32_t level, const char* text) const {
    if (text == nullptr || stream_ == nullptr || level > priority_) return;
    LineLock hold(lock_.get());
    // Asked again because takeStream() may have set null while this thread waited for the lock.
    if (stream_ == nullptr) return;
    // One copy of the public flags decides the whole line, even if they are changed meanwhile.
    const uint32_t f = flags;
    char piece[64];
    if ((f & FLAG_TIMESTAMP) != 0) {
        getTimestamp(piece);
        writeText(piece);
        writeText(" ");
        if ((f & FLAG_TIMEZONE) != 0) {
            writeText(zone_);
            writeText(" ");
        }
    }
    if ((f & FLAG_THREAD) != 0) {
        snprintf(piece, sizeof(piece), "[%u] ", QNUtilThread::getCurrentThreadID());
        writeText(piece);
    }
    if ((f & FLAG_LEVEL) != 0) {
        if (level < 8) {
            writeText(kLabels[level]);
        } else if (level == QN_LOG_TRACE) {
            writeText("[trace] ");
        } else {
            // Level 12 becomes "[dbg12] " and level 8 becomes "[dbg08] ".
            snprintf(piece, sizeof(piece), "[dbg%2.2d] ", static_cast<int>(level));
            writeText(piece);
        }
    }
    writeText(text);
    writeText("\n");
}

}  // namespace Quenlo
