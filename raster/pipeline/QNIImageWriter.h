#pragma once

#include <cstdint>
#include <string>

#include "QNIImageStage.h"
#include "QNIProgressDelegate.h"
#include "QNUtilGuard.h"
#include "RC.h"

namespace Quenlo {

class QNIInterruptDelegate;
class QNIProgressDelegate;
class QNISceneBuffer;

// The consumer at the end of a pipeline: write(scene) pulls the scene from the source stage
// strip by strip and hands each strip to writeStrip, reporting to the writer's own delegates and
// cleaning up after a failure. Format writers supply writeBegin, writeStrip, writeEnd and
// deleteOutput. A plain object owned by its creator; it holds a reference to its source.
class QNIImageWriter {
public:
    QNIImageWriter();
    virtual ~QNIImageWriter();
    QNIImageWriter(const QNIImageWriter&) = delete;
    QNIImageWriter& operator=(const QNIImageWriter&) = delete;

    virtual QNStatus write(const QNIScene& scene);
    virtual QNStatus writeBegin(const QNIScene& scene) = 0;
    virtual QNStatus writeStrip(QNISceneBuffer& stripBuffer, const QNIScene& stripScene) = 0;
    virtual QNStatus writeEnd() = 0;
    // Removes what a failed write produced.
    virtual QNStatus deleteOutput() = 0;
    // The strip height a new writer takes: the source's.
    virtual uint32_t getDefaultStripHeight() const;
    virtual int64_t getEncodingCost(const QNIScene& scene) const;
    virtual QNStatus setEncodingApplication(const char* name, const char* version,
                                            const char* comment);
    // After a successful write: what the caller should be told about the output although it
    // was written (a size target the file could not meet); empty when nothing.
    virtual std::string getNotice() const { return std::string(); }

    // 7 for a null source.
    QNStatus init(QNIImageStage* source);
    QNIImageStage* getSourceImageStage() const { return m_source.get(); }

    // The writer's own delegates; the source's are left alone.
    void setProgressDelegate(QNIProgressDelegate* delegate) { m_progressDelegate = delegate; }
    QNIProgressDelegate* getProgressDelegate() const { return m_progressDelegate; }
    void setInterruptDelegate(QNIInterruptDelegate* delegate) { m_interruptDelegate = delegate; }
    QNIInterruptDelegate* getInterruptDelegate() const { return m_interruptDelegate; }

    uint32_t getStripHeight() const { return m_stripHeight; }
    // Sets the writer's strip height and the source's.
    QNStatus setStripHeight(uint32_t rows);

protected:
    // writeEnd and deleteOutput (their statuses ignored), then the given status.
    QNStatus writeCleanup(QNStatus status);
    // Polls the interrupt delegate, then reports the strip's offset in the scene, or 1 when
    // done, else 0; for writers that run their own loops. A fraction below one the source
    // reported ahead of its strips is not reported again, so progress never goes back.
    QNStatus checkDelegates(const QNIScene& scene, const QNIScene* stripScene, bool done);
    // Runs one of the writer's steps under the guard a stage's steps run under, so that an
    // exception becomes a status. A step that returns a failure has cleaned up after itself;
    // after one that threw, writeCleanup removes what it may have made.
    template <typename Step>
    QNStatus guardedStep(Step&& step) {
        bool returned = false;
        const QNStatus status = qnUtilGuarded(
            [&] {
                const QNStatus result = step();
                returned = true;
                return result;
            },
            QN_STS_FAILURE);
        return returned ? status : writeCleanup(status);
    }

private:
    // The source's reports of work ahead of its strips, passed on as far as they go forward.
    class ReadAhead : public QNIProgressDelegate {
    public:
        explicit ReadAhead(QNIImageWriter& writer) : m_writer(writer) {}
        QNStatus setProgressStatus(float fraction) override;

    private:
        QNIImageWriter& m_writer;
    };

    QNStatus writeStrips(const QNIScene& scene, const QNIPixel& pixel);
    QNStatus report(float fraction);

    RC<QNIImageStage> m_source;
    uint32_t m_stripHeight = 0;
    QNIProgressDelegate* m_progressDelegate = nullptr;
    QNIInterruptDelegate* m_interruptDelegate = nullptr;
    ReadAhead m_readAhead{*this};
    // The furthest fraction reported in the write under way.
    float m_reported = -1;
};

}  // namespace Quenlo
