/*
 * Names the status codes with which the byte streams report their own failures, such as a wrong
 * state or a lock not obtained.
 */
#pragma once

#include "QNStatus.h"

// Codes of the byte streams (group 145000 to 145999).
constexpr QNStatus QN_STS_IO_STREAM_NOT_INITIALIZED = 145003;
constexpr QNStatus QN_STS_IO_OPERATION_UNSUPPORTED = 145010;
constexpr QNStatus QN_STS_IO_INVALID_ARGUMENTS = 145011;
constexpr QNStatus QN_STS_IO_INVALID_STATE = 145012;
constexpr QNStatus QN_STS_IO_OUT_OF_MEMORY = 145013;
constexpr QNStatus QN_STS_IO_LOCK_FAILED = 145014;
constexpr QNStatus QN_STS_IO_UNLOCK_FAILED = 145015;
