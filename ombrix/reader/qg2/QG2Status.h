#pragma once

#include "QNStatus.h"
#include "QNUtilStatusData.h"

// Codes of the QG2 reader and decoder, 8000 to 8999, and its allocation failure.
constexpr QNStatus QN_STS_QG2D_BAND_OUTSIDE = 8001;
constexpr QNStatus QN_STS_QG2D_BAD_RECT = 8008;
constexpr QNStatus QN_STS_QG2D_BAD_LEVEL = 8009;
constexpr QNStatus QN_STS_QG2D_COPY_SHAPE = 8011;
constexpr QNStatus QN_STS_QG2D_INTERSECT_BANDS = 8012;
constexpr QNStatus QN_STS_QG2D_INTERSECT_SHAPE = 8013;
constexpr QNStatus QN_STS_QG2D_DIFFERENCE_RECT = 8014;
constexpr QNStatus QN_STS_QG2D_DIFFERENCE_BANDS = 8015;
constexpr QNStatus QN_STS_QG2D_DIFFERENCE_SHAPE = 8016;
constexpr QNStatus QN_STS_QG2D_SET_BAND = 8017;
constexpr QNStatus QN_STS_QG2D_INSERT_FIT = 8018;
constexpr QNStatus QN_STS_QG2D_INSERT_BANDS = 8019;
constexpr QNStatus QN_STS_QG2D_RECORD_MARKER = 8021;
constexpr QNStatus QN_STS_QG2D_DECODE_ERROR = 8022;
constexpr QNStatus QN_STS_QG2D_COPY_RECT = 8023;
constexpr QNStatus QN_STS_QG2D_MISSING_LOW = 8024;
constexpr QNStatus QN_STS_QG2D_LOW_WIDTHS = 8025;
constexpr QNStatus QN_STS_QG2D_MISSING_HIGH = 8026;
constexpr QNStatus QN_STS_QG2D_HIGH_WIDTHS = 8027;
constexpr QNStatus QN_STS_QG2D_TEMP_HEIGHTS = 8028;
constexpr QNStatus QN_STS_QG2D_INTERRUPT = 8040;
constexpr QNStatus QN_STS_QG2_READ = 8101;
constexpr QNStatus QN_STS_QG2_WRITE = 8102;
constexpr QNStatus QN_STS_QG2_IO = 8103;
constexpr QNStatus QN_STS_QG2_NOT_QG2 = 8104;
constexpr QNStatus QN_STS_QG2_UNSUPPORTED_VERSION = 8105;
constexpr QNStatus QN_STS_QG2_BAD_MARKER = 8106;
constexpr QNStatus QN_STS_QG2_UNKNOWN_EXCEPTION = 8114;
constexpr QNStatus QN_STS_QG2_SUPPORT_TOO_LARGE = 8117;
constexpr QNStatus QN_STS_QG2_BAD_COLOR_CONVERSION = 8118;
constexpr QNStatus QN_STS_QG2_BLOCK_OUTSIDE_SUBBAND = 8119;
constexpr QNStatus QN_STS_QG2_CORRUPT = 8120;
constexpr QNStatus QN_STS_QG2_MEM_ALLOC = 9014;

namespace Quenlo {

// Refuses QG2 data: records where it went wrong as the status's context and returns the code;
// the one refusal helper of every Ombrix generation.
inline QNStatus qg2Refuse(QNStatus code, const char* where) {
    return QNUtilStatusData::refuse(code, "%s", where);
}

}  // namespace Quenlo
