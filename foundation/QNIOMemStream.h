#pragma once

#include <cstdint>
#include <memory>

#include "QNIOStreamInf.h"

namespace Quenlo {

// A stream over a fixed memory block, borrowed from the caller or allocated and owned.
// Writes never grow the block: bytes past its end are dropped.
class QNIOMemStream : public QNIOStreamInf {
public:
    static constexpr uint64_t kClosedPosition = 4294967295u;

    QNIOMemStream() = default;
    ~QNIOMemStream() override;
    QNIOMemStream(const QNIOMemStream&) = delete;
    QNIOMemStream& operator=(const QNIOMemStream&) = delete;

    bool isEOF() override { return m_endOfData; }
    bool isOpen() override { return m_open; }
    QNStatus open() override;
    QNStatus close() override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* buffer, uint32_t count) override;
    QNStatus seek(int64_t offset, QNIOSeekDir direction) override;
    int64_t tell() override {
        if (m_window.active()) return static_cast<int64_t>(m_window.m_cursor - m_buffer);
        return static_cast<int64_t>(m_position);
    }
    // A closed stream over the same block, not owning it: the block must outlive the duplicate.
    QNIOStreamInf* duplicate() override;
    uint32_t getLastError() const override { return QN_STS_FAILURE; }
    const char* getID() const override { return "qn_memstream:"; }
    QNIOReadWindow* readWindow() override { return &m_window; }

    // Borrows the caller's block; a null block allocates one of `size` bytes instead.
    virtual QNStatus initialize(void* block, uint64_t size);
    // Allocates and owns a block (contents undefined); throws std::bad_alloc when it cannot.
    virtual QNStatus initialize(uint64_t size);

    uint8_t* getBuffer() const { return m_buffer; }
    uint64_t getSize() const { return m_size; }

private:
    void releaseBlock();
    // The window is the bytes from the position to the block's end; what a reader took from
    // it moves the position. Every operation takes the position from the window first and
    // opens the window again after it.
    void syncPosition() {
        if (m_window.active()) m_position = static_cast<uint64_t>(m_window.m_cursor - m_buffer);
        m_window.clear();
    }
    void resetWindow();
    uint32_t transfer(void* to, const void* from, uint32_t count);

    uint8_t* m_buffer = nullptr;
    std::unique_ptr<uint8_t[]> m_owned;  // m_buffer when the stream allocated it
    uint64_t m_size = 0;
    uint64_t m_position = kClosedPosition;
    bool m_open = false;
    bool m_endOfData = false;
    QNIOReadWindow m_window;
};

}  // namespace Quenlo
