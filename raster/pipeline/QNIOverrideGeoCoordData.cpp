/*
 * Holds a stage's own georeference and whether it is implicit; either setter replaces both, and
 * the flag changes even when the allocation fails.
 */
#include "QNIOverrideGeoCoordData.h"

#include "QNIGeoCoord.h"
#include "QNIImage.h"
#include "QNIMakeNoThrow.h"

namespace Quenlo {

QNIOverrideGeoCoordData::QNIOverrideGeoCoordData() = default;

QNIOverrideGeoCoordData::~QNIOverrideGeoCoordData() = default;

// One shared object lets getGeoCoord return a reference while none is held.
const QNIGeoCoord& QNIOverrideGeoCoordData::unsetGeoCoord() {
    static const QNIGeoCoord geo;
    return geo;
}

QNStatus QNIOverrideGeoCoordData::setGeoCoord(const QNIGeoCoord& geo) {
    m_geoCoord.reset(qniMakeNoThrow<QNIGeoCoord>(geo));  // copy first: geo may be the held one
    m_geoCoordImplicit = false;
    return m_geoCoord ? QN_STS_SUCCESS : QN_STS_OUT_OF_MEMORY;
}

QNStatus QNIOverrideGeoCoordData::setDefaultGeoCoord(const QNIImage& image) {
    // Converted before subtracting, so height 0 gives -1 instead of wrapping.
    const double top = double(image.getHeight()) - 1.0;
    m_geoCoord.reset(qniMakeNoThrow<QNIGeoCoord>(0.0, top, 1.0, -1.0, 0.0, 0.0, nullptr));
    m_geoCoordImplicit = true;
    return m_geoCoord ? QN_STS_SUCCESS : QN_STS_OUT_OF_MEMORY;
}

}  // namespace Quenlo
