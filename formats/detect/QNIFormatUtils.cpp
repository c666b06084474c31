/*
 * Works out an image format from a file suffix, a command-line keyword, a format name or the first
 * bytes of a file. The suffix and keyword routes run through ordered tests where the first match
 * wins, and they open the file only for the few cases that words cannot settle. The sniffing
 * routes ignore the suffix and compare leading bytes with a signature table. Names and the raster
 * and lidar classes are looked up by the numeric format code, so the tables here must stay in step
 * with that enumeration.
 */
#include "QNIFormatUtils.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "QNFileSpec.h"
#include "QNFileUtils.h"
#include "QNStringUtils.h"

namespace Quenlo {

namespace {

using Words = std::initializer_list<const char*>;

const Words kOmbrix = {"omb", "qg4", "qg3", "qg2"};
const Words kJPEG2000 = {"jp2", "jpc", "jpx", "jpf", "j2k"};
const Words kTIFF = {"tif", "tiff", "tifw", "tifg"};
const Words kJPEG = {"jpg", "jpeg"};
// "raw" is also in kCameraRaw. Both suffix and keyword lookups test this list first, so "raw"
// gives BBB and never camera raw.
const Words kEsriRaw = {"bip", "bsq", "bil", "raw", "bbb"};
const Words kDOQ = {"nes", "ses", "sws", "nws", "doq"};
const Words kCameraRaw = {"bay", "bmq", "cr2", "crw", "cs1", "dc2", "dcr", "dng", "erf",  "fff",
                          "hdr", "k25", "kdc", "mdc", "mos", "mrw", "nef", "orf", "pef",  "pxn",
                          "raf", "raw", "rdc", "sr2", "srf", "x3f", "arw", "3fr", "cine", "ia",
                          "kc2", "mef", "nrw", "qtk", "rw2", "sti", "rwl", "srw", "iiq",  "ori"};

// Words that name one format each, for both the suffix and the keyword tables.
struct Named {
    const char* word;
    QNIImageFormat format;
};

const Named kPointAndVector[] = {
    {"las", QNI_FORMAT_LAS},       {"laz", QNI_FORMAT_LAZ},   {"bpf", QNI_FORMAT_BPF},
    {"txt", QNI_FORMAT_TXT},       {"list", QNI_FORMAT_LIST}, {"index", QNI_FORMAT_INDEX},
    {"shp", QNI_FORMAT_SHAPEFILE}, {"gml", QNI_FORMAT_GML},
};

// Indexed by format code: getName(QNI_FORMAT_TIFF) reads entry 1. A name inserted in the middle
// would shift every later one, and the bit masks below count in the same order.
const char* const kNames[] = {
    "INVALID", "TIFF",   "JPEG",  "RAST",       "NITF", "DOQ",     "DOQNC", "BBB",
    "LAN",     "BMP",    "IMG",   "JP2",        "AUX",  "DTED",    "ECW",   "PNG",
    "CADRG",   "PCIDSK", "DIMAP", "Camera Raw", "LAS",  "LAZ",     "BPF",   "TXT",
    "LIST",    "OMBRIX", "INDEX", "SHAPEFILE",  "GML",  "nullptr",
};
constexpr unsigned kNumNames = sizeof(kNames) / sizeof(kNames[0]);

// Bit v stands for format code v. Set here are 1 to 19 (TIFF to Camera Raw), 25 (OMBRIX), 26
// (INDEX) and 29, the last entry.
constexpr unsigned kRasterBits = 0x260ffffeu;
// Bits 20 to 26 (LAS to INDEX) and 29. Codes 25, 26 and 29 are thus both raster and lidar, while
// 27 (SHAPEFILE) and 28 (GML) are neither.
constexpr unsigned kLidarBits = 0x27f00000u;
constexpr size_t kSniffBytes = 4096;

bool same(const char* a, const char* b) { return QNStringUtils::compare_no_case(a, b) == 0; }

bool inList(const char* word, const Words& list) {
    // A file without a suffix may arrive as null; it counts as no match.
    if (!word) return false;
    for (const char* w : list) {
        if (same(word, w)) return true;
    }
    return false;
}

// Writes `format` only on a match, so the caller's value survives a failed search.
bool namedFormat(const char* word, QNIImageFormat& format) {
    for (const Named& n : kPointAndVector) {
        if (same(word, n.word)) {
            format = n.format;
            return true;
        }
    }
    return false;
}

// Up to `capacity` bytes from the start of the file; 0 when it cannot be read.
size_t readStart(const QNFileSpec& file, char* buffer, size_t capacity) {
    FILE* f = QNFileUtils::open(file, "rb");
    if (!f) return 0;
    const size_t got = std::fread(buffer, 1, capacity, f);
    std::fclose(f);
    return got;
}

// The signatures that open a file of each format, at their offset, with the format's name;
// formats no reader here opens are INVALID.
struct Signature {
    // The length is stored because several signatures contain zero bytes: strlen would see only 2
    // of the 4 bytes in "MM\0*".
    size_t offset;
    const char* bytes;
    size_t size;
    QNIImageFormat format;
    const char* name;
};

// Searched from the top, first match wins. The sniffers read only 16 bytes, so offset plus size
// must not exceed 16 or the entry can never match; the furthest now ends at 14 (HEAPCCDR, 6 + 8).
const Signature kSignatures[] = {
    {0, "II*\0", 4, QNI_FORMAT_TIFF, "TIFF"},
    {0, "MM\0*", 4, QNI_FORMAT_TIFF, "TIFF"},
    {0, "II+\0", 4, QNI_FORMAT_TIFF, "BigTIFF"},
    {0, "MM\0+", 4, QNI_FORMAT_TIFF, "BigTIFF"},
    {0, "\xFF\xD8\xFF", 3, QNI_FORMAT_JPEG, "JPEG"},
    {0, "\x89PNG\r\n\x1A\n", 8, QNI_FORMAT_PNG, "PNG"},
    {0, "\0\0\0\x0CjP  \r\n\x87\n", 12, QNI_FORMAT_JP2, "JPEG 2000"},
    {0, "\xFF\x4F\xFF\x51", 4, QNI_FORMAT_JP2, "JPEG 2000"},
    {0, "ombx", 4, QNI_FORMAT_OMBRIX, "QG"},
    // Camera-raw files of their own containers: Fujifilm, Olympus, Panasonic, Canon CRW.
    {0, "FUJIFILM", 8, QNI_FORMAT_CAMERA_RAW, "camera raw"},
    {0, "IIRO", 4, QNI_FORMAT_CAMERA_RAW, "camera raw"},
    {0, "IIRS", 4, QNI_FORMAT_CAMERA_RAW, "camera raw"},
    {0, "IIU\0", 4, QNI_FORMAT_CAMERA_RAW, "camera raw"},
    {6, "HEAPCCDR", 8, QNI_FORMAT_CAMERA_RAW, "camera raw"},
    // Formats that are named only, to say what a file is that no reader here opens.
    {0, "GIF87a", 6, QNI_FORMAT_INVALID, "GIF"},
    {0, "GIF89a", 6, QNI_FORMAT_INVALID, "GIF"},
    {0, "BM", 2, QNI_FORMAT_INVALID, "BMP"},
    {0, "\xFF\x0A", 2, QNI_FORMAT_INVALID, "JPEG XL"},
    {0, "\0\0\0\x0CJXL \r\n\x87\n", 12, QNI_FORMAT_INVALID, "JPEG XL"},
    {8, "WEBP", 4, QNI_FORMAT_INVALID, "WebP"},
    {4, "ftypavif", 8, QNI_FORMAT_INVALID, "AVIF"},
    {4, "ftypheic", 8, QNI_FORMAT_INVALID, "HEIF"},
    {4, "ftypmif1", 8, QNI_FORMAT_INVALID, "HEIF"},
    {0, "8BPS", 4, QNI_FORMAT_INVALID, "Photoshop"},
    {0, "\x76\x2F\x31\x01", 4, QNI_FORMAT_INVALID, "OpenEXR"},
    {0, "qoif", 4, QNI_FORMAT_INVALID, "QOI"},
    {0, "#?RADIANCE", 10, QNI_FORMAT_INVALID, "Radiance HDR"},
    {0, "NITF", 4, QNI_FORMAT_INVALID, "NITF"},
};

// The first signature the bytes begin with; null for none.
const Signature* signatureOf(const char* start, size_t got) {
    for (const Signature& s : kSignatures) {
        // The length test comes first so that memcmp never looks past the bytes really read from a
        // short file.
        if (got >= s.offset + s.size && std::memcmp(start + s.offset, s.bytes, s.size) == 0)
            return &s;
    }
    return nullptr;
}

// The Netpbm family: "P" and a kind, then white space.
const char* netpbmName(const char* start, size_t got) {
    // strchr also finds the terminating zero of its string, so a zero third byte would pass as
    // white space without the separate test. "P6" and a newline passes and gives PPM.
    if (got < 3 || start[0] != 'P' || !std::strchr(" \t\r\n", start[2]) || start[2] == '\0')
        return nullptr;
    // Paired digits are the plain-text and binary variants of one kind; F and f are the colour and
    // gray float maps.
    switch (start[1]) {
        case '1':
        case '4':
            return "PBM";
        case '2':
        case '5':
            return "PGM";
        case '3':
        case '6':
            return "PPM";
        case '7':
            return "PAM";
        case 'F':
        case 'f':
            return "PFM";
        default:
            return nullptr;
    }
}

}  // namespace

// INVALID covers three cases: an unreadable file, unknown bytes, and a format the table only
// names, such as GIF. Camera-raw files built on a TIFF container, such as DNG, come back as TIFF.
QNIImageFormat QNIFormatUtils::sniffFormat(const QNFileSpec& file) {
    char start[16];
    const size_t got = readStart(file, start, sizeof start);
    const Signature* found = signatureOf(start, got);
    return found ? found->format : QNI_FORMAT_INVALID;
}

// Tells more than sniffFormat, since a GIF or a Netpbm file gets a name although it has no format
// code here. The result is null when nothing matches; otherwise it is a string literal that must
// not be freed.
const char* QNIFormatUtils::sniffName(const QNFileSpec& file) {
    char start[16];
    const size_t got = readStart(file, start, sizeof start);
    if (const Signature* found = signatureOf(start, got)) return found->name;
    return netpbmName(start, got);
}

bool QNIFormatUtils::isOmbrix(const char* suffix) { return inList(suffix, kOmbrix); }
bool QNIFormatUtils::isJPEG2000(const char* suffix) { return inList(suffix, kJPEG2000); }
bool QNIFormatUtils::isTIFF(const char* suffix) { return inList(suffix, kTIFF); }
bool QNIFormatUtils::isJPEG(const char* suffix) { return inList(suffix, kJPEG); }
bool QNIFormatUtils::isPNG(const char* suffix) { return suffix && same(suffix, "png"); }
bool QNIFormatUtils::isCameraRaw(const char* suffix) { return inList(suffix, kCameraRaw); }
bool QNIFormatUtils::isEsriRaw(const char* suffix) { return inList(suffix, kEsriRaw); }
bool QNIFormatUtils::isDOQ(const char* suffix) { return inList(suffix, kDOQ); }

bool QNIFormatUtils::isCADRG(const QNFileSpec& file) {
    // The suffix "toc" is accepted without opening the file. For other suffixes the first four
    // bytes decide, and a file shorter than that is not CADRG.
    if (same(file.getSuffix(), "toc")) return true;
    char start[4];
    const size_t got = readStart(file, start, sizeof start);
    return got == sizeof start && std::memcmp(start, "NITF", 4) == 0;
}

// An empty or null pattern matches everything, even a null buffer. The search is case-sensitive
// and works on raw bytes, so zeros in the buffer do not end it and it needs no terminator.
bool QNIFormatUtils::hasMatch(const void* buffer, size_t size, const char* pattern) {
    const size_t n = pattern ? std::strlen(pattern) : 0;
    if (n == 0) return true;
    if (!buffer || n > size) return false;
    return memmem(buffer, size, pattern, n) != nullptr;
}

// Looks only at the first 4096 bytes, so a marker that starts later is missed and the file is
// INVALID.
QNIImageFormat QNIFormatUtils::guessFormatForXML(const QNFileSpec& file) {
    char buffer[kSniffBytes];
    const size_t got = readStart(file, buffer, sizeof buffer);
    if (got == 0) return QNI_FORMAT_INVALID;
    if (hasMatch(buffer, got, "<Dimap_Document")) return QNI_FORMAT_DIMAP;
    if (hasMatch(buffer, got, "<!DOCTYPE Table_of_Contents")) return QNI_FORMAT_CADRG;
    return QNI_FORMAT_INVALID;
}

// The order settles suffixes that appear in more than one list. Tests that read the file's
// contents are limited to "xml" and the CADRG check near the end.
QNIImageFormat QNIFormatUtils::guessFormat(const QNFileSpec& file) {
    const char* s = file.getSuffix();
    QNIImageFormat named = QNI_FORMAT_INVALID;
    if (isTIFF(s)) return QNI_FORMAT_TIFF;
    if (isJPEG(s)) return QNI_FORMAT_JPEG;
    if (isOmbrix(s)) return QNI_FORMAT_OMBRIX;
    if (isJPEG2000(s)) return QNI_FORMAT_JP2;
    if (isEsriRaw(s)) return QNI_FORMAT_BBB;
    if (isPNG(s)) return QNI_FORMAT_PNG;
    if (isDOQ(s)) return QNI_FORMAT_DOQ;
    // "mos" is in kCameraRaw too, but this test comes first, so by suffix it is AUX.
    // getFormatFromCmdLine has no such test and gives camera raw for it.
    if (same(s, "aux") || same(s, "mos")) return QNI_FORMAT_AUX;
    if (same(s, "ras")) return QNI_FORMAT_RAST;
    if (same(s, "ntf") || same(s, "nsf")) return QNI_FORMAT_NITF;
    if (same(s, "lan")) return QNI_FORMAT_LAN;
    if (same(s, "bmp")) return QNI_FORMAT_BMP;
    if (same(s, "img")) return QNI_FORMAT_IMG;
    if (same(s, "dt0") || same(s, "dt1") || same(s, "dt2")) return QNI_FORMAT_DTED;
    if (same(s, "ecw")) return QNI_FORMAT_ECW;
    if (same(s, "pix")) return QNI_FORMAT_PCIDSK;
    // Returns whatever the contents say, so an XML file of another kind is INVALID and the later
    // tests are not tried.
    if (same(s, "xml")) return guessFormatForXML(file);
    if (same(s, "dim")) return QNI_FORMAT_DIMAP;
    if (namedFormat(s, named)) return named;
    if (isCameraRaw(s)) return QNI_FORMAT_CAMERA_RAW;
    // Reached only by suffixes that matched nothing above, which spares the others a file read. A
    // file starting with "NITF" is therefore NITF when named .ntf, but CADRG under an unknown
    // suffix.
    if (isCADRG(file)) return QNI_FORMAT_CADRG;
    if (same(s, "null")) return QNI_FORMAT_NULL;
    return QNI_FORMAT_INVALID;
}

QNIImageFormat QNIFormatUtils::getFormatFromCmdLine(const QNFileSpec& file, const char* keyword) {
    // A keyword replaces the suffix completely; the two are never combined.
    const char* w = keyword ? keyword : file.getSuffix();
    QNIImageFormat named = QNI_FORMAT_INVALID;
    if (isTIFF(w) || same(w, "geotiff")) return QNI_FORMAT_TIFF;
    if (isJPEG(w)) return QNI_FORMAT_JPEG;
    if (isPNG(w)) return QNI_FORMAT_PNG;
    if (isOmbrix(w)) return QNI_FORMAT_OMBRIX;
    if (isJPEG2000(w)) return QNI_FORMAT_JP2;
    if (isEsriRaw(w)) return QNI_FORMAT_BBB;
    if (same(w, "ras")) return QNI_FORMAT_RAST;
    if (same(w, "nitf") || same(w, "ntf") || same(w, "nsf")) return QNI_FORMAT_NITF;
    // Only "doq" itself is accepted here, while guessFormat also takes the quadrant suffixes such
    // as "nes".
    if (same(w, "doq")) return QNI_FORMAT_DOQ;
    if (same(w, "doq_nc") || same(w, "doqnc")) return QNI_FORMAT_DOQNC;
    if (same(w, "lan")) return QNI_FORMAT_LAN;
    if (same(w, "bmp")) return QNI_FORMAT_BMP;
    if (same(w, "img")) return QNI_FORMAT_IMG;
    if (same(w, "dt0") || same(w, "dt1") || same(w, "dt2")) return QNI_FORMAT_DTED;
    if (same(w, "ecw")) return QNI_FORMAT_ECW;
    if (same(w, "pix")) return QNI_FORMAT_PCIDSK;
    if (namedFormat(w, named)) return named;
    if (isCameraRaw(w) || same(w, "craw")) return QNI_FORMAT_CAMERA_RAW;
    // Examines the file even when a keyword was given, so an unknown keyword still yields CADRG
    // for a file that starts with "NITF".
    if (isCADRG(file)) return QNI_FORMAT_CADRG;
    if (same(w, "null")) return QNI_FORMAT_NULL;
    return QNI_FORMAT_INVALID;
}

QNIImageFormat QNIFormatUtils::getFormat(const char* name) {
    if (!name) return QNI_FORMAT_INVALID;
    // Searches codes 1 to 17; the second loop covers 20 to 29. DIMAP and Camera Raw lie between
    // the two ranges, so their names give INVALID.
    for (unsigned v = QNI_FORMAT_TIFF; v <= QNI_FORMAT_PCIDSK; ++v) {
        if (same(name, kNames[v])) return static_cast<QNIImageFormat>(v);
    }
    // Aliases that are not in kNames; the spelling "JP2" was already matched by the loop above.
    if (inList(name, {"JPC", "JPF", "JPX", "J2K"})) return QNI_FORMAT_JP2;
    if (inList(name, {"OMBRIX", "QG2", "QG3", "QG4"})) return QNI_FORMAT_OMBRIX;
    for (unsigned v = QNI_FORMAT_LAS; v <= QNI_FORMAT_NULL; ++v) {
        if (v != QNI_FORMAT_OMBRIX && same(name, kNames[v])) return static_cast<QNIImageFormat>(v);
    }
    return QNI_FORMAT_INVALID;
}

const char* QNIFormatUtils::getName(QNIImageFormat format) {
    const unsigned v = static_cast<unsigned>(format);
    // As an unsigned value, a negative code becomes a large one, so this single comparison guards
    // both ends of the table. Codes from 30 up give null.
    return v < kNumNames ? kNames[v] : nullptr;
}

bool QNIFormatUtils::isRaster(QNIImageFormat format) {
    const unsigned v = static_cast<unsigned>(format);
    // The bound must be tested before the shift, because shifting a 32-bit value by 32 or more is
    // undefined. PNG, code 15, finds its bit set; SHAPEFILE, code 27, does not.
    return v < 32 && ((kRasterBits >> v) & 1u);
}

bool QNIFormatUtils::isLidar(QNIImageFormat format) {
    const unsigned v = static_cast<unsigned>(format);
    return v < 32 && ((kLidarBits >> v) & 1u);
}

}  // namespace Quenlo
