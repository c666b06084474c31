/*
 * Runs image writers against a synthetic reader and checks the protocol between them. write()
 * calls writeBegin, reports the start, begins a read on the source, passes its strips one by one
 * to writeStrip and closes both sides; on most failures it also removes the output. The logs of a
 * recording writer and of the reader show how far each side got. The later tests use a writer of
 * raw bytes to check real files, world files and caller-owned streams.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "PipelineTestSupport.h"
#include "QNFileSpec.h"
#include "QNICoreStatus.h"
#include "QNIGeoCoord.h"
#include "QNIGeoFileImageWriter.h"
#include "QNIImageWriter.h"
#include "QNINullImageWriter.h"
#include "QNIODynamicMemStream.h"
#include "QNIOStreamInf.h"
#include "QNUtilException.h"
#include "QNUtilStatusData.h"
#include "RC.h"

namespace imagewritertest {

using namespace Quenlo;
using namespace Quenlo::test;

namespace {

// Logs every call of the write protocol, with optional failures and exceptions.
class RecordingWriter : public QNIImageWriter {
public:
    enum Throw { None, Begin, Strip, End };
    // The entry is logged before the throw, so a call that throws still shows in the log.
    QNStatus writeBegin(const QNIScene&) override {
        log.push_back("writeBegin");
        if (throwIn == Begin) throw std::runtime_error("writeBegin");
        return beginStatus;
    }
    QNStatus writeStrip(QNISceneBuffer& buffer, const QNIScene& strip) override {
        log.push_back("writeStrip " + std::to_string(strip.getNumRows()));
        if (throwIn == Strip) throw std::bad_alloc();
        // The sample is copied now because the buffer is used again for the next strip.
        firstSamples.push_back(*static_cast<uint8_t*>(buffer.getSample(1, 0, 0)));
        return QN_STS_SUCCESS;
    }
    // After a throw the write calls writeEnd again as clean-up, and ends lets that second call
    // return normally. It counts only when throwIn is End, since the left operand is tested first.
    QNStatus writeEnd() override {
        log.push_back("writeEnd");
        // Thrown only by the first writeEnd, so the clean-up after it runs.
        if (throwIn == End && ++ends == 1) throw QNUtilException(endStatus);
        return endStatus;
    }
    QNStatus deleteOutput() override {
        log.push_back("deleteOutput");
        return QN_STS_SUCCESS;
    }
    std::vector<std::string> log;
    std::vector<uint8_t> firstSamples;  // sample (1, 0) of band 0 of each strip
    QNStatus beginStatus = QN_STS_SUCCESS;
    QNStatus endStatus = QN_STS_SUCCESS;
    Throw throwIn = None;
    int ends = 0;
};

// A reader that decodes only its first strip, leaving later strip buffers as they come.
class FirstStripReader : public TestReader {
protected:
    // strips stops being empty with the first call, which keeps later calls from writing the
    // pattern.
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& strip) override {
        if (strips.empty()) TestReader::decodeStrip(buffer, strip);
        strips.push_back(strip);
        return QN_STS_SUCCESS;
    }
};

// The delegates sit on the writer, not on the reader. The default 40 rows at a strip height of 16
// make strips of 16, 16 and 8.
struct WriteSetup {
    explicit WriteSetup(double rows = 40) : scene(0, 0, 10, rows, 1) {
        reader = makeReader(10, 100, QNIColorSpace::RGB, 3, QNIDataType::UINT8);
        reader->release();
        writer.init(reader.get());
        writer.setProgressDelegate(&progress);
        writer.setInterruptDelegate(&interrupt);
    }
    RC<TestReader> reader;
    RecordingWriter writer;
    RecordingProgress progress;
    CountingInterrupt interrupt;
    QNIScene scene;
};

using Log = std::vector<std::string>;

}  // namespace

TEST(ImageWriter, WritesStripByStrip) {
    WriteSetup s;
    EXPECT_EQ(s.writer.getStripHeight(), 16u);
    ASSERT_EQ(s.writer.write(s.scene), QN_STS_SUCCESS);
    EXPECT_EQ(s.writer.log,
              (Log{"writeBegin", "writeStrip 16", "writeStrip 16", "writeStrip 8", "writeEnd"}));
    // The same sequence as a plain read: 0 at the start, after each strip the share of rows above
    // it (0, 16 and 32 of 40), then 1.
    EXPECT_EQ(s.progress.values, (std::vector<float>{0.0f, 0.0f, 0.4f, 0.8f, 1.0f}));
    EXPECT_EQ(s.interrupt.calls, 5u);
    EXPECT_EQ(s.reader->log, (Log{"begin", "strip", "strip", "strip", "end"}));
    EXPECT_EQ(s.reader->getProgressDelegate(), nullptr);  // the writer's delegates are its own
}

TEST(ImageWriter, SceneWithoutRows) {
    WriteSetup s(0);
    ASSERT_EQ(s.writer.write(s.scene), QN_STS_SUCCESS);
    // Without strips both sides still get their begin and end.
    EXPECT_EQ(s.writer.log, (Log{"writeBegin", "writeEnd"}));
    EXPECT_EQ(s.progress.values, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(s.reader->log, (Log{"begin", "end"}));
}

// Breaks one step of a write at a time. Once writeBegin has succeeded or thrown, a failure leads
// to writeEnd and then deleteOutput, so the output is closed before it is removed. A writeBegin
// that returns a failure gets no further call.
TEST(ImageWriter, FailuresAndTheirCleanUp) {
    enum Fault {
        WriteBegin,
        StartProgress,
        ReadBegin,
        Strip,
        Interrupt,
        ReadEnd,
        WriteEnd,
        WriteBeginThrows,
        WriteStripThrows,
        WriteEndThrows
    };
    struct Case {
        Fault fault;
        QNStatus expected;
        Log writerLog;
        Log readerLog;
    };
    // Injected at the step that fails and expected back unchanged from write().
    const QNStatus fail = 50304;
    // What the writer did before it removed its output, and what the reader read.
    const Log noStrip = {"writeBegin", "writeEnd", "deleteOutput"};
    const Log oneStrip = {"writeBegin", "writeStrip 16", "writeEnd", "deleteOutput"};
    const Log allStrips = {"writeBegin",   "writeStrip 16", "writeStrip 16",
                           "writeStrip 8", "writeEnd",      "deleteOutput"};
    const Log readOne = {"begin", "strip", "end"};
    const Log readAll = {"begin", "strip", "strip", "strip", "end"};
    // The logs show where a write stopped. When strip 1 fails to decode, the reader has logged two
    // strips and the writer one; an interrupt after strip 0 leaves one on both sides. A failing
    // readBegin logs no end, as the reader drops that read itself.
    const Case cases[] = {
        {WriteBegin, fail, {"writeBegin"}, {}},
        {StartProgress, fail, noStrip, {}},
        {ReadBegin, fail, noStrip, {"begin"}},
        {Strip, fail, oneStrip, {"begin", "strip", "strip", "end"}},
        {Interrupt, QN_STS_APPLICATION_INTERRUPT, oneStrip, readOne},
        {ReadEnd, fail, allStrips, readAll},
        // A failing writeEnd cleans up after itself.
        {WriteEnd,
         fail,
         {"writeBegin", "writeStrip 16", "writeStrip 16", "writeStrip 8", "writeEnd"},
         readAll},
        // A writer's exception becomes a status, and what the writer made is removed.
        {WriteBeginThrows, QN_STS_FAILURE, noStrip, {}},
        {WriteStripThrows, QN_STS_OUT_OF_MEMORY, oneStrip, readOne},
        {WriteEndThrows,
         fail,
         {"writeBegin", "writeStrip 16", "writeStrip 16", "writeStrip 8", "writeEnd", "writeEnd",
          "deleteOutput"},
         readAll},
    };
    for (const Case& c : cases) {
        WriteSetup s;
        switch (c.fault) {
            case WriteBegin:
                s.writer.beginStatus = fail;
                break;
            case StartProgress:
                // Call 0 is the report made before the source is asked to begin, hence the empty
                // reader log.
                s.progress.failAt = 0;
                s.progress.status = fail;
                break;
            case ReadBegin:
                s.reader->beginStatus = fail;
                break;
            case Strip:
                s.reader->failStrip = 1;
                s.reader->stripStatus = fail;
                break;
            case Interrupt:
                s.interrupt.failAt = 1;  // after the first strip
                s.interrupt.status = QN_STS_APPLICATION_INTERRUPT;
                break;
            case ReadEnd:
                // By now the strips have been written, yet the output is still removed because the
                // source did not end well.
                s.reader->endStatus = fail;
                break;
            case WriteEnd:
                s.writer.endStatus = fail;
                break;
            case WriteBeginThrows:
                s.writer.throwIn = RecordingWriter::Begin;
                break;
            case WriteStripThrows:
                s.writer.throwIn = RecordingWriter::Strip;
                break;
            case WriteEndThrows:
                s.writer.throwIn = RecordingWriter::End;
                // writeEnd throws this status once and returns it from the clean-up call, which
                // does not stop deleteOutput.
                s.writer.endStatus = fail;
                break;
        }
        EXPECT_EQ(s.writer.write(s.scene), c.expected) << c.fault;
        EXPECT_EQ(s.writer.log, c.writerLog) << c.fault;
        EXPECT_EQ(s.reader->log, c.readerLog) << c.fault;
        EXPECT_EQ(s.reader->getNumStrips(), 0u) << c.fault;  // no read left under way
    }
}

TEST(ImageWriter, FailingStripNamesTheSource) {
    WriteSetup s;
    s.reader->failStrip = 0;
    s.reader->stripStatus = QN_STS_ERROR_READING_FILE;
    // Entries left by earlier calls have to go first, or the one popped below might not belong to
    // this write.
    QNUtilStatusData::clear();
    EXPECT_EQ(s.writer.write(s.scene), QN_STS_ERROR_READING_FILE);
    QNStatus code = 0;
    const char* context = nullptr;
    // popBegin takes the status entry and comes before popContext, which then gives the name of
    // the source that failed.
    ASSERT_EQ(QNUtilStatusData::popBegin(code), QN_STS_SUCCESS);
    EXPECT_EQ(code, QN_STS_ERROR_READING_FILE);
    ASSERT_EQ(QNUtilStatusData::popContext(context), QN_STS_SUCCESS);
    EXPECT_STREQ(context, "synthetic image");
}

TEST(ImageWriter, StripHeightReachesTheSource) {
    WriteSetup s;
    // The height goes to the source at once and again in write(), so the 5 set directly on the
    // source in between is overridden and 40 rows come as 32 and 8.
    ASSERT_EQ(s.writer.setStripHeight(32), QN_STS_SUCCESS);
    EXPECT_EQ(s.reader->getStripHeight(), 32u);
    s.reader->setStripHeight(5);
    ASSERT_EQ(s.writer.write(s.scene), QN_STS_SUCCESS);
    EXPECT_EQ(s.reader->getStripHeight(), 32u);
    EXPECT_EQ(s.writer.log, (Log{"writeBegin", "writeStrip 32", "writeStrip 8", "writeEnd"}));

    RecordingWriter unset;
    EXPECT_EQ(unset.init(nullptr), QN_STS_NULL_POINTER);
    EXPECT_EQ(unset.getSourceImageStage(), nullptr);
}

TEST(ImageWriter, StripBuffersAreZeroedUnlessTheSourceHasABackground) {
    // 40 rows make three strips, and the reader fills just the first. Without a background the
    // buffer is zeroed and the samples are 1, 0, 0; with one it keeps its contents, so the first
    // strip's sample shows again: 1, 1, 1.
    for (bool background : {false, true}) {
        RC<FirstStripReader> reader;
        reader = new FirstStripReader();
        reader->release();
        reader->initialize(10, 40, QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8));
        if (background) {
            QNIPixel pixel(reader->getPixelProps());
            reader->overrideBackgroundPixel(&pixel);
        }
        RecordingWriter writer;
        writer.init(reader.get());
        ASSERT_EQ(writer.write(QNIScene(0, 0, 10, 40, 1)), QN_STS_SUCCESS);
        // Sample (1, 0) of the first strip holds 1; later strips keep it only when not zeroed.
        EXPECT_EQ(writer.firstSamples, (std::vector<uint8_t>{1, uint8_t(background), background}));
    }
}

TEST(NullImageWriter, CountsWhatItPulls) {
    RC<TestReader> reader;
    reader = makeReader(33, 70, QNIColorSpace::RGBA, 4, QNIDataType::UINT16);
    reader->release();
    QNINullImageWriter* writer = QNINullImageWriter::create();
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(writer->initialize(reader.get()), QN_STS_SUCCESS);
    writer->setStripHeight(7);
    ASSERT_EQ(writer->write(QNIScene(0, 0, 33, 70, 1)), QN_STS_SUCCESS);
    // 70 rows at height 7 are 10 strips. Pixels are counted once, not per band: 33 * 70 = 2310
    // despite the four bands.
    EXPECT_EQ(writer->getNumStripsWritten(), 10u);
    EXPECT_EQ(writer->getNumPixelsWritten(), 33u * 70u);
    delete writer;
}

namespace {

// Writes each strip's band-sequential bytes through the geo file writer's stream.
class ByteWriter : public QNIGeoFileImageWriter {
public:
    explicit ByteWriter(bool streamCapable = true) : QNIGeoFileImageWriter(streamCapable) {}
    QNStatus writeStrip(QNISceneBuffer& buffer, const QNIScene& strip) override {
        QNIOStreamInf* stream = getStream();
        if (stream == nullptr) return QN_STS_OUTPUT_TARGET_NOT_SPECIFIED;
        // Assumes one byte per sample and rows packed to the strip's width, as with the 8-bit
        // images used here. A strip of 10 by 16 gives 160 bytes per band.
        const uint32_t bytes = strip.getNumCols() * strip.getNumRows();
        for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
            if (stream->write(buffer.getBandData(b), bytes) != bytes) return stream->getLastError();
        }
        return QN_STS_SUCCESS;
    }
};

// A directory of its own for each test.
struct TempDir {
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qnh8-XXXXXX").string();
        // mkdtemp replaces the X characters in pattern itself, so pattern holds the real name
        // afterwards; path stays empty if it fails.
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempDir() {
        // The error_code form keeps a failed removal from being thrown out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const char* name) const { return path + "/" + name; }
    std::string path;
};

struct FileSetup {
    FileSetup() {
        reader = makeReader(10, 40, QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8);
        reader->release();
        // The origin is (100, 200); a column adds 2 to x and a row takes 2 from y.
        reader->overrideGeoCoord(QNIGeoCoord(100, 200, 2, -2, 0, 0, nullptr));
        writer.init(reader.get());
    }
    RC<TestReader> reader;
    ByteWriter writer;
    TempDir dir;
};

}  // namespace

TEST(GeoFileImageWriter, WritesTheFileAndItsWorldFile) {
    FileSetup s;
    const std::string out = s.dir.file("out.tif");
    ASSERT_EQ(s.writer.setOutputFileSpec(out.c_str()), QN_STS_SUCCESS);
    s.writer.setWriteWorldFile(true);
    ASSERT_EQ(s.writer.write(QNIScene(2, 4, 8, 30, 1)), QN_STS_SUCCESS);
    EXPECT_EQ(std::filesystem::file_size(out), 8u * 30u);
    EXPECT_EQ(s.writer.getStream(), nullptr);  // closed by writeEnd

    QNIGeoCoord geo;
    bool found = false;
    ASSERT_EQ(geo.readWorldFile(QNFileSpec(out.c_str()), true, found), QN_STS_SUCCESS);
    ASSERT_TRUE(found);
    // The scene starts at column 2, row 4, and the world file must describe the written part, not
    // the whole image: 100 + 2 * 2 = 104 and 200 - 4 * 2 = 192.
    EXPECT_EQ(geo, QNIGeoCoord(104, 192, 2, -2, 0, 0, nullptr));
}

TEST(GeoFileImageWriter, FailedWriteRemovesItsWorldFileToo) {
    FileSetup s;
    const std::string out = s.dir.file("out.tif");
    ASSERT_EQ(s.writer.setOutputFileSpec(out.c_str()), QN_STS_SUCCESS);
    s.writer.setWriteWorldFile(true);
    CountingInterrupt interrupt;
    interrupt.failAt = 1;
    interrupt.status = QN_STS_APPLICATION_INTERRUPT;
    s.writer.setInterruptDelegate(&interrupt);
    EXPECT_EQ(s.writer.write(QNIScene(0, 0, 10, 40, 1)), QN_STS_APPLICATION_INTERRUPT);
    EXPECT_FALSE(std::filesystem::exists(out));
    // The world file of a .tif output lies beside it with the ending .tfw.
    EXPECT_FALSE(std::filesystem::exists(s.dir.file("out.tfw")));
}

TEST(GeoFileImageWriter, InterruptRemovesTheOutput) {
    FileSetup s;
    const std::string out = s.dir.file("out.png");
    ASSERT_EQ(s.writer.setOutputFileSpec(out.c_str()), QN_STS_SUCCESS);
    CountingInterrupt interrupt;
    interrupt.failAt = 1;  // after the first strip
    interrupt.status = QN_STS_APPLICATION_INTERRUPT;
    s.writer.setInterruptDelegate(&interrupt);
    EXPECT_EQ(s.writer.write(QNIScene(0, 0, 10, 40, 1)), QN_STS_APPLICATION_INTERRUPT);
    EXPECT_FALSE(std::filesystem::exists(out));
    // The source's read is ended too, although two strips were left.
    EXPECT_EQ(s.reader->log, (Log{"begin", "strip", "end"}));
    ASSERT_NE(s.writer.getFileSpec(), nullptr);  // the target stays set
}

TEST(GeoFileImageWriter, OutputTargets) {
    FileSetup s;
    // Without a target, and then with a file that cannot be opened, the write fails before the
    // source's read begins, so the reader's log stays empty.
    EXPECT_EQ(s.writer.write(QNIScene(0, 0, 10, 10, 1)), QN_STS_OUTPUT_TARGET_NOT_SPECIFIED);
    const std::string missing = s.dir.file("no/such/dir/out.tif");
    ASSERT_EQ(s.writer.setOutputFileSpec(missing.c_str()), QN_STS_SUCCESS);
    EXPECT_EQ(s.writer.write(QNIScene(0, 0, 10, 10, 1)), QN_STS_ERROR_OPENING_OUTPUT_FILE);
    EXPECT_TRUE(s.reader->log.empty());

    // A caller's stream: written, left open, no world file, nothing deleted.
    QNIODynamicMemStream stream;
    ASSERT_EQ(stream.initialize(64, 2.0f), QN_STS_SUCCESS);
    ASSERT_EQ(stream.open(), QN_STS_SUCCESS);
    const std::string out = s.dir.file("kept.tif");
    ASSERT_EQ(s.writer.setOutputFileSpec(out.c_str()), QN_STS_SUCCESS);
    ASSERT_EQ(s.writer.setOutputStream(&stream), QN_STS_SUCCESS);
    // Setting a stream forgets the file spec, so kept.tif must not appear.
    EXPECT_EQ(s.writer.getFileSpec(), nullptr);
    s.writer.setWriteWorldFile(true);
    ASSERT_EQ(s.writer.write(QNIScene(0, 0, 10, 10, 1)), QN_STS_SUCCESS);
    EXPECT_TRUE(stream.isOpen());
    // 10 by 10 pixels in one band of one byte each.
    EXPECT_EQ(stream.tell(), 100);
    EXPECT_EQ(s.writer.deleteOutput(), QN_STS_SUCCESS);
    EXPECT_TRUE(stream.isOpen());
    // World files are switched on, but a stream gives no path to put one beside, so the directory
    // stays empty.
    EXPECT_TRUE(std::filesystem::is_empty(s.dir.path));

    // A file spec after a stream forgets the stream, which stays open.
    ASSERT_EQ(s.writer.setOutputFileSpec(out.c_str()), QN_STS_SUCCESS);
    EXPECT_EQ(s.writer.getStream(), nullptr);
    EXPECT_TRUE(stream.isOpen());
    stream.close();

    // Without stream support the stream is refused when it is set, not later in the write.
    ByteWriter fileOnly(false);
    EXPECT_EQ(fileOnly.setOutputStream(&stream), QN_STS_OPERATION_NOT_SUPPORTED);
}

}  // namespace imagewritertest
