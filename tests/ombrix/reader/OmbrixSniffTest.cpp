/*
 * Checks how a file's generation and its raster flag are told from the magic and the version bytes
 * after it. A table of headers runs through both forms of getOmbrixGeneration, first on a counting
 * stream and then on a temporary file with the same bytes, and both must give the same status and
 * generation. Paths that are missing or name a folder follow the table.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "OmbrixImageReaderInterface.h"
#include "OmbrixReaderStatus.h"
#include "QNFileSpec.h"
#include "ReaderTestSupport.h"

namespace Quenlo::test {
namespace {

struct SniffCase {
    const char* name;
    std::vector<uint8_t> bytes;
    QNStatus status;
    // The value expected after the call; rows that fail carry 9, the value the test puts in
    // beforehand.
    unsigned char generation;
    bool hasRaster;
};

// Every form reads eight bytes, leaves the stream at 0 and leaves the outputs alone on failure.
TEST(OmbrixSniff, GenerationFromTheFirstEightBytes) {
    const SniffCase cases[] = {
        {"QG2 1.1", {'o', 'm', 'b', 'x', 1, 1, 0, 0}, 0, 2, true},
        {"QG2 major 2", {'o', 'm', 'b', 'x', 2, 0, 0, 0}, 0, 2, true},
        {"QG3 3.3", {'o', 'm', 'b', 'x', 3, 3, 0, 'a'}, 0, 3, true},
        {"QG4 3.4", {'o', 'm', 'b', 'x', 3, 4, 0, 'a'}, 0, 4, true},
        {"QG4 3.255", {'o', 'm', 'b', 'x', 3, 255, 0, 'a'}, 0, 4, true},
        {"point cloud", {'o', 'm', 'b', 'x', 4, 0, 0, 1}, 0, 4, false},
        {"major 0", {'o', 'm', 'b', 'x', 0, 0, 0, 0}, QN_STS_OMBRIX_UNSUPPORTED_VERSION, 9, true},
        {"major 5", {'o', 'm', 'b', 'x', 5, 0, 0, 0}, QN_STS_OMBRIX_UNSUPPORTED_VERSION, 9, true},
        {"other magic",
         {'o', 'm', 'b', 'y', 3, 4, 0, 0},
         QN_STS_OMBRIX_INVALID_FILE_FORMAT,
         9,
         true},
        {"seven bytes", {'o', 'm', 'b', 'x', 3, 4, 0}, QN_STS_OMBRIX_INVALID_FILE_FORMAT, 9, true},
        {"empty", {}, QN_STS_OMBRIX_INVALID_FILE_FORMAT, 9, true},
    };
    for (const SniffCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.bytes;
        // Only full headers are padded, so a read past the eighth byte would show up in bytesRead.
        // The seven-byte and empty rows keep their length, because they test input that ends too
        // early.
        if (bytes.size() == 8) bytes.resize(100, 0xEE);  // more data behind the version
        CountingStream stream(bytes);
        // No row that succeeds yields 9, so finding it afterwards proves the output was left
        // alone. Likewise hasRaster starts as true, and only the point cloud row turns it false.
        unsigned char generation = 9;
        bool hasRaster = true;
        EXPECT_EQ(OmbrixImageReaderInterface::getOmbrixGeneration(stream, generation, hasRaster),
                  c.status);
        EXPECT_EQ(generation, c.generation);
        EXPECT_EQ(hasRaster, c.hasRaster);
        EXPECT_LE(stream.bytesRead(), 8u);
        EXPECT_EQ(stream.tell(), 0);
        EXPECT_TRUE(stream.isOpen());

        // The path form says the same.
        const std::string path = std::string(QN_TEST_BINARY_DIR) + "/sniff.bin";
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // An empty vector may have a null data pointer, so the write is skipped; fopen has already
        // created the empty file that this row needs.
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        // The stream form may have overwritten both outputs, so they are set again before the
        // second call.
        generation = 9;
        hasRaster = true;
        EXPECT_EQ(OmbrixImageReaderInterface::getOmbrixGeneration(QNFileSpec(path.c_str()),
                                                                  generation, hasRaster),
                  c.status);
        EXPECT_EQ(generation, c.generation);
        std::remove(path.c_str());
    }
    unsigned char generation = 9;
    bool hasRaster = false;
    EXPECT_EQ(OmbrixImageReaderInterface::getOmbrixGeneration(
                  QNFileSpec("/nonexistent/dir/file.omb"), generation, hasRaster),
              QN_STS_OMBRIX_INVALID_FILE_FORMAT);
    // A folder opens but cannot be read: refused as a file that cannot be opened, by name, not
    // with the system's error number as a status.
    const std::string folder = std::string(QN_TEST_BINARY_DIR) + "/sniff-folder.omb";
    std::filesystem::create_directories(folder);
    const QNStatus status = OmbrixImageReaderInterface::getOmbrixGeneration(
        QNFileSpec(folder.c_str()), generation, hasRaster);
    EXPECT_EQ(status, QN_STS_OMBRIX_CANT_OPEN_FILE);
    // The text is looked up through the returned status and must contain the folder's path.
    EXPECT_NE(std::string(getLastStatusString(status)).find(folder), std::string::npos)
        << getLastStatusString(status);
}

}  // namespace
}  // namespace Quenlo::test
