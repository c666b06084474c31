/*
 * Opens the bytes of a written file as an initialised QG4PointReader over a CountingIO. An
 * exception from init passes to the caller, which failure tests can catch.
 */
#pragma once

// Opening writer files in the kernel's tests.

#include <string>

#include "../qn_lib_lidar_core/LidarTestCases.h"
#include "CountingIO.h"
#include "LidarTestWriter.h"
#include "QG4PointReader.h"

namespace lidartest {

inline Quenlo::ObjectPtr<Quenlo::QG4PointReader> openBytes(const std::string& bytes) {
    Quenlo::ObjectPtr<Quenlo::CountingIO> io(Quenlo::CountingIO::create(bytes));
    Quenlo::ObjectPtr<Quenlo::QG4PointReader> reader(Quenlo::QG4PointReader::create());
    reader->init(io.get());
    return reader;
}

}  // namespace lidartest
