#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "QG3FormatTypes.h"
#include "QG3ImageInfo.h"
#include "QG3MetadataDesc.h"
#include "QG3SubblockData.h"
#include "QG3Version.h"
#include "QNIOStreamInf.h"
#include "QNStatus.h"

namespace Quenlo {
class QNIImageStage;
class QNLock;
}  // namespace Quenlo

// Writes small lossless QG4 files for tests from the library's own packets, plane writers and
// subblock coder over a plain forward integer 5/3 transform.
namespace QG4Test {

using namespace Quenlo;

// Samples of one image, band-sequential, row-major.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bands = 1;
    QG3DataType type = QG3_DATATYPE_UINT8;
    QG3ColorSpace colorSpace = QG3_COLORSPACE_GRAYSCALE;
    int32_t minimum = 0;
    int32_t maximum = 255;
    std::vector<std::vector<int32_t>> samples;
};

struct Options {
    QG3PlanesetOrder order = QG3_PLANESET_ORDER_PIPE;
    QG3PlanesetStyle style = QG3_PLANESET_STYLE_DATA_FIRST;
    uint16_t subblockSize = 16;
    // -1: as many as the size allows.
    int levels = 2;
    bool mseStored = false;
    // Borrowed; its key provider must be registered while the file is written.
    QNLock* lock = nullptr;
    // Above 0: low-pass values are clipped to ±clip before the next level and the rest goes to
    // the overflow bands.
    int32_t overflowClip = 0;
    // A version-1.0 contents packet, written through a database.
    bool contents = false;
    uint32_t overviewImage = 0xFFFFFFFFu;
    // Planeset minor version 0: 32-bit codes and, data-first, a 32-bit code-section position
    // counted from the packet header.
    bool planesetMinor0 = false;
    uint32_t imageNumber = 0;
    QG3Version version = QG3Version::getQG4Version();
    // Skips the file's version block (for appending further images by hand).
    bool writeVersion = true;
    // A support rectangle (x1 < x0: none) and scale for the header: the image as part of a
    // larger virtual one. Coefficients outside it are not coded.
    QNIGeomRect<int, true> support{0, 0, -1, -1};
    int8_t supportScale = 0;
    // Metadata packets written after the header, in this order.
    std::vector<std::pair<QG3MetadataDesc, std::vector<uint8_t>>> metadata;
};

using SubblockKey = std::pair<uint8_t, uint32_t>;

// What was written: the image info, the coefficients of every subband (per band, row-major,
// subband width × height) and the planes of every subblock with data, before any lock.
struct Written {
    std::unique_ptr<QG3ImageInfo> info;
    std::vector<std::vector<std::vector<int32_t>>> coefficients;  // [subband][band][i]
    std::map<SubblockKey, std::unique_ptr<QG3SubblockData>> planes;
    uint64_t planeRecords = 0;
    uint32_t subblocksWithData = 0;
};

// Forward transform of one axis as the format's analysis defines it; a one-sample axis passes
// through. low gets ⌈n/2⌉ values, high ⌊n/2⌋.
void analyse(const int32_t* x, size_t n, size_t stride, int32_t* low, int32_t* high);

QNStatus write(const Image& image, const Options& options, QNIOStreamInf& out,
               Written* written = nullptr);

// Packets of an image whose info and planes are in `written`.
QNStatus writePackets(const Options& options, QNIOStreamInf& out, Written& written);

// A large file without the cost of a transform: every subblock of every subband but the
// overflow bands gets 6 to 10 random planes of 8 to 127 bytes.
QNStatus writeSynthetic(uint32_t width, uint32_t height, uint16_t bands, const Options& options,
                        QNIOStreamInf& out, Written* written = nullptr, uint32_t seed = 1);

// The whole image of any stage at full size (integer samples of up to 32 bits; other types
// give QN_STS_QG3_BAD_ARGUMENT).
QNStatus readStage(QNIImageStage& stage, Image& image);

// A deterministic test image: smooth ramps with a little noise, one pattern per band.
Image makeImage(uint32_t width, uint32_t height, uint16_t bands, uint32_t seed = 1,
                QG3DataType type = QG3_DATATYPE_UINT8);

}  // namespace QG4Test
