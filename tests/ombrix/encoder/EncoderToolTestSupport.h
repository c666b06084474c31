/*
 * Gives the tool tests a round trip in memory. encode initializes the tool on a stage, applies the
 * test's settings and then either writes a real file into a growing stream or sends the planes to
 * a RecordingPacketWriter. decodeFile takes the bytes of a real file back to samples, and
 * samplesOf lays out the expected ones in the same row-major order, so the two can be compared
 * index by index. Failures travel as a status, which callers must check before they use the other
 * results.
 */
#pragma once

// Encoding through the tool into memory and decoding the result, shared by the tool tests.

#include <functional>
#include <memory>
#include <vector>

#include "../reader/locks/LockTestSupport.h"
#include "EncoderTestSupport.h"
#include "QG3EncoderTool.h"
#include "QG3FilePacketWriter.h"
#include "QG3FileSimpleContainer.h"
#include "QG3FileSimpleDecoderTool.h"
#include "QG3FileSimpleImageSource.h"
#include "QG3FileSimplePlaneSource.h"
#include "QG3ImageInfo.h"
#include "QG3MetadataAdderDelegate.h"
#include "QG3MetadataDesc.h"
#include "QG3Status.h"
#include "QG3SubblockData.h"
#include "QNIInterruptDelegate.h"
#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"
#include "QNISample.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"

namespace Quenlo::test {

// A file packet writer whose plane writer records the planes instead of storing them.
class RecordingPacketWriter : public QG3FilePacketWriter {
public:
    // Keeps a reference to the caller's list, which therefore has to outlive this writer and any
    // plane writer it makes.
    RecordingPacketWriter(QNIOStreamInf& stream, std::vector<RecordingPlaneWriter::Call>& calls)
        : QG3FilePacketWriter(stream, QG3Version::getQG4Version(), true), m_calls(calls) {}
    // Ignores the requested order, style and lock: what is recorded is the sequence of calls, not
    // a layout.
    QG3PlaneWriter* createPlaneWriter(QG3PlanesetOrder, QG3PlanesetStyle, bool, uint8_t,
                                      QNLock*) override {
        auto* writer = new Writer(m_calls);
        return writer;
    }

private:
    class Writer : public RecordingPlaneWriter {
    public:
        explicit Writer(std::vector<Call>& out) : m_out(out) {}
        // The calls reach the caller's list only here, so the list stays untouched until the plane
        // writer is destroyed. The assignment replaces the list and doesn't append to it.
        ~Writer() override { m_out = calls; }
        QNStatus writeBegin() override { return QN_STS_SUCCESS; }

    private:
        std::vector<Call>& m_out;
    };
    std::vector<RecordingPlaneWriter::Call>& m_calls;
};

class StopAfter : public QNIInterruptDelegate {
public:
    explicit StopAfter(int n) : m_n(n) {}
    // Counts down on each poll and then stays interrupted. With 3 the counter goes 2, 1, 0 with
    // success, and from -1 on it reports the interrupt.
    QNStatus getInterruptStatus() override { return --m_n < 0 ? QN_STS_QG3_INTERRUPT : 0; }

private:
    int m_n;
};

using Settings = std::function<void(QG3EncoderTool&)>;

// The outcome of one encode. The calls are filled only by a recording run, and info stays null
// when the tool could not be initialized.
struct Encoded {
    QNStatus status = 0;
    std::vector<uint8_t> bytes;
    std::vector<RecordingPlaneWriter::Call> calls;
    std::unique_ptr<QG3ImageInfo> info;
};

inline Encoded encode(QNIImageStage* stage, const Settings& settings, int threads, bool record,
                      const QuantizationInfo* q = nullptr,
                      QNIInterruptDelegate* interrupt = nullptr) {
    Encoded out;
    QG3EncoderTool tool;
    out.status = tool.initialize(stage, q, nullptr, interrupt, threads);
    // Settings can't be applied to a tool that failed to initialize, so the caller gets the status
    // alone.
    if (out.status != 0) return out;
    tool.setWriteQG4(true);
    // An empty function means default settings; calling it would throw.
    if (settings) settings(tool);
    QNIODynamicMemStream stream;
    stream.initialize(4096, 2.0f);
    stream.open();
    if (record) {
        RecordingPacketWriter writer(stream, out.calls);
        // The caller of this overload begins the packet writer itself, and a failure there skips
        // the encode.
        out.status = writer.writeBegin();
        if (out.status == 0) out.status = tool.execute(writer);
    } else {
        out.status = tool.execute(stream, true);
    }
    // Copied out because the stream and the tool end with this function. This also happens after a
    // failed execute, so bytes may then hold an unfinished file.
    out.bytes.assign(stream.getBuffer(), stream.getBuffer() + stream.getLength());
    out.info = std::make_unique<QG3ImageInfo>(*tool.getNewImageInfo());
    return out;
}

// The cast cuts off fractions, so this suits integer stages; the float test calls sample directly.
inline std::vector<int32_t> samplesOf(NoiseStage& stage, uint16_t band) {
    std::vector<int32_t> v(size_t(stage.getWidth()) * stage.getHeight());
    for (uint32_t y = 0; y < stage.getHeight(); ++y) {
        for (uint32_t x = 0; x < stage.getWidth(); ++x) {
            v[size_t(y) * stage.getWidth() + x] = int32_t(stage.sample(x, y, band));
        }
    }
    return v;
}

// Takes over the count that create hands to its caller and gives it back on any way out of the
// test, a failed ASSERT included. Use one StageRef per created stage, as a copy would release the
// same count again.
struct StageRef {
    NoiseStage* stage;
    explicit StageRef(NoiseStage* s) : stage(s) {}
    ~StageRef() { stage->release(); }
};

// Opens a file in memory with the container and decodes every sample at full resolution.
inline QNStatus decodeFile(std::vector<uint8_t> bytes, std::vector<std::vector<double>>& out) {
    // The stream reads from the by-value parameter, which lives as long as the function. Each
    // object below is built on the one before it and is destroyed in reverse order.
    QNIOMemStream stream;
    stream.initialize(bytes.data(), bytes.size());
    stream.open();
    QG3FileSimpleContainer container(stream, true);
    if (QNStatus s = container.initialize()) return s;
    QG3FileSimpleImageSource image(container, 0);
    if (QNStatus s = image.initialize()) return s;
    QG3FileSimplePlaneSource planes(image, QG3_MEMORY_MODEL_DEFAULT);
    if (QNStatus s = planes.initialize()) return s;
    // From here on there is no early return: errors are carried in status so that the release at
    // the end is always reached.
    QG3FileSimpleDecoderTool* tool = QG3FileSimpleDecoderTool::create();
    QNStatus status = tool->initialize(planes, 2);
    if (status == 0) {
        const QNIPixel& pixel = tool->getPixelProps();
        const uint32_t w = tool->getWidth(), h = tool->getHeight();
        QNISceneBuffer buffer(pixel, w, h);
        const QNIScene scene(0, 0, w, h, 1.0);
        status = tool->setStripHeight(16);
        if (status == 0) status = tool->readBegin(pixel, scene);
        for (uint32_t i = 0; status == 0 && i < tool->getNumStrips(); ++i) {
            const QNIScene strip = tool->getStripScene(i);
            // A window onto the strip's rows of the full buffer, so each strip lands in its final
            // place. With strips of 16 rows, the third one starts at row 32.
            QNISceneBuffer window(buffer, 0, uint32_t(strip.getUpperLeftRow()), w,
                                  strip.getNumRows());
            status = tool->readStrip(window, strip);
        }
        // Called after a failed strip too, but its status counts only when nothing failed earlier.
        const QNStatus end = tool->readEnd();
        if (status == 0) status = end;
        out.assign(pixel.getNumBands(), std::vector<double>(size_t(w) * h));
        for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
            QNISample sample = pixel.getSample(b);
            for (uint32_t y = 0; y < h; ++y) {
                for (uint32_t x = 0; x < w; ++x) {
                    // Points a sample of the band's own type at the stored value, so that any data
                    // type can be read as a double.
                    sample.setValueAddr(buffer.getSample(x, y, b));
                    out[b][size_t(y) * w + x] = sample.getValueAsDouble();
                }
            }
        }
    }
    tool->release();
    return status;
}

}  // namespace Quenlo::test
