/*
 * Builds small mosaic indexes with the writer, reads them back through the manager, whole or with
 * bytes changed, and checks what comes out. The fixture puts the tiles and the index file on disk,
 * and writer and manager share one opener so that tests can count tile opens. Tests that change
 * bytes load the index from memory under a made-up root directory, so tile paths are predictable
 * and a refusal comes from the index data itself. The last test asks the manager's simple opener
 * which formats it takes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "IndexTestSupport.h"
#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"
#include "QNIOStreamUtils.h"
#include "QNIRStarTree.h"

namespace indexfiletest {

using namespace Quenlo;
using namespace indextest;

namespace {

// Writer and manager use the same opener, so its count can include opens made while an index was
// being built. Tests that check the count set it to zero first.
class IndexFileTest : public geotest::GeoTest {
protected:
    // An index of two tiles in the root directory and one in "sub", with or without overview.
    std::string makeIndex(const std::string& name, bool overview) {
        const std::string dir = warptest::tempDir("file-" + name);
        // The tiles are 8 by 6 pixels at mosaic positions (0,0), (8,0) and (0,6), so the mosaic is
        // 16 by 12 pixels and its lower-right quarter has no tile.
        const std::string a = writeTile(dir, "a.tif", utmTile(0, 0, 8, 6));
        const std::string b = writeTile(dir, "b.tif", utmTile(8, 0, 8, 6));
        const std::string c = writeTile(dir + "/sub", "c.tif", utmTile(0, 6, 8, 6));
        RC<PersistentImageStageWriter> writer = adopt(PersistentImageStageWriter::create());
        // The checks in this helper are EXPECT because gtest's ASSERT macros return without a
        // value and do not compile in a function that returns a string. After a failed step the
        // helper records it and goes on.
        EXPECT_EQ(writer->initialize("EPSG:32633", QNFileSpec(dir.c_str()), opener.get()),
                  QN_STS_SUCCESS);
        // The order of adding sets the tile numbers: a is 0, b is 1 and c is 2. The tests look
        // tiles up by these numbers.
        for (const std::string& tile : {a, b, c}) {
            EXPECT_EQ(writer->add(QNFileSpec(tile.c_str())), QN_STS_SUCCESS) << tile;
        }
        if (overview) {
            const std::string o = writeTile(dir + "/ov", "overview.tif", utmTile(0, 0, 4, 3));
            EXPECT_EQ(writer->setOverview(QNFileSpec(o.c_str())), QN_STS_SUCCESS);
        }
        const std::string path = dir + "/mosaic.index";
        EXPECT_EQ(writer->write(QNFileSpec(path.c_str())), QN_STS_SUCCESS);
        return path;
    }

    // Loads an index from bytes instead of a file, with "/nowhere" as the root that relative tile
    // names are joined to. The manager is replaced by a new object before anything can fail, so a
    // non-null manager says nothing about success; callers must check the status.
    QNStatus open(const std::vector<uint8_t>& bytes, RC<PersistentImageStageManager>& manager) {
        manager = adopt(PersistentImageStageManager::create());
        QNIOStreamInf* stream = nullptr;
        QNStatus status = QNIOStreamUtils::wrapInMemoryStream(stream, bytes.data(), bytes.size());
        if (status != QN_STS_SUCCESS) return status;
        return manager->initialize(stream, QNFileSpec("/nowhere"), opener.get());
    }

    RC<TiffOpener> opener = TiffOpener::make();
};

TEST_F(IndexFileTest, ReadsBackWhatTheWriterWrote) {
    for (bool overview : {false, true}) {
        SCOPED_TRACE(overview ? "with overview" : "without overview");
        const std::string path = makeIndex(overview ? "ov" : "plain", overview);
        // Drops what building the index counted, so that the check below sees just the opens made
        // by the manager.
        opener->opened = 0;
        RC<PersistentImageStageManager> manager =
            adopt(PersistentImageStageManager::create());
        ASSERT_EQ(manager->initialize(QNFileSpec(path.c_str()), opener.get()), QN_STS_SUCCESS);
        // Reading the index opens no tile.
        EXPECT_EQ(opener->opened, 0);
        ASSERT_EQ(manager->getNumTiles(), 3u);
        EXPECT_EQ(manager->getNumImages(), 3u);
        // Directory 0 is the root itself and listed directories count from 1. That is why
        // getRootPath(1) gives "sub" while getRootPath(0) gives null.
        EXPECT_EQ(manager->getTileInfo(0).directory, 0u);
        EXPECT_EQ(manager->getTileInfo(1).directory, 0u);
        EXPECT_EQ(manager->getTileInfo(2).directory, 1u);
        EXPECT_STREQ(manager->getRootPath(1), "sub");
        EXPECT_EQ(manager->getRootPath(0), nullptr);
        // The overview lies in "ov", a directory of its own, so the first number past the list
        // moves from 2 to 3 when there is one.
        EXPECT_EQ(manager->getRootPath(overview ? 3 : 2), nullptr);
        EXPECT_EQ(manager->getTileInfo(2).path, "c.tif");
        EXPECT_EQ(manager->getTileInfo(0).wkt, 0);
        // Pixels of 30 by 30 metres give an area of 900, positive although the Y resolution is
        // negative.
        EXPECT_EQ(manager->getTileInfo(0).pixelArea, 900);
        EXPECT_GT(manager->getTileInfo(0).modificationTime, 0);
        EXPECT_EQ(manager->getNumWKTs(), 1u);
        EXPECT_STREQ(manager->getSRS(), "EPSG:32633");
        EXPECT_EQ(std::string(manager->getPath(manager->getTileInfo(2)).utf8()),
                  std::filesystem::path(path).parent_path().string() + "/sub/c.tif");
        EXPECT_EQ(manager->getOverviewInfo() != nullptr, overview);
        EXPECT_EQ(manager->getRTree()->getCount(), 3u);

        const auto* info = manager->getImageInfo();
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->getWidth(), 16u);
        EXPECT_EQ(info->getHeight(), 12u);
        // The coordinate is the centre of the upper-left pixel: 500000 + 30 / 2 = 500015, and
        // 5000000 - 30 / 2 = 4999985 for Y, which falls from row to row.
        EXPECT_EQ(info->getGeoCoord().getX(), 500015);
        EXPECT_EQ(info->getGeoCoord().getY(), 4999985);
        EXPECT_EQ(info->getGeoCoord().getYRes(), -30);
        EXPECT_EQ(info->getNumBands(), 1);
        // A mosaic smaller than 64 pixels still serves its full resolution.
        EXPECT_EQ(info->getMinMagnification(), 1.0);
        EXPECT_EQ(info->getMaxMagnification(), 1.0);

        QNIImage* props = nullptr;
        EXPECT_EQ(manager->createImageProps(0, props), QN_STS_BAD_CONTEXT);
        QNIImageStage* stage = nullptr;
        // Without an overview the call still succeeds and leaves the stage null, so a caller has
        // to test the pointer as well as the status.
        EXPECT_EQ(manager->createOverviewImageStage(stage), QN_STS_SUCCESS);
        EXPECT_EQ(stage != nullptr, overview);
        if (stage) stage->release();
        // A tile north up in the mosaic's system is used as it is.
        ASSERT_EQ(manager->createImageStage(1, stage), QN_STS_SUCCESS);
        EXPECT_EQ(stage->getPreviousStage(), nullptr);
        stage->release();
    }
}

TEST_F(IndexFileTest, RefusesDamagedFiles) {
    const std::vector<uint8_t> good = readFile(makeIndex("hostile", false));
    // Returns the offset of a chunk's four-byte tag. The search starts at 8, behind magic and
    // version, so a real hit is at least 8 and 0 can mean "not found".
    auto find = [&](const char* tag) {
        for (size_t i = 8; i + 4 <= good.size(); ++i) {
            if (std::memcmp(&good[i], tag, 4) == 0) return i;
        }
        return size_t(0);
    };
    const size_t dirr = find("dirr"), path = find("path"), wkts = find("wkts");
    ASSERT_TRUE(dirr && path && wkts);
    // Writes the number with its highest byte first, as the file stores it: version 3 becomes the
    // bytes 0, 0, 0, 3.
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        QNStatus status;
    };
    // The cases address fields relative to a chunk's tag: its length at +4 and its entry count at
    // +8. Each case breaks one spot and names the exact status expected, so a bad header (magic or
    // version) stays distinct from unreadable content.
    const Case cases[] = {
        {"wrong magic", [](auto& b) { b[0] = 'x'; }, QN_STS_INDEX_BAD_VERSION},
        {"version 3", [&](auto& b) { put32(b, 4, 3); }, QN_STS_INDEX_BAD_VERSION},
        {"version 5", [&](auto& b) { put32(b, 4, 5); }, QN_STS_INDEX_BAD_VERSION},
        {"only the magic", [](auto& b) { b.resize(4); }, QN_STS_INDEX_READ_ERROR},
        {"info tag wrong", [](auto& b) { b[8] = 'I'; }, QN_STS_INDEX_READ_ERROR},
        {"band count beyond the chunk", [](auto& b) { b[32] = 0xFF; }, QN_STS_INDEX_READ_ERROR},
        {"sample type 0", [](auto& b) { b[39] = 0; }, QN_STS_INDEX_READ_ERROR},
        {"directory count beyond the chunk", [&](auto& b) { put32(b, dirr + 8, 0x7FFFFFFF); },
         QN_STS_INDEX_READ_ERROR},
        {"directory chunk longer than the file",
         [&](auto& b) {
             // Length and count are raised together: 0xFA000000 bytes for 0x10000000 directories
             // leaves over 15 bytes for each, so the count can look plausible within its chunk.
             // What contradicts the pair is the real size of the file.
             put32(b, dirr + 4, 0xFA000000);
             put32(b, dirr + 8, 0x10000000);
         },
         QN_STS_INDEX_READ_ERROR},
        {"string beyond the chunk", [&](auto& b) { b[dirr + 12] = 0x40; }, QN_STS_INDEX_READ_ERROR},
        {"WKT count beyond the chunk", [&](auto& b) { put32(b, wkts + 8, 1000000); },
         QN_STS_INDEX_READ_ERROR},
        {"tile count beyond the chunk", [&](auto& b) { put32(b, path + 8, 0xFFFFFFFF); },
         QN_STS_INDEX_READ_ERROR},
        {"path tag wrong", [&](auto& b) { b[path] = 'P'; }, QN_STS_INDEX_READ_ERROR},
        {"path length beyond the file", [&](auto& b) { put32(b, path + 4, 0x7FFFFFF0); },
         QN_STS_INDEX_READ_ERROR},
        {"cut inside the tiles", [&](auto& b) { b.resize(path + 30); }, QN_STS_INDEX_READ_ERROR},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so one case's damage cannot cause the next one's
        // refusal.
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        RC<PersistentImageStageManager> manager;
        EXPECT_EQ(open(bytes, manager), c.status) << c.name;
    }
    // Every cut of the file is refused.
    for (size_t n = 0; n < good.size(); n += 7) {
        // The lengths tried are 0, 7, 14 and so on, starting with an empty buffer. Any error
        // status will do, since the one returned may depend on where the cut falls.
        RC<PersistentImageStageManager> manager;
        EXPECT_NE(open(std::vector<uint8_t>(good.begin(), good.begin() + n), manager),
                  QN_STS_SUCCESS)
            << n;
    }
    // The undamaged bytes must load through the same helper; otherwise the refusals above would
    // prove nothing.
    RC<PersistentImageStageManager> manager;
    EXPECT_EQ(open(good, manager), QN_STS_SUCCESS);
}

TEST_F(IndexFileTest, DirectoriesWithBackslashesReadWithSlashes) {
    const std::string dir = warptest::tempDir("backslash");
    const std::string tile = writeTile(dir + "/a/b", "t.tif", utmTile(0, 0, 4, 4));
    RC<PersistentImageStageWriter> writer = adopt(PersistentImageStageWriter::create());
    ASSERT_EQ(writer->initialize(nullptr, QNFileSpec(dir.c_str()), opener.get()), QN_STS_SUCCESS);
    ASSERT_EQ(writer->add(QNFileSpec(tile.c_str())), QN_STS_SUCCESS);
    const std::string path = dir + "/x.index";
    ASSERT_EQ(writer->write(QNFileSpec(path.c_str())), QN_STS_SUCCESS);
    std::vector<uint8_t> bytes = readFile(path);
    bool replaced = false;
    for (size_t i = 0; i + 3 <= bytes.size(); ++i) {
        // One byte is exchanged for another, so the string's stored length and the chunk length
        // remain right.
        if (bytes[i] == 'a' && bytes[i + 1] == '/' && bytes[i + 2] == 'b') {
            bytes[i + 1] = '\\';
            replaced = true;
        }
    }
    ASSERT_TRUE(replaced);
    RC<PersistentImageStageManager> manager;
    ASSERT_EQ(open(bytes, manager), QN_STS_SUCCESS);
    EXPECT_STREQ(manager->getRootPath(1), "a/b");
    // Without a system the index has no WKT table and its tiles no WKT number.
    EXPECT_EQ(manager->getNumWKTs(), 0u);
    EXPECT_EQ(manager->getTileInfo(0).wkt, -1);
    EXPECT_EQ(manager->getSRS(), nullptr);
}

// Tile names come from the file: GDAL's virtual file systems are never opened.
TEST_F(IndexFileTest, VirtualFileSystemPathsAreRefused) {
    std::vector<uint8_t> bytes = readFile(makeIndex("vsi", false));
    const std::string name = "c.tif";
    const auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(at, bytes.end());
    // "/vsix" has five characters like "c.tif", so the tile's name changes without disturbing the
    // lengths around it.
    std::copy_n("/vsix", 5, at);
    RC<PersistentImageStageManager> manager;
    ASSERT_EQ(open(bytes, manager), QN_STS_SUCCESS);
    opener->opened = 0;
    QNIImageStage* stage = nullptr;
    // The index itself loads; the refusal comes when tile 2, the renamed one, is asked for. The
    // open count of 0 shows that the opener is not even called.
    EXPECT_EQ(manager->createImageStage(2, stage), QN_STS_UNSUPPORTED_INPUT_FORMAT);
    EXPECT_EQ(stage, nullptr);
    EXPECT_EQ(opener->opened, 0);
}

TEST_F(IndexFileTest, PathsOfTiles) {
    RC<PersistentImageStageManager> manager;
    ASSERT_EQ(open(readFile(makeIndex("paths", false)), manager), QN_STS_SUCCESS);
    struct Case {
        uint32_t directory;
        const char* name;
        const char* path;
    };
    // Directory 7 is not in the index and falls back to the root, an absolute name ignores its
    // directory, and an empty name gives an empty path rather than the directory.
    const Case cases[] = {
        {0, "t.tif", "/nowhere/t.tif"},
        {1, "t.tif", "/nowhere/sub/t.tif"},
        {7, "t.tif", "/nowhere/t.tif"},
        {1, "/abs/t.tif", "/abs/t.tif"},
        {0, "", ""},
    };
    for (const Case& c : cases) {
        PersistentImageStageManager::TileInfo tile;
        tile.directory = c.directory;
        tile.path = c.name;
        const QNFileSpec path = manager->getPath(tile);
        EXPECT_EQ(std::string(path.empty() ? "" : path.utf8()), c.path)
            << c.directory << " " << c.name;
    }
}

TEST_F(IndexFileTest, SimpleOpenerTakesOmbrixFilesOnly) {
    RC<PersistentImageStageManager::SimpleFileOpener> simple =
        adopt(PersistentImageStageManager::SimpleFileOpener::create());
    // Starts as a non-null dummy pointer, so the null check after the call shows that a refused
    // open clears its output. The dummy must never be dereferenced or released.
    QNIImageStage* stage = reinterpret_cast<QNIImageStage*>(1);
    EXPECT_EQ(simple->openImageStage(QNFileSpec("/x/tile.jpg"), QNI_FORMAT_JPEG, stage),
              QN_STS_UNSUPPORTED_INPUT_FORMAT);
    EXPECT_EQ(stage, nullptr);
    // Here the format is accepted and the missing file makes the call fail, so the test asks for
    // any error and not for the unsupported-format status.
    EXPECT_NE(simple->openImageStage(QNFileSpec("/x/missing.ombx"), QNI_FORMAT_OMBRIX, stage),
              QN_STS_SUCCESS);
    EXPECT_EQ(stage, nullptr);
}

}  // namespace

}  // namespace indexfiletest
