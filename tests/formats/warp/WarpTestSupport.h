#pragma once

// Shared by the warp tests: small GeoTIFFs written and read through GDAL, stages over them, the
// command-line tools run on paths the tests made.

#include <gdal.h>
#include <gdal_priv.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FilterTestStages.h"
#include "GeoTestSupport.h"
#include "QNIGeoCoord.h"
#include "QNIPixel.h"

namespace warptest {

// An image held band-sequentially as doubles.
struct GeoImage {
    int width = 0;
    int height = 0;
    int bands = 1;
    GDALDataType type = GDT_Byte;
    double gt[6] = {0, 1, 0, 0, 0, -1};
    std::string wkt;
    std::optional<double> noData;
    std::vector<double> data;  // band, row, column

    double at(int col, int row, int band = 0) const {
        return data[(size_t(band) * height + row) * width + col];
    }
};

inline void registerGDAL() {
    static bool done = [] {
        geotest::useInstalledData();
        GDALAllRegister();
        return true;
    }();
    (void)done;
}

inline std::string tempDir(const std::string& name) {
    const auto dir = std::filesystem::path(QN_TEST_BINARY_DIR) / "warp-data" / name;
    std::filesystem::create_directories(dir);
    return dir.string();
}

// A GeoTIFF with the image's samples, georeference and no-data value.
inline bool writeGeoTIFF(const std::string& path, const GeoImage& image) {
    registerGDAL();
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    GDALDatasetH ds = GDALCreate(driver, path.c_str(), image.width, image.height, image.bands,
                                 image.type, nullptr);
    if (ds == nullptr) return false;
    double gt[6];
    std::copy(image.gt, image.gt + 6, gt);
    GDALSetGeoTransform(ds, gt);
    if (!image.wkt.empty()) GDALSetProjection(ds, image.wkt.c_str());
    bool ok = true;
    for (int b = 0; b < image.bands; ++b) {
        GDALRasterBandH band = GDALGetRasterBand(ds, b + 1);
        if (image.noData) GDALSetRasterNoDataValue(band, *image.noData);
        std::vector<double> plane(image.data.begin() + size_t(b) * image.width * image.height,
                                  image.data.begin() + size_t(b + 1) * image.width * image.height);
        ok = ok && GDALRasterIO(band, GF_Write, 0, 0, image.width, image.height, plane.data(),
                                image.width, image.height, GDT_Float64, 0, 0) == CE_None;
    }
    GDALClose(ds);
    return ok;
}

inline std::optional<GeoImage> readGeoTIFF(const std::string& path) {
    registerGDAL();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (ds == nullptr) return std::nullopt;
    GeoImage image;
    image.width = GDALGetRasterXSize(ds);
    image.height = GDALGetRasterYSize(ds);
    image.bands = GDALGetRasterCount(ds);
    image.type = GDALGetRasterDataType(GDALGetRasterBand(ds, 1));
    GDALGetGeoTransform(ds, image.gt);
    if (const char* wkt = GDALGetProjectionRef(ds)) image.wkt = wkt;
    int hasNoData = 0;
    const double noData = GDALGetRasterNoDataValue(GDALGetRasterBand(ds, 1), &hasNoData);
    if (hasNoData) image.noData = noData;
    image.data.resize(size_t(image.bands) * image.width * image.height);
    for (int b = 0; b < image.bands; ++b) {
        if (GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Read, 0, 0, image.width, image.height,
                         image.data.data() + size_t(b) * image.width * image.height, image.width,
                         image.height, GDT_Float64, 0, 0) != CE_None) {
            GDALClose(ds);
            return std::nullopt;
        }
    }
    GDALClose(ds);
    return image;
}

// The georeference of a GDAL geotransform: the upper-left pixel centre.
inline Quenlo::QNIGeoCoord geoCoordOf(const double gt[6], const std::string& wkt) {
    return Quenlo::QNIGeoCoord(gt[0] + (gt[1] + gt[2]) / 2, gt[3] + (gt[4] + gt[5]) / 2, gt[1],
                               gt[5], gt[2], gt[4], wkt.empty() ? nullptr : wkt.c_str());
}

inline Quenlo::QNIDataType dataTypeOf(GDALDataType type) {
    switch (type) {
        case GDT_UInt16:
            return Quenlo::QNIDataType::UINT16;
        case GDT_Int16:
            return Quenlo::QNIDataType::SINT16;
        case GDT_Float32:
            return Quenlo::QNIDataType::FLOAT32;
        default:
            return Quenlo::QNIDataType::UINT8;
    }
}

// A stage holding the image, its georeference and no-data pixel; count 1 held by the caller.
inline Quenlo::test::BufferImageReader* stageOf(const GeoImage& image) {
    using namespace Quenlo;
    const QNIColorSpace space = image.bands == 3   ? QNIColorSpace::RGB
                                : image.bands == 1 ? QNIColorSpace::GRAYSCALE
                                                   : QNIColorSpace::MULTISPECTRAL;
    const QNIPixel pixel(space, uint16_t(image.bands), dataTypeOf(image.type), nullptr);
    auto* stage = test::BufferImageReader::create(
        pixel, uint32_t(image.width), uint32_t(image.height),
        [&](uint32_t c, uint32_t r, uint16_t b) { return image.at(int(c), int(r), b); });
    stage->overrideGeoCoord(geoCoordOf(image.gt, image.wkt));
    if (image.noData) {
        QNIPixel noData(pixel);
        noData.setSampleValuesFromDouble(*image.noData);
        stage->overrideNoDataPixel(&noData);
    }
    return stage;
}

// The command's standard output; status the exit status.
inline std::string runTool(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    status = pclose(pipe);
    return out;
}

}  // namespace warptest
