#pragma once

#include <cstdint>
#include <cstdio>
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

}  // namespace Quenlo::test
