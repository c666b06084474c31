#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "QNIOStreamInf.h"

namespace Quenlo {

// A stream over a memory block that grows as data is written, by a factor above 1 and at most 2.
// The finished block can be detached and handed to the caller. Running out of memory is never
// fatal: the operation transfers nothing and getLastError() reports QN_STS_IO_OUT_OF_MEMORY.
class QNIODynamicMemStream : public QNIOStreamInf {
public:
    using AllocateFn = void* (*)(size_t size);
    using ReleaseFn = void (*)(void* block);
    using ReallocateFn = void* (*)(void* block, size_t size);

    static constexpr uint32_t kClosedPosition = 4294967295u;
    // Writes never take the data beyond this length.
    static constexpr uint32_t kMaxLength = 2147483647u;

    QNIODynamicMemStream() = default;
    ~QNIODynamicMemStream() override;
    QNIODynamicMemStream(const QNIODynamicMemStream&) = delete;
    QNIODynamicMemStream& operator=(const QNIODynamicMemStream&) = delete;

    bool isEOF() override { return m_endOfData; }
    bool isOpen() override { return m_open; }
    QNStatus open() override;
    // The block and its data stay.
    QNStatus close() override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* buffer, uint32_t count) override;
    QNStatus seek(int64_t offset, QNIOSeekDir direction) override;
    int64_t tell() override;
    QNIOReadWindow* readWindow() override { return &m_window; }
    // A closed stream holding its own copy of the data.
    QNIOStreamInf* duplicate() override;
    uint32_t getLastError() const override { return m_lastError; }
    const char* getID() const override { return "qn_dynamicmemstream:"; }
    char* readString(char delimiter) override;

    virtual QNStatus initialize(uint32_t initialSize, float growthFactor);
    // Installs the memory functions (a null reallocate function is allowed), then as above.
    virtual QNStatus initialize(uint32_t initialSize, AllocateFn allocate, ReleaseFn release,
                                ReallocateFn reallocate, float growthFactor);

    // Hands the block to the caller, who releases it with the stream's release function, and
    // closes the stream; a later open() starts a new block.
    QNStatus detachAndClose(void*& block);
    // Makes room for `count` more bytes at the position; false past kMaxLength or out of memory.
    bool grow(uint32_t count);
    // Resizes the stream's own block with its memory functions; null on failure.
    void* defaultRealloc(void* block, uint32_t size);

    uint8_t* getBuffer() const { return m_buffer; }
    uint32_t getCapacity() const { return m_capacity; }
    uint32_t getLength() const { return m_length; }
    float getGrowthFactor() const { return m_growthFactor; }

private:
    void releaseBlock();
    // The window is the data from the position to the length while nothing a read would reset
    // is pending; what a reader took from it moves the position. Every operation takes the
    // position from the window first and opens the window again after it.
    void syncPosition() {
        if (m_window.active()) m_position = static_cast<uint32_t>(m_window.m_cursor - m_buffer);
        m_window.clear();
    }
    // Taken only while a read would change nothing but the position: open, inside the data,
    // no end-of-data flag and the last error already at its reset value.
    void resetWindow() {
        if (m_open && m_buffer != nullptr && m_position < m_length && !m_endOfData &&
            m_lastError == QN_STS_FAILURE) {
            m_window.m_cursor = m_buffer + m_position;
            m_window.m_limit = m_buffer + m_length;
        } else {
            m_window.clear();
        }
    }
    // Takes the position from the window for the length of an operation.
    struct WindowGuard {
        explicit WindowGuard(QNIODynamicMemStream& stream) : m_stream(stream) {
            m_stream.syncPosition();
        }
        ~WindowGuard() { m_stream.resetWindow(); }
        WindowGuard(const WindowGuard&) = delete;
        WindowGuard& operator=(const WindowGuard&) = delete;
        QNIODynamicMemStream& m_stream;
    };
    uint32_t readUnsynced(void* buffer, uint32_t count);
    uint32_t writeUnsynced(const void* buffer, uint32_t count);
    char* readStringUnsynced(char delimiter);

    uint8_t* m_buffer = nullptr;
    uint32_t m_initialSize = 0;
    uint32_t m_capacity = 0;
    uint32_t m_length = 0;
    uint32_t m_position = kClosedPosition;
    bool m_open = false;
    AllocateFn m_allocate = &malloc;
    ReleaseFn m_release = &free;
    ReallocateFn m_reallocate = &realloc;
    uint32_t m_lastError = QN_STS_FAILURE;
    bool m_endOfData = false;
    float m_growthFactor = 0.0f;
    QNIOReadWindow m_window;
};

}  // namespace Quenlo
