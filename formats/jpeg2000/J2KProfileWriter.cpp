/*
 * Writes a codestream's coding parameters as a small XML document, in the fixed order header,
 * codestream, extras. write opens the file and calls the three section writers on one stream. Only
 * writeCodestream can stop the sequence, and write then removes the file. Settings that are absent
 * are either left out or noted as unknown in an XML comment.
 */
#include "J2KProfileWriter.h"

#include <cstdio>

#include "J2KStatus.h"
#include "QNFileSpec.h"
#include "QNFileUtils.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamUtils.h"
#include "QNUtilStatusData.h"

namespace Quenlo {
namespace {

using P = QNIOStreamUtils;

const char* boolText(bool v) { return v ? "true" : "false"; }

}  // namespace

// The file is opened before the order is checked, so a bad order is found only after the target
// has been opened for writing. The two precinct arrays must each hold precinctCount entries; they
// are not read when the count is 0.
QNStatus J2KProfileWriter::write(const QNFileSpec& spec, const char* name, const char* description,
                                 int levels, int layers, int tileWidth, int tileHeight,
                                 const int* precinctWidths, const int* precinctHeights,
                                 int precinctCount, J2KProgressionOrder order, int codeblockWidth,
                                 int codeblockHeight, const bool* pltMarkers,
                                 const unsigned char* tlmMarkers, bool wavelet97, bool ycc,
                                 J2KTilePartFlags tileParts, float compressionRatio,
                                 int flushPeriod) {
    QNIOStreamPtr out(QNIOStreamUtils::openFileStream(spec, "wb"));
    if (!out) return QNUtilStatusData::report(QN_STS_J2K_CANNOT_WRITE_FILE, spec);
    P::print(*out, "<?xml version=\"1.0\"?>\n");
    P::print(*out, "<Jp2Profile version=\"1.0\">\n");
    writeHeader(*out, name, description);
    const QNStatus status = writeCodestream(
        *out, levels, layers, tileWidth, tileHeight, precinctWidths, precinctHeights, precinctCount,
        order, codeblockWidth, codeblockHeight, pltMarkers, tlmMarkers, wavelet97, ycc, tileParts);
    if (status != QN_STS_SUCCESS) {
        // The stream is let go before the delete, as some platforms refuse to remove a file that
        // is still open.
        out.reset();
        QNFileUtils::deleteFile(spec);
        return status;
    }
    writeExtras(*out, compressionRatio, flushPeriod);
    P::print(*out, "</Jp2Profile>\n");
    QNIOStreamInf* raw = nullptr;
    // release hands the stream to closeStream, so the pointer's own cleanup does not close it
    // again, and the status of the close becomes the result of write.
    return QNIOStreamUtils::closeStream(raw = out.release());
}

// A null name or description leaves its element out, while an empty string still writes the
// element.
void J2KProfileWriter::writeHeader(QNIOStreamInf& out, const char* name, const char* description) {
    P::print(out, "  <Header>\n");
    if (name != nullptr) P::print(out, "  <name>\n    %s\n  </name>\n", name);
    if (description != nullptr) {
        P::print(out, "  <description>\n    %s\n  </description>\n", description);
    }
    P::print(out, "  </Header>\n");
}

QNStatus J2KProfileWriter::writeCodestream(QNIOStreamInf& out, int levels, int layers,
                                           int tileWidth, int tileHeight, const int* precinctWidths,
                                           const int* precinctHeights, int precinctCount,
                                           J2KProgressionOrder order, int codeblockWidth,
                                           int codeblockHeight, const bool* pltMarkers,
                                           const unsigned char* tlmMarkers, bool wavelet97,
                                           bool ycc, J2KTilePartFlags tileParts) {
    // Indexed by the enum value minus one, so the entries must stay in the order of
    // J2KProgressionOrder: J2K_ORDER_RPCL is 3 and picks kOrders[2], "RPCL".
    static const char* const kOrders[] = {"LRCP", "RLCP", "RPCL", "PCRL", "CPRL"};
    P::print(out, "  <Codestream>\n");
    P::print(out, "    <layers>\n      %d\n    </layers>\n", layers);
    P::print(out, "    <levels>\n      %d\n    </levels>\n", levels);
    // Both sides must be above 0; otherwise the element is left out and the profile gives no tile
    // size.
    if (tileWidth > 0 && tileHeight > 0) {
        P::print(out, "    <tileSize>\n      %d %d\n    </tileSize>\n", tileWidth, tileHeight);
    }
    if (precinctCount > 0) {
        P::print(out, "    <precinctSize>\n      ");
        for (int i = 0; i < precinctCount; ++i) {
            // The pairs share one line, width first: 256 by 256 and then 128 by 128 gives "256 256
            // 128 128  ".
            P::print(out, "%d %d  ", precinctWidths[i], precinctHeights[i]);
        }
        P::print(out, "\n    </precinctSize>\n");
    }
    P::print(out, "    <progressionOrder>\n");
    // This check has to come before the lookup below, because 0 or 6 would index outside kOrders.
    // By now part of the document is written, which is why the caller deletes the file on failure.
    if (order < J2K_ORDER_LRCP || order > J2K_ORDER_CPRL) return QN_STS_J2K_BAD_PROGRESSION_ORDER;
    P::print(out, "      %s\n    </progressionOrder>\n", kOrders[order - 1]);
    P::print(out, "    <codeblockSize>\n      %d %d\n    </codeblockSize>\n", codeblockWidth,
             codeblockHeight);
    // The pointer tells unknown from off: null writes the XML comment, while a pointer to false
    // writes "false". tlmMarkers below works the same way, with 0 as a known value.
    if (pltMarkers != nullptr) {
        P::print(out, "    <pltMarkers>\n      %s\n    </pltMarkers>\n", boolText(*pltMarkers));
    } else {
        P::print(out, "    <!-- pltMarkers setting unknown -->\n");
    }
    if (tlmMarkers != nullptr) {
        P::print(out, "    <tlmMarkers>\n      %d\n    </tlmMarkers>\n", int(*tlmMarkers));
    } else {
        P::print(out, "    <!-- tlmMarkers setting unknown -->\n");
    }
    P::print(out, "    <wavelet97>\n      %s\n    </wavelet97>\n", boolText(wavelet97));
    P::print(out, "    <ycc>\n      %s\n    </ycc>\n", boolText(ycc));
    if (tileParts != J2K_TILEPART_NONE) {
        // The letters come out as R, C, L whatever the bit values: resolution and layer together
        // are 3 and give "RL", and all three are 7 and give "RCL".
        P::print(out, "    <tilePart>\n      %s%s%s\n    </tilePart>\n",
                 (tileParts & J2K_TILEPART_RESOLUTION) ? "R" : "",
                 (tileParts & J2K_TILEPART_COMPONENT) ? "C" : "",
                 (tileParts & J2K_TILEPART_LAYER) ? "L" : "");
    }
    P::print(out, "  </Codestream>\n");
    return QN_STS_SUCCESS;
}

// Zero means not set for both values and leaves the element out; the Extras element itself is
// written even when empty. A ratio of 20 is printed as 20.000000.
void J2KProfileWriter::writeExtras(QNIOStreamInf& out, float compressionRatio, int flushPeriod) {
    P::print(out, "  <Extras>\n");
    if (compressionRatio != 0) {
        P::print(out, "    <compressionRatio>\n      %f\n    </compressionRatio>\n",
                 double(compressionRatio));
    }
    if (flushPeriod != 0) {
        P::print(out, "    <flushPeriod>\n      %d\n    </flushPeriod>\n", flushPeriod);
    }
    P::print(out, "  </Extras>\n");
}

}  // namespace Quenlo
