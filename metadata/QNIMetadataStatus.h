#pragma once

#include "QNStatus.h"

// Codes of the metadata group (50500 to 50599).
constexpr QNStatus QN_STS_METADATA_INTERNAL_ERROR = 50501;
constexpr QNStatus QN_STS_METADATA_UNSUPPORTED_DATATYPE = 50502;
constexpr QNStatus QN_STS_METADATA_TAG_NOT_FOUND = 50503;
constexpr QNStatus QN_STS_METADATA_DUPLICATE_TAG = 50504;
constexpr QNStatus QN_STS_METADATA_ONLY_SCALAR_ASCII = 50506;
constexpr QNStatus QN_STS_METADATA_BAD_FORMAT_FOR_TAG = 50507;
constexpr QNStatus QN_STS_METADATA_COULD_NOT_READ = 50508;
constexpr QNStatus QN_STS_METADATA_COULD_NOT_WRITE = 50509;
constexpr QNStatus QN_STS_METADATA_CORRUPT = 50510;
constexpr QNStatus QN_STS_METADATA_VERSION_UNSUPPORTED = 50511;

// Codes of the core group that the typed accessors answer with. Their names differ from the raster
// module's (QNICoreStatus.h) so both headers can be included together.
constexpr QNStatus QN_STS_METADATA_DATATYPE_MISMATCH = 50021;
constexpr QNStatus QN_STS_METADATA_UNEXPECTED_NUM_VALUES = 50029;
