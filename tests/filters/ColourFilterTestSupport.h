#pragma once

#include <memory>
#include <vector>

#include "FilterTestStages.h"
#include "QNIImageStage.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataRecord.h"
#include "QNIPixel.h"
#include "QNISceneBuffer.h"
#include "RC.h"

namespace Quenlo::test {

// A pixel of the colour space and type with the given sample values (one band per value).
inline QNIPixel pixelOf(QNIColorSpace space, QNIDataType type, const std::vector<double>& values) {
    QNIPixel pixel(space, uint16_t(values.size()), type);
    for (uint16_t b = 0; b < values.size(); ++b) pixel.getSample(b).setValueFromDouble(values[b]);
    return pixel;
}

inline std::vector<double> valuesOf(const QNIPixel& pixel) {
    std::vector<double> v;
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
        v.push_back(pixel.getSample(b).getValueAsDouble());
    }
    return v;
}

// A one-row image of the pixels given, band values per pixel.
inline RC<BufferImageReader> rowImage(QNIColorSpace space, QNIDataType type,
                                      const std::vector<std::vector<double>>& pixels) {
    const uint16_t bands = uint16_t(pixels.at(0).size());
    RC<BufferImageReader> reader;
    reader =
        BufferImageReader::create(QNIPixel(space, bands, type), uint32_t(pixels.size()), 1,
                                  [&](uint32_t c, uint32_t, uint16_t b) { return pixels[c][b]; });
    reader->release();
    return reader;
}

// The band values of pixel (c, r) of the buffer.
inline std::vector<double> pixelAt(const QNISceneBuffer& buffer, uint32_t c, uint32_t r) {
    std::vector<double> v;
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b) v.push_back(sampleAt(buffer, c, r, b));
    return v;
}

// The whole image read in strips into a buffer of `pixel`; the status is checked.
inline std::unique_ptr<QNISceneBuffer> readWhole(QNIImageStage& stage, const QNIPixel& pixel,
                                                 uint32_t stripHeight = 16,
                                                 QNStatus expected = QN_STS_SUCCESS) {
    QNStatus status = QN_STS_SUCCESS;
    auto out = readInStrips(stage, pixel, QNIScene(0, 0, stage.getWidth(), stage.getHeight(), 1),
                            stripHeight, status);
    EXPECT_EQ(status, expected);
    return out;
}

// The stage's pixel restricted to the listed bands.
inline QNIPixel bandsOf(const QNIImageStage& stage, std::vector<uint16_t> bands) {
    return QNIPixel(stage.getPixelProps(), bands.data(), uint16_t(bands.size()));
}

// Gives the stage an "ICC::Profile" record of the bytes.
inline void addProfileRecord(QNIImageStage& stage, const std::vector<uint8_t>& bytes) {
    QNIMetadataDatabase db(stage.getMetadata());
    db.replace(QNIMetadataRecord(QNI_TAG_ICC_Profile, QNI_METADATA_UINT8, bytes.data(),
                                 unsigned(bytes.size())));
    stage.overrideMetadata(db);
}

// The stage after push, in a handle of its own; the caller's reference to `start` is kept.
template <typename Push>
RC<QNIImageStage> pushed(QNIImageStage* start, QNStatus& status, Push&& push) {
    QNIImageStage* stage = start;
    stage->retain();
    status = push(stage);
    RC<QNIImageStage> result;
    result = stage;
    stage->release();
    return result;
}

// A stage of a fixed encoding cost over its previous stage.
class CostStage : public QNIImageFilter {
public:
    explicit CostStage(int64_t cost) : m_cost(cost) {}
    int64_t getEncodingCost(const QNIScene&) const override { return m_cost; }

private:
    int64_t m_cost;
};

inline RC<CostStage> costStage(QNIImageStage* source, int64_t cost) {
    RC<CostStage> stage;
    stage = new CostStage(cost);
    stage->release();
    stage->init(source);
    return stage;
}

}  // namespace Quenlo::test
