/*
 * Helpers for telling JPEG 2000 inputs apart and for pulling box contents into memory. readUuidBox
 * walks the boxes of a file and passes the first one with the wanted id to readBoxBytes, which
 * collects the rest of the content through a temporary stream. Failed box reads go through
 * boxFault, which reports the box's type as text.
 */
#include "J2KUtils.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "J2KStatus.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamUtils.h"
#include "QNUtilGuard.h"
#include "QNUtilStatusData.h"

namespace Quenlo {
namespace {

constexpr unsigned char kJP2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                             0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
constexpr unsigned char kCodestreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};

// Gives the stream's own error if it has one; the fallback covers a short read or write that set
// none, so a failure is not returned as success.
QNStatus lastErrorOr(QNIOStreamInf& stream, QNStatus fallback) {
    const QNStatus status = stream.getLastError();
    return status != QN_STS_SUCCESS ? status : fallback;
}

}  // namespace

const unsigned char J2KUtils::qni_uuid[16] = {0xa3, 0x59, 0x96, 0x99, 0x18, 0x15, 0xec, 0x4f,
                                              0x82, 0x7e, 0x94, 0x56, 0x00, 0xe7, 0x19, 0xb7};

// Unpacks the type from its highest byte down: 0x75756964 becomes "uuid".
QNStatus J2KUtils::boxFault(uint32_t boxType) {
    char name[5] = {char(boxType >> 24), char(boxType >> 16), char(boxType >> 8), char(boxType), 0};
    for (int i = 0; i < 4; ++i) {
        // Catches bytes from 0x80 up whether char is signed or not: they are negative and below
        // 0x20, or else above 0x7e.
        if (name[i] < 0x20 || name[i] > 0x7e) name[i] = '?';
    }
    return QNUtilStatusData::reportContext(QN_STS_J2K_ERROR_READING_METADATA, name);
}

// Looks at the next bytes from the current position and steps back after each full read, so a
// recognized stream is left where it was. An unknown or very short input is no error: it returns
// success with J2K_NOT_JPEG2000.
QNStatus J2KUtils::determineFileType(QNIOStreamInf& stream, J2KFileFormat& type) {
    type = J2K_NOT_JPEG2000;
    unsigned char head[12];
    uint32_t n = stream.read(head, 12);
    if (n == 12) {
        const QNStatus status = stream.seek(-12, QN_IO_SEEK_DIR_CUR);
        if (status != QN_STS_SUCCESS) return status;
        if (std::memcmp(head, kJP2Signature, 12) == 0) {
            type = J2K_JP2_FAMILY;
            return QN_STS_SUCCESS;
        }
    } else {
        const QNStatus status = stream.getLastError();
        // QN_STS_FAILURE is let through because a stream shorter than 12 bytes may still begin
        // with the 4 bytes tested below.
        if (status != QN_STS_SUCCESS && status != QN_STS_FAILURE) return status;
        // Short files are looked at from their start again.
        if (stream.seek(-int64_t(n), QN_IO_SEEK_DIR_CUR) != QN_STS_SUCCESS) return QN_STS_FAILURE;
    }
    n = stream.read(head, 4);
    if (n == 4) {
        const QNStatus status = stream.seek(-4, QN_IO_SEEK_DIR_CUR);
        if (status != QN_STS_SUCCESS) return status;
        if (std::memcmp(head, kCodestreamStart, 4) == 0) type = J2K_RAW_CODESTREAM;
        return QN_STS_SUCCESS;
    }
    const QNStatus status = stream.getLastError();
    if (status != QN_STS_SUCCESS && status != QN_STS_FAILURE) return status;
    return QN_STS_SUCCESS;
}

// The largest height and largest width are found separately and may come from different
// components. Components of 100 by 80 and 50 by 40 give 8000; no components give 0. The 64-bit
// product avoids overflow of int.
int64_t J2KUtils::get_bpp_dims(const J2KKit::J2KCodestreamParams& siz) {
    int64_t rows = 0, cols = 0;
    for (const J2KKit::J2KComponent& c : siz.components) {
        rows = std::max<int64_t>(rows, c.height);
        cols = std::max<int64_t>(cols, c.width);
    }
    return rows * cols;
}

// Reads from the box's current position to its end. On success the caller owns bytes and frees it
// with delete[], and the box is still open; on failure bytes is null and length 0.
QNStatus J2KUtils::readBoxBytes(J2KKit::J2KInputBox& box, unsigned char*& bytes,
                                unsigned int& length) {
    bytes = nullptr;
    length = 0;
    const QNIOStreamPtr temp(QNIOStreamUtils::openTempStream());
    if (!temp) return QN_STS_OUT_OF_MEMORY;
    unsigned char block[1024];
    for (;;) {
        const int n = box.read(block, int(sizeof block));
        if (n == 0) break;
        if (n < 0) {
            // The type is fetched while the box is still open, since boxFault needs it after the
            // close.
            const uint32_t type = box.get_box_type();
            box.close();
            return boxFault(type);
        }
        if (temp->write(block, uint32_t(n)) != uint32_t(n))
            return lastErrorOr(*temp, QN_STS_FAILURE);
    }
    const int64_t size = temp->tell();
    // An empty box still gets a small array, so a non-null pointer with length 0 means empty
    // content, not failure.
    unsigned char* out = new (std::nothrow) unsigned char[size > 0 ? size_t(size) : 8];
    if (out == nullptr) return QN_STS_OUT_OF_MEMORY;
    if (temp->seek(0, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS ||
        (size > 0 && temp->read(out, uint32_t(size)) != uint32_t(size))) {
        const QNStatus status = lastErrorOr(*temp, QN_STS_FAILURE);
        delete[] out;
        return status;
    }
    bytes = out;
    length = unsigned(size);
    return QN_STS_SUCCESS;
}

QNStatus J2KUtils::readBoxBytes(J2KKit::J2KInputBox& box, std::vector<unsigned char>& bytes) {
    unsigned char* content = nullptr;
    unsigned int length = 0;
    const QNStatus status = readBoxBytes(box, content, length);
    if (status != QN_STS_SUCCESS) return status;
    // The copy can throw, so it runs under qnUtilGuarded and its status is held until content has
    // been freed. The guard's last argument is the fallback status.
    const QNStatus result = qnUtilGuarded(
        [&] {
            bytes.assign(content, content + length);
            return QN_STS_SUCCESS;
        },
        QN_STS_J2K_INTERNAL_ERROR);
    delete[] content;
    return result;
}

// The returned bytes start after the 16-byte id and belong to the caller. Only the first match is
// used. A missing source or one whose first box cannot be opened counts as not found.
QNStatus J2KUtils::readUuidBox(J2KKit::J2KByteSource* family, int64_t familyLength,
                               const unsigned char* uuid, unsigned char*& bytes,
                               unsigned int& length) {
    bytes = nullptr;
    length = 0;
    J2KKit::J2KInputBox box;
    if (family == nullptr || !box.open(family, 0, familyLength)) return QN_STS_J2K_UUID_NOT_FOUND;
    do {
        // In a do loop, continue jumps to the condition, so open_next still runs and the walk
        // moves on to the next box.
        if (box.get_box_type() != J2KKit::boxType("uuid")) continue;
        unsigned char id[16];
        int got = 0;
        // A read may return fewer bytes than asked for, so the id is built up in pieces. A box
        // that ends before 16 bytes stops the whole search with a fault instead of being skipped.
        while (got < 16) {
            const int n = box.read(id + got, 16 - got);
            if (n <= 0) {
                box.close();
                return boxFault(J2KKit::boxType("uuid"));
            }
            got += n;
        }
        if (std::memcmp(id, uuid, 16) != 0) continue;
        const QNStatus status = readBoxBytes(box, bytes, length);
        box.close();
        return status;
    } while (box.open_next());
    return QN_STS_J2K_UUID_NOT_FOUND;
}

}  // namespace Quenlo
