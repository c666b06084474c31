#pragma once

namespace Quenlo {

class QNFileSpec;

// The pHYs chunk of a PNG file, read with libpng (one call behind its own jump buffer).
class PNGPhysicalResolution {
public:
    PNGPhysicalResolution() = delete;
    // Pixels per metre in x and y and the unit (1 metre, 0 unknown); false when the file has no
    // such chunk or cannot be read.
    static bool read(const QNFileSpec& file, unsigned& x, unsigned& y, int& unit);
};

}  // namespace Quenlo
