/*
 * Runs a synthetic reader, a transparent filter and an inverting filter into a writer that checks
 * the pixels. The writer pulls strips from the last stage, and each filter asks the stage before
 * it, so data, status codes and delegate polls cross the whole chain. Because the reader's samples
 * can be computed from their position, the writer can verify any scene without a reference image.
 * Other tests cover the delegates, interruption and the reference counting that keeps the chain
 * alive.
 */
#include <gtest/gtest.h>

#include "PipelineTestSupport.h"
#include "QNICoreStatus.h"
#include "QNIImageFilter.h"
#include "QNIImageWriter.h"
#include "RC.h"

namespace chaintest {

using namespace Quenlo;
using namespace Quenlo::test;

namespace {

// Counts its destruction; transparent.
class CountedFilter : public QNIImageFilter {
public:
    explicit CountedFilter(int* destroyed) : m_destroyed(destroyed) {}
    ~CountedFilter() override { ++*m_destroyed; }

private:
    // Points to a counter owned by the test, which must outlive the filter because the destructor
    // writes to it.
    int* m_destroyed;
};

// Changes pixels: reads each strip of its previous stage into a buffer of its own and delivers
// every sample subtracted from the largest value of its data type.
class InvertFilter : public CountedFilter {
public:
    using CountedFilter::CountedFilter;

protected:
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& strip) override {
        // The private buffer has the same pixel layout and the strip's exact size, so one set of
        // column, row and band indices addresses both buffers.
        QNISceneBuffer source(buffer.getPixelProps(), strip.getNumCols(), strip.getNumRows());
        const QNStatus status = getPreviousStage()->readStrip(source, strip);
        // Passing the status on unchanged lets an error or interrupt from an earlier stage reach
        // the writer.
        if (status != QN_STS_SUCCESS) return status;
        for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
            // The sample size is looked up for each band; two bytes select the 16-bit path,
            // anything else is handled as 8-bit.
            const bool wide = buffer.getPixelProps().getSample(b).getNumBytes() == 2;
            for (uint32_t r = 0; r < strip.getNumRows(); ++r) {
                for (uint32_t c = 0; c < strip.getNumCols(); ++c) {
                    if (wide) {
                        *static_cast<uint16_t*>(buffer.getSample(c, r, b)) =
                            65535 - *static_cast<uint16_t*>(source.getSample(c, r, b));
                    } else {
                        *static_cast<uint8_t*>(buffer.getSample(c, r, b)) =
                            255 - *static_cast<uint8_t*>(source.getSample(c, r, b));
                    }
                }
            }
        }
        return QN_STS_SUCCESS;
    }
};

// Checks every strip against the inverted pattern.
class CheckingWriter : public QNIImageWriter {
public:
    QNStatus writeBegin(const QNIScene&) override { return QN_STS_SUCCESS; }
    QNStatus writeStrip(QNISceneBuffer& buffer, const QNIScene& strip) override {
        for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
            const QNIDataType type = buffer.getPixelProps().getSample(b).getDataType();
            const double top = type == QNIDataType::UINT16 ? 65535 : 255;
            for (uint32_t r = 0; r < strip.getNumRows(); ++r) {
                for (uint32_t c = 0; c < strip.getNumCols(); ++c) {
                    // A copy of the sample description is pointed at each pixel in turn, so the
                    // buffer's own description keeps its address.
                    QNISample sample = buffer.getPixelProps().getSample(b);
                    sample.setValueAddr(buffer.getSample(c, r, b));
                    // Pattern positions are absolute image coordinates, hence the strip's upper
                    // left corner is added to the indices within the buffer. With 8-bit data a
                    // source sample of 10 must arrive as 245.
                    const double expected = top - QNISyntheticImageReader::getSampleValue(
                                                      type, strip.getUpperLeftCol() + c,
                                                      strip.getUpperLeftRow() + r, b);
                    if (sample.getValueAsDouble() != expected) ++mismatches;
                }
            }
        }
        // Counting rows exposes skipped strips, which would otherwise pass with zero mismatches.
        rows += strip.getNumRows();
        return QN_STS_SUCCESS;
    }
    QNStatus writeEnd() override { return QN_STS_SUCCESS; }
    QNStatus deleteOutput() override { return QN_STS_SUCCESS; }
    uint64_t mismatches = 0;
    uint32_t rows = 0;
};

// Reader, a plain filter and a pixel filter.
struct Chain {
    Chain(QNIDataType type, uint16_t bands) {
        reader = makeReader(61, 47, bands == 4 ? QNIColorSpace::RGBA : QNIColorSpace::RGB, bands,
                            type, true, &destroyed);
        stage = reader;
        reader->release();
        push(new CountedFilter(&destroyed));
        push(new InvertFilter(&destroyed));
    }
    void push(QNIImageFilter* filter) {
        // The filter must be attached before stage is reassigned, or it would be given itself as
        // its previous stage. It keeps its own reference to that stage, so the assignment can drop
        // the old one, and the release then gives up the creation reference.
        filter->init(stage.get());
        stage = filter;
        filter->release();
    }
    // Declared before stage on purpose: members are destroyed in reverse order, so the counter
    // still exists while the stages add to it.
    int destroyed = 0;
    TestReader* reader;  // owned through the chain
    RC<QNIImageStage> stage;
};

}  // namespace

TEST(Chain, AnySceneAtAnyStripHeight) {
    // The last scene has fractional edges: columns 2 to 32 and rows 4 to 23, so 20 rows are
    // expected. A strip height of 100 exceeds the 47-row image and gives a single strip.
    const QNIScene scenes[] = {QNIScene(0, 0, 61, 47, 1), QNIScene(5, 7, 13, 29, 1),
                               QNIScene(60, 46, 1, 1, 1), QNIScene(2.4, 3.6, 30.2, 20.7, 1)};
    for (QNIDataType type : {QNIDataType::UINT8, QNIDataType::UINT16}) {
        for (uint32_t stripHeight : {1u, 3u, 16u, 100u}) {
            for (const QNIScene& scene : scenes) {
                Chain chain(type, 4);
                // Declared after the chain so that it is destroyed first; it holds a reference to
                // the stages, whose destructors write to the chain's counter.
                CheckingWriter writer;
                ASSERT_EQ(writer.init(chain.stage.get()), QN_STS_SUCCESS);
                ASSERT_EQ(writer.setStripHeight(stripHeight), QN_STS_SUCCESS);
                ASSERT_EQ(writer.write(scene), QN_STS_SUCCESS);
                EXPECT_EQ(writer.mismatches, 0u) << stripHeight << " " << scene.getX();
                EXPECT_EQ(writer.rows, scene.getNumRows());
                EXPECT_EQ(chain.reader->getStripHeight(), stripHeight);
            }
        }
    }
}

TEST(Chain, EveryStagePollsTheReadersDelegates) {
    Chain chain(QNIDataType::UINT8, 3);
    RecordingProgress readerProgress;
    CountingInterrupt readerInterrupt;
    chain.stage->setProgressDelegate(&readerProgress);
    chain.stage->setInterruptDelegate(&readerInterrupt);
    CheckingWriter writer;
    RecordingProgress writerProgress;
    writer.setProgressDelegate(&writerProgress);
    writer.init(chain.stage.get());
    ASSERT_EQ(writer.write(QNIScene(0, 0, 61, 40, 1)), QN_STS_SUCCESS);
    // The fractions are finished rows over 40: strips of 16 give 16 / 40 = 0.4 and 32 / 40 = 0.8,
    // and the shorter last strip completes the image.
    EXPECT_EQ(writerProgress.values, (std::vector<float>{0.0f, 0.0f, 0.4f, 0.8f, 1.0f}));
    std::vector<float> thrice;
    // The reader and both filters report to the same delegate, so each value arrives three times
    // in a row, and five steps make 15 interrupt polls.
    for (float f : {0.0f, 0.0f, 0.4f, 0.8f, 1.0f}) thrice.insert(thrice.end(), 3, f);
    EXPECT_EQ(readerProgress.values, thrice);
    EXPECT_EQ(readerInterrupt.calls, 15u);
}

TEST(Chain, InterruptThroughTheChainEndsEveryStage) {
    Chain chain(QNIDataType::UINT8, 3);
    CountingInterrupt interrupt;
    interrupt.failAt = 6;  // three polls a step: the reader's after its second strip
    interrupt.status = QN_STS_APPLICATION_INTERRUPT;
    chain.stage->setInterruptDelegate(&interrupt);
    CheckingWriter writer;
    writer.init(chain.stage.get());
    EXPECT_EQ(writer.write(QNIScene(0, 0, 61, 40, 1)), QN_STS_APPLICATION_INTERRUPT);
    // The reader is still ended after the interrupt, and no third strip is read.
    EXPECT_EQ(chain.reader->log, (std::vector<std::string>{"begin", "strip", "strip", "end"}));
    // Walks from the last filter back to the reader, which has no previous stage; a strip count of
    // 0 shows that each one has left its reading state.
    for (QNIImageStage* s = chain.stage.get(); s != nullptr; s = s->getPreviousStage()) {
        EXPECT_EQ(s->getNumStrips(), 0u);
    }
}

TEST(Chain, ReleasingTheLastStageFreesTheChain) {
    auto* chain = new Chain(QNIDataType::UINT8, 3);
    // The counter lives inside the chain object, so that object is deleted last, after the stages
    // have gone.
    int& destroyed = chain->destroyed;
    auto* writer = new CheckingWriter();
    writer->init(chain->stage.get());
    chain->stage.reset();
    EXPECT_EQ(destroyed, 0);  // the writer still holds the chain
    ASSERT_EQ(writer->write(QNIScene(0, 0, 10, 10, 1)), QN_STS_SUCCESS);
    delete writer;
    // Two filters and the reader, freed in a cascade once the writer drops the last outside
    // reference.
    EXPECT_EQ(destroyed, 3);
    delete chain;
}

}  // namespace chaintest
