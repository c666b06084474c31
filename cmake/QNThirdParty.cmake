# Every third-party library of the build is found here, once, and used everywhere through one
# target: GDAL::GDAL, TIFF::TIFF, JPEG::JPEG, PNG::PNG, ZLIB::ZLIB, TBB::tbb, OpenSSL::Crypto,
# nlohmann_json::nlohmann_json, Threads::Threads, and the pkg-config ones as PkgConfig::<NAME>.
# libgeotiff comes as QN::GeoTIFF, its headers included by their plain names (<xtiffio.h>).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GDAL CONFIG REQUIRED)
find_package(TIFF REQUIRED)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(TBB REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(nlohmann_json 3.11 REQUIRED)
pkg_check_modules(OPENJP2 REQUIRED IMPORTED_TARGET libopenjp2)
pkg_check_modules(LIBMD REQUIRED IMPORTED_TARGET libmd)
pkg_check_modules(LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
pkg_check_modules(LIBMICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
pkg_check_modules(EXEMPI REQUIRED IMPORTED_TARGET exempi-2.0)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)

# Debian's libgeotiff has neither a pkg-config file nor a CMake package.
find_path(GEOTIFF_INCLUDE_DIR geotiff.h PATH_SUFFIXES geotiff REQUIRED)
find_library(GEOTIFF_LIBRARY geotiff REQUIRED)
add_library(QN::GeoTIFF INTERFACE IMPORTED)
target_include_directories(QN::GeoTIFF INTERFACE ${GEOTIFF_INCLUDE_DIR})
target_link_libraries(QN::GeoTIFF INTERFACE ${GEOTIFF_LIBRARY} TIFF::TIFF)

if(QN_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(QN_BUILD_BENCH)
    find_package(benchmark REQUIRED)
    # The benchmarks' peers.
    pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips)
endif()
