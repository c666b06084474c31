#pragma once

#include <cstddef>

#include "QNIImageFormat.h"

namespace Quenlo {

class QNFileSpec;

// Recognises formats by file suffix (any letter case), by a command-line keyword or by the
// first bytes of the file. Suffixes are given without their dot.
class QNIFormatUtils {
public:
    QNIFormatUtils() = delete;

    static bool isOmbrix(const char* suffix);
    static bool isJPEG2000(const char* suffix);
    static bool isTIFF(const char* suffix);
    static bool isJPEG(const char* suffix);
    static bool isPNG(const char* suffix);
    static bool isCameraRaw(const char* suffix);
    static bool isEsriRaw(const char* suffix);
    static bool isDOQ(const char* suffix);

    // The suffix "toc", or a file beginning with "NITF".
    static bool isCADRG(const QNFileSpec& file);
    // DIMAP or CADRG from the first 4096 bytes of an XML file; INVALID otherwise.
    static QNIImageFormat guessFormatForXML(const QNFileSpec& file);
    static QNIImageFormat guessFormat(const QNFileSpec& file);
    // The format the first bytes of the file announce, whatever its name: TIFF (classic or
    // BigTIFF), JPEG, PNG, JP2 (box file or bare codestream), OMBRIX or CAMERA_RAW for the raw
    // formats that are no TIFF container; INVALID for anything else or a file that cannot be
    // read. A camera-raw file in a TIFF container reads as TIFF.
    static QNIImageFormat sniffFormat(const QNFileSpec& file);
    // The name of the format the first bytes announce, among those of sniffFormat and other
    // well-known image formats that no reader here opens (GIF, BMP, PPM, PFM, JPEG XL, WebP
    // ...), so that a refusal can say what a file is; null for none.
    static const char* sniffName(const QNFileSpec& file);
    // The format a keyword names; with a null keyword the file's suffix is the keyword.
    static QNIImageFormat getFormatFromCmdLine(const QNFileSpec& file, const char* keyword);
    static QNIImageFormat getFormat(const char* name);
    // Null for values without a name.
    static const char* getName(QNIImageFormat format);
    static bool isRaster(QNIImageFormat format);
    static bool isLidar(QNIImageFormat format);

    // Whether the pattern occurs in the first `size` bytes (NULs included); an empty pattern
    // always does.
    static bool hasMatch(const void* buffer, size_t size, const char* pattern);
};

}  // namespace Quenlo
