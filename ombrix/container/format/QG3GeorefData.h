#pragma once

#include <cstdint>

#include "QG3FormatTypes.h"
#include "QNIGeomRect.h"
#include "QNStatus.h"

namespace Quenlo {

class QNIGeoCoord;
class QNIOStreamInf;
class QNIPixel;

// Where an image lies on the ground (the map positions of the centres of its first and last
// pixels and its resolutions) and its no-data and background pixels: the body of the
// georeferencing metadata block.
class QG3GeorefData {
public:
    QG3GeorefData() = default;
    // Deep copies; throw QNUtilException(8) when a pixel cannot be copied.
    QG3GeorefData(const QG3GeorefData& other);
    QG3GeorefData& operator=(const QG3GeorefData& other);
    ~QG3GeorefData();

    bool hasGeoData() const { return m_hasGeoData; }
    // Presence, corners and resolutions; not the pixels or the Z number.
    void setGeoData(const QG3GeorefData& other);
    // The corners of an image of that size as the geo coordinate places them (rotations are
    // folded into the corners).
    void setGeoData(const QNIGeoCoord& geoCoord, uint32_t width, uint32_t height);
    void setCorners(double ulx, double uly, double lrx, double lry, double xRes, double yRes);
    void getCorners(double& ulx, double& uly, double& lrx, double& lry, double& xRes,
                    double& yRes) const;

    bool hasZNumber() const { return m_hasZNumber; }
    uint32_t getZNumber() const { return m_zNumber; }
    void setZNumber(uint32_t z) {
        m_zNumber = z;
        m_hasZNumber = true;
    }

    // Store a copy (null stores none); QN_STS_QG3_OUT_OF_MEMORY when it cannot be made.
    QNStatus setBackgroundPixel(const QNIPixel* pixel);
    QNStatus setNoDataPixel(const QNIPixel* pixel);
    const QNIPixel* getBackgroundPixel() const { return m_background; }
    const QNIPixel* getNoDataPixel() const { return m_noData; }

    // The geo coordinate of an image of that size; rotations come back when the corners do
    // not fit the resolutions. An axis of one pixel or a zero resolution gives no rotation on
    // that axis.
    void setupGeoCoord(uint32_t width, uint32_t height, QNIGeoCoord& geoCoord) const;
    void shiftGeoData(double dx, double dy);
    // Re-expresses the data for `to` at `toScale`, given that it describes `from` at
    // `fromScale` (toScale from fromScale to fromScale + 30).
    void shiftGeoData(const QNIGeomRect<int, true>& from, uint8_t fromScale,
                      const QNIGeomRect<int, true>& to, uint8_t toScale);
    void transformBounds(const double m[2][3]);

    // QN_STS_QG3_READ short reads, QN_STS_QG3_FORMAT for flags above 15,
    // QN_STS_QG3_OUT_OF_MEMORY; pixels get the raster colour space of `colorSpace`.
    QNStatus read(QNIOStreamInf& stream, QG3ColorSpace colorSpace);
    // QN_STS_QG3_WRITE on short writes and for pixels of a sample type the block cannot store.
    QNStatus write(QNIOStreamInf& stream) const;

private:
    void rotations(uint32_t width, uint32_t height, double& xRot, double& yRot) const;

    bool m_hasGeoData = false;
    double m_ulx = 0.0;
    double m_uly = 0.0;
    double m_lrx = 0.0;
    double m_lry = 0.0;
    double m_xRes = 0.0;
    double m_yRes = 0.0;
    QNIPixel* m_background = nullptr;
    QNIPixel* m_noData = nullptr;
    bool m_hasZNumber = false;
    uint32_t m_zNumber = 0;
};

}  // namespace Quenlo
