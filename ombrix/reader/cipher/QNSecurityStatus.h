#pragma once

#include "QNStatus.h"

// Codes of the image-lock group (4000 to 4999): key providers, the content cipher and the lock
// records of locked images.
constexpr QNStatus QN_STS_SEC_BASE = 4000;
constexpr QNStatus QN_STS_SEC_DISABLED = 4001;
constexpr QNStatus QN_STS_SEC_ALREADY_LOCKED = 4002;
constexpr QNStatus QN_STS_SEC_NOT_LOCKED = 4003;
constexpr QNStatus QN_STS_SEC_LOCK_NEEDS_KEY = 4004;
constexpr QNStatus QN_STS_SEC_UNLOCK_NEEDS_KEY = 4005;
constexpr QNStatus QN_STS_SEC_KEY_DOES_NOT_MATCH = 4006;
constexpr QNStatus QN_STS_SEC_PASSWORD_INVALID = 4008;
constexpr QNStatus QN_STS_SEC_INVALID_KEY = 4009;
constexpr QNStatus QN_STS_SEC_LOCK_NEEDS_PROVIDER = 4010;
constexpr QNStatus QN_STS_SEC_UNLOCK_NEEDS_PROVIDER = 4011;
constexpr QNStatus QN_STS_SEC_UNLOCK_WRONG_KEY = 4012;
constexpr QNStatus QN_STS_SEC_PROMPT_ENCRYPT = 4013;
constexpr QNStatus QN_STS_SEC_PROMPT_DECRYPT = 4014;
constexpr QNStatus QN_STS_SEC_INTERNAL = 4100;
