#pragma once

#include <cstddef>
#include <cstdint>

namespace Quenlo {

// One row of the status table: a code and its text, placeholders included.
struct QNUtilStatusRow {
    int32_t code;
    const char* text;
};

extern const QNUtilStatusRow g_qnStatusStrings[];
extern const size_t g_qnStatusStringCount;

}  // namespace Quenlo
