/*
 * Pins down the rules of the typed getters and setters, which reach a record by tag number or by
 * name. A getter wants the record's shape and data type to match exactly and writes its output
 * only on success; a setter replaces the whole record, type included, and leaves the old one in
 * place when it fails. The editor serves for both directions, while the database is asked directly
 * for record counts and stored types, or given shapes that the typed setters are not used for.
 * Vector and string getters return pointers instead of filling a buffer of the caller.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIMetadataStatus.h"

namespace metadataaccesstest {

using namespace Quenlo;

namespace {

// A tag number for which getters and setters alike answer that the tag was not found, so it can
// neither be read nor written.
const QNIMetadataTag kNoName = static_cast<QNIMetadataTag>(136);

}  // namespace

TEST(MetadataAccess, ScalarAndVectorRoundTripPerType) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    // The unsigned values lie beyond the signed type of the same width: 200 does not fit int8_t,
    // 60000 does not fit int16_t and 4000000000 does not fit int32_t. A mix-up of signs would
    // therefore change them.
    ASSERT_EQ(ed.set_uint8("u8", uint8_t(200)), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_sint8("s8", int8_t(-100)), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_uint16("u16", uint16_t(60000)), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_sint16("s16", int16_t(-30000)), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_uint32("u32", 4000000000u), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_sint32("s32", -2000000000), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_float("f", 1.5f), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_double("d", -2.25), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_string("s", "text"), QN_STS_SUCCESS);

    uint8_t u8 = 0;
    int8_t s8 = 0;
    uint16_t u16 = 0;
    int16_t s16 = 0;
    uint32_t u32 = 0;
    int32_t s32 = 0;
    float f = 0;
    double d = 0;
    const char* s = nullptr;
    EXPECT_EQ(ed.get_uint8("u8", u8), QN_STS_SUCCESS);
    EXPECT_EQ(ed.get_sint8("s8", s8), QN_STS_SUCCESS);
    EXPECT_EQ(ed.get_uint16("u16", u16), QN_STS_SUCCESS);
    EXPECT_EQ(ed.get_sint16("s16", s16), QN_STS_SUCCESS);
    EXPECT_EQ(ed.get_uint32("u32", u32), QN_STS_SUCCESS);
    EXPECT_EQ(ed.get_sint32("s32", s32), QN_STS_SUCCESS);
    EXPECT_EQ(ed.get_float("f", f), QN_STS_SUCCESS);
    EXPECT_EQ(ed.get_double("d", d), QN_STS_SUCCESS);
    EXPECT_EQ(ed.get_string("s", s), QN_STS_SUCCESS);
    EXPECT_EQ(u8, 200);
    EXPECT_EQ(s8, -100);
    EXPECT_EQ(u16, 60000);
    EXPECT_EQ(s16, -30000);
    EXPECT_EQ(u32, 4000000000u);
    EXPECT_EQ(s32, -2000000000);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, -2.25);
    EXPECT_STREQ(s, "text");

    const double dv[3] = {1, 2, 3};
    ASSERT_EQ(ed.set_double("dv", dv, 3), QN_STS_SUCCESS);
    const double* got = nullptr;
    unsigned count = 0;
    EXPECT_EQ(ed.get_double("dv", got, count), QN_STS_SUCCESS);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(got[2], 3.0);
    // A null pointer is allowed together with count 0 and makes a record that exists but has no
    // values. With any other count it is an error, as FailedSetterKeepsTheOldRecord shows for 2.
    ASSERT_EQ(ed.set_uint16("empty", static_cast<const uint16_t*>(nullptr), 0), QN_STS_SUCCESS);
    const uint16_t* none = nullptr;
    // Preset to 9 so that the 0 has to come from the getter.
    count = 9;
    EXPECT_EQ(ed.get_uint16("empty", none, count), QN_STS_SUCCESS);
    EXPECT_EQ(count, 0u);
}

TEST(MetadataAccess, GettersRefuseOtherTypesAndShapes) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    const uint32_t three[3] = {1, 2, 3};
    ed.set_uint32("scalar", 5u);
    ed.set_uint32("vector", three, 3);
    ed.set_float("float", 1.0f);
    const uint32_t lut[4] = {};
    const uint32_t dims[2] = {2, 2};
    // A 2 by 2 record, added straight to the database because the typed setters are used here for
    // single values and vectors.
    db.add(QNIMetadataRecord("array", QNI_METADATA_UINT32, lut, 2, dims));

    uint16_t u16 = 77;
    uint32_t u32 = 77;
    double d = 77;
    const char* s = "keep";
    // The stored 5 would fit in 16 bits, but numbers are not converted between types, not even
    // when nothing would be lost.
    EXPECT_EQ(ed.get_uint16("scalar", u16), QN_STS_METADATA_DATATYPE_MISMATCH);
    EXPECT_EQ(ed.get_uint32("vector", u32), QN_STS_METADATA_UNEXPECTED_NUM_VALUES);
    EXPECT_EQ(ed.get_double("float", d), QN_STS_METADATA_DATATYPE_MISMATCH);
    EXPECT_EQ(ed.get_string("scalar", s), QN_STS_METADATA_DATATYPE_MISMATCH);
    EXPECT_EQ(ed.get_uint32("missing", u32), QN_STS_METADATA_TAG_NOT_FOUND);
    EXPECT_EQ(ed.get_uint32(kNoName, u32), QN_STS_METADATA_TAG_NOT_FOUND);
    // Outputs are written only on success.
    EXPECT_EQ(u16, 77);
    EXPECT_EQ(u32, 77u);
    EXPECT_EQ(d, 77);
    EXPECT_STREQ(s, "keep");

    const uint32_t* values = nullptr;
    unsigned count = 0;
    // A single value can be read as a vector of one, while the three-value vector above could not
    // be read as a single value.
    EXPECT_EQ(ed.get_uint32("scalar", values, count), QN_STS_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(values[0], 5u);
    // The refused read must leave the count alone too.
    count = 42;
    EXPECT_EQ(ed.get_uint32("array", values, count), QN_STS_METADATA_UNEXPECTED_NUM_VALUES);
    EXPECT_EQ(count, 42u);
}

TEST(MetadataAccess, GetAsInt) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    const uint8_t two[2] = {1, 2};
    ed.set_sint8("s8", int8_t(-5));
    ed.set_uint8("u8", uint8_t(255));
    ed.set_uint16("u16", uint16_t(65535));
    ed.set_sint16("s16", int16_t(-300));
    ed.set_uint32("u32", 4294967295u);
    ed.set_sint32("s32", -7);
    ed.set_double("f64", 1.0);
    ed.set_float("f32", 1.0f);
    ed.set_string("str", "1");
    ed.set_uint8("u8v", two, 2);
    ed.set_double("f64v", static_cast<const double*>(nullptr), 0);
    // 99 is what the loop presets, so the failing rows also check that the output stays untouched.
    // The u32 row shows that a large value is not refused: 4294967295 does not fit an int and
    // comes back as 4294967295 - 4294967296 = -1 with a success status.
    const struct {
        const char* name;
        QNStatus status;
        int value;
    } cases[] = {
        {"s8", QN_STS_SUCCESS, -5},
        {"u8", QN_STS_SUCCESS, 255},
        {"u16", QN_STS_SUCCESS, 65535},
        {"s16", QN_STS_SUCCESS, -300},
        {"u32", QN_STS_SUCCESS, -1},
        {"s32", QN_STS_SUCCESS, -7},
        {"f64", QN_STS_METADATA_DATATYPE_MISMATCH, 99},
        {"f32", QN_STS_METADATA_DATATYPE_MISMATCH, 99},
        {"str", QN_STS_METADATA_DATATYPE_MISMATCH, 99},
        {"u8v", QN_STS_METADATA_UNEXPECTED_NUM_VALUES, 99},
        {"f64v", QN_STS_METADATA_UNEXPECTED_NUM_VALUES, 99},  // shape before type
        {"missing", QN_STS_METADATA_TAG_NOT_FOUND, 99},
    };
    for (const auto& c : cases) {
        int value = 99;
        EXPECT_EQ(ed.get_as_int(c.name, value), c.status) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
    int width = 0;
    ed.set_uint32(QNI_TAG_IMAGE_WIDTH, 640u);
    EXPECT_EQ(ed.get_as_int(QNI_TAG_IMAGE_WIDTH, width), QN_STS_SUCCESS);
    EXPECT_EQ(width, 640);
}

TEST(MetadataAccess, SettersReplaceWhole) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    EXPECT_EQ(ed.set_uint16("X", uint16_t(3)), QN_STS_SUCCESS);
    EXPECT_EQ(ed.set_string("X", "now text"), QN_STS_SUCCESS);
    // One record means that the text took the place of the number and does not stand beside it.
    ASSERT_EQ(db.getIndexCount(), 1u);
    const QNIMetadataRecord* r = nullptr;
    db.get("X", r);
    EXPECT_EQ(r->getDataType(), QNI_METADATA_ASCII);

    // A free-form name behaves as a table name.
    EXPECT_EQ(ed.set_float("MY::OWN", 2.0f), QN_STS_SUCCESS);
    EXPECT_EQ(ed.set_float(QNI_TAG_IMAGE_COMPRESSION_GAMMA, 2.0f), QN_STS_SUCCESS);
    float f = 0;
    EXPECT_EQ(ed.get_float("MY::OWN", f), QN_STS_SUCCESS);
    // Written by tag number and read by name: both lead to the same record.
    EXPECT_EQ(ed.get_float("IMAGE::COMPRESSION_GAMMA", f), QN_STS_SUCCESS);
}

TEST(MetadataAccess, FailedSetterKeepsTheOldRecord) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    ed.set_uint16("X", uint16_t(3));
    // A number under a tag whose named setter writes text, so that a failing setInputName that had
    // already dropped or changed the record would be noticed below.
    ed.set_uint16(QNI_TAG_IMAGE_INPUT_NAME, uint16_t(4));
    EXPECT_EQ(ed.set_string("X", nullptr), QN_STS_BAD_PARAMETER);
    EXPECT_EQ(ed.setInputName(nullptr), QN_STS_BAD_PARAMETER);
    // The same null pointer would be accepted with count 0.
    EXPECT_EQ(ed.set_double("X", static_cast<const double*>(nullptr), 2), QN_STS_BAD_PARAMETER);
    EXPECT_EQ(ed.set_uint16(kNoName, uint16_t(1)), QN_STS_METADATA_TAG_NOT_FOUND);
    uint16_t v = 0;
    EXPECT_EQ(ed.get_uint16("X", v), QN_STS_SUCCESS);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(ed.get_uint16(QNI_TAG_IMAGE_INPUT_NAME, v), QN_STS_SUCCESS);
    EXPECT_EQ(v, 4);
    // The write to kNoName must not have added a third record.
    EXPECT_EQ(db.getIndexCount(), 2u);
}

TEST(MetadataAccess, NamedAccessors) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    // The setter takes a bare pointer and no count; reading back element 2 further down shows that
    // at least three values are stored.
    const int version[3] = {4, 2, 1};
    ASSERT_EQ(ed.set_pcs(32611), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_datum(6326), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_units(9001), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_z_res(0.5), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_comment("c"), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_input_format("TIFF"), QN_STS_SUCCESS);
    ASSERT_EQ(ed.setInputName("/a/b.tif"), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_input_file_size(1234.0), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_compression_version(version), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_creation_date("2020"), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_target_compression_ratio(20.0f), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_compression_nlev(6u), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_compression_weight(1.0f), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_compression_kweight(2.0f), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_compression_gamma(3.0f), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_compression_block_size(64u), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_dither(), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_encoding_application("app"), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_encoder_comment("note"), QN_STS_SUCCESS);
    ASSERT_EQ(ed.set_file_format("Ombrix/QG4"), QN_STS_SUCCESS);

    // One row for each setter call above, in the same order, giving the name and type it must
    // store. The exact type matters because the getters convert nothing: the input file size, for
    // example, has to be read as a double and the block size as a uint32_t.
    const struct {
        const char* name;
        QNIMetadataDataType type;
    } stored[] = {
        {"GEO::ProjectedCSTypeGeoKey", QNI_METADATA_UINT16},
        {"GEO::HORIZONTAL_DATUM", QNI_METADATA_UINT16},
        {"IMAGE::HORIZONTAL_UNITS", QNI_METADATA_UINT16},
        {"IMAGE::Z_RESOLUTION", QNI_METADATA_FLOAT64},
        {"ASCII::COMMENT", QNI_METADATA_ASCII},
        {"IMAGE::INPUT_FORMAT", QNI_METADATA_ASCII},
        {"IMAGE::INPUT_NAME", QNI_METADATA_ASCII},
        {"IMAGE::INPUT_FILE_SIZE", QNI_METADATA_FLOAT64},
        {"IMAGE::COMPRESSION_VERSION", QNI_METADATA_SINT32},
        {"IMAGE::CREATION_DATE", QNI_METADATA_ASCII},
        {"IMAGE::TARGET_COMPRESSION_RATIO", QNI_METADATA_FLOAT32},
        {"IMAGE::COMPRESSION_NLEV", QNI_METADATA_UINT32},
        {"IMAGE::COMPRESSION_WEIGHT", QNI_METADATA_FLOAT32},
        {"IMAGE::COMPRESSION_KWEIGHT", QNI_METADATA_FLOAT32},
        {"IMAGE::COMPRESSION_GAMMA", QNI_METADATA_FLOAT32},
        {"IMAGE::COMPRESSION_BLOCK_SIZE", QNI_METADATA_UINT32},
        {"IMAGE::NO_DITHER", QNI_METADATA_UINT8},
        {"IMAGE::ENCODING_APPLICATION", QNI_METADATA_ASCII},
        {"IMAGE::ENCODING_COMMENT", QNI_METADATA_ASCII},
        {"IMAGE::FORMAT", QNI_METADATA_ASCII},
    };
    for (const auto& c : stored) {
        const QNIMetadataRecord* r = nullptr;
        ASSERT_EQ(db.get(c.name, r), QN_STS_SUCCESS) << c.name;
        EXPECT_EQ(r->getDataType(), c.type) << c.name;
    }

    uint16_t u16 = 0;
    double d = 0;
    float f = 0;
    uint32_t u32 = 0;
    // Starts at 1 because set_dither() must read back as 0: the record is named IMAGE::NO_DITHER,
    // so 0 there means that dithering is on.
    uint8_t dither = 1;
    const char* s = nullptr;
    EXPECT_EQ(ed.get_pcs(u16), QN_STS_SUCCESS);
    EXPECT_EQ(u16, 32611);
    EXPECT_EQ(ed.get_datum(u16), QN_STS_SUCCESS);
    EXPECT_EQ(u16, 6326);
    EXPECT_EQ(ed.get_units(u16), QN_STS_SUCCESS);
    EXPECT_EQ(u16, 9001);
    EXPECT_EQ(ed.get_z_res(d), QN_STS_SUCCESS);
    EXPECT_EQ(d, 0.5);
    EXPECT_EQ(ed.get_input_file_size(d), QN_STS_SUCCESS);
    EXPECT_EQ(d, 1234.0);
    EXPECT_EQ(ed.get_comment(s), QN_STS_SUCCESS);
    EXPECT_STREQ(s, "c");
    EXPECT_EQ(ed.get_input_format(s), QN_STS_SUCCESS);
    EXPECT_STREQ(s, "TIFF");
    EXPECT_EQ(ed.getInputName(s), QN_STS_SUCCESS);
    EXPECT_STREQ(s, "/a/b.tif");
    EXPECT_EQ(ed.get_creation_date(s), QN_STS_SUCCESS);
    EXPECT_STREQ(s, "2020");
    EXPECT_EQ(ed.get_encoding_application(s), QN_STS_SUCCESS);
    EXPECT_STREQ(s, "app");
    EXPECT_EQ(ed.get_encoder_comment(s), QN_STS_SUCCESS);
    EXPECT_STREQ(s, "note");
    EXPECT_EQ(ed.get_target_compression_ratio(f), QN_STS_SUCCESS);
    EXPECT_EQ(f, 20.0f);
    EXPECT_EQ(ed.get_compression_weight(f), QN_STS_SUCCESS);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(ed.get_compression_kweight(f), QN_STS_SUCCESS);
    EXPECT_EQ(f, 2.0f);
    EXPECT_EQ(ed.get_compression_gamma(f), QN_STS_SUCCESS);
    EXPECT_EQ(f, 3.0f);
    EXPECT_EQ(ed.get_compression_nlev(u32), QN_STS_SUCCESS);
    EXPECT_EQ(u32, 6u);
    EXPECT_EQ(ed.get_compression_block_size(u32), QN_STS_SUCCESS);
    EXPECT_EQ(u32, 64u);
    EXPECT_EQ(ed.get_dither(dither), QN_STS_SUCCESS);
    EXPECT_EQ(dither, 0);
    const int* v = nullptr;
    EXPECT_EQ(ed.get_compression_version(v), QN_STS_SUCCESS);
    EXPECT_EQ(v[0], 4);
    EXPECT_EQ(v[2], 1);
    // None of the setters above writes this record.
    EXPECT_EQ(ed.get_esdk_version(s), QN_STS_METADATA_TAG_NOT_FOUND);

    EXPECT_EQ(ed.removeInputName(), QN_STS_SUCCESS);
    EXPECT_EQ(ed.getInputName(s), QN_STS_METADATA_TAG_NOT_FOUND);
    // Removing a record that is already gone still succeeds, so callers need not check for it
    // first.
    EXPECT_EQ(ed.removeInputName(), QN_STS_SUCCESS);
}

TEST(MetadataAccess, CompressionVersionNeedsOnlyAVector) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    // Two values are accepted although NamedAccessors stores three. The getter returns no count,
    // so a caller cannot tell from it how many elements may be read.
    const int32_t two[2] = {9, 8};
    ed.set_sint32(QNI_TAG_IMAGE_COMPRESSION_VERSION, two, 2);
    const int* v = nullptr;
    EXPECT_EQ(ed.get_compression_version(v), QN_STS_SUCCESS);
    EXPECT_EQ(v[1], 8);
    // The same two values and type in a 1 by 2 layout are refused, which leaves the shape as the
    // only cause.
    const uint32_t dims[2] = {1, 2};
    // The vector record is removed first, so the lookup below can only find the new one.
    db.removeAll();
    db.add(QNIMetadataRecord(QNI_TAG_IMAGE_COMPRESSION_VERSION, QNI_METADATA_SINT32, two, 2, dims));
    v = nullptr;
    EXPECT_EQ(ed.get_compression_version(v), QN_STS_METADATA_UNEXPECTED_NUM_VALUES);
    EXPECT_EQ(v, nullptr);
}

}  // namespace metadataaccesstest
