#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "OmbrixImageReader.h"
#include "OmbrixPasswordDelegate.h"
#include "QNIOMemStream.h"
#include "QNISceneBuffer.h"
#include "QNStatus.h"

namespace Quenlo::test {

// A memory stream over a copy of the bytes that counts the bytes read through it.
class CountingStream : public QNIOMemStream {
public:
    explicit CountingStream(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {
        initialize(m_bytes.data(), m_bytes.size());
        open();
    }
    uint32_t read(void* buffer, uint32_t count) override {
        const uint32_t got = QNIOMemStream::read(buffer, count);
        m_read += got;
        return got;
    }
    uint64_t bytesRead() const { return m_read; }

private:
    std::vector<uint8_t> m_bytes;
    uint64_t m_read = 0;
};

// Releases the facade when the test ends.
struct Facade {
    OmbrixImageReader* reader = OmbrixImageReader::create();
    ~Facade() { reader->release(); }
    Facade() = default;
    Facade(const Facade&) = delete;
    Facade& operator=(const Facade&) = delete;
    OmbrixImageReader* operator->() const { return reader; }
};

// A delegate that counts what it was told and may refuse.
class CountingDelegate : public OmbrixPasswordDelegate {
public:
    CountingDelegate(const char* password, bool refuse) : m_password(password), m_refuse(refuse) {}
    QNStatus reportIncorrectPassword() override {
        ++incorrect;
        return 0;
    }
    QNStatus getPassword() override {
        ++asked;
        if (m_refuse) return QN_STS_FAILURE;
        std::snprintf(getPasswordBuffer(), getPasswordBufferLength(), "%s", m_password);
        return 0;
    }
    int asked = 0;
    int incorrect = 0;

private:
    const char* m_password;
    bool m_refuse;
};

// Pixels of a decode, band-sequential, widened to double.
struct Pixels {
    QNStatus status = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<std::vector<double>> bands;
};

// The scene (col, row, width, height at mag) read through the stage's pull pipeline.
// With bands given, only those, in that order.
inline Pixels readScene(QNIImageStage& stage, int col, int row, uint32_t width, uint32_t height,
                        double mag, const std::vector<uint16_t>& bands = {}) {
    Pixels out;
    out.width = width;
    out.height = height;
    const QNIPixel pixel =
        bands.empty() ? stage.getPixelProps()
                      : QNIPixel(stage.getPixelProps(), bands.data(), uint16_t(bands.size()));
    QNISceneBuffer buffer(pixel, width, height);
    out.status = stage.read(QNIScene(col, row, width, height, mag), buffer);
    if (out.status) return out;
    out.bands.assign(pixel.getNumBands(), std::vector<double>(size_t(width) * height));
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
        QNISample sample = pixel.getSample(b);
        for (uint32_t r = 0; r < height; ++r) {
            for (uint32_t c = 0; c < width; ++c) {
                sample.setValueAddr(buffer.getSample(c, r, b));
                out.bands[b][size_t(r) * width + c] = sample.getValueAsDouble();
            }
        }
    }
    return out;
}

// Bytes written as hexadecimal digits, two a byte.
inline std::vector<uint8_t> fromHex(const char* text) {
    std::vector<uint8_t> bytes;
    for (; text[0] && text[1]; text += 2)
        bytes.push_back(uint8_t(std::stoul(std::string(text, 2), nullptr, 16)));
    return bytes;
}

// Opens the first `length` bytes of a file through the facade and reads its whole image at full
// size: the first failing status, or 0.
inline QNStatus openAndReadPrefix(const std::vector<uint8_t>& bytes, size_t length) {
    CountingStream stream(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(length)));
    Facade facade;
    if (const QNStatus status = facade->initialize(&stream, nullptr, 1, 3)) return status;
    uint32_t width = 0, height = 0;
    if (const QNStatus status = facade->getDimsAtMag(1.0, width, height)) return status;
    return readScene(*facade.reader, 0, 0, width, height, 1.0).status;
}

// Cuts a file at every length of its last 64 bytes, at every boundary and one byte behind it:
// each cut fails with a status, except one exactly at a boundary, which cannot be told from a
// whole file.
inline void expectCutsRefused(const std::vector<uint8_t>& bytes,
                              const std::set<size_t>& boundaries) {
    std::set<size_t> cuts;
    for (size_t b : boundaries) cuts.insert({b, b + 1});
    for (size_t n = bytes.size() > 64 ? bytes.size() - 64 : 0; n < bytes.size(); ++n)
        cuts.insert(n);
    for (size_t cut : cuts) {
        if (cut >= bytes.size()) continue;
        const QNStatus status = openAndReadPrefix(bytes, cut);
        if (!boundaries.count(cut)) {
            EXPECT_NE(status, 0u) << "cut at " << cut << " of " << bytes.size();
        }
    }
}

}  // namespace Quenlo::test
