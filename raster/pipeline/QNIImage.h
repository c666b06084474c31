#pragma once

#include <cstdint>

#include "QNIColorSpace.h"
#include "QNIDataType.h"
#include "QNIOStreamUtils.h"
#include "QNIPosition.h"
#include "QNIReferenceCountedObject.h"
#include "QNStatus.h"

namespace Quenlo {

class QNIGeoCoord;
class QNIMetadataDatabase;
class QNIPixel;
class QNIPixelLookupTable;
class QNIScene;

// Read-only description of a raster image: its size at any magnification, pixel properties,
// special pixels, dynamic range, georeference, metadata, the magnifications it serves and what
// a read would do to it. References handed out stay valid while the image lives unchanged.
class QNIImage : public QNIReferenceCountedObject {
public:
    virtual uint32_t getWidth() const = 0;
    virtual uint32_t getHeight() const = 0;
    virtual QNStatus getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const = 0;
    virtual const QNIPixel& getPixelProps() const = 0;
    // Null when the image has none.
    virtual const QNIPixel* getBackgroundPixel() const = 0;
    virtual const QNIPixel* getNoDataPixel() const = 0;
    virtual const QNIPixelLookupTable* getPixelLookupTable() const = 0;
    virtual const QNIPixel& getMinDynamicRange() const = 0;
    virtual const QNIPixel& getMaxDynamicRange() const = 0;
    virtual const QNIGeoCoord& getGeoCoord() const = 0;
    // True while the georeference is the default one of an image that carries none.
    virtual bool isGeoCoordImplicit() const = 0;
    virtual const QNIMetadataDatabase& getMetadata() const = 0;
    virtual double getMinMagnification() const = 0;
    virtual double getMaxMagnification() const = 0;
    // Whether a part of the image decodes without decoding the whole.
    virtual bool isSelective() const = 0;
    // The modification flags (QNIModificationFlags.h) a read of the scene would carry.
    virtual uint32_t getModifications(const QNIScene& scene) const = 0;
    // "photoshop" or "iccprofile": a new memory stream over a copy of that blob; 0 without a
    // stream for any other type or an absent record. No stream comes with a failure.
    virtual QNStatus getMetadataBlob(const char* type, QNIOStreamPtr& stream) const;
    virtual bool hasMetadataBlob(const char* type) const;

    uint16_t getNumBands() const;
    uint16_t getNumBandsWithoutAlpha() const;
    QNIColorSpace getColorSpace() const;
    QNIDataType getDataType() const;
    uint64_t getNominalImageSizeWithAlpha() const;
    uint64_t getNominalImageSizeWithoutAlpha() const;
    // Every band's dynamic range spans its whole data type.
    bool isNaturalDynamicRange() const;
    // The range the samples cover, what a stretch maps onto an output's range: the dynamic range
    // when one is recorded, else band by band the range of the bits a sample holds (0 to 15 for
    // a 4-bit sample, 0 to 4095 for a 12-bit one; the type's range at its full width).
    void getSampleRange(QNIPixel& min, QNIPixel& max) const;
    // That range is not every band's whole data type.
    bool hasOwnSampleRange() const;
    // An alpha band that holds transparency: one a read of the whole image does not know to be
    // opaque (a QG4 writer's alpha band for a source without one is no alpha).
    bool hasRealAlphaBand() const;
    // Map coordinates of an anchor pixel at magnification 1.
    QNStatus getGeoPoint(QNIPosition position, double& x, double& y) const;
    // A new pixel owned by the caller (null when memory runs out): the background pixel, else
    // black (white for CMY and CMYK) with an opaque alpha band.
    QNIPixel* createBackgroundPixel() const;
};

}  // namespace Quenlo
