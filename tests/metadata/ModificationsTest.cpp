/*
 * Checks how the editor turns modification flags into a text of words and back, and how it stores
 * the library version. set_modifications() and get_modifications() meet in the string under
 * QNI_TAG_IMAGE_MODIFICATIONS, so each direction is also compared with literal text. Each case
 * gets a fresh database, so no earlier record shows through.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"

namespace modificationstest {

using namespace Quenlo;

// Bits 1 to 17 have words of their own, and the rest fold into UNKNOWN, which reads back as bit 0.
// So 0x40004 is written as "CROPPED UNKNOWN" and returns as 0x4 | 0x1 = 0x5.
TEST(Modifications, WordsWritten) {
    struct Case {
        unsigned flags;
        unsigned readBack;  // bits without a word come back as unknown
        const char* words;
    } cases[] = {
        {0, 0, "LOSSLESS"},
        {0x20000, 0x20000, "LOSSLESS OPAQUE-ALPHA"},
        {0x6, 0x6, "COMPRESSED CROPPED"},
        {0x1, 0x1, "UNKNOWN"},
        {0x8002, 0x8002, "COMPRESSED COMPRESSED-PER-BAND"},
        {0x40004, 0x5, "CROPPED UNKNOWN"},
        {0x3FFFE, 0x3FFFE,
         "COMPRESSED CROPPED EMBEDDED SCALED MASKED INTERPRETED-ALPHA REORDERED-BANDS "
         "TRANSFORMED-COLORSPACE CHANGED-DATATYPE ALTERED-COLOR MOSAICKED REPROJECTED WATERMARKED "
         "OVERLAID COMPRESSED-PER-BAND QUANTIZED OPAQUE-ALPHA"},
    };
    for (const Case& c : cases) {
        QNIMetadataDatabase db;
        QNIMetadataEditor ed(db);
        ASSERT_EQ(ed.set_modifications(c.flags), 0u);
        const char* text = nullptr;
        ASSERT_EQ(ed.get_string(QNI_TAG_IMAGE_MODIFICATIONS, text), 0u);
        EXPECT_STREQ(text, c.words) << std::hex << c.flags;
        unsigned back = 0;
        ASSERT_EQ(ed.get_modifications(back), 0u);
        EXPECT_EQ(back, c.readBack) << std::hex << c.flags;
    }
    // All words with every bit set stay within the record's length.
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    ASSERT_EQ(ed.set_modifications(0xFFFFFFFFu), 0u);
    const char* text = nullptr;
    ASSERT_EQ(ed.get_string(QNI_TAG_IMAGE_MODIFICATIONS, text), 0u);
    // The 17 words take 199 characters and the spaces between them 16, and " UNKNOWN" adds 8.
    EXPECT_EQ(std::strlen(text), 223u);
}

// Words match whole and without regard to case, between runs of whitespace. A word that matches
// nothing sets bit 0, so "NOSUCHWORD CROPPED" gives 0x1 | 0x4 = 0x5.
TEST(Modifications, WordsRead) {
    struct Case {
        const char* text;
        unsigned flags;
    } cases[] = {
        {"lossless", 0},
        {"Cropped  scaled", 0x14},
        {"", 0},
        {"  \t\n", 0},
        {"NOSUCHWORD CROPPED", 0x5},
        {"COMPRESSEDX", 0x1},
        {"COMPRESSED-PER-BAND\tcompressed", 0x8002},
        {"UNKNOWN", 0x1},
        {"opaque-alpha LOSSLESS", 0x20000},
    };
    for (const Case& c : cases) {
        QNIMetadataDatabase db;
        QNIMetadataEditor ed(db);
        ASSERT_EQ(ed.set_string(QNI_TAG_IMAGE_MODIFICATIONS, c.text), 0u);
        unsigned flags = 12345;
        ASSERT_EQ(ed.get_modifications(flags), 0u);
        EXPECT_EQ(flags, c.flags) << c.text;
    }

    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    unsigned flags = 0;
    // A missing record succeeds and reads as unknown, unlike an empty text, which gives 0.
    ASSERT_EQ(ed.get_modifications(flags), 0u);
    EXPECT_EQ(flags, 1u);
    ASSERT_EQ(ed.set_double(QNI_TAG_IMAGE_MODIFICATIONS, 2.0), 0u);
    flags = 0;
    // A record of the wrong type is an error, yet flags is still set to 1.
    EXPECT_EQ(ed.get_modifications(flags), 50021u);
    EXPECT_EQ(flags, 1u);
}

TEST(Modifications, LibraryVersionText) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    ASSERT_EQ(ed.set_esdk_version(), 0u);
    const char* text = nullptr;
    ASSERT_EQ(ed.get_esdk_version(text), 0u);
    const std::string expected = "9.5.4.5158 darwin16.universal.clang80/Release";
    // 45 characters of text and 25 spaces of padding. The length is asserted first because the
    // next lines read at fixed offsets.
    ASSERT_EQ(std::strlen(text), 70u);
    EXPECT_EQ(std::string(text, expected.size()), expected);
    EXPECT_EQ(std::string(text + expected.size()), std::string(70 - expected.size(), ' '));
}

}  // namespace modificationstest
