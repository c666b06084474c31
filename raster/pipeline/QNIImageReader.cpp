/*
 * Holds a source's properties and routes its reads, for decoders that can pick bands and for those
 * that cannot. The properties come from another image through init or from a database through
 * loadMetadataIntoObjects, and both finish by cleaning the reader's own metadata. Each read step
 * then takes one of two paths: straight to the base class with the caller's pixel, or through
 * m_allBands, where a whole strip is decoded before the wanted bands are copied out. Both paths
 * return through withContext, which attaches the source name to a failure.
 */
#include "QNIImageReader.h"

#include "QNICoreStatus.h"
#include "QNIGeoCoord.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIModificationFlags.h"
#include "QNINavigator.h"
#include "QNIPixelLookupTable.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"
#include "QNUtilException.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

QNIImageReader::QNIImageReader(bool ownBandSelection) : m_ownBandSelection(ownBandSelection) {}

QNIImageReader::~QNIImageReader() = default;

QNStatus QNIImageReader::init(const QNIImage* image) {
    if (image == nullptr) return createMetadata(nullptr);
    // The first failure skips every later step and is returned, leaving the properties set so far
    // in place.
    QNStatus status = setDimensions(image->getWidth(), image->getHeight());
    if (status == QN_STS_SUCCESS) status = setPixelProps(image->getPixelProps());
    if (status == QN_STS_SUCCESS) status = setBackgroundPixel(image->getBackgroundPixel());
    if (status == QN_STS_SUCCESS) status = setNoDataPixel(image->getNoDataPixel());
    if (status == QN_STS_SUCCESS) status = setPixelLookupTable(image->getPixelLookupTable());
    if (status == QN_STS_SUCCESS) {
        status = setDynamicRange(image->getMinDynamicRange(), image->getMaxDynamicRange());
    }
    if (status == QN_STS_SUCCESS) {
        // An implicit georeference is not copied as though the image carried it; the default is
        // built from this reader, whose dimensions and pixel properties are already set by now.
        status = image->isGeoCoordImplicit() ? setDefaultGeoCoord(*this)
                                             : setGeoCoord(image->getGeoCoord());
    }
    if (status == QN_STS_SUCCESS) {
        status = setMagnification(image->getMinMagnification(), image->getMaxMagnification());
    }
    if (status == QN_STS_SUCCESS) status = createMetadata(&image->getMetadata());
    if (status == QN_STS_SUCCESS) status = QNIMetadataEditor(*m_metadata).removeClassicalMetadata();
    return status;
}

// Without loadPixelProps the pixel is an input: the caller's pixel serves as the template for the
// range, the special pixels and the lookup table. With it, the pixel is overwritten from the
// database first. A failure part way leaves the earlier properties set.
QNStatus QNIImageReader::loadMetadataIntoObjects(const QNIMetadataDatabase& db, QNIPixel& pixel,
                                                 bool loadPixelProps, bool loadGeoCoord) {
    const QNIMetadataAcc acc(db);
    QNStatus status = QN_STS_SUCCESS;
    try {
        if (loadPixelProps) {
            status = acc.getPixelProps(pixel);
            if (status != QN_STS_SUCCESS) return status;
        }
        // A database without a dynamic range means the data type's whole range.
        QNIPixel min(pixel);
        QNIPixel max(pixel);
        if (acc.getDynamicRange(min, max) != QN_STS_SUCCESS) {
            min.setSampleValuesToMin();
            max.setSampleValuesToMax();
        }
        if (loadPixelProps) {
            status = setPixelProps(pixel);
            if (status != QN_STS_SUCCESS) return status;
        }
        status = setDynamicRange(min, max);
        if (status != QN_STS_SUCCESS) return status;

        QNIPixel special(pixel);
        // Any status other than success counts as "no such pixel" and clears the property rather
        // than failing the load.
        status = setBackgroundPixel(acc.getBackgroundPixel(special) == QN_STS_SUCCESS ? &special
                                                                                      : nullptr);
        if (status != QN_STS_SUCCESS) return status;
        // Resets the samples that the background lookup may have written, so the no-data lookup
        // starts from the plain pixel again.
        special = pixel;
        status = setNoDataPixel(acc.getNoDataPixel(special) == QN_STS_SUCCESS ? &special : nullptr);
        if (status != QN_STS_SUCCESS) return status;
    } catch (const QNUtilException& e) {
        return e.status;
    }

    QNIPixelLookupTable* table = nullptr;
    status = acc.getPixelLookupTable(pixel, table);
    if (status != QN_STS_SUCCESS) return status;
    status = setPixelLookupTable(table);
    // The table still belongs to this method after the set. It is deleted before the status is
    // checked, so a refused table is freed as well.
    delete table;
    if (status != QN_STS_SUCCESS) return status;

    if (loadGeoCoord) {
        try {
            QNIGeoCoord geo;
            bool found = false;
            status = geo.readMetadata(db, found);
            if (status != QN_STS_SUCCESS) return status;
            status = found ? setGeoCoord(geo) : setDefaultGeoCoord(*this);
            if (status != QN_STS_SUCCESS) return status;
        } catch (const QNUtilException& e) {
            return e.status;
        }
    }
    // The cleaning comes after the last lookup in db, so nothing is removed before it has been
    // read, even if db is the reader's own database.
    if (!m_metadata) return QN_STS_SUCCESS;
    return QNIMetadataEditor(*m_metadata).removeClassicalMetadata();
}

QNStatus QNIImageReader::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
    // The negated test also refuses a NaN magnification, for which both comparisons are false.
    if (!(mag >= getMinMagnification() && mag <= getMaxMagnification())) {
        return QN_STS_SCENE_MAG_OUT_OF_RANGE;
    }
    return QNIUtils::getDimsAtMag(getWidth(), getHeight(), mag, width, height);
}

uint32_t QNIImageReader::getModifications(const QNIScene& scene) const {
    uint32_t flags = 0;
    const double mag = scene.getMag();
    // A magnification outside the served range sets no flag at all, since getDimsAtMag below fails
    // for it too. For an image of 500 by 400 at magnification 0.5, a scene of 500 by 300 gives
    // both flags.
    if (mag != 1.0 && mag >= getMinMagnification() && mag <= getMaxMagnification()) {
        flags |= QNI_MOD_SCALED;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    if (getDimsAtMag(mag, width, height) == QN_STS_SUCCESS &&
        (scene.getNumCols() < width || scene.getNumRows() < height)) {
        flags |= QNI_MOD_CROPPED;
    }
    return flags;
}

int64_t QNIImageReader::getEncodingCost(const QNIScene& scene) const {
    // The factors are widened before multiplying, so large scenes do not overflow 32 bits. A 1024
    // by 1024 scene with 3 colour bytes per pixel costs 3072; anything below 1024 bytes rounds
    // down to 0.
    return int64_t(scene.getNumCols()) * int64_t(scene.getNumRows()) *
           int64_t(getPixelProps().getNumBytesWithoutAlpha()) / 1024;
}

bool QNIImageReader::getReaderScene(const QNIScene& scene, QNIScene& readerScene) const {
    QNINavigator navigator(*this, scene);
    const bool clipped = navigator.clipToImage();
    // The scene is written out whatever clipToImage answered.
    readerScene = navigator.getScene();
    return clipped;
}

QNIMaskSource* QNIImageReader::getMask() const { return nullptr; }

// With this answer validateReadRequest accepts only powers of two as magnification; a reader that
// serves others has to override it.
bool QNIImageReader::getPipelineInfo(QNIPipelineInfo) const { return false; }

// Ends the walk that getFileIdentity makes down a chain.
QNIImageStage* QNIImageReader::getPreviousStage() const { return nullptr; }

QNStatus QNIImageReader::readBegin(const QNIPixel& pixel, const QNIScene& scene) {
    // A buffer left from an earlier read could match in size and be reused although the pixel
    // properties have changed since.
    m_allBands = QNISceneBuffer();
    if (m_ownBandSelection || !isBandSelected(pixel)) {
        return withContext(QNIImageStage::readBegin(pixel, scene));
    }
    // The decoder delivers every band in its own order; the selection is copied out per strip.
    // A selection the reader cannot serve is refused here, as on the direct path.
    const QNStatus status = QNIPixel::checkCompatible(pixel, getPixelProps());
    if (status != QN_STS_SUCCESS) return withContext(status);
    // The read is recorded with the all-bands pixel, which is what m_allBands is compared with
    // when each strip is checked.
    return withContext(QNIImageStage::readBegin(getPixelProps(), scene));
}

QNStatus QNIImageReader::readStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    // The path is chosen afresh from the buffer's own pixel; no choice is remembered from
    // readBegin.
    if (m_ownBandSelection || !isBandSelected(buffer.getPixelProps())) {
        return withContext(QNIImageStage::readStrip(buffer, stripScene));
    }
    return withContext(readSelectedBands(buffer, stripScene));
}

QNStatus QNIImageReader::readEnd() {
    m_allBands = QNISceneBuffer();
    return withContext(QNIImageStage::readEnd());
}

QNStatus QNIImageReader::readSelectedBands(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    QNStatus status = QNIPixel::checkCompatible(buffer.getPixelProps(), getPixelProps());
    if (status != QN_STS_SUCCESS) return status;
    // One buffer of all bands serves every strip of the same size; it is made without
    // exceptions, so running out of memory is a status like any other.
    if (m_allBands.getNumBands() == 0 || m_allBands.getNumCols() != buffer.getNumCols() ||
        m_allBands.getNumRows() != buffer.getNumRows()) {
        // The old buffer goes first, so the two are not held in memory together.
        m_allBands = QNISceneBuffer();
        status = m_allBands.initialize(getPixelProps(), buffer.getNumCols(), buffer.getNumRows());
        if (status != QN_STS_SUCCESS) {
            m_allBands = QNISceneBuffer();
            return status;
        }
    }
    // Calling the base version directly means the source name is attached once, by readStrip
    // above, and not a second time here.
    status = QNIImageStage::readStrip(m_allBands, stripScene);
    for (uint16_t b = 0; status == QN_STS_SUCCESS && b < buffer.getNumBands(); ++b) {
        // For a buffer whose bands name sources 2, 1, 0, band 0 receives decoded band 2, band 1
        // receives 1 and band 2 receives 0.
        status = buffer.importDataBand(b, m_allBands, buffer.getSourceBandIndex(b));
    }
    return status;
}

QNStatus QNIImageReader::withContext(QNStatus status) const {
    // The source goes in front of the place a reader named, so both reach the message.
    const char* source = getSourceName();
    if (status != QN_STS_SUCCESS && source != nullptr && *source != '\0')
        QNUtilStatusData::within(status, "%s", source);
    return status;
}

}  // namespace Quenlo
