#pragma once

#include <gdal_alg.h>

#include <cstdint>

#include "QNIGeomBBox.h"
#include "QNIGeomPoint.h"
#include "QNIResampleMethod.h"
#include "QNStatus.h"

namespace Quenlo {

class QNIGeoCoord;
class QNIImage;
class QNIPixel;
class QNIScene;
class QNISceneBuffer;

// What the warp filters share: geotransforms of georeferences, the transformer pair between two
// georeferenced grids (an exact one and a fast one, which is GDAL's approximate transformer over
// the exact one when an error is allowed), where a box of one coordinate system lands in
// another, the source area of a destination scene and the resampling of one strip with GDAL's
// warp kernel. Creating and destroying transformers and parsing coordinate systems run under the
// georeferencing guard; transforming points and warping take no lock.
class QNIImageWarpUtils {
public:
    // Most outline points of a box that may fail before its bounds are refused.
    static constexpr unsigned kBoundsGridSide = 41;
    static constexpr unsigned kMaxFailedBoundsPoints = 420;
    // Latitude limit of the Mercator projections, in degrees.
    static constexpr double kMercatorMaxLatitude = 85.05112877980659;

    QNIImageWarpUtils() = delete;

    // GDAL's geotransform of the georeference seen at a magnification: the upper-left corner of
    // pixel (0, 0), so that pixel centres lie where QNIGeoCoord::pixelToGeo puts them.
    static void geoCoordToGeoTrans(const QNIGeoCoord& geo, double gt[6], double magnification);

    // The transformer pair from destination pixels to source pixels (and back); a pair held
    // in the four references is destroyed first. maxError > 0 makes the fast transformer GDAL's
    // approximate one. QN_STS_WARP_COULD_NOT_CREATE_TRANSFORMER when GDAL refuses.
    static QNStatus createTransformerWKT(const QNIGeoCoord& source, double sourceMagnification,
                                         const QNIGeoCoord& destination,
                                         double destinationMagnification, double maxError,
                                         GDALTransformerFunc& exactFunc, void*& exactArg,
                                         GDALTransformerFunc& fastFunc, void*& fastArg);
    // The same with the source read at the octave of the magnification that the image serves.
    static QNStatus createTransformerWKT(const QNIGeoCoord& source, const QNIGeoCoord& destination,
                                         double magnification, const QNIImage& sourceImage,
                                         double octaveBias, double maxError,
                                         GDALTransformerFunc& exactFunc, void*& exactArg,
                                         GDALTransformerFunc& fastFunc, void*& fastArg,
                                         double& sourceMagnification);
    static void destroyTransformerWKT(GDALTransformerFunc& exactFunc, void*& exactArg,
                                      GDALTransformerFunc& fastFunc, void*& fastArg);
    // The power of two at or near the magnification (by the bias), within what the image serves.
    static double snapToOctave(double magnification, const QNIImage& image, double octaveBias);

    static bool isMercator(const char* wkt);

    // Bounds and mean of a 41 x 41 grid over the source box transformed into the destination
    // system (through WGS 84 with clamped latitudes for a Mercator destination).
    // QN_STS_WARP_UNABLE_TO_COMPUTE_BOUNDS when more than 420 points fail.
    static QNStatus transformBounds(const QNIGeomBBox<double>& sourceBox, const char* sourceWKT,
                                    QNIGeomBBox<double>& destinationBox,
                                    QNIGeomPoint<double>& destinationCentre,
                                    const char* destinationWKT);
    // The factor that turns a source length into destination units near the area: ground
    // lengths through the ellipsoid, times the stretch of a Mercator system on either side at
    // the latitude of the source box's centre.
    static QNStatus getScaleFactor(const QNIGeomBBox<double>& sourceBox, const char* sourceWKT,
                                   const QNIGeomBBox<double>& destinationBox,
                                   const QNIGeomPoint<double>& destinationCentre,
                                   const char* destinationWKT, double& scale);
    // Box and mean of the points whose flag is set; returns how many failed.
    static unsigned getBounds(const double* x, const double* y, const int* success, unsigned count,
                              QNIGeomBBox<double>& box, QNIGeomPoint<double>& centre);

    // The source area under a destination scene at the source magnification, widened by the
    // kernel's radius and clipped to the source, and how many of its columns and rows lie
    // beyond the footprint of the scene's pixels (the kernel's scale comes from the rest).
    static QNStatus transfromScene(const QNIScene& destinationScene, GDALTransformerFunc func,
                                   const void* arg, bool destinationToSource,
                                   QNIResampleMethod method, double sourceMagnification,
                                   unsigned sourceWidth, unsigned sourceHeight,
                                   QNIScene& childScene, double& extraColumns, double& extraRows);
    static QNStatus transfromScene(const QNIScene& destinationScene, GDALTransformerFunc func,
                                   const void* arg, bool destinationToSource,
                                   QNIResampleMethod method, const QNIImage& source,
                                   double sourceMagnification, QNIScene& childScene,
                                   double& extraColumns, double& extraRows);

    // Resamples the source buffer (covering sourceScene) into the destination buffer (covering
    // destinationScene) with GDAL's warp kernel. With sourceValidity, source pixels that are
    // transparent or no-data are left out; a destination alpha band the source lacks marks the
    // pixels the kernel wrote. With clear, pixels no source reaches hold the fill pixel (or 0).
    static QNStatus transfromBuffer(const QNIScene& sourceScene, double extraColumns,
                                    double extraRows, const QNISceneBuffer& source,
                                    const QNIPixel* sourceNoData, GDALTransformerFunc func,
                                    const void* arg, QNIResampleMethod method, bool sourceValidity,
                                    const QNIScene& destinationScene, QNISceneBuffer& destination,
                                    bool clear, const QNIPixel* fill);
};

}  // namespace Quenlo
