/*
 * Carries a test file from the test writer to the code that reads it: writeFile writes it to a
 * temporary stream, contentsOf copies that out as bytes, and streamOver opens the bytes for
 * reading. CountingStream wraps such a stream and shows how much of it a reader touched. The byte
 * vector and the wrapped stream are held by pointer or reference, so both must outlive whatever
 * reads through them.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QG4TestWriter.h"
#include "QNIOMemStream.h"
#include "QNIOStreamUtils.h"

namespace ContainerTest {

using namespace Quenlo;
using Bytes = std::vector<uint8_t>;

// The whole contents of a stream from its start.
inline Bytes contentsOf(QNIOStreamInf& stream) {
    const int64_t end = QNIOStreamUtils::getEndPos(stream);
    Bytes bytes(end > 0 ? size_t(end) : 0);
    // The position can be anywhere, after writing usually at the end, so the copy must first go
    // back to the start.
    stream.seek(0, QN_IO_SEEK_DIR_BEG);
    if (!bytes.empty()) stream.read(bytes.data(), uint32_t(bytes.size()));
    return bytes;
}

// A file from the test writer, in memory.
inline Bytes writeFile(const QG4Test::Image& image, const QG4Test::Options& options,
                       QG4Test::Written* written = nullptr, QNStatus* status = nullptr) {
    QNIOStreamInf* out = QNIOStreamUtils::openTempStream();
    const QNStatus s = QG4Test::write(image, options, *out, written);
    if (status) *status = s;
    // A failed write gives an empty vector, so the result shows it even when no status is asked
    // for.
    Bytes bytes = s == 0 ? contentsOf(*out) : Bytes();
    QNIOStreamUtils::closeStream(out);
    return bytes;
}

// An open memory stream over the bytes (borrowed; duplicates share them).
inline std::unique_ptr<QNIOMemStream> streamOver(Bytes& bytes) {
    auto stream = std::make_unique<QNIOMemStream>();
    stream->initialize(bytes.data(), bytes.size());
    stream->open();
    return stream;
}

// Counts the bytes read through it and remembers which ranges were touched.
class CountingStream : public QNIOStreamInf {
public:
    explicit CountingStream(QNIOStreamInf& inner) : m_inner(inner) {}
    bool isEOF() override { return m_inner.isEOF(); }
    bool isOpen() override { return m_inner.isOpen(); }
    QNStatus open() override { return m_inner.open(); }
    QNStatus close() override { return m_inner.close(); }
    uint32_t read(void* buffer, uint32_t count) override {
        // Taken before the read, because the read moves the position.
        const int64_t at = m_inner.tell();
        const uint32_t got = m_inner.read(buffer, count);
        m_bytes += got;
        if (got > 0) {
            m_lowest = std::min(m_lowest, at);
            m_highest = std::max(m_highest, at + int64_t(got));
        }
        return got;
    }
    uint32_t write(const void* buffer, uint32_t count) override {
        return m_inner.write(buffer, count);
    }
    QNStatus seek(int64_t offset, QNIOSeekDir direction) override {
        return m_inner.seek(offset, direction);
    }
    int64_t tell() override { return m_inner.tell(); }
    // Reads through a duplicate of the inner stream would bypass the counters, so callers get null
    // instead.
    QNIOStreamInf* duplicate() override { return nullptr; }
    uint32_t getLastError() const override { return m_inner.getLastError(); }
    const char* getID() const override { return "counting:"; }

    uint64_t m_bytes = 0;
    // The touched range is half-open: 10 bytes read at position 100 give 100 and 110. Until
    // something is read, the lowest lies above the highest.
    int64_t m_lowest = INT64_MAX;
    int64_t m_highest = -1;

private:
    QNIOStreamInf& m_inner;
};

}  // namespace ContainerTest
