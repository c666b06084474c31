#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QNIOStreamInf.h"

// One stream kind of the shared behaviour table: how to make an open stream holding given bytes,
// positioned at 0, and the answers where the kinds differ.
struct StreamKind {
    std::string name;
    std::function<std::unique_ptr<Quenlo::QNIOStreamInf>(const std::string&)> make;
    int64_t closedTell;
    bool duplicateShares;  // the duplicate shares the open state of what it wraps
    uint32_t lastErrorAfterRead;
    int64_t reopenPosition;
};

std::vector<StreamKind> allStreamKinds();
