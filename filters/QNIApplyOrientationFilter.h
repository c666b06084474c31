#pragma once

#include <cstdint>
#include <memory>

#include "QNIImageFilter.h"
#include "QNIOverrideDimensions.h"
#include "QNIOverrideGeoCoord.h"
#include "QNIOverrideStripHeight.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"

namespace Quenlo {

// Turns an image upright as its EXIF orientation code says: mirrors columns, mirrors rows and
// transposes (the transposition first, both flips on the transposed picture). The "exif" blob
// it passes on reads orientation 1, with the pixel dimensions exchanged when it transposed.
// A transposing filter's strip is the whole height; it reads the previous stage a strip of rows
// at a time into the output's columns, so beside the output it holds one such strip. A
// transposing read of several strips turns its whole scene at its first strip and keeps it to
// the read's end, so the previous stage is read once, not once per strip. Its geo
// coordinate is that of the turned picture: the default one of its own size when the previous
// stage's is implicit, otherwise the previous one turned with the pixels.
class QNIApplyOrientationFilter
    : public QNIOverrideStripHeight<QNIOverrideDimensions<QNIOverrideGeoCoord<QNIImageFilter>>> {
public:
    static QNIApplyOrientationFilter* create();
    ~QNIApplyOrientationFilter() override;

    // 1 ("Failure") for orientation 1, 3 for a code outside 1 to 8.
    QNStatus initialize(QNIImageStage* stage, uint16_t orientation);

    // Inserts a filter for codes 2 to 8; other codes insert nothing.
    static QNStatus push(QNIImageStage*& stage, int orientation);
    // The same for the orientation of the stage's "exif" blob; none without one.
    static QNStatus push(QNIImageStage*& stage);

    QNStatus getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
    uint32_t getModifications(const QNIScene& scene) const override;
    QNStatus getMetadataBlob(const char* type, QNIOStreamPtr& stream) const override;
    int64_t getEncodingCost(const QNIScene& scene) const override;
    bool getReaderScene(const QNIScene& scene, QNIScene& readerScene) const override;

protected:
    QNIApplyOrientationFilter() = default;

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

private:
    QNStatus initGeoCoord();
    QNStatus readTransposed(const QNIScene& child, QNISceneBuffer& buffer);
    // The strip's rows of the read's turned scene, turned at the first strip.
    QNStatus readFromTurned(const QNIScene& stripScene, QNISceneBuffer& buffer, uint32_t cols,
                            uint32_t rows);
    // The scene of the previous stage an output scene shows.
    QNStatus childScene(const QNIScene& scene, QNIScene& child) const;

    bool m_flipX = false;
    bool m_flipY = false;
    bool m_transpose = false;
    // The read's turned scene (none when it has one strip or cannot be held), the child scene it
    // shows and whether it was read.
    std::unique_ptr<QNISceneBuffer> m_turned;
    QNIScene m_turnedChild;
    bool m_turnedRead = false;
};

}  // namespace Quenlo
