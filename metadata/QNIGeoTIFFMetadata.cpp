/*
 * Carries georeferencing between TIFF directories and the metadata database in both directions.
 * Loading first turns the directory's keys into records and then its model tags into a geo
 * coordinate, in that order because the raster type is looked up among the records. Saving writes
 * the model tags back, then builds the key tags from the key records, or from the stored WKT when
 * there are none. The WKT calls that take a database run these same two paths over a scratch
 * directory. writeOMXBox wraps the outcome of a save in a minimal TIFF built in memory.
 */
#include "QNIGeoTIFFMetadata.h"

#include <ogr_spatialref.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "GeoTIFFDirectory.h"
#include "QNIGeoCoord.h"
#include "QNIGeoMetadataGuard.h"
#include "QNIGeoMetadataUtils.h"
#include "QNIGeoSpatialRef.h"
#include "QNIGeoTIFFHandle.h"
#include "QNIIFD.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIMetadataRecord.h"
#include "QNIODynamicMemStream.h"
#include "QNIOStreamInf.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

const char* const kNumPrefix = "GEOTIFF_NUM::";
const char* const kCharPrefix = "GEOTIFF_CHAR::";
// getWKT compares this as a whole string with the text libgeotiff and GDAL return, so it must
// match character for character. A match means there is no real coordinate system.
const char* const kNoGeoreference = "LOCAL_CS[\"unnamed\",UNIT[\"unknown\",1]]";
// A record may carry the key's name after its id or the id alone, so rasterType tries both
// spellings. Writing through writeKeyRecords always appends a name part.
const char* const kRasterTypeName = "GEOTIFF_NUM::1025::GTRasterTypeGeoKey";
const char* const kRasterTypeShortName = "GEOTIFF_NUM::1025";
constexpr int kRasterPixelIsArea = 1;

const uint16_t kGeoTIFFTags[] = {
    QNIGeoTIFFMetadata::TAG_MODEL_PIXEL_SCALE, QNIGeoTIFFMetadata::TAG_INTERGRAPH_MATRIX,
    QNIGeoTIFFMetadata::TAG_MODEL_TIEPOINT,    QNIGeoTIFFMetadata::TAG_MODEL_TRANSFORMATION,
    GeoTIFFDirectory::TAG_GEO_KEY_DIRECTORY,   GeoTIFFDirectory::TAG_GEO_DOUBLE_PARAMS,
    GeoTIFFDirectory::TAG_GEO_ASCII_PARAMS,
};

// A null name matches no prefix, so callers can pass a record's name without testing it first.
bool nameStartsWith(const char* name, const char* prefix) {
    return name && std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// A WKT whose root claims an EPSG code it does not match loses the claim.
std::string withoutFalseEPSGClaim(const char* text) {
    // In each doubtful case the caller's text comes back untouched: it does not parse, its root
    // has no EPSG code, the code has no definition, or the definition agrees. Only a text that
    // really lost its claim is exported anew.
    QNIGeoSpatialRef::Ptr srs = QNIGeoSpatialRef::fromWKT(text);
    if (!srs) return text;
    const char* authority = srs->GetAuthorityName(nullptr);
    const char* code = srs->GetAuthorityCode(nullptr);
    if (!authority || std::strcmp(authority, "EPSG") != 0 || !code) return text;
    QNIGeoSpatialRef::Ptr definition = QNIGeoSpatialRef::fromEPSG(std::atoi(code));
    if (!definition || QNIGeoSpatialRef::isSame(*srs, *definition)) return text;
    OGR_SRSNode* root = srs->GetRoot();
    int child = root ? root->FindChild("AUTHORITY") : -1;
    if (child < 0) return text;
    // Only the root's own AUTHORITY node goes. Codes on inner nodes, such as the datum or the
    // units, stay in the exported text.
    root->DestroyChild(child);
    std::string exported;
    return QNIGeoSpatialRef::toWKT(*srs, exported) ? exported : std::string(text);
}

// Tells whether the stored model refers to pixel areas or pixel points. Loading and saving both
// ask here, so the half-pixel shift one adds is the shift the other takes away.
int rasterType(const QNIMetadataDatabase& db) {
    QNIMetadataAcc acc(db);
    int type = kRasterPixelIsArea;
    // The assignment after both reads have failed makes the result independent of what a failed
    // read leaves in type.
    if (acc.get_as_int(kRasterTypeName, type) != QN_STS_SUCCESS &&
        acc.get_as_int(kRasterTypeShortName, type) != QN_STS_SUCCESS)
        type = kRasterPixelIsArea;
    return type;
}

// Gives NaN for an index past the end and for types that hold no numbers. readModel relies on this
// and tests its results once, at the end.
double entryValue(const QNIIFD::Entry* entry, unsigned i) { return entry->getValueAsDouble(i); }

// The model tags as a geo coordinate without WKT; false when they do not make one.
bool readModel(const QNIIFD& ifd, double& x, double& y, double& xRes, double& yRes, double& xRot,
               double& yRot) {
    // A usable pixel scale decides alone: if its tiepoint is missing or short, the answer is false
    // even when a matrix is present. The matrix is used only when the scale is absent, has fewer
    // than two values or holds a zero. The outputs may have been written even when the result is
    // false.
    const QNIIFD::Entry* scale = ifd.findEntry(QNIGeoTIFFMetadata::TAG_MODEL_PIXEL_SCALE);
    const QNIIFD::Entry* tiepoint = ifd.findEntry(QNIGeoTIFFMetadata::TAG_MODEL_TIEPOINT);
    const QNIIFD::Entry* matrix = ifd.findEntry(QNIGeoTIFFMetadata::TAG_MODEL_TRANSFORMATION);
    xRot = yRot = 0;
    if (scale && scale->getCount() >= 2 && entryValue(scale, 0) != 0 && entryValue(scale, 1) != 0) {
        if (!tiepoint || tiepoint->getCount() < 6) return false;
        // Only the first tiepoint is used, and it is moved back to raster position 0, 0. With
        // scale 10, 10 and the tiepoint 2, 3, 0, 1000, 2000, 0 the origin becomes x = 1000 - 2 *
        // 10 = 980 and y = 2000 + 3 * 10 = 2030, with yRes = -10 because rows run downwards.
        double sx = entryValue(scale, 0), sy = std::fabs(entryValue(scale, 1));
        double i = entryValue(tiepoint, 0), j = entryValue(tiepoint, 1);
        xRes = sx;
        yRes = -sy;
        x = entryValue(tiepoint, 3) - i * sx;
        y = entryValue(tiepoint, 4) + j * sy;
    } else if (matrix && matrix->getCount() == 16) {
        // The 4 x 4 matrix is stored row by row. Row 0 gives x from column, row and offset (items
        // 0, 1, 3) and row 1 gives y (items 4, 5, 7); the height terms are ignored.
        xRes = entryValue(matrix, 0);
        xRot = entryValue(matrix, 1);
        x = entryValue(matrix, 3);
        yRot = entryValue(matrix, 4);
        yRes = entryValue(matrix, 5);
        y = entryValue(matrix, 7);
    } else {
        return false;
    }
    // This also turns away NaN from entries of a non-numeric type, which pass the tests against
    // zero above.
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(xRes) && std::isfinite(yRes) &&
           std::isfinite(xRot) && std::isfinite(yRot);
}

// The directory owns the entry once addEntry is called, and replaces an entry of the same tag. The
// entry's constructor throws when it cannot get its block, hence the catch around the whole
// expression.
QNStatus addDoubles(QNIIFD& ifd, uint16_t tag, const std::vector<double>& values) {
    try {
        return ifd.addEntry(
            new QNIIFD::Entry(tag, QNIIFD::TYPE_DOUBLE, values.size(), values.data()));
    } catch (...) {
        return QN_STS_OUT_OF_MEMORY;
    }
}

QNStatus saveModel(const QNIMetadataDatabase& db, QNIIFD& ifd) {
    QNIGeoCoord geo;
    // A database without a readable geo coordinate is no error: no model tags are written and the
    // caller goes on to the keys.
    if (QNIMetadataAcc(db).getGeoCoord(geo) != QN_STS_SUCCESS) return QN_STS_SUCCESS;
    double x = geo.getX(), y = geo.getY();
    // The coordinate holds the centre of the upper-left pixel, while a pixel-is-area file wants
    // its outer corner. For centre 500005, 3999995 with resolutions 10 and -10 and no rotation,
    // the corner is 500000, 4000000. loadMetadata adds the same half steps back.
    if (rasterType(db) == kRasterPixelIsArea) {
        x -= 0.5 * (geo.getXRes() + geo.getXRot());
        y -= 0.5 * (geo.getYRot() + geo.getYRes());
    }
    // The pixel scale holds a north-up grid only (readers take its y term as a magnitude).
    if (!geo.hasRotation()) {
        // The row resolution is negated because the tag stores a positive size for a grid whose y
        // falls from row to row. The tiepoint then ties raster position 0, 0 to x, y.
        QNStatus status = addDoubles(ifd, QNIGeoTIFFMetadata::TAG_MODEL_PIXEL_SCALE,
                                     {geo.getXRes(), -geo.getYRes(), 0});
        if (status != QN_STS_SUCCESS) return status;
        return addDoubles(ifd, QNIGeoTIFFMetadata::TAG_MODEL_TIEPOINT, {0, 0, 0, x, y, 0});
    }
    // The item order must stay the one readModel picks apart: 0, 1 and 3 for x, 4, 5 and 7 for y.
    // The last row is 0, 0, 0, 1.
    return addDoubles(ifd, QNIGeoTIFFMetadata::TAG_MODEL_TRANSFORMATION,
                      {geo.getXRes(), geo.getXRot(), 0, x, geo.getYRot(), geo.getYRes(), 0, y, 0, 0,
                       0, 0, 0, 0, 0, 1});
}

// Number of values of a record: the product of its dimensions.
uint64_t valueCount(const QNIMetadataRecord& record) {
    // Dimensions 2 and 3 give 6, a record without dimensions counts as one value, and a zero
    // dimension gives 0.
    uint64_t n = 1;
    for (unsigned i = 0; i < record.getNumDims(); ++i) n *= record.getDims()[i];
    return n;
}

// The key id a record name carries; false for records that are no keys.
bool keyIdOf(const char* name, unsigned& id) {
    // A name with the numeric prefix is judged here alone and does not go on to the classical
    // names. The "GEOTIFF_CHAR::" records match neither way, so saving skips them; they only
    // repeat a SHORT key's value in words.
    if (nameStartsWith(name, kNumPrefix)) {
        const char* digits = name + std::strlen(kNumPrefix);
        char* end = nullptr;
        unsigned long value = std::strtoul(digits, &end, 10);
        // The id has to end the name or be followed by a colon.
        // "GEOTIFF_NUM::1025::GTRasterTypeGeoKey" gives 1025, while "GEOTIFF_NUM::12x", a prefix
        // without digits and an id of 70000 are refused.
        if (end == digits || value > USHRT_MAX || (*end != '\0' && *end != ':')) return false;
        id = static_cast<unsigned>(value);
        return true;
    }
    static const struct {
        const char* name;
        unsigned id;
    } classical[] = {
        {"GEO::ModelTypeGeoKey", 1024},
        {"GEO::ProjectedCSTypeGeoKey", 3072},
        {"GEO::PCSCitationGeoKey", 3073},
    };
    for (const auto& entry : classical)
        if (name && std::strcmp(name, entry.name) == 0) {
            id = entry.id;
            return true;
        }
    return false;
}

// The key of one record; null with a status when the record cannot be a key.
QNStatus keyOf(const QNIMetadataRecord& record, unsigned id, GeoTIFFDirectory::GeoKey*& key) {
    key = nullptr;
    unsigned numDims = 0;
    const uint32_t* dims = nullptr;
    const void* data = record.getArrayData(numDims, dims);
    uint64_t n = valueCount(record);
    auto keyId = static_cast<uint16_t>(id);
    switch (record.getDataType()) {
        case QNI_METADATA_UINT16:
        case QNI_METADATA_SINT16:
            // The count is passed on in 16 bits, so a longer record is refused before the cast
            // could cut it off. Signed values share this path and keep their bit pattern.
            if (n > USHRT_MAX) return QN_STS_FAILURE;
            key = new GeoTIFFDirectory::GeoKey(keyId, QNIIFD::TYPE_SHORT, static_cast<uint16_t>(n),
                                               data);
            return QN_STS_SUCCESS;
        case QNI_METADATA_FLOAT64:
            if (n > USHRT_MAX) return QN_STS_FAILURE;
            key = new GeoTIFFDirectory::GeoKey(keyId, QNIIFD::TYPE_DOUBLE, static_cast<uint16_t>(n),
                                               data);
            return QN_STS_SUCCESS;
        case QNI_METADATA_ASCII: {
            // Text records hold an array of string pointers, and the first string alone becomes
            // the key.
            const char* text = data ? *static_cast<const char* const*>(data) : nullptr;
            if (!text) return QN_STS_FAILURE;
            // The count includes the closing zero, so the longest text that fits has 65534
            // characters.
            size_t length = std::strlen(text) + 1;
            if (length > USHRT_MAX) return QN_STS_FAILURE;
            key = new GeoTIFFDirectory::GeoKey(keyId, QNIIFD::TYPE_ASCII,
                                               static_cast<uint16_t>(length), text);
            return QN_STS_SUCCESS;
        }
        default:
            return QN_STS_FAILURE;
    }
}

// Writes the records of one key.
QNStatus writeKeyRecords(QNIMetadataEditor& editor, const GeoTIFFDirectory::GeoKey& key) {
    // The id comes first in the record name because keyIdOf reads back only the id; the name part
    // is for people.
    std::string keyName = QNIGeoTIFFHandle::keyName(key.getId());
    std::string name = std::string(kNumPrefix) + std::to_string(key.getId()) + "::" + keyName;
    switch (key.getType()) {
        case QNIIFD::TYPE_SHORT: {
            const auto* values = static_cast<const uint16_t*>(key.getValues());
            QNStatus status = editor.set_uint16(name.c_str(), values, key.getCount());
            // A lone SHORT is usually a code, so it gets a second record with the name of its
            // value. Arrays and failed writes end here.
            if (status != QN_STS_SUCCESS || key.getCount() != 1) return status;
            std::string charName = std::string(kCharPrefix) + keyName;
            return editor.set_string(charName.c_str(),
                                     QNIGeoTIFFHandle::valueName(key.getId(), values[0]).c_str());
        }
        case QNIIFD::TYPE_DOUBLE: {
            static const double none = 0;  // a key without values still makes its record
            const auto* values = static_cast<const double*>(key.getValues());
            return editor.set_double(name.c_str(), values ? values : &none, key.getCount());
        }
        case QNIIFD::TYPE_ASCII: {
            const char* text = static_cast<const char*>(key.getValues());
            return editor.set_string(name.c_str(), text ? text : "");
        }
        default:
            return QN_STS_FAILURE;
    }
}

// A resolution as a TIFF RATIONAL: eighths to the power k, k the smallest from 1 that makes the
// numerator or the denominator reach 2^28; other values rounded over 1.
void resolutionRational(double r, uint32_t rational[2]) {
    // For 72 the denominator grows to 8^8 = 16777216, where the numerator 1207959552 first passes
    // 2^28. For 1 both end at 2^30, as 8^9 is still below the limit.
    constexpr double kLimit = 268435456.0;  // 2^28
    if (r > 0 && r < kLimit) {
        double denominator = 8.0;
        while (r * denominator < kLimit && denominator < kLimit) denominator *= 8.0;
        // The cast cannot overflow: the product was below 2^28 before the last factor of 8, so it
        // stays below 2^31, and the denominator reaches at most 2^30.
        rational[0] = static_cast<uint32_t>(r * denominator + 0.5);
        rational[1] = static_cast<uint32_t>(denominator);
        return;
    }
    // Negative, NaN and huge values have no place in 32 unsigned bits.
    double rounded = std::isfinite(r) && r > 0 ? std::trunc(r + 0.5) : 0.0;
    // Finite values too large for 32 bits are capped at the highest one, and zero, negative and
    // non-finite input gives 0 over 1.
    rational[0] = rounded < 4294967295.0 ? static_cast<uint32_t>(rounded) : 0xFFFFFFFFu;
    rational[1] = 1;
}

QNStatus addEntry(QNIIFD& ifd, uint16_t tag, uint16_t type, uint64_t count, const void* data) {
    try {
        return ifd.addEntry(new QNIIFD::Entry(tag, type, count, data));
    } catch (...) {
        return QN_STS_OUT_OF_MEMORY;
    }
}

// The baseline tags of a 1 x 1 uncompressed grey image; the strip offset is filled in later.
QNStatus addImageTags(const QNIMetadataDatabase& db, QNIIFD& ifd) {
    QNIMetadataAcc acc(db);
    uint16_t unit = 1;
    // Once either unit tag exists, one of them must be readable, the horizontal one first;
    // otherwise the save fails. Missing or unreadable resolutions are milder and fall back to 1.
    if (db.has(QNI_TAG_IMAGE_HORIZONTAL_UNITS) || db.has(QNI_TAG_IMAGE_VERTICAL_UNITS)) {
        int value = 0;
        QNStatus status = acc.get_as_int(QNI_TAG_IMAGE_HORIZONTAL_UNITS, value);
        if (status != QN_STS_SUCCESS) status = acc.get_as_int(QNI_TAG_IMAGE_VERTICAL_UNITS, value);
        if (status != QN_STS_SUCCESS) return status;
        unit = static_cast<uint16_t>(value);
    }
    double xRes = 1, yRes = 1;
    if (acc.get_double(QNI_TAG_IMAGE_X_RESOLUTION, xRes) != QN_STS_SUCCESS) xRes = 1;
    if (acc.get_double(QNI_TAG_IMAGE_Y_RESOLUTION, yRes) != QN_STS_SUCCESS) yRes = 1;
    uint32_t xRational[2], yRational[2];
    resolutionRational(xRes, xRational);
    resolutionRational(yRes, yRational);

    const uint16_t one = 1;
    const uint32_t stripOffset = 0;
    const struct {
        uint16_t tag, type;
        const void* value;
    } tags[] = {
        {256, QNIIFD::TYPE_SHORT, &one},         {257, QNIIFD::TYPE_SHORT, &one},
        {259, QNIIFD::TYPE_SHORT, &one},         {262, QNIIFD::TYPE_SHORT, &one},
        {273, QNIIFD::TYPE_LONG, &stripOffset},  {278, QNIIFD::TYPE_SHORT, &one},
        {279, QNIIFD::TYPE_SHORT, &one},         {282, QNIIFD::TYPE_RATIONAL, xRational},
        {283, QNIIFD::TYPE_RATIONAL, yRational}, {296, QNIIFD::TYPE_SHORT, &unit},
    };
    // Each entry copies its value, so the locals the table points to need not outlive this
    // function. The strip offset has to be a LONG, because writeTIFF later copies four bytes over
    // it.
    for (const auto& t : tags) {
        QNStatus status = addEntry(ifd, t.tag, t.type, 1, t.value);
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

QNStatus seekTo(QNIOStreamInf& stream, int64_t position) {
    if (stream.seek(position, QN_IO_SEEK_DIR_BEG) == QN_STS_SUCCESS) return QN_STS_SUCCESS;
    // A stream that fails to seek without recording an error still yields a failure, so success
    // here means the position was reached.
    QNStatus error = stream.getLastError();
    return error != QN_STS_SUCCESS ? error : QN_STS_FAILURE;
}

// The two passes of a classic little-endian TIFF of one directory, one zero byte of pixel data
// between the directory and its values; offsets count from the start of `out`.
QNStatus writeTIFF(QNIIFD& ifd, QNIOStreamInf& out) {
    constexpr bool kBigEndian = false, kBigTIFF = false;
    // The first pass only reserves room, with 0 as the directory's position, since the offsets are
    // not known until everything behind the header has been laid out.
    if (QNIIFD::writeHeader(out, kBigEndian, kBigTIFF, 0) != QN_STS_SUCCESS)
        return QN_STS_GEO_BAD_TIFF_IFD_WRITE;
    int64_t directory = out.tell();
    if (ifd.writeEntries(out, kBigEndian, kBigTIFF, 0) != QN_STS_SUCCESS)
        return QN_STS_GEO_BAD_TIFF_IFD_WRITE;
    int64_t pixel = out.tell();
    const uint8_t zero = 0;
    if (directory < 0 || pixel < 0 || out.write(&zero, 1) != 1)
        return QN_STS_GEO_BAD_TIFF_IFD_WRITE;
    auto offset = static_cast<uint32_t>(pixel);
    // The entry must exist, so addImageTags has to run on the directory before this function.
    // Patching it here, ahead of the second pass, puts the real pixel position into the file.
    std::memcpy(ifd.findEntry(273)->getData(), &offset, sizeof offset);
    if (ifd.writeData(out, kBigEndian, kBigTIFF, 1) != QN_STS_SUCCESS)
        return QN_STS_GEO_BAD_TIFF_IFD_WRITE;
    int64_t end = out.tell();
    QNStatus status = seekTo(out, 0);
    if (status != QN_STS_SUCCESS) return status;
    // The second pass overwrites the header and the records in place. No entry may be added or
    // removed between the passes, or the directory would change size and run into the pixel byte.
    if (QNIIFD::writeHeader(out, kBigEndian, kBigTIFF, static_cast<uint64_t>(directory)) !=
            QN_STS_SUCCESS ||
        ifd.writeEntries(out, kBigEndian, kBigTIFF, 0) != QN_STS_SUCCESS)
        return QN_STS_GEO_BAD_TIFF_IFD_WRITE;
    // Returns to the end, so the stream is left behind the last value and not in the middle of the
    // directory.
    return seekTo(out, end);
}

}  // namespace

bool QNIGeoTIFFMetadata::hasGeoTIFFTags(const QNIIFD& ifd) {
    for (uint16_t tag : kGeoTIFFTags)
        if (ifd.findEntry(tag)) return true;
    return false;
}

// One matching record is enough. A record that cannot be fetched ends the search with false, even
// if a later one would match.
bool QNIGeoTIFFMetadata::hasGeoTIFFTags(const QNIMetadataDatabase& db) {
    for (unsigned i = 0; i < db.getIndexCount(); ++i) {
        const QNIMetadataRecord* record = nullptr;
        if (db.getDataByIndex(i, record) != QN_STS_SUCCESS || !record) return false;
        const char* name = record->getTagName();
        if (nameStartsWith(name, kNumPrefix) || nameStartsWith(name, kCharPrefix)) return true;
    }
    return false;
}

QNStatus QNIGeoTIFFMetadata::removeGeoTIFFTags(QNIMetadataDatabase& db) {
    QNStatus first = QN_STS_SUCCESS;
    // Going from the last index down keeps the indexes still to be visited valid when a removal
    // closes the gap.
    for (unsigned i = db.getIndexCount(); i-- > 0;) {
        const QNIMetadataRecord* record = nullptr;
        QNStatus status = db.getDataByIndex(i, record);
        if (status == QN_STS_SUCCESS && record) {
            const char* name = record->getTagName();
            if (nameStartsWith(name, kNumPrefix) || nameStartsWith(name, kCharPrefix)) {
                std::string copy(name);  // the record goes with its name
                status = db.remove(copy.c_str());
            }
        }
        // The walk continues after a failure, to remove as much as it can, and the first failure
        // is the one reported.
        if (status != QN_STS_SUCCESS && first == QN_STS_SUCCESS) first = status;
    }
    return first;
}

QNStatus QNIGeoTIFFMetadata::loadMetadata(const QNIIFD& ifd, QNIMetadataDatabase& db,
                                          QNIGeoCoord& coord, bool& found) {
    found = false;
    QNIGeoMetadataGuard guard;  // libgeotiff's name tables share static buffers
    GeoTIFFDirectory directory;
    QNStatus status = directory.load(ifd);
    if (status != QN_STS_SUCCESS) return status;
    QNIMetadataEditor editor(db);
    // A key that cannot be written stops the load, and the records written before it stay in the
    // database.
    for (unsigned i = 0; i < directory.getNumKeys(); ++i) {
        status = writeKeyRecords(editor, *directory.getGeoKey(i));
        if (status != QN_STS_SUCCESS) return status;
    }

    double x = 0, y = 0, xRes = 0, yRes = 0, xRot = 0, yRot = 0;
    // Without a usable model the load still succeeds: the key records are in place, found stays
    // false and coord is untouched.
    if (!readModel(ifd, x, y, xRes, yRes, xRot, yRot)) return QN_STS_SUCCESS;
    // From here on found is true, even if a later step returns an error, so callers need to check
    // the status as well.
    found = true;
    // The centre of the upper-left pixel is half a column and half a row in, through the whole
    // affine: a rotated raster moves along both of its axes.
    if (rasterType(db) == kRasterPixelIsArea) {
        x += 0.5 * (xRes + xRot);
        y += 0.5 * (yRot + yRes);
    }
    char* wkt = nullptr;
    try {
        coord.set(x, y, xRes, yRes, xRot, yRot);
        // A failure to get WKT does not fail the load. The coordinate is then stored with a null
        // WKT, as it is when the keys name no system.
        if (getWKT(ifd, wkt) != QN_STS_SUCCESS) {
            delete[] wkt;
            wkt = nullptr;
        }
        coord.setWKT(wkt);
    } catch (const QNUtilException& e) {
        // The text belongs to this function on every path, so it is freed here as well as after
        // the normal end.
        delete[] wkt;
        return e.status;
    }
    delete[] wkt;
    return editor.setGeoCoord(coord);
}

QNStatus QNIGeoTIFFMetadata::saveMetadata(const QNIMetadataDatabase& db, QNIIFD& ifd) {
    // The model tags go in first and remain in ifd if a later step fails, so a failed save can
    // leave the directory partly filled.
    QNStatus status = saveModel(db, ifd);
    if (status != QN_STS_SUCCESS) return status;

    GeoTIFFDirectory directory;
    for (unsigned i = 0; i < db.getIndexCount(); ++i) {
        const QNIMetadataRecord* record = nullptr;
        status = db.getDataByIndex(i, record);
        if (status != QN_STS_SUCCESS) return status;
        unsigned id = 0;
        // Other metadata is passed over, but a record that names a key and cannot become one stops
        // the whole save.
        if (!record || !keyIdOf(record->getTagName(), id)) continue;
        GeoTIFFDirectory::GeoKey* key = nullptr;
        try {
            status = keyOf(*record, id, key);
        } catch (...) {
            return QN_STS_OUT_OF_MEMORY;
        }
        if (status != QN_STS_SUCCESS) return status;
        directory.addGeoKey(key);
    }
    // Key records win: the stored WKT is converted only when the database holds no key at all, so
    // the two are never mixed.
    if (directory.getNumKeys() > 0) return directory.save(ifd);
    const char* wkt = nullptr;
    if (QNIMetadataAcc(db).get_string(QNI_TAG_IMAGE_WKT, wkt) == QN_STS_SUCCESS)
        return putWKT(wkt, ifd);
    return QN_STS_SUCCESS;
}

QNStatus QNIGeoTIFFMetadata::getWKT(const QNIIFD& ifd, char*& wkt) {
    QNStatus status = QNIGeoMetadataUtils::isGDALEnvValid();
    if (status != QN_STS_SUCCESS) return status;
    // loadMetadata already holds the guard when it calls this, so the guard must allow nested
    // entry on one thread.
    QNIGeoMetadataGuard guard;
    std::string result;
    status = QNIGeoTIFFHandle::getWKT(ifd, result);
    if (status != QN_STS_SUCCESS) return status;
    if (result.empty()) return QN_STS_FAILURE;
    // Success with wkt unchanged means there is no system, so callers should set wkt to null
    // beforehand to tell this case apart.
    if (result == kNoGeoreference) return QN_STS_SUCCESS;
    result = withoutFalseEPSGClaim(result.c_str());
    wkt = QNIGeoSpatialRef::copyText(result);
    return wkt ? QN_STS_SUCCESS : QN_STS_OUT_OF_MEMORY;
}

QNStatus QNIGeoTIFFMetadata::putWKT(const char* wkt, QNIIFD& ifd) {
    QNStatus status = QNIGeoMetadataUtils::isGDALEnvValid();
    if (status != QN_STS_SUCCESS) return status;
    if (!wkt) return QN_STS_NULL_POINTER;
    QNIGeoMetadataGuard guard;
    return QNIGeoTIFFHandle::putWKT(wkt, ifd);
}

// Because this goes through saveMetadata, a database without key records but with a stored WKT
// gets that WKT back after a round trip through GeoTIFF keys.
QNStatus QNIGeoTIFFMetadata::getWKT(const QNIMetadataDatabase& db, char*& wkt) {
    QNIIFD scratch;
    QNStatus status = saveMetadata(db, scratch);
    if (status != QN_STS_SUCCESS) return status;
    return getWKT(scratch, wkt);
}

// The scratch directory carries key tags but no model tags, so loadMetadata writes key records and
// stores no coordinate. Records of keys that the new WKT does not produce are left; call
// removeGeoTIFFTags first for a clean replacement.
QNStatus QNIGeoTIFFMetadata::putWKT(const char* wkt, QNIMetadataDatabase& db) {
    QNIIFD scratch;
    QNStatus status = putWKT(wkt, scratch);
    if (status != QN_STS_SUCCESS) return status;
    QNIGeoCoord coord;
    bool found = false;
    return loadMetadata(scratch, db, coord, found);
}

QNStatus QNIGeoTIFFMetadata::writeOMXBox(const QNIMetadataDatabase& db, QNIOStreamInf& stream) {
    QNIIFD ifd;
    QNStatus status = addImageTags(db, ifd);
    if (status != QN_STS_SUCCESS) return status;
    size_t imageTags = ifd.getNumEntries();
    status = saveMetadata(db, ifd);
    if (status != QN_STS_SUCCESS) return status;
    // The geo tags differ from the image tags, so an unchanged count means nothing was added, and
    // the stream stays untouched.
    if (ifd.getNumEntries() == imageTags) return QN_STS_SUCCESS;

    // Built in memory first, so the offsets count from the TIFF's own start wherever the
    // stream stands.
    QNIODynamicMemStream tiff;
    if (tiff.initialize(4096, 2.0f) != QN_STS_SUCCESS || tiff.open() != QN_STS_SUCCESS)
        return QN_STS_OUT_OF_MEMORY;
    status = writeTIFF(ifd, tiff);
    if (status != QN_STS_SUCCESS) return status;
    uint32_t length = tiff.getLength();
    return stream.write(tiff.getBuffer(), length) == length ? QN_STS_SUCCESS
                                                            : QN_STS_GEO_BAD_TIFF_IFD_WRITE;
}

}  // namespace Quenlo
