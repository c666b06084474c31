option(QN_WERROR "Treat compiler warnings as errors (on in CI)" OFF)

# Warnings of every target of the project.
set(QN_WARNING_OPTIONS -Wall -Wextra)
if(QN_WERROR)
    list(APPEND QN_WARNING_OPTIONS -Werror)
endif()
# The property mix-ins also stack over plain images, where their operations override nothing, so
# they carry no `override`; clang would warn about the ones that do override.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    list(APPEND QN_WARNING_OPTIONS -Wno-inconsistent-missing-override)
endif()

if(QN_BUILD_TESTS)
    include(GoogleTest)
endif()

# Unity builds compile each module's sources in batches, one translation unit a batch, which
# parses the shared headers once a batch instead of once a file: the cold sanitizer build of the
# test suite takes a fraction of the CPU time. Off by default so a development build recompiles
# only the file that changed. File-local names (anonymous namespaces, static functions, `using`
# declarations) must therefore be unique within a module.
option(QN_UNITY "Compile each module's sources in unity batches (on in CI)" OFF)
set(QN_UNITY_BATCH_SIZE 12 CACHE STRING "Sources per unity batch")
# Sources (relative to the source root) kept out of the batches, each compiled on its own: their
# file-local names clash with another source of their module, or (the LiDAR progress reporter,
# whose signal handlers the plug-in must not link) they must stay an object file of their own.
set(QN_UNITY_SKIP
    qn_lib_lidar_core/src/PercentProgressDelegate.cpp
    formats/warp/QNIImageWarpUtils.cpp
    ombrix/reader/qg2/QG2Subband.cpp
    tests/ombrix/encoder/OptimizerTest.cpp
    tests/ombrix/reader/qg2/QG2RulesTest.cpp)

# Makes <target> a unity build when QN_UNITY is on; its sources listed in QN_UNITY_SKIP compile
# on their own.
function(qn_unity target)
    if(NOT QN_UNITY)
        return()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                               UNITY_BUILD_BATCH_SIZE ${QN_UNITY_BATCH_SIZE})
    # gcc takes the sources included into a batch for headers and warns of their classes that use
    # file-local types, which is sound in a source of its own.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    get_target_property(srcs ${target} SOURCES)
    foreach(src IN LISTS srcs)
        cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE abs)
        file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
        if(rel IN_LIST QN_UNITY_SKIP)
            set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
    endforeach()
endfunction()

# qn_add_module(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...] [SOURCES <files>...]
#               [TEST_DEPS <targets>...] [TEST_DIR <folder>])
#
# Makes the static library qn_<name> from the sources of the calling folder (all *.cpp there
# unless SOURCES is given), with the folder as its public include directory. When
# tests/<folder> (or TEST_DIR, relative to the source root) exists, its *.cpp become the test
# program test_<name>, linked also with TEST_DEPS (the writing side a reading module's tests make
# their files with), each of its test cases registered with CTest. Every library made here is
# listed in the global property QN_MODULE_LIBRARIES, which the fuzz targets and benchmarks link.
function(qn_add_module name)
    cmake_parse_arguments(M "" "TEST_DIR" "DEPS;PRIVATE_DEPS;SOURCES;TEST_DEPS" ${ARGN})
    if(M_SOURCES)
        set(srcs ${M_SOURCES})
    else()
        file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    endif()
    add_library(qn_${name} STATIC ${srcs})
    target_include_directories(qn_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_options(qn_${name} PRIVATE ${QN_WARNING_OPTIONS})
    target_link_libraries(qn_${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
    qn_unity(qn_${name})
    set_property(GLOBAL APPEND PROPERTY QN_MODULE_LIBRARIES qn_${name})
    if(M_TEST_DIR)
        set(test_dir ${CMAKE_SOURCE_DIR}/${M_TEST_DIR})
    else()
        file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
        set(test_dir ${CMAKE_SOURCE_DIR}/tests/${rel})
    endif()
    qn_add_module_tests(${name} qn_${name} ${test_dir} ${M_TEST_DEPS})
endfunction()

# The tests spend their time in the libraries, which keep the sanitizer build's -O1; the tests'
# own code compiles at -O0, in half the time, and that compilation is most of a cold build.
set(QN_TEST_COMPILE_OPTIONS "")
if(QN_SANITIZE)
    set(QN_TEST_COMPILE_OPTIONS -O0)
endif()

# Test program of a module: every *.cpp under its test folder.
function(qn_add_module_tests name lib test_dir)
    if(NOT QN_BUILD_TESTS)
        return()
    endif()
    if(NOT IS_DIRECTORY ${test_dir})
        return()
    endif()
    file(GLOB test_srcs CONFIGURE_DEPENDS ${test_dir}/*.cpp)
    get_property(support_srcs GLOBAL PROPERTY QN_TEST_SUPPORT_SOURCES)
    if(support_srcs)
        list(REMOVE_ITEM test_srcs ${support_srcs})
    endif()
    if(NOT test_srcs)
        return()
    endif()
    add_executable(test_${name} ${test_srcs})
    target_include_directories(test_${name} PRIVATE ${test_dir})
    target_compile_options(test_${name} PRIVATE ${QN_WARNING_OPTIONS} ${QN_TEST_COMPILE_OPTIONS})
    target_link_libraries(test_${name} PRIVATE ${lib} ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
    # GoogleTest and the standard headers every test includes are parsed once per program.
    target_precompile_headers(test_${name} PRIVATE <gtest/gtest.h> <algorithm> <cstdint> <cstring>
                              <functional> <map> <memory> <string> <vector>)
    target_compile_definitions(test_${name} PRIVATE QN_TEST_SOURCE_DIR="${test_dir}"
                                                    QN_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
    qn_unity(test_${name})
    # One CTest test per test case, so a failure names its case and -j spreads the suite. The
    # cases are listed when the tests run, not at build time, which keeps cross and sanitizer
    # builds simple.
    gtest_discover_tests(test_${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# qn_add_test_support(<name> <source> DEPS <targets>...): the static library
# qn_<name>_test_support of a test fixture that the tests of several modules share, so it is
# compiled once. The source's folder is the library's public include directory; the source is
# kept out of that folder's own test program, which lists the library in its TEST_DEPS. Call it
# before the qn_add_module of the folder's module.
function(qn_add_test_support name src)
    cmake_parse_arguments(S "" "" "DEPS" ${ARGN})
    if(NOT QN_BUILD_TESTS)
        return()
    endif()
    set(abs ${CMAKE_SOURCE_DIR}/${src})
    get_filename_component(dir ${abs} DIRECTORY)
    add_library(qn_${name}_test_support STATIC ${abs})
    target_include_directories(qn_${name}_test_support PUBLIC ${dir})
    target_compile_options(qn_${name}_test_support PRIVATE ${QN_WARNING_OPTIONS}
                                                          ${QN_TEST_COMPILE_OPTIONS})
    target_link_libraries(qn_${name}_test_support PUBLIC ${S_DEPS})
    set_property(GLOBAL APPEND PROPERTY QN_TEST_SUPPORT_SOURCES ${abs})
endfunction()
