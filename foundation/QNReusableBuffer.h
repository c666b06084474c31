#pragma once

#include <cstdint>

namespace Quenlo {

// A growable byte block that keeps its storage between uses: it never shrinks. Belongs to one
// thread at a time.
class QNReusableBuffer {
public:
    QNReusableBuffer();
    // A block of `size` bytes; when it cannot be allocated the buffer is left without a block.
    explicit QNReusableBuffer(uint64_t size);
    ~QNReusableBuffer();
    QNReusableBuffer(const QNReusableBuffer&) = delete;
    QNReusableBuffer& operator=(const QNReusableBuffer&) = delete;

    // The size becomes `size`; the block is reallocated (keeping its contents) only when the
    // capacity is below it, and freed when that fails. True when there is a block afterwards.
    bool safeResize(uint64_t size);

    // Whether the last sizing reallocated.
    bool didRealloc() const { return m_didRealloc; }
    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    uint64_t size() const { return m_size; }
    uint64_t capacity() const { return m_capacity; }

    // Fills the first size() bytes when there is a block.
    void memset(uint8_t byte);

private:
    uint64_t m_capacity;
    uint64_t m_size;
    uint8_t* m_data;
    bool m_didRealloc;
};

}  // namespace Quenlo
