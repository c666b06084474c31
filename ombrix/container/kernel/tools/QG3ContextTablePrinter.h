#pragma once

#include <cstdio>
#include <string>

#include "tools/QG3ContextRules.h"

// The text of QG3ContextTables.cpp, printed from the context rules.
namespace QG3ContextTablePrinter {

inline void printTable(std::string& out, const char* name, uint8_t (*rule)(unsigned)) {
    out += "const uint8_t QG3ContextTables::";
    out += name;
    out += "[256] = {\n";
    char cell[8];
    for (unsigned row = 0; row < 16; ++row) {
        out += "    ";
        for (unsigned col = 0; col < 16; ++col) {
            std::snprintf(cell, sizeof cell, "%2u,", unsigned(rule(row * 16 + col)));
            out += cell;
            if (col != 15) out += " ";
        }
        out += "\n";
    }
    out += "};\n";
}

inline std::string print() {
    std::string out =
        "// Printed by tools/gen_context_tables.cpp from tools/QG3ContextRules.h; do not edit.\n"
        "#include \"QG3ContextTables.h\"\n\nnamespace Quenlo {\n\n// clang-format off\n";
    printTable(out, "ll_sig_cntxt", QG3ContextRules::significanceLL);
    out += "\n";
    printTable(out, "hl_sig_cntxt", QG3ContextRules::significanceHL);
    out += "\n";
    printTable(out, "hh_sig_cntxt", QG3ContextRules::significanceHH);
    out += "\n";
    printTable(out, "mag_refine_cntxt", QG3ContextRules::refinement);
    out += "\n";
    printTable(out, "sign_cntxt", QG3ContextRules::signContext);
    out += "\n";
    printTable(out, "est_sign", QG3ContextRules::signPrediction);
    out += "// clang-format on\n\n}  // namespace Quenlo\n";
    return out;
}

}  // namespace QG3ContextTablePrinter
