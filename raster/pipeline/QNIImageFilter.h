#pragma once

#include "QNIImageStage.h"

namespace Quenlo {

// A stage over a previous stage, transparent by default: every query is answered by the
// previous stage and a read of the filter reads the previous stage with the same pixel and
// scene. Concrete filters override what they change, mostly through property mix-ins. The
// filter holds one reference to its previous stage, so releasing the last stage of a chain
// frees the whole chain. Every operation needs a previous stage (given to init).
class QNIImageFilter : public QNIImageStage {
public:
    QNIImageFilter();
    ~QNIImageFilter() override;

    // Retains and holds the previous stage; called once, by the filter's initialize.
    QNStatus init(QNIImageStage* previous);
    // Between reads: releases the stage held and retains the new one (nothing when the same).
    void changePreviousStage(QNIImageStage* stage);
    // For readers fronting another stage, whose destructors must drop it before their members.
    void releasePreviousStageNow();

    uint32_t getWidth() const override;
    uint32_t getHeight() const override;
    QNStatus getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
    const QNIPixel& getPixelProps() const override;
    const QNIPixel* getBackgroundPixel() const override;
    const QNIPixel* getNoDataPixel() const override;
    const QNIPixelLookupTable* getPixelLookupTable() const override;
    const QNIPixel& getMinDynamicRange() const override;
    const QNIPixel& getMaxDynamicRange() const override;
    const QNIGeoCoord& getGeoCoord() const override;
    bool isGeoCoordImplicit() const override;
    const QNIMetadataDatabase& getMetadata() const override;
    double getMinMagnification() const override;
    double getMaxMagnification() const override;
    bool isSelective() const override;
    // The previous stage's flags plus "UNKNOWN".
    uint32_t getModifications(const QNIScene& scene) const override;
    QNStatus getMetadataBlob(const char* type, QNIOStreamPtr& stream) const override;
    bool hasMetadataBlob(const char* type) const override;

    void setProgressDelegate(QNIProgressDelegate* delegate) override;
    QNIProgressDelegate* getProgressDelegate() const override;
    void setInterruptDelegate(QNIInterruptDelegate* delegate) override;
    QNIInterruptDelegate* getInterruptDelegate() const override;
    void setReadAheadProgress(QNIProgressDelegate* delegate) override;
    uint32_t getStripHeight() const override;
    QNStatus setStripHeight(uint32_t rows) override;
    int64_t getEncodingCost(const QNIScene& scene) const override;
    uint64_t getReadHolding(const QNIScene& scene) const override;
    bool getReaderScene(const QNIScene& scene, QNIScene& readerScene) const override;
    QNStatus overrideBackgroundPixel(const QNIPixel* pixel) override;
    QNStatus overrideNoDataPixel(const QNIPixel* pixel) override;
    QNStatus overrideGeoCoord(const QNIGeoCoord& geo) override;
    QNStatus overrideDynamicRange(const QNIPixel& min, const QNIPixel& max) override;
    QNStatus overridePixelBPS(uint8_t bits) override;
    QNStatus overridePixelLookupTable(const QNIPixelLookupTable* table) override;
    QNStatus overrideMetadata(const QNIMetadataDatabase& db) override;
    QNStatus overrideColorSpace(QNIColorSpace space) override;
    QNIMaskSource* getMask() const override;
    bool getPipelineInfo(QNIPipelineInfo query) const override;
    QNIImageStage* getPreviousStage() const override;

protected:
    // The previous stage's readBegin, readStrip and readEnd.
    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

private:
    QNIImageStage* m_previous = nullptr;
};

}  // namespace Quenlo
