// The JPEG reader: the shared reader table over Debian's JPEGs and made variants (compared with
// djpeg, or GDAL for 12-bit and CMYK), then the blobs, densities and failures.
#include <cpl_conv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "JpegImageReader.h"
#include "JpegReaderStatus.h"
#include "QNIApplyOrientationFilter.h"
#include "QNICoreStatus.h"
#include "QNIInterruptDelegate.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataDatabase.h"
#include "QNIOMemStream.h"
#include "QNIOStreamUtils.h"
#include "QNISceneBuffer.h"
#include "QNMemoryBudget.h"
#include "ReaderBehaviour.h"

namespace jpegreadertest {

using namespace Quenlo;
using namespace Quenlo::test;

namespace {

const char* const kRocket = "usr/lib/python3/dist-packages/skimage/data/rocket.jpg";
const char* const kTruncated = "usr/lib/python3/dist-packages/skimage/data/truncated.jpg";
const char* const kLogoTiff = "usr/lib/R/site-library/terra/ex/logo.tif";

using Reader = std::unique_ptr<JpegImageReader, StageDeleter>;

QNIImageStage* openJpeg(const std::string& path, QNStatus& status) {
    JpegImageReader* reader = JpegImageReader::create();
    status = reader->initialize(QNFileSpec(path.c_str()), true);
    if (status) {
        reader->release();
        return nullptr;
    }
    return reader;
}

Reader open(const std::string& path, QNStatus& status) {
    return Reader(static_cast<JpegImageReader*>(openJpeg(path, status)));
}

// The JPEG read through a memory stream of its bytes.
QNIImageStage* openJpegStream(const std::string& path, QNStatus& status) {
    auto* bytes = new std::vector<uint8_t>(readFile(path));
    struct Owning : QNIOMemStream {
        std::unique_ptr<std::vector<uint8_t>> bytes;
    };
    auto* stream = new Owning();
    stream->bytes.reset(bytes);
    stream->initialize(bytes->data(), bytes->size());
    JpegImageReader* reader = JpegImageReader::create();
    status = reader->initialize(stream, true);
    if (status) {
        reader->release();
        return nullptr;
    }
    return reader;
}

// djpeg's decode, through its PNM output.
Pixels djpegPixels(const std::string& path, const QNIImageStage&) {
    Pixels out;
    const std::string pnm = workDir("djpeg") + "/" + std::to_string(::getpid()) + ".pnm";
    if (!run("djpeg -pnm -outfile " + pnm + " " + path)) {
        out.status = 1;
        return out;
    }
    const std::vector<uint8_t> bytes = readFile(pnm);
    std::filesystem::remove(pnm);
    unsigned w = 0, h = 0, max = 0;
    char kind = 0;
    int used = 0;
    if (bytes.size() < 16 || std::sscanf(reinterpret_cast<const char*>(bytes.data()),
                                         "P%c %u %u %u%n", &kind, &w, &h, &max, &used) != 4) {
        out.status = 1;
        return out;
    }
    const size_t bands = kind == '6' ? 3 : 1, start = size_t(used) + 1;
    out.width = w;
    out.height = h;
    out.bands.assign(bands, std::vector<double>(size_t(w) * h));
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        for (size_t b = 0; b < bands; ++b) out.bands[b][i] = bytes[start + i * bands + b];
    }
    return out;
}

// GDAL's decode without its CMYK to RGB conversion, inverted when the reader inverts.
std::function<Pixels(const std::string&, const QNIImageStage&)> gdalRaw(double invertFrom) {
    return [=](const std::string& path, const QNIImageStage& stage) {
        CPLSetThreadLocalConfigOption("GDAL_JPEG_TO_RGB", "NO");
        Pixels p = gdalPixels(path, stage.getNumBands());
        CPLSetThreadLocalConfigOption("GDAL_JPEG_TO_RGB", nullptr);
        if (invertFrom) {
            for (auto& band : p.bands) {
                for (double& v : band) v = invertFrom - v;
            }
        }
        return p;
    };
}

// A JPEG of 37 x 21 pixels written through libjpeg: CMYK with or without its Adobe marker, or
// two components of no colour space.
std::string writeJpeg(const char* name, bool adobe, int components = 4) {
    const std::string path = workDir("cmyk") + "/" + name;
    if (std::filesystem::exists(path)) return path;
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    FILE* file = std::fopen(tmp.c_str(), "wb");
    if (!file) return {};
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = 37;
    info.image_height = 21;
    info.input_components = components;
    info.in_color_space = components == 4 ? JCS_CMYK : JCS_UNKNOWN;
    jpeg_set_defaults(&info);
    info.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(37) * components);
    while (info.next_scanline < info.image_height) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 7 + info.next_scanline * 13);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
    std::filesystem::rename(tmp, path);
    return path;
}

const ReaderCase kRows[] = {
    {"rocket_baseline", fetched(kRocket), openJpeg, djpegPixels, 3, QNIDataType::UINT8},
    {"rocket_stream", fetched(kRocket), openJpegStream, djpegPixels, 3, QNIDataType::UINT8},
    {"progressive",
     variant("progressive.jpg", kRocket, "jpegtran -progressive -outfile {out} {in}"), openJpeg,
     djpegPixels, 3, QNIDataType::UINT8},
    {"grayscale_restarts",
     variant("gray.jpg", kRocket, "jpegtran -grayscale -restart 3 -outfile {out} {in}"), openJpeg,
     djpegPixels, 1, QNIDataType::UINT8},
    {"twelve_bit",
     variant("twelve.jpg", kLogoTiff,
             "gdal_translate -q -of JPEG -ot UInt16 -scale 0 255 0 4095 {in} {out}"),
     openJpeg, nullptr, 3, QNIDataType::UINT16},
    {"twelve_bit_stream",
     variant("twelve.jpg", kLogoTiff,
             "gdal_translate -q -of JPEG -ot UInt16 -scale 0 255 0 4095 {in} {out}"),
     openJpegStream, nullptr, 3, QNIDataType::UINT16},
    {"cmyk_adobe", [] { return writeJpeg("adobe.jpg", true); }, openJpeg, gdalRaw(255), 4,
     QNIDataType::UINT8},
    {"cmyk_plain", [] { return writeJpeg("plain.jpg", false); }, openJpeg, gdalRaw(0), 4,
     QNIDataType::UINT8},
};

INSTANTIATE_TEST_SUITE_P(Files, ReaderBehaviour, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegReader, TwelveBitRange) {
    const auto row = std::find_if(std::begin(kRows), std::end(kRows), [](const auto& r) {
        return std::string(r.name) == "twelve_bit";
    });
    ASSERT_NE(row, std::end(kRows));
    const std::string path = row->file();
    if (path.empty()) QN_MISSING_FIXTURE() << "test file not available";
    QNStatus status = 0;
    Reader reader = open(path, status);
    ASSERT_EQ(status, 0u) << getLastStatusString(status);
    EXPECT_EQ(reader->getMaxDynamicRange().getSampleValueUint16(2), 4095);
    EXPECT_EQ(reader->getMinDynamicRange().getSampleValueUint16(0), 0);
}

// A JPEG with APPn segments put in after its start marker.
std::string withSegments(const std::string& name, const std::vector<std::vector<uint8_t>>& segments,
                         const std::vector<uint8_t>& start = {}) {
    // The base carries no blobs of its own.
    const std::string plain =
        madeFile("plain.jpg", "jpegtran -copy none -outfile {out} " + fetchedPath(kRocket));
    std::vector<uint8_t> bytes = start.empty() ? readFile(plain) : start;
    std::vector<uint8_t> inserted;
    for (const auto& s : segments) inserted.insert(inserted.end(), s.begin(), s.end());
    bytes.insert(bytes.begin() + 2, inserted.begin(), inserted.end());
    const std::string path = workDir("segments") + "/" + name;
    writeFile(path, bytes);
    return path;
}

std::vector<uint8_t> segment(uint8_t marker, const std::string& identifier,
                             const std::vector<uint8_t>& body) {
    const size_t length = 2 + identifier.size() + 1 + body.size();
    std::vector<uint8_t> s = {0xFF, marker, uint8_t(length >> 8), uint8_t(length)};
    s.insert(s.end(), identifier.begin(), identifier.end());
    s.push_back(0);
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

std::vector<uint8_t> blob(const JpegImageReader& reader, const char* type) {
    QNIOStreamPtr stream;
    EXPECT_EQ(reader.getMetadataBlob(type, stream), 0u);
    if (!stream) return {};
    std::vector<uint8_t> bytes(size_t(QNIOStreamUtils::getEndPos(*stream)));
    if (!bytes.empty()) {
        EXPECT_EQ(stream->read(bytes.data(), uint32_t(bytes.size())), bytes.size());
    }
    return bytes;
}

std::vector<uint8_t> exiftoolBlob(const std::string& path, const char* tag) {
    const std::string out = path + "." + tag + ".bin";
    if (!run(std::string("exiftool -b -") + tag + " " + path + " > " + out)) return {};
    std::vector<uint8_t> bytes = readFile(out);
    std::filesystem::remove(out);
    return bytes;
}

// ICC chunks joined in sequence order, the first XMP segment, EXIF from its TIFF header: each as
// exiftool extracts it.
TEST(JpegReaderBlobs, EqualExiftool) {
    if (fetchedPath(kRocket).empty()) QN_MISSING_FIXTURE() << "test file not available";
    const std::vector<uint8_t> icc1(100, 'a'), icc2(60, 'b');
    const std::string path = withSegments(
        "blobs.jpg", {segment(0xE2, "ICC_PROFILE",
                              [&] {
                                  std::vector<uint8_t> b = {2, 2};
                                  b.insert(b.end(), icc2.begin(), icc2.end());
                                  return b;
                              }()),
                      segment(0xE2, "ICC_PROFILE",
                              [&] {
                                  std::vector<uint8_t> b = {1, 2};
                                  b.insert(b.end(), icc1.begin(), icc1.end());
                                  return b;
                              }()),
                      segment(0xE1, "http://ns.adobe.com/xap/1.0/",
                              {'<', 'x', '>', 'f', 'i', 'r', 's', 't', '<', '/', 'x', '>'}),
                      segment(0xE1, "http://ns.adobe.com/xap/1.0/", {'<', 'y', '/', '>'})});
    ASSERT_TRUE(
        run("exiftool -q -overwrite_original -EXIF:Artist=someone -EXIF:XResolution=240 "
            "-EXIF:YResolution=120 -EXIF:ResolutionUnit=cm " +
            path));
    QNStatus status = 0;
    Reader reader = open(path, status);
    ASSERT_EQ(status, 0u) << getLastStatusString(status);
    std::vector<uint8_t> icc = icc1;
    icc.insert(icc.end(), icc2.begin(), icc2.end());
    EXPECT_EQ(blob(*reader, "iccprofile"), icc);
    EXPECT_EQ(blob(*reader, "iccprofile"), exiftoolBlob(path, "ICC_Profile"));
    // The profile of the Debian file, a single chunk served as a window onto the file.
    Reader rocket = open(fetchedPath(kRocket), status);
    ASSERT_EQ(status, 0u);
    const std::vector<uint8_t> profile = blob(*rocket, "iccprofile");
    EXPECT_GT(profile.size(), 128u);
    EXPECT_EQ(profile, exiftoolBlob(fetchedPath(kRocket), "ICC_Profile"));
    const std::vector<uint8_t> xmp = blob(*reader, "xmp");
    EXPECT_EQ(std::string(xmp.begin(), xmp.end()), "<x>first</x>");
    const std::vector<uint8_t> exif = blob(*reader, "exif");
    EXPECT_FALSE(exif.empty());
    EXPECT_EQ(exif, exiftoolBlob(path, "EXIF"));
    EXPECT_TRUE(reader->hasMetadataBlob("exif"));
    EXPECT_FALSE(reader->hasMetadataBlob("photoshop"));
    EXPECT_TRUE(blob(*reader, "photoshop").empty());
    // The EXIF resolution replaces the JFIF density.
    float x = 0, y = 0;
    TIFFResolutionUnit unit = QN_TIFF_RESUNIT_UNKNOWN;
    ASSERT_EQ(QNIMetadataAcc(reader->getMetadata()).getPrintDensity(x, y, unit), 0u);
    EXPECT_EQ(x, 240);
    EXPECT_EQ(y, 120);
    EXPECT_EQ(unit, QN_TIFF_RESUNIT_CENTIMETER);
}

// Segments that claim impossible lengths or lack their identifier's end yield no blob and do
// not stop the image.
TEST(JpegReaderBlobs, HostileSegments) {
    if (fetchedPath(kRocket).empty()) QN_MISSING_FIXTURE() << "test file not available";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } const cases[] = {
        {"length_one", {0xFF, 0xE1, 0x00, 0x01}},
        {"length_two", {0xFF, 0xE1, 0x00, 0x02}},
        {"identifier_unended", {0xFF, 0xE1, 0x00, 0x06, 'E', 'x', 'i', 'f'}},
        {"identifier_too_long",
         [] {
             std::vector<uint8_t> s = {0xFF, 0xE2, 0x00, 72};
             s.insert(s.end(), 70, 'I');
             return s;
         }()},
        {"icc_without_numbers",
         {0xFF, 0xE2, 0x00, 0x0E, 'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0}},
    };
    for (const Case& c : cases) {
        const std::string path = withSegments(std::string(c.name) + ".jpg", {c.bytes});
        QNStatus status = 0;
        Reader reader = open(path, status);
        ASSERT_EQ(status, 0u) << c.name << ": " << getLastStatusString(status);
        EXPECT_FALSE(reader->hasMetadataBlob("exif")) << c.name;
        EXPECT_FALSE(reader->hasMetadataBlob("iccprofile")) << c.name;
        EXPECT_EQ(readAll(*reader).status, 0u) << c.name;
    }
}

TEST(JpegReaderDensity, JfifAndExif) {
    if (fetchedPath(kRocket).empty()) QN_MISSING_FIXTURE() << "test file not available";
    // rocket.jpg: JFIF 72 by 72 per inch. An EXIF block without resolution keeps it, where a
    // 72-dpi default would have replaced the 300 dpi of a JFIF header.
    const std::string path = withSegments("exif_no_resolution.jpg", {});
    ASSERT_TRUE(
        run("exiftool -q -overwrite_original -EXIF:Artist=someone -EXIF:XResolution= "
            "-EXIF:YResolution= " +
            path));
    struct Case {
        std::string path;
        float x;
        TIFFResolutionUnit unit;
    } const cases[] = {{fetchedPath(kRocket), 72, QN_TIFF_RESUNIT_INCH},
                       {path, 72, QN_TIFF_RESUNIT_INCH}};
    for (const Case& c : cases) {
        QNStatus status = 0;
        Reader reader = open(c.path, status);
        ASSERT_EQ(status, 0u);
        float x = 0, y = 0;
        TIFFResolutionUnit unit = QN_TIFF_RESUNIT_UNKNOWN;
        ASSERT_EQ(QNIMetadataAcc(reader->getMetadata()).getPrintDensity(x, y, unit), 0u);
        EXPECT_EQ(x, c.x) << c.path;
        EXPECT_EQ(unit, c.unit) << c.path;
    }
}

TEST(JpegReaderStatus, BadFiles) {
    const std::string dir = workDir("bad");
    writeFile(dir + "/empty.jpg", {});
    writeFile(dir + "/text.jpg", {'h', 'e', 'l', 'l', 'o'});
    struct Case {
        std::string path;
        QNStatus status;
        const char* text;
        const char* names = nullptr;  // what the text must also hold
    } const cases[] = {
        {dir + "/missing.jpg", QN_STS_BAD_PARAMETER, "bad function parameter", "missing.jpg"},
        {dir + "/empty.jpg", QN_STS_JPEG_LIBRARY_ERROR, "JPEG: internal error - Empty input file"},
        {dir + "/text.jpg", QN_STS_JPEG_LIBRARY_ERROR, "JPEG: internal error - Not a JPEG file"},
        {writeJpeg("two.jpg", false, 2), QN_STS_JPEG_UNKNOWN_COLORSPACE,
         "JPEG: unknown colorspace"},
    };
    for (const Case& c : cases) {
        QNStatus status = 0;
        Reader reader = open(c.path, status);
        EXPECT_EQ(status, c.status) << c.path;
        EXPECT_EQ(std::string(getLastStatusString(status)).rfind(c.text, 0), 0u)
            << getLastStatusString(status);
        if (c.names) {
            EXPECT_NE(std::string(getLastStatusString(status)).find(c.names), std::string::npos)
                << getLastStatusString(status);
        }
    }
}

// The truncated file of Debian's package ends inside its tables: it fails to open with the
// library's text.
TEST(JpegReaderStatus, TruncatedHeader) {
    const std::string path = fetchedPath(kTruncated);
    if (path.empty()) QN_MISSING_FIXTURE() << "test file not available";
    QNStatus status = 0;
    Reader reader = open(path, status);
    EXPECT_EQ(status, QN_STS_JPEG_LIBRARY_ERROR);
    EXPECT_EQ(std::string(getLastStatusString(status)).rfind("JPEG: internal error - ", 0), 0u);
}

// A file cut inside its image data opens; the strip that meets the end of the data fails with
// the library's text, and so does every later read of it, while the rows before still decode.
TEST(JpegReaderStatus, TruncatedDataFailsItsStrip) {
    if (fetchedPath(kRocket).empty()) QN_MISSING_FIXTURE() << "test file not available";
    std::vector<uint8_t> bytes = readFile(fetchedPath(kRocket));
    bytes.resize(bytes.size() * 6 / 10);
    const std::string path = workDir("bad") + "/cut.jpg";
    writeFile(path, bytes);
    QNStatus status = 0;
    Reader reader = open(path, status);
    ASSERT_EQ(status, 0u) << getLastStatusString(status);
    for (int pass = 0; pass < 2; ++pass) {
        const Pixels got = readAll(*reader);
        EXPECT_EQ(got.status, QN_STS_JPEG_LIBRARY_ERROR);
        EXPECT_NE(std::string(getLastStatusString(got.status)).find("Premature end"),
                  std::string::npos)
            << getLastStatusString(got.status);
    }
    EXPECT_EQ(readScene(*reader, QNIScene(0, 0, 640, 16, 1.0)).status, 0u);
}

// cjpeg's progressive JPEG of a flat 96 x 64 grey image with its last scan repeated `repeats`
// more times: each copy makes the library pass over the whole image again.
std::string scanBomb(int repeats) {
    const std::string dir = workDir("scans");
    const std::string own = std::to_string(::getpid());
    const std::string pgm = dir + "/flat" + own + ".pgm", base = dir + "/flat.jpg";
    if (!std::filesystem::exists(base)) {
        std::string header = "P5 96 64 255\n";
        std::vector<uint8_t> bytes(header.begin(), header.end());
        bytes.resize(bytes.size() + 96 * 64, 140);
        writeFile(pgm, bytes);
        if (!run("cjpeg -progressive -outfile " + base + ".tmp" + own + " " + pgm)) return {};
        std::filesystem::rename(base + ".tmp" + own, base);
    }
    std::vector<uint8_t> bytes = readFile(base);
    // Entropy-coded data stuffs a zero after every 0xFF, so FF DA is only ever a marker.
    size_t last = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) last = i;
    }
    if (last == 0 || bytes.size() < last + 2) return {};
    const std::vector<uint8_t> scan(bytes.begin() + long(last), bytes.end() - 2);
    std::vector<uint8_t> out(bytes.begin(), bytes.end() - 2);
    for (int i = 0; i < repeats; ++i) out.insert(out.end(), scan.begin(), scan.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    // A name of this process's own: two tests writing one file in place while the other reads
    // it would be a file that changed since it was opened.
    const std::string path = dir + "/bomb" + std::to_string(repeats) + "-" + own + ".jpg";
    writeFile(path, out);
    return path;
}

// A file of more scans than the limit is refused at its first read with the count (opening
// reads only the header); one below it reads.
TEST(JpegReaderStatus, ScanLimit) {
    const std::string over = scanBomb(600), under = scanBomb(400);
    if (over.empty() || under.empty()) QN_MISSING_FIXTURE() << "cjpeg not available";
    QNStatus status = 0;
    Reader refused = open(over, status);
    ASSERT_EQ(status, 0u) << getLastStatusString(status);
    status = readAll(*refused).status;
    EXPECT_EQ(status, QN_STS_JPEG_LIBRARY_ERROR);
    EXPECT_NE(std::string(getLastStatusString(status)).find("limit of 500 scans"),
              std::string::npos)
        << getLastStatusString(status);
    Reader reader = open(under, status);
    ASSERT_EQ(status, 0u) << getLastStatusString(status);
    const Pixels got = readAll(*reader);
    ASSERT_EQ(got.status, 0u) << getLastStatusString(got.status);
    EXPECT_EQ(got.bands[0][100], 140.0);
}

// The process's memory budget at `bytes` for the length of a test.
struct BudgetLimit {
    explicit BudgetLimit(uint64_t bytes) : old(QNMemoryBudget::process().getLimit()) {
        QNMemoryBudget::process().setLimit(bytes);
    }
    ~BudgetLimit() { QNMemoryBudget::process().setLimit(old); }
    uint64_t old;
};

// Opening reads the header alone. A file of several scans holds its whole-image coefficients
// only during a read, under a grant of the memory budget that the read waits for and gives back
// at its end; one it cannot have fails the read naming the bytes. A file of one scan holds none.
TEST(JpegReaderStatus, CoefficientsOfSeveralScansAreGrantedForTheirRead) {
    const std::string dir = workDir("grants");
    const std::string own = std::to_string(::getpid());
    const std::string pgm = dir + "/flat" + own + ".pgm";
    std::string header = "P5 96 64 255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.resize(bytes.size() + 96 * 64, 140);
    writeFile(pgm, bytes);
    QNMemoryBudget::Admission admission = QNMemoryBudget::process().getAdmission();
    const QNMemoryBudget::Admission old = admission;
    admission.wait = std::chrono::milliseconds(0);
    QNMemoryBudget::process().setAdmission(admission);
    const struct {
        const char* name;
        const char* options;
        uint64_t held;  // 12 x 8 blocks of 128 bytes
    } cases[] = {{"progressive", "-progressive", 96 * 128}, {"baseline", "", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name + own + ".jpg";
        if (!run(std::string("cjpeg ") + c.options + " -outfile " + path + " " + pgm))
            QN_MISSING_FIXTURE() << "cjpeg not available";
        const BudgetLimit limit(1u << 20);
        QNStatus status = 0;
        Reader reader = open(path, status);
        ASSERT_EQ(status, 0u) << getLastStatusString(status);
        EXPECT_EQ(QNMemoryBudget::process().getHeld(), 0u);
        const QNIScene scene(0, 0, 96, 64, 1.0);
        QNISceneBuffer buffer(reader->getPixelProps(), 96, 64);
        ASSERT_EQ(reader->readBegin(reader->getPixelProps(), scene), 0u);
        ASSERT_EQ(reader->readStrip(buffer, reader->getStripScene(0)), 0u);
        EXPECT_EQ(QNMemoryBudget::process().getHeld(), c.held);
        ASSERT_EQ(reader->readEnd(), 0u);
        EXPECT_EQ(QNMemoryBudget::process().getHeld(), 0u);
        // Held by others: the read is refused, and reads again once they are given back.
        QNMemoryBudget::Grant others = QNMemoryBudget::process().take(1u << 20, 1u << 20);
        const Pixels refused = readAll(*reader);
        if (c.held == 0) {
            EXPECT_EQ(refused.status, 0u) << getLastStatusString(refused.status);
        } else {
            ASSERT_EQ(refused.status, QN_STS_MEMORY_NOT_GRANTED);
            const std::string text = getLastStatusString(refused.status);
            EXPECT_NE(text.find("the coefficients of a JPEG of several scans: 12288 bytes needed"),
                      std::string::npos)
                << text;
        }
        others = QNMemoryBudget::Grant();
        const Pixels again = readAll(*reader);
        ASSERT_EQ(again.status, 0u) << getLastStatusString(again.status);
        EXPECT_EQ(again.bands[0][96 * 64 - 1], 140.0);
        EXPECT_EQ(QNMemoryBudget::process().getHeld(), 0u);
    }
    QNMemoryBudget::process().setAdmission(old);
}

// A turn of a progressive file reads it in bands, each band taken from the budget together with
// the file's coefficients: a budget that cannot hold the whole band beside them gives smaller
// bands and the read succeeds, where taking the band first would leave the coefficients waiting
// for the read's own band.
TEST(JpegReaderStatus, TurnedProgressiveFilesTakeBandAndCoefficientsTogether) {
    const std::string path = scanBomb(0);
    if (path.empty()) QN_MISSING_FIXTURE() << "cjpeg not available";
    QNMemoryBudget& budget = QNMemoryBudget::process();
    const QNMemoryBudget::Admission old = budget.getAdmission();
    QNMemoryBudget::Admission admission = old;
    admission.wait = std::chrono::milliseconds(0);
    budget.setAdmission(admission);
    // 96 x 64 grey turned: 64 columns of 96 rows, the whole band 6144 bytes; the coefficients
    // 12288.
    const BudgetLimit limit(12288 + 6144 - 1);
    QNStatus status = 0;
    Reader reader = open(path, status);
    ASSERT_EQ(status, 0u) << getLastStatusString(status);
    EXPECT_EQ(reader->getReadHolding(QNIScene(0, 0, 96, 64, 1.0)), 12288u);
    QNIApplyOrientationFilter* filter = QNIApplyOrientationFilter::create();
    ASSERT_NE(filter, nullptr);
    ASSERT_EQ(filter->initialize(reader.get(), 6), 0u);
    ASSERT_EQ(filter->setStripHeight(16), 0u);
    const QNIScene scene(0, 0, 64, 96, 1.0);
    status = filter->readBegin(filter->getPixelProps(), scene);
    for (uint32_t i = 0; status == 0 && i < filter->getNumStrips(); ++i) {
        QNISceneBuffer strip(filter->getPixelProps(), 64, 16);
        status = filter->readStrip(strip, filter->getStripScene(i));
        if (status == 0) {
            EXPECT_EQ(*static_cast<uint8_t*>(strip.getSample(63, 15, 0)), 140);
        }
    }
    const QNStatus ended = filter->readEnd();
    EXPECT_EQ(status, 0u) << getLastStatusString(status);
    EXPECT_EQ(ended, 0u);
    EXPECT_EQ(budget.getHeld(), 0u);
    filter->release();
    budget.setAdmission(old);
}

// Says "interrupted" from its `from`-th poll on.
struct InterruptAfter : QNIInterruptDelegate {
    explicit InterruptAfter(int from) : from(from) {}
    QNStatus getInterruptStatus() override {
        return ++polls >= from ? QN_STS_APPLICATION_INTERRUPT : QN_STS_SUCCESS;
    }
    int from, polls = 0;
};

// The library polls the stage's interrupt delegate while it decodes, not only between strips:
// a delegate that interrupts after more polls than the stage makes in a whole read (one after
// each step) stops the read, and a later read without it decodes the image again.
TEST(JpegReaderStatus, InterruptStopsTheLibrary) {
    const std::string path = scanBomb(400);
    if (path.empty()) QN_MISSING_FIXTURE() << "cjpeg not available";
    QNStatus status = 0;
    Reader reader = open(path, status);
    ASSERT_EQ(status, 0u) << getLastStatusString(status);
    // Force a restart, which reads every scan again under the delegate.
    ASSERT_EQ(readScene(*reader, QNIScene(0, 48, 96, 16, 1.0)).status, 0u);
    InterruptAfter interrupt(8);
    reader->setInterruptDelegate(&interrupt);
    EXPECT_EQ(readAll(*reader).status, QN_STS_APPLICATION_INTERRUPT);
    EXPECT_GE(interrupt.polls, 8);
    reader->setInterruptDelegate(nullptr);
    const Pixels again = readAll(*reader);
    ASSERT_EQ(again.status, 0u) << getLastStatusString(again.status);
    EXPECT_EQ(again.bands[0][96 * 64 - 1], 140.0);
}

}  // namespace

}  // namespace jpegreadertest
