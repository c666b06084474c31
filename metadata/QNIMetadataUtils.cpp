/*
 * Translates between tags, record names and descriptions by scanning the shared tag table, and
 * answers fixed questions about data types and tag classes. It keeps no state, and the strings it
 * returns are literals or table entries that callers must not free. Failed lookups are reported by
 * value, as null, QNI_TAG_UNKNOWN or 0, so callers have to check; the record constructors depend
 * on this to reject tags without a name.
 */
#include "QNIMetadataUtils.h"

#include <cstring>

#include "QNIMetadataTagData.h"

namespace Quenlo {

namespace {

const QNIMetadataTagData* findRow(QNIMetadataTag tag) {
    for (const QNIMetadataTagData& row : s_tagData) {
        if (row.tag == tag) {
            return &row;
        }
    }
    return nullptr;
}

// The comparison is case-sensitive. A text shorter than the prefix fails at its terminator, so
// nothing is read past its end.
bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// Needs an exact match of the whole name, letter case included; a null name counts as unknown.
QNIMetadataTag QNIMetadataUtils::lookupTag(const char* name) {
    if (name != nullptr) {
        for (const QNIMetadataTagData& row : s_tagData) {
            if (std::strcmp(row.name, name) == 0) {
                return row.tag;
            }
        }
    }
    return QNI_TAG_UNKNOWN;
}

const char* QNIMetadataUtils::lookupName(QNIMetadataTag tag) {
    const QNIMetadataTagData* row = findRow(tag);
    return row ? row->name : nullptr;
}

const char* QNIMetadataUtils::lookupProperName(QNIMetadataTag tag) {
    const QNIMetadataTagData* row = findRow(tag);
    return row ? row->properName : nullptr;
}

const char* QNIMetadataUtils::lookupProperName(const char* name) {
    QNIMetadataTag tag = lookupTag(name);
    if (tag == QNI_TAG_UNKNOWN) {
        // A name that older files carry without a row of its own.
        if (name != nullptr && std::strcmp(name, "IMAGE::INPUT_COMPRESSION_FORMAT") == 0) {
            return "Input compression format";
        }
        return nullptr;
    }
    // Goes back through the tag, so the description comes from the first row with that tag.
    return lookupProperName(tag);
}

const char* QNIMetadataUtils::name(QNIMetadataDataType dataType) {
    switch (dataType) {
        case QNI_METADATA_UINT8:
            return "UINT8";
        case QNI_METADATA_SINT8:
            return "SINT8";
        case QNI_METADATA_UINT16:
            return "UINT16";
        case QNI_METADATA_SINT16:
            return "SINT16";
        case QNI_METADATA_UINT32:
            return "UINT32";
        case QNI_METADATA_SINT32:
            return "SINT32";
        case QNI_METADATA_FLOAT32:
            return "FLOAT32";
        case QNI_METADATA_FLOAT64:
            return "FLOAT64";
        case QNI_METADATA_ASCII:
            return "ASCII";
        default:
            return nullptr;
    }
}

const char* QNIMetadataUtils::name(QNIMetadataTagClass tagClass) {
    // Indexed by the enum value, so the order must follow QNIMetadataTagClass: 6 gives "Imagine",
    // and 10 is past the end and gives null.
    static const char* const names[] = {"(invalid)", "TEST",     "Classical", "GeoTIFF",
                                        "USGS",      "User",     "Imagine",   "NITF",
                                        "Other",     "(unknown)"};
    return tagClass < sizeof(names) / sizeof(names[0]) ? names[tagClass] : nullptr;
}

// No prefix tested here begins another one, so the order of the tests does not affect the result.
// "GEOTIFF_" needs its own test because "GEO::" does not match it. A name without a listed prefix
// is unknown, not invalid.
QNIMetadataTagClass QNIMetadataUtils::tagClass(const char* name) {
    if (name == nullptr) {
        return QNI_TAG_CLASS_UNKNOWN;
    }
    if (startsWith(name, "TEST::")) return QNI_TAG_CLASS_TEST;
    if (startsWith(name, "IMAGE::")) return QNI_TAG_CLASS_CLASSICAL;
    if (startsWith(name, "GEO::") || startsWith(name, "GEOTIFF_")) return QNI_TAG_CLASS_GEOTIFF;
    if (startsWith(name, "USGS::")) return QNI_TAG_CLASS_USGS;
    if (startsWith(name, "USER::")) return QNI_TAG_CLASS_USER;
    if (startsWith(name, "IMG::")) return QNI_TAG_CLASS_IMAGINE;
    if (startsWith(name, "NITF::")) return QNI_TAG_CLASS_NITF;
    if (startsWith(name, "GDAL::") || startsWith(name, "ASCII::") || startsWith(name, "ICC::") ||
        startsWith(name, "PShop::")) {
        return QNI_TAG_CLASS_OTHER;
    }
    return QNI_TAG_CLASS_UNKNOWN;
}

unsigned QNIMetadataUtils::getValueSize(QNIMetadataDataType dataType) {
    switch (dataType) {
        case QNI_METADATA_UINT8:
        case QNI_METADATA_SINT8:
            return 1;
        case QNI_METADATA_UINT16:
        case QNI_METADATA_SINT16:
            return 2;
        case QNI_METADATA_UINT32:
        case QNI_METADATA_SINT32:
        case QNI_METADATA_FLOAT32:
            return 4;
        case QNI_METADATA_FLOAT64:
            return 8;
        case QNI_METADATA_ASCII:
            // An ASCII value is counted as its pointer, not its text, because the value block
            // holds pointers to separately allocated strings.
            return sizeof(char*);
        default:
            // Record construction takes 0 as the sign to store no values.
            return 0;
    }
}

}  // namespace Quenlo
