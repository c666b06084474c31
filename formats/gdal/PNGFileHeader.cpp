#include "PNGFileHeader.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "PNGLibraryErrors.h"
#include "QNFileSpec.h"
#include "QNFileUtils.h"
#include "QNIFormatStatus.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr uint32_t kMaxChunkLength = 0x7fffffff;
constexpr size_t kPiece = 64 * 1024;

uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Where the zlib stream of an iCCP, zTXt or iTXt chunk starts in its first bytes; -1 when the
// chunk holds none (uncompressed iTXt) or its fields do not fit the bytes (libpng decides).
long compressedStart(const char* type, const uint8_t* data, size_t size) {
    if (size == 0) return -1;
    const auto* keyEnd = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    if (!keyEnd) return -1;
    size_t at = size_t(keyEnd - data) + 1;
    if (std::memcmp(type, "iTXt", 4) != 0) return at + 1 <= size ? long(at + 1) : -1;
    if (at + 2 > size || data[at] == 0) return -1;
    at += 2;                                   // compression flag and method
    for (int field = 0; field < 2; ++field) {  // language tag and translated keyword
        const auto* end = static_cast<const uint8_t*>(std::memchr(data + at, 0, size - at));
        if (!end) return -1;
        at = size_t(end - data) + 1;
    }
    return long(at);
}

// Whether the zlib stream of `length` bytes at the file's position inflates past the cap.
bool inflatesPastCap(FILE* file, uint32_t length) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    std::vector<uint8_t> in(kPiece), out(kPiece);
    uint64_t inflated = 0;
    int result = Z_OK;
    while (length > 0 && result == Z_OK) {
        const size_t want = std::min<size_t>(length, kPiece);
        const size_t got = std::fread(in.data(), 1, want, file);
        if (got == 0) break;
        length -= uint32_t(got);
        z.next_in = in.data();
        z.avail_in = uInt(got);
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            result = inflate(&z, Z_NO_FLUSH);
            inflated += out.size() - z.avail_out;
        } while (result == Z_OK && z.avail_out == 0 && inflated <= PNGFileHeader::kMaxTextBytes);
        if (inflated > PNGFileHeader::kMaxTextBytes) break;
    }
    inflateEnd(&z);
    return inflated > PNGFileHeader::kMaxTextBytes;
}

bool isCompressedText(const char* type) {
    return std::memcmp(type, "iCCP", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 ||
           std::memcmp(type, "iTXt", 4) == 0;
}

// The chunk type as text; a byte outside letters (a damaged type) shows as '?'.
struct ChunkName {
    explicit ChunkName(const char* type) {
        for (int i = 0; i < 4; ++i) {
            const char c = type[i];
            text[i] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? c : '?';
        }
    }
    char text[5] = {};
};

// QN_STS_CANNOT_OPEN_FILE, with the chunk, its offset and length and what is wrong with it as
// the context, for a chunk libpng would allocate on trust; success when the chunks read so far
// are sound. Stops at IEND or at the end of the file.
QNStatus checkChunkList(FILE* file, long fileSize) {
    uint8_t head[8];
    if (std::fread(head, 1, 8, file) != 8 || std::memcmp(head, kSignature, 8) != 0)
        return QN_STS_SUCCESS;
    long at = 8;
    while (std::fread(head, 1, 8, file) == 8) {
        const long chunkAt = at;
        at += 8;
        const uint32_t length = bigEndian32(head);
        const char* type = reinterpret_cast<const char*>(head + 4);
        const ChunkName name(type);
        const int64_t left = int64_t(fileSize) - at;
        const bool pastEnd = int64_t(length) + 4 > left;
        // Image data is streamed, not allocated: a cut one fails where its rows are read.
        if (pastEnd && std::memcmp(type, "IDAT", 4) == 0) return QN_STS_SUCCESS;
        if (length > kMaxChunkLength) {
            return QNUtilStatusData::refuse(
                QN_STS_CANNOT_OPEN_FILE, "PNG chunk %s at offset %ld: length %u, at most %u",
                name.text, chunkAt, unsigned(length), unsigned(kMaxChunkLength));
        }
        if (pastEnd) {
            return QNUtilStatusData::refuse(
                QN_STS_CANNOT_OPEN_FILE,
                "PNG chunk %s at offset %ld: length %u and its CRC pass the end of the file, %lld "
                "bytes on",
                name.text, chunkAt, unsigned(length),
                static_cast<long long>(std::max<int64_t>(left, 0)));
        }
        if (std::memcmp(type, "IEND", 4) == 0) return QN_STS_SUCCESS;
        if (isCompressedText(type)) {
            if (length > PNGFileHeader::kMaxTextBytes) {
                return QNUtilStatusData::refuse(
                    QN_STS_CANNOT_OPEN_FILE, "PNG chunk %s at offset %ld: length %u, at most %llu",
                    name.text, chunkAt, unsigned(length),
                    static_cast<unsigned long long>(PNGFileHeader::kMaxTextBytes));
            }
            std::vector<uint8_t> fields(std::min<size_t>(length, kPiece));
            if (std::fread(fields.data(), 1, fields.size(), file) != fields.size())
                return QN_STS_SUCCESS;
            const long start = compressedStart(type, fields.data(), fields.size());
            if (start >= 0 && std::fseek(file, at + start, SEEK_SET) == 0 &&
                inflatesPastCap(file, length - uint32_t(start))) {
                return QNUtilStatusData::refuse(
                    QN_STS_CANNOT_OPEN_FILE,
                    "PNG chunk %s at offset %ld: length %u inflates past %llu bytes", name.text,
                    chunkAt, unsigned(length),
                    static_cast<unsigned long long>(PNGFileHeader::kMaxTextBytes));
            }
        }
        at += long(length) + 4;  // data and CRC
        if (std::fseek(file, at, SEEK_SET) != 0) return QN_STS_SUCCESS;
    }
    return QN_STS_SUCCESS;
}

// The header fields, read under the record's jump buffer; the step holds no object with a
// destructor while libpng may jump back out of it.
bool readInfo(FILE* file, PNGFileHeader& header) {
    PNGLibraryErrors errors;
    png_structp png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, &errors, PNGLibraryErrors::onError, PNGLibraryErrors::onWarning);
    if (!png) return false;
    png_infop info = nullptr;
    const bool read = PNGLibraryErrors::execute(png, [&] {
        info = png_create_info_struct(png);
        if (!info) png_error(png, "out of memory");
        png_init_io(png, file);
        png_read_info(png, info);
        header.bitDepth = png_get_bit_depth(png, info);
        header.width = png_get_image_width(png, info);
        header.height = png_get_image_height(png, info);
        header.rawBytes = uint64_t(header.height) * (1 + uint64_t(png_get_rowbytes(png, info)));
        header.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
        png_uint_32 x = 0, y = 0;
        int unit = 0;
        header.hasDensity = png_get_pHYs(png, info, &x, &y, &unit) != 0;
        header.densityX = x;
        header.densityY = y;
        header.densityUnit = unit;
    });
    png_destroy_read_struct(&png, &info, nullptr);
    return read;
}

// The bytes of the IDAT chunks that lie within the file, up to IEND.
uint64_t countImageData(FILE* file, long fileSize) {
    uint8_t head[8];
    if (std::fseek(file, 8, SEEK_SET) != 0) return 0;
    int64_t at = 8;
    uint64_t total = 0;
    while (std::fread(head, 1, 8, file) == 8) {
        at += 8;
        const uint32_t length = bigEndian32(head);
        const char* type = reinterpret_cast<const char*>(head + 4);
        if (std::memcmp(type, "IEND", 4) == 0) break;
        if (std::memcmp(type, "IDAT", 4) == 0) {
            total += uint64_t(std::clamp<int64_t>(int64_t(fileSize) - at, 0, int64_t(length)));
        }
        at += int64_t(length) + 4;
        if (at >= fileSize || std::fseek(file, long(at), SEEK_SET) != 0) break;
    }
    return total;
}

}  // namespace

QNStatus PNGFileHeader::checkChunks(const QNFileSpec& file) {
    FILE* f = QNFileUtils::open(file, "rb");
    if (!f) return QN_STS_SUCCESS;
    QNStatus status = QN_STS_SUCCESS;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        if (size >= 0 && std::fseek(f, 0, SEEK_SET) == 0) status = checkChunkList(f, size);
    }
    std::fclose(f);
    // The refusal names the chunk; the file is the text's value.
    if (status != QN_STS_SUCCESS) QNUtilStatusData::pushFileSpec(file);
    return status;
}

bool PNGFileHeader::read(const QNFileSpec& file) {
    FILE* f = QNFileUtils::open(file, "rb");
    if (!f) return false;
    bool read = readInfo(f, *this);
    if (read && std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        imageDataBytes = size > 0 ? countImageData(f, size) : 0;
    }
    std::fclose(f);
    return read;
}

}  // namespace Quenlo
