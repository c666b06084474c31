#pragma once

#include <cstdint>
#include <memory>

#include "QNIImageFilter.h"
#include "QNIOverrideDimensions.h"
#include "QNIOverrideGeoCoord.h"
#include "QNIOverrideMagnification.h"
#include "QNIOverrideStripHeight.h"
#include "QNISceneBuffer.h"

namespace Quenlo {

using QNIShrinkFilterBase = QNIOverrideDimensions<
    QNIOverrideGeoCoord<QNIOverrideMagnification<QNIOverrideStripHeight<QNIImageFilter>>>>;

// Its previous stage, read at one magnification, reduced by whole factors: each pixel is the
// mean of the block of X factor x Y factor pixels it covers (of those inside the image at the
// right and lower edges, and leaving out samples equal to their band's no-data value, as
// GDAL's average does), as an area reduction filters before it samples. It has one
// magnification, 1. It reads its previous stage in strips of whole blocks of rows, as many
// blocks as its own strip height unless told fewer.
class QNIShrinkFilter : public QNIShrinkFilterBase {
public:
    // The largest factor on either axis.
    static constexpr uint32_t kMaxFactor = 32768;

    static QNIShrinkFilter* create();
    ~QNIShrinkFilter() override;

    // Over the stage read at `mag`; 50203 for a factor of 0 or above kMaxFactor, or a
    // magnification the stage does not serve.
    QNStatus initialize(QNIImageStage* stage, double mag, uint32_t xFactor, uint32_t yFactor);

    QNStatus getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
    bool getPipelineInfo(QNIPipelineInfo query) const override;
    uint32_t getModifications(const QNIScene& scene) const override;
    bool getReaderScene(const QNIScene& scene, QNIScene& readerScene) const override;
    int64_t getEncodingCost(const QNIScene& scene) const override;

    // Before a read: the rows of its own that one strip of the previous stage gives (at least
    // 1; 0 for its own strip height), which bounds what a read holds.
    void setSourceStripRows(uint32_t rows) { m_sourceStripRows = rows; }

    // The previous stage's scene that the scene's blocks cover, clipped to its image.
    QNIScene getSourceScene(const QNIScene& scene) const;

protected:
    QNIShrinkFilter();

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

private:
    double m_mag = 1;
    uint32_t m_xFactor = 1;
    uint32_t m_yFactor = 1;
    uint32_t m_sourceWidth = 0;
    uint32_t m_sourceHeight = 0;
    uint32_t m_sourceStripRows = 0;
    uint32_t m_rowsPerRead = 1;  // own rows of one strip of the previous stage, in this read
    uint32_t m_stripsRead = 0;
    uint64_t m_rowsDone = 0;
    QNIScene m_sourceStrip;
    std::unique_ptr<QNISceneBuffer> m_source;
};

}  // namespace Quenlo
