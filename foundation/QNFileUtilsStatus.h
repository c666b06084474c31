#pragma once

#include "QNStatus.h"

// Codes of the file-system utilities and URLs (utility group 3000 to 3999).
constexpr QNStatus QN_STS_UTIL_DELETE_ERROR = 3030;
constexpr QNStatus QN_STS_UTIL_MOVE_ERROR = 3031;
constexpr QNStatus QN_STS_UTIL_CREATEDIR_ERROR = 3032;
constexpr QNStatus QN_STS_UTIL_INVALID_FILESPEC = 3033;
constexpr QNStatus QN_STS_UTIL_FILE_NOT_FOUND = 3035;
constexpr QNStatus QN_STS_UTIL_MKTEMP_ERROR = 3037;
constexpr QNStatus QN_STS_UTIL_INVALID_PROTOCOL = 3050;
