#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "QNFileUtils.h"
#include "QNIColorSpace.h"
#include "QNIImage.h"
#include "QNIPipelineInfo.h"
#include "QNIPixel.h"
#include "QNIScene.h"

namespace Quenlo {

class QNIInterruptDelegate;
class QNIMaskSource;
class QNIProgressDelegate;
class QNISceneBuffer;

// An image that delivers pixels. A consumer pulls a scene strip by strip: readBegin(pixel,
// scene), then readStrip(buffer, getStripScene(i)) for i = 0 .. getNumStrips() - 1 in order,
// then readEnd(). The stage checks the request, keeps the strip state of that one read and
// calls its own decodeBegin, decodeStrip and decodeEnd; after each step it polls its interrupt
// delegate and reports progress. One read at a time, on one thread.
class QNIImageStage : public QNIImage {
public:
    QNIImageStage();
    ~QNIImageStage() override;
    QNIImageStage(const QNIImageStage&) = delete;
    QNIImageStage& operator=(const QNIImageStage&) = delete;

    virtual void setProgressDelegate(QNIProgressDelegate* delegate) = 0;
    virtual QNIProgressDelegate* getProgressDelegate() const = 0;
    virtual void setInterruptDelegate(QNIInterruptDelegate* delegate) = 0;
    virtual QNIInterruptDelegate* getInterruptDelegate() const = 0;
    // For the length of a write, where a stage tells work it does ahead of the strips it
    // delivers (a turn that reads its source for many strips at once), in fractions of its
    // read, which the write follows; null outside a write. A filter passes it on; a reader has
    // no such work.
    virtual void setReadAheadProgress(QNIProgressDelegate* delegate);

    // Sample i of the pixel takes the stage's band getSourceBandIndex(), in the sample's type.
    virtual QNStatus readBegin(const QNIPixel& pixel, const QNIScene& scene);
    // The buffer's pixel is the one of readBegin and it holds at least the strip's columns and
    // rows; a strip that is not one of the read under way is refused.
    virtual QNStatus readStrip(QNISceneBuffer& buffer, const QNIScene& stripScene);
    virtual QNStatus readEnd();

    virtual uint32_t getStripHeight() const = 0;
    virtual QNStatus setStripHeight(uint32_t rows) = 0;
    // An estimate of the work of delivering the scene.
    virtual int64_t getEncodingCost(const QNIScene& scene) const = 0;
    // What a read of the scene holds beyond its strips under grants of the process's memory
    // budget (a reader's whole-image buffers), so that a stage that holds more for the same read
    // can take both at once; 0 by default, a filter's is its previous stage's.
    virtual uint64_t getReadHolding(const QNIScene& scene) const;
    // The scene the underlying reader would decode for a scene of this stage; false when empty.
    virtual bool getReaderScene(const QNIScene& scene, QNIScene& readerScene) const = 0;

    // Impose a property on the image; it lands on the nearest stage that holds it.
    virtual QNStatus overrideBackgroundPixel(const QNIPixel* pixel) = 0;
    virtual QNStatus overrideNoDataPixel(const QNIPixel* pixel) = 0;
    virtual QNStatus overrideGeoCoord(const QNIGeoCoord& geo) = 0;
    virtual QNStatus overrideDynamicRange(const QNIPixel& min, const QNIPixel& max) = 0;
    virtual QNStatus overridePixelBPS(uint8_t bits) = 0;
    virtual QNStatus overridePixelLookupTable(const QNIPixelLookupTable* table) = 0;
    virtual QNStatus overrideMetadata(const QNIMetadataDatabase& db) = 0;
    virtual QNStatus overrideColorSpace(QNIColorSpace space) = 0;

    virtual QNIMaskSource* getMask() const = 0;
    virtual bool getPipelineInfo(QNIPipelineInfo query) const = 0;
    // Null for a stage that wraps none.
    virtual QNIImageStage* getPreviousStage() const = 0;

    // The identity of the file the image was opened from: the stage's own, else that of the
    // stage it wraps; null for an image made in memory. Whatever judges a reader or what was
    // counted from it against the file as it is now compares this one.
    const QNFileIdentity* getFileIdentity() const;
    // Noted once by whoever opens the file, before the stage is shared.
    void setFileIdentity(const QNFileIdentity& identity) { m_fileIdentity = identity; }

    // A whole scene in one strip.
    QNStatus read(const QNIScene& scene, QNISceneBuffer& buffer);
    QNStatus validateReadRequest(const QNIPixel& pixel, const QNIScene& scene) const;
    QNStatus validateReadRequest(const QNISceneBuffer& buffer, const QNIScene& scene) const;

    // The read under way; no strips and the empty scene (0, 0, 0, 0, -1) when there is none.
    uint32_t getNumStrips() const;
    QNIScene getStripScene(uint32_t strip) const;
    const QNIScene& getFullScene() const;

    // Fills the scene-sized top-left window of the buffer with the background pixel, else the
    // no-data pixel, else the minimum of every band; or with the given pixel.
    QNStatus fillBackground(const QNIScene& scene, QNISceneBuffer& buffer) const;
    QNStatus fillBackground(const QNIScene& scene, QNISceneBuffer& buffer,
                            const QNIPixel& pixel) const;
    // False only when the pixel asks for every band of the stage in order.
    bool isBandSelected(const QNIPixel& pixel) const;

protected:
    virtual QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) = 0;
    virtual QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) = 0;
    virtual QNStatus decodeEnd() = 0;

    // Polls the interrupt delegate, then reports the strip's offset in the full scene, or 1 when
    // done, else 0: the values of readBegin, readStrip and readEnd, for stages with own loops.
    QNStatus checkDelegates(const QNIScene* stripScene, bool done);

private:
    struct StripState {
        StripState(const QNIPixel& p, const QNIScene& s, uint32_t height, uint32_t strips)
            : pixel(p), scene(s), stripHeight(height), numStrips(strips) {}
        QNIPixel pixel;
        QNIScene scene;
        uint32_t stripHeight;
        uint32_t numStrips;
    };

    QNStatus checkStripRequest(const QNISceneBuffer& buffer, const QNIScene& stripScene) const;

    std::unique_ptr<StripState> m_stripState;
    std::optional<QNFileIdentity> m_fileIdentity;
};

}  // namespace Quenlo
