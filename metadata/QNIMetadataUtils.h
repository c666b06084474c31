#pragma once

#include "QNIMetadataDataType.h"
#include "QNIMetadataTag.h"
#include "QNIMetadataTagClass.h"

namespace Quenlo {

// Lookups in the tag table and the names of data types and tag classes.
class QNIMetadataUtils {
public:
    QNIMetadataUtils() = delete;

    // Tag of the first row named `name`; QNI_TAG_UNKNOWN when none matches (or name is null).
    static QNIMetadataTag lookupTag(const char* name);
    // Name of the first row with `tag`; null when none.
    static const char* lookupName(QNIMetadataTag tag);
    static const char* lookupProperName(QNIMetadataTag tag);
    static const char* lookupProperName(const char* name);

    // Null for codes without a name.
    static const char* name(QNIMetadataDataType dataType);
    static const char* name(QNIMetadataTagClass tagClass);

    static QNIMetadataTagClass tagClass(const char* name);

    // Bytes one stored value takes: the sample size, a string reference for ASCII, 0 for codes
    // without a size.
    static unsigned getValueSize(QNIMetadataDataType dataType);
};

}  // namespace Quenlo
