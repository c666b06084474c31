#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "QNIOLogWriterInf.h"
#include "QNIOStreamInf.h"
#include "QNStatus.h"
#include "QNUtilMutex.h"

namespace Quenlo {

// A sink that writes each entry as one line on a stream it owns: optional local time stamp,
// time-zone offset, thread id and level label, then the text and a newline.
class QNIOStreamLogWriter : public QNIOLogWriterInf {
public:
    static constexpr uint32_t FLAG_TIMESTAMP = 0x1;
    static constexpr uint32_t FLAG_TIMEZONE = 0x2;  // only together with the time stamp
    static constexpr uint32_t FLAG_LEVEL = 0x4;
    // Whole lines under a lock of the writer's own; effective only when given at construction.
    static constexpr uint32_t FLAG_LOCK = 0x8;
    static constexpr uint32_t FLAG_THREAD = 0x10;

    // Throws std::bad_alloc when the lock cannot be made.
    explicit QNIOStreamLogWriter(uint32_t flags);
    ~QNIOStreamLogWriter() override;
    QNIOStreamLogWriter(const QNIOStreamLogWriter&) = delete;
    QNIOStreamLogWriter& operator=(const QNIOStreamLogWriter&) = delete;

    void setPriority(uint32_t priority) override { priority_ = priority; }
    uint32_t getPriority() const override { return priority_; }
    void logEntry(uint32_t level, const char* text) const override;

    // Logs to a duplicate of the caller's stream, opened; the caller keeps its stream.
    virtual QNStatus setStream(QNIOStreamInf* stream);
    // Takes ownership of an opened stream, closing and deleting the one before.
    virtual QNStatus takeStream(QNIOStreamInf* stream);

    // Writes the local time as "dd/Mon/yyyy:hh:mm:ss" into at least 21 bytes.
    static void getTimestamp(char* buffer);
    const char* getZoneText() const { return zone_; }

    uint32_t flags;

private:
    void writeText(const char* text) const;

    QNIOStreamInf* stream_ = nullptr;
    std::atomic<uint32_t> priority_{0};
    char zone_[32];
    std::unique_ptr<QNUtilMutex> lock_;
};

}  // namespace Quenlo
