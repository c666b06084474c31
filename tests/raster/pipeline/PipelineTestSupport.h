#pragma once

#include <functional>
#include <string>
#include <vector>

#include "QNIInterruptDelegate.h"
#include "QNIProgressDelegate.h"
#include "QNISceneBuffer.h"
#include "QNISyntheticImageReader.h"

namespace Quenlo::test {

// Records every fraction it is told; fails with `status` on call number `failAt` (from 0).
struct RecordingProgress : QNIProgressDelegate {
    QNStatus setProgressStatus(float fraction) override {
        values.push_back(fraction);
        return values.size() == failAt + 1 ? status : QN_STS_SUCCESS;
    }
    std::vector<float> values;
    size_t failAt = size_t(-1);
    QNStatus status = QN_STS_SUCCESS;
};

// Counts its polls; answers `status` from poll number `failAt` (from 0) on.
struct CountingInterrupt : QNIInterruptDelegate {
    QNStatus getInterruptStatus() override { return calls++ >= failAt ? status : QN_STS_SUCCESS; }
    size_t calls = 0;
    size_t failAt = size_t(-1);
    QNStatus status = QN_STS_SUCCESS;
};

// The synthetic reader with a log of its decode calls, optional failures and a destruction
// counter.
class TestReader : public QNISyntheticImageReader {
public:
    explicit TestReader(bool ownBandSelection = true, int* destroyed = nullptr)
        : QNISyntheticImageReader(ownBandSelection), m_destroyed(destroyed) {}
    ~TestReader() override {
        if (m_destroyed) ++*m_destroyed;
    }

    std::vector<std::string> log;
    QNStatus beginStatus = QN_STS_SUCCESS;
    QNStatus endStatus = QN_STS_SUCCESS;
    // Fails the strip with this number (from 0) with stripStatus.
    uint32_t failStrip = uint32_t(-1);
    QNStatus stripStatus = QN_STS_SUCCESS;
    std::vector<QNIScene> strips;
    std::vector<uint16_t> stripBands;  // bands of each buffer the decoder filled

protected:
    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override {
        log.push_back("begin");
        if (beginStatus != QN_STS_SUCCESS) return beginStatus;
        return QNISyntheticImageReader::decodeBegin(pixel, scene);
    }
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override {
        log.push_back("strip");
        strips.push_back(stripScene);
        stripBands.push_back(buffer.getNumBands());
        if (strips.size() == size_t(failStrip) + 1) return stripStatus;
        return QNISyntheticImageReader::decodeStrip(buffer, stripScene);
    }
    QNStatus decodeEnd() override {
        log.push_back("end");
        QNISyntheticImageReader::decodeEnd();
        return endStatus;
    }

private:
    int* m_destroyed;
};

// A new test reader of width x height pixels of `bands` bands of `type`, ready to read.
inline TestReader* makeReader(uint32_t width, uint32_t height, QNIColorSpace space, uint16_t bands,
                              QNIDataType type, bool ownBandSelection = true,
                              int* destroyed = nullptr, double minMag = 1.0, double maxMag = 1.0) {
    TestReader* reader = new TestReader(ownBandSelection, destroyed);
    reader->initialize(width, height, QNIPixel(space, bands, type), minMag, maxMag);
    return reader;
}

// Whether every sample of the buffer holds the pattern for a read of `scene` at magnification
// 1 (buffer row 0 being scene row `firstRow`); the pixel's source bands name the pattern bands.
inline bool holdsPattern(const QNISceneBuffer& buffer, const QNIScene& scene,
                         uint32_t firstRow = 0) {
    const QNIPixel& pixel = buffer.getPixelProps();
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
        QNISample sample = pixel.getSample(b);
        for (uint32_t r = 0; r < scene.getNumRows(); ++r) {
            for (uint32_t c = 0; c < scene.getNumCols(); ++c) {
                sample.setValueAddr(buffer.getSample(c, r, b));
                const double expected = QNISyntheticImageReader::getSampleValue(
                    sample.getDataType(), scene.getUpperLeftCol() + c,
                    scene.getUpperLeftRow() + firstRow + r, sample.getSourceBandIndex());
                if (sample.getValueAsDouble() != expected) return false;
            }
        }
    }
    return true;
}

}  // namespace Quenlo::test
