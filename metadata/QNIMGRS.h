#pragma once

#include "QNStatus.h"

namespace Quenlo {

// Military Grid Reference System references of UTM and UPS coordinates on WGS 84, with the
// standard lettering: latitude bands C to X, 100 km squares lettered per zone set (columns A-H,
// J-R, S-Z; rows A-V, offset by five in even sets), and the polar areas A and B (south) and Y and
// Z (north) over UPS. A reference is written without spaces, at most 15 characters.
class QNIMGRS {
public:
    // Longest reference plus its terminator.
    static constexpr unsigned BufferSize = 16;

    QNIMGRS() = delete;

    // Reference of a UTM coordinate: zone 1 to 60, the point's latitude in radians (it picks the
    // band), precision 0 (100 km) to 5 (1 m) digits per axis. QN_STS_GEO_MGRS_CONVERSION_ERROR for
    // values outside the UTM area or a null buffer.
    static QNStatus fromUTM(int zone, double latitude, double easting, double northing,
                            int precision, char* mgrs);
    // Reference of a UPS coordinate, hemisphere 'N' or 'S'; QN_STS_GEO_MGRS_CONVERSION_ERROR
    // outside the polar grids.
    static QNStatus fromUPS(char hemisphere, double easting, double northing, int precision,
                            char* mgrs);

    // The south-west corner of a UTM reference's square: zone, hemisphere 'N' or 'S', easting and
    // northing. QN_STS_GEO_MALFORMED_MGRS for a malformed reference, a polar one or letters the
    // zone does not use.
    static QNStatus toUTM(const char* mgrs, int& zone, char& hemisphere, double& easting,
                          double& northing);
    // The same for a polar reference (first letter A, B, Y or Z).
    static QNStatus toUPS(const char* mgrs, char& hemisphere, double& easting, double& northing);

    // True when the reference is of a polar area (its first character is A, B, Y or Z).
    static bool isPolar(const char* mgrs);
};

}  // namespace Quenlo
