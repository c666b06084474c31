#include "QNIImage.h"
#include "QNIMetadataEditor.h"
#include "QNIPixelLookupTable.h"
#include "QNIUtils.h"

namespace Quenlo {

QNStatus QNIMetadataEditor::setClassicalMetadata(const QNIImage& image) {
    QNStatus status = setDimensions(image.getWidth(), image.getHeight());
    if (status == QN_STS_SUCCESS) status = setPixelProps(image.getPixelProps(), false);
    if (status == QN_STS_SUCCESS && !image.isNaturalDynamicRange()) {
        status = setDynamicRange(image.getMinDynamicRange(), image.getMaxDynamicRange());
    }
    // A colour table describes pixels that are its indices, one gray band of them; pixels it
    // has been applied to (a palette read as its colours) are stored as they are, without it.
    // A table of grays cannot be told from its applied pixels, and the record holds colours.
    const QNIPixelLookupTable* table = image.getPixelLookupTable();
    if (status == QN_STS_SUCCESS && table != nullptr &&
        image.getPixelProps().getNumBandsWithoutAlpha() == 1 &&
        QNIUtils::getColorSpaceWithoutAlpha(image.getColorSpace()) == QNIColorSpace::GRAYSCALE &&
        QNIUtils::getColorSpaceWithoutAlpha(table->getColorSpace()) != QNIColorSpace::GRAYSCALE) {
        status = setPixelLookupTable(*table);
    }
    if (status == QN_STS_SUCCESS && image.getBackgroundPixel() != nullptr) {
        status = setBackgroundPixel(*image.getBackgroundPixel());
    }
    if (status == QN_STS_SUCCESS && image.getNoDataPixel() != nullptr) {
        status = setNoDataPixel(*image.getNoDataPixel());
    }
    if (status == QN_STS_SUCCESS && !image.isGeoCoordImplicit()) {
        status = setGeoCoord(image.getGeoCoord());
    }
    return status;
}

}  // namespace Quenlo
