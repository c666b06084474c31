#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "../../foundation/TestHeap.h"
#include "../container/QG4TestWriter.h"
#include "OmbrixImageReader.h"
#include "OmbrixImageStageManager.h"
#include "OmbrixReaderStatus.h"
#include "QG3FileSimpleContainer.h"
#include "QG3FileSimpleDecoderTool.h"
#include "QG3FileSimpleImageSource.h"
#include "QG3FileSimplePlaneSource.h"
#include "QG3MetadataDesc.h"
#include "QG3SingleImageReader.h"
#include "QG3Status.h"
#include "QG4SingleImageReader.h"
#include "QNIMetadataClassicalWriter.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataRecord.h"
#include "QNIODynamicMemStream.h"
#include "QNIOStreamUtils.h"
#include "QNLockImage.h"
#include "QNMath.h"
#include "ReaderTestSupport.h"
#include "locks/LockTestSupport.h"

namespace Quenlo::test {
namespace {

constexpr const char* kLockPassword = "open sesame";

// With locked, the file is written under a password lock of kLockPassword.
std::vector<uint8_t> writeQG4(const QG4Test::Image& image, const QG4Test::Options& options,
                              bool locked = false) {
    QNLockImage lock;
    lock.setKeyProviderType(KeyProvider::TYPE_PASSWORD);
    std::unique_ptr<LockTest::Registered> provider;
    QG4Test::Options used = options;
    if (locked) {
        provider =
            std::make_unique<LockTest::Registered>(new LockTest::ScriptedProvider(kLockPassword));
        used.lock = &lock;
    }
    QNIODynamicMemStream out;
    out.initialize(4096, 2.0f);
    out.open();
    EXPECT_EQ(QG4Test::write(image, used, out), 0u);
    return std::vector<uint8_t>(out.getBuffer(), out.getBuffer() + out.getLength());
}

// The decoder tool's own pixels of the scene, read in one strip.
Pixels direct(const std::vector<uint8_t>& bytes, const QNIScene& scene) {
    Pixels out;
    CountingStream stream(bytes);
    QG3FileSimpleContainer container(stream, true);
    if ((out.status = container.initialize())) return out;
    QG3FileSimpleImageSource image(container, 0);
    if ((out.status = image.initialize())) return out;
    QG3FileSimplePlaneSource planes(image, QG3_MEMORY_MODEL_FULL);
    if ((out.status = planes.initialize())) return out;
    QG3FileSimpleDecoderTool* tool = QG3FileSimpleDecoderTool::create();
    if ((out.status = tool->initialize(planes, 1)) == 0) {
        tool->setStripHeight(uint32_t(scene.getHeight()));
        out = readScene(*tool, int(scene.getX()), int(scene.getY()), uint32_t(scene.getWidth()),
                        uint32_t(scene.getHeight()), scene.getMag());
    }
    tool->release();
    return out;
}

struct QG4Case {
    const char* name;
    uint32_t width, height;
    uint16_t bands;
    QG3ColorSpace space;
    int levels;
    QG3ColorTransform transform = QG3_COLORTRANSFORM_NONE;
    bool locked = false;
};

// Every level, whole and in part, under each memory and stream usage and thread limit, gives
// the decoder tool's pixels bit for bit.
TEST(QG4Reader, FacadeDecodesAsTheDecoderTool) {
    const QG4Case cases[] = {
        {"gray 75x50", 75, 50, 1, QG3_COLORSPACE_GRAYSCALE, 3},
        {"rgb 64x40", 64, 40, 3, QG3_COLORSPACE_RGB, 2},
        {"yiq 45x33", 45, 33, 3, QG3_COLORSPACE_RGB, 2, QG3_COLORTRANSFORM_RGB_TO_YIQ},
        {"locked rgb 37x29", 37, 29, 3, QG3_COLORSPACE_RGB, 2, QG3_COLORTRANSFORM_NONE, true},
    };
    struct Usage {
        OmbrixMemoryUsage memory;
        OmbrixStreamUsage stream;
        int threads;
    };
    const Usage usages[] = {{1, 3, -1}, {2, 2, 1}, {3, 3, 4}, {4, 2, 2}};
    for (const QG4Case& c : cases) {
        SCOPED_TRACE(c.name);
        QG4Test::Image image = QG4Test::makeImage(c.width, c.height, c.bands);
        image.colorSpace = c.space;
        QG4Test::Options options;
        options.levels = c.levels;
        options.colorTransform = c.transform;
        const std::vector<uint8_t> bytes = writeQG4(image, options, c.locked);
        for (const Usage& u : usages) {
            SCOPED_TRACE(u.memory);
            CountingStream stream(bytes);
            Facade facade;
            ASSERT_EQ(facade->initialize(&stream, nullptr, u.memory, u.stream), 0u);
            EXPECT_EQ(facade->isLocked(), c.locked);
            // Registered process-wide, so the direct decode below finds the key as well.
            if (c.locked)
                facade->setPassword(reinterpret_cast<const unsigned char*>(kLockPassword));
            facade->setMaxWorkerThreads(u.threads);
            EXPECT_EQ(facade->getNumLevels(), c.levels);
            EXPECT_EQ(facade->getMosaicFilter(), nullptr);
            EXPECT_EQ(facade->getQG2ImageReader(), nullptr);
            ASSERT_NE(facade->getQG4ImageReader(), nullptr);
            EXPECT_EQ(facade->getMaxWorkerThreads(),
                      facade->getQG4ImageReader()->getMaxWorkerThreads());
            EXPECT_EQ(facade->getStripHeight(), 64u);
            for (int level = -2; level <= c.levels; ++level) {
                SCOPED_TRACE(level);
                const double mag = std::ldexp(1.0, -level);
                uint32_t w = 0, h = 0;
                ASSERT_EQ(facade->getDimsAtMag(mag, w, h), 0u);
                const QNIScene scenes[] = {QNIScene(0, 0, w, h, mag),
                                           QNIScene(w / 3, h / 4, w - w / 3 - 1, h / 2, mag)};
                for (const QNIScene& scene : scenes) {
                    if (scene.getWidth() < 1 || scene.getHeight() < 1) continue;
                    const Pixels expect = direct(bytes, scene);
                    ASSERT_EQ(expect.status, 0u);
                    const Pixels got =
                        readScene(*facade.reader, int(scene.getX()), int(scene.getY()),
                                  uint32_t(scene.getWidth()), uint32_t(scene.getHeight()), mag);
                    ASSERT_EQ(got.status, 0u);
                    EXPECT_EQ(got.bands, expect.bands);
                }
            }
        }
    }
}

// The stage decodes the bands a read names, in any order and more than once, into the
// positions that name them, equal to the same bands of a full read; a colour-transformed file
// gives single bands of it too. A QG3 image gets the QG3 stage, whose reader base selects.
TEST(QG4Reader, BandSelection) {
    struct File {
        QG3ColorSpace space;
        QG3ColorTransform transform;
        QG3Version version;
    };
    const File files[] = {
        {QG3_COLORSPACE_CMYK, QG3_COLORTRANSFORM_NONE, QG3Version::getQG4Version()},
        {QG3_COLORSPACE_RGB, QG3_COLORTRANSFORM_RGB_TO_YIQ, QG3Version::getQG4Version()},
        {QG3_COLORSPACE_RGB, QG3_COLORTRANSFORM_YIQ_TO_RGB, QG3Version::getQG4Version()},
        {QG3_COLORSPACE_CMYK, QG3_COLORTRANSFORM_NONE, QG3Version::getSingleVersion()},
        {QG3_COLORSPACE_RGB, QG3_COLORTRANSFORM_RGB_TO_YIQ, QG3Version::getSingleVersion()}};
    const std::vector<std::vector<uint16_t>> selections = {{2, 0},    {1},    {0, 1, 2, 3}, {3, 3},
                                                           {2, 2, 0}, {1, 3}, {0, 0, 0, 0}, {2}};
    for (const auto& [space, transform, version] : files) {
        const bool qg3 = version.getMinor() < 4;
        SCOPED_TRACE(testing::Message() << transform << (qg3 ? " qg3" : " qg4"));
        const uint16_t numBands = space == QG3_COLORSPACE_CMYK ? 4 : 3;
        QG4Test::Image image = QG4Test::makeImage(40, 24, numBands);
        image.colorSpace = space;
        QG4Test::Options options;
        options.colorTransform = transform;
        options.version = version;
        const std::vector<uint8_t> bytes = writeQG4(image, options);
        CountingStream stream(bytes);
        Facade facade;
        ASSERT_EQ(facade->initialize(&stream, nullptr, 1, 3), 0u);
        EXPECT_EQ(facade->getManager()->getTileInfo(0)->kind,
                  qg3 ? OmbrixImageStageManager::KIND_QG3 : OmbrixImageStageManager::KIND_QG4);
        EXPECT_EQ(dynamic_cast<QG3SingleImageReader*>(facade->getQG4ImageReader()) != nullptr, qg3);
        const Pixels all = readScene(*facade.reader, 3, 2, 30, 20, 1.0);
        ASSERT_EQ(all.status, 0u);
        for (const auto& bands : selections) {
            if (*std::max_element(bands.begin(), bands.end()) >= numBands) continue;
            SCOPED_TRACE(testing::PrintToString(bands));
            for (const double mag : {1.0, 0.5}) {
                const Pixels full = mag == 1.0 ? all : readScene(*facade.reader, 1, 1, 15, 10, mag);
                const Pixels got = mag == 1.0 ? readScene(*facade.reader, 3, 2, 30, 20, mag, bands)
                                              : readScene(*facade.reader, 1, 1, 15, 10, mag, bands);
                ASSERT_EQ(got.status, 0u);
                ASSERT_EQ(got.bands.size(), bands.size());
                for (size_t i = 0; i < bands.size(); ++i)
                    EXPECT_EQ(got.bands[i], full.bands[bands[i]]);
            }
        }
    }
}

using testheap::heapInUse;

// A reader waits open between reads (in the server's image cache, which charges a QG4 reader
// 297,022 bytes): after a full read, and after a tile, it keeps no more than that of what the
// read allocated; its decoder's rows are given back. One thread, so that the main arena's count
// holds the decode's allocations.
TEST(QG4Reader, KeepsItsDecodeBuffersOnlyDuringARead) {
    const std::vector<uint8_t> bytes = writeQG4(QG4Test::makeImage(1024, 256, 3, 11), {});
    CountingStream stream(bytes);
    Facade facade;
    ASSERT_EQ(facade->initialize(&stream, nullptr, 1, 3), 0u);
    facade->setMaxWorkerThreads(1);
    const struct {
        const char* name;
        int col, row;
        uint32_t width, height;
    } reads[] = {
        {"full", 0, 0, 1024, 256}, {"tile", 512, 0, 256, 256}, {"full_again", 0, 0, 1024, 256}};
    const size_t opened = heapInUse();
    for (const auto& r : reads) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(readScene(*facade.reader, r.col, r.row, r.width, r.height, 1.0).status, 0u);
        const size_t now = heapInUse();
        EXPECT_LE(now - std::min(now, opened), size_t(297022));
    }
}

// Memory usage 1 turns into 2 only when the file's full tables together exceed the limit;
// the pixels stay the same either way.
TEST(QG4Reader, MemoryUsageDecidedPerFile) {
    const std::vector<uint8_t> bytes = writeQG4(QG4Test::makeImage(64, 48, 1), {});
    CountingStream probe(bytes);
    QG3FileSimpleContainer container(probe, true);
    ASSERT_EQ(container.initialize(), 0u);
    int64_t estimate = 0;
    ASSERT_EQ(QG3FileSimplePlaneSource::getMemoryUsageForFullTable(container, 0, estimate), 0u);
    ASSERT_GT(estimate, 0);
    const Pixels expect = direct(bytes, QNIScene(0, 0, 64, 48, 1.0));
    for (const auto& [limit, usage] :
         {std::pair<int64_t, OmbrixMemoryUsage>{estimate, 1}, {estimate - 1, 2}, {-1, 1}}) {
        SCOPED_TRACE(limit);
        OmbrixImageStageManager::setFullTableLimitForTesting(limit);
        CountingStream stream(bytes);
        Facade facade;
        ASSERT_EQ(facade->initialize(&stream, nullptr, 1, 3), 0u);
        EXPECT_EQ(facade->getManager()->getMemoryUsage(), usage);
        EXPECT_EQ(facade->getMemoryUsage(), usage);
        EXPECT_EQ(readScene(*facade.reader, 0, 0, 64, 48, 1.0).bands, expect.bands);
    }
    OmbrixImageStageManager::setFullTableLimitForTesting(-1);
}

// The environment's memory model and stream buffers change nothing in the pixels; each setting
// runs in a process of its own, as the variables are read process-wide.
TEST(QG4Reader, EnvironmentSettingsKeepPixels) {
    const std::vector<uint8_t> bytes = writeQG4(QG4Test::makeImage(50, 40, 3), {});
    const Pixels expect = direct(bytes, QNIScene(0, 0, 50, 40, 1.0));
    const std::pair<const char*, const char*> settings[] = {{"QN_QG3_MEMORY_MODEL", "partial"},
                                                            {"QN_QG3_MEMORY_MODEL", "full"},
                                                            {"QN_QG3_MEMORY_MODEL", "def"},
                                                            {"QG3_USE_STREAM_BUFFERS", "1"}};
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& [name, value] : settings) {
        SCOPED_TRACE(std::string(name) + "=" + value);
        EXPECT_EXIT(
            {
                setenv(name, value, 1);
                CountingStream stream(bytes);
                Facade facade;
                bool same = facade->initialize(&stream, nullptr, 1, 3) == 0 &&
                            readScene(*facade.reader, 0, 0, 50, 40, 1.0).bands == expect.bands;
                std::exit(same ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

// Ratios of raw to stored bytes per band; the colour bands stay apart without a colour
// transform even when merging is asked for, and a band with nothing stored has ratio 0.
TEST(QG4Reader, PerBandCompressionRatios) {
    QG4Test::Image image = QG4Test::makeImage(32, 24, 3);
    image.colorSpace = QG3_COLORSPACE_RGB;
    for (auto& v : image.samples[2]) v = 0;  // a constant band stores nothing
    const std::vector<uint8_t> bytes = writeQG4(image, {});
    CountingStream stream(bytes);
    Facade facade;
    ASSERT_EQ(facade->initialize(&stream, nullptr, 1, 3), 0u);
    for (const bool merge : {false, true}) {
        double* ratios = nullptr;
        unsigned short count = 0;
        ASSERT_EQ(facade->getQG4ImageReader()->getPerBandCompressionRatios(merge, ratios, count),
                  0u);
        ASSERT_EQ(count, 3);
        EXPECT_GT(ratios[0], 0.0);
        EXPECT_GT(ratios[1], 0.0);
        EXPECT_NE(ratios[0], ratios[1]);
        EXPECT_EQ(ratios[2], 0.0);
        delete[] ratios;
    }
}

std::vector<uint8_t> readAll(QNIOStreamInf* stream) {
    std::vector<uint8_t> bytes;
    uint8_t chunk[256];
    for (uint32_t got; stream && (got = stream->read(chunk, sizeof chunk)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + got);
    return bytes;
}

// Blobs come from their packets, a profile held in the classical block from that block (and
// the record leaves the metadata); other names give nothing.
TEST(QG4Reader, MetadataBlobs) {
    const std::vector<uint8_t> icc = {1, 2, 3, 4, 5, 250}, exif = {'E', 'x', 'i', 'f', 0, 0, 9};
    QNIMetadataDatabase db;
    ASSERT_EQ(db.add(QNIMetadataRecord(QNI_TAG_ICC_Profile, QNI_METADATA_UINT8, icc.data(),
                                       unsigned(icc.size()))),
              0u);
    QNIODynamicMemStream block;
    block.initialize(1024, 2.0f);
    block.open();
    ASSERT_EQ(
        QNIMetadataClassicalWriter(db, QNIMetadataClassicalWriter::FLAG_END_WORD, block).write(),
        0u);
    QG4Test::Options options;
    options.metadata.emplace_back(
        QG3MetadataDesc(1, 0, 0),
        std::vector<uint8_t>(block.getBuffer(), block.getBuffer() + block.getLength()));
    options.metadata.emplace_back(QG3MetadataDesc(5, 0, 0), exif);
    const std::vector<uint8_t> bytes = writeQG4(QG4Test::makeImage(16, 16, 1), options);
    CountingStream stream(bytes);
    Facade facade;
    ASSERT_EQ(facade->initialize(&stream, nullptr, 1, 3), 0u);
    EXPECT_FALSE(facade->getMetadata().has(QNI_TAG_ICC_Profile));
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"iccprofile", icc}, {"exif", exif}, {"xmp", {}}, {"photoshop", {}}, {"other", {}}};
    for (const auto& [name, expect] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(facade->hasMetadataBlob(name), !expect.empty());
        QNIOStreamPtr blob;
        ASSERT_EQ(facade->getMetadataBlob(name, blob), 0u);
        EXPECT_EQ(blob != nullptr, !expect.empty());
        EXPECT_EQ(readAll(blob.get()), expect);
    }
}

// Without the right key a locked file's decode fails with the lock's status and leaves the
// caller's buffer as it was; the provider is asked again at the next read, and the right
// password gives the pixels of the same image written without the lock.
TEST(QG4Reader, LockedImages) {
    const QG4Test::Image image = QG4Test::makeImage(37, 29, 3);
    const std::vector<uint8_t> locked = writeQG4(image, {}, true);
    const Pixels expect = direct(writeQG4(image, {}), QNIScene(0, 0, 37, 29, 1.0));
    ASSERT_EQ(expect.status, 0u);
    CountingStream stream(locked);
    Facade facade;
    ASSERT_EQ(facade->initialize(&stream, nullptr, 1, 3), 0u);
    EXPECT_TRUE(facade->isLocked());
    EXPECT_TRUE(facade->getQG4ImageReader()->isLocked());
    const auto readUntouched = [&] {
        QNISceneBuffer buffer(facade->getPixelProps(), 37, 29);
        for (uint16_t b = 0; b < buffer.getNumBands(); ++b)
            std::memset(buffer.getBandData(b), 0xA5, size_t(buffer.getTotalNumCols()) * 29);
        const QNStatus status = facade->read(QNIScene(0, 0, 37, 29, 1.0), buffer);
        bool untouched = true;
        for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
            const auto* data = static_cast<const uint8_t*>(buffer.getBandData(b));
            untouched = untouched && std::all_of(data, data + size_t(buffer.getTotalNumCols()) * 29,
                                                 [](uint8_t v) { return v == 0xA5; });
        }
        EXPECT_TRUE(untouched);
        return status;
    };
    struct Row {
        const char* name;
        const char* password;  // null: no delegate
        bool refuse;
        QNStatus status;  // 0: any failure
    };
    // A refusing delegate's own status comes through the lock's unlock.
    const Row rows[] = {{"no delegate", nullptr, false, QN_STS_QG3_SECURITY},
                        {"refusing delegate", kLockPassword, true, 0},
                        {"wrong password", "open sesame!", false, QN_STS_QG3_SECURITY}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CountingDelegate delegate(row.password ? row.password : "", row.refuse);
        facade->setPasswordDelegate(row.password ? &delegate : nullptr);
        for (int i = 1; i <= 2; ++i) {
            const QNStatus status = readUntouched();
            EXPECT_NE(status, 0u);
            if (row.status) {
                EXPECT_EQ(status, row.status);
            }
            if (row.password) {
                EXPECT_EQ(delegate.asked, i);
            }
        }
        EXPECT_EQ(delegate.incorrect, row.password && !row.refuse ? 2 : 0);
        facade->setPasswordDelegate(nullptr);
    }
    facade->setPassword(reinterpret_cast<const unsigned char*>(kLockPassword));
    const Pixels got = readScene(*facade.reader, 0, 0, 37, 29, 1.0);
    ASSERT_EQ(got.status, 0u);
    EXPECT_EQ(got.bands, expect.bands);
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's interface; its header does not come with every compiler.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));

// The most heap in use at any allocation while a watch runs, beyond what was in use at its
// start; every thread's allocations count. Answers false where allocations cannot be watched.
class HeapWatch {
public:
    static bool available() { return hooks(); }
    HeapWatch() : m_before(__sanitizer_get_current_allocated_bytes()) {
        peak().store(m_before);
        watching().store(true);
    }
    ~HeapWatch() { watching().store(false); }
    size_t held() const { return peak().load() - std::min(peak().load(), m_before); }

private:
    static std::atomic<size_t>& peak() {
        static std::atomic<size_t> value{0};
        return value;
    }
    static std::atomic<bool>& watching() {
        static std::atomic<bool> value{false};
        return value;
    }
    static void onMalloc(const volatile void*, size_t size) {
        if (!watching().load()) return;
        const size_t now = std::max(__sanitizer_get_current_allocated_bytes(), size);
        size_t seen = peak().load();
        while (now > seen && !peak().compare_exchange_weak(seen, now)) {
        }
    }
    static void onFree(const volatile void*) {}
    static bool hooks() {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
        return installed;
    }
    size_t m_before;
};
#else
class HeapWatch {
public:
    static bool available() { return false; }
    size_t held() const { return 0; }
};
#endif

// Memory usages outside the table open but fail the first decode; a stored floating-point
// image without its quantisation table and the hostile headers do not open; the memory a
// hostile file costs follows its bytes, not what it declares.
TEST(QG4Reader, RefusedUsagesAndImages) {
    const struct {
        const char* name;
        const char* hex;
        QNStatus status;  // of opening, or for a file that opens of a 64 x 64 view at 2^-17
        bool opens = false;
    } hostile[] = {
        {"one band under the YIQ transform",
         "6f6d627803040061010028000000000000000200000008000000110200012000080800000000000000ff01ff"
         "0400000000000444030001ffffffffffffffff01000000010000000000043a09021c02813ac1c1",
         QN_STS_QG3_CORRUPT},
        {"support of 3153919999 x 83897096 over 16 x 16",
         "6f6d62780304006101002800000000000080020000001000000010020003200100080000000000df00ff0a"
         "0a0100000000000444030001ffffffffffffffff05002b06d1c33ac3995a601b",
         QN_STS_QG3_CORRUPT},
        // The header packet's width and height are damaged (where an 8 x 17 image had its own),
        // and so is the plane index, with a skip run of 0 planes: the subblock table once held a
        // slot for each of the 80 million subblocks of the finest level declared (645 MB).
        {"153 bytes declaring 10227720 x 8524032",
         "6f6d6278030400610100280000000000000002009c1008008211002d003e2002080800000000000000ff01"
         "ff04f1000000000444030001ffffffffffffffff0100000001000000000031043a09027b7b7b7b7b3b7b7b7b"
         "7b6464646464646464646464646464646464646464646464647b7b7b7b8d84f7ffffffeefd3e0120000000000"
         "0"
         "00fc680000b060000004000000000000000000c163",
         QN_STS_QG3_READ, true},
    };
    for (const auto& c : hostile) {
        SCOPED_TRACE(c.name);
        CountingStream stream(fromHex(c.hex));
        Facade facade;
        const bool watched = HeapWatch::available();
        HeapWatch heap;
        if (!c.opens) {
            EXPECT_EQ(facade->initialize(&stream, nullptr, 1, 3), c.status);
        } else {
            ASSERT_EQ(facade->initialize(&stream, nullptr, 1, 3), 0u);
            EXPECT_EQ(readScene(*facade.reader, 0, 0, 64, 64, std::ldexp(1.0, -17)).status,
                      c.status);
        }
        if (watched) {
            EXPECT_LE(heap.held(), size_t(8) << 20);
        }
    }
    const std::vector<uint8_t> bytes = writeQG4(QG4Test::makeImage(20, 12, 1), {});
    for (const OmbrixMemoryUsage usage : {0, 5}) {
        SCOPED_TRACE(usage);
        CountingStream stream(bytes);
        Facade facade;
        ASSERT_EQ(facade->initialize(&stream, nullptr, usage, 3), 0u);
        EXPECT_EQ(readScene(*facade.reader, 0, 0, 20, 12, 1.0).status,
                  QN_STS_OMBRIX_INVALID_MEMORY_MODEL);
    }
    QG4Test::Image floating = QG4Test::makeImage(20, 12, 1);
    floating.type = QG3_DATATYPE_FLOAT32;
    QNIODynamicMemStream out;
    out.initialize(4096, 2.0f);
    out.open();
    if (QG4Test::write(floating, {}, out) == 0) {
        CountingStream stream(
            std::vector<uint8_t>(out.getBuffer(), out.getBuffer() + out.getLength()));
        Facade facade;
        EXPECT_EQ(facade->initialize(&stream, nullptr, 1, 3), QN_STS_QG3_FP_NEEDS_QUANTIZATION);
    }
}

}  // namespace
}  // namespace Quenlo::test
