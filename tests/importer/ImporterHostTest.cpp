/*
 * Runs a metadata importer plug-in through a test host and compares the attributes it puts into a
 * CF dictionary with expected text. Helpers build image and LiDAR files in memory, some locked or
 * damaged; a test writes the bytes to disk, asks the host for an importer, imports into a fresh
 * dictionary and turns each value into tagged text such as "i16:300". One table drives the
 * attribute checks, while separate tests cover reference counting, calls from several threads, and
 * EXIF and XMP data. Importers are released by hand, and the table test also compares the number
 * of live CF objects before and after the import.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EncoderTestSupport.h"
#include "EncoderToolTestSupport.h"
#include "ImporterTestHost.h"
#include "LidarTestWriter.h"
#include "OmbrixImageReader.h"
#include "QG2TestWriter.h"
#include "QG4ImageWriter.h"
#include "QNFileSpec.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNMDItemKeys.h"

namespace Quenlo::test {
namespace {

// Follows the CF create rule: each call returns a new reference that the caller has to release, as
// factoryCounts does.
CFUUIDRef factoryID() {
    return CFUUIDCreateFromString(nullptr, CFSTR("84E81B16-4518-4B1A-B37F-78600E147392"));
}

// Takes a snapshot by value. Tests compare two snapshots instead of absolute numbers, so importers
// made by earlier tests in the same process do not disturb the result.
QNCFPlugInCounts factoryCounts() {
    CFUUIDRef id = factoryID();
    const QNCFPlugInCounts counts = QNCFPlugInCountsForFactory(id);
    CFRelease(id);
    return counts;
}

// Follows one importer from creation to its last release. The object's reference count is checked
// through the return values of AddRef and Release, and the factory's own counts through snapshots
// taken before, during and after its life.
TEST(ImporterHost, FactoryQueriesAndCounts) {
    PluginHost host;
    ASSERT_TRUE(host.loaded()) << dlerror();
    // The factory is asked for a type here, and the interface ID is not a type it makes. The
    // snapshot comes after this call, so the failed request lies outside the differences checked
    // below.
    EXPECT_EQ(host.make(kMDImporterInterfaceID), nullptr);
    const QNCFPlugInCounts before = factoryCounts();
    Interface importer = host.make(kMDImporterTypeID);
    ASSERT_NE(importer, nullptr);
    EXPECT_EQ(factoryCounts().instances, before.instances + 1);

    // The type ID that served to create the object is no interface of it, so the same ID that
    // works in make has to fail in QueryInterface.
    struct Case {
        const char* name;
        CFUUIDRef iid;
        HRESULT result;
    } cases[] = {
        {"IUnknown", IUnknownUUID, S_OK},
        {"importer interface", kMDImporterInterfaceID, S_OK},
        {"importer type", kMDImporterTypeID, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as its own address, which is neither null nor the importer. A query that leaves
        // the pointer untouched therefore fails the check in both the S_OK and the E_NOINTERFACE
        // case.
        void* out = &out;
        EXPECT_EQ((*importer)->QueryInterface(importer, CFUUIDGetUUIDBytes(c.iid), &out), c.result);
        // Both successful queries have to return the very pointer they were called on, and a
        // refused one has to write null.
        EXPECT_EQ(out, c.result == S_OK ? static_cast<void*>(importer) : nullptr);
        // A successful query holds one more reference: the count 1 became 2.
        if (c.result == S_OK) {
            EXPECT_EQ((*importer)->Release(importer), 1u);
        }
    }
    // Each successful query in the loop was paired with a Release, so the count is back at 1 here:
    // AddRef gives 2, the next Release 1, and the last one 0.
    EXPECT_EQ((*importer)->AddRef(importer), 2u);
    EXPECT_EQ((*importer)->Release(importer), 1u);
    // The factory may not count a removal while a reference is still held; the removal shows up
    // only after the release that returns 0.
    EXPECT_EQ(factoryCounts().removed, before.removed);
    EXPECT_EQ((*importer)->Release(importer), 0u);
    const QNCFPlugInCounts after = factoryCounts();
    // The number of instances goes up and down again, while added and removed only grow. Over one
    // full life the first is unchanged and the other two are each one higher.
    EXPECT_EQ(after.instances, before.instances);
    EXPECT_EQ(after.added, before.added + 1);
    EXPECT_EQ(after.removed, before.removed + 1);
}

// One value serves for both axes, since qg4 passes it twice to setPrintDensity.
struct Density {
    float value;
    TIFFResolutionUnit unit;
};

// Encodes a noise image of the given shape to QG4 bytes in memory. A null density leaves the
// source's metadata as it is, and the table then expects no resolution keys for the file.
std::vector<uint8_t> qg4(QNIColorSpace space, uint16_t bands, uint32_t width, uint32_t height,
                         const Density* density, QNIDataType type = QNIDataType::UINT8) {
    NoiseStage* source = NoiseStage::create(space, bands, type, width, height, 3);
    if (density) {
        QNIMetadataDatabase db;
        // The density goes into a separate metadata database that is laid over the source before
        // the writer is initialized with that source.
        QNIMetadataEditor(db).setPrintDensity(density->value, density->value, density->unit);
        source->overrideMetadata(db);
    }
    std::unique_ptr<QNIODynamicMemStream> out(newMemStream());
    {
        // The inner block destroys the writer before the source is released and the stream's bytes
        // are taken, because the writer was given plain pointers to both.
        QG4ImageWriter writer;
        writer.initialize(source, nullptr);
        // The first two texts come back joined by a space as the expected kMDItemCreator,
        // "s:attribute test 1.2". The third appears in no expected attribute.
        writer.setEncodingApplication("attribute test", "1.2", "table");
        writer.setOutputStream(out.get());
        writer.write(QNIScene(0, 0, width, height, 1.0));
    }
    source->release();
    return bytesOf(*out);
}

// Makes a 40 x 30 gray QG2 file. A null lockKey gives the file expected to report "None" as its
// security method, a key the one expected to report "Password Encrypted".
std::vector<uint8_t> qg2Gray(const char* lockKey) {
    QG2TestImage image;
    image.width = 40;
    image.height = 30;
    // One plane of 40 * 30 = 1200 samples, the same number the table expects as the pixel count.
    image.planes.assign(1, std::vector<float>(40 * 30, 100.0f));
    QG2TestOptions options;
    options.lockKey = lockKey;
    return writeQG2(image, options).bytes;
}

// A QG4 file enciphered under a password lock by the encoder tool, with the password's provider
// registered while it writes. The plug-in has no provider: it reads the header only.
std::vector<uint8_t> lockedQG4() {
    StageRef ref(NoiseStage::create(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 48, 40, 12));
    LockTest::Registered provider(new LockTest::ScriptedProvider("secret"));
    const Encoded locked = encode(
        ref.stage,
        [](QG3EncoderTool& tool) { tool.setKeyProviderType(KeyProvider::TYPE_PASSWORD); }, 1,
        false);
    // A failed encoding, or one that left the planes unlocked, gives an empty file. The case then
    // fails on its missing attributes and cannot pass with an unlocked image.
    return locked.status == 0 && locked.info->arePlanesLocked() ? locked.bytes
                                                                : std::vector<uint8_t>{};
}

// The ESDK text the writer stored, as the importer should show it.
std::string esdkAttribute(const std::string& path) {
    // Reads the text back with the image reader, so the expected value follows whatever ESDK
    // version the tests are built with. If the reader cannot open the file or finds no version,
    // the result stays "<unset>".
    OmbrixImageReader* reader = OmbrixImageReader::create();
    std::string out = "<unset>";
    const char* text = nullptr;
    // Only the part up to the first space is used: a stored "1.2 extra" would become "[s:Ombrix
    // ESDK 1.2]". The brackets are the notation for an array with one string. The text is copied
    // before the reader is released.
    if (reader->initialize(QNFileSpec(path.c_str(), QNFileSpec::UTF8), false, 1, 3) == 0 &&
        QNIMetadataAcc(reader->getMetadata()).get_esdk_version(text) == 0)
        out = "[s:Ombrix ESDK " + std::string(text, std::strcspn(text, " ")) + "]";
    reader->release();
    return out;
}

// LiDAR files from the LiDAR test writer, whole or damaged at one field of their header chunks.
std::vector<uint8_t> lidar(
    uint8_t subVersion, bool wktAndMetadata = true,
    const std::function<void(std::string&, const lidartest::TestLayout&)>& damage = nullptr) {
    // The file is always written whole first. The layout filled in by the writer then tells the
    // damage function where each chunk lies, so cases need no fixed offsets for the chunks.
    lidartest::TestFile file = lidartest::sampleFile(subVersion);
    if (!wktAndMetadata) {
        file.wkt.reset();
        file.metadata.clear();
    }
    lidartest::TestLayout layout;
    std::string bytes = lidartest::writeFile(file, &layout);
    // Runs on the finished bytes, so lengths and counts stored elsewhere in the file keep their
    // old values and may contradict the damaged field.
    if (damage) damage(bytes, layout);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Cuts the file a number of bytes after the layout position that the member pointer selects. With
// the index position and 20, the first 20 bytes from there remain; with the WKT position and 0,
// the file ends exactly where that chunk would start.
std::vector<uint8_t> lidarCut(int64_t lidartest::TestLayout::*at, int64_t past) {
    return lidar(4, true, [at, past](std::string& bytes, const lidartest::TestLayout& layout) {
        bytes.resize(size_t(layout.*at + past));
    });
}

// The attributes every LiDAR file gets before its header is read, and the version after.
std::map<std::string, std::string> lidarAttributes(const char* version, bool kind = true) {
    // A null version leaves the key out, and since the test compares whole maps, the importer must
    // then not set one. The same holds for the kind when the host gave no dictionary for it.
    std::map<std::string, std::string> out = {{"com_brontel_OmbrixVersion", "s:QG4 Lidar"}};
    if (kind) out["kMDItemKind"] = "{s:Ombrix LiDAR}";
    if (version) out["kMDItemVersion"] = std::string("s:") + version;
    return out;
}

// Offsets in a header chunk: after the chunk head come the version byte, the point count, the
// level count and the channel count, then the channel records.
constexpr int64_t kPointsBeforeChannels = 12, kLevelsBeforeChannels = 4, kCountBeforeChannels = 2;
// The head's 64-bit length starts 4 bytes in, where the group cases patch it, and 4 + 8 = 12. The
// distances above add up likewise: 8 bytes of point count, 2 of levels and 2 of channels make 12
// before the first channel record.
constexpr int64_t kChunkHead = 12;

// One row of the table: how to build the file, what the host put into the dictionary beforehand,
// and the exact outcome.
struct FileCase {
    const char* name;
    // A function instead of ready bytes, so the encoders run inside the test that needs the file
    // and not while the static table is being set up.
    std::function<std::vector<uint8_t>()> make;
    // The kind the host had set before the call: none, a dictionary of texts, a plain string.
    enum { NO_KIND, DICTIONARY_KIND, STRING_KIND } kind;
    // The importer's return value. False does not mean an empty dictionary: the damaged LiDAR rows
    // still expect the generation and the kind.
    bool handled;
    std::map<std::string, std::string> expect;  // "<esdk>" stands for the writer's text
};

// GoogleTest finds this overload by argument lookup and prints the case name in place of a dump of
// the struct's bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

// Has no state of its own; it only ties the parameter type to the tests.
class ImporterAttributes : public testing::TestWithParam<FileCase> {};

// Imports one file of the table and demands an exact match: a missing, additional or different
// attribute fails, and so does a CF object left alive.
TEST_P(ImporterAttributes, FileGivesItsAttributes) {
    const FileCase& c = GetParam();
    PluginHost host;
    ASSERT_TRUE(host.loaded()) << dlerror();
    const std::string path = writeFile((std::string(c.name) + ".bin").c_str(), c.make());
    Interface importer = host.make(kMDImporterTypeID);
    ASSERT_NE(importer, nullptr);
    // Taken once the importer exists and before the dictionary is made. The importer counts on
    // both sides of the comparison, and the dictionary is released before the second count.
    const long live = QNCFLiveObjectCount();
    CFMutableDictionaryRef attributes = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
    // The dictionary starts empty. Recognized files are expected to add their kind text to it,
    // while the file that is no Ombrix image leaves it as "{<unset>}".
    if (c.kind == FileCase::DICTIONARY_KIND) {
        CFMutableDictionaryRef texts = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
        CFDictionarySetValue(attributes, kMDItemKind, texts);
        CFRelease(texts);
    } else if (c.kind == FileCase::STRING_KIND) {
        // A plain string cannot take a text per language, so the importer has to leave it alone:
        // the row with this kind still expects "s:Document".
        CFDictionarySetValue(attributes, kMDItemKind, CFSTR("Document"));
    }
    EXPECT_EQ(importFile(importer, attributes, path, CFSTR("com.example.ombrix")), c.handled);

    std::map<std::string, std::string> got;
    // Absent keys are not entered into the map, so comparing the maps shows missing attributes as
    // well as unexpected ones. An attribute new to the importer should be added here, or only the
    // count below notices it.
    for (const char* key :
         {"com_brontel_OmbrixVersion", "kMDItemKind", "kMDItemPixelWidth", "kMDItemPixelHeight",
          "kMDItemPixelCount", "kMDItemHasAlphaChannel", "kMDItemColorSpace",
          "kMDItemBitsPerSample", "kMDItemResolutionWidthDPI", "kMDItemResolutionHeightDPI",
          "kMDItemEncodingApplications", "kMDItemCreator", "kMDItemVersion",
          "kMDItemSecurityMethod", "kMDItemProfileName"}) {
        CFTypeRef value = CFDictionaryGetValue(attributes, QNCFConstantString(key));
        // The text carries the number's type too, so the width is part of the check: 5000 is
        // expected as "i16:5000", but 800000, being above 32767, as "i32:800000".
        if (value) got[key] = describe(value);
    }
    // A copy, because the parameter is const. The placeholder is replaced only where the row has
    // the key, so rows without it still demand that the importer sets none.
    std::map<std::string, std::string> expect = c.expect;
    if (expect.count("kMDItemEncodingApplications"))
        expect["kMDItemEncodingApplications"] = esdkAttribute(path);
    EXPECT_EQ(got, expect);
    // Catches keys that the list above does not name.
    EXPECT_EQ(CFDictionaryGetCount(attributes), CFIndex(got.size()));
    CFRelease(attributes);
    // Everything the call made was released.
    EXPECT_EQ(QNCFLiveObjectCount(), live);
    (*importer)->Release(importer);
}

// 118.11 per centimetre times 2.54 is 299.9994 per inch, and the table expects 300, so the
// importer has to round; cutting off the fraction would give 299.
const Density perCentimetre{118.11f, QN_TIFF_RESUNIT_CENTIMETER};
const Density perInch{72.0f, QN_TIFF_RESUNIT_INCH};

// A file of the tests' folder: QG4 files of our writer, some damaged.
std::function<std::vector<uint8_t>()> committed(const char* name) {
    // The file is read when the case runs. The lambda keeps the pointer and not a copy of the
    // name, so pass string literals or other text that outlives the table.
    return [name] { return readFile(std::string(QN_TEST_SOURCE_DIR) + "/files/" + name); };
}

// The attributes of a committed RGB file of 16 x 12 whose print density is damaged: all but a
// resolution.
std::map<std::string, std::string> damagedDensity(const char* creator) {
    // The numbers follow from the image: 16 * 12 = 192 pixels, and three bands of 8 bits make 24.
    // No resolution or encoding application is listed, so neither may be set.
    std::map<std::string, std::string> out = {{"com_brontel_OmbrixVersion", "s:QG4 Raster"},
                                              {"kMDItemPixelWidth", "i16:16"},
                                              {"kMDItemPixelHeight", "i16:12"},
                                              {"kMDItemPixelCount", "i16:192"},
                                              {"kMDItemHasAlphaChannel", "b:false"},
                                              {"kMDItemColorSpace", "s:RGB"},
                                              {"kMDItemBitsPerSample", "i16:24"},
                                              {"kMDItemVersion", "s:3.4.0.a"},
                                              {"kMDItemSecurityMethod", "s:None"}};
    // With a null creator the key has to be absent from the dictionary.
    if (creator) out["kMDItemCreator"] = creator;
    return out;
}

// The attributes of an RGB file of 30 x 20 made by the writer, without a print density.
std::map<std::string, std::string> rgb30x20(bool alpha, const char* bits) {
    // Bits per sample is the sum over the bands, so callers pass it: three bands of 16 bits give
    // 48, and four of 8 bits with a real alpha give 32.
    return {{"com_brontel_OmbrixVersion", "s:QG4 Raster"},
            {"kMDItemPixelWidth", "i16:30"},
            {"kMDItemPixelHeight", "i16:20"},
            {"kMDItemPixelCount", "i16:600"},
            {"kMDItemHasAlphaChannel", alpha ? "b:true" : "b:false"},
            {"kMDItemColorSpace", "s:RGB"},
            {"kMDItemBitsPerSample", bits},
            {"kMDItemEncodingApplications", "<esdk>"},
            {"kMDItemCreator", "s:attribute test 1.2"},
            {"kMDItemVersion", "s:3.4.0.a"},
            {"kMDItemSecurityMethod", "s:None"}};
}

// The QG4 writer stores an alpha band with a source that has none, known to be opaque: it is no
// alpha, and the bits per sample leave it out. A QG2 file has no version letter.
const FileCase fileCases[] = {
    {"qg4_rgb_1000x800",
     [] { return qg4(QNIColorSpace::RGB, 3, 1000, 800, &perCentimetre); },
     FileCase::NO_KIND,
     true,
     {{"com_brontel_OmbrixVersion", "s:QG4 Raster"},
      {"kMDItemPixelWidth", "i16:1000"},
      {"kMDItemPixelHeight", "i16:800"},
      {"kMDItemPixelCount", "i32:800000"},
      {"kMDItemHasAlphaChannel", "b:false"},
      {"kMDItemColorSpace", "s:RGB"},
      {"kMDItemBitsPerSample", "i16:24"},
      {"kMDItemResolutionWidthDPI", "i16:300"},
      {"kMDItemResolutionHeightDPI", "i16:300"},
      {"kMDItemEncodingApplications", "<esdk>"},
      {"kMDItemCreator", "s:attribute test 1.2"},
      {"kMDItemVersion", "s:3.4.0.a"},
      {"kMDItemSecurityMethod", "s:None"}}},
    {"qg4_gray_per_inch_kind_dictionary",
     [] { return qg4(QNIColorSpace::GRAYSCALE, 1, 64, 50, &perInch); },
     FileCase::DICTIONARY_KIND,
     true,
     {{"com_brontel_OmbrixVersion", "s:QG4 Raster"},
      {"kMDItemKind", "{s:Ombrix Image}"},
      {"kMDItemPixelWidth", "i16:64"},
      {"kMDItemPixelHeight", "i16:50"},
      {"kMDItemPixelCount", "i16:3200"},
      {"kMDItemHasAlphaChannel", "b:false"},
      {"kMDItemColorSpace", "s:Gray"},
      {"kMDItemBitsPerSample", "i16:8"},
      {"kMDItemResolutionWidthDPI", "i16:72"},
      {"kMDItemResolutionHeightDPI", "i16:72"},
      {"kMDItemEncodingApplications", "<esdk>"},
      {"kMDItemCreator", "s:attribute test 1.2"},
      {"kMDItemVersion", "s:3.4.0.a"},
      {"kMDItemSecurityMethod", "s:None"}}},
    {"qg4_rgb16", [] { return qg4(QNIColorSpace::RGB, 3, 30, 20, nullptr, QNIDataType::UINT16); },
     FileCase::NO_KIND, true, rgb30x20(false, "i16:48")},
    // A source alpha band of varying values is real transparency.
    {"qg4_rgba_transparent", [] { return qg4(QNIColorSpace::RGBA, 4, 30, 20, nullptr); },
     FileCase::NO_KIND, true, rgb30x20(true, "i16:32")},
    {"qg4_gray_5x1000",
     committed("gray5x1000.qg4"),
     FileCase::NO_KIND,
     true,
     {{"com_brontel_OmbrixVersion", "s:QG4 Raster"},
      {"kMDItemPixelWidth", "i16:5"},
      {"kMDItemPixelHeight", "i16:1000"},
      {"kMDItemPixelCount", "i16:5000"},
      {"kMDItemHasAlphaChannel", "b:false"},
      {"kMDItemColorSpace", "s:Gray"},
      {"kMDItemBitsPerSample", "i16:8"},
      {"kMDItemEncodingApplications", "<esdk>"},
      {"kMDItemCreator", "s:morwick-worker 1.0.0.5158"},
      {"kMDItemVersion", "s:3.4.0.a"},
      {"kMDItemSecurityMethod", "s:None"}}},
    // One file's x density is infinite, the other's y density 7.3e28 per inch: neither sets a
    // resolution.
    {"qg4_infinite_density", committed("qg4-importer-infinite-density.qg4"), FileCase::NO_KIND,
     true, damagedDensity(nullptr)},
    {"qg4_huge_density", committed("qg4-importer-huge-density.qg4"), FileCase::NO_KIND, true,
     damagedDensity("s:tagged 1")},
    {"qg2_locked",
     [] { return qg2Gray("secret"); },
     FileCase::NO_KIND,
     true,
     {{"com_brontel_OmbrixVersion", "s:QG2 Raster"},
      {"kMDItemPixelWidth", "i16:40"},
      {"kMDItemPixelHeight", "i16:30"},
      {"kMDItemPixelCount", "i16:1200"},
      {"kMDItemHasAlphaChannel", "b:false"},
      {"kMDItemColorSpace", "s:Gray"},
      {"kMDItemBitsPerSample", "i16:8"},
      {"kMDItemVersion", "s:1.0.1."},
      {"kMDItemSecurityMethod", "s:Password Encrypted"}}},
    {"qg4_locked",
     lockedQG4,
     FileCase::NO_KIND,
     true,
     // The header opens without the key: every pixel attribute and the lock state.
     {{"com_brontel_OmbrixVersion", "s:QG4 Raster"},
      {"kMDItemPixelWidth", "i16:48"},
      {"kMDItemPixelHeight", "i16:40"},
      {"kMDItemPixelCount", "i16:1920"},
      {"kMDItemHasAlphaChannel", "b:false"},
      {"kMDItemColorSpace", "s:RGB"},
      {"kMDItemBitsPerSample", "i16:24"},
      {"kMDItemVersion", "s:3.4.0.a"},
      {"kMDItemSecurityMethod", "s:Password Encrypted"}}},
    {"qg2_gray_kind_string",
     [] { return qg2Gray(nullptr); },
     FileCase::STRING_KIND,
     true,
     {{"com_brontel_OmbrixVersion", "s:QG2 Raster"},
      {"kMDItemKind", "s:Document"},
      {"kMDItemPixelWidth", "i16:40"},
      {"kMDItemPixelHeight", "i16:30"},
      {"kMDItemPixelCount", "i16:1200"},
      {"kMDItemHasAlphaChannel", "b:false"},
      {"kMDItemColorSpace", "s:Gray"},
      {"kMDItemBitsPerSample", "i16:8"},
      {"kMDItemVersion", "s:1.0.1."},
      {"kMDItemSecurityMethod", "s:None"}}},
    {"not_ombrix",
     [] { return std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0, 1, 2}; },
     FileCase::DICTIONARY_KIND,
     false,
     {{"kMDItemKind", "{<unset>}"}}},
    {"qg4_that_does_not_open",
     [] { return std::vector<uint8_t>{'o', 'm', 'b', 'x', 3, 4, 0, 'A', 0xff, 0xff, 0xff, 0xff}; },
     FileCase::DICTIONARY_KIND,
     true,
     {{"com_brontel_OmbrixVersion", "s:QG4 Raster"}, {"kMDItemKind", "{s:Ombrix Image}"}}},
    // LiDAR files: the version from the header chunks, no pixel attributes.
    {"lidar_4_0_0_1", [] { return lidar(1); }, FileCase::DICTIONARY_KIND, true,
     lidarAttributes("4.0.0.1")},
    {"lidar_4_0_0_2", [] { return lidar(2); }, FileCase::DICTIONARY_KIND, true,
     lidarAttributes("4.0.0.2")},
    {"lidar_4_0_0_3", [] { return lidar(3); }, FileCase::DICTIONARY_KIND, true,
     lidarAttributes("4.0.0.3")},
    {"lidar_4_0_0_4", [] { return lidar(4); }, FileCase::DICTIONARY_KIND, true,
     lidarAttributes("4.0.0.4")},
    {"lidar_4_0_0_1_without_wkt_or_metadata", [] { return lidar(1, false); },
     FileCase::DICTIONARY_KIND, true, lidarAttributes("4.0.0.1")},
    {"lidar_4_0_0_4_without_wkt_or_metadata", [] { return lidar(4, false); }, FileCase::NO_KIND,
     true, lidarAttributes("4.0.0.4", false)},
    // Only the metadata chunk's place is read, not its records.
    {"lidar_metadata_records_unread",
     [] {
         // Overwrites everything between the metadata chunk's head and the WKT chunk. The head
         // keeps its length, so the chunks after it can still be found and the file has to be
         // handled.
         return lidar(4, true, [](std::string& bytes, const lidartest::TestLayout& layout) {
             for (int64_t i = layout.metadata + kChunkHead; i < layout.wkt; ++i) bytes[i] = '\xff';
         });
     },
     FileCase::DICTIONARY_KIND, true, lidarAttributes("4.0.0.4")},
    // Damaged LiDAR headers: not handled, the generation and kind stay, nothing more.
    {"lidar_magic_only",
     [] { return std::vector<uint8_t>{'o', 'm', 'b', 'x', 4, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}; },
     FileCase::DICTIONARY_KIND, false, lidarAttributes(nullptr)},
    {"lidar_cut_in_channel_records",
     [] { return lidarCut(&lidartest::TestLayout::firstChannel, 10); }, FileCase::DICTIONARY_KIND,
     false, lidarAttributes(nullptr)},
    {"lidar_cut_in_index", [] { return lidarCut(&lidartest::TestLayout::index, 20); },
     FileCase::DICTIONARY_KIND, false, lidarAttributes(nullptr)},
    {"lidar_cut_before_wkt", [] { return lidarCut(&lidartest::TestLayout::wkt, 0); },
     FileCase::DICTIONARY_KIND, false, lidarAttributes(nullptr)},
    {"lidar_cut_in_class_names", [] { return lidarCut(&lidartest::TestLayout::classNames, 15); },
     FileCase::DICTIONARY_KIND, false, lidarAttributes(nullptr)},
    {"lidar_unsupported_version",
     [] {
         // Four letters and the bytes 4, 0, 0 come before the sub-version at offset 7. The sample
         // files use 1 to 4 there, so 9 is an unknown one.
         return lidar(4, true,
                      [](std::string& bytes, const lidartest::TestLayout&) { bytes[7] = 9; });
     },
     FileCase::DICTIONARY_KIND, false, lidarAttributes(nullptr)},
    {"lidar_lengths_past_the_end",
     [] {
         // The file's length at offset 8 and the group's length both become 2^60. They agree with
         // each other, so only a comparison with the real size of the file reveals them as wrong.
         return lidar(4, true, [](std::string& bytes, const lidartest::TestLayout& layout) {
             lidartest::patchU64(bytes, 8, uint64_t(1) << 60);
             lidartest::patchU64(bytes, layout.group + 4, uint64_t(1) << 60);
         });
     },
     FileCase::DICTIONARY_KIND, false, lidarAttributes(nullptr)},
    {"lidar_group_longer_than_file_length",
     [] {
         // Here the file length stays correct and only the group claims 2^40 bytes, so the two
         // lengths contradict each other.
         return lidar(4, true, [](std::string& bytes, const lidartest::TestLayout& layout) {
             lidartest::patchU64(bytes, layout.group + 4, uint64_t(1) << 40);
         });
     },
     FileCase::DICTIONARY_KIND, false, lidarAttributes(nullptr)},
    {"lidar_point_count_past_int64",
     [] {
         // The largest unsigned value does not fit a signed 64-bit count and would read as -1
         // there. The field starts 12 bytes before the first channel record.
         return lidar(4, true, [](std::string& bytes, const lidartest::TestLayout& layout) {
             lidartest::patchU64(bytes, layout.firstChannel - kPointsBeforeChannels, UINT64_MAX);
         });
     },
     FileCase::DICTIONARY_KIND, false, lidarAttributes(nullptr)},
    {"lidar_65535_levels",
     [] {
         // The largest value the 16-bit field can hold, with the rest of the header left as
         // written for the sample's own number of levels.
         return lidar(4, true, [](std::string& bytes, const lidartest::TestLayout& layout) {
             lidartest::patchU16(bytes, layout.firstChannel - kLevelsBeforeChannels, 65535);
         });
     },
     FileCase::DICTIONARY_KIND, false, lidarAttributes(nullptr)},
    {"lidar_65535_channels",
     [] {
         // The same for the channel count, which lies directly before the records. The file has
         // far too few bytes for that many of them.
         return lidar(4, true, [](std::string& bytes, const lidartest::TestLayout& layout) {
             lidartest::patchU16(bytes, layout.firstChannel - kCountBeforeChannels, 65535);
         });
     },
     FileCase::DICTIONARY_KIND, false, lidarAttributes(nullptr)},
    {"lidar_wkt_length_huge",
     [] {
         // The length lies one byte after the chunk head. Adding 16 to 0xFFFFFFF0 wraps to 0 in 32
         // bits, so a bounds check done in that width would let it through.
         return lidar(4, true, [](std::string& bytes, const lidartest::TestLayout& layout) {
             lidartest::patchU32(bytes, layout.wkt + kChunkHead + 1, 0xFFFFFFF0u);
         });
     },
     FileCase::DICTIONARY_KIND, false, lidarAttributes(nullptr)},
    {"lidar_class_name_count_huge",
     [] {
         // As a signed number this count is -1, and adding 1 in 32 bits gives 0. The importer has
         // to refuse it without trying to read that many names.
         return lidar(4, true, [](std::string& bytes, const lidartest::TestLayout& layout) {
             lidartest::patchU32(bytes, layout.classNames + kChunkHead + 1, 0xFFFFFFFFu);
         });
     },
     FileCase::DICTIONARY_KIND, false, lidarAttributes(nullptr)},
};

INSTANTIATE_TEST_SUITE_P(Files, ImporterAttributes, testing::ValuesIn(fileCases),
                         [](const testing::TestParamInfo<FileCase>& info) {
                             // The case name becomes part of the test's name, so it has to be
                             // unique and made of letters, digits and underscores. It also names
                             // the file on disk.
                             return info.param.name;
                         });

}  // namespace
}  // namespace Quenlo::test

namespace Quenlo::test {
namespace {

// A JPEG tagged by exiftool, with its XMP packet replaced by one that does not parse when asked.
std::vector<uint8_t> taggedJpegAsQG4(bool malformedXmp, const char* name) {
    // The # after Flash makes exiftool take 65 as the raw number: bit 0 says the flash fired and
    // bit 6 that red-eye reduction was on, which gives the two true attributes expected later. A
    // GPSSpeedRef of N means the speed is in knots.
    const std::string jpg =
        taggedJpeg(name,
                   "-Make=Camco -Model=M1 -Software=Snap -Artist=Ann -Copyright=Mine "
                   "'-DateTimeOriginal=2015:06:01 12:30:45' -SubSecTimeOriginal=25 "
                   "-ExposureTime=0.01 -FNumber=2.8 -ISO=200 -EXIF:Flash#=65 -FocalLength=50 "
                   "-GPSSpeed=10 -GPSSpeedRef=N -XMP:Rating=4 -XMP:Subject=sea "
                   "-XMP:Subject=sand -XMP:Title=Beach -XMP:Description=Waves "
                   "-XMP:City=Nice -XMP:State=PACA -XMP:Country=France -XMP:Headline=Summer");
    // An empty path is passed on as empty bytes, which the EXIF test stops at before it writes a
    // file.
    if (jpg.empty()) return {};
    std::vector<uint8_t> bytes = readFile(jpg);
    if (malformedXmp) {
        // Drop exiftool's XMP segment and put one that is not XML in its place.
        static const char sig[] = "http://ns.adobe.com/xap/1.0/";
        // The copy as a string allows a search for the signature in binary data, zero bytes
        // included.
        const std::string all(bytes.begin(), bytes.end());
        const size_t at = all.find(sig);
        // Four bytes must come before the signature: the marker FF E1 and the 16-bit segment
        // length.
        if (at == std::string::npos || at < 4) return {};
        // The length is stored high byte first and counts its own two bytes but not the marker, so
        // the segment covers 2 + length bytes. With 0x0B and 0xB8 it is 3000, and 3002 bytes are
        // removed.
        const size_t start = at - 4, length = size_t(bytes[at - 2]) << 8 | bytes[at - 1];
        bytes.erase(bytes.begin() + long(start), bytes.begin() + long(start + 2 + length));
        // sizeof includes the terminating zero, which belongs to the signature of an XMP segment.
        // Without it the packet would not be recognized as XMP and the parse failure would not be
        // tested.
        std::string packet = std::string(sig, sizeof sig) + "<x:xmpmeta <<< not xml";
        // The packet has 29 bytes of signature and 22 of text, 51 in all. Adding the two length
        // bytes gives 53, stored as 0x00 0x35.
        std::vector<uint8_t> segment = {0xFF, 0xE1, uint8_t((packet.size() + 2) >> 8),
                                        uint8_t(packet.size() + 2)};
        segment.insert(segment.end(), packet.begin(), packet.end());
        // The new segment goes where the old one was, so the EXIF data and the other segments keep
        // their content and order.
        bytes.insert(bytes.begin() + long(start), segment.begin(), segment.end());
        // The stream is a temporary that is closed at the end of this statement, so the file is
        // complete on disk before jpegAsQG4 opens it.
        std::ofstream(jpg, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    return jpegAsQG4(jpg);
}

// The attributes of one file, as text by key.
std::map<std::string, std::string> attributesOf(Interface importer, const std::string& path,
                                                bool& handled) {
    // Works on a dictionary of its own, so several threads can call this with the same importer
    // without sharing a result.
    CFMutableDictionaryRef attributes = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
    handled = importFile(importer, attributes, path);
    std::map<std::string, std::string> out;
    // Unlike the table test, this enters every listed key, also those the file does not have, so
    // two results always have the same keys to compare.
    for (const char* key : {"com_brontel_OmbrixVersion", "kMDItemPixelWidth", "kMDItemPixelHeight",
                            "kMDItemColorSpace", "kMDItemBitsPerSample", "kMDItemVersion",
                            "kMDItemStarRating", "kMDItemAcquisitionMake", "kMDItemKeywords"})
        out[key] = describe(CFDictionaryGetValue(attributes, QNCFConstantString(key)));
    CFRelease(attributes);
    return out;
}

// Calls on different files at once give the answers of the same calls made one after another.
TEST(ImporterHost, ThreadsMatchSerialAnswers) {
    // The serial results are made first and serve as the reference. The threads then share one
    // importer, and each imports a different file.
    PluginHost host;
    ASSERT_TRUE(host.loaded()) << dlerror();
    Interface importer = host.make(kMDImporterTypeID);
    std::vector<std::string> paths;
    for (uint32_t i = 0; i < 8; ++i) {
        // File 0 is the tagged JPEG, file 6 a LiDAR file, and the odd ones are gray QG4 images
        // from 21 x 11 up to 27 x 17, so a mix-up between threads shows in the sizes. Files 2 and
        // 4 are QG2 images.
        const std::string name = "thread" + std::to_string(i) + ".qg4";
        paths.push_back(i == 0   ? writeFile(name.c_str(), taggedJpegAsQG4(false, "thread0"))
                        : i == 6 ? writeFile(name.c_str(), lidar(2))
                        : i % 2  ? writeFile(name.c_str(), qg4(QNIColorSpace::GRAYSCALE, 1, 20 + i,
                                                               10 + i, nullptr))
                                 : writeFile(name.c_str(), qg2Gray(nullptr)));
    }
    std::vector<std::map<std::string, std::string>> serial(8), parallel(8);
    // Char and not bool: std::vector<bool> packs several flags into one word, and threads writing
    // neighbouring flags would race.
    std::vector<char> serialHandled(8), parallelHandled(8);
    for (size_t i = 0; i < 8; ++i) {
        bool handled = false;
        serial[i] = attributesOf(importer, paths[i], handled);
        serialHandled[i] = handled;
    }
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while threads run. The vectors
    // are captured by reference; they already have their full size, and each thread writes only to
    // its own element.
    for (size_t i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            bool handled = false;
            parallel[i] = attributesOf(importer, paths[i], handled);
            parallelHandled[i] = handled;
        });
    // The joins have to come before the results are compared and before the importer is released,
    // since the threads use both.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(parallel, serial);
    EXPECT_EQ(parallelHandled, serialHandled);
    // Matching answers alone could also mean that every call failed alike, so two known values are
    // checked as well.
    EXPECT_EQ(serial[0]["kMDItemStarRating"], "i16:4");
    EXPECT_EQ(serial[6]["kMDItemVersion"], "s:4.0.0.2");
    (*importer)->Release(importer);
}

// Sends the tags through JPEG and QG4 and checks what the importer reports. The date 2015-06-01
// 12:30:45 with 25 as its subsecond becomes 1433161845.25, and 10 knots become 18.52 km/h.
TEST(ImporterHost, ExifAndXmpOfATaggedJpegWrittenAsQG4) {
    // The values exiftool wrote, dates as seconds since 1970 in UTC.
    const std::map<std::string, std::string> exif = {
        {"kMDItemAcquisitionMake", "s:Camco"},
        {"kMDItemAcquisitionModel", "s:M1"},
        {"kMDItemCreator", "s:Snap"},
        {"kMDItemAuthors", "[s:Ann]"},
        {"kMDItemCopyright", "s:Mine"},
        {"kMDItemContentCreationDate", "d:1433161845.25"},
        {"kMDItemExposureTimeSeconds", "d:0.01"},
        {"kMDItemFNumber", "d:2.8"},
        {"kMDItemISOSpeed", "i16:200"},
        {"kMDItemFlashOnOff", "b:true"},
        {"kMDItemRedEyeOnOff", "b:true"},
        {"kMDItemFocalLength", "d:50"},
        {"kMDItemSpeed", "d:18.52"}};
    // The good packet is expected to give the EXIF values plus the XMP ones below, in which the
    // two subjects become one keyword array.
    std::map<std::string, std::string> all = exif;
    all.insert({
        {"kMDItemStarRating", "i16:4"},
        {"kMDItemKeywords", "[s:sea,s:sand]"},
        {"kMDItemTitle", "s:Beach"},
        {"kMDItemDescription", "s:Waves"},
        {"kMDItemCity", "s:Nice"},
        {"kMDItemStateOrProvince", "s:PACA"},
        {"kMDItemCountry", "s:France"},
        {"kMDItemHeadline", "s:Summer"},
    });
    struct Case {
        const char* name;
        bool malformed;
        bool handled;
        std::map<std::string, std::string> expect;
    } cases[] = {
        {"good packet", false, true, all},
        // The EXIF keys set before the packet stay.
        {"malformed packet", true, false, exif},
    };
    PluginHost host;
    ASSERT_TRUE(host.loaded()) << dlerror();
    Interface importer = host.make(kMDImporterTypeID);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own JPEG and QG4 names, so the rewritten XMP segment cannot end up in
        // the good file.
        const std::vector<uint8_t> file =
            taggedJpegAsQG4(c.malformed, c.malformed ? "bad" : "good");
        ASSERT_FALSE(file.empty());
        const std::string path = writeFile(c.malformed ? "bad.qg4" : "good.qg4", file);
        CFMutableDictionaryRef attributes = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
        // The malformed packet makes the call return false although the EXIF attributes are
        // already in the dictionary.
        EXPECT_EQ(importFile(importer, attributes, path), c.handled);
        std::map<std::string, std::string> got;
        // Looks up the expected keys only, so the pixel attributes that the file also has do not
        // matter here.
        for (const auto& [key, value] : c.expect) {
            CFTypeRef v = CFDictionaryGetValue(attributes, QNCFConstantString(key.c_str()));
            // Dates compare as seconds since 1970.
            if (v && CFGetTypeID(v) == CFDateGetTypeID()) {
                char text[64];
                // Twelve digits are just enough for the ten of the seconds and the two of the
                // fraction in 1433161845.25; fewer would round the subseconds.
                std::snprintf(text, sizeof text, "d:%.12g", secondsOf(v));
                got[key] = text;
            } else {
                got[key] = describe(v);
            }
        }
        EXPECT_EQ(got, c.expect);
        if (c.malformed) {
            // The loop above never looks at keys outside the expected map, so the absence of an
            // XMP attribute needs a check of its own.
            EXPECT_FALSE(CFDictionaryContainsKey(attributes, kMDItemStarRating));
        }
        CFRelease(attributes);
    }
    (*importer)->Release(importer);
}

}  // namespace
}  // namespace Quenlo::test
