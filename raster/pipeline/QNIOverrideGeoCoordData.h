#pragma once

#include <memory>

#include "QNStatus.h"

namespace Quenlo {

class QNIGeoCoord;
class QNIImage;

// Georeference of a stage built on QNIOverrideGeoCoord; implicit while it is the default one
// of an image that carries none.
class QNIOverrideGeoCoordData {
public:
    QNIOverrideGeoCoordData();
    ~QNIOverrideGeoCoordData();
    QNIOverrideGeoCoordData(const QNIOverrideGeoCoordData&) = delete;
    QNIOverrideGeoCoordData& operator=(const QNIOverrideGeoCoordData&) = delete;

    // Holds a copy (explicit); 8 leaves none.
    QNStatus setGeoCoord(const QNIGeoCoord& geo);
    // Pixel (0, 0) at map (0, height - 1), one map unit a pixel, north up; implicit.
    QNStatus setDefaultGeoCoord(const QNIImage& image);

protected:
    static const QNIGeoCoord& unsetGeoCoord();

    std::unique_ptr<QNIGeoCoord> m_geoCoord;
    bool m_geoCoordImplicit = false;
};

}  // namespace Quenlo
