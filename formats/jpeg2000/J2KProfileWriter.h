/*
 * Declares the writer of the XML coding profile together with the two enums that describe
 * progression order and tile-part division. A caller uses write alone, which runs the private
 * section writers in turn on one open stream.
 */
#pragma once

#include "QNStatus.h"

namespace Quenlo {

class QNFileSpec;
class QNIOStreamInf;

// Values run from 1 without gaps, and the writer uses value minus one as an index into its table
// of names. A new order needs an entry there and a wider range check.
enum J2KProgressionOrder {
    J2K_ORDER_LRCP = 1,
    J2K_ORDER_RLCP = 2,
    J2K_ORDER_RPCL = 3,
    J2K_ORDER_PCRL = 4,
    J2K_ORDER_CPRL = 5,
};

// Bits that may be combined; a combination needs a cast back to this type, as in
// J2KTilePartFlags(3) for resolution and layer.
enum J2KTilePartFlags {
    J2K_TILEPART_NONE = 0,
    J2K_TILEPART_RESOLUTION = 1,
    J2K_TILEPART_LAYER = 2,
    J2K_TILEPART_COMPONENT = 4,
};

// The XML profile of a codestream's coding parameters.
class J2KProfileWriter {
public:
    // A profile that stops on a bad progression order removes its partly written file.
    QNStatus write(const QNFileSpec& spec, const char* name, const char* description, int levels,
                   int layers, int tileWidth, int tileHeight, const int* precinctWidths,
                   const int* precinctHeights, int precinctCount, J2KProgressionOrder order,
                   int codeblockWidth, int codeblockHeight, const bool* pltMarkers,
                   const unsigned char* tlmMarkers, bool wavelet97, bool ycc,
                   J2KTilePartFlags tileParts, float compressionRatio, int flushPeriod);

private:
    void writeHeader(QNIOStreamInf& out, const char* name, const char* description);
    // Returns early on a bad progression order, leaving its element unclosed, so the caller must
    // discard the output.
    QNStatus writeCodestream(QNIOStreamInf& out, int levels, int layers, int tileWidth,
                             int tileHeight, const int* precinctWidths, const int* precinctHeights,
                             int precinctCount, J2KProgressionOrder order, int codeblockWidth,
                             int codeblockHeight, const bool* pltMarkers,
                             const unsigned char* tlmMarkers, bool wavelet97, bool ycc,
                             J2KTilePartFlags tileParts);
    void writeExtras(QNIOStreamInf& out, float compressionRatio, int flushPeriod);
};

}  // namespace Quenlo
