/*
 * Checks how a metadata record stores its name, type, dimensions and values, and how tags, names,
 * data types and tag classes map to one another. The record tests build a record from a caller's
 * buffer and read it back through the scalar, vector and array getters, which differ in the shapes
 * they accept. The table test walks s_tagData directly and compares it with the QNIMetadataUtils
 * lookups, so a new row has to satisfy both. The record constructor reports bad arguments by
 * throwing, while a failed lookup returns null or QNI_TAG_UNKNOWN.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "QNIMetadataRecord.h"
#include "QNIMetadataTagData.h"
#include "QNIMetadataUtils.h"
#include "QNUtilException.h"

namespace metadatarecordtest {

using namespace Quenlo;

// One value counts as a scalar, a one-element vector and a one-dimensional array at once, so all
// three predicates hold.
TEST(MetadataRecord, ScalarByTag) {
    uint32_t width = 640;
    QNIMetadataRecord r(QNI_TAG_IMAGE_WIDTH, QNI_METADATA_UINT32, &width);
    EXPECT_STREQ(r.getTagName(), "IMAGE::WIDTH");
    EXPECT_EQ(r.getTag(), QNI_TAG_IMAGE_WIDTH);
    ASSERT_EQ(r.getNumDims(), 1u);
    EXPECT_EQ(r.getDims()[0], 1u);
    EXPECT_TRUE(r.isScalar());
    EXPECT_TRUE(r.isVector());
    EXPECT_TRUE(r.isArray());
    EXPECT_EQ(r.getNumValues(), 1u);
    ASSERT_NE(r.getScalarData(), nullptr);
    EXPECT_EQ(*static_cast<const uint32_t*>(r.getScalarData()), 640u);
    EXPECT_EQ(r.computeLen(), 4u);
    // 9 fixed bytes, 12 for "IMAGE::WIDTH" without its terminator, 4 for the one dimension and 4
    // for the value make 29.
    EXPECT_EQ(r.getApproximateSize(), 29u);
}

TEST(MetadataRecord, ZeroDimensionsMakeAScalar) {
    double v = 2.5;
    // Zero dimensions with a null dims pointer are stored as one dimension of length 1, so
    // getDims()[0] is readable here too.
    QNIMetadataRecord r("X", QNI_METADATA_FLOAT64, &v, 0, nullptr);
    ASSERT_EQ(r.getNumDims(), 1u);
    EXPECT_EQ(r.getDims()[0], 1u);
    EXPECT_TRUE(r.isScalar());
}

TEST(MetadataRecord, EmptyVectorIsAVectorWithReadablePadding) {
    // Null values are accepted because the count is 0. For a scalar they make the constructor
    // throw, as BadArgumentsThrow shows.
    QNIMetadataRecord r("V", QNI_METADATA_UINT16, nullptr, 0u);
    EXPECT_TRUE(r.isVector());
    EXPECT_FALSE(r.isScalar());
    unsigned count = 99;
    const void* data = r.getVectorData(count);
    EXPECT_EQ(count, 0u);
    // getNumValues() reports 1 although getVectorData() sets the count to 0. Code that loops up to
    // getNumValues() therefore reads one element, which has to exist.
    EXPECT_EQ(r.getNumValues(), 1u);
    // The one value getNumValues promises is there and zero.
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(*static_cast<const uint16_t*>(data), 0);
    EXPECT_EQ(r.computeLen(), 0u);
    // The padding value is not counted: 9 fixed, 1 for the name and 4 for the dimension.
    EXPECT_EQ(r.getApproximateSize(), 9u + 1 + 4);

    QNIMetadataRecord s("S", QNI_METADATA_ASCII, nullptr, 0u);
    // The copy needs padding as well, and for strings that means a pointer to "" rather than a
    // null pointer.
    QNIMetadataRecord copy(s);
    const char* const* strings = static_cast<const char* const*>(copy.getVectorData(count));
    ASSERT_NE(strings, nullptr);
    EXPECT_STREQ(strings[0], "");
}

TEST(MetadataRecord, TwoDimensionalArrayIsNotAVector) {
    uint8_t lut[2 * 256] = {};
    lut[511] = 7;
    const uint32_t dims[2] = {2, 256};
    QNIMetadataRecord r("LUT", QNI_METADATA_UINT8, lut, 2, dims);
    EXPECT_FALSE(r.isVector());
    unsigned count = 42;
    // For a shape it does not accept, getVectorData() returns null and leaves count alone, so the
    // 42 survives. Callers must test the pointer, not the count.
    EXPECT_EQ(r.getVectorData(count), nullptr);
    EXPECT_EQ(count, 42u);
    EXPECT_EQ(r.getScalarData(), nullptr);
    unsigned numDims = 0;
    const uint32_t* gotDims = nullptr;
    const uint8_t* data = static_cast<const uint8_t*>(r.getArrayData(numDims, gotDims));
    ASSERT_EQ(numDims, 2u);
    EXPECT_EQ(gotDims[0], 2u);
    EXPECT_EQ(gotDims[1], 256u);
    // Index 511 is the last of the 2 * 256 bytes, so a copy sized by one dimension would miss the
    // 7.
    EXPECT_EQ(data[511], 7);
    EXPECT_EQ(r.getNumValues(), 512u);
    EXPECT_EQ(r.getApproximateSize(), 9u + 3 + 8 + 512);
}

TEST(MetadataRecord, AsciiCopiesAreIndependent) {
    char a[] = "one", b[] = "two", c[] = "three";
    const char* strings[3] = {a, b, c};
    auto* original = new QNIMetadataRecord("S", QNI_METADATA_ASCII, strings, 3u);
    a[0] = 'X';  // the record holds its own copies
    QNIMetadataRecord copy(*original);
    unsigned count = 0;
    const char* const* o = static_cast<const char* const*>(original->getVectorData(count));
    const char* const* k = static_cast<const char* const*>(copy.getVectorData(count));
    ASSERT_EQ(count, 3u);
    for (int i = 0; i < 3; ++i) {
        // Different addresses with equal text show that each string is copied, not just the array
        // of pointers.
        EXPECT_NE(o[i], k[i]);
        EXPECT_STREQ(o[i], k[i]);
    }
    EXPECT_STREQ(k[0], "one");
    // Strings count with their terminators: 4 + 4 + 6 for "one", "two" and "three".
    EXPECT_EQ(copy.getApproximateSize(), 9u + 1 + 4 + 4 + 4 + 6);
    delete original;
    // k points into the copy, so its text must outlive the original. Shared strings would dangle
    // here.
    EXPECT_STREQ(k[2], "three");
}

TEST(MetadataRecord, TypesWithoutSizeStoreNoValues) {
    uint32_t v[4] = {1, 2, 3, 4};
    // These are the codes that have no name in DataTypeAndClassNames either. The record keeps its
    // dimensions, so count becomes 4 while the data pointer is null.
    for (uint32_t code : {7u, 8u, 0u, 12u}) {
        QNIMetadataRecord r("T", static_cast<QNIMetadataDataType>(code), v, 4u);
        unsigned count = 0;
        EXPECT_EQ(r.getVectorData(count), nullptr) << code;
        EXPECT_EQ(count, 4u);
        EXPECT_EQ(r.computeLen(), 0u);
        EXPECT_EQ(r.getApproximateSize(), 9u + 1 + 4);
        QNIMetadataRecord copy(r);
        EXPECT_EQ(copy.getNumValues(), 4u);
    }
}

TEST(MetadataRecord, BadArgumentsThrow) {
    const char* nullString[1] = {nullptr};
    // 65536 * 65537 is 4295032832, which would wrap to 65536 in 32 bits. The constructor has to
    // notice this instead of accepting the small product.
    uint32_t big[2] = {65536, 65537};
    const struct {
        const char* what;
        const char* name;
        QNIMetadataDataType type;
        const void* values;
        unsigned numDims;
        const uint32_t* dims;
    } cases[] = {
        {"null name", nullptr, QNI_METADATA_UINT8, "", 0, nullptr},
        {"null string", "S", QNI_METADATA_ASCII, nullString, 0, nullptr},
        {"null values", "S", QNI_METADATA_UINT8, nullptr, 0, nullptr},
        {"product beyond 32 bits", "S", QNI_METADATA_UINT8, "", 2, big},
    };
    for (const auto& c : cases) {
        try {
            QNIMetadataRecord r(c.name, c.type, c.values, c.numDims, c.dims);
            // Reached when the constructor did not throw. ADD_FAILURE does not stop the test, so
            // the remaining cases still run.
            ADD_FAILURE() << c.what;
        } catch (const QNUtilException& e) {
            EXPECT_EQ(e.status, QN_STS_BAD_PARAMETER) << c.what;
        }
    }
    // A tag outside the table has no name.
    EXPECT_THROW(QNIMetadataRecord(static_cast<QNIMetadataTag>(136), QNI_METADATA_UINT8, ""),
                 QNUtilException);
}

TEST(MetadataTagTable, RowsAreUniqueAndLookupsAgree) {
    std::set<int> tags;
    std::set<std::string> names;
    for (const QNIMetadataTagData& row : s_tagData) {
        EXPECT_TRUE(tags.insert(row.tag).second) << row.tag;
        // Rows with an empty name skip the name checks, because lookupTag("") answers
        // QNI_TAG_UNKNOWN and could not lead back to each of them.
        if (row.name[0] != '\0') {
            EXPECT_TRUE(names.insert(row.name).second) << row.name;
            EXPECT_EQ(QNIMetadataUtils::lookupTag(row.name), row.tag);
            EXPECT_STREQ(QNIMetadataUtils::lookupName(row.tag), row.name);
            EXPECT_NE(row.properName[0], '\0') << row.name;
        }
    }
    // 99 tags against 97 names leave two rows with an empty name. A new row changes these counts,
    // and the index checks below fail if it moves the last two rows.
    EXPECT_EQ(tags.size(), 99u);
    EXPECT_EQ(names.size(), 97u);
    EXPECT_EQ(s_tagData[97].tag, 1);
    EXPECT_EQ(s_tagData[98].tag, 10000);
}

TEST(MetadataUtils, TagLookups) {
    EXPECT_EQ(QNIMetadataUtils::lookupTag("IMAGE::WKT"), 137);
    EXPECT_EQ(QNIMetadataUtils::lookupTag("NOT::THERE"), QNI_TAG_UNKNOWN);
    EXPECT_EQ(QNIMetadataUtils::lookupTag(""), QNI_TAG_UNKNOWN);
    EXPECT_EQ(QNIMetadataUtils::lookupTag(nullptr), QNI_TAG_UNKNOWN);
    // A tag outside the table gives null, whereas QNI_TAG_UNKNOWN gives an empty string.
    EXPECT_EQ(QNIMetadataUtils::lookupName(static_cast<QNIMetadataTag>(136)), nullptr);
    EXPECT_STREQ(QNIMetadataUtils::lookupName(QNI_TAG_UNKNOWN), "");
    EXPECT_STREQ(QNIMetadataUtils::lookupName(QNI_TAG_USGS_QUADRECT), "USGS::QUADRECT:");
    EXPECT_EQ(QNIMetadataUtils::lookupProperName(static_cast<QNIMetadataTag>(136)), nullptr);
}

TEST(MetadataUtils, ProperNames) {
    const struct {
        const char* name;
        const char* proper;
    } cases[] = {
        {"IMAGE::INPUT_COMPRESSION_FORMAT", "Input compression format"},
        {"IMAGE::Y_ROTATION", "Geographic x-rotation parameter"},
        {"IMAGE::X_ROTATION", "Geographic x-rotation parameter"},
        {"IMAGE::WIDTH", "Image width (pixels)"},
        {"IMAGE::WKT", "Geographic Well-Known Text (WKT) string"},
        {"IMAGE::SOM", "Start of Metadata"},
        {"USGS::QUADCOMMENT:", "Comment"},
        {"IMAGE::STATISTICS:STANDARD_DEVIATION", "Statistical pixel standard deviation"},
        {"(invalid)", "(invalid)"},
        {"NOT::THERE", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const char* got = QNIMetadataUtils::lookupProperName(c.name);
        if (c.proper == nullptr) {
            EXPECT_EQ(got, nullptr) << c.name;
        } else {
            EXPECT_STREQ(got, c.proper) << c.name;
        }
    }
    // By tag, this row yields its empty proper name, while looking up the empty name in the cases
    // above yields null.
    EXPECT_STREQ(QNIMetadataUtils::lookupProperName(static_cast<QNIMetadataTag>(10000)), "");
}

TEST(MetadataUtils, DataTypeAndClassNames) {
    // The index is the type code, and a null entry marks a code without a name.
    const char* expected[] = {nullptr, "UINT8", "SINT8",   "UINT16",  "SINT16", "UINT32", "SINT32",
                              nullptr, nullptr, "FLOAT32", "FLOAT64", "ASCII",  nullptr};
    for (uint32_t code = 0; code < 13; ++code) {
        const char* got = QNIMetadataUtils::name(static_cast<QNIMetadataDataType>(code));
        if (expected[code] == nullptr) {
            EXPECT_EQ(got, nullptr) << code;
        } else {
            EXPECT_STREQ(got, expected[code]) << code;
        }
    }
    EXPECT_STREQ(QNIMetadataUtils::name(QNI_TAG_CLASS_INVALID), "(invalid)");
    EXPECT_STREQ(QNIMetadataUtils::name(QNI_TAG_CLASS_IMAGINE), "Imagine");
    EXPECT_STREQ(QNIMetadataUtils::name(QNI_TAG_CLASS_UNKNOWN), "(unknown)");
    EXPECT_EQ(QNIMetadataUtils::name(static_cast<QNIMetadataTagClass>(10)), nullptr);
}

TEST(MetadataUtils, TagClassByPrefix) {
    // Prefixes are matched with case, so "image::" is unknown. "GEOTIFF_Foo" shows that a class
    // can match without "::".
    const struct {
        const char* name;
        QNIMetadataTagClass cls;
    } cases[] = {
        {"TEST::x", QNI_TAG_CLASS_TEST},
        {"IMAGE::WIDTH", QNI_TAG_CLASS_CLASSICAL},
        {"image::WIDTH", QNI_TAG_CLASS_UNKNOWN},
        {"GEO::x", QNI_TAG_CLASS_GEOTIFF},
        {"GEOTIFF_Foo", QNI_TAG_CLASS_GEOTIFF},
        {"USGS::x", QNI_TAG_CLASS_USGS},
        {"USER::x", QNI_TAG_CLASS_USER},
        {"IMG::x", QNI_TAG_CLASS_IMAGINE},
        {"NITF::x", QNI_TAG_CLASS_NITF},
        {"GDAL::x", QNI_TAG_CLASS_OTHER},
        {"ASCII::x", QNI_TAG_CLASS_OTHER},
        {"ICC::Profile", QNI_TAG_CLASS_OTHER},
        {"PShop::x", QNI_TAG_CLASS_OTHER},
        {"Exif::x", QNI_TAG_CLASS_UNKNOWN},
        {"", QNI_TAG_CLASS_UNKNOWN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QNIMetadataUtils::tagClass(c.name), c.cls) << c.name;
    }
}

}  // namespace metadatarecordtest
