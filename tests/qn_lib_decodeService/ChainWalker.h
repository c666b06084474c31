#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <string>
#include <typeinfo>
#include <vector>

#include "QNIImageStage.h"

namespace Quenlo::test {

// The class names of a chain of stages, from the last one back to the reader, without their
// namespaces.
inline std::vector<std::string> chainOf(const QNIImageStage* stage) {
    std::vector<std::string> names;
    for (; stage; stage = stage->getPreviousStage()) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(typeid(*stage).name(), nullptr, nullptr, &status);
        std::string name = status == 0 ? demangled : typeid(*stage).name();
        std::free(demangled);
        const size_t colon = name.rfind("::");
        names.push_back(colon == std::string::npos ? name : name.substr(colon + 2));
    }
    return names;
}

}  // namespace Quenlo::test
