#pragma once

#include "QNStatus.h"

namespace Quenlo {

class QNFileSpec;
class QNIMetadataDatabase;
class QNIOStreamInf;
class QNIScene;

// The georeference of an image: an affine map from pixel columns and rows, measured from the
// centre of the upper-left pixel at magnification 1, to map coordinates, with an optional
// coordinate system in WKT:
//   X = x + xRes * col + xRot * row,  Y = y + yRot * col + yRes * row.
// The object owns its WKT copy; copying it when memory runs out throws QNUtilException(8).
class QNIGeoCoord {
public:
    QNIGeoCoord() = default;
    QNIGeoCoord(double x, double y, double xRes, double yRes, double xRot, double yRot,
                const char* wkt = nullptr);
    QNIGeoCoord(const QNIGeoCoord& other);
    QNIGeoCoord(QNIGeoCoord&& other) noexcept;
    QNIGeoCoord& operator=(const QNIGeoCoord& other);
    QNIGeoCoord& operator=(QNIGeoCoord&& other) noexcept;
    ~QNIGeoCoord();

    double getX() const { return m_x; }
    double getY() const { return m_y; }
    double getXRes() const { return m_xRes; }
    double getYRes() const { return m_yRes; }
    double getXRot() const { return m_xRot; }
    double getYRot() const { return m_yRot; }
    // The owned text, or null.
    const char* getWKT() const { return m_wkt; }

    void setX(double v) { m_x = v; }
    void setY(double v) { m_y = v; }
    void setXRes(double v) { m_xRes = v; }
    void setYRes(double v) { m_yRes = v; }
    void setXRot(double v) { m_xRot = v; }
    void setYRot(double v) { m_yRot = v; }
    // Stores a copy (null clears it).
    void setWKT(const char* wkt);

    void get(double& x, double& y, double& xRes, double& yRes, double& xRot, double& yRot) const;
    // Leaves the WKT alone.
    void set(double x, double y, double xRes, double yRes, double xRot, double yRot);

    // Origins within 1e-6 (or relatively 5e-11), resolutions and rotations relatively within
    // 1e-6 (exactly when either is zero), and the same WKT text.
    bool operator==(const QNIGeoCoord& other) const;
    bool operator!=(const QNIGeoCoord& other) const { return !(*this == other); }

    // False only for a north-up, unflipped transform.
    bool hasRotation() const;

    // Pixel (col, row) of the image at magnification `mag` to map coordinates; always 0.
    QNStatus pixelToGeo(double col, double row, double mag, double& X, double& Y) const;
    // As pixelToGeo, with the origin moved to the centre of the reduced image's first pixel.
    QNStatus pixelToGeoEx(double col, double row, double mag, double& X, double& Y) const;
    // Inverses of the two above; 1 (outputs untouched) when the transform cannot be inverted.
    QNStatus geoToPixel(double X, double Y, double mag, double& col, double& row) const;
    QNStatus geoToPixelEx(double X, double Y, double mag, double& col, double& row) const;

    // The georeference of the image seen at xMag across and yMag down.
    QNIGeoCoord scaleGeoCoord(double xMag, double yMag) const;
    // The georeference of an image cut out of `scene`.
    QNIGeoCoord getGeoCoordForScene(const QNIScene& scene) const;

    // Through the metadata editor and accessor (implemented by the metadata module).
    QNStatus writeMetadata(QNIMetadataDatabase& db) const;
    // A missing georeference record is success with found false and this object unchanged.
    QNStatus readMetadata(const QNIMetadataDatabase& db, bool& found);

    // World files: six numbers, one a line (xRes, yRot, xRot, yRes, x, y).
    // The suffix for the image's name, three characters and a zero, into `out` (4 bytes).
    static QNStatus getWorldFileExtension(const QNFileSpec& image, char* out);
    QNStatus writeWorldFile(const QNFileSpec& file, bool replaceSuffix) const;
    // Parses a world file from the stream's position; on failure this object is unchanged.
    QNStatus readWorldFile(QNIOStreamInf& stream);
    // Finds the world file of an image (also under another letter case) and reads it; 0 with
    // found false when there is none.
    QNStatus readWorldFile(const QNFileSpec& file, bool replaceSuffix, bool& found);

private:
    double m_x = 0;
    double m_y = 0;
    double m_xRes = 1;
    double m_yRes = -1;
    double m_xRot = 0;
    double m_yRot = 0;
    char* m_wkt = nullptr;
};

}  // namespace Quenlo
