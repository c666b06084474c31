/*
 * Gives filter tests a recording pass-through stage, an image source held in memory, a rectangular
 * mask source and a function that drives a stage strip by strip. InstrumentedStage opens a record
 * in decodeBegin, adds strips to the newest record in decodeStrip and closes it in decodeEnd; its
 * query methods are walks over that one list. BufferImageReader copies samples out of a single
 * scene buffer, which tests can also change or read one sample at a time. FakeMaskSource derives
 * its mask, area and bounding box from the same scaled rectangle. readInStrips ends every read
 * that it managed to begin, even when a strip fails.
 */
#include "FilterTestStages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "QNIMask.h"
#include "QNISceneBuffer.h"

namespace Quenlo::test {

InstrumentedStage* InstrumentedStage::create(QNIImageStage* source) {
    InstrumentedStage* stage = new (std::nothrow) InstrumentedStage();
    // The source is attached only once the allocation has succeeded; on failure the caller gets
    // null and the source is untouched.
    if (stage != nullptr) stage->init(source);
    return stage;
}

void InstrumentedStage::clear() {
    reads.clear();
    // With the count back at 0, failStrip applies afresh to the strips that follow. failStrip
    // itself and the imposed answers stay set.
    m_stripsSeen = 0;
}

std::vector<double> InstrumentedStage::magnifications() const {
    std::vector<double> mags;
    for (const Read& read : reads) mags.push_back(read.scene.getMag());
    return mags;
}

std::map<int32_t, uint32_t> InstrumentedStage::rowCounts(double mag) const {
    std::map<int32_t, uint32_t> counts;
    for (const Read& read : reads) {
        // Compared exactly, so pass the very value the scene was made with.
        if (read.scene.getMag() != mag) continue;
        for (const QNIScene& strip : read.strips) {
            for (int32_t r = strip.getUpperLeftRow(); r <= strip.getLowerRightRow(); ++r) {
                // A row gets a key only when it is delivered, so a missing row is absent from the
                // map instead of present with 0. The same row in two strips or two reads gives 2.
                ++counts[r];
            }
        }
    }
    return counts;
}

uint64_t InstrumentedStage::rowsDelivered() const {
    uint64_t rows = 0;
    for (const Read& read : reads) {
        for (const QNIScene& strip : read.strips) rows += strip.getNumRows();
    }
    return rows;
}

uint32_t InstrumentedStage::openReads() const {
    return static_cast<uint32_t>(
        std::count_if(reads.begin(), reads.end(), [](const Read& r) { return !r.ended; }));
}

bool InstrumentedStage::isSelective() const {
    // Tests whether an answer was imposed, not its value: an imposed false overrides the base
    // class too.
    return selective ? *selective : QNIImageFilter::isSelective();
}

bool InstrumentedStage::getPipelineInfo(QNIPipelineInfo query) const {
    if (query == QNIPipelineInfo::ArbitraryMagnification && arbitraryMagnification) {
        return *arbitraryMagnification;
    }
    return QNIImageFilter::getPipelineInfo(query);
}

QNIMaskSource* InstrumentedStage::getMask() const {
    return mask != nullptr ? mask : QNIImageFilter::getMask();
}

QNStatus InstrumentedStage::decodeBegin(const QNIPixel& pixel, const QNIScene& scene) {
    Read read;
    read.scene = scene;
    read.numBands = pixel.getNumBands();
    // Recorded before the base class is asked, so a read it refuses still appears in the list, and
    // counts as open until decodeEnd runs.
    reads.push_back(read);
    return QNIImageFilter::decodeBegin(pixel, scene);
}

QNStatus InstrumentedStage::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    // The count rises on each call, failing ones included, and runs on across reads: with three
    // strips per read, failStrip 4 hits the second strip of the second read. The failed strip is
    // neither decoded nor recorded.
    if (m_stripsSeen++ == failStrip) return stripStatus;
    const QNStatus status = QNIImageFilter::decodeStrip(buffer, stripScene);
    if (status == QN_STS_SUCCESS && !reads.empty()) reads.back().strips.push_back(stripScene);
    return status;
}

QNStatus InstrumentedStage::decodeEnd() {
    if (!reads.empty()) reads.back().ended = true;
    return QNIImageFilter::decodeEnd();
}

BufferImageReader* BufferImageReader::create(const QNIPixel& pixel, uint32_t width, uint32_t height,
                                             const Values& values) {
    BufferImageReader* reader = new (std::nothrow) BufferImageReader();
    if (reader == nullptr) return nullptr;
    reader->init(nullptr);
    reader->setDimensions(width, height);
    reader->setPixelProps(pixel);
    reader->setMagnification(1, 1);
    reader->setDefaultGeoCoord(*reader);
    reader->m_image = std::make_unique<QNISceneBuffer>(pixel, width, height);
    // An empty std::function tests false and skips the filling; calling it would throw.
    for (uint16_t b = 0; values && b < pixel.getNumBands(); ++b) {
        for (uint32_t r = 0; r < height; ++r) {
            for (uint32_t c = 0; c < width; ++c) reader->setSample(c, r, b, values(c, r, b));
        }
    }
    return reader;
}

void BufferImageReader::setSample(uint32_t col, uint32_t row, uint16_t band, double value) {
    // The copied sample supplies the data type, so the double is converted to the image's own
    // format before its bytes are stored.
    QNISample sample = m_image->getPixelProps().getSample(band);
    sample.setValueFromDouble(value);
    std::memcpy(m_image->getSample(col, row, band), sample.getValueAddr(), sample.getNumBytes());
}

double BufferImageReader::getSample(uint32_t col, uint32_t row, uint16_t band) const {
    QNISample sample = m_image->getPixelProps().getSample(band);
    sample.setValueAddr(m_image->getSample(col, row, band));
    return sample.getValueAsDouble();
}

QNStatus BufferImageReader::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    // The strip's corner serves directly as an offset into the image, which holds only at
    // magnification 1 and for strips inside it.
    const uint32_t x = uint32_t(stripScene.getUpperLeftCol());
    const uint32_t y = uint32_t(stripScene.getUpperLeftRow());
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
        // With bands {2, 0} selected, buffer band 0 is filled from image band 2 and buffer band 1
        // from image band 0.
        const uint16_t source = buffer.getSourceBandIndex(b);
        const size_t bytes =
            size_t(stripScene.getNumCols()) * buffer.getPixelProps().getSample(b).getNumBytes();
        for (uint32_t r = 0; r < stripScene.getNumRows(); ++r) {
            // Copied row by row because the image and the buffer can differ in width. Bytes are
            // not converted, so both must have the same data type.
            std::memcpy(buffer.getSample(0, r, b), m_image->getSample(x, y + r, source), bytes);
        }
    }
    return QN_STS_SUCCESS;
}

FakeMaskSource* FakeMaskSource::create(const QNIGeomRect<int, true>& rect) {
    return new (std::nothrow) FakeMaskSource(rect);
}

QNIGeomRect<int, true> FakeMaskSource::rectAtMag(double mag) const {
    QNIGeomRect<int, true> r;
    // The corners are inclusive, so pixel x1 ends at x1 + 1 before scaling. {2, 2, 5, 3} at 0.5
    // gives columns 1 to ceil(3) - 1 = 2 and rows 1 to ceil(2) - 1 = 1.
    r.x0 = static_cast<int>(std::floor(rect.x0 * mag));
    r.y0 = static_cast<int>(std::floor(rect.y0 * mag));
    r.x1 = static_cast<int>(std::ceil((rect.x1 + 1) * mag)) - 1;
    r.y1 = static_cast<int>(std::ceil((rect.y1 + 1) * mag)) - 1;
    return r;
}

QNStatus FakeMaskSource::getMask(const QNIScene& scene, QNIMask& mask) {
    scenes.push_back(scene);
    if (status != QN_STS_SUCCESS) return status;
    const uint32_t rows = scene.getNumRows();
    QNStatus initStatus = mask.init(rows);
    if (initStatus != QN_STS_SUCCESS) return initStatus;
    const QNIGeomRect<int, true> r = rectAtMag(scene.getMag());
    const int32_t left = scene.getUpperLeftCol();
    const int32_t top = scene.getUpperLeftRow();
    // Inclusive column range relative to the scene: rectangle columns 2 to 5 in a scene of four
    // columns from column 1 give 1 to 3.
    const int32_t start = std::max(r.x0, left) - left;
    const int32_t end = std::min(r.x1, left + int32_t(scene.getNumCols()) - 1) - left;
    // A rectangle beside the scene is no failure; the mask just gets no runs.
    if (start > end) return QN_STS_SUCCESS;
    for (uint32_t i = 0; i < rows; ++i) {
        const int32_t row = top + int32_t(i);
        if (row < r.y0 || row > r.y1) continue;
        QNIMask::Row* maskRow = QNIMask::Row::alloc(1);
        if (maskRow == nullptr) return QN_STS_OUT_OF_MEMORY;
        maskRow->runs()[0] = QNIMask::Run{start, end};
        mask.setRow(i, maskRow);
    }
    return QN_STS_SUCCESS;
}

QNStatus FakeMaskSource::getArea(const QNIScene& scene, double& area) {
    QNIMask mask;
    // Going through getMask means that this request is recorded as well and fails with the imposed
    // status, leaving area unchanged.
    const QNStatus result = getMask(scene, mask);
    if (result == QN_STS_SUCCESS) area = mask.getArea();
    return result;
}

QNStatus FakeMaskSource::getBBoxScene(const QNIScene& scene, QNIScene& bboxScene) const {
    // The whole scaled rectangle, not clipped to the scene; the imposed status has no effect here.
    bboxScene = QNIScene(rectAtMag(scene.getMag()), scene.getMag());
    return QN_STS_SUCCESS;
}

std::unique_ptr<QNISceneBuffer> readInStrips(QNIImageStage& stage, const QNIPixel& pixel,
                                             const QNIScene& scene, uint32_t stripHeight,
                                             QNStatus& status, uint8_t fill) {
    auto out = std::make_unique<QNISceneBuffer>(pixel, scene.getNumCols(), scene.getNumRows());
    for (uint16_t b = 0; b < out->getNumBands(); ++b) {
        // The known pattern lets a test recognise bytes that the stage never wrote.
        std::memset(
            out->getBandData(b), fill,
            size_t(out->getTotalNumCols()) * out->getNumRows() * pixel.getSample(b).getNumBytes());
    }
    status = stage.setStripHeight(stripHeight);
    if (status == QN_STS_SUCCESS) status = stage.readBegin(pixel, scene);
    // No read is open at this point, so readEnd is not called; the caller still gets the filled
    // buffer.
    if (status != QN_STS_SUCCESS) return out;
    for (uint32_t s = 0; status == QN_STS_SUCCESS && s < stage.getNumStrips(); ++s) {
        const QNIScene strip = stage.getStripScene(s);
        // The window lies over out's own rows, so the strip is decoded in place. For a scene
        // starting at row 1, the strip at row 5 goes to row 4.
        QNISceneBuffer window(*out, 0, uint32_t(strip.getUpperLeftRow() - scene.getUpperLeftRow()),
                              strip.getNumCols(), strip.getNumRows());
        status = stage.readStrip(window, strip);
    }
    const QNStatus end = stage.readEnd();
    // An earlier strip failure takes precedence over the result of readEnd.
    if (status == QN_STS_SUCCESS) status = end;
    return out;
}

}  // namespace Quenlo::test
