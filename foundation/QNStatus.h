#pragma once

#include <cstdint>

// A status code: 0 is success, every other value a failure named by the status table.
using QNStatus = uint32_t;

// General codes, shared by every module.
constexpr QNStatus QN_STS_SUCCESS = 0;
constexpr QNStatus QN_STS_FAILURE = 1;
constexpr QNStatus QN_STS_BAD_PARAMETER = 3;
constexpr QNStatus QN_STS_BAD_CONTEXT = 4;
constexpr QNStatus QN_STS_THIRD_PARTY = 5;
constexpr QNStatus QN_STS_UNREACHABLE = 6;
constexpr QNStatus QN_STS_NULL_POINTER = 7;
constexpr QNStatus QN_STS_OUT_OF_MEMORY = 8;
constexpr QNStatus QN_STS_NOT_IMPLEMENTED = 9;

// Utility module codes used across the library.
constexpr QNStatus QN_STS_UTIL_NULLPTR = 3001;
constexpr QNStatus QN_STS_STATUS_DATA_INIT = 3070;

extern "C" {
// Renders the text of `code` with the values and context the calling thread pushed for it,
// followed by " [code]". The text lives in a per-thread buffer until the thread's next call.
const char* getLastStatusString(uint32_t code);
// The table text of `code` as stored, or "unknown status".
const char* getRawStatusString(uint32_t code);
uint32_t initializeStatusStrings();
uint32_t terminateStatusStrings();
}
