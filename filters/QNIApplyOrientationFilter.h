#pragma once

#include <cstdint>
#include <memory>

#include "QNIImageFilter.h"
#include "QNIOverrideDimensions.h"
#include "QNIOverrideGeoCoord.h"
#include "QNIOverrideStripHeight.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "QNMemoryBudget.h"

namespace Quenlo {

// Turns an image upright as its EXIF orientation code says: mirrors columns, mirrors rows and
// transposes (the transposition first, both flips on the transposed picture). The "exif" blob
// it passes on reads orientation 1, with the pixel dimensions exchanged when it transposed.
// A transposing filter's strip is the whole height; it reads the previous stage a strip of rows
// at a time into the output's columns, so beside the output it holds one such strip. A
// transposing read of several strips turns a band of them at once, as many as the process's
// memory budget (QNMemoryBudget::process()) grants, and holds it until its strips are
// delivered: the previous stage is read once per band, at most kMostBandReads times when the
// budget can hold that share, waiting for it in the budget's line; a read whose band is not
// granted in time fails with QN_STS_MEMORY_NOT_GRANTED. Only a budget that could never hold two
// strips has strips read one at a time. Reading a band is told to the write's read-ahead
// progress. Its geo
// coordinate is that of the turned picture: the default one of its own size when the previous
// stage's is implicit, otherwise the previous one turned with the pixels.
class QNIApplyOrientationFilter
    : public QNIOverrideStripHeight<QNIOverrideDimensions<QNIOverrideGeoCoord<QNIImageFilter>>> {
public:
    static constexpr uint64_t kMostBandReads = 4;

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
    void setReadAheadProgress(QNIProgressDelegate* delegate) override;

private:
    QNStatus initGeoCoord();
    // `band`: the read of a held band, whose progress is told.
    QNStatus readTransposed(const QNIScene& child, QNISceneBuffer& buffer, bool band);
    QNStatus takeBand(const QNIScene& stripScene, const QNIPixel& pixel);
    void freeBand();
    // The strip's rows of the held band, which is read at its first strip.
    QNStatus readFromBand(const QNIScene& stripScene, QNISceneBuffer& buffer, uint32_t cols,
                          uint32_t rows);
    // Tells the write that `part` of the band has been read.
    QNStatus reportBand(double part) const;
    // The scene of the previous stage an output scene shows.
    QNStatus childScene(const QNIScene& scene, QNIScene& child) const;

    bool m_flipX = false;
    bool m_flipY = false;
    bool m_transpose = false;
    // The held band of the read's turned scene: its rows [first, end) of the read's scene, its
    // budget, the child scene it shows and whether it was read.
    std::unique_ptr<QNISceneBuffer> m_band;
    QNMemoryBudget::Grant m_bandGrant;  // with what the source holds to read it
    uint64_t m_bandSource = 0;
    uint32_t m_bandFirst = 0;
    uint32_t m_bandEnd = 0;
    QNIScene m_bandChild;
    bool m_bandRead = false;
    QNIProgressDelegate* m_readAhead = nullptr;
};

}  // namespace Quenlo
