/*
 * Answers questions about an image that follow from its pixel properties, dynamic range, metadata
 * and georeference, which it reads through accessors such as getPixelProps. Sample ranges are
 * worked out in two steps: the recorded dynamic range counts if it differs from the type's natural
 * one, otherwise the sample precision may narrow it. Nothing is cached, so each answer reflects
 * what the accessors return at the time of the call.
 */
#include "QNIImage.h"

#include <cstring>

#include "QNIGeoCoord.h"
#include "QNIMakeNoThrow.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataRecord.h"
#include "QNIModificationFlags.h"
#include "QNIOStreamUtils.h"
#include "QNIPixel.h"
#include "QNIScene.h"
#include "QNIUtils.h"

namespace Quenlo {

namespace {

// The record tag of a blob type; names are compared exactly.
QNIMetadataTag blobTag(const char* type) {
    if (type == nullptr) return QNI_TAG_INVALID;
    if (std::strcmp(type, "photoshop") == 0) return QNI_TAG_PShop_ImageResources;
    if (std::strcmp(type, "iccprofile") == 0) return QNI_TAG_ICC_Profile;
    return QNI_TAG_INVALID;
}

}  // namespace

QNStatus QNIImage::getMetadataBlob(const char* type, QNIOStreamPtr& stream) const {
    stream.reset();
    const QNIMetadataTag tag = blobTag(type);
    if (tag == QNI_TAG_INVALID) return QN_STS_SUCCESS;
    const QNIMetadataRecord* record = nullptr;
    // An unknown type, a failed lookup and an absent record all return success with an empty
    // stream, so callers must test the stream as well as the status.
    if (getMetadata().get(tag, record) != QN_STS_SUCCESS || record == nullptr) {
        return QN_STS_SUCCESS;
    }
    unsigned numDims = 0;
    const uint32_t* dims = nullptr;
    const void* data = record->getArrayData(numDims, dims);
    // A record of no values still counts one: never copy more bytes than it holds.
    const uint64_t held = record->computeLen();
    const uint64_t size = record->getNumValues() < held ? record->getNumValues() : held;
    return QNIOStreamUtils::wrapInMemoryStream(stream, data, size);
}

bool QNIImage::hasMetadataBlob(const char* type) const {
    const QNIMetadataTag tag = blobTag(type);
    return tag != QNI_TAG_INVALID && getMetadata().has(tag);
}

uint16_t QNIImage::getNumBands() const { return getPixelProps().getNumBands(); }

uint16_t QNIImage::getNumBandsWithoutAlpha() const {
    return getPixelProps().getNumBandsWithoutAlpha();
}

QNIColorSpace QNIImage::getColorSpace() const { return getPixelProps().getColorSpace(); }

QNIDataType QNIImage::getDataType() const { return getPixelProps().getDataType(); }

uint64_t QNIImage::getNominalImageSizeWithAlpha() const {
    // Widening the first factor makes the whole product 64-bit: 100000 by 50000 pixels is already
    // 5000000000, beyond 32 bits.
    return uint64_t(getWidth()) * getHeight() * getPixelProps().getNumBytes();
}

uint64_t QNIImage::getNominalImageSizeWithoutAlpha() const {
    return uint64_t(getWidth()) * getHeight() * getPixelProps().getNumBytesWithoutAlpha();
}

bool QNIImage::isNaturalDynamicRange() const {
    return getMinDynamicRange().areSampleValuesMin() && getMaxDynamicRange().areSampleValuesMax();
}

void QNIImage::getSampleRange(QNIPixel& min, QNIPixel& max) const {
    min = getMinDynamicRange();
    max = getMaxDynamicRange();
    // A recorded range that is not the natural one is returned unchanged, even if the precision is
    // below the type's width.
    if (!isNaturalDynamicRange()) return;
    const QNIPixel& props = getPixelProps();
    // The bound covers both pixels because the range and the properties are read by the same band
    // index.
    for (uint16_t b = 0; b < min.getNumBands() && b < props.getNumBands(); ++b) {
        const QNIDataType type = min.getSample(b).getDataType();
        const uint32_t bits = props.getSample(b).getPrecision();
        if (!QNIUtils::hasFewerBits(type, bits)) continue;
        // An unsigned 12-bit sample stored in 16 bits goes from 0 to 65535 down to 0 to 4095; a
        // signed one becomes -2048 to 2047.
        min.getSample(b).setValueFromDouble(QNIUtils::getMinValue(type, bits));
        max.getSample(b).setValueFromDouble(QNIUtils::getMaxValue(type, bits));
    }
}

bool QNIImage::hasOwnSampleRange() const {
    // This mirrors getSampleRange: true when the recorded range is not natural, or when at least
    // one band has fewer significant bits than its type and would be narrowed there.
    if (!isNaturalDynamicRange()) return true;
    const QNIPixel& props = getPixelProps();
    for (uint16_t b = 0; b < props.getNumBands(); ++b) {
        const QNISample& s = props.getSample(b);
        if (QNIUtils::hasFewerBits(s.getDataType(), s.getPrecision())) return true;
    }
    return false;
}

bool QNIImage::hasRealAlphaBand() const {
    if (!getPixelProps().hasAlphaBand()) return false;
    const QNIScene whole(0, 0, getWidth(), getHeight(), 1.0);
    // An alpha band flagged as opaque carries no transparency, so it does not count. The flag is
    // asked for the full image at magnification 1, not for a part of it.
    return (getModifications(whole) & QNI_MOD_OPAQUE_ALPHA) == 0;
}

QNStatus QNIImage::getGeoPoint(QNIPosition position, double& x, double& y) const {
    // The position is first turned into a pixel coordinate of the full-size image, which is why
    // the magnification passed below is 1.0.
    const QNIGeomPoint<double> anchor = getAnchorPixel(position, getWidth(), getHeight());
    return getGeoCoord().pixelToGeo(anchor.x, anchor.y, 1.0, x, y);
}

QNIPixel* QNIImage::createBackgroundPixel() const {
    // The caller receives a new pixel in either case and must free it; null means the allocation
    // failed.
    if (const QNIPixel* background = getBackgroundPixel()) {
        return qniMakeNoThrow<QNIPixel>(*background);
    }
    QNIPixel* pixel = qniMakeNoThrow<QNIPixel>(getPixelProps());
    if (pixel == nullptr) return nullptr;
    const QNIColorSpace colour = pixel->getColorSpaceWithoutAlpha();
    // CMY and CMYK samples measure ink, so their maximum is the dark end, whereas in additive
    // spaces such as RGB the minimum is.
    if (colour == QNIColorSpace::CMY || colour == QNIColorSpace::CMYK) {
        pixel->setSampleValuesToMax();
    } else {
        pixel->setSampleValuesToMin();
    }
    // The colour spaces differ only if alpha flags were stripped, so the last band is alpha. It is
    // set after the fill, which would otherwise leave it at the minimum and make an RGB background
    // transparent.
    if (pixel->getColorSpace() != colour && pixel->getNumBands() > 0) {
        pixel->getSample(pixel->getNumBands() - 1).setValueToMax();
    }
    return pixel;
}

}  // namespace Quenlo
