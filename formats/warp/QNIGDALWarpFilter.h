#pragma once

#include <cstdint>

#include "QNIBaseWarpFilter.h"
#include "QNIGeomBBox.h"

namespace Quenlo {

// Reprojects its previous stage into another coordinate system, or straightens a rotated
// georeference in the same map units when neither side names a coordinate system, through
// GDAL's general image-projection transformer. guessDestGeoCoord estimates the output grid
// before the filter is built.
class QNIGDALWarpFilter : public QNIBaseWarpFilter {
public:
    static QNIGDALWarpFilter* create();
    ~QNIGDALWarpFilter() override;

    // maxError is in source pixels for GDAL's approximate transformer (0 or less: exact per
    // pixel); gridShiftFiles, when not empty, are attached to the source system.
    QNStatus initialize(QNIImageStage* stage, const QNIGeoCoord& source,
                        const QNIGeoCoord& destination, uint32_t width, uint32_t height,
                        QNIResampleMethod method, double maxError, const char* gridShiftFiles,
                        bool sourceValidity, double octaveBias);

    // Fills the destination (whose WKT, and with useDestinationResolution its resolutions, the
    // caller set) with the origin and resolutions of a north-up grid covering the source's
    // pixel centres, and gives its size.
    static QNStatus guessDestGeoCoord(uint32_t width, uint32_t height, const QNIGeoCoord& source,
                                      const char* gridShiftFiles, QNIGeoCoord& destination,
                                      bool useDestinationResolution, double aspect, bool snap,
                                      uint32_t& outWidth, uint32_t& outHeight);
    // The grid whose first pixel centre is the box's upper-left corner and whose last reaches
    // its far sides; with snap, the box first grows outward to whole multiples of the
    // resolutions.
    static void setupGeoCoord(QNIGeoCoord& geo, uint32_t& width, uint32_t& height,
                              QNIGeomBBox<double> box, bool snap, double xRes, double yRes);

    const QNIGeoCoord& getSourceGeoCoord() const { return m_source; }
    double getMaxError() const { return m_maxError; }

    QNStatus createTransformer(double magnification, void*& exactArg,
                               GDALTransformerFunc& exactFunc, void*& fastArg,
                               GDALTransformerFunc& fastFunc,
                               double& sourceMagnification) const override;
    QNStatus destroyTransformer(void*& exactArg, GDALTransformerFunc& exactFunc, void*& fastArg,
                                GDALTransformerFunc& fastFunc) const override;

protected:
    QNIGDALWarpFilter();

private:
    QNIGeoCoord m_source;
    double m_maxError = 0;
};

}  // namespace Quenlo
