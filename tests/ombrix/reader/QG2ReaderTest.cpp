#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "OmbrixImageReader.h"
#include "OmbrixImageStageManager.h"
#include "OmbrixPasswordDelegate.h"
#include "OmbrixReaderStatus.h"
#include "QG2ImageReader.h"
#include "QG2Status.h"
#include "QG4SingleImageReader.h"
#include "QNFileSpec.h"
#include "QNICoreStatus.h"
#include "QNIGeoCoord.h"
#include "QNIMetadataDatabase.h"
#include "QNIModificationFlags.h"
#include "QNSecurityStatus.h"
#include "ReaderTestSupport.h"
#include "qg2/QG2TestWriter.h"

namespace Quenlo::test {
namespace {

using Rect = QNIGeomRect<int, true>;

// The direct decoder's pixels for the same level and rectangle.
Pixels direct(const std::vector<uint8_t>& bytes, int level, const Rect& rect) {
    const QG2TestDecoded d = decodeQG2(bytes, level, rect, 16, false, QNIDataType::UINT8, false);
    Pixels out;
    out.status = d.status;
    out.width = d.width;
    out.height = d.height;
    for (const auto& plane : d.planes) out.bands.emplace_back(plane.begin(), plane.end());
    return out;
}

QG2TestFile makeFile(uint32_t width, uint32_t height, uint32_t bands, uint32_t levels,
                     const char* lockKey = nullptr) {
    QG2TestOptions options;
    options.levels = levels;
    options.metadata = true;
    options.lockKey = lockKey;
    return writeQG2(makeTestImage(width, height, bands), options);
}

struct ImageCase {
    const char* name;
    uint32_t width, height, bands, levels;
};

// Every level of every colour space, whole and in part, under each memory and stream usage,
// gives the direct decoder's pixels bit for bit.
TEST(QG2Reader, FacadeDecodesAsTheDecoder) {
    const ImageCase images[] = {
        {"gray 70x45", 70, 45, 1, 3},
        {"rgb 130x67", 130, 67, 3, 2},
        {"cmyk 33x40", 33, 40, 4, 2},
    };
    const std::pair<OmbrixMemoryUsage, OmbrixStreamUsage> usages[] = {{1, 3}, {4, 2}, {3, 3}};
    for (const ImageCase& image : images) {
        SCOPED_TRACE(image.name);
        const QG2TestFile file = makeFile(image.width, image.height, image.bands, image.levels);
        for (const auto& [memory, streamUsage] : usages) {
            SCOPED_TRACE(memory);
            CountingStream stream(file.bytes);
            Facade facade;
            ASSERT_EQ(facade->initialize(&stream, nullptr, memory, streamUsage), 0u);
            ASSERT_EQ(facade->getWidth(), image.width);
            ASSERT_EQ(facade->getNumLevels(), image.levels);
            for (int level = -2; level <= int(image.levels); ++level) {
                SCOPED_TRACE(level);
                // Magnifications above 1 enlarge the full-resolution image.
                const uint32_t w = level >= 0 ? file.lowPassWidth[level] : image.width << -level;
                const uint32_t h = level >= 0 ? file.lowPassHeight[level] : image.height << -level;
                const double mag = std::ldexp(1.0, -level);
                const Rect parts[] = {{0, 0, int(w) - 1, int(h) - 1},
                                      {int(w) / 3, int(h) / 4, int(w) - 2, int(h) / 2 + 1}};
                for (const Rect& r : parts) {
                    if (r.x1 < r.x0 || r.y1 < r.y0) continue;
                    const Pixels expect = direct(file.bytes, level, r);
                    ASSERT_EQ(expect.status, 0u);
                    const Pixels got =
                        readScene(*facade.reader, r.x0, r.y0, uint32_t(r.x1 - r.x0 + 1),
                                  uint32_t(r.y1 - r.y0 + 1), mag);
                    ASSERT_EQ(got.status, 0u);
                    EXPECT_EQ(got.bands, expect.bands);
                }
            }
        }
    }
}

// What the facade says of a QG2 file and the stage it reads through.
TEST(QG2Reader, FacadeProperties) {
    const QG2TestFile file = makeFile(40, 30, 3, 2);
    CountingStream stream(file.bytes);
    Facade facade;
    ASSERT_EQ(facade->initialize(&stream, nullptr, 1, 3), 0u);
    QG2ImageReader* stage = facade->getQG2ImageReader();
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(facade->getMosaicFilter(), nullptr);
    EXPECT_EQ(facade->getQG4ImageReader(), nullptr);
    EXPECT_EQ(facade->getStripHeight(), 64u);
    EXPECT_FALSE(facade->isLocked());
    facade->setMaxWorkerThreads(8);
    EXPECT_EQ(facade->getMaxWorkerThreads(), 1);
    unsigned char major = 0, minor = 0, sub = 0;
    char letter = 'x';
    facade->getOmbrixVersion(major, minor, sub, letter);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(letter, 0);
    EXPECT_EQ(facade->getPixelProps().getNumBands(), 3);
    EXPECT_EQ(facade->getPixelProps().getDataType(), QNIDataType::UINT8);
    EXPECT_DOUBLE_EQ(facade->getMinMagnification(), 0.25);
    EXPECT_EQ(facade->getMetadata().has(QNI_TAG_IMAGE_INPUT_FILE_SIZE), true);
    // The scaled flag for a magnification the stage serves other than 1.
    EXPECT_NE(facade->getModifications(QNIScene(0, 0, 20, 15, 0.5)) & QNI_MOD_SCALED, 0u);
    EXPECT_EQ(facade->getModifications(QNIScene(0, 0, 40, 30, 1.0)) & QNI_MOD_SCALED, 0u);
    EXPECT_EQ(facade->getEncodingCost(QNIScene(0, 0, 40, 30, 1.0)), 0);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(stage->getDimsAtMag(0.5, w, h), 0u);
    EXPECT_EQ(w, 20u);
    EXPECT_EQ(stage->getDimsAtMag(0.125, w, h), QN_STS_SCENE_MAG_OUT_OF_RANGE);
    EXPECT_EQ(facade->getManager()->getTileInfo(0)->kind, OmbrixImageStageManager::KIND_QG2);
    EXPECT_TRUE(facade->getManager()->hasQG2Tiles());
    EXPECT_EQ(facade->getManager()->getTileInfo(1), nullptr);
}

// A locked file opens and says so; a decode without the right key fails with the lock's status
// and writes nothing, the provider is asked again at the next read, and the right password
// gives the pixels of the same image unlocked.
TEST(QG2Reader, LockedImages) {
    const char* password = "open sesame";
    const QNSecretText key = KeyProvider::transform(password, KeyProvider::TYPE_PASSWORD);
    const QG2TestFile locked = makeFile(37, 29, 3, 2, key.c_str());
    const QG2TestFile plain = makeFile(37, 29, 3, 2);
    const Pixels expect = direct(plain.bytes, 0, {0, 0, 36, 28});
    ASSERT_EQ(expect.status, 0u);

    CountingStream stream(locked.bytes);
    Facade facade;
    ASSERT_EQ(facade->initialize(&stream, nullptr, 1, 3), 0u);
    EXPECT_TRUE(facade->isLocked());
    EXPECT_TRUE(facade->getQG2ImageReader()->isLocked());
    // No provider registered for the password lock: asked again on each read.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(readScene(*facade.reader, 0, 0, 37, 29, 1.0).status,
                  QN_STS_SEC_UNLOCK_NEEDS_PROVIDER);
    }
    {
        CountingDelegate refusing(password, true);
        facade->setPasswordDelegate(&refusing);
        EXPECT_EQ(readScene(*facade.reader, 0, 0, 37, 29, 1.0).status,
                  QN_STS_SEC_KEY_DOES_NOT_MATCH);
        EXPECT_EQ(refusing.asked, 1);
    }
    {
        CountingDelegate wrong("open sesame!", false);
        facade->setPasswordDelegate(&wrong);
        for (int i = 1; i <= 2; ++i) {
            EXPECT_EQ(readScene(*facade.reader, 0, 0, 37, 29, 1.0).status,
                      QN_STS_SEC_KEY_DOES_NOT_MATCH);
            EXPECT_EQ(wrong.asked, i);
            EXPECT_EQ(wrong.incorrect, i);
        }
    }
    facade->setPasswordDelegate(nullptr);
    // An empty password gives no key.
    facade->setPassword(reinterpret_cast<const unsigned char*>(""));
    EXPECT_EQ(readScene(*facade.reader, 0, 0, 37, 29, 1.0).status, QN_STS_SEC_UNLOCK_NEEDS_KEY);
    facade->setPassword(reinterpret_cast<const unsigned char*>(password));
    const Pixels got = readScene(*facade.reader, 0, 0, 37, 29, 1.0);
    ASSERT_EQ(got.status, 0u);
    EXPECT_EQ(got.bands, expect.bands);
}

// Files the reader refuses, each with its status and no crash.
TEST(QG2Reader, RefusedFiles) {
    const QG2TestFile file = makeFile(20, 10, 1, 1);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        QNStatus status;
    };
    std::vector<uint8_t> major2 = file.bytes;
    major2[4] = 2;
    std::vector<uint8_t> lidar = file.bytes;
    lidar[4] = 4;
    std::vector<uint8_t> truncated(file.bytes.begin(), file.bytes.begin() + 20);
    const Case cases[] = {
        {"virtual support of 2^31 rows",
         fromHex("6f6d62780100010000000100000000000000008000000000000000a3d9"),
         QN_STS_QG2_SUPPORT_TOO_LARGE},
        {"major version 2", major2, 8105},
        {"point cloud", lidar, QN_STS_OMBRIX_LIDAR_DATA},
        {"seven bytes", {'o', 'm', 'b', 'x', 1, 1, 0}, QN_STS_OMBRIX_INVALID_FILE_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingStream stream(c.bytes);
        Facade facade;
        EXPECT_EQ(facade->initialize(&stream, nullptr, 1, 3), c.status);
    }
    CountingStream stream(truncated);
    Facade facade;
    EXPECT_NE(facade->initialize(&stream, nullptr, 1, 3), 0u);
}

// A file cut inside its metadata block or a subband fails to open. The reader stops at the
// block's end record: the block's end word and the file's two trailing bytes carry nothing, so a
// cut inside them is as good as one in front of them.
TEST(QG2Reader, TruncatedFiles) {
    const QG2TestFile file = makeFile(20, 10, 3, 2);
    const std::vector<uint8_t>& bytes = file.bytes;
    const auto u32 = [&](size_t at) {
        return size_t(bytes[at]) << 24 | size_t(bytes[at + 1]) << 16 | size_t(bytes[at + 2]) << 8 |
               bytes[at + 3];
    };
    std::set<size_t> boundaries;
    for (size_t n = bytes.size() - 6; n < bytes.size(); ++n) boundaries.insert(n);
    const size_t levels = u32(11), table = 23, afterTable = table + 4 * (3 * levels + 1);
    for (size_t i = 0; i <= 3 * levels; ++i)
        if (u32(table + 4 * i)) boundaries.insert(u32(table + 4 * i));
    ASSERT_EQ(bytes[afterTable + 1], 0xD0);
    boundaries.insert(u32(afterTable + 2));
    expectCutsRefused(bytes, boundaries);
    EXPECT_EQ(openAndReadPrefix(bytes, bytes.size() - 7), QN_STS_OMBRIX_ERROR_READING_METADATA);
}

// Opening by path: a world file beside the image replaces the georeference only when asked
// for and only when it holds six numbers.
TEST(QG2Reader, WorldFileOverride) {
    const QG2TestFile file = makeFile(20, 10, 1, 1);
    const std::string base = std::string(QN_TEST_BINARY_DIR) + "/world";
    const std::string image = base + ".omb", world = base + ".obw";
    FILE* out = std::fopen(image.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(file.bytes.data(), 1, file.bytes.size(), out);
    std::fclose(out);
    struct Case {
        const char* name;
        const char* worldText;
        bool use;
        bool replaced;
    };
    const Case cases[] = {
        {"read", "2.5\n0\n0\n-2.5\n1000\n2000\n", true, true},
        {"switched off", "2.5\n0\n0\n-2.5\n1000\n2000\n", false, false},
        {"five numbers", "2.5\n0\n0\n-2.5\n1000\n", true, false},
        {"no world file", nullptr, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(world.c_str());
        if (c.worldText) {
            FILE* w = std::fopen(world.c_str(), "wb");
            ASSERT_NE(w, nullptr);
            std::fputs(c.worldText, w);
            std::fclose(w);
        }
        Facade facade;
        ASSERT_EQ(facade->initialize(QNFileSpec(image.c_str()), c.use, 1, 3), 0u);
        const bool replaced = facade->getGeoCoord().getXRes() == 2.5;
        EXPECT_EQ(replaced, c.replaced);
        const Pixels got = readScene(*facade.reader, 0, 0, 20, 10, 1.0);
        EXPECT_EQ(got.status, 0u);
    }
    std::remove(world.c_str());
    std::remove(image.c_str());
    Facade missing;
    EXPECT_EQ(missing->initialize(QNFileSpec(image.c_str()), false, 1, 3),
              QN_STS_OMBRIX_CANT_OPEN_FILE);
}

// A file replaced by a rename after a first decode, read through a stream opened for each access:
// the next decode refuses the other file with the stream's own text, which names the file and
// the change.
TEST(QG2Reader, FileReplacedAfterTheFirstDecode) {
    const QG2TestFile file = makeFile(40, 30, 3, 2);
    const std::string image = std::string(QN_TEST_BINARY_DIR) + "/replaced.omb";
    const auto write = [](const std::string& path, const std::vector<uint8_t>& bytes) {
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    };
    write(image, file.bytes);
    Facade facade;
    ASSERT_EQ(facade->initialize(QNFileSpec(image.c_str()), false, OMBRIX_MEMORY_PER_FILE,
                                 OMBRIX_STREAM_PER_ACCESS),
              0u);
    ASSERT_EQ(readScene(*facade.reader, 0, 0, 40, 30, 1.0).status, 0u);
    std::vector<uint8_t> other = file.bytes;
    other.push_back(0);
    write(image + ".new", other);
    ASSERT_EQ(std::rename((image + ".new").c_str(), image.c_str()), 0);
    const Pixels after = readScene(*facade.reader, 0, 0, 40, 30, 1.0);
    ASSERT_NE(after.status, 0u);
    const std::string text = getLastStatusString(after.status);
    EXPECT_NE(text.find(image + ": the file changed since it was first opened"), std::string::npos)
        << text;
    std::remove(image.c_str());
}

}  // namespace
}  // namespace Quenlo::test
