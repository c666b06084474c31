// Files of gdal_translate (GMLJP2, GeoJP2, 16-bit, alpha) read as opj_decompress reads them and
// georeferenced as GDAL georeferences them; the system's metadata box and a world file beside
// the image.
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include <cstring>

#include "../../metadata/GeoTestSupport.h"
#include "GeoMDChunk.h"
#include "J2KStatus.h"
#include "J2KTestSupport.h"
#include "JPCReader.h"
#include "Jpeg2000ReaderManager.h"
#include "MDBox.h"
#include "QNFileSpec.h"
#include "QNIGeoCoord.h"
#include "QNIMetadataDatabase.h"

namespace j2kgeotest {

using namespace Quenlo;
using namespace j2ktest;

namespace {

// One file for gdal_translate to make and what the reader must report for it. The first fields
// shape the GeoTIFF source and the creation options; space and dataType are the expected pixel
// properties.
struct GdalCase {
    const char* name;
    GDALDataType type;
    int bands;
    bool alpha;
    const char* options;
    QNIColorSpace space;
    QNIDataType dataType;
};

void PrintTo(const GdalCase& c, std::ostream* os) { *os << c.name; }

// Each row switches on one of the two georeferencing boxes and switches off the other, so the
// coordinate read can't come from the wrong one. The GML and world file tests also use row 0,
// which therefore has to keep GMLJP2=YES.
const GdalCase kGdalCases[] = {
    {"GmlByteRgb", GDT_Byte, 3, false, "-co GMLJP2=YES -co GeoJP2=NO", QNIColorSpace::RGB,
     QNIDataType::UINT8},
    {"GeoJp2Gray", GDT_Byte, 1, false, "-co GMLJP2=NO -co GeoJP2=YES", QNIColorSpace::GRAYSCALE,
     QNIDataType::UINT8},
    {"UInt16Gml", GDT_UInt16, 1, false, "-co GMLJP2=YES -co GeoJP2=NO", QNIColorSpace::GRAYSCALE,
     QNIDataType::UINT16},
    {"Int16GeoJp2", GDT_Int16, 1, false, "-co GMLJP2=NO -co GeoJP2=YES", QNIColorSpace::GRAYSCALE,
     QNIDataType::SINT16},
    {"RgbAlpha", GDT_Byte, 4, true, "-co GMLJP2=NO -co GeoJP2=YES", QNIColorSpace::RGBA,
     QNIDataType::UINT8},
};

// In GDAL's order: x of the upper left corner, column width, row rotation, y of that corner,
// column rotation, row height. The height is negative because rows run south.
constexpr double kTransform[6] = {500000.0, 2.0, 0.0, 4000000.0, 0.0, -2.0};

// A GeoTIFF of synthetic samples in UTM 33N, translated to JP2 by gdal_translate.
std::string makeGdalJp2(const TestTempDir& dir, const GdalCase& c, uint32_t w, uint32_t h) {
    geotest::useInstalledData();
    GDALAllRegister();
    const std::string tif = dir.file("in.tif");
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), tif.c_str(), int(w), int(h), c.bands,
                                 c.type, nullptr);
    if (ds == nullptr) return {};
    GDALSetGeoTransform(ds, const_cast<double*>(kTransform));
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, 32633);
    GDALSetSpatialRef(ds, srs);
    // The dataset keeps its own copy of the reference system, so this handle can go before the
    // dataset is closed.
    OSRDestroySpatialReference(srs);
    const int depth = c.type == GDT_Byte ? 8 : 16;
    const Planes planes = syntheticPlanes(w, h, c.bands, depth, c.type == GDT_Int16);
    for (int b = 0; b < c.bands; ++b) {
        GDALRasterBandH band = GDALGetRasterBand(ds, b + 1);
        std::vector<int32_t> values = planes[size_t(b)];
        // The samples are held as 32-bit integers whatever the row's type; GDAL converts them to
        // the band's type as it writes.
        if (GDALRasterIO(band, GF_Write, 0, 0, int(w), int(h), values.data(), int(w), int(h),
                         GDT_Int32, 0, 0) != CE_None) {
            GDALClose(ds);
            return {};
        }
        if (c.alpha && b == c.bands - 1) GDALSetRasterColorInterpretation(band, GCI_AlphaBand);
    }
    // Closing flushes the samples and the georeferencing to disk. It has to come before
    // gdal_translate, which opens the file as a separate process.
    GDALClose(ds);
    const std::string out = dir.file("out.jp2");
    // Four resolutions give the file the half-size level that the region read below asks for.
    const std::string command = std::string("gdal_translate -of JP2OpenJPEG -co REVERSIBLE=YES ") +
                                "-co QUALITY=100 -co RESOLUTIONS=4 " + c.options + " " + tif + " " +
                                out;
    // An empty path stands for any failure here, as for the early returns above; callers assert on
    // it before they open the file.
    return run(command) == 0 ? out : std::string();
}

// What GDAL itself reads from the file, used as the expected value. The drivers must be registered
// already, which makeGdalJp2 does. When this returns false, t is not to be used.
bool gdalTransform(const std::string& file, double t[6]) {
    GDALDatasetH ds = GDALOpen(file.c_str(), GA_ReadOnly);
    if (ds == nullptr) return false;
    const bool ok = GDALGetGeoTransform(ds, t) == CE_None;
    GDALClose(ds);
    return ok;
}

// GDAL's transform starts at the corner of the first pixel, while the reader's coordinate is that
// pixel's centre, so half a column step and half a row step are added. With kTransform the centre
// is 500000 + 2 / 2 = 500001 and 4000000 - 2 / 2 = 3999999.
void expectGeoEquals(const QNIGeoCoord& geo, const double t[6]) {
    EXPECT_DOUBLE_EQ(geo.getX(), t[0] + (t[1] + t[2]) / 2);
    EXPECT_DOUBLE_EQ(geo.getY(), t[3] + (t[4] + t[5]) / 2);
    EXPECT_DOUBLE_EQ(geo.getXRes(), t[1]);
    EXPECT_DOUBLE_EQ(geo.getYRes(), t[5]);
    EXPECT_DOUBLE_EQ(geo.getXRot(), t[2]);
    EXPECT_DOUBLE_EQ(geo.getYRot(), t[4]);
}

class J2KGdalFileTest : public ::testing::TestWithParam<GdalCase> {};

TEST_P(J2KGdalFileTest, ReadsAndGeoreferencesAsTheTools) {
    const GdalCase& c = GetParam();
    TestTempDir dir;
    const uint32_t w = 75, h = 61;
    const std::string file = makeGdalJp2(dir, c, w, h);
    ASSERT_FALSE(file.empty());
    ReaderRef reader;
    ASSERT_EQ(reader->initialize(QNFileSpec(file.c_str()), true, -1.0f, false), QN_STS_SUCCESS);
    EXPECT_EQ(reader->getPixelProps().getColorSpace(), c.space);
    EXPECT_EQ(reader->getPixelProps().getDataType(), c.dataType);
    EXPECT_TRUE(reader->getManager()->isJP2());

    double t[6];
    ASSERT_TRUE(gdalTransform(file, t));
    expectGeoEquals(reader->getGeoCoord(), t);
    ASSERT_NE(reader->getGeoCoord().getWKT(), nullptr);
    EXPECT_NE(std::strstr(reader->getGeoCoord().getWKT(), "33N"), nullptr);

    // The scene counts in half-size pixels and the reference area in full-size ones: columns 3 to
    // 33 become 6 to 66, rows 4 to 24 become 8 to 48. Both ends lie inside the 75 x 61 image, so
    // nothing is clipped at its edge.
    const QNIScene scene(3, 4, 30, 20, 0.5);
    Planes ours;
    ASSERT_EQ(readScene(*reader.reader, scene, ours), QN_STS_SUCCESS);
    const int depth = c.type == GDT_Byte ? 8 : 16;
    const Planes expected =
        reference(dir, file, 1, 6, 8, 66, 48, 30, 20, c.bands, depth, c.type == GDT_Int16);
    ASSERT_EQ(expected.size(), ours.size());
    for (size_t b = 0; b < ours.size(); ++b) EXPECT_EQ(ours[b], expected[b]) << "band " << b;
}

INSTANTIATE_TEST_SUITE_P(Gdal, J2KGdalFileTest, ::testing::ValuesIn(kGdalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(J2KGmlTest, EmbeddedSchemasOfTheCoverage) {
    TestTempDir dir;
    const std::string file = makeGdalJp2(dir, kGdalCases[0], 40, 30);
    ASSERT_FALSE(file.empty());
    ReaderRef reader;
    ASSERT_EQ(reader->initialize(QNFileSpec(file.c_str()), true, -1.0f, false), QN_STS_SUCCESS);
    Jpeg2000ReaderManager* manager = reader->getManager();
    ASSERT_TRUE(manager->hasGML());
    ASSERT_NE(manager->getRootInstanceString(), nullptr);
    EXPECT_NE(std::strstr(manager->getRootInstanceString(), "FeatureCollection"), nullptr);
    ASSERT_GE(manager->getNumEmbeddedSchemas(), 1);
    const std::string first = manager->getSchemaLabel(0);
    EXPECT_EQ(first, "gml.root-instance");
    EXPECT_NE(manager->getSchemaLabel(0), nullptr);
    // The count itself is the first index past the end, and it must give null rather than a label.
    EXPECT_EQ(manager->getSchemaLabel(unsigned(manager->getNumEmbeddedSchemas())), nullptr);
    // Label 0 is the root instance, so its data and the root instance string must be the same
    // text.
    EXPECT_STREQ(manager->getSchemaData(0), manager->getRootInstanceString());
    // Clearing must take the metadata boxes and the root instance with it, not just the flag.
    manager->clearGML();
    EXPECT_FALSE(manager->hasGML());
    EXPECT_EQ(manager->getNumMetaBoxes(), 0u);
    EXPECT_EQ(manager->getRootInstanceString(), nullptr);
}

TEST(J2KWorldFileTest, WorldFileBesideTheImageWinsWhenAskedFor) {
    TestTempDir dir;
    const std::string file = makeGdalJp2(dir, kGdalCases[0], 40, 30);
    ASSERT_FALSE(file.empty());
    // The name shares its stem with the out.jp2 that makeGdalJp2 writes, which pairs the two. The
    // lines are column width, two rotations, row height, then x and y of the first pixel's centre.
    dir.write("out.j2w", "0.5\n0\n0\n-0.5\n1000.25\n2000.25\n");
    double t[6];
    ASSERT_TRUE(gdalTransform(file, t));
    struct Row {
        bool useWorldFile;
        double x, xRes;
    };
    // A world file already gives the pixel centre, so 1000.25 is expected unchanged; GDAL's
    // transform gives the corner and needs half a column added.
    const Row rows[] = {{true, 1000.25, 0.5}, {false, t[0] + t[1] / 2, t[1]}};
    for (const Row& row : rows) {
        ReaderRef reader;
        ASSERT_EQ(reader->initialize(QNFileSpec(file.c_str()), true, -1.0f, row.useWorldFile),
                  QN_STS_SUCCESS);
        EXPECT_DOUBLE_EQ(reader->getGeoCoord().getX(), row.x) << row.useWorldFile;
        EXPECT_DOUBLE_EQ(reader->getGeoCoord().getXRes(), row.xRes) << row.useWorldFile;
        // The world file changes the coordinate only; the GML is still loaded in both rows.
        EXPECT_EQ(reader->getManager()->hasGML(), true);
    }
}

// A JP2 file of opj_compress with the system's metadata box appended as a top-level UUID box.
std::string withMetadataBox(const TestTempDir& dir, const std::string& box) {
    const std::string jp2 = encode(dir, "m.jp2", 40, 30, 1, 8, false, "-n 3");
    if (jp2.empty()) return {};
    std::string bytes = TestTempDir::read(jp2);
    // A box length counts its own 8 header bytes and the 16 of the UUID as well as the content,
    // and is stored high byte first. The 9 bytes of the unparsable row give 33, written as 00 00
    // 00 21.
    const uint32_t length = uint32_t(8 + 16 + box.size());
    for (int i = 3; i >= 0; --i) bytes.push_back(char(length >> (8 * i)));
    bytes += "uuid";
    bytes.append(reinterpret_cast<const char*>(GeoMDChunk::OMX_UUID), 16);
    bytes += box;
    return dir.write("geo.jp2", bytes);
}

// The serialized metadata box holding one geo chunk; the caller varies only the chunk's fourth
// number after the leading 0.
std::string geoBox(double fourth) {
    MDBox box(new GeoMDChunk(0, 100, 200, 2, fourth, 0, 0));
    box.SetVersionNo(1, 4, 7);
    // WriteMDBox writes through a raw pointer, so the string has its full size beforehand and is
    // then cut to the length reported back.
    std::string bytes(box.GetMDBoxLen(), '\0');
    unsigned length = 0;
    box.WriteMDBox(reinterpret_cast<unsigned char*>(bytes.data()), length);
    bytes.resize(length);
    return bytes;
}

TEST(J2KMetadataBoxGeoTest, GeoChunkGivesTheGeoCoordinate) {
    struct Row {
        const char* name;
        std::string box;
        bool georeferenced;
    };
    const Row rows[] = {
        {"Positive", geoBox(2), true},
        {"Negative", geoBox(-2), true},
        {"Unparsable", "OMXG" + std::string(5, '\x01'), false},
    };
    for (const Row& row : rows) {
        TestTempDir dir;
        const std::string file = withMetadataBox(dir, row.box);
        ASSERT_FALSE(file.empty());
        ReaderRef reader;
        // World files are not asked for and opj_compress was given no georeferencing, so a
        // coordinate can come only from the appended box.
        ASSERT_EQ(reader->initialize(QNFileSpec(file.c_str()), true, -1.0f, false), QN_STS_SUCCESS)
            << row.name;
        const QNIGeoCoord& geo = reader->getGeoCoord();
        if (row.georeferenced) {
            // Both 2 and -2 in the chunk must end as a row step of -2: the sign stored there does
            // not turn the image over.
            EXPECT_EQ(geo, QNIGeoCoord(100, 200, 2, -2, 0, 0)) << row.name;
        } else {
            // A box that can't be parsed does not stop the file from opening. The coordinate stays
            // implicit, and the error shows when the box is processed directly.
            EXPECT_TRUE(reader->isGeoCoordImplicit()) << row.name;
            QNIMetadataDatabase db;
            EXPECT_EQ(reader->getManager()->processOMXBox(db), QN_STS_J2K_METADATA_BOX);
        }
    }
}

}  // namespace

}  // namespace j2kgeotest
