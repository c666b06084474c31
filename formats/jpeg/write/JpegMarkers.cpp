/*
 * Turns an image's metadata into JPEG application segments ready to be written. collect loads the
 * EXIF, XMP and ICC blobs in turn and passes each one found to its add step, which shapes the
 * bytes and appends markers to the shared list. getDensity supplies the print resolution, which
 * goes both into the JFIF payload and into the rewritten EXIF block. Oversized blobs are skipped,
 * while load failures and malformed XMP stop the collection.
 */
#include "JpegMarkers.h"

#include <cpl_minixml.h>
#include <cpl_string.h>

#include <algorithm>
#include <cstring>

#include "QNIExifMetadata.h"
#include "QNIGDALErrorHandler.h"
#include "QNIImage.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataBlobLoader.h"
#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"
#include "QNUtilException.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

const uint8_t kExifHeader[JpegMarkers::EXIF_HEADER_SIZE] = {'E', 'x', 'i', 'f', 0, 0};
// The XMP namespace URI that opens an XMP APP1 payload, with its terminating zero.
const char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";
const uint8_t kIccHeader[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};

const char kPacketBegin[] = "<?xpacket begin=\"";
const char kPacketHeader[] = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?> ";
const char kPacketFooter[] = " <?xpacket end=\"r\"?>";
// Pins the wrapper at 74 bytes in all; the sizeof values include the terminating zero, hence the
// subtraction.
static_assert(sizeof(kPacketHeader) - 1 == 54 && sizeof(kPacketFooter) - 1 == 20);

// "<?xpacket begin=\"" in UTF-16, either byte order.
bool beginsWithUtf16Wrapper(const std::string& text, bool bigEndian) {
    // The opening has 17 characters, so its UTF-16 form takes 34 bytes.
    const size_t n = sizeof(kPacketBegin) - 1;
    if (text.size() < 2 * n) return false;
    for (size_t i = 0; i < n; ++i) {
        const char hi = text[2 * i + (bigEndian ? 0 : 1)];
        const char lo = text[2 * i + (bigEndian ? 1 : 0)];
        if (hi != 0 || lo != kPacketBegin[i]) return false;
    }
    return true;
}

// A packet that already has a wrapper must not get a second one. compare simply reports a mismatch
// when the text is shorter than the opening.
bool isWrapped(const std::string& packet) {
    return packet.compare(0, sizeof(kPacketBegin) - 1, kPacketBegin) == 0 ||
           beginsWithUtf16Wrapper(packet, true) || beginsWithUtf16Wrapper(packet, false);
}

// Drops the fraction and clamps to 16 bits: 300.9 gives 300 and 70000 gives 65535. The negated
// test sends NaN to 0 along with zero and negative values.
uint16_t toDensity(float v) {
    if (!(v > 0)) return 0;
    return v >= 65535.0f ? 65535 : static_cast<uint16_t>(v);
}

// The blob rewritten big-endian after the resolution was set (or removed, when the image has no
// print density) or entries were pruned; false leaves it as it was.
bool rewriteExif(std::vector<uint8_t>& blob, const JpegMarkers::Density& density) {
    QNIOMemStream in;
    if (in.initialize(blob.data(), blob.size()) != QN_STS_SUCCESS || in.open() != QN_STS_SUCCESS)
        return false;
    QNIExifMetadata exif;
    try {
        if (exif.load(in) != QN_STS_SUCCESS) return false;
    } catch (const QNUtilException&) {
        return false;
    }
    // Without a print density any resolution in the blob is removed, so EXIF does not state one
    // that the image's metadata lacks.
    const bool resolutionSet = density.found
                                   ? exif.setPixelResolution(density.exifX, density.exifY,
                                                             density.exifUnit) == QN_STS_SUCCESS
                                   : exif.removePixelResolution();
    // The pruning estimate leaves out each directory's own count and link, so a saved blob may
    // still be a little over the limit: prune again by what it is over.
    bool changed = resolutionSet;
    // Signed, because the rounds below keep lowering it.
    long long limit = JpegMarkers::EXIF_CAPACITY;
    // Eight rounds bound the work. A blob still too large after them is left out by addExif.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // prune stands first so that it runs even when changed is already true.
        changed = exif.prune(limit) || changed;
        if (changed) {
            QNIODynamicMemStream out;
            if (out.initialize(4096, 1.6f) != QN_STS_SUCCESS || out.open() != QN_STS_SUCCESS ||
                exif.save(out, true) != QN_STS_SUCCESS)
                return false;
            blob.assign(out.getBuffer(), out.getBuffer() + out.getLength());
        }
        // A saved blob of 65600 bytes is 73 over the capacity of 65527, so the next round prunes
        // to 65454, or to 64 bytes less when nothing has changed so far.
        if (blob.size() <= JpegMarkers::EXIF_CAPACITY) break;
        // What the estimate leaves out is a few bytes a directory: when it removed nothing,
        // ask for that much more room at once.
        limit -= (long long)(blob.size() - JpegMarkers::EXIF_CAPACITY) + (changed ? 0 : 64);
    }
    return changed;
}

}  // namespace

JpegMarkers::Density JpegMarkers::getDensity(const QNIImage& image) {
    Density density;
    float x = 0, y = 0;
    TIFFResolutionUnit unit = QN_TIFF_RESUNIT_UNKNOWN;
    if (QNIMetadataAcc(image.getMetadata()).getPrintDensity(x, y, unit) != QN_STS_SUCCESS)
        return density;
    density.found = true;
    // JFIF gets whole numbers while EXIF keeps the floats: 300.5 becomes 300 here and stays 300.5
    // in exifX.
    density.x = toDensity(x);
    density.y = toDensity(y);
    density.jfifUnit = unit == QN_TIFF_RESUNIT_INCH         ? 1
                       : unit == QN_TIFF_RESUNIT_CENTIMETER ? 2
                                                            : 0;
    density.exifX = x;
    density.exifY = y;
    density.exifUnit = unit;
    return density;
}

// Densities are stored high byte first, so 300 becomes 1 and 44. The two closing zeros say that
// there is no thumbnail.
std::vector<uint8_t> JpegMarkers::jfifPayload(const Density& d) {
    return {'J',
            'F',
            'I',
            'F',
            0,
            1,
            1,
            d.jfifUnit,
            uint8_t(d.x >> 8),
            uint8_t(d.x),
            uint8_t(d.y >> 8),
            uint8_t(d.y),
            0,
            0};
}

QNStatus JpegMarkers::addExif(std::vector<uint8_t>& blob, const Density& density,
                              std::vector<Marker>& markers) {
    // The result is not needed: when the blob cannot be parsed its bytes stay as they were and go
    // in unchanged if they fit.
    rewriteExif(blob, density);
    if (blob.size() > EXIF_CAPACITY) return QN_STS_SUCCESS;  // does not fit one marker
    Marker marker{APP1, {}};
    marker.payload.reserve(EXIF_HEADER_SIZE + blob.size());
    marker.payload.assign(kExifHeader, kExifHeader + EXIF_HEADER_SIZE);
    marker.payload.insert(marker.payload.end(), blob.begin(), blob.end());
    markers.push_back(std::move(marker));
    return QN_STS_SUCCESS;
}

QNStatus JpegMarkers::addXmp(std::vector<uint8_t>& blob, std::vector<Marker>& markers) {
    // The XML parser reads a C string, so the blob needs a terminating zero.
    blob.push_back(0);
    std::string packet;
    {
        QNIGDALErrorHandler silence;
        // Parsing and serialising again checks that the XML is well formed and yields the text
        // that is stored. Both results belong to this block and are freed after the text is
        // copied.
        CPLXMLNode* tree = CPLParseXMLString(reinterpret_cast<const char*>(blob.data()));
        char* text = tree ? CPLSerializeXMLTree(tree) : nullptr;
        if (text != nullptr) packet = text;
        CPLFree(text);
        CPLDestroyXMLNode(tree);
    }
    // Malformed XML fails the whole collection, unlike a packet that is merely too long.
    if (packet.empty()) {
        QNUtilStatusData::pushContext(QN_STS_FAILURE, "xmp blob is not well-formed XML");
        return QN_STS_FAILURE;
    }
    if (!isWrapped(packet)) packet = kPacketHeader + packet + kPacketFooter;
    // The signature counts with its terminating zero, 29 bytes, which leaves 65503 for the packet
    // and its wrapper.
    if (sizeof(kXmpSignature) + packet.size() > XMP_MAX_PAYLOAD) return QN_STS_SUCCESS;
    Marker marker{APP1, {}};
    marker.payload.assign(kXmpSignature, kXmpSignature + sizeof(kXmpSignature));
    marker.payload.insert(marker.payload.end(), packet.begin(), packet.end());
    markers.push_back(std::move(marker));
    return QN_STS_SUCCESS;
}

// Each chunk carries 12 header bytes, its number and the chunk count, so 65519 profile bytes fill
// a segment's 65533. Number and count are single bytes, which is why a profile needing more than
// 255 chunks is left out.
void JpegMarkers::addIcc(const std::vector<uint8_t>& profile, std::vector<Marker>& markers) {
    const size_t n = profile.size();
    if (n == 0 || n > ICC_MAX_PROFILE) return;
    // Rounds up: 100000 bytes need two chunks, of 65519 and 34481.
    const size_t chunks = (n + ICC_CHUNK - 1) / ICC_CHUNK;
    for (size_t i = 0; i < chunks; ++i) {
        const size_t begin = i * ICC_CHUNK;
        const size_t end = std::min(n, begin + ICC_CHUNK);
        Marker marker{APP2, {}};
        marker.payload.reserve(sizeof(kIccHeader) + 2 + end - begin);
        marker.payload.assign(kIccHeader, kIccHeader + sizeof(kIccHeader));
        // Chunk numbers start at 1, not 0.
        marker.payload.push_back(uint8_t(i + 1));
        marker.payload.push_back(uint8_t(chunks));
        marker.payload.insert(marker.payload.end(), profile.begin() + begin, profile.begin() + end);
        markers.push_back(std::move(marker));
    }
}

// Stops at the first failing step, and markers appended before it stay in the list. The catch
// turns a failed allocation in the vectors or strings into a status.
QNStatus JpegMarkers::collect(const QNIImage& image, const Density& density,
                              std::vector<Marker>& markers) {
    try {
        std::vector<uint8_t> blob;
        bool found = false;
        QNStatus status = QNIMetadataBlobLoader::load(image, "exif", blob, found);
        if (status != QN_STS_SUCCESS) return status;
        if (found) status = addExif(blob, density, markers);
        if (status != QN_STS_SUCCESS) return status;

        blob.clear();
        status = QNIMetadataBlobLoader::load(image, "xmp", blob, found);
        if (status != QN_STS_SUCCESS) return status;
        if (found) status = addXmp(blob, markers);
        if (status != QN_STS_SUCCESS) return status;

        blob.clear();
        status = QNIMetadataBlobLoader::load(image, "iccprofile", blob, found);
        if (status != QN_STS_SUCCESS) return status;
        if (found) addIcc(blob, markers);
        return QN_STS_SUCCESS;
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
}

}  // namespace Quenlo
