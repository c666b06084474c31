/*
 * Gives the container's failures distinct QNStatus numbers between 2001 and 2028; the numbering
 * has gaps, so a code can't serve as an index into a dense table.
 */
#pragma once

#include "QNStatus.h"

// Codes of the QG3/QG4 container and codec, shared by the Ombrix container, decoder, locks and
// reader stages.
constexpr QNStatus QN_STS_QG3_READ = 2001;
constexpr QNStatus QN_STS_QG3_WRITE = 2002;
constexpr QNStatus QN_STS_QG3_OPEN = 2003;
constexpr QNStatus QN_STS_QG3_IO = 2004;
constexpr QNStatus QN_STS_QG3_FORMAT = 2005;
// QG3Version::read answers with this both for a wrong magic and for a version outside its accepted
// set.
constexpr QNStatus QN_STS_QG3_BAD_VERSION = 2006;
constexpr QNStatus QN_STS_QG3_INTERRUPT = 2007;
constexpr QNStatus QN_STS_QG3_BAD_ARGUMENT = 2009;
constexpr QNStatus QN_STS_QG3_BAD_CONTEXT = 2010;
constexpr QNStatus QN_STS_QG3_SECURITY = 2011;
constexpr QNStatus QN_STS_QG3_OUT_OF_MEMORY = 2012;
constexpr QNStatus QN_STS_QG3_UNHANDLED_EXCEPTION = 2013;
constexpr QNStatus QN_STS_QG3_NOTREACHED = 2014;
constexpr QNStatus QN_STS_QG3_STATUS_INVALID = 2015;
constexpr QNStatus QN_STS_QG3_NO_MSES = 2016;
constexpr QNStatus QN_STS_QG3_INTEGER_OVERFLOW = 2020;
constexpr QNStatus QN_STS_QG3_FP_NEEDS_QUANTIZATION = 2023;
constexpr QNStatus QN_STS_QG3_FP_QUANTIZATION_OVERFLOW = 2024;
constexpr QNStatus QN_STS_QG3_NEEDS_REWRITE = 2025;
constexpr QNStatus QN_STS_QG3_BAD_BAND_SELECTION = 2026;
constexpr QNStatus QN_STS_QG3_BAD_LEVELS = 2027;
// QG3UnknownPacket::read keeps this for lengths past 32 bits; a body cut short gives
// QN_STS_QG3_READ.
constexpr QNStatus QN_STS_QG3_CORRUPT = 2028;
