// Prints QG3ContextTables.cpp from the context rules:
//   qn_gen_context_tables > QG3ContextTables.cpp
#include <cstdio>

#include "tools/QG3ContextTablePrinter.h"

int main() {
    std::fputs(QG3ContextTablePrinter::print().c_str(), stdout);
    return 0;
}
