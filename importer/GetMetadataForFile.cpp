/*
 * Fills the host's dictionary with the search attributes of one Ombrix file. The entry point first
 * finds the file's generation and whether it holds raster or LiDAR data, then takes one of two
 * paths. A LiDAR file gives only its format version, while a raster file is opened and yields
 * size, pixel layout and metadata, followed by its EXIF, XMP and colour profile blobs. Values are
 * stored as soon as they are read, so a failure part way leaves the earlier ones in place.
 * Exceptions travel up to the entry point, which turns them into a false result.
 */
#include "GetMetadataForFile.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CFDictionarySet.h"
#include "FileIO.h"
#include "QG4PointReader.h"
#include "QNIApplyColorProfileFilter.h"
#include "QNIExifMetadata.h"
#include "QNIMetadataAcc.h"
#include "QNIOStreamUtils.h"
#include "QNMDItemKeys.h"
#include "Utils.h"
#include "XMPAdapter.h"

namespace Quenlo {
namespace {

// A metadata blob stream, closed when the step that asked for it ends.
QNIOStreamPtr blobOf(const OmbrixImageReader& reader, const char* type) {
    QNIOStreamPtr blob;
    // Whatever the failed call left in the handle is dropped, so callers need to test only the
    // handle.
    if (reader.getMetadataBlob(type, blob) != 0) blob.reset();
    return blob;
}

// The value is an index into the table, with both ends checked: 2 gives "Normal program", while -1
// and 9 give "reserved".
const char* exposureProgramText(long long v) {
    static const char* const texts[] = {
        "Not defined",
        "Manual",
        "Normal program",
        "Aperture priority",
        "Shutter priority",
        "Creative program (biased toward depth of field)",
        "Action program (biased toward fast shutter speed)",
        "Portrait mode (for closeup photos with the background out of focus)",
        "Landscape mode (for landscape photos with the background in focus)",
    };
    return v >= 0 && v < 9 ? texts[v] : "reserved";
}

// The table covers 0 to 6. The value 255 stands apart from that run and is tested by itself, so 7
// to 254 and everything else outside give "reserved".
const char* meteringModeText(long long v) {
    static const char* const texts[] = {
        "Unknown", "Average", "CenterWeightedAverage", "Spot", "MultiSpot", "Pattern", "Partial"};
    if (v >= 0 && v < 7) return texts[v];
    return v == 255 ? "Other" : "reserved";
}

// Null means there is no text for the colour space, and the caller then leaves the key unset.
const char* colorSpaceText(QNIColorSpace space) {
    switch (space) {
        case QNIColorSpace::GRAYSCALE:
            return "Gray";
        case QNIColorSpace::RGB:
            return "RGB";
        case QNIColorSpace::CMYK:
            return "CMYK";
        case QNIColorSpace::MULTISPECTRAL:
            return "Multispectral";
        default:
            return nullptr;
    }
}

// The user comment's 8-byte character code picks the encoding of the text after it.
void setUserComment(CFMutableDictionaryRef attributes, const uint8_t* code, const uint8_t* text,
                    size_t length) {
    // All 8 bytes are compared, padding included, so the code pointer must have 8 readable bytes.
    // A code that matches none of the four leaves the comment unset.
    static const uint8_t ascii[8] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
    static const uint8_t jis[8] = {'J', 'I', 'S', 0, 0, 0, 0, 0};
    static const uint8_t unicode[8] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};
    static const uint8_t undefined[8] = {};
    CFStringEncoding encoding;
    if (!std::memcmp(code, ascii, 8))
        encoding = kCFStringEncodingASCII;
    else if (!std::memcmp(code, jis, 8))
        encoding = kCFStringEncodingJIS_X0208_90;
    else if (!std::memcmp(code, unicode, 8))
        encoding = kCFStringEncodingUTF16;
    else if (!std::memcmp(code, undefined, 8))
        encoding = CFStringGetSystemEncoding();
    else
        return;
    if (encoding == kCFStringEncodingInvalidId) return;
    // The text is taken by length and needs no terminator. Bytes that are not valid in the chosen
    // encoding give null, and no comment is stored.
    CFStringRef comment = CFStringCreateWithBytes(nullptr, text, CFIndex(length), encoding, false);
    if (!comment) return;
    CFDictionarySetValue(attributes, kMDItemComment, comment);
    CFRelease(comment);
}

// Each getter tells whether its tag was there, and the shared output variables are read only after
// a getter returned true; reading one without that test could store the value of an earlier tag.
// The general tags come first, the camera tags need an EXIF version, and the position tags need a
// GPS version.
void setExifAttributes(CFMutableDictionaryRef attributes, const QNIExifMetadata& exif) {
    const char* text = nullptr;
    if (exif.getMake(text)) CFDictionarySetString(attributes, kMDItemAcquisitionMake, text);
    if (exif.getModel(text)) CFDictionarySetString(attributes, kMDItemAcquisitionModel, text);
    if (exif.getSoftware(text)) CFDictionarySetString(attributes, kMDItemCreator, text);
    // The authors attribute holds a list, so the single artist text is stored as an array of one.
    if (exif.getArtist(text)) CFDictionarySetStringArray(attributes, kMDItemAuthors, {text});
    if (exif.getCopyright(text)) CFDictionarySetString(attributes, kMDItemCopyright, text);

    int major = 0, minor = 0;
    if (exif.getExifVersion(major, minor)) {
        CFDictionarySetFormatedString(attributes, kMDItemEXIFVersion, "%d.%d", major, minor);
        double d = 0;
        long long v = 0;
        // The getters for both dates also hand back the offset text, which is not passed on.
        const char *date = nullptr, *sub = nullptr, *offset = nullptr;
        if (exif.getExposureTime(d))
            CFDictionarySetDouble(attributes, kMDItemExposureTimeSeconds, d);
        if (exif.getFNumber(d)) CFDictionarySetDouble(attributes, kMDItemFNumber, d);
        if (exif.getExposureProgram(v))
            CFDictionarySetString(attributes, kMDItemExposureProgram, exposureProgramText(v));
        if (exif.getPhotographicSensitivity(v)) CFDictionarySetInt(attributes, kMDItemISOSpeed, v);
        if (exif.getDateTimeOriginal(date, sub, offset))
            CFDictionarySetDate(attributes, kMDItemContentCreationDate, date, sub);
        if (exif.getDateTimeDigitized(date, sub, offset))
            CFDictionarySetDate(attributes, kMDItemContentModificationDate, date, sub);
        if (exif.getApertureValue(d)) CFDictionarySetDouble(attributes, kMDItemAperture, d);
        if (exif.getMaxApertureValue(d)) CFDictionarySetDouble(attributes, kMDItemMaxAperture, d);
        if (exif.getMeteringMode(v))
            CFDictionarySetString(attributes, kMDItemMeteringMode, meteringModeText(v));
        // The flash value is a set of bits: 0x01 tells that the flash fired and 0x40 that red-eye
        // reduction was on. A value of 0x41 sets both attributes to true, and 0x10 sets both to
        // false.
        if (exif.getFlash(v)) {
            CFDictionarySetBoolean(attributes, kMDItemFlashOnOff, v & 0x01);
            CFDictionarySetBoolean(attributes, kMDItemRedEyeOnOff, v & 0x40);
        }
        if (exif.getFocalLength(d)) CFDictionarySetDouble(attributes, kMDItemFocalLength, d);
        if (exif.getFocalLengthIn35mmFilm(d))
            CFDictionarySetDouble(attributes, kMDItemFocalLength35mm, d);
        const uint8_t *code = nullptr, *comment = nullptr;
        size_t length = 0;
        if (exif.getUserComment(code, comment, length))
            setUserComment(attributes, code, comment, length);
        if (exif.getExposureMode(v)) CFDictionarySetInt(attributes, kMDItemExposureMode, v);
        if (exif.getWhiteBalance(v)) CFDictionarySetInt(attributes, kMDItemWhiteBalance, v);
        if (exif.getCameraOwnerName(text))
            CFDictionarySetString(attributes, kMDItemCameraOwner, text);
    }

    uint8_t a = 0, b = 0, c = 0, e = 0;
    if (exif.getGPSVersion(a, b, c, e)) {
        CFDictionarySetFormatedString(attributes, kMDItemEXIFGPSVersion, "%d.%d.%d.%d", a, b, c, e);
        double latitude = 0, longitude = 0, altitude = 0, speed = 0;
        const char* datum = nullptr;
        if (exif.getLocation(latitude, longitude, datum)) {
            CFDictionarySetDouble(attributes, kMDItemLatitude, latitude);
            CFDictionarySetDouble(attributes, kMDItemLongitude, longitude);
            // The datum may be null or empty; the coordinates are then stored without it.
            if (datum && *datum) CFDictionarySetString(attributes, kMDItemGPSMapDatum, datum);
        }
        if (exif.getAltitude(altitude))
            CFDictionarySetDouble(attributes, kMDItemAltitude, altitude);
        // Speed is stored in kilometres per hour. 60 miles per hour become about 96.56 and 10
        // knots become 18.52; a value in any other unit is stored unchanged.
        QNIExifMetadata::SpeedUnit unit = QNIExifMetadata::KILOMETERS_PER_HOUR;
        if (exif.getSpeed(speed, unit)) {
            if (unit == QNIExifMetadata::MILES_PER_HOUR)
                speed *= 1.60934;
            else if (unit == QNIExifMetadata::KNOTS)
                speed *= 1.852;
            CFDictionarySetDouble(attributes, kMDItemSpeed, speed);
        }
    }
}

// Throws the toolkit's failure, a packet that does not parse included.
void setXmpAttributes(CFMutableDictionaryRef attributes, QNIOStreamInf& blob) {
    const int64_t size = QNIOStreamUtils::getEndPos(blob);
    // The read below takes a 32-bit count, so a larger blob is turned away before the cast could
    // cut its size. An empty blob has nothing to parse.
    if (size <= 0 || size > int64_t(UINT32_MAX)) return;
    std::vector<uint8_t> bytes;
    bytes.resize(static_cast<size_t>(size));
    // Reading starts at the beginning wherever finding the size left the position. A short read
    // gives up before parsing, so no part of a packet is used.
    if (blob.seek(0, QN_IO_SEEK_DIR_BEG) != 0 ||
        blob.read(bytes.data(), uint32_t(size)) != uint32_t(size))
        return;
    // The constructor throws when the packet does not parse, and nothing here catches it: the
    // caller's colour profile step is then skipped and the whole call returns false.
    const XMPAdapter xmp(bytes.data(), bytes.size());
    // An empty optional means the packet lacks the property, and its key stays unset. A read error
    // throws instead.
    if (auto rating = xmp.getInt(XMPAdapter::BASIC, "Rating"))
        CFDictionarySetInt(attributes, kMDItemStarRating, *rating);
    CFDictionarySetStringArray(attributes, kMDItemKeywords,
                               xmp.getArrayItems(XMPAdapter::DUBLIN_CORE, "subject"));
    if (auto text = xmp.getLocalizedText(XMPAdapter::DUBLIN_CORE, "description"))
        CFDictionarySetString(attributes, kMDItemDescription, text->c_str());
    if (auto text = xmp.getLocalizedText(XMPAdapter::DUBLIN_CORE, "title"))
        CFDictionarySetString(attributes, kMDItemTitle, text->c_str());
    // These four are plain texts, not localized ones, so one loop over property and key pairs
    // serves them all.
    const struct {
        const char* property;
        CFStringRef key;
    } photoshop[] = {{"City", kMDItemCity},
                     {"State", kMDItemStateOrProvince},
                     {"Country", kMDItemCountry},
                     {"Headline", kMDItemHeadline}};
    for (const auto& p : photoshop)
        if (auto text = xmp.getString(XMPAdapter::PHOTOSHOP, p.property))
            CFDictionarySetString(attributes, p.key, text->c_str());
}

void setRasterAttributes(CFMutableDictionaryRef attributes, const OmbrixImageReader& reader) {
    const long long width = reader.getWidth(), height = reader.getHeight();
    CFDictionarySetInt(attributes, kMDItemPixelWidth, width);
    CFDictionarySetInt(attributes, kMDItemPixelHeight, height);
    // The product is made in long long, as it can pass 32 bits: 50000 by 50000 is 2500000000,
    // which is then stored as a 64-bit number.
    CFDictionarySetInt(attributes, kMDItemPixelCount, width * height);
    const QNIPixel& pixel = reader.getPixelProps();
    // An alpha band known to be opaque is no alpha, as in a decode: its bits are not counted.
    const bool alpha = reader.hasRealAlphaBand();
    CFDictionarySetBoolean(attributes, kMDItemHasAlphaChannel, alpha);
    if (const char* space = colorSpaceText(pixel.getColorSpaceWithoutAlpha()))
        CFDictionarySetString(attributes, kMDItemColorSpace, space);
    // If the two byte counts are 4 and 3, a real alpha band stores 32 and otherwise 24 is stored.
    const uint32_t bytes = alpha ? pixel.getNumBytes() : pixel.getNumBytesWithoutAlpha();
    CFDictionarySetInt(attributes, kMDItemBitsPerSample, (long long)bytes * 8);

    const QNIMetadataAcc metadata(reader.getMetadata());
    float x = 0, y = 0;
    TIFFResolutionUnit unit = QN_TIFF_RESUNIT_UNKNOWN;
    if (metadata.getPrintDensity(x, y, unit) == 0) {
        // A density per centimetre is turned into one per inch, then rounded to the nearest whole
        // number: 118.11 becomes 299.9994 and is stored as 300. With any other unit, the unknown
        // one included, the numbers are taken as they are.
        if (unit == QN_TIFF_RESUNIT_CENTIMETER) x *= 2.54f, y *= 2.54f;
        CFDictionarySetInt(attributes, kMDItemResolutionWidthDPI, (long long)std::floor(x + 0.5));
        CFDictionarySetInt(attributes, kMDItemResolutionHeightDPI, (long long)std::floor(y + 0.5));
    }
    const char* text = nullptr;
    if (metadata.get_esdk_version(text) == 0 && text) {
        // Only the part before the first blank is kept, so "9.5 x" ends up as "Ombrix ESDK 9.5". A
        // text without a blank is used whole.
        const std::string version(text, std::strcspn(text, " "));
        CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 1, &kCFTypeArrayCallBacks);
        CFStringRef entry =
            CFStringCreateWithFormat(nullptr, nullptr, CFSTR("Ombrix ESDK %s"), version.c_str());
        // The array holds its own reference to the entry, and the dictionary to the array, so both
        // are released here. The array is released even when the entry could not be made.
        if (entry) {
            CFArrayAppendValue(list, entry);
            CFDictionarySetValue(attributes, kMDItemEncodingApplications, list);
            CFRelease(entry);
        }
        CFRelease(list);
    }
    // This must stay ahead of the EXIF step, which writes the same key: when the EXIF data names a
    // software, that name replaces this one.
    if (metadata.get_encoding_application(text) == 0 && text)
        CFDictionarySetString(attributes, kMDItemCreator, text);
    unsigned char major = 0, minor = 0, sub = 0;
    char letter = 0;
    // The four parts are joined by dots, so 1, 2, 3 and 'a' give "1.2.3.a".
    if (reader.getOmbrixVersion(major, minor, sub, letter) == 0)
        CFDictionarySetFormatedString(attributes, kMDItemVersion, "%d.%d.%d.%c", major, minor, sub,
                                      letter);
    CFDictionarySetString(attributes, kMDItemSecurityMethod,
                          reader.isLocked() ? "Password Encrypted" : "None");

    if (QNIOStreamPtr exif = blobOf(reader, "exif")) {
        // EXIF data that does not load costs only its own attributes, and the steps after it still
        // run.
        QNIExifMetadata loaded;
        if (loaded.load(*exif) == 0) setExifAttributes(attributes, loaded);
    }
    // While the toolkit is not running the XMP keys stay unset and the rest goes on.
    if (QNIOStreamPtr xmp = blobOf(reader, "xmp"); xmp && XMPAdapter::isStarted())
        setXmpAttributes(attributes, *xmp);
    if (QNIOStreamPtr icc = blobOf(reader, "iccprofile")) {
        std::string name;
        if (QNIApplyColorProfileFilter::getProfileName(*icc, name))
            CFDictionarySetString(attributes, kMDItemProfileName, name.c_str());
    }
}

// The LiDAR format version, from the header chunks alone: no point is decoded and no progress
// delegate is made, whose signal handlers would take the host's signals. A file the LiDAR
// library cannot read throws, which makes the call return false.
bool setLidarAttributes(CFMutableDictionaryRef attributes, CFStringRef path) {
    char buffer[1024];
    // A path that does not fit the buffer leaves the version unset, yet the call still counts as
    // handled.
    if (!CFStringGetFileSystemRepresentation(path, buffer, sizeof buffer)) return true;
    ObjectPtr<FileIO> io(FileIO::create());
    io->init(buffer, "rb");
    // The reader works on the file object declared before it. Locals are destroyed in reverse
    // order, so the reader goes first, while its file still exists.
    ObjectPtr<QG4PointReader> reader(QG4PointReader::create());
    reader->init(io.get());
    // "QG4 4.0.0.2": the four version numbers after the generation and its blank.
    const char* format = reader->getFileFormatString();
    // The length test keeps the pointer inside the text and avoids storing an empty version.
    if (std::strlen(format) > 4) CFDictionarySetString(attributes, kMDItemVersion, format + 4);
    return true;
}

bool getMetadata(CFMutableDictionaryRef attributes, CFStringRef contentType, CFStringRef path) {
    int generation = 0;
    bool raster = false;
    // This runs before anything is written, so the dictionary of a file that is not recognised
    // stays untouched.
    if (!Utils::getVersion(path, contentType, generation, raster)) return false;
    // Stores, for example, "QG3 Raster". It comes before the file is opened, so it is there even
    // when the later steps fail.
    CFDictionarySetFormatedString(attributes, CFSTR("com_brontel_OmbrixVersion"), "QG%d %s",
                                  generation, raster ? "Raster" : "Lidar");
    // The kind is written only into a dictionary the host has already placed under this key; a
    // missing value or one of another type is left alone. The cast relies on that dictionary being
    // mutable.
    CFTypeRef kind = CFDictionaryGetValue(attributes, kMDItemKind);
    if (kind && CFGetTypeID(kind) == CFDictionaryGetTypeID())
        CFDictionarySetValue(CFMutableDictionaryRef(kind), CFSTR(""),
                             raster ? CFSTR("Ombrix Image") : CFSTR("Ombrix LiDAR"));
    if (!raster) return setLidarAttributes(attributes, path);
    RC<OmbrixImageReader> reader;
    // A file that was recognised but does not open still counts as handled, with just the
    // attributes set above.
    if (Utils::openFile(path, contentType, reader) != 0) return true;
    setRasterAttributes(attributes, *reader);
    return true;
}

}  // namespace
}  // namespace Quenlo

// The first argument is not used: all the work runs on the other three and on local objects, so no
// state passes from one file to the next.
extern "C" Boolean GetMetadataForFile(void*, CFMutableDictionaryRef attributes,
                                      CFStringRef contentTypeUTI, CFStringRef pathToFile) {
    // Nothing may leave into the host's process: every failure means the file is not handled.
    try {
        return Quenlo::getMetadata(attributes, contentTypeUTI, pathToFile);
    } catch (...) {
        return false;
    }
}
