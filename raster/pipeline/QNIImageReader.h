#pragma once

#include "QNIImageStage.h"
#include "QNIOverrideDelegates.h"
#include "QNIOverrideDimensions.h"
#include "QNIOverrideGeoCoord.h"
#include "QNIOverrideIsSelective.h"
#include "QNIOverrideMagnification.h"
#include "QNIOverrideMetadata.h"
#include "QNIOverridePixelLookupTables.h"
#include "QNIOverridePixelProps.h"
#include "QNIOverrideStripHeight.h"
#include "QNISceneBuffer.h"

namespace Quenlo {

// Every property a reader holds itself, outermost first.
using QNIImageReaderBase = QNIOverrideDimensions<QNIOverridePixelProps<QNIOverrideGeoCoord<
    QNIOverrideMagnification<QNIOverrideIsSelective<QNIOverrideStripHeight<QNIOverrideDelegates<
        QNIOverridePixelLookupTables<QNIOverrideMetadata<QNIImageStage>>>>>>>>>;

// Base of the format readers: holds every property, fills them from another image or from a
// metadata database, serves band-selecting reads for decoders that deliver all bands only, and
// names its source as the context of every failing read step.
class QNIImageReader : public QNIImageReaderBase {
public:
    // ownBandSelection: the decode operations deliver any selection and order of bands.
    explicit QNIImageReader(bool ownBandSelection);
    ~QNIImageReader() override;

    // What is being read (a file name, a stream's identifier).
    virtual const char* getSourceName() const = 0;

    QNStatus getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
    // "SCALED" off magnification 1, "CROPPED" when the scene is smaller than the image.
    uint32_t getModifications(const QNIScene& scene) const override;
    // Kilobytes of colour samples in the scene.
    int64_t getEncodingCost(const QNIScene& scene) const override;
    bool getReaderScene(const QNIScene& scene, QNIScene& readerScene) const override;
    QNIMaskSource* getMask() const override;
    bool getPipelineInfo(QNIPipelineInfo query) const override;
    QNIImageStage* getPreviousStage() const override;

    QNStatus readBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus readStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus readEnd() override;

protected:
    // Copies every property of the image (none: an empty database only).
    QNStatus init(const QNIImage* image);
    // Fills the pixel, the properties and (when asked) the georeference from a database.
    QNStatus loadMetadataIntoObjects(const QNIMetadataDatabase& db, QNIPixel& pixel,
                                     bool loadPixelProps, bool loadGeoCoord);

    // The status, with the source name pushed as its context when it is a failure.
    QNStatus withContext(QNStatus status) const;

private:
    QNStatus readSelectedBands(QNISceneBuffer& buffer, const QNIScene& stripScene);

    bool m_ownBandSelection;
    // All bands of a strip, for band selection done here; kept from strip to strip of a read.
    QNISceneBuffer m_allBands;
};

}  // namespace Quenlo
