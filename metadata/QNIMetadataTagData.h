#pragma once

#include <cstddef>

#include "QNIMetadataTag.h"

namespace Quenlo {

// One row of the tag table: a tag, its record name and a human-readable description.
struct QNIMetadataTagData {
    QNIMetadataTag tag;
    const char* name;
    const char* properName;
};

constexpr size_t s_tagDataCount = 99;

// The tag table, scanned from the first row; the first match of a lookup wins.
extern const QNIMetadataTagData s_tagData[s_tagDataCount];

}  // namespace Quenlo
