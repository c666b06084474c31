#pragma once

#include "QNStatus.h"

// Codes of the threads, locks and timers (utility group 3000 to 3999).
constexpr QNStatus QN_STS_UTIL_CRITSEC_INIT_FAILURE = 3010;
constexpr QNStatus QN_STS_UTIL_MUTEX_LOCK_ERROR = 3021;
constexpr QNStatus QN_STS_UTIL_MUTEX_UNLOCK_ERROR = 3022;
constexpr QNStatus QN_STS_UTIL_TIME_UNKNOWN = 3090;
