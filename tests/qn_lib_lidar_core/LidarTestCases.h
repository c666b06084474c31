#pragma once

// Table rows of the LiDAR tests carry a `label`: it names the parameterised case and is what a
// case prints as, so failures and the CTest list read as rows of the table.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "Error.h"

namespace lidartest {

// The call throws an Error with this code and message.
inline void expectError(const std::function<void()>& call, int32_t code, const char* message) {
    try {
        call();
        ADD_FAILURE() << "no error, expected " << message;
    } catch (const Quenlo::Error& error) {
        EXPECT_EQ(error.error(), code);
        EXPECT_STREQ(error.what(), message);
    }
}

struct CaseName {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return info.param.label;
    }
};

}  // namespace lidartest

#define LIDAR_CASE_PRINTS_LABEL(Type) \
    [[maybe_unused]] void PrintTo(const Type& c, std::ostream* os) { *os << c.label; }
