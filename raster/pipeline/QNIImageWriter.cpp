/*
 * Drives a write from the source stage to the format writer's steps. After writeBegin the source
 * gets the strip height and begins its read, writeStrips carries each strip through one reused
 * buffer, and the read ends before the output does. A failure between writeBegin and writeEnd
 * passes through writeCleanup. Strip offsets and the source's read-ahead fractions meet in report,
 * where m_reported holds back any that would go backwards.
 */
#include "QNIImageWriter.h"

#include <memory>

#include "QNICoreStatus.h"
#include "QNIInterruptDelegate.h"
#include "QNIMakeNoThrow.h"
#include "QNIProgressDelegate.h"
#include "QNIReusableBSQBuffer.h"
#include "QNISceneBuffer.h"
#include "QNUtilGuard.h"

namespace Quenlo {

QNIImageWriter::QNIImageWriter() = default;

QNIImageWriter::~QNIImageWriter() = default;

QNStatus QNIImageWriter::init(QNIImageStage* source) {
    // Stored before the null test, so a refused init also drops an earlier source. It must precede
    // getDefaultStripHeight too, which reads the height from it.
    m_source = source;
    if (source == nullptr) return QN_STS_NULL_POINTER;
    m_stripHeight = getDefaultStripHeight();
    return QN_STS_SUCCESS;
}

uint32_t QNIImageWriter::getDefaultStripHeight() const {
    return m_source ? m_source->getStripHeight() : 0;
}

int64_t QNIImageWriter::getEncodingCost(const QNIScene& scene) const {
    return m_source ? m_source->getEncodingCost(scene) : 0;
}

QNStatus QNIImageWriter::setEncodingApplication(const char*, const char*, const char*) {
    return QN_STS_SUCCESS;
}

QNStatus QNIImageWriter::setStripHeight(uint32_t rows) {
    m_stripHeight = rows;
    return m_source ? m_source->setStripHeight(rows) : QN_STS_NULL_POINTER;
}

QNStatus QNIImageWriter::writeCleanup(QNStatus status) {
    // Each step has its own guard, so an exception from writeEnd does not keep deleteOutput from
    // running.
    qnUtilGuarded([&] { return writeEnd(); }, QN_STS_FAILURE);
    qnUtilGuarded([&] { return deleteOutput(); }, QN_STS_FAILURE);
    return status;
}

QNStatus QNIImageWriter::checkDelegates(const QNIScene& scene, const QNIScene* stripScene,
                                        bool done) {
    if (m_interruptDelegate != nullptr) {
        const QNStatus status = m_interruptDelegate->getInterruptStatus();
        if (status != QN_STS_SUCCESS) return status;
    }
    if (m_progressDelegate == nullptr) return QN_STS_SUCCESS;
    // The report at a write's start begins its progress anew.
    if (stripScene == nullptr && !done) m_reported = -1;
    double fraction = done ? 1.0 : 0.0;
    // For a scene at y 100 with height 400, a strip at y 200 reports 0.25. It is the strip's top,
    // so 1 comes only from the final call with done.
    if (stripScene != nullptr) fraction = (stripScene->getY() - scene.getY()) / scene.getHeight();
    return report(static_cast<float>(fraction));
}

QNStatus QNIImageWriter::report(float fraction) {
    // After a read-ahead report of 0.6, strips at 0.25 and 0.5 are dropped and 0.75 passes.
    // Callers make sure there is a progress delegate.
    if (fraction < m_reported) return QN_STS_SUCCESS;
    m_reported = fraction;
    return m_progressDelegate->setProgressStatus(fraction);
}

QNStatus QNIImageWriter::ReadAhead::setProgressStatus(float fraction) {
    return m_writer.m_progressDelegate ? m_writer.report(fraction) : QN_STS_SUCCESS;
}

QNStatus QNIImageWriter::write(const QNIScene& scene) {
    QNIImageStage* source = m_source.get();
    if (source == nullptr) return QN_STS_NULL_POINTER;
    // Every band of the source, in its order and data types.
    QNIPixel pixel;
    // Guarded because copying a pixel can throw; nothing has been opened yet, so a failure needs
    // no cleanup.
    QNStatus status = qnUtilGuarded(
        [&] {
            pixel = source->getPixelProps();
            return QN_STS_SUCCESS;
        },
        QN_STS_FAILURE);
    if (status != QN_STS_SUCCESS) return status;

    // The source reports its work ahead of the strips only for the length of this write.
    struct ReadAheadScope {
        QNIImageStage* source;
        // Runs on every return below. The source is reference counted and can outlive this writer,
        // whose member m_readAhead is.
        ~ReadAheadScope() { source->setReadAheadProgress(nullptr); }
    } readAhead{source};
    if (m_progressDelegate != nullptr) source->setReadAheadProgress(&m_readAhead);
    status = guardedStep([&] { return writeBegin(scene); });
    if (status != QN_STS_SUCCESS) return status;  // cleaned up by the step itself
    // Comes before readBegin so that m_reported is reset first; otherwise a second write would
    // start from the 1 of the first and lose its read-ahead reports.
    status = checkDelegates(scene, nullptr, false);
    if (status == QN_STS_SUCCESS) status = source->setStripHeight(m_stripHeight);
    if (status == QN_STS_SUCCESS) status = source->readBegin(pixel, scene);
    if (status != QN_STS_SUCCESS) return writeCleanup(status);

    status = writeStrips(scene, pixel);
    if (status != QN_STS_SUCCESS) return writeCleanup(status);
    status = source->readEnd();
    // The last chance to interrupt: 1 is reported before writeEnd, whose status then decides the
    // write.
    if (status == QN_STS_SUCCESS) status = checkDelegates(scene, nullptr, true);
    if (status != QN_STS_SUCCESS) return writeCleanup(status);
    // A failing writeEnd removes its own output where it has to.
    return guardedStep([&] { return writeEnd(); });
}

// The strip loop of a read under way; on failure it ends the source's read itself.
QNStatus QNIImageWriter::writeStrips(const QNIScene& scene, const QNIPixel& pixel) {
    QNIImageStage* source = m_source.get();
    // Ends only the read; the caller then removes the output through writeCleanup.
    auto fail = [source](QNStatus status) {
        source->readEnd();
        return status;
    };
    // Reused from strip to strip; it grows only for a strip larger than all before.
    std::unique_ptr<QNIReusableBSQBuffer> buffer(qniMakeNoThrow<QNIReusableBSQBuffer>(pixel));
    if (!buffer) return fail(QN_STS_MEMORY_ALLOCATION_FAILED);
    // Without a background pixel the reused buffer is cleared for each strip, so pixels the source
    // leaves unset are 0 and not remains of the strip before.
    const bool zeroStrips = source->getBackgroundPixel() == nullptr;
    const uint32_t numStrips = source->getNumStrips();
    for (uint32_t i = 0; i < numStrips; ++i) {
        const QNIScene stripScene = source->getStripScene(i);
        const uint32_t cols = stripScene.getNumCols();
        const uint32_t rows = stripScene.getNumRows();
        // Widened before multiplying: 70000 by 70000 is 4900000000, which would wrap to 605032704
        // in 32 bits.
        if (!buffer->safeResize(uint64_t(cols) * rows)) {
            return fail(QN_STS_MEMORY_ALLOCATION_FAILED);
        }
        if (zeroStrips) buffer->memset(0);
        QNISceneBuffer strip;
        // Set up after the resize, which may move the data, and with this strip's own columns and
        // rows.
        if (strip.initialize(pixel, cols, rows, buffer->getData(), 0) != QN_STS_SUCCESS) {
            return fail(QN_STS_MEMORY_ALLOCATION_FAILED);
        }
        QNStatus status = source->readStrip(strip, stripScene);
        if (status == QN_STS_SUCCESS)
            status = qnUtilGuarded([&] { return writeStrip(strip, stripScene); }, QN_STS_FAILURE);
        if (status == QN_STS_SUCCESS) status = checkDelegates(scene, &stripScene, false);
        if (status != QN_STS_SUCCESS) return fail(status);
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
