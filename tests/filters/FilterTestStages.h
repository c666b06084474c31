#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "QNIGeomRect.h"
#include "QNIImageFilter.h"
#include "QNIImageReader.h"
#include "QNIMaskSource.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"

namespace Quenlo::test {

// A transparent filter over a source that records what it is asked: every read (its scene and
// the strips delivered) and, per magnification, how often each row was delivered. Answers for
// selectivity, arbitrary magnifications and the mask can be imposed; a strip can be made to
// fail. Reads made with QNIImageStage::read count as reads of one strip.
class InstrumentedStage : public QNIImageFilter {
public:
    struct Read {
        QNIScene scene;                // the scene of readBegin
        uint16_t numBands = 0;         // bands of the pixel asked for
        std::vector<QNIScene> strips;  // strip scenes delivered, in order
        bool ended = false;            // readEnd was called
    };

    // A new stage over the source (retained), count 1 held by the caller.
    static InstrumentedStage* create(QNIImageStage* source);

    std::vector<Read> reads;
    // Forgets every record.
    void clear();
    // Magnifications of the reads, in order.
    std::vector<double> magnifications() const;
    // How often each row was delivered at that magnification, over every read.
    std::map<int32_t, uint32_t> rowCounts(double mag) const;
    // Rows delivered over every read.
    uint64_t rowsDelivered() const;
    // Reads that were begun and not yet ended.
    uint32_t openReads() const;

    std::optional<bool> selective;
    std::optional<bool> arbitraryMagnification;
    QNIMaskSource* mask = nullptr;  // borrowed; null passes the source's on
    // The strip with this number, counted over all reads from 0, fails with stripStatus.
    uint32_t failStrip = uint32_t(-1);
    QNStatus stripStatus = QN_STS_SUCCESS;

    bool isSelective() const override;
    bool getPipelineInfo(QNIPipelineInfo query) const override;
    QNIMaskSource* getMask() const override;

protected:
    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

private:
    uint32_t m_stripsSeen = 0;
};

// A reader of an image held in memory, every sample given by the test: magnification 1 only,
// any band selection.
class BufferImageReader : public QNIImageReader {
public:
    using Values = std::function<double(uint32_t col, uint32_t row, uint16_t band)>;
    // Count 1 held by the caller; every sample from `values` (0 when none).
    static BufferImageReader* create(const QNIPixel& pixel, uint32_t width, uint32_t height,
                                     const Values& values = nullptr);

    const char* getSourceName() const override { return "buffer image"; }
    void setSample(uint32_t col, uint32_t row, uint16_t band, double value);
    double getSample(uint32_t col, uint32_t row, uint16_t band) const;
    const QNISceneBuffer& image() const { return *m_image; }

protected:
    QNStatus decodeBegin(const QNIPixel&, const QNIScene&) override { return QN_STS_SUCCESS; }
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override { return QN_STS_SUCCESS; }

private:
    BufferImageReader() : QNIImageReader(true) {}

    std::unique_ptr<QNISceneBuffer> m_image;
};

// A mask source whose mask is one rectangle of full-resolution pixels, scaled to the scene's
// magnification (columns floor(x0 m) to ceil((x1 + 1) m) - 1, rows alike). Records the scenes
// asked and fails every getMask with `status` when it is set.
class FakeMaskSource : public QNIMaskSource {
public:
    // Count 1 held by the caller.
    static FakeMaskSource* create(const QNIGeomRect<int, true>& rect);

    QNStatus getMask(const QNIScene& scene, QNIMask& mask) override;
    QNStatus getArea(const QNIScene& scene, double& area) override;
    QNStatus getBBoxScene(const QNIScene& scene, QNIScene& bboxScene) const override;
    const char* getName() const override { return "fake mask"; }
    int32_t getLayer() const override { return 0; }

    // The rectangle at a magnification, in that magnification's pixels.
    QNIGeomRect<int, true> rectAtMag(double mag) const;

    QNIGeomRect<int, true> rect;
    std::vector<QNIScene> scenes;
    QNStatus status = QN_STS_SUCCESS;

private:
    explicit FakeMaskSource(const QNIGeomRect<int, true>& r) : rect(r) {}
};

// Reads the scene strip by strip, strips of the given height, into one buffer of the pixel whose
// bytes start as `fill`. `status` receives the first failure (readEnd's included) or 0.
std::unique_ptr<QNISceneBuffer> readInStrips(QNIImageStage& stage, const QNIPixel& pixel,
                                             const QNIScene& scene, uint32_t stripHeight,
                                             QNStatus& status, uint8_t fill = 0xA5);

// Sample (c, r) of band b as a double.
inline double sampleAt(const QNISceneBuffer& buffer, uint32_t c, uint32_t r, uint16_t b) {
    QNISample sample = buffer.getPixelProps().getSample(b);
    sample.setValueAddr(buffer.getSample(c, r, b));
    return sample.getValueAsDouble();
}

}  // namespace Quenlo::test
