// The codestream profile and the kit's message handler.
#include <gtest/gtest.h>

#include <string>

#include "../../foundation/TestTempDir.h"
#include "J2KErrorHandler.h"
#include "J2KProfileWriter.h"
#include "J2KStatus.h"
#include "QNFileSpec.h"

namespace j2kprofiletest {

using namespace Quenlo;

namespace {

// The newline on both sides makes the match a whole line, indentation included, so "      5" is
// not found inside "      256 256". The first line of a text has no newline before it and is not
// found this way.
bool hasLine(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos;
}

TEST(J2KProfileTest, LinesOfAProfile) {
    TestTempDir dir;
    const std::string path = dir.file("p.xml");
    const int widths[] = {256, 128}, heights[] = {256, 128};
    // The values left out on purpose are the null name and description, the 0 by 0 tile size, the
    // two null pointers after the code-block size and the final 0 for the flush period.
    ASSERT_EQ(J2KProfileWriter().write(QNFileSpec(path.c_str()), nullptr, nullptr, 5, 2, 0, 0,
                                       widths, heights, 2, J2K_ORDER_RPCL, 64, 64, nullptr, nullptr,
                                       true, true, J2KTilePartFlags(7), 20.0f, 0),
              QN_STS_SUCCESS);
    const std::string text = TestTempDir::read(path);
    struct Row {
        const char* line;
        bool present;
    };
    // The tile size and flush period were given as 0, so their elements must be missing
    // altogether, while the two marker settings passed as null leave a comment in the file.
    // Tile-part flags of 7 come out as the three letters RCL.
    const Row rows[] = {
        {"      2", true},
        {"      5", true},
        {"      256 256  128 128  ", true},
        {"      RPCL", true},
        {"      64 64", true},
        {"      true", true},
        {"    <!-- pltMarkers setting unknown -->", true},
        {"    <!-- tlmMarkers setting unknown -->", true},
        {"      RCL", true},
        {"      20.000000", true},
        {"    <tileSize>", false},
        {"    <flushPeriod>", false},
        {"</Jp2Profile>", true},
    };
    for (const Row& row : rows) EXPECT_EQ(hasLine(text, row.line), row.present) << row.line;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It covers the opening lines, which hasLine cannot do for the first of them.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\n<Jp2Profile version=\"1.0\">\n", 0), 0u);
}

TEST(J2KProfileTest, TilePartsAndFailures) {
    TestTempDir dir;
    const std::string path = dir.file("p.xml");
    // Here the optional values are given: a name, a 32 by 16 tile size and a flush period of 3,
    // each of which must show up as a line of its own.
    ASSERT_EQ(J2KProfileWriter().write(QNFileSpec(path.c_str()), "n", "d", 1, 1, 32, 16, nullptr,
                                       nullptr, 0, J2K_ORDER_LRCP, 32, 32, nullptr, nullptr, false,
                                       false, J2K_TILEPART_LAYER, 0.0f, 3),
              QN_STS_SUCCESS);
    const std::string text = TestTempDir::read(path);
    EXPECT_TRUE(hasLine(text, "      L"));
    EXPECT_TRUE(hasLine(text, "      32 16"));
    EXPECT_TRUE(hasLine(text, "    n"));
    EXPECT_TRUE(hasLine(text, "      3"));
    // A bad order removes the partly written file.
    EXPECT_EQ(J2KProfileWriter().write(QNFileSpec(path.c_str()), nullptr, nullptr, 1, 1, 0, 0,
                                       nullptr, nullptr, 0, J2KProgressionOrder(6), 32, 32, nullptr,
                                       nullptr, false, false, J2K_TILEPART_NONE, 0, 0),
              QN_STS_J2K_BAD_PROGRESSION_ORDER);
    // The successful write above left text at this path, so an empty read shows that neither the
    // old profile nor a part of the new one remains.
    EXPECT_TRUE(TestTempDir::read(path).empty());
    // The arguments are valid and only the folder is missing, so the status comes from opening the
    // file.
    EXPECT_EQ(J2KProfileWriter().write(QNFileSpec(dir.file("no/such/p.xml").c_str()), nullptr,
                                       nullptr, 1, 1, 0, 0, nullptr, nullptr, 0, J2K_ORDER_LRCP, 32,
                                       32, nullptr, nullptr, false, false, J2K_TILEPART_NONE, 0, 0),
              QN_STS_J2K_CANNOT_WRITE_FILE);
}

TEST(J2KErrorHandlerTest, BoilerplateIsStripped) {
    J2KErrorHandler handler(J2K_DISPOSITION_PRINT);
    struct Row {
        const char* text;
        const char* kept;
    };
    // The first text loses everything up to and including "context=", and the second, which has no
    // such wording, must pass through unchanged.
    const Row rows[] = {
        {"Untranslated error --\nConsult vendor for more information\nDetails:\n  context=tile 3",
         "tile 3"},
        {"plain message", "plain message"},
    };
    for (const Row& row : rows) {
        // One handler serves both rows, so the second comparison holds only if starting a message
        // drops the text of the one before.
        handler.start_message();
        handler.put_text(row.text);
        handler.stripBoilerplate();
        EXPECT_EQ(handler.getText(), row.kept);
    }
}

}  // namespace

}  // namespace j2kprofiletest
