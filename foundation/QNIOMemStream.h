#pragma once

#include <cstdint>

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

    bool isEOF() override { return endOfData_; }
    bool isOpen() override { return open_; }
    QNStatus open() override;
    QNStatus close() override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* buffer, uint32_t count) override;
    QNStatus seek(int64_t offset, QNIOSeekDir direction) override;
    int64_t tell() override { return static_cast<int64_t>(position_); }
    // A closed stream over the same block, not owning it: the block must outlive the duplicate.
    QNIOStreamInf* duplicate() override;
    uint32_t getLastError() const override { return 1; }
    const char* getID() const override { return "qn_memstream:"; }

    // Borrows the caller's block; a null block allocates one of `size` bytes instead.
    virtual QNStatus initialize(void* block, uint64_t size);
    // Allocates and owns a block (contents undefined); throws std::bad_alloc when it cannot.
    virtual QNStatus initialize(uint64_t size);

    uint8_t* getBuffer() const { return buffer_; }
    uint64_t getSize() const { return size_; }

private:
    void releaseBlock();

    uint8_t* buffer_ = nullptr;
    uint64_t size_ = 0;
    uint64_t position_ = kClosedPosition;
    bool ownsBuffer_ = false;
    bool open_ = false;
    bool endOfData_ = false;
};

}  // namespace Quenlo
