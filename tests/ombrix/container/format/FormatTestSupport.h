/*
 * Shared helpers that let container format tests run on memory alone. Output is written into a
 * growable stream, copied out as plain bytes and fed back through a stream that counts reads. The
 * read counters change in read() and go back to zero in resetCounts(), so a test resets them just
 * before the step it wants to measure.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"
#include "QNIProgressDelegate.h"

using Bytes = std::vector<uint8_t>;

// An open stream over its own copy of some bytes that counts what is read through it and the
// furthest byte it was asked for, so lazy loading can be shown.
class CountingStream : public Quenlo::QNIOStreamInf {
public:
    explicit CountingStream(Bytes bytes) : m_bytes(std::move(bytes)) {
        // An empty vector may return null from data(); reserving a byte gives the inner stream
        // real storage even for a length of 0.
        m_bytes.reserve(1);
        m_inner.initialize(m_bytes.data(), m_bytes.size());
        m_inner.open();
    }

    bool isEOF() override { return m_inner.isEOF(); }
    bool isOpen() override { return m_inner.isOpen(); }
    QNStatus open() override { return m_inner.open(); }
    QNStatus close() override { return m_inner.close(); }
    uint32_t read(void* buffer, uint32_t count) override {
        // Taken before the read, which moves the position. Reading 4 bytes at offset 10 sets
        // m_furthest to 14, one past the last byte delivered. A short read counts what arrived,
        // and rereading adds to m_bytesRead without moving m_furthest.
        const int64_t at = m_inner.tell();
        const uint32_t got = m_inner.read(buffer, count);
        m_bytesRead += got;
        if (got > 0) m_furthest = std::max<int64_t>(m_furthest, at + got);
        return got;
    }
    uint32_t write(const void* buffer, uint32_t count) override {
        return m_inner.write(buffer, count);
    }
    QNStatus seek(int64_t offset, Quenlo::QNIOSeekDir direction) override {
        return m_inner.seek(offset, direction);
    }
    int64_t tell() override { return m_inner.tell(); }
    Quenlo::QNIOStreamInf* duplicate() override { return nullptr; }
    uint32_t getLastError() const override { return m_inner.getLastError(); }
    const char* getID() const override { return "counting:"; }

    uint64_t bytesRead() const { return m_bytesRead; }
    int64_t furthest() const { return m_furthest; }
    void resetCounts() {
        m_bytesRead = 0;
        m_furthest = 0;
    }

private:
    // m_inner works directly on this buffer, so it must not be resized after construction.
    Bytes m_bytes;
    Quenlo::QNIOMemStream m_inner;
    uint64_t m_bytesRead = 0;
    int64_t m_furthest = 0;
};

// An open growable memory stream to write into.
inline std::unique_ptr<Quenlo::QNIODynamicMemStream> openOutput() {
    auto out = std::make_unique<Quenlo::QNIODynamicMemStream>();
    out->initialize(256, 2.0f);
    out->open();
    return out;
}

inline Bytes contents(const Quenlo::QNIODynamicMemStream& out) {
    return Bytes(out.getBuffer(), out.getBuffer() + out.getLength());
}

// Appends the low `width` bytes of v, highest first: v = 0x1234 with width 2 pushes 0x12, then
// 0x34. Width must not exceed 8, as v has 64 bits; 0 appends nothing.
inline void appendBE(Bytes& b, uint64_t v, int width) {
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) b.push_back(uint8_t(v >> shift));
}

// Keeps every progress report.
struct RecordingProgress : Quenlo::QNIProgressDelegate {
    std::vector<float> reports;
    QNStatus setProgressStatus(float fraction) override {
        reports.push_back(fraction);
        return 0;
    }
};
