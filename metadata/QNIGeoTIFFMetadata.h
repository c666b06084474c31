#pragma once

#include "QNStatus.h"

namespace Quenlo {

class QNIGeoCoord;
class QNIIFD;
class QNIMetadataDatabase;
class QNIOStreamInf;

// GeoTIFF georeferencing between TIFF directories and metadata: every key becomes a record
// "GEOTIFF_NUM::<id>::<name>" (a single SHORT also "GEOTIFF_CHAR::<name>" with its value's name),
// and the model tags a geo coordinate. WKT comes from libgeotiff driven over the directory.
// WKT texts are allocated with array new. libgeotiff and OGR run under the georeferencing guard.
class QNIGeoTIFFMetadata {
public:
    // Model tags of the GeoTIFF georeference.
    static constexpr uint16_t TAG_MODEL_PIXEL_SCALE = 33550;
    static constexpr uint16_t TAG_INTERGRAPH_MATRIX = 33920;
    static constexpr uint16_t TAG_MODEL_TIEPOINT = 33922;
    static constexpr uint16_t TAG_MODEL_TRANSFORMATION = 34264;

    QNIGeoTIFFMetadata() = delete;

    // Any of the model, matrix or key tags.
    static bool hasGeoTIFFTags(const QNIIFD& ifd);
    // A record whose name begins with "GEOTIFF_NUM::" or "GEOTIFF_CHAR::".
    static bool hasGeoTIFFTags(const QNIMetadataDatabase& db);
    static QNStatus removeGeoTIFFTags(QNIMetadataDatabase& db);

    // Key records into the database, and the model tags as the geo coordinate (upper-left pixel
    // centre, with the directory's WKT) stored with the image's geo-coordinate records; found
    // tells whether there was a georeference. Model tags without their partner leave it out.
    static QNStatus loadMetadata(const QNIIFD& ifd, QNIMetadataDatabase& db, QNIGeoCoord& coord,
                                 bool& found);
    // The geo coordinate as model tags and the key records (or "IMAGE::WKT" through libgeotiff
    // when there are none) as key tags.
    static QNStatus saveMetadata(const QNIMetadataDatabase& db, QNIIFD& ifd);

    // WKT of the directory's keys; the output is left alone when the keys name no system.
    static QNStatus getWKT(const QNIIFD& ifd, char*& wkt);
    // Sets the key tags of the directory from a WKT.
    static QNStatus putWKT(const char* wkt, QNIIFD& ifd);
    static QNStatus getWKT(const QNIMetadataDatabase& db, char*& wkt);
    // The key records of a WKT.
    static QNStatus putWKT(const char* wkt, QNIMetadataDatabase& db);

    // Writes a little-endian 1 x 1 GeoTIFF carrying the database's georeference; nothing when it
    // has none.
    static QNStatus writeOMXBox(const QNIMetadataDatabase& db, QNIOStreamInf& stream);
};

}  // namespace Quenlo
