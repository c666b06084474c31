/*
 * Checks how a georeference is written to and read from a world file, the six-number text file
 * kept beside an image. Parsing is tested on memory streams, while naming, writing and lookup use
 * a temporary directory that the fixture creates for each test and removes afterwards. The tests
 * also fix the failure contract: a failed read leaves the georeference as it was, and a file that
 * does not exist is reported through the found flag, not the status.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "QNFileSpec.h"
#include "QNIGeoCoord.h"
#include "QNIOMemStream.h"

namespace worldfiletest {

using namespace Quenlo;

namespace {

class WorldFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "qnh7-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the
        // pattern holds the real directory name only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // The overload with an error code does not throw on a file system error, so cleanup cannot
        // end a test with an exception.
        std::filesystem::remove_all(dir, ec);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    void write(const std::string& name, const std::string& text) const {
        // The temporary stream is flushed and closed at the end of this statement, so a read that
        // follows sees the whole text.
        std::ofstream(path(name), std::ios::binary) << text;
    }
    static std::string read(const std::string& p) {
        // Binary mode keeps line endings as stored, which the exact text comparisons rely on. A
        // file that cannot be opened reads as an empty string.
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir;
};

// Reads from `offset`, where the world file starts.
QNStatus readFromText(QNIGeoCoord& g, const std::string& text, int64_t offset = 0) {
    QNIOMemStream stream;
    stream.initialize(const_cast<char*>(text.data()), text.size());
    stream.open();
    stream.seek(offset, QN_IO_SEEK_DIR_BEG);
    return g.readWorldFile(stream);
}

}  // namespace

TEST_F(WorldFileTest, SuffixFromTheImageName) {
    // The suffix is the first and last letter of the image's suffix plus a w, so jpeg gives jgw.
    // The w is upper case only when both letters are: TIF gives TFW, but Tif and tIF keep a small
    // w. Fewer than two letters after the dot give xxx. With no dot in the file name the call
    // fails, and a dot in a directory name does not count.
    struct Case {
        const char* image;
        QNStatus status;
        const char* ext;
    } cases[] = {
        {"a/image.tif", 0, "tfw"}, {"image.TIF", 0, "TFW"},  {"image.Tif", 0, "Tfw"},
        {"image.tIF", 0, "tFw"},   {"x.jpeg", 0, "jgw"},     {"x.jp2", 0, "j2w"},
        {"x.png", 0, "pgw"},       {"x.b", 0, "xxx"},        {"x.", 0, "xxx"},
        {"image", 50010, ""},      {"a.d/image", 50010, ""},
    };
    for (const Case& c : cases) {
        // Room for three letters and the terminating null.
        char ext[4] = "";
        EXPECT_EQ(QNIGeoCoord::getWorldFileExtension(QNFileSpec(c.image), ext), c.status)
            << c.image;
        if (c.status == 0) {
            EXPECT_STREQ(ext, c.ext) << c.image;
        }
    }
    EXPECT_EQ(QNIGeoCoord::getWorldFileExtension(QNFileSpec("x.tif"), nullptr), 50010u);
}

TEST_F(WorldFileTest, ParsesSixNumbersInFileOrder) {
    // The constructor takes position, resolution, then rotation, whereas the file starts with x
    // resolution, y rotation, x rotation and y resolution and ends with the position. Distinct
    // numbers in the text expose any swap.
    QNIGeoCoord g(0, 0, 1, -1, 0, 0, "keep");
    ASSERT_EQ(readFromText(g, "1\n0.25\n-0.5\n-1\n100.5\n200.5\nignored text\n"), 0u);
    EXPECT_EQ(g.getXRes(), 1);
    EXPECT_EQ(g.getYRot(), 0.25);
    EXPECT_EQ(g.getXRot(), -0.5);
    EXPECT_EQ(g.getYRes(), -1);
    EXPECT_EQ(g.getX(), 100.5);
    EXPECT_EQ(g.getY(), 200.5);
    EXPECT_STREQ(g.getWKT(), "keep");

    // From the stream's position: the bytes before it are not part of the file.
    QNIGeoCoord p;
    ASSERT_EQ(readFromText(p, "junk 1 0 0 -1 5 6", 5), 0u);
    EXPECT_EQ(p, QNIGeoCoord(5, 6, 1, -1, 0, 0));

    // Each of these must fail as a whole. In "1 0 0 x -1 2 3" six numbers would remain if the x
    // were skipped, so a bad token has to stop the parse. Offset 12 is the end of its text, which
    // proves that the valid numbers before the position are not picked up. NaN and infinity are
    // refused although they parse as floating-point values.
    struct Bad {
        std::string text;
        int64_t offset = 0;
    } bad[] = {{"1 0 0 -1 100.5"}, {""},
               {"1 0 0 x -1 2 3"}, {std::string(70000, ' ')},
               {"xxxxx", 5},       {"1 0 0 -1 5 6", 12},
               {"nan 0 0 -1 5 6"}, {"1 0 0 -1 inf 6"}};
    for (const Bad& b : bad) {
        QNIGeoCoord h(7, 8, 9, -9, 0, 0);
        EXPECT_EQ(readFromText(h, b.text, b.offset), 50006u) << b.text.size();
        // Values must be stored only after all six have been accepted, or a short file would leave
        // a half-changed georeference.
        EXPECT_EQ(h, QNIGeoCoord(7, 8, 9, -9, 0, 0));
    }
    // Exponent notation and blanks on one line are accepted too.
    QNIGeoCoord e;
    ASSERT_EQ(readFromText(e, "2e0 0 0 -2E0 1.5e3 -2.5e2"), 0u);
    EXPECT_EQ(e, QNIGeoCoord(1500, -250, 2, -2, 0, 0));
}

TEST_F(WorldFileTest, WritesSixFixedLines) {
    struct Case {
        const char* what;
        QNIGeoCoord geo;
        const char* lines;
    } cases[] = {
        // The implicit georeference of a 640 x 480 image.
        {"implicit",
         {0, 479, 1, -1, 0, 0},
         "1.000000000000000\n0.000000000000000\n0.000000000000000\n-1.000000000000000\n"
         "0.000000000000000\n479.000000000000000\n"},
        {"explicit",
         {-120.5, 45.25, 1e-4, -2.5e-5, 0, 0, "not written"},
         "0.000100000000000\n0.000000000000000\n0.000000000000000\n-0.000025000000000\n"
         "-120.500000000000000\n45.250000000000000\n"},
    };
    for (const Case& c : cases) {
        // Both cases write the same file, so the second also shows that earlier content is
        // replaced, not appended to.
        ASSERT_EQ(c.geo.writeWorldFile(QNFileSpec(path("six.png").c_str()), true), 0u);
        EXPECT_EQ(read(path("six.pgw")), c.lines) << c.what;
        QNIGeoCoord back;
        bool found = false;
        ASSERT_EQ(back.readWorldFile(QNFileSpec(path("six.png").c_str()), true, found), 0u);
        // The expected value is rebuilt without the WKT string, because the six lines do not carry
        // it.
        EXPECT_EQ(back, QNIGeoCoord(c.geo.getX(), c.geo.getY(), c.geo.getXRes(), c.geo.getYRes(),
                                    c.geo.getXRot(), c.geo.getYRot()))
            << c.what;
    }
}

TEST_F(WorldFileTest, WritesAndFindsBesideTheImage) {
    const QNIGeoCoord g(512345.125, 4123456.5, 0.3, -0.3, 0.001, -0.002, "W");
    ASSERT_EQ(g.writeWorldFile(QNFileSpec(path("image.tif").c_str()), true), 0u);
    const std::string text = read(path("image.tfw"));
    EXPECT_EQ(text,
              "0.300000000000000\n-0.002000000000000\n0.001000000000000\n-0.300000000000000\n"
              "512345.125000000000000\n4123456.500000000000000\n");

    QNIGeoCoord back(0, 0, 1, -1, 0, 0, "kept");
    bool found = false;
    ASSERT_EQ(back.readWorldFile(QNFileSpec(path("image.tif").c_str()), true, found), 0u);
    EXPECT_TRUE(found);
    EXPECT_EQ(back.getX(), g.getX());
    EXPECT_EQ(back.getY(), g.getY());
    EXPECT_EQ(back.getXRes(), 0.3);
    EXPECT_EQ(back.getYRot(), -0.002);
    EXPECT_STREQ(back.getWKT(), "kept");

    // Without suffix replacement the given name is the world file itself.
    ASSERT_EQ(g.writeWorldFile(QNFileSpec(path("explicit.wld").c_str()), false), 0u);
    QNIGeoCoord other;
    ASSERT_EQ(other.readWorldFile(QNFileSpec(path("explicit.wld").c_str()), false, found), 0u);
    EXPECT_TRUE(found);
    EXPECT_NEAR(other.getX(), g.getX(), 1e-9);

    // A name without a suffix gives no world file name to derive, and a missing parent directory
    // is an error, not something the writer creates.
    EXPECT_EQ(g.writeWorldFile(QNFileSpec(path("noSuffix").c_str()), true), 50010u);
    EXPECT_EQ(g.writeWorldFile(QNFileSpec(path("missing/dir/x.tif").c_str()), true), 50005u);
}

TEST_F(WorldFileTest, FindsAnotherLetterCase) {
    // The lookup derives image.tfw from the image name, so finding this file takes a comparison
    // that ignores case.
    write("IMAGE.TFW", "2\n0\n0\n-2\n10\n20\n");
    QNIGeoCoord g;
    bool found = false;
    ASSERT_EQ(g.readWorldFile(QNFileSpec(path("image.tif").c_str()), true, found), 0u);
    EXPECT_TRUE(found);
    EXPECT_EQ(g, QNIGeoCoord(10, 20, 2, -2, 0, 0));

    QNIGeoCoord none(1, 2, 3, -3, 0, 0);
    // Preset to true so that the test fails if the call leaves the flag alone when nothing is
    // found.
    found = true;
    ASSERT_EQ(none.readWorldFile(QNFileSpec(path("other.tif").c_str()), true, found), 0u);
    EXPECT_FALSE(found);
    EXPECT_EQ(none, QNIGeoCoord(1, 2, 3, -3, 0, 0));
    ASSERT_EQ(none.readWorldFile(QNFileSpec(path("nodir/x.tif").c_str()), true, found), 0u);
    EXPECT_FALSE(found);
    EXPECT_EQ(none.readWorldFile(QNFileSpec(path("image").c_str()), true, found), 50010u);

    // A world file that is there but unreadable as one.
    write("five.tfw", "1 0 0 -1 5");
    EXPECT_EQ(none.readWorldFile(QNFileSpec(path("five.tif").c_str()), true, found), 50006u);
    // The flag tells a damaged world file from an absent one: here it is true alongside an error
    // status, while absence gives false with success.
    EXPECT_TRUE(found);
    EXPECT_EQ(none, QNIGeoCoord(1, 2, 3, -3, 0, 0));
}

}  // namespace worldfiletest
