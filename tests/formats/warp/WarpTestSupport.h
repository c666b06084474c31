/*
 * Gives the warp tests a common way to compare the library's warps with GDAL's. A GeoImage is the
 * hub: it can be written as a GeoTIFF for the command-line tools, turned into an in-memory stage
 * for the filters, or read back from a tool's output. makeWarp builds a filter on a guessed grid,
 * gdalwarpOnto runs gdalwarp on exactly that grid, and compare reduces the two results to a
 * Difference. FilterTransformer bypasses pixels and exposes the coordinate transform, which the
 * position checks use. Several helpers report failures through gtest themselves, so they belong
 * inside a running test.
 */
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
#include <sstream>
#include <string>
#include <vector>

#include "FilterTestStages.h"
#include "GeoTestSupport.h"
#include "MosaicTestSupport.h"
#include "QNIGDALWarpFilter.h"
#include "QNIGeoCoord.h"
#include "QNIPixel.h"
#include "RC.h"

namespace warptest {

// An image held band-sequentially as doubles.
struct GeoImage {
    int width = 0;
    int height = 0;
    int bands = 1;
    GDALDataType type = GDT_Byte;
    // In GDAL's order: x origin, x size, row rotation, y origin, column rotation, y size. The
    // default is north up with unit pixels.
    double gt[6] = {0, 1, 0, 0, 0, -1};
    std::string wkt;
    std::optional<double> noData;
    std::vector<double> data;          // band, row, column
    std::vector<std::string> options;  // GTiff creation options

    double at(int col, int row, int band = 0) const {
        // For width 10 and height 5, column 3, row 2 of band 1 is (1 * 5 + 2) * 10 + 3 = 73. The
        // data must hold bands * height * width values and the arguments must lie in range. The
        // widening to size_t comes first so that the product cannot overflow an int.
        return data[(size_t(band) * height + row) * width + col];
    }
};

inline void registerGDAL() {
    // The static's initialiser runs once per process, so every helper may call this first at no
    // cost. The data directory is set up before the drivers are registered.
    static bool done = [] {
        geotest::useInstalledData();
        GDALAllRegister();
        return true;
    }();
    (void)done;
}

inline std::string tempDir(const std::string& name) {
    const auto dir = std::filesystem::path(QN_TEST_BINARY_DIR) / "warp-data" / name;
    // An existing directory is accepted, so files of an earlier run can still be there and tests
    // have to overwrite them.
    std::filesystem::create_directories(dir);
    return dir.string();
}

// A GeoTIFF with the image's samples, georeference and no-data value.
inline bool writeGeoTIFF(const std::string& path, const GeoImage& image) {
    registerGDAL();
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    // GDAL expects a list of char pointers ended by a null. The pointers borrow the image's
    // strings, which outlive the call.
    std::vector<char*> options;
    for (const std::string& o : image.options) options.push_back(const_cast<char*>(o.c_str()));
    options.push_back(nullptr);
    GDALDatasetH ds = GDALCreate(driver, path.c_str(), image.width, image.height, image.bands,
                                 image.type, options.data());
    if (ds == nullptr) return false;
    double gt[6];
    // The image is const, so the C function gets a writable copy.
    std::copy(image.gt, image.gt + 6, gt);
    GDALSetGeoTransform(ds, gt);
    if (!image.wkt.empty()) GDALSetProjection(ds, image.wkt.c_str());
    bool ok = true;
    for (int b = 0; b < image.bands; ++b) {
        GDALRasterBandH band = GDALGetRasterBand(ds, b + 1);
        if (image.noData) GDALSetRasterNoDataValue(band, *image.noData);
        // Copies one band out of the sequential data: band b covers b * width * height up to (b +
        // 1) * width * height. GDALRasterIO takes a non-const buffer even for writing, and the
        // copy supplies one.
        std::vector<double> plane(image.data.begin() + size_t(b) * image.width * image.height,
                                  image.data.begin() + size_t(b + 1) * image.width * image.height);
        // GDAL converts from double to the file's type. After a failed band the short circuit
        // skips further writes, but the loop still ends normally and the dataset is closed.
        ok = ok && GDALRasterIO(band, GF_Write, 0, 0, image.width, image.height, plane.data(),
                                image.width, image.height, GDT_Float64, 0, 0) == CE_None;
    }
    // Closing flushes the file, so it has to happen before a tool or a second open reads the path.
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
    // Type and no-data value are taken from the first band and stand for the whole image.
    image.type = GDALGetRasterDataType(GDALGetRasterBand(ds, 1));
    GDALGetGeoTransform(ds, image.gt);
    if (const char* wkt = GDALGetProjectionRef(ds)) image.wkt = wkt;
    // The flag tells a stored no-data value from the number GDAL returns when there is none.
    int hasNoData = 0;
    const double noData = GDALGetRasterNoDataValue(GDALGetRasterBand(ds, 1), &hasNoData);
    if (hasNoData) image.noData = noData;
    image.data.resize(size_t(image.bands) * image.width * image.height);
    for (int b = 0; b < image.bands; ++b) {
        if (GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Read, 0, 0, image.width, image.height,
                         image.data.data() + size_t(b) * image.width * image.height, image.width,
                         image.height, GDT_Float64, 0, 0) != CE_None) {
            // The early return has to close the dataset itself.
            GDALClose(ds);
            return std::nullopt;
        }
    }
    GDALClose(ds);
    return image;
}

// The georeference of a GDAL geotransform: the upper-left pixel centre.
inline Quenlo::QNIGeoCoord geoCoordOf(const double gt[6], const std::string& wkt) {
    // GDAL's origin is the outer corner of the first pixel, QNIGeoCoord's the centre, half a pixel
    // in along both axes. Origin (100, 200) with pixels of 2 by -3 becomes (101, 198.5). The
    // constructor takes both resolutions before the rotation terms, hence gt[5] ahead of gt[2].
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
        // Types without a case become UINT8, which is meant for GDT_Byte; a test using a further
        // type needs a case here.
        default:
            return Quenlo::QNIDataType::UINT8;
    }
}

// A stage holding the image, its georeference and no-data pixel; count 1 held by the caller.
inline Quenlo::test::BufferImageReader* stageOf(const GeoImage& image) {
    using namespace Quenlo;
    // The band count alone picks the colour space: 3 is RGB, 1 is grayscale, anything else is
    // multispectral.
    const QNIColorSpace space = image.bands == 3   ? QNIColorSpace::RGB
                                : image.bands == 1 ? QNIColorSpace::GRAYSCALE
                                                   : QNIColorSpace::MULTISPECTRAL;
    const QNIPixel pixel(space, uint16_t(image.bands), dataTypeOf(image.type), nullptr);
    // The sampler borrows the image by reference, and callers may pass a temporary, so it must not
    // be used once this function has returned.
    auto* stage = test::BufferImageReader::create(
        pixel, uint32_t(image.width), uint32_t(image.height),
        [&](uint32_t c, uint32_t r, uint16_t b) { return image.at(int(c), int(r), b); });
    stage->overrideGeoCoord(geoCoordOf(image.gt, image.wkt));
    if (image.noData) {
        QNIPixel noData(pixel);
        // The one value is set in every band of the pixel.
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
        // A command that could not be started gives -1, which callers catch with the same
        // comparison to 0.
        status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // The output is drained to its end first, so the command is not cut off while writing. pclose
    // returns a wait status, in which exit code 1 appears as 256 on Linux, so compare it with 0
    // and not with particular codes.
    status = pclose(pipe);
    return out;
}

// A reprojection filter over a stage onto the grid guessDestGeoCoord gives in the system.
struct Warp {
    // Stays null when no destination grid could be guessed, so look at the status before using it.
    Quenlo::RC<Quenlo::QNIGDALWarpFilter> filter;
    Quenlo::QNIGeoCoord destination;
    uint32_t width = 0, height = 0;
};

inline Warp makeWarp(Quenlo::QNIImageStage* stage, const char* destinationWKT,
                     Quenlo::QNIResampleMethod method, QNStatus& status) {
    using namespace Quenlo;
    Warp warp;
    // Only the system is given; origin, resolution and size are filled in by the guess.
    warp.destination.setWKT(destinationWKT);
    status = QNIGDALWarpFilter::guessDestGeoCoord(stage->getWidth(), stage->getHeight(),
                                                  stage->getGeoCoord(), nullptr, warp.destination,
                                                  false, 1.0, false, warp.width, warp.height);
    if (status != QN_STS_SUCCESS) return warp;
    warp.filter = adopt(QNIGDALWarpFilter::create());
    // The error threshold of 0.125 is the one gdalwarpOnto passes as -et, and the two must stay
    // equal for the results to be comparable. When this call fails the filter is still returned,
    // with the failure in status.
    status = warp.filter->initialize(stage, stage->getGeoCoord(), warp.destination, warp.width,
                                     warp.height, method, 0.125, nullptr, true,
                                     QNIBaseWarpFilter::kDefaultOctaveBias);
    return warp;
}

inline const char* gdalMethod(Quenlo::QNIResampleMethod method) {
    switch (method) {
        case Quenlo::QNIResampleMethod::BILINEAR:
            return "bilinear";
        case Quenlo::QNIResampleMethod::BICUBIC:
            return "cubic";
        default:
            return "near";
    }
}

// gdalwarp of the file onto the filter's grid (same size, resampling and error threshold).
inline std::optional<GeoImage> gdalwarpOnto(const std::string& source, const Warp& warp,
                                            const char* srs, Quenlo::QNIResampleMethod method,
                                            const std::string& out) {
    const Quenlo::QNIGeoCoord& g = warp.destination;
    // gdalwarp's -te wants outer edges, while the georeference gives centres. With y = 200, a y
    // resolution of -2 and 10 rows, yMax is 201 and yMin is 181.
    const double xMin = g.getX() - g.getXRes() / 2;
    const double yMax = g.getY() - g.getYRes() / 2;
    const double xMax = xMin + warp.width * g.getXRes();
    const double yMin = yMax + warp.height * g.getYRes();
    std::ostringstream cmd;
    // The stream's default of 6 digits would move the extent by metres in projected systems; 17
    // digits reproduce the doubles.
    cmd.precision(17);
    cmd << "gdalwarp -q -overwrite ";
    // Without a system the option is dropped and gdalwarp keeps the source's own.
    if (srs != nullptr) cmd << "-t_srs " << srs << " ";
    cmd << "-te " << xMin << " " << yMin << " " << xMax << " " << yMax << " -ts " << warp.width
        << " " << warp.height << " -r " << gdalMethod(method) << " -et 0.125 " << source << " "
        << out << " 2>&1";
    int status = 0;
    const std::string output = runTool(cmd.str(), status);
    // The redirected error text becomes the failure message. The check does not stop the function,
    // so the caller still has to test the returned optional.
    EXPECT_EQ(status, 0) << output;
    return readGeoTIFF(out);
}

inline std::unique_ptr<Quenlo::QNISceneBuffer> readAll(Quenlo::QNIImageStage& stage,
                                                       QNStatus& status) {
    const Quenlo::QNIScene scene(0, 0, stage.getWidth(), stage.getHeight(), 1);
    return Quenlo::test::readInStrips(stage, stage.getPixelProps(), scene, 16, status);
}

// How far a decode is from GDAL's: the share of samples that differ and the largest difference.
struct Difference {
    double share = 0;
    double worst = 0;
};

inline Difference compare(const Quenlo::QNISceneBuffer& ours, const GeoImage& theirs) {
    size_t differing = 0, total = 0;
    Difference d;
    // Loops over the bands both sides have and over the size of theirs, so ours must be at least
    // as large.
    for (uint16_t b = 0; b < ours.getNumBands() && b < theirs.bands; ++b) {
        for (int r = 0; r < theirs.height; ++r) {
            for (int c = 0; c < theirs.width; ++c) {
                const double e = std::fabs(
                    Quenlo::test::sampleAt(ours, uint32_t(c), uint32_t(r), b) - theirs.at(c, r, b));
                // Any deviation counts towards the share, however small; worst tells how much it
                // matters.
                if (e > 0) ++differing;
                d.worst = std::max(d.worst, e);
                ++total;
            }
        }
    }
    d.share = total ? double(differing) / double(total) : 0;
    return d;
}

// Our decode of the warp against gdalwarp of the file onto its grid.
inline Difference differenceFromGdalwarp(const Warp& warp, const std::string& file, const char* srs,
                                         Quenlo::QNIResampleMethod method, const std::string& out) {
    QNStatus status = QN_STS_SUCCESS;
    auto ours = readAll(*warp.filter, status);
    EXPECT_EQ(status, QN_STS_SUCCESS) << getLastStatusString(status);
    auto theirs = gdalwarpOnto(file, warp, srs, method, out);
    // The expectations above let execution continue, so this guard is what keeps null or
    // mismatched results from reaching compare.
    if (status != QN_STS_SUCCESS || !theirs || theirs->width != int(warp.width) ||
        theirs->height != int(warp.height)) {
        ADD_FAILURE() << "no decodes of the same grid to compare";
        // Every sample differing by a huge amount: a caller's upper limits on share and worst then
        // fail as well.
        return {1, 1e9};
    }
    return compare(*ours, *theirs);
}

// A warp filter's transformer pair at a magnification for the length of a scope.
class FilterTransformer : public Quenlo::QNIBaseWarpFilter::TransformerScope {
public:
    explicit FilterTransformer(const Quenlo::QNIBaseWarpFilter& filter, double mag = 1.0)
        : TransformerScope(filter) {
        // gtest's ASSERT macros cannot be used in a constructor, so a failed creation is reported
        // and the object lives on; transform checks for a null function for that reason.
        EXPECT_EQ(create(mag), QN_STS_SUCCESS);
    }

    // One point through the exact transformer; false when it did not transform.
    bool transform(bool destinationToSource, double& x, double& y) const {
        double z = 0;
        int ok = 0;
        // x and y are overwritten in place. Both the call's return value and the point's own flag
        // must be set for the result to count.
        return exactFunc != nullptr &&
               exactFunc(exactArg, destinationToSource ? TRUE : FALSE, 1, &x, &y, &z, &ok) && ok;
    }
};

// Every source pixel centre lands inside the filter's grid.
inline void expectCentresInside(const Quenlo::QNIGDALWarpFilter& filter, int width, int height) {
    const FilterTransformer transformer(filter);
    int outside = 0;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            // The transformers count from the pixel's outer corner, so the centre of column c is c
            // + 0.5.
            double x = c + 0.5, y = r + 0.5;
            // The range test is written as a negation so that a NaN position, for which each
            // comparison is false, counts as outside.
            if (!transformer.transform(false, x, y) ||
                !(x >= 0 && x <= filter.getWidth() && y >= 0 && y <= filter.getHeight()))
                ++outside;
        }
    }
    EXPECT_EQ(outside, 0);
}

// The largest distance, in source pixels, between our source positions of a few destination
// pixel centres and gdaltransform's (-i with the destination system, or the RPC model).
inline double gdaltransformDistance(const Quenlo::QNIBaseWarpFilter& filter,
                                    const std::string& source, const char* options) {
    const FilterTransformer transformer(filter);
    double worst = 0;
    const double w = filter.getWidth(), h = filter.getHeight();
    // The first pixel, one in the interior and the last, each given at its centre.
    for (const auto& p : {std::pair{0.5, 0.5}, {w / 3 + 0.5, h / 2 + 0.5}, {w - 0.5, h - 0.5}}) {
        double x = p.first, y = p.second;
        EXPECT_TRUE(transformer.transform(true, x, y));
        double gx = 0, gy = 0;
        // pixelToGeo counts from pixel centres, so the half is taken off again: (0.5, 0.5) becomes
        // pixel (0, 0). It uses p because x and y already hold the source position by now.
        filter.getGeoCoord().pixelToGeo(p.first - 0.5, p.second - 0.5, 1, gx, gy);
        char cmd[1024];
        // With -i the tool goes from destination to source, like the transform above; it reads the
        // point from standard input.
        std::snprintf(cmd, sizeof cmd, "echo %.15f %.15f | gdaltransform -i %s %s", gx, gy, options,
                      source.c_str());
        int rc = 0;
        std::istringstream out(runTool(cmd, rc));
        double px = 0, py = 0;
        out >> px >> py;
        worst = std::max(worst, std::hypot(x - px, y - py));
    }
    return worst;
}

// gdaltransform's options for a destination system (none: the source's own).
inline std::string targetSystem(const char* srs) {
    return srs ? std::string("-t_srs ") + srs : std::string();
}

}  // namespace warptest
