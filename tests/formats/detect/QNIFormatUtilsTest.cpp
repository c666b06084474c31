// Format detection: suffix lists, keywords, names and sniffing, each as one table.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "QNFileSpec.h"
#include "QNIFormatUtils.h"

namespace qniformatutilstest {

using namespace Quenlo;

namespace {

// Checks QNIFormatUtils from the outside: rows of names, keywords or file bytes go in, and the
// expected format or name is compared with what comes out. FileCase rows run as separate
// parameterised tests through FormatDetection, which writes a row's file when it has contents and
// then asks two functions about the same path. The other tests loop over local tables, or call the
// functions directly, inside one test body. The tests share no state, and their files go into
// folders under QN_TEST_BINARY_DIR that are not removed afterwards.
struct FileCase {
    const char* name;      // file name inside the test folder
    const char* contents;  // null: the file is not created
    size_t size;           // bytes of contents written
    // What guessFormat gives. It can differ from fromSuffix either way: a.nws is DOQ only here,
    // a.craw is camera raw only there.
    QNIImageFormat guessed;
    QNIImageFormat fromSuffix;  // getFormatFromCmdLine with a null keyword
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FileCase. Without it a failing row is printed as raw bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class FormatDetection : public ::testing::TestWithParam<FileCase> {
protected:
    // The static's initialiser runs on the first call only, so the folder is created once per
    // process however many rows ask for it. Files from earlier runs stay in it; a row with
    // contents overwrites its own.
    static std::string dir() {
        static const std::string d = [] {
            const std::string path = std::string(QN_TEST_BINARY_DIR) + "/detect_files";
            std::filesystem::create_directories(path);
            return path;
        }();
        return d;
    }
};

const FileCase kFiles[] = {
    {"a.tif", nullptr, 0, QNI_FORMAT_TIFF, QNI_FORMAT_TIFF},
    {"a.TIF", nullptr, 0, QNI_FORMAT_TIFF, QNI_FORMAT_TIFF},
    {"a.tifw", nullptr, 0, QNI_FORMAT_TIFF, QNI_FORMAT_TIFF},
    {"a.Jpeg", nullptr, 0, QNI_FORMAT_JPEG, QNI_FORMAT_JPEG},
    {"a.qg4", nullptr, 0, QNI_FORMAT_OMBRIX, QNI_FORMAT_OMBRIX},
    {"a.j2k", nullptr, 0, QNI_FORMAT_JP2, QNI_FORMAT_JP2},
    {"a.png", nullptr, 0, QNI_FORMAT_PNG, QNI_FORMAT_PNG},
    // "raw" and "mos" are camera-raw suffixes too, but earlier rows win.
    {"a.raw", nullptr, 0, QNI_FORMAT_BBB, QNI_FORMAT_BBB},
    {"a.mos", nullptr, 0, QNI_FORMAT_AUX, QNI_FORMAT_CAMERA_RAW},
    {"a.nws", nullptr, 0, QNI_FORMAT_DOQ, QNI_FORMAT_INVALID},
    {"a.doq", nullptr, 0, QNI_FORMAT_DOQ, QNI_FORMAT_DOQ},
    {"a.ntf", nullptr, 0, QNI_FORMAT_NITF, QNI_FORMAT_NITF},
    {"a.dt1", nullptr, 0, QNI_FORMAT_DTED, QNI_FORMAT_DTED},
    {"a.pix", nullptr, 0, QNI_FORMAT_PCIDSK, QNI_FORMAT_PCIDSK},
    {"a.dim", nullptr, 0, QNI_FORMAT_DIMAP, QNI_FORMAT_INVALID},
    {"a.laz", nullptr, 0, QNI_FORMAT_LAZ, QNI_FORMAT_LAZ},
    {"a.index", nullptr, 0, QNI_FORMAT_INDEX, QNI_FORMAT_INDEX},
    {"a.shp", nullptr, 0, QNI_FORMAT_SHAPEFILE, QNI_FORMAT_SHAPEFILE},
    {"a.dng", nullptr, 0, QNI_FORMAT_CAMERA_RAW, QNI_FORMAT_CAMERA_RAW},
    {"a.CR2", nullptr, 0, QNI_FORMAT_CAMERA_RAW, QNI_FORMAT_CAMERA_RAW},
    {"a.craw", nullptr, 0, QNI_FORMAT_INVALID, QNI_FORMAT_CAMERA_RAW},
    {"a.geotiff", nullptr, 0, QNI_FORMAT_INVALID, QNI_FORMAT_TIFF},
    {"a.doqnc", nullptr, 0, QNI_FORMAT_INVALID, QNI_FORMAT_DOQNC},
    {"a.toc", nullptr, 0, QNI_FORMAT_CADRG, QNI_FORMAT_CADRG},
    {"a.null", nullptr, 0, QNI_FORMAT_NULL, QNI_FORMAT_NULL},
    {"a.xyz", nullptr, 0, QNI_FORMAT_INVALID, QNI_FORMAT_INVALID},
    {"noSuffix", nullptr, 0, QNI_FORMAT_INVALID, QNI_FORMAT_INVALID},
    // Sniffed: NITF in the first four bytes of a file of no list.
    {"nitf.xyz", "NITF02.10", 9, QNI_FORMAT_CADRG, QNI_FORMAT_CADRG},
    {"short.xyz", "NI", 2, QNI_FORMAT_INVALID, QNI_FORMAT_INVALID},
    {"empty.xyz", "", 0, QNI_FORMAT_INVALID, QNI_FORMAT_INVALID},
    // XML: the document element decides; a NUL before it does not hide it.
    {"dimap.xml", "<?xml?>\0<Dimap_Document>", 25, QNI_FORMAT_DIMAP, QNI_FORMAT_INVALID},
    {"toc.xml", "<!DOCTYPE Table_of_Contents>", 28, QNI_FORMAT_CADRG, QNI_FORMAT_INVALID},
    {"other.xml", "<root/>", 7, QNI_FORMAT_INVALID, QNI_FORMAT_INVALID},
    {"empty.xml", "", 0, QNI_FORMAT_INVALID, QNI_FORMAT_INVALID},
    {"missing.xml", nullptr, 0, QNI_FORMAT_INVALID, QNI_FORMAT_INVALID},
};

TEST_P(FormatDetection, BySuffixAndContents) {
    const FileCase& c = GetParam();
    const std::string path = dir() + "/" + c.name;
    // Null and empty differ: empty.xyz gets a file of zero bytes, while missing.xml gets none, so
    // both cases are covered.
    if (c.contents) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(c.contents, 1, c.size, f);
        std::fclose(f);
    }
    const QNFileSpec spec(path.c_str());
    EXPECT_EQ(QNIFormatUtils::guessFormat(spec), c.guessed);
    // The null keyword leaves only the file to decide. That is not the suffix alone: nitf.xyz is
    // still expected to come out as CADRG from its contents.
    EXPECT_EQ(QNIFormatUtils::getFormatFromCmdLine(spec, nullptr), c.fromSuffix);
}

// GoogleTest accepts only letters, digits and underscores in a test name and needs each to be
// unique, so a.tif becomes a_tif. Case is kept, which keeps a.TIF apart from it. Two rows whose
// names differ only in punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Files, FormatDetection, ::testing::ValuesIn(kFiles), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n) {
        // The cast matters because isalnum is undefined for a negative char.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return n;
});

// The path would give JPEG by its suffix, so a row passes only if the keyword decided. The bogus
// row shows that an unknown keyword does not fall back to the suffix.
TEST(FormatKeywords, KeywordWinsOverSuffix) {
    const QNFileSpec jpg("/nowhere/x.jpg");
    struct Case {
        const char* keyword;
        QNIImageFormat format;
    } const cases[] = {
        {"geotiff", QNI_FORMAT_TIFF},    {"PNG", QNI_FORMAT_PNG},
        {"nitf", QNI_FORMAT_NITF},       {"doq_nc", QNI_FORMAT_DOQNC},
        {"craw", QNI_FORMAT_CAMERA_RAW}, {"gml", QNI_FORMAT_GML},
        {"bmp", QNI_FORMAT_BMP},         {"qg2", QNI_FORMAT_OMBRIX},
        {"bogus", QNI_FORMAT_INVALID},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QNIFormatUtils::getFormatFromCmdLine(jpg, c.keyword), c.format) << c.keyword;
    }
}

TEST(FormatNames, NamesAndColumns) {
    struct Case {
        const char* name;
        QNIImageFormat format;  // what getFormat gives for the name
    } const cases[] = {
        {"tiff", QNI_FORMAT_TIFF},
        {"PCIDSK", QNI_FORMAT_PCIDSK},
        {"j2k", QNI_FORMAT_JP2},
        {"JPX", QNI_FORMAT_JP2},
        {"QG3", QNI_FORMAT_OMBRIX},
        {"ombrix", QNI_FORMAT_OMBRIX},
        {"List", QNI_FORMAT_LIST},
        {"nullptr", QNI_FORMAT_NULL},
        {"SHAPEFILE", QNI_FORMAT_SHAPEFILE},
        {"DIMAP", QNI_FORMAT_INVALID},
        {"Camera Raw", QNI_FORMAT_INVALID},
        {"", QNI_FORMAT_INVALID},
        {nullptr, QNI_FORMAT_INVALID},
    };
    for (const Case& c : cases) {
        // Streaming a null char pointer is not allowed, hence the substitute text for the last
        // row.
        EXPECT_EQ(QNIFormatUtils::getFormat(c.name), c.format) << (c.name ? c.name : "null");
    }
    EXPECT_STREQ(QNIFormatUtils::getName(QNI_FORMAT_CAMERA_RAW), "Camera Raw");
    // This name is the seven-letter text, not a null pointer; a value without a name, as on the
    // next line, gives a real null.
    EXPECT_STREQ(QNIFormatUtils::getName(QNI_FORMAT_NULL), "nullptr");
    EXPECT_EQ(QNIFormatUtils::getName(static_cast<QNIImageFormat>(30)), nullptr);
    // Every name of the values 1 to 17 and 20 to 29 leads back to its value.
    for (int v = 1; v <= 29; ++v) {
        // These two have names that getFormat does not take back, as their rows in the table above
        // expect.
        if (v == QNI_FORMAT_DIMAP || v == QNI_FORMAT_CAMERA_RAW) continue;
        const auto f = static_cast<QNIImageFormat>(v);
        EXPECT_EQ(QNIFormatUtils::getFormat(QNIFormatUtils::getName(f)), f) << v;
    }
    // The raster and LiDAR columns.
    for (int v = 0; v <= 31; ++v) {
        const auto f = static_cast<QNIImageFormat>(v);
        // Values 25, 26 and 29 are in both columns, and 0, 27, 28, 30 and 31 in neither. The loop
        // runs past the named values to check that unknown ones answer false to both.
        const bool raster = (v >= 1 && v <= 19) || v == 25 || v == 26 || v == 29;
        const bool lidar = (v >= 20 && v <= 26) || v == 29;
        EXPECT_EQ(QNIFormatUtils::isRaster(f), raster) << v;
        EXPECT_EQ(QNIFormatUtils::isLidar(f), lidar) << v;
    }
}

// Upper-case arguments check that case is ignored. A suffix has to match whole: tifw is a TIFF
// suffix in kFiles, tifx is not. Null and empty text belong to no list.
TEST(FormatSuffixLists, EachListAndItsNeighbours) {
    EXPECT_TRUE(QNIFormatUtils::isCameraRaw("3FR"));
    EXPECT_TRUE(QNIFormatUtils::isCameraRaw("cine"));
    EXPECT_FALSE(QNIFormatUtils::isCameraRaw("tif"));
    EXPECT_TRUE(QNIFormatUtils::isEsriRaw("BIL"));
    EXPECT_TRUE(QNIFormatUtils::isDOQ("ses"));
    EXPECT_TRUE(QNIFormatUtils::isJPEG2000("jpf"));
    EXPECT_TRUE(QNIFormatUtils::isOmbrix("OMB"));
    EXPECT_FALSE(QNIFormatUtils::isTIFF("tifx"));
    EXPECT_FALSE(QNIFormatUtils::isJPEG(nullptr));
    EXPECT_FALSE(QNIFormatUtils::isPNG(""));
}

// The first bytes decide whatever the name says; too few bytes, a missing file or a folder
// decide nothing.
TEST(FormatSniffing, ByTheFirstBytes) {
    // Rows with a NUL inside the bytes they need pass an explicit length, since a std::string made
    // from a plain literal ends at its first NUL. The count must match the literal: the jp2 row is
    // 4 + 4 + 4 = 12 bytes.
    const struct {
        const char* name;
        std::string contents;  // empty: nothing is written at the path
        QNIImageFormat format;
        const char* named = nullptr;  // what sniffName calls it
    } cases[] = {
        {"tiff-le.jpg", std::string("II*\0\x08\0\0\0", 8), QNI_FORMAT_TIFF, "TIFF"},
        {"tiff-be", std::string("MM\0*\0\0\0\x08", 8), QNI_FORMAT_TIFF},
        {"bigtiff.png", std::string("II+\0\x08\0\0\0", 8), QNI_FORMAT_TIFF, "BigTIFF"},
        {"jpeg.png", "\xFF\xD8\xFF\xE0", QNI_FORMAT_JPEG, "JPEG"},
        {"jpeg.jfif", "\xFF\xD8\xFF\xDB", QNI_FORMAT_JPEG},
        {"png.jpg", "\x89PNG\r\n\x1A\n\0\0", QNI_FORMAT_PNG},
        {"png-cut.jpg", "\x89PNG\r\n", QNI_FORMAT_INVALID},
        {"jp2", std::string("\0\0\0\x0CjP  \r\n\x87\n", 12), QNI_FORMAT_JP2},
        {"codestream.bin", "\xFF\x4F\xFF\x51\0", QNI_FORMAT_JP2, "JPEG 2000"},
        {"qg4.ombrix", "ombx\x04\x01", QNI_FORMAT_OMBRIX},
        {"raf", "FUJIFILMCCD-RAW", QNI_FORMAT_CAMERA_RAW},
        {"crw.tif", std::string("II\x1A\0\0\0HEAPCCDR", 14), QNI_FORMAT_CAMERA_RAW},
        {"bmp.jpg", "BM\0\0\0\0", QNI_FORMAT_INVALID, "BMP"},
        // Formats no reader opens are only named.
        {"gif.png", "GIF89a\x01\0\x01\0", QNI_FORMAT_INVALID, "GIF"},
        {"ppm.jpg", "P6\n97 61\n255\n", QNI_FORMAT_INVALID, "PPM"},
        {"pfm", "PF\n2 2\n-1\n", QNI_FORMAT_INVALID, "PFM"},
        {"pgm-word", "P5x", QNI_FORMAT_INVALID},
        {"jxl-codestream", "\xFF\x0A\xFA", QNI_FORMAT_INVALID, "JPEG XL"},
        {"jxl-box", std::string("\0\0\0\x0CJXL \r\n\x87\n", 12), QNI_FORMAT_INVALID, "JPEG XL"},
        {"webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), QNI_FORMAT_INVALID, "WebP"},
        {"text.png", "not an image", QNI_FORMAT_INVALID},
        {"missing.png", "", QNI_FORMAT_INVALID},
    };
    const std::string dir = std::string(QN_TEST_BINARY_DIR) + "/sniff_files";
    std::filesystem::create_directories(dir);
    for (const auto& c : cases) {
        const std::string path = dir + "/" + c.name;
        // Clears what an earlier run left, so that a row with empty contents really tests a
        // missing file. The result is ignored because there is often nothing to remove.
        std::remove(path.c_str());
        if (!c.contents.empty()) {
            FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(c.contents.data(), 1, c.contents.size(), f);
            std::fclose(f);
        }
        EXPECT_EQ(QNIFormatUtils::sniffFormat(QNFileSpec(path.c_str())), c.format) << c.name;
        // Every format sniffFormat finds has a name; rows give the ones that matter.
        const char* named = QNIFormatUtils::sniffName(QNFileSpec(path.c_str()));
        // A name is expected exactly when the row gives one or has a valid format: tiff-be must
        // have some name, bmp.jpg has one without a format, and pgm-word must have none. The file
        // spec passed to sniffName is gone by now, so the returned text must not depend on it.
        EXPECT_EQ(named != nullptr, c.named != nullptr || c.format != QNI_FORMAT_INVALID) << c.name;
        if (c.named) {
            EXPECT_STREQ(named, c.named) << c.name;
        }
    }
    // The folder itself exists, so this differs from the missing file: on some platforms opening a
    // folder succeeds and only reading it fails.
    EXPECT_EQ(QNIFormatUtils::sniffFormat(QNFileSpec(dir.c_str())), QNI_FORMAT_INVALID);
}

// The search works on a length, not on C strings: the match lies behind a NUL at index 1. It needs
// 2 + 4 = 6 bytes, so a length of 5 cuts it off. The last check has a pattern longer than the
// data, where an unsigned subtraction of the lengths would wrap.
TEST(FormatSniffing, HasMatch) {
    const char data[] = {'a', '\0', 'N', 'I', 'T', 'F'};
    EXPECT_TRUE(QNIFormatUtils::hasMatch(data, sizeof data, "NITF"));
    EXPECT_TRUE(QNIFormatUtils::hasMatch(data, sizeof data, ""));
    EXPECT_FALSE(QNIFormatUtils::hasMatch(data, 5, "NITF"));
    EXPECT_FALSE(QNIFormatUtils::hasMatch(data, 3, "aNITFxx"));
}

}  // namespace

}  // namespace qniformatutilstest
