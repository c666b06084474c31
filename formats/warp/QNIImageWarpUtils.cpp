/*
 * Works out where a strip of a reprojected image comes from in its source and fills the strip
 * through GDAL's warp kernel. A pair of transformers is built from two georeferences first;
 * transfromScene then carries the destination strip's outline back to a child rectangle of the
 * source, and transfromBuffer resamples that child's pixels into the strip. Nothing is kept
 * between calls, so the caller hands the transformers, the source magnification, the child scene
 * and its two margins from one step to the next unchanged. Separate helpers estimate bounds and
 * unit scale between two systems, for sizing an output grid.
 */
#include "QNIImageWarpUtils.h"

#include <cpl_string.h>
#include <gdalwarper.h>
#include <ogr_spatialref.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "QNICoreStatus.h"
#include "QNIDataTypeDispatch.h"
#include "QNIGDALDataType.h"
#include "QNIGDALOwners.h"
#include "QNIGeoCoord.h"
#include "QNIGeoMetadataGuard.h"
#include "QNIGeoSpatialRef.h"
#include "QNIImage.h"
#include "QNIPixel.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"
#include "QNIWarpStatus.h"

namespace Quenlo {

namespace {

// The geographic system in degrees that serves as a halfway stop: transformBounds limits
// coordinates in it before going on to a Mercator system, and latitudeOf reads latitudes from it.
constexpr const char* kWGS84 =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS "
    "84\",6378137,298.257223563,AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],"
    "PRIMEM[\"Greenwich\",0,AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.0174532925199433,"
    "AUTHORITY[\"EPSG\",\"9122\"]],AUTHORITY[\"EPSG\",\"4326\"]]";

constexpr double kMaxLatitudeRadians = 1.4844222297453324;

bool hasText(const char* text) { return text != nullptr && text[0] != '\0'; }

// The spatial reference of a WKT with x as longitude or easting: an empty one for no text, null
// for a text OGR refuses. Callers hold the georeferencing guard.
QNIGeoSpatialRef::Ptr spatialRef(const char* wkt) {
    return QNIGeoSpatialRef::fromWKT(hasText(wkt) ? wkt : "");
}

// OGR's C functions take a non-const handle, hence the cast. The handle is the same object, not a
// copy, so it is valid only as long as the reference behind it.
OGRSpatialReferenceH handleOf(const OGRSpatialReference& srs) {
    return OGRSpatialReference::ToHandle(const_cast<OGRSpatialReference*>(&srs));
}

// Transforms the points with a reprojection transformer between two systems, keeping the
// success flags of earlier steps.
QNStatus reprojectPoints(const OGRSpatialReference& from, const OGRSpatialReference& to,
                         std::vector<double>& x, std::vector<double>& y, std::vector<double>& z,
                         std::vector<int>& ok) {
    // The transformer lives for this call only; the owner releases it on each return path.
    const QNIGDALTransformerPtr transformer(
        GDALCreateReprojectionTransformerEx(handleOf(from), handleOf(to), nullptr));
    if (transformer == nullptr) return QN_STS_WARP_COULD_NOT_CREATE_TRANSFORMER;
    std::vector<int> stepOk(x.size(), 0);
    // FALSE asks for the forward direction, from `from` to `to`. The coordinates are overwritten
    // in place, so x, y and z must have equal lengths and a second call goes on from where the
    // first one left them.
    const int done = GDALReprojectionTransform(transformer.get(), FALSE, int(x.size()), x.data(),
                                               y.data(), z.data(), stepOk.data());
    // A zero return rejects the whole batch and leaves `ok` as it was; single points that fail
    // only lose their flag below.
    if (!done) return QN_STS_WARP_PROJECTION_TRANSFORMER_ERROR;
    // A point lost in an earlier step must stay lost even if this step accepts its leftover
    // coordinates, as can happen when transformBounds goes through WGS 84 in two steps.
    for (size_t i = 0; i < ok.size(); ++i) ok[i] = ok[i] && stepOk[i];
    return QN_STS_SUCCESS;
}

// Methods other than bilinear and bicubic fall back to nearest neighbour here; it is
// transfromScene that refuses the ones it does not know.
GDALResampleAlg gdalResampling(QNIResampleMethod method) {
    switch (method) {
        case QNIResampleMethod::BILINEAR:
            return GRA_Bilinear;
        case QNIResampleMethod::BICUBIC:
            return GRA_Cubic;
        default:
            return GRA_NearestNeighbour;
    }
}

// One edge of the child scene clipped to [0, size - 1].
int clipEdge(double edge, unsigned size) {
    // The comparison is made in double before the conversion, so an edge far outside the int range
    // is clipped instead of overflowing. With size 100, -3 gives 0 and 120 gives 99. The size must
    // not be 0, which transfromScene checks.
    const double last = double(size) - 1;
    if (edge < 0) return 0;
    if (edge > last) return int(last);
    return int(edge);
}

// Source pixels along one side of the outline: the distance between its end points' positions
// plus the half pixels beyond them; 0 when an end did not transform.
double sideLength(const std::vector<double>& x, const std::vector<double>& y,
                  const std::vector<int>& ok, size_t first, size_t last) {
    // The points are pixel centres, so centres at 0.5 and 511.5 lie 511 apart but span 512 pixels,
    // hence the added 1.
    if (!ok[first] || !ok[last]) return 0;
    return std::hypot(x[last] - x[first], y[last] - y[first]) + 1;
}

// Bit i of the mask word i / 32.
inline void clearBit(GUInt32* mask, size_t i) { mask[i >> 5] &= ~(GUInt32(1) << (i & 31)); }
// Bit 35, for instance, is bit 3 of word 1: 35 >> 5 is 1 and 35 & 31 is 3. GDAL's validity masks
// use the same layout, so both helpers can work on masks the kernel reads or writes.
inline bool testBit(const GUInt32* mask, size_t i) { return (mask[i >> 5] >> (i & 31)) & 1; }

// Alpha values below which (at or below, for floating point) a source pixel is transparent.
template <typename T>
bool isTransparent(T alpha) {
    // The thresholds sit at half of each unsigned type's range, so for bytes 127 is transparent
    // and 128 is not.
    if constexpr (std::is_same_v<T, uint8_t>) return alpha < 128;
    if constexpr (std::is_same_v<T, uint16_t>) return alpha < 32768;
    if constexpr (std::is_same_v<T, uint32_t>) return alpha < 2147483648u;
    if constexpr (std::is_floating_point_v<T>) return alpha <= T(0.5);
    // Reached by the remaining types, the signed integers: zero and negative alpha count as
    // transparent.
    return alpha < 1;
}

// Clears the bits of the source pixels that carry no data: transparent ones when the source
// has alpha, otherwise those whose every band equals the no-data pixel.
template <typename T>
QNStatus maskInvalidSource(const QNISceneBuffer& source, const QNIPixel* noData, size_t pixels,
                           GUInt32* mask) {
    // Pixels are addressed by one running index, so the planes must have no gap between rows and
    // be as wide as the scene; compactSource sees to that beforehand.
    const QNIPixel& props = source.getPixelProps();
    const uint16_t bands = props.getNumBands();
    // Alpha takes precedence: when the source has it, the no-data pixel is not looked at and may
    // be null. Alpha is expected in the last band.
    if (props.hasAlphaBand()) {
        const T* alpha = static_cast<const T*>(source.getBandData(uint16_t(bands - 1)));
        for (size_t i = 0; i < pixels; ++i) {
            if (isTransparent(alpha[i])) clearBit(mask, i);
        }
        return QN_STS_SUCCESS;
    }
    std::unique_ptr<T[]> values(new (std::nothrow) T[bands]);
    std::unique_ptr<const T*[]> planes(new (std::nothrow) const T*[bands]);
    if (!values || !planes) return QN_STS_OUT_OF_MEMORY;
    for (uint16_t b = 0; b < bands; ++b) {
        // A buffer band can come from another position in the source image, so the no-data value
        // is looked up by the source band index and not by b. A no-data pixel with too few bands
        // for that index is refused.
        const uint16_t index = props.getSample(b).getSourceBandIndex();
        if (index >= noData->getNumBands()) return QN_STS_BAD_PARAMETER;
        // The sample is read as T without conversion, so the no-data pixel must hold the source
        // buffer's data type.
        values[b] = *static_cast<const T*>(noData->getSample(index).getValueAddr());
        planes[b] = static_cast<const T*>(source.getBandData(b));
    }
    // One differing band is enough to keep a pixel. With no-data 0, 0, 0 the pixel 0, 0, 5 stops
    // the scan at b = 2 and stays valid; only 0, 0, 0 runs through to b == bands.
    for (size_t i = 0; i < pixels; ++i) {
        uint16_t b = 0;
        while (b < bands && planes[b][i] == values[b]) ++b;
        if (b == bands) clearBit(mask, i);
    }
    return QN_STS_SUCCESS;
}

// Opaque alpha where the kernel wrote a pixel.
template <typename T>
void saveMask(QNISceneBuffer& buffer, const GUInt32* mask, size_t pixels) {
    // Only pixels whose bit is set are touched; the others keep the alpha that the fill, the
    // zeroing or the earlier content gave them. Alpha has to be the last band.
    const uint16_t alphaBand = uint16_t(buffer.getNumBands() - 1);
    T* alpha = static_cast<T*>(buffer.getBandData(alphaBand));
    // Full alpha is the type's largest value for integers, such as 255 for bytes, but 1 for
    // floating point, in line with the 0.5 threshold in isTransparent.
    const T opaque = std::is_floating_point_v<T> ? T(1) : std::numeric_limits<T>::max();
    for (size_t i = 0; i < pixels; ++i) {
        if (testBit(mask, i)) alpha[i] = opaque;
    }
}

using MaskPtr = std::unique_ptr<GUInt32[]>;

// (count + 32) / 32 words of the given bits, or null when memory runs out.
MaskPtr allocateMask(size_t count, bool set) {
    // Not a plain rounding up: 31 pixels take 1 word, but 32 take 2 and 64 take 3, so there is at
    // least one bit to spare after the last pixel. The division must stay this way, since the
    // kernel is told of an extra element through EXTRA_ELTS.
    const size_t words = (count + 32) / 32;
    auto* mask = new (std::nothrow) GUInt32[words];
    if (mask != nullptr) std::fill(mask, mask + words, set ? ~GUInt32(0) : GUInt32(0));
    return MaskPtr(mask);
}

// Latitude in degrees of a source position, through WGS 84; false when it does not transform.
bool latitudeOf(const OGRSpatialReference& source, double x, double y, double& latitude) {
    // The caller must hold the georeferencing guard, as for spatialRef. On a false return
    // `latitude` is left as it was.
    const QNIGeoSpatialRef::Ptr wgs84 = spatialRef(kWGS84);
    if (!wgs84) return false;
    std::vector<double> px{x}, py{y}, pz{0.0};
    std::vector<int> ok{1};
    if (reprojectPoints(source, *wgs84, px, py, pz, ok) != QN_STS_SUCCESS || !ok[0] ||
        !std::isfinite(py[0]))
        return false;
    // The axis order set up by spatialRef puts longitude in x, so the latitude is the y value, in
    // degrees.
    latitude = py[0];
    return true;
}

// How much a Mercator system enlarges ground lengths at a latitude in degrees: its scale
// factor times the cosine of its standard parallel over the cosine of the latitude; 1 for any
// other system, whose units are taken for ground lengths.
double mercatorStretch(const OGRSpatialReference& srs, const char* wkt, double latitude) {
    // For a scale factor of 1 and a standard parallel at the equator, latitude 60 gives 1 / cos 60
    // = 2: a ground metre there takes two map units. At the equator the same system gives 1.
    if (!QNIImageWarpUtils::isMercator(wkt)) return 1;
    // The defaults of 1 for the scale factor and 0 for the parallel leave the result unchanged
    // when the WKT lacks one of them, so the one- and two-parameter forms of Mercator share one
    // formula.
    const double k0 = OSRGetProjParm(handleOf(srs), SRS_PP_SCALE_FACTOR, 1.0, nullptr);
    const double parallel = OSRGetProjParm(handleOf(srs), SRS_PP_STANDARD_PARALLEL_1, 0.0, nullptr);
    // Limited because the cosine below goes to zero at a pole and the stretch would grow without
    // bound.
    const double phi = std::clamp(latitude, -QNIImageWarpUtils::kMercatorMaxLatitude,
                                  QNIImageWarpUtils::kMercatorMaxLatitude) *
                       M_PI / 180;
    const double stretch = k0 * std::cos(parallel * M_PI / 180) / std::cos(phi);
    return std::isfinite(stretch) && stretch > 0 ? stretch : 1;
}

// Compares widths only: no padding after a row and exactly the scene's columns. The buffer may
// have more rows than the scene, which does no harm to a target; compactSource checks the rows of
// a source itself.
bool isCompact(const QNISceneBuffer& buffer, const QNIScene& scene) {
    return buffer.getTotalNumCols() == buffer.getNumCols() &&
           int64_t(buffer.getNumCols()) == int64_t(scene.getNumCols());
}

}  // namespace

// A QNIGeoCoord gives the position of the first pixel's centre, whereas GDAL's geotransform starts
// at that pixel's outer corner, so half a pixel along both axes is taken off. The pixel size is
// divided by the magnification first and the shift uses the result: with x 100 and resolution 10,
// magnification 1 gives corner 95, and magnification 0.5 gives pixels of 20 and corner 90. The
// magnification must not be 0.
void QNIImageWarpUtils::geoCoordToGeoTrans(const QNIGeoCoord& geo, double gt[6],
                                           double magnification) {
    gt[1] = geo.getXRes() / magnification;
    gt[2] = geo.getXRot() / magnification;
    gt[4] = geo.getYRot() / magnification;
    gt[5] = geo.getYRes() / magnification;
    gt[0] = geo.getX() - (gt[1] + gt[2]) * 0.5;
    gt[3] = geo.getY() - (gt[4] + gt[5]) * 0.5;
}

// Builds the exact transformer and, for a positive maxError, an approximate one on top of it. Both
// work in pixels at the two magnifications given, since these are baked into the geotransforms.
// The caller owns the pair and gives it back through destroyTransformerWKT.
QNStatus QNIImageWarpUtils::createTransformerWKT(const QNIGeoCoord& source,
                                                 double sourceMagnification,
                                                 const QNIGeoCoord& destination,
                                                 double destinationMagnification, double maxError,
                                                 GDALTransformerFunc& exactFunc, void*& exactArg,
                                                 GDALTransformerFunc& fastFunc, void*& fastArg) {
    QNIGeoMetadataGuard guard;
    // Whatever pair the arguments still hold is released first, so they must come in either null
    // or as a pair made here. The guard is already held and is taken again inside, so it has to
    // allow nesting.
    destroyTransformerWKT(exactFunc, exactArg, fastFunc, fastArg);
    double sourceGT[6];
    double destinationGT[6];
    geoCoordToGeoTrans(source, sourceGT, sourceMagnification);
    geoCoordToGeoTrans(destination, destinationGT, destinationMagnification);
    try {
        const QNIGeoSpatialRef::Ptr sourceSRS = spatialRef(source.getWKT());
        const QNIGeoSpatialRef::Ptr destinationSRS = spatialRef(destination.getWKT());
        // Null means a WKT that OGR refused. A missing WKT gives an empty system and goes on,
        // unlike in transformBounds, so two georeferences without a coordinate system can still be
        // related through their geotransforms alone.
        if (!sourceSRS || !destinationSRS) return QN_STS_WARP_COULD_NOT_CREATE_TRANSFORMER;
        void* exact = GDALCreateGenImgProjTransformer4(
            handleOf(*sourceSRS), sourceGT, handleOf(*destinationSRS), destinationGT, nullptr);
        if (exact == nullptr) return QN_STS_WARP_COULD_NOT_CREATE_TRANSFORMER;
        // Stored before the approximate transformer is tried, so that destroyTransformerWKT can
        // release the exact one if that step fails or throws.
        exactArg = exact;
        exactFunc = GDALGenImgProjTransform;
        // Without an error allowance the fast pair is an alias of the exact one, not a second
        // object; destroyTransformerWKT tells the two cases apart by comparing the pointers.
        fastArg = exact;
        fastFunc = GDALGenImgProjTransform;
        if (maxError > 0) {
            // The approximate transformer calls the exact one through the pointer it is given and
            // does not own it. The exact one must therefore outlive it and is destroyed
            // separately.
            void* approx = GDALCreateApproxTransformer(GDALGenImgProjTransform, exact, maxError);
            if (approx == nullptr) {
                destroyTransformerWKT(exactFunc, exactArg, fastFunc, fastArg);
                return QN_STS_WARP_COULD_NOT_CREATE_TRANSFORMER;
            }
            fastArg = approx;
            fastFunc = GDALApproxTransform;
        }
    } catch (...) {
        destroyTransformerWKT(exactFunc, exactArg, fastFunc, fastArg);
        return QN_STS_WARP_COULD_NOT_CREATE_TRANSFORMER;
    }
    return QN_STS_SUCCESS;
}

// Limits the snapped magnification to what the image offers. The minimum is applied last, so it
// wins should the two limits ever cross.
double QNIImageWarpUtils::snapToOctave(double magnification, const QNIImage& image,
                                       double octaveBias) {
    double mag = QNIUtils::snapToOctave(magnification, octaveBias);
    mag = std::min(mag, image.getMaxMagnification());
    return std::max(mag, image.getMinMagnification());
}

// The source is read at a snapped magnification while the destination keeps the one asked for; the
// transformers absorb the difference through their geotransforms. Source coordinates they return
// are pixels at sourceMagnification, so that same value must go to transfromScene and to the
// reading of the child's pixels.
QNStatus QNIImageWarpUtils::createTransformerWKT(
    const QNIGeoCoord& source, const QNIGeoCoord& destination, double magnification,
    const QNIImage& sourceImage, double octaveBias, double maxError, GDALTransformerFunc& exactFunc,
    void*& exactArg, GDALTransformerFunc& fastFunc, void*& fastArg, double& sourceMagnification) {
    sourceMagnification = snapToOctave(magnification, sourceImage, octaveBias);
    return createTransformerWKT(source, sourceMagnification, destination, magnification, maxError,
                                exactFunc, exactArg, fastFunc, fastArg);
}

void QNIImageWarpUtils::destroyTransformerWKT(GDALTransformerFunc& exactFunc, void*& exactArg,
                                              GDALTransformerFunc& fastFunc, void*& fastArg) {
    QNIGeoMetadataGuard guard;
    // The approximate transformer refers to the exact one, so it goes first. When both are the
    // same pointer it is skipped, or the exact transformer would be destroyed twice, the first
    // time by the wrong function.
    if (fastArg != nullptr && fastArg != exactArg) GDALDestroyApproxTransformer(fastArg);
    if (exactArg != nullptr) GDALDestroyGenImgProjTransformer(exactArg);
    // Clearing all four makes a second call do nothing and lets createTransformerWKT start with
    // this function in any case.
    exactArg = nullptr;
    fastArg = nullptr;
    exactFunc = nullptr;
    fastFunc = nullptr;
}

// Decides by the projection name inside the WKT, ignoring case. A missing, refused or geographic
// system is not Mercator, and neither is a relative such as Transverse_Mercator, whose stretch
// does not follow latitude in the same way.
bool QNIImageWarpUtils::isMercator(const char* wkt) {
    QNIGeoMetadataGuard guard;
    const QNIGeoSpatialRef::Ptr srs = spatialRef(wkt);
    if (!hasText(wkt) || !srs || !OSRIsProjected(handleOf(*srs))) return false;
    // The returned text belongs to the spatial reference, so `srs` has to live until the
    // comparisons are done.
    const char* projection = OSRGetAttrValue(handleOf(*srs), "PROJCS|PROJECTION", 0);
    if (projection == nullptr) return false;
    return EQUAL(projection, "Mercator_1SP") || EQUAL(projection, "Mercator_2SP") ||
           EQUAL(projection, "Mercator_Auxiliary_Sphere");
}

// Carries a grid of sample points over the whole box, not only its corners, because edges bend
// under reprojection and an extreme can lie inside, as with a pole in the middle of a polar image.
// The box and the mean of the points that transformed come back in destination units.
QNStatus QNIImageWarpUtils::transformBounds(const QNIGeomBBox<double>& sourceBox,
                                            const char* sourceWKT,
                                            QNIGeomBBox<double>& destinationBox,
                                            QNIGeomPoint<double>& destinationCentre,
                                            const char* destinationWKT) {
    QNIGeoMetadataGuard guard;
    constexpr unsigned n = kBoundsGridSide;
    std::vector<double> x(n * n), y(n * n), z(n * n, 0.0);
    std::vector<int> ok(n * n, 1);
    for (unsigned i = 0; i < n; ++i) {
        for (unsigned j = 0; j < n; ++j) {
            // Column 0 falls on xMin and column n - 1 on xMax, so the box's own sides are among
            // the samples; the rows do the same in y.
            x[i * n + j] =
                sourceBox.xMin + (double(j) / (n - 1)) * (sourceBox.xMax - sourceBox.xMin);
            y[i * n + j] =
                sourceBox.yMin + (double(i) / (n - 1)) * (sourceBox.yMax - sourceBox.yMin);
        }
    }
    try {
        const QNIGeoSpatialRef::Ptr sourceSRS = spatialRef(sourceWKT);
        const QNIGeoSpatialRef::Ptr destinationSRS = spatialRef(destinationWKT);
        // Here both systems must be named, as bounds cannot be carried over between unknown ones.
        if (!hasText(sourceWKT) || !hasText(destinationWKT) || !sourceSRS || !destinationSRS) {
            return QN_STS_WARP_COULD_NOT_CREATE_TRANSFORMER;
        }
        QNStatus status;
        if (isMercator(destinationWKT)) {
            // Through geographic coordinates, so that a box reaching the poles stays finite.
            const QNIGeoSpatialRef::Ptr wgs84 = spatialRef(kWGS84);
            if (!wgs84) return QN_STS_WARP_COULD_NOT_CREATE_TRANSFORMER;
            status = reprojectPoints(*sourceSRS, *wgs84, x, y, z, ok);
            if (status != QN_STS_SUCCESS) return status;
            for (size_t k = 0; k < x.size(); ++k) {
                // A point that failed has no meaningful coordinates to limit, and its cleared flag
                // keeps it out of the bounds.
                if (!ok[k]) continue;
                x[k] = std::clamp(x[k], -180.0, 180.0);
                y[k] = std::clamp(y[k], -kMercatorMaxLatitude, kMercatorMaxLatitude);
            }
            status = reprojectPoints(*wgs84, *destinationSRS, x, y, z, ok);
        } else {
            status = reprojectPoints(*sourceSRS, *destinationSRS, x, y, z, ok);
        }
        if (status != QN_STS_SUCCESS) return status;
    } catch (...) {
        return QN_STS_WARP_COULD_NOT_CREATE_TRANSFORMER;
    }
    // A few lost points are tolerated, as parts of a box may lie outside the destination's area of
    // use. The box and centre are filled from the others even when too many failed and an error is
    // returned; with no good point at all they stay untouched.
    const unsigned failed =
        getBounds(x.data(), y.data(), ok.data(), n * n, destinationBox, destinationCentre);
    return failed > kMaxFailedBoundsPoints ? QN_STS_WARP_UNABLE_TO_COMPUTE_BOUNDS : QN_STS_SUCCESS;
}

// Gives the number of destination units that one source unit becomes, so a resolution in source
// units times `scale` is one in destination units. Metres to international feet, for instance,
// gives 1 / 0.3048, about 3.28. The scale is 1 when a system is missing.
QNStatus QNIImageWarpUtils::getScaleFactor(const QNIGeomBBox<double>& sourceBox,
                                           const char* sourceWKT,
                                           const QNIGeomBBox<double>& /*destinationBox*/,
                                           const QNIGeomPoint<double>& destinationCentre,
                                           const char* destinationWKT, double& scale) {
    QNIGeoMetadataGuard guard;
    scale = 1;
    const QNIGeoSpatialRef::Ptr source = spatialRef(sourceWKT);
    if (!hasText(sourceWKT) || !source) return QN_STS_WARP_SOURCE_WKT_NOT_SET;
    const QNIGeoSpatialRef::Ptr destination = spatialRef(destinationWKT);
    if (!hasText(destinationWKT) || !destination) return QN_STS_WARP_DEST_WKT_NOT_SET;

    // Radius of curvature between the meridian and the prime vertical at latitude phi.
    auto radius = [](OGRSpatialReferenceH srs, double phi) {
        OGRErr err = OGRERR_NONE;
        const double a = OSRGetSemiMajor(srs, &err);
        const double b = OSRGetSemiMinor(srs, &err);
        const double c = std::cos(phi), s = std::sin(phi);
        // The quotient is the square of the distance from the ellipsoid's centre to its surface at
        // latitude phi: it reduces to a * a at the equator and b * b at a pole.
        const double num = (a * a * c) * (a * a * c) + (b * b * s) * (b * b * s);
        const double den = (a * c) * (a * c) + (b * s) * (b * s);
        return std::sqrt(num / den);
    };
    auto shrink = [](double phi) {
        // A degree of longitude shrinks with cos(phi) while a degree of latitude hardly changes,
        // and one scale has to serve both. The square root is the geometric mean of 1 and
        // cos(phi): at 60 degrees sqrt(0.5), about 0.71.
        return std::sqrt(std::cos(std::clamp(phi, -kMaxLatitudeRadians, kMaxLatitudeRadians)));
    };
    const OGRSpatialReferenceH sourceHandle = handleOf(*source);
    const OGRSpatialReferenceH destinationHandle = handleOf(*destination);
    const bool sourceProjected = OSRIsProjected(sourceHandle);
    const bool destinationProjected = OSRIsProjected(destinationHandle);
    const double sourceLinear = OSRGetLinearUnits(sourceHandle, nullptr);
    const double destinationLinear = OSRGetLinearUnits(destinationHandle, nullptr);
    const double sourceAngular = OSRGetAngularUnits(sourceHandle, nullptr);
    const double destinationAngular = OSRGetAngularUnits(destinationHandle, nullptr);
    if (sourceProjected && destinationProjected) {
        // Both linear units are in metres, so their ratio is enough; angular units, in radians, do
        // the same in the last branch.
        scale = sourceLinear / destinationLinear;
    } else if (sourceProjected) {
        // Here the centre's y is a latitude in the destination's angular units, so
        // destinationCentre must be the one transformBounds gave for this same destination.
        const double phi = destinationCentre.y * destinationAngular;
        scale = sourceLinear / (radius(destinationHandle, phi) * shrink(phi) * destinationAngular);
    } else if (destinationProjected) {
        // With a geographic source, the latitude is taken from the middle of the source box. One
        // source unit is sourceAngular radians, and times the radius this is a ground length in
        // metres.
        const double phi = (sourceBox.yMin + sourceBox.yMax) / 2 * sourceAngular;
        scale = sourceAngular * radius(sourceHandle, phi) * shrink(phi) / destinationLinear;
    } else {
        scale = sourceAngular / destinationAngular;
    }
    // The lengths above are ground lengths. A Mercator system on either side enlarges them by
    // its own stretch at the area's latitude; left out, a Mercator grid away from the equator
    // comes out with far too many pixels (or far too few from a Mercator source).
    double latitude = 0;
    // The latitude costs another reprojection, so it is sought only when a Mercator system is
    // involved. If it cannot be found, the scale stays as computed from the units.
    if ((isMercator(sourceWKT) || isMercator(destinationWKT)) &&
        latitudeOf(*source, (sourceBox.xMin + sourceBox.xMax) / 2,
                   (sourceBox.yMin + sourceBox.yMax) / 2, latitude)) {
        // The destination's stretch multiplies and the source's divides, so two equal Mercator
        // systems cancel out. From a transverse Mercator grid in metres to a Mercator one with
        // scale factor 1, latitude 60 turns a scale of 1 into 2.
        scale *= mercatorStretch(*destination, destinationWKT, latitude) /
                 mercatorStretch(*source, sourceWKT, latitude);
    }
    return QN_STS_SUCCESS;
}

// Returns the number of points that failed, and leaves the box and centre alone if that is all of
// them. The centre is the mean of the good points, which need not be the middle of the box.
unsigned QNIImageWarpUtils::getBounds(const double* x, const double* y, const int* success,
                                      unsigned count, QNIGeomBBox<double>& box,
                                      QNIGeomPoint<double>& centre) {
    unsigned failed = 0;
    unsigned good = 0;
    double sumX = 0, sumY = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (!success[i]) {
            ++failed;
            continue;
        }
        // The first good point sets the box, so what the caller passed in plays no part.
        if (good == 0) {
            box = QNIGeomBBox<double>::fromPoint(x[i], y[i]);
        } else {
            box.xMin = std::min(box.xMin, x[i]);
            box.xMax = std::max(box.xMax, x[i]);
            box.yMin = std::min(box.yMin, y[i]);
            box.yMax = std::max(box.yMax, y[i]);
        }
        sumX += x[i];
        sumY += y[i];
        ++good;
    }
    if (good > 0) centre = {sumX / good, sumY / good};
    return failed;
}

// Finds the child scene, the part of the source needed to resample a destination scene, by sending
// only the scene's outline through the transformer. The two extra sizes tell transfromBuffer how
// much of the child is margin.
QNStatus QNIImageWarpUtils::transfromScene(const QNIScene& destinationScene,
                                           GDALTransformerFunc func, const void* arg,
                                           bool destinationToSource, QNIResampleMethod method,
                                           double sourceMagnification, unsigned sourceWidth,
                                           unsigned sourceHeight, QNIScene& childScene,
                                           double& extraColumns, double& extraRows) {
    if (func == nullptr || sourceWidth == 0 || sourceHeight == 0) return QN_STS_BAD_PARAMETER;
    const int32_t cols = destinationScene.getNumCols();
    const int32_t rows = destinationScene.getNumRows();
    // One segment per 512 pixels begun, but at least 3, so that a curved edge is followed: 1000
    // columns give 3 segments and 2000 give (2000 + 511) / 512 = 4.
    const int sx = cols + 511 < 1536 ? 3 : (cols + 511) / 512;
    const int sy = rows + 511 < 1536 ? 3 : (rows + 511) / 512;
    const double left = destinationScene.getUpperLeftCol();
    const double right = destinationScene.getUpperRightCol();
    const double top = destinationScene.getUpperLeftRow();
    const double bottom = destinationScene.getLowerLeftRow();

    std::vector<double> x, y;
    // Two points for each of sx + 1 and sy + 1 positions, which makes 2 * (sx + sy) + 4.
    x.reserve(size_t(2 * (sx + sy) + 4));
    y.reserve(x.capacity());
    // Top and bottom points alternate, and the left and right ones do so after them. The side
    // lengths further down pick their end points by index, so this order must not change. The
    // added 0.5 moves from a pixel's index to its centre.
    for (int t = 0; t <= sx; ++t) {
        const double px = left + (double(t) / sx) * (right - left) + 0.5;
        x.push_back(px);
        y.push_back(top + 0.5);
        x.push_back(px);
        y.push_back(bottom + 0.5);
    }
    for (int t = 0; t <= sy; ++t) {
        const double py = top + (double(t) / sy) * (bottom - top) + 0.5;
        x.push_back(left + 0.5);
        y.push_back(py);
        x.push_back(right + 0.5);
        y.push_back(py);
    }
    std::vector<double> z(x.size(), 0.0);
    std::vector<int> ok(x.size(), 0);
    if (!func(const_cast<void*>(arg), destinationToSource ? TRUE : FALSE, int(x.size()), x.data(),
              y.data(), z.data(), ok.data())) {
        return QN_STS_WARP_COORDINATE_TRANSFORMER_ERROR;
    }
    QNIGeomBBox<double> box;
    QNIGeomPoint<double> centre;
    // Part of the outline may fail, but not all of it. The order of the two tests matters:
    // getBounds has to fill the box before it is read, and with no good point the second test is
    // skipped. An infinite or NaN side makes the sum non-finite and is refused before any
    // conversion to int.
    if (getBounds(x.data(), y.data(), ok.data(), unsigned(x.size()), box, centre) == x.size() ||
        !std::isfinite(box.xMin + box.xMax + box.yMin + box.yMax)) {
        return QN_STS_WARP_COORDINATE_TRANSFORMER_ERROR;
    }

    if (method != QNIResampleMethod::NEAREST_NEIGHBOR && method != QNIResampleMethod::BILINEAR &&
        method != QNIResampleMethod::BICUBIC) {
        return QN_STS_WARP_UNSUPPORTED_RESAMPLER;
    }
    // The margin for the resampling filter is taken from the enumerator's number, so the numbering
    // of QNIResampleMethod matters here and the check above must come first.
    const int r = int(method) - 1;
    // With r = 1, a box from 10.3 to 20.2 gives columns 9 to 22, which is 14 of them. An outline
    // wholly beyond the source is clipped onto its border: in a source 100 wide, 150 to 200
    // becomes column 99 alone.
    const int l = clipEdge(std::floor(box.xMin) - r, sourceWidth);
    const int t = clipEdge(std::floor(box.yMin) - r, sourceHeight);
    const int rt = clipEdge(std::ceil(box.xMax) + r, sourceWidth);
    const int b = clipEdge(std::ceil(box.yMax) + r, sourceHeight);
    // The kernel derives its scale from the source size less these margins: they are what the
    // child holds beyond the source length of the scene's rows and columns, so the kernel's
    // filter follows the local scale, not the strip height. Points 2t and 2t + 1 are the top
    // and bottom rows, then the left and right columns follow in pairs.
    const size_t rowEnd = size_t(2 * sx), columnStart = size_t(2 * (sx + 1));
    // With sx = sy = 3 the top row runs from point 0 to 6, the bottom from 1 to 7, the left column
    // from 8 to 14 and the right from 9 to 15.
    const size_t columnEnd = columnStart + size_t(2 * sy);
    // The longer of the two opposite sides counts, and a side with a lost end counts as 0, so one
    // good side is enough.
    const double across =
        std::max(sideLength(x, y, ok, 0, rowEnd), sideLength(x, y, ok, 1, rowEnd + 1));
    const double down = std::max(sideLength(x, y, ok, columnStart, columnEnd),
                                 sideLength(x, y, ok, columnStart + 1, columnEnd + 1));
    // A child 516 columns wide for a side of 512 source pixels has 4 extra columns. The length is
    // taken as 1 at least, which keeps the kernel's source size above zero when both sides were
    // lost; the result is never negative.
    extraColumns = std::max(0.0, (rt - l + 1) - std::max(1.0, across));
    extraRows = std::max(0.0, (b - t + 1) - std::max(1.0, down));
    childScene = QNIScene(l, t, rt - l + 1, b - t + 1, sourceMagnification);
    return QN_STS_SUCCESS;
}

// Looks up the source's size at the given magnification, because the transformer's source
// coordinates, and so the clipping, are in pixels at that magnification.
QNStatus QNIImageWarpUtils::transfromScene(const QNIScene& destinationScene,
                                           GDALTransformerFunc func, const void* arg,
                                           bool destinationToSource, QNIResampleMethod method,
                                           const QNIImage& source, double sourceMagnification,
                                           QNIScene& childScene, double& extraColumns,
                                           double& extraRows) {
    uint32_t width = 0, height = 0;
    const QNStatus status = source.getDimsAtMag(sourceMagnification, width, height);
    if (status != QN_STS_SUCCESS) return status;
    return transfromScene(destinationScene, func, arg, destinationToSource, method,
                          sourceMagnification, width, height, childScene, extraColumns, extraRows);
}

namespace {

// The sizes of a warp of the source scene's buffer into the destination scene's: both scenes not
// empty and each buffer at least as large as its scene.
bool warpSizesFit(const QNIScene& sourceScene, const QNISceneBuffer& source,
                  const QNIScene& destinationScene, const QNISceneBuffer& destination) {
    // As the kernel's int sizes: a scene of 2^31 columns or more is refused too.
    const int32_t srcCols = int32_t(sourceScene.getNumCols());
    const int32_t srcRows = int32_t(sourceScene.getNumRows());
    const int32_t dstCols = int32_t(destinationScene.getNumCols());
    const int32_t dstRows = int32_t(destinationScene.getNumRows());
    // The buffer sizes are widened to 64 bits before the comparison, so no conversion can make a
    // buffer that is too small look large enough.
    return srcCols > 0 && srcRows > 0 && dstCols > 0 && dstRows > 0 &&
           int64_t(source.getNumCols()) >= srcCols && int64_t(source.getNumRows()) >= srcRows &&
           int64_t(destination.getNumCols()) >= dstCols &&
           int64_t(destination.getNumRows()) >= dstRows;
}

// The kernel reads planes of exactly the source's columns and rows: the buffer itself when it has
// that layout, else a compact copy in `copy`.
QNStatus compactSource(const QNISceneBuffer& buffer, const QNIScene& scene, QNISceneBuffer& copy,
                       const QNISceneBuffer*& source) {
    source = &buffer;
    if (isCompact(buffer, scene) && buffer.getNumRows() == scene.getNumRows())
        return QN_STS_SUCCESS;
    QNStatus status = copy.initialize(buffer.getPixelProps(), uint32_t(scene.getNumCols()),
                                      uint32_t(scene.getNumRows()), nullptr, 0);
    if (status == QN_STS_SUCCESS) status = copy.importData(buffer);
    // `source` then points into the caller's `copy`, which must stay alive until the kernel has
    // run.
    if (status == QN_STS_SUCCESS) source = &copy;
    return status;
}

// Where the kernel writes: the caller's buffer when its layout allows, else `scratch`; cleared to
// the fill (or zero) when asked or when it is the scratch.
QNStatus warpTarget(QNISceneBuffer& destination, const QNIScene& scene, bool clear,
                    const QNIPixel* fill, QNISceneBuffer& scratch, QNISceneBuffer*& target) {
    target = &destination;
    const bool direct = isCompact(destination, scene);
    if (!direct) {
        const QNStatus status =
            scratch.initialize(destination.getPixelProps(), uint32_t(scene.getNumCols()),
                               uint32_t(scene.getNumRows()), nullptr, 0);
        if (status != QN_STS_SUCCESS) return status;
        target = &scratch;
    }
    // A scratch buffer is cleared even when `clear` is false: it stands in for the destination and
    // is imported into it at the end, so pixels the kernel skips need a defined value.
    if (direct && !clear) return QN_STS_SUCCESS;
    if (fill != nullptr) return target->fill(*fill);
    target->zero();
    return QN_STS_SUCCESS;
}

// The validity mask of the source's pixels (alpha and no-data), or none when nothing can be
// invalid or validity is not asked for.
QNStatus sourceValidMask(const QNISceneBuffer& source, const QNIPixel* noData, bool asked,
                         size_t pixels, MaskPtr& mask) {
    const QNIPixel& pixel = source.getPixelProps();
    // A null mask means to GDAL that all source pixels are valid, which also spares the kernel the
    // test per pixel.
    if (!asked || (!pixel.hasAlphaBand() && noData == nullptr)) return QN_STS_SUCCESS;
    if (pixel.getDataType() == QNIDataType::SINT8) return QN_STS_WARP_UNSUPPORTED_DATATYPE;
    // Starts with all bits set, since maskInvalidSource only clears bits.
    mask = allocateMask(pixels, true);
    if (!mask) return QN_STS_WARP_OUT_OF_MEMORY;
    return dispatchDataType(pixel.getDataType(), [&](auto tag) -> QNStatus {
        using T = typename decltype(tag)::type;
        return maskInvalidSource<T>(source, noData, pixels, mask.get());
    });
}

// The planes and masks of one warp, as GDAL's kernel takes them.
struct WarpPlanes {
    // None of these pointers is owned; the buffers and masks in transfromBuffer must outlive the
    // kernel run.
    std::vector<GByte*> source, destination;
    GUInt32* sourceValid = nullptr;
    GUInt32* destinationValid = nullptr;
};

// Runs GDAL's warp kernel over the planes, its messages silenced.
QNStatus runWarpKernel(const QNIScene& sourceScene, double extraColumns, double extraRows,
                       const QNIScene& destinationScene, QNIDataType type, WarpPlanes& planes,
                       GDALTransformerFunc func, const void* arg, QNIResampleMethod method) {
    // GDAL expects callers that run the kernel directly to declare the spare element after the
    // source arrays with this option, and can refuse to warp without it.
    const QNICSLPtr options(CSLSetNameValue(nullptr, "EXTRA_ELTS", "1"));
    GDALWarpKernel kernel;
    kernel.papszWarpOptions = options.get();
    kernel.eResample = gdalResampling(method);
    // The kernel has one working type for source and destination planes alike, so both buffers
    // must hold this data type.
    kernel.eWorkingDataType = qniGDALDataType(type);
    kernel.nBands = int(planes.source.size());
    kernel.nSrcXSize = sourceScene.getNumCols();
    kernel.nSrcYSize = sourceScene.getNumRows();
    // These must be the margins transfromScene gave for this very source scene, as the kernel
    // takes them off the source size to find its scale.
    kernel.dfSrcXExtraSize = extraColumns;
    kernel.dfSrcYExtraSize = extraRows;
    kernel.papabySrcImage = planes.source.data();
    kernel.panUnifiedSrcValid = planes.sourceValid;
    // The transformer speaks in pixels of the whole images at their magnifications; these offsets,
    // and the destination's below, tell the kernel where the planes lie within them.
    kernel.nSrcXOff = sourceScene.getUpperLeftCol();
    kernel.nSrcYOff = sourceScene.getUpperLeftRow();
    kernel.nDstXSize = destinationScene.getNumCols();
    kernel.nDstYSize = destinationScene.getNumRows();
    kernel.papabyDstImage = planes.destination.data();
    kernel.panDstValid = planes.destinationValid;
    kernel.nDstXOff = destinationScene.getUpperLeftCol();
    kernel.nDstYOff = destinationScene.getUpperLeftRow();
    kernel.pfnTransformer = func;
    kernel.pTransformerArg = const_cast<void*>(arg);
    // The kernel reports through this pointer, so it gets GDAL's do-nothing function, which never
    // asks it to stop.
    kernel.pfnProgress = GDALDummyProgress;
    kernel.dfProgressBase = 0;
    kernel.dfProgressScale = 1;
    CPLErr err = CE_Failure;
    {
        // The block limits the silence to the warp itself, so that later GDAL messages get through
        // again.
        QNIGDALErrorHandler quiet;
        err = kernel.PerformWarp();
    }
    // The list belongs to `options`, and the kernel must not hold on to it.
    kernel.papszWarpOptions = nullptr;
    return err == CE_None ? QN_STS_SUCCESS : QN_STS_WARP_KERNEL_FAILURE;
}

}  // namespace

// Resamples a child scene's pixels into a destination scene: it brings both buffers into the
// layout the kernel needs, builds the masks, runs the kernel and copies the result back if it went
// to a scratch buffer. The scenes and margins must be those of one transfromScene call, made with
// the same transformer and method.
QNStatus QNIImageWarpUtils::transfromBuffer(const QNIScene& sourceScene, double extraColumns,
                                            double extraRows, const QNISceneBuffer& sourceIn,
                                            const QNIPixel* sourceNoData, GDALTransformerFunc func,
                                            const void* arg, QNIResampleMethod method,
                                            bool sourceValidity, const QNIScene& destinationScene,
                                            QNISceneBuffer& destination, bool clear,
                                            const QNIPixel* fill) {
    if (func == nullptr || !warpSizesFit(sourceScene, sourceIn, destinationScene, destination))
        return QN_STS_BAD_PARAMETER;
    QNISceneBuffer compactCopy;
    const QNISceneBuffer* source = nullptr;
    QNStatus status = compactSource(sourceIn, sourceScene, compactCopy, source);
    if (status != QN_STS_SUCCESS) return status;

    const QNIPixel& dstPixel = destination.getPixelProps();
    const QNIPixel& srcPixel = source->getPixelProps();
    // GDAL's kernel has no working type for signed bytes and would leave the strip untouched.
    if (qniGDALDataType(dstPixel.getDataType()) == GDT_Unknown)
        return QN_STS_WARP_UNSUPPORTED_DATATYPE;
    // Alpha is made from the written-pixel mask only when the source has none. RGB to RGBA warps 3
    // bands and then sets alpha; RGBA to RGBA resamples alpha as a fourth band; RGBA to RGB warps
    // 3 bands, and the source's alpha serves only for validity.
    const bool destinationMask = dstPixel.hasAlphaBand() && !srcPixel.hasAlphaBand();
    const uint16_t bands =
        destinationMask ? dstPixel.getNumBandsWithoutAlpha() : dstPixel.getNumBands();
    if (bands == 0 || srcPixel.getNumBands() < bands) return QN_STS_BAD_PARAMETER;

    QNISceneBuffer scratch;
    QNISceneBuffer* target = nullptr;
    // The checks above come first, so their refusals leave the destination untouched. A failure
    // after this point can leave it already cleared.
    status = warpTarget(destination, destinationScene, clear, fill, scratch, target);
    if (status != QN_STS_SUCCESS) return status;

    // Multiplied as size_t because a large strip can exceed an int: 50000 by 50000 is 2.5 thousand
    // million pixels.
    const size_t dstPixels =
        size_t(destinationScene.getNumCols()) * size_t(destinationScene.getNumRows());
    const size_t srcPixels = size_t(sourceScene.getNumCols()) * size_t(sourceScene.getNumRows());
    MaskPtr dstValid;
    if (destinationMask) {
        // Starts with no bit set; the kernel sets the bit of each destination pixel it writes, and
        // saveMask reads them afterwards.
        dstValid = allocateMask(dstPixels, false);
        if (!dstValid) return QN_STS_WARP_OUT_OF_MEMORY;
    }
    MaskPtr srcValid;
    status = sourceValidMask(*source, sourceNoData, sourceValidity, srcPixels, srcValid);
    if (status != QN_STS_SUCCESS) return status;

    WarpPlanes planes{std::vector<GByte*>(bands), std::vector<GByte*>(bands), srcValid.get(),
                      dstValid.get()};
    // Band b of the source feeds band b of the target, so both must have their bands in the same
    // order. Extra source bands are ignored.
    for (uint16_t b = 0; b < bands; ++b) {
        planes.source[b] = static_cast<GByte*>(source->getBandData(b));
        planes.destination[b] = static_cast<GByte*>(target->getBandData(b));
    }
    status = runWarpKernel(sourceScene, extraColumns, extraRows, destinationScene,
                           dstPixel.getDataType(), planes, func, arg, method);
    if (status != QN_STS_SUCCESS) return status;

    if (dstValid) {
        dispatchDataType(dstPixel.getDataType(), [&](auto tag) -> QNStatus {
            using T = typename decltype(tag)::type;
            // Signed bytes were turned away at the working-type check, so this only spares the
            // dispatcher a version of saveMask for them.
            if constexpr (!std::is_same_v<T, int8_t>)
                saveMask<T>(*target, dstValid.get(), dstPixels);
            return QN_STS_SUCCESS;
        });
    }
    // The scratch is imported only after a successful warp and after its alpha is set, so the
    // destination receives finished pixels.
    return target == &destination ? QN_STS_SUCCESS : destination.importData(scratch);
}

}  // namespace Quenlo
