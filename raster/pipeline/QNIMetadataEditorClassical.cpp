#include "QNIImage.h"
#include "QNIMetadataEditor.h"

namespace Quenlo {

QNStatus QNIMetadataEditor::setClassicalMetadata(const QNIImage& image) {
    QNStatus status = setDimensions(image.getWidth(), image.getHeight());
    if (status == QN_STS_SUCCESS) status = setPixelProps(image.getPixelProps(), false);
    if (status == QN_STS_SUCCESS && !image.isNaturalDynamicRange()) {
        status = setDynamicRange(image.getMinDynamicRange(), image.getMaxDynamicRange());
    }
    if (status == QN_STS_SUCCESS && image.getPixelLookupTable() != nullptr) {
        status = setPixelLookupTable(*image.getPixelLookupTable());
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
