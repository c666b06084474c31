#pragma once

// Table rows of the LiDAR tests carry a `label`: it names the parameterised case and is what a
// case prints as, so failures and the CTest list read as rows of the table.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace lidartest {

struct CaseName {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return info.param.label;
    }
};

}  // namespace lidartest

#define LIDAR_CASE_PRINTS_LABEL(Type) \
    [[maybe_unused]] void PrintTo(const Type& c, std::ostream* os) { *os << c.label; }
