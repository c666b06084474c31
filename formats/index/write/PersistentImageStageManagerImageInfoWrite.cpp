/*
 * Builds the description of a mosaic as tiles are added and serializes it. The first tile goes
 * through init; for a further one updatePixelProps merges bands, ranges and special pixels, and
 * updateGeoBounds then settles the resolution and derives origin and size from the bounds. The
 * byte layout of write is the one that read consumes, so the two must change together. The static
 * helpers reshape a pixel to a new band layout, which keeps the range, background and no-data
 * pixels in line with the mosaic's own pixel.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "PersistentImageStageManager.h"
#include "PersistentIndexFile.h"
#include "QNICoreStatus.h"
#include "QNIFilterStatus.h"
#include "QNIGeoCoord.h"
#include "QNIMetadataDatabase.h"
#include "QNIPixel.h"
#include "QNISample.h"
#include "QNIUtils.h"

namespace Quenlo {

namespace {

using ImageInfo = PersistentImageStageManager::ImageInfo;

// Multispectral passes this test and the RGB one below, so it is the band count tested beside them
// that tells gray from colour.
bool isGrayOrMulti(QNIColorSpace space) {
    return space == QNIColorSpace::GRAYSCALE || space == QNIColorSpace::MULTISPECTRAL;
}
bool isRGBOrMulti(QNIColorSpace space) {
    return space == QNIColorSpace::RGB || space == QNIColorSpace::MULTISPECTRAL;
}

void setLimit(QNISample& sample, bool isMax) {
    if (isMax)
        sample.setValueToMax();
    else
        sample.setValueToMin();
}

}  // namespace

// Band values go out as doubles whatever the sample type, so an entry has a fixed size that read
// can check against the space left.
QNStatus ImageInfo::write(QNIOStreamWriter<true>& writer, unsigned /*version*/) const {
    const QNIPixel& pixel = getPixelProps();
    const QNIPixel* background = getBackgroundPixel();
    const QNIPixel* noData = getNoDataPixel();
    const bool geo = !isGeoCoordImplicit();
    // The same bits as the reader's flag constants: a background and a georeference but no no-data
    // pixel give 1 + 4 = 5.
    const uint64_t flags = (background ? 1 : 0) | (noData ? 2 : 0) | (geo ? 4 : 0);
    const uint16_t bands = pixel.getNumBands();
    if (writer.write(flags) || writer.write(getWidth()) || writer.write(getHeight()) ||
        writer.write(bands) || writer.write(uint8_t(pixel.getDataType())) ||
        writer.write(uint32_t(pixel.getColorSpace()))) {
        return QN_STS_INDEX_WRITE_ERROR;
    }
    for (uint16_t b = 0; b < bands; ++b) {
        const QNISample& s = pixel.getSample(b);
        if (writer.write(uint8_t(s.getDataType())) || writer.write(uint8_t(s.getColor())) ||
            writer.write(getMinDynamicRange().getSample(b).getValueAsDouble()) ||
            writer.write(getMaxDynamicRange().getSample(b).getValueAsDouble()) ||
            (background && writer.write(background->getSample(b).getValueAsDouble())) ||
            (noData && writer.write(noData->getSample(b).getValueAsDouble()))) {
            return QN_STS_INDEX_WRITE_ERROR;
        }
    }
    // Nothing is stored for an implicit georeference; read sets the default one when the flag is
    // clear.
    if (!geo) return QN_STS_SUCCESS;
    const QNIGeoCoord& g = getGeoCoord();
    for (double v : {g.getX(), g.getY(), g.getXRes(), g.getYRes(), g.getXRot(), g.getYRot()}) {
        if (writer.write(v) != QN_STS_SUCCESS) return QN_STS_INDEX_WRITE_ERROR;
    }
    return PersistentIndexFile::writeString(writer, g.getWKT() ? g.getWKT() : "");
}

// Each step runs only while the earlier ones succeeded, so the caller gets the first failure.
QNStatus ImageInfo::init(const QNIImage& image) {
    QNStatus status = setDimensions(image.getWidth(), image.getHeight());
    if (status == QN_STS_SUCCESS) status = setPixelProps(image.getPixelProps());
    if (status == QN_STS_SUCCESS) status = setBackgroundPixel(image.getBackgroundPixel());
    if (status == QN_STS_SUCCESS) status = setNoDataPixel(image.getNoDataPixel());
    if (status == QN_STS_SUCCESS)
        status = setDynamicRange(image.getMinDynamicRange(), image.getMaxDynamicRange());
    if (status == QN_STS_SUCCESS) {
        status = image.isGeoCoordImplicit() ? setDefaultGeoCoord(*this)
                                            : setGeoCoord(image.getGeoCoord());
    }
    if (status == QN_STS_SUCCESS) status = createMetadata(&image.getMetadata());
    return status;
}

// The size is 0 by 0, yet one band is kept because read refuses a description with no bands.
QNStatus ImageInfo::initEmpty() {
    QNStatus status = setDimensions(0, 0);
    if (status == QN_STS_SUCCESS)
        status = setPixelProps(QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, nullptr));
    if (status == QN_STS_SUCCESS) status = setDefaultGeoCoord(*this);
    return status;
}

// Repeats the gray value in the three colour bands, so 40 becomes 40, 40, 40. A null target is
// left alone, which lets updatePixelProps pass an absent background or no-data pixel without a
// test. The result is a copy of the template and so takes its data type.
void ImageInfo::convertGrayToRGB(std::unique_ptr<QNIPixel>& target, const QNIPixel& rgbTemplate,
                                 bool isMax) {
    if (!target) return;
    auto converted = std::make_unique<QNIPixel>(rgbTemplate);
    const double gray = target->getSample(0).getValueAsDouble();
    for (uint16_t b = 0; b < 3 && b < converted->getNumBands(); ++b) {
        converted->getSample(b).setValueFromDouble(gray);
    }
    // An alpha value the pixel already had is kept; otherwise isMax picks the end of the sample's
    // range.
    if (converted->hasAlphaBand()) {
        QNISample& alpha = converted->getSample(uint16_t(converted->getNumBands() - 1));
        if (target->hasAlphaBand())
            alpha.setValueFromDouble(
                target->getSample(uint16_t(target->getNumBands() - 1)).getValueAsDouble());
        else
            setLimit(alpha, isMax);
    }
    target = std::move(converted);
}

// The colour space passed in must be one with alpha, since the new pixel is made with it and one
// band more.
void ImageInfo::addAlphaBand(QNIPixel& pixel, QNIColorSpace colorSpace, bool isMax) {
    const uint16_t bands = pixel.getNumBands();
    QNIPixel grown(colorSpace, uint16_t(bands + 1), pixel.getDataType(), nullptr);
    for (uint16_t b = 0; b < bands; ++b) {
        grown.getSample(b).setValueFromDouble(pixel.getSample(b).getValueAsDouble());
    }
    // Bands count from 0, so the old count is the index of the new last band: 3 for a pixel that
    // had three.
    setLimit(grown.getSample(bands), isMax);
    pixel = grown;
}

// Shapes a value to the layout of the template. Colour bands and an alpha band that the value
// lacks get the minimum, and surplus bands of the value are dropped. The target is replaced only
// when the copy is complete, so running out of memory here leaves it as it was.
QNStatus ImageInfo::copyPixel(std::unique_ptr<QNIPixel>& target, const QNIPixel& pixelTemplate,
                              const QNIPixel& value) {
    std::unique_ptr<QNIPixel> copy(new (std::nothrow) QNIPixel(pixelTemplate));
    if (!copy) return QN_STS_OUT_OF_MEMORY;
    const uint16_t a = pixelTemplate.getNumBandsWithoutAlpha();
    const uint16_t shared = std::min(a, value.getNumBandsWithoutAlpha());
    for (uint16_t b = 0; b < a; ++b) {
        if (b < shared)
            copy->getSample(b).setValueFromDouble(value.getSample(b).getValueAsDouble());
        else
            copy->getSample(b).setValueToMin();
    }
    if (pixelTemplate.hasAlphaBand()) {
        QNISample& alpha = copy->getSample(uint16_t(copy->getNumBands() - 1));
        if (value.hasAlphaBand())
            alpha.setValueFromDouble(
                value.getSample(uint16_t(value.getNumBands() - 1)).getValueAsDouble());
        else
            alpha.setValueToMin();
    }
    target = std::move(copy);
    return QN_STS_SUCCESS;
}

// Works on copies and stores them at the end, so a tile refused for its band count leaves the
// description unchanged.
QNStatus ImageInfo::updatePixelProps(const QNIImage& tile) {
    const QNIPixel& t = tile.getPixelProps();
    QNIPixel d = getPixelProps();
    std::unique_ptr<QNIPixel> minimum = std::make_unique<QNIPixel>(getMinDynamicRange());
    std::unique_ptr<QNIPixel> maximum = std::make_unique<QNIPixel>(getMaxDynamicRange());
    std::unique_ptr<QNIPixel> background, noData;
    if (getBackgroundPixel()) background = std::make_unique<QNIPixel>(*getBackgroundPixel());
    if (getNoDataPixel()) noData = std::make_unique<QNIPixel>(*getNoDataPixel());

    const uint16_t nd = d.getNumBandsWithoutAlpha();
    const uint16_t nt = t.getNumBandsWithoutAlpha();
    if (nd != nt) {
        if (nd == 3 && isRGBOrMulti(d.getColorSpaceWithoutAlpha()) && nt == 1 &&
            isGrayOrMulti(t.getColorSpaceWithoutAlpha())) {
            // A gray tile in a colour mosaic is shown in gray.
        } else if (nd == 1 && isGrayOrMulti(d.getColorSpaceWithoutAlpha()) && nt == 3 &&
                   isRGBOrMulti(t.getColorSpaceWithoutAlpha())) {
            // Carries the mosaic's own alpha over to the colour layout: plain gray becomes 3
            // bands, gray with alpha becomes 4.
            const QNIColorSpace space = QNIUtils::mergeAlpha(QNIColorSpace::RGB, d.getColorSpace());
            const QNIPixel rgb(space, QNIUtils::hasAlphaBand(space) ? 4 : 3, d.getDataType(),
                               nullptr);
            // Against the new colour pixel, so the range keeps the mosaic's data type.
            convertGrayToRGB(minimum, rgb, false);
            convertGrayToRGB(maximum, rgb, true);
            convertGrayToRGB(background, rgb, false);
            convertGrayToRGB(noData, rgb, false);
            // From here on d is the colour layout, which the alpha step and copyPixel below build
            // on.
            d = rgb;
        } else {
            return QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS;
        }
    }
    // Runs after the change to colour, so alpha ends up as the last band, and before copyPixel,
    // which needs the final layout. The new alpha range spans the whole type: the minimum pixel
    // gets the lowest value and the maximum pixel the highest.
    if (t.hasAlphaBand() && !d.hasAlphaBand()) {
        const QNIColorSpace space = QNIUtils::mergeAlpha(d.getColorSpace(), t.getColorSpace());
        addAlphaBand(d, space, false);
        addAlphaBand(*minimum, space, false);
        addAlphaBand(*maximum, space, true);
        if (background) addAlphaBand(*background, space, false);
        if (noData) addAlphaBand(*noData, space, false);
    }
    // The mosaic takes the first no-data pixel a tile brings; later tiles do not replace it. The
    // background below follows the same rule.
    if (tile.getNoDataPixel() && !noData) {
        const QNStatus status = copyPixel(noData, d, *tile.getNoDataPixel());
        if (status != QN_STS_SUCCESS) return status;
    }
    if (tile.getBackgroundPixel() && !background) {
        const QNStatus status = copyPixel(background, d, *tile.getBackgroundPixel());
        if (status != QN_STS_SUCCESS) return status;
    }
    // Ranges are merged only between equal data types; with a different type the mosaic's range
    // stays as it is.
    if (d.getDataType() == t.getDataType()) {
        const QNIPixel& tMin = tile.getMinDynamicRange();
        const QNIPixel& tMax = tile.getMaxDynamicRange();
        for (uint16_t b = 0; b < tMin.getNumBands() && b < minimum->getNumBands(); ++b) {
            minimum->getSample(b).setValueToMin(tMin.getSample(b));
        }
        for (uint16_t b = 0; b < tMax.getNumBands() && b < maximum->getNumBands(); ++b) {
            maximum->getSample(b).setValueToMax(tMax.getSample(b));
        }
    }
    // The layout is stored first because the pixels set after it are shaped to it.
    QNStatus status = setPixelProps(d);
    if (status == QN_STS_SUCCESS) status = setDynamicRange(*minimum, *maximum);
    if (status == QN_STS_SUCCESS) status = setBackgroundPixel(background.get());
    if (status == QN_STS_SUCCESS) status = setNoDataPixel(noData.get());
    return status;
}

// Resolutions of opposite sign run in opposite directions along an axis, which one grid cannot
// describe, so such a tile is refused. The bounds are those of the whole mosaic, not of the tile
// alone.
QNStatus ImageInfo::updateGeoBounds(const QNIGeomBBox<double>& bounds, const QNIGeoCoord& tileGeo) {
    QNIGeoCoord g = getGeoCoord();
    if ((tileGeo.getXRes() < 0) != (g.getXRes() < 0)) {
        return QN_STS_FILTER_INCOMPATIBLE_X_RESOLUTIONS;
    }
    if ((tileGeo.getYRes() < 0) != (g.getYRes() < 0)) {
        return QN_STS_FILTER_INCOMPATIBLE_Y_RESOLUTIONS;
    }
    // The finest resolution wins.
    if (std::fabs(tileGeo.getXRes()) < std::fabs(g.getXRes())) g.setXRes(tileGeo.getXRes());
    if (std::fabs(tileGeo.getYRes()) < std::fabs(g.getYRes())) g.setYRes(tileGeo.getYRes());
    // Must precede setBounds, which reads the resolution back from the stored georeference.
    const QNStatus status = setGeoCoord(g);
    if (status != QN_STS_SUCCESS) return status;
    return setBounds(bounds);
}

// The origin is the centre of the corner pixel, hence the half pixel: xMin 100 at resolution 2
// gives x = 101, and yMax 50 at resolution -2 gives y = 49.
QNStatus ImageInfo::setBounds(const QNIGeomBBox<double>& bounds) {
    QNIGeoCoord g = getGeoCoord();
    g.setX(bounds.xMin + g.getXRes() * 0.5);
    g.setY(bounds.yMax + g.getYRes() * 0.5);
    const QNStatus status = setGeoCoord(g);
    if (status != QN_STS_SUCCESS) return status;
    // Rounds to the nearest whole pixel: an extent of 7 at resolution 2 gives floor(3.5 + 0.5) =
    // 4.
    const double width = std::floor((bounds.xMax - bounds.xMin) / std::fabs(g.getXRes()) + 0.5);
    const double height = std::floor((bounds.yMax - bounds.yMin) / std::fabs(g.getYRes()) + 0.5);
    // Written as a negated range test so that NaN, as from a zero extent over a zero resolution,
    // is refused too. The conversion to uint32_t below relies on it.
    if (!(width >= 0 && width <= 2147483647.0 && height >= 0 && height <= 2147483647.0)) {
        return QN_STS_INTEGER_OVERFLOW;
    }
    return setDimensions(uint32_t(width), uint32_t(height));
}

QNStatus ImageInfo::setMinimumNoData() {
    QNIPixel noData(getPixelProps());
    noData.setSampleValuesToMin();
    return setNoDataPixel(&noData);
}

}  // namespace Quenlo
