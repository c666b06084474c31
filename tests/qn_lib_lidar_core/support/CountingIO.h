#pragma once

// An in-memory IO for tests that counts what its users do: preads, pwrites, bytes moved, opens
// and closes. A short pwrite can be asked for, to test how writers report one.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FileIO.h"

namespace Quenlo {

class CountingIO : public IO {
public:
    // A new object (count 1, the caller's) holding `bytes`.
    static CountingIO* create(std::string bytes = std::string()) {
        CountingIO* io = new CountingIO();
        io->m_bytes.assign(bytes.begin(), bytes.end());
        return io;
    }

    void open() override {
        ++opens;
        ++openCount;
    }
    void close() override {
        ++closes;
        --openCount;
    }

    size_t pread(int64_t offset, void* buffer, size_t length) const override {
        ++preads;
        if (offset < 0 || uint64_t(offset) >= m_bytes.size()) return 0;
        const size_t count = std::min(length, m_bytes.size() - size_t(offset));
        std::memcpy(buffer, m_bytes.data() + offset, count);
        bytesRead += count;
        return count;
    }

    size_t pwrite(int64_t offset, const void* data, size_t length) const override {
        ++pwrites;
        if (offset < 0) return 0;
        size_t count = length;
        if (shortWriteAfter >= 0) {
            count = std::min(count, size_t(shortWriteAfter));
            shortWriteAfter -= int64_t(count);
        }
        if (m_bytes.size() < size_t(offset) + count) m_bytes.resize(size_t(offset) + count);
        if (count) std::memcpy(m_bytes.data() + offset, data, count);
        bytesWritten += count;
        return count;
    }

    int64_t size() const override { return int64_t(m_bytes.size()); }
    void truncate(int64_t length) override { m_bytes.resize(size_t(length)); }
    void unlink() override { unlinked = true; }

    std::string contents() const { return std::string(m_bytes.begin(), m_bytes.end()); }
    void resetCounts() {
        preads = pwrites = opens = closes = 0;
        bytesRead = bytesWritten = 0;
    }

    // Atomic: the LiDAR decoder reads one IO from several threads at once.
    mutable std::atomic<int64_t> preads = 0;
    mutable std::atomic<int64_t> pwrites = 0;
    mutable std::atomic<uint64_t> bytesRead = 0;
    mutable std::atomic<uint64_t> bytesWritten = 0;
    int64_t opens = 0;
    int64_t closes = 0;
    int64_t openCount = 0;  // opens minus closes
    bool unlinked = false;
    // Bytes that pwrites may still write before they fall short; -1 for no limit.
    mutable int64_t shortWriteAfter = -1;

private:
    CountingIO() = default;
    mutable std::vector<uint8_t> m_bytes;
};

}  // namespace Quenlo
