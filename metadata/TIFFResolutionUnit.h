#pragma once

namespace Quenlo {

// Unit of a print resolution, by the TIFF ResolutionUnit codes; 0 stands for a stored value that
// is none of them.
enum TIFFResolutionUnit : int {
    QN_TIFF_RESUNIT_UNKNOWN = 0,
    QN_TIFF_RESUNIT_NONE = 1,
    QN_TIFF_RESUNIT_INCH = 2,
    QN_TIFF_RESUNIT_CENTIMETER = 3,
};

}  // namespace Quenlo
