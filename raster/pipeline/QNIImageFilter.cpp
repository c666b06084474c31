/*
 * Passes queries, settings and strip reads on to the stage below, so a question put to a chain of
 * filters travels down until some stage answers it itself. The filter adds one counted pointer to
 * the base's state: taken in init, swapped by changePreviousStage, dropped at destruction or
 * earlier. A read enters through the base class, which checks the request against the filter's own
 * answers and then calls decodeBegin, decodeStrip and decodeEnd here; these run the same checked
 * sequence one stage down.
 */
#include "QNIImageFilter.h"

#include "QNIModificationFlags.h"

namespace Quenlo {

QNIImageFilter::QNIImageFilter() = default;

// Has nothing left to release when releasePreviousStageNow ran earlier, because that call leaves
// the pointer null.
QNIImageFilter::~QNIImageFilter() { releasePreviousStageNow(); }

// Takes a reference of its own, so the caller keeps and still has to release its own. A stage
// already held is not released here, hence the single call; later swaps go through
// changePreviousStage.
QNStatus QNIImageFilter::init(QNIImageStage* previous) {
    if (previous != nullptr) previous->retain();
    m_previous = previous;
    return QN_STS_SUCCESS;
}

void QNIImageFilter::changePreviousStage(QNIImageStage* stage) {
    // Without this return, releasing the only reference to the same stage would destroy it before
    // it could be retained again.
    if (stage == m_previous) return;
    if (m_previous != nullptr) m_previous->release();
    if (stage != nullptr) stage->retain();
    m_previous = stage;
}

void QNIImageFilter::releasePreviousStageNow() {
    if (m_previous != nullptr) m_previous->release();
    m_previous = nullptr;
}

uint32_t QNIImageFilter::getWidth() const { return m_previous->getWidth(); }

uint32_t QNIImageFilter::getHeight() const { return m_previous->getHeight(); }

// The base checks a requested scene against this answer, not against getWidth and getHeight. A
// filter that changes the image size therefore has to override all three together.
QNStatus QNIImageFilter::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
    return m_previous->getDimsAtMag(mag, width, height);
}

const QNIPixel& QNIImageFilter::getPixelProps() const { return m_previous->getPixelProps(); }

const QNIPixel* QNIImageFilter::getBackgroundPixel() const {
    return m_previous->getBackgroundPixel();
}

const QNIPixel* QNIImageFilter::getNoDataPixel() const { return m_previous->getNoDataPixel(); }

const QNIPixelLookupTable* QNIImageFilter::getPixelLookupTable() const {
    return m_previous->getPixelLookupTable();
}

const QNIPixel& QNIImageFilter::getMinDynamicRange() const {
    return m_previous->getMinDynamicRange();
}

const QNIPixel& QNIImageFilter::getMaxDynamicRange() const {
    return m_previous->getMaxDynamicRange();
}

const QNIGeoCoord& QNIImageFilter::getGeoCoord() const { return m_previous->getGeoCoord(); }

bool QNIImageFilter::isGeoCoordImplicit() const { return m_previous->isGeoCoordImplicit(); }

const QNIMetadataDatabase& QNIImageFilter::getMetadata() const { return m_previous->getMetadata(); }

double QNIImageFilter::getMinMagnification() const { return m_previous->getMinMagnification(); }

double QNIImageFilter::getMaxMagnification() const { return m_previous->getMaxMagnification(); }

bool QNIImageFilter::isSelective() const { return m_previous->isSelective(); }

// The flag is added to whatever lies below and nothing is cleared, so a scaled read still shows as
// scaled above this filter.
uint32_t QNIImageFilter::getModifications(const QNIScene& scene) const {
    return m_previous->getModifications(scene) | QNI_MOD_UNKNOWN;
}

QNStatus QNIImageFilter::getMetadataBlob(const char* type, QNIOStreamPtr& stream) const {
    return m_previous->getMetadataBlob(type, stream);
}

bool QNIImageFilter::hasMetadataBlob(const char* type) const {
    return m_previous->hasMetadataBlob(type);
}

// The delegate is kept below, yet the base asks getProgressDelegate at each stage's step. One
// strip read through a plain filter thus reports progress once for the previous stage and once for
// the filter.
void QNIImageFilter::setProgressDelegate(QNIProgressDelegate* delegate) {
    m_previous->setProgressDelegate(delegate);
}

QNIProgressDelegate* QNIImageFilter::getProgressDelegate() const {
    return m_previous->getProgressDelegate();
}

void QNIImageFilter::setReadAheadProgress(QNIProgressDelegate* delegate) {
    m_previous->setReadAheadProgress(delegate);
}

void QNIImageFilter::setInterruptDelegate(QNIInterruptDelegate* delegate) {
    m_previous->setInterruptDelegate(delegate);
}

QNIInterruptDelegate* QNIImageFilter::getInterruptDelegate() const {
    return m_previous->getInterruptDelegate();
}

uint32_t QNIImageFilter::getStripHeight() const { return m_previous->getStripHeight(); }

// With both strip height calls forwarded, the filter and the stage below divide a read into the
// same strips.
QNStatus QNIImageFilter::setStripHeight(uint32_t rows) { return m_previous->setStripHeight(rows); }

int64_t QNIImageFilter::getEncodingCost(const QNIScene& scene) const {
    return m_previous->getEncodingCost(scene);
}

// Answers 0 while no stage is held, for instance after releasePreviousStageNow.
uint64_t QNIImageFilter::getReadHolding(const QNIScene& scene) const {
    return m_previous ? m_previous->getReadHolding(scene) : 0;
}

bool QNIImageFilter::getReaderScene(const QNIScene& scene, QNIScene& readerScene) const {
    return m_previous->getReaderScene(scene, readerScene);
}

// This and the overrides after it change the previous stage itself; the filter stores no value, so
// other users of that stage are affected too.
QNStatus QNIImageFilter::overrideBackgroundPixel(const QNIPixel* pixel) {
    return m_previous->overrideBackgroundPixel(pixel);
}

QNStatus QNIImageFilter::overrideNoDataPixel(const QNIPixel* pixel) {
    return m_previous->overrideNoDataPixel(pixel);
}

QNStatus QNIImageFilter::overrideGeoCoord(const QNIGeoCoord& geo) {
    return m_previous->overrideGeoCoord(geo);
}

QNStatus QNIImageFilter::overrideDynamicRange(const QNIPixel& min, const QNIPixel& max) {
    return m_previous->overrideDynamicRange(min, max);
}

QNStatus QNIImageFilter::overridePixelBPS(uint8_t bits) {
    return m_previous->overridePixelBPS(bits);
}

QNStatus QNIImageFilter::overridePixelLookupTable(const QNIPixelLookupTable* table) {
    return m_previous->overridePixelLookupTable(table);
}

QNStatus QNIImageFilter::overrideMetadata(const QNIMetadataDatabase& db) {
    return m_previous->overrideMetadata(db);
}

QNStatus QNIImageFilter::overrideColorSpace(QNIColorSpace space) {
    return m_previous->overrideColorSpace(space);
}

QNIMaskSource* QNIImageFilter::getMask() const { return m_previous->getMask(); }

bool QNIImageFilter::getPipelineInfo(QNIPipelineInfo query) const {
    return m_previous->getPipelineInfo(query);
}

QNIImageStage* QNIImageFilter::getPreviousStage() const { return m_previous; }

// The previous stage validates the pixel and scene again, against its own properties. A filter
// whose pixel properties or dimensions differ from those below must override this and decodeStrip
// to translate the request.
QNStatus QNIImageFilter::decodeBegin(const QNIPixel& pixel, const QNIScene& scene) {
    return m_previous->readBegin(pixel, scene);
}

QNStatus QNIImageFilter::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    return m_previous->readStrip(buffer, stripScene);
}

QNStatus QNIImageFilter::decodeEnd() { return m_previous->readEnd(); }

}  // namespace Quenlo
