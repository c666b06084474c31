// Prints QG3ContextTables.cpp from the context rules:
//   qn_gen_context_tables > QG3ContextTables.cpp
#include <cstdio>

#include "tools/QG3ContextRules.h"

namespace {

void printTable(const char* name, unsigned char (*rule)(unsigned)) {
    std::printf("const uint8_t QG3ContextTables::%s[256] = {\n", name);
    for (unsigned row = 0; row < 16; ++row) {
        std::printf("    ");
        for (unsigned col = 0; col < 16; ++col) {
            std::printf("%2u,", unsigned(rule(row * 16 + col)));
            if (col != 15) std::printf(" ");
        }
        std::printf("\n");
    }
    std::printf("};\n");
}

}  // namespace

int main() {
    std::printf(
        "// Printed by tools/gen_context_tables.cpp from tools/QG3ContextRules.h; do not edit.\n"
        "#include \"QG3ContextTables.h\"\n\nnamespace Quenlo {\n\n// clang-format off\n");
    printTable("ll_sig_cntxt", QG3ContextRules::significanceLL);
    std::printf("\n");
    printTable("hl_sig_cntxt", QG3ContextRules::significanceHL);
    std::printf("\n");
    printTable("hh_sig_cntxt", QG3ContextRules::significanceHH);
    std::printf("\n");
    printTable("mag_refine_cntxt", QG3ContextRules::refinement);
    std::printf("\n");
    printTable("sign_cntxt", QG3ContextRules::signContext);
    std::printf("\n");
    printTable("est_sign", QG3ContextRules::signPrediction);
    std::printf("// clang-format on\n\n}  // namespace Quenlo\n");
    return 0;
}
