/*
 * Writes TIFF directories to a stream, classic or BigTIFF, in either byte order. Values too big
 * for an entry's own field go out of line: the data pass writes them at the current stream
 * position and remembers it, and the entry pass writes that position as an offset. A directory's
 * entries are therefore final only after its data pass. For sub-directories the data pass sees to
 * this itself by writing their entries twice. Held values stay in the machine's order and are
 * swapped on the way out.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "QNIIFD.h"
#include "QNIIFDLayout.h"
#include "QNIOByteOrder.h"
#include "QNIOStreamInf.h"

namespace Quenlo {

using namespace QNIIFDLayout;

namespace {

using QNIOByteOrder::needsSwap;
using QNIOByteOrder::swapUnits;

bool writeNumber(QNIOStreamInf& stream, bool bigEndian, unsigned width, uint64_t value) {
    return QNIOByteOrder::writeUnsigned(stream, bigEndian, width, value);
}

// Cuts the buffer into pieces of at most kChunk bytes, so the 32-bit cast never sees the full
// 64-bit length. A short write counts as failure.
bool writeBytes(QNIOStreamInf& stream, const void* buffer, uint64_t bytes) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (bytes > 0) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, kChunk));
        if (stream.write(in, n) != n) {
            return false;
        }
        in += n;
        bytes -= n;
    }
    return true;
}

}  // namespace

// Out-of-line values are represented by m_dataOffset as it stands, so the offset is real only
// after writeData; an earlier call merely reserves the space. The entry is equally long either
// way, which lets a directory be rewritten in place.
QNStatus QNIIFD::Entry::writeEntry(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF) const {
    unsigned capacity = inlineCapacity(bigTIFF);
    unsigned countWidth = bigTIFF ? 8 : 4;
    if (!bigTIFF && m_count > std::numeric_limits<uint32_t>::max()) {
        return QN_STS_METADATA_BAD_IFD_WRITE;
    }
    if (!writeNumber(stream, bigEndian, 2, m_tag) || !writeNumber(stream, bigEndian, 2, m_type) ||
        !writeNumber(stream, bigEndian, countWidth, m_count)) {
        return QN_STS_METADATA_BAD_IFD_WRITE;
    }
    uint64_t bytes = getDataBytes();
    if (bytes > capacity) {
        if (!bigTIFF && m_dataOffset > std::numeric_limits<uint32_t>::max()) {
            return QN_STS_METADATA_BAD_IFD_WRITE;
        }
        return writeNumber(stream, bigEndian, capacity, m_dataOffset)
                   ? QN_STS_SUCCESS
                   : QN_STS_METADATA_BAD_IFD_WRITE;
    }
    // Inline values sit at the front of the field in both byte orders, with zeros behind them: a
    // single 16-bit 5 in a big-endian classic file becomes 00 05 00 00. The swap works on this
    // copy, not on m_data.
    uint8_t field[8] = {};
    if (bytes > 0 && m_data != nullptr) {
        std::memcpy(field, m_data, bytes);
        if (needsSwap(bigEndian)) {
            swapUnits(field, bytes, swapUnit(m_type));
        }
    }
    return stream.write(field, capacity) == capacity ? QN_STS_SUCCESS
                                                     : QN_STS_METADATA_BAD_IFD_WRITE;
}

QNStatus QNIIFD::Entry::writeData(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                                  unsigned alignment) {
    uint64_t bytes = getDataBytes();
    if (bytes <= inlineCapacity(bigTIFF)) {
        return QN_STS_SUCCESS;
    }
    if (alignment > 8 || m_data == nullptr) {
        return QN_STS_METADATA_BAD_IFD_WRITE;
    }
    int64_t position = stream.tell();
    if (position < 0) {
        return QN_STS_METADATA_BAD_IFD_WRITE;
    }
    // Taken before the first byte goes out, because writeEntry emits it as the offset. The 32-bit
    // limit of classic files is tested there, not here.
    m_dataOffset = static_cast<uint64_t>(position);
    if (!needsSwap(bigEndian) || swapUnit(m_type) < 2) {
        if (!writeBytes(stream, m_data, bytes)) {
            return QN_STS_METADATA_BAD_IFD_WRITE;
        }
    } else {
        // Swapped through a scratch block so the held values stay in the machine's order.
        constexpr uint64_t kScratch = 64 * 1024;
        std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[kScratch]);
        if (!scratch) {
            return QN_STS_OUT_OF_MEMORY;
        }
        unsigned unit = swapUnit(m_type);
        for (uint64_t done = 0; done < bytes;) {
            // The block is a multiple of 2, 4 and 8, so values of these widths are not split
            // between rounds. 150000 bytes go out as 65536, 65536 and 18928.
            uint64_t n = std::min(kScratch, bytes - done);
            std::memcpy(scratch.get(), m_data + done, n);
            swapUnits(scratch.get(), n, unit);
            if (!writeBytes(stream, scratch.get(), n)) {
                return QN_STS_METADATA_BAD_IFD_WRITE;
            }
            done += n;
        }
    }
    // Pads by the data's length, not the stream position, so the next block is aligned only if
    // this one started aligned. With alignment 4, 6 bytes get 2 zeros and 8 bytes get none.
    if (alignment > 1 && bytes % alignment != 0) {
        static const uint8_t zeros[8] = {};
        uint32_t pad = static_cast<uint32_t>(alignment - bytes % alignment);
        if (stream.write(zeros, pad) != pad) {
            return QN_STS_METADATA_BAD_IFD_WRITE;
        }
    }
    return QN_STS_SUCCESS;
}

// Stores a sub-directory's offset as the pointer entry's single value.
QNStatus QNIIFD::Entry::setPointerValue(uint64_t offset) {
    if (m_count != 1 || m_data == nullptr) {
        return QN_STS_METADATA_BAD_IFD_WRITE;
    }
    if (m_type == TYPE_LONG || m_type == TYPE_IFD) {
        if (offset > std::numeric_limits<uint32_t>::max()) {
            return QN_STS_METADATA_BAD_IFD_WRITE;
        }
        // Kept in the machine's order like the other held values; writeEntry does the swapping.
        uint32_t value = static_cast<uint32_t>(offset);
        std::memcpy(m_data, &value, sizeof value);
        return QN_STS_SUCCESS;
    }
    if (m_type == TYPE_LONG8 || m_type == TYPE_IFD8) {
        std::memcpy(m_data, &offset, sizeof offset);
        return QN_STS_SUCCESS;
    }
    return QN_STS_METADATA_BAD_IFD_WRITE;
}

QNStatus QNIIFD::writeHeader(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                             uint64_t firstOffset) {
    const char* mark = bigEndian ? "MM" : "II";
    if (stream.write(mark, 2) != 2 || !writeNumber(stream, bigEndian, 2, bigTIFF ? 43 : 42)) {
        return QN_STS_METADATA_BAD_IFD_WRITE;
    }
    if (bigTIFF) {
        if (!writeNumber(stream, bigEndian, 2, 8) || !writeNumber(stream, bigEndian, 2, 0) ||
            !writeNumber(stream, bigEndian, 8, firstOffset)) {
            return QN_STS_METADATA_BAD_IFD_WRITE;
        }
        return QN_STS_SUCCESS;
    }
    if (firstOffset > std::numeric_limits<uint32_t>::max() ||
        !writeNumber(stream, bigEndian, 4, firstOffset)) {
        return QN_STS_METADATA_BAD_IFD_WRITE;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIIFD::writeEntries(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                              uint64_t nextOffset) const {
    // Both limits are tested before anything is written: a classic directory has 16 bits for its
    // entry count and 32 for the link to the next one.
    if (!bigTIFF && (m_entries.size() > std::numeric_limits<uint16_t>::max() ||
                     nextOffset > std::numeric_limits<uint32_t>::max())) {
        return QN_STS_METADATA_BAD_IFD_WRITE;
    }
    if (!writeNumber(stream, bigEndian, bigTIFF ? 8 : 2, m_entries.size())) {
        return QN_STS_METADATA_BAD_IFD_WRITE;
    }
    for (const auto& entry : m_entries) {
        QNStatus status = entry->writeEntry(stream, bigEndian, bigTIFF);
        if (status != QN_STS_SUCCESS) {
            return status;
        }
    }
    return writeNumber(stream, bigEndian, bigTIFF ? 8 : 4, nextOffset)
               ? QN_STS_SUCCESS
               : QN_STS_METADATA_BAD_IFD_WRITE;
}

QNStatus QNIIFD::writeData(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                           unsigned alignment) {
    // The caller has to write this directory's own entries afterwards, since both loops change
    // them: this one sets data offsets, the next one pointer values.
    for (auto& entry : m_entries) {
        QNStatus status = entry->writeData(stream, bigEndian, bigTIFF, alignment);
        if (status != QN_STS_SUCCESS) {
            return status;
        }
    }
    for (auto& entry : m_entries) {
        QNIIFD* sub = entry->m_subIFD.get();
        if (sub == nullptr) {
            continue;
        }
        // In a classic directory an 8-byte pointer would stand out of line, already written
        // with its old value, so the offset could never reach the file.
        if (!bigTIFF && (entry->m_type == TYPE_LONG8 || entry->m_type == TYPE_IFD8)) {
            return QN_STS_METADATA_BAD_IFD_WRITE;
        }
        int64_t subOffset = stream.tell();
        if (subOffset < 0) {
            return QN_STS_METADATA_BAD_IFD_WRITE;
        }
        QNStatus status = entry->setPointerValue(static_cast<uint64_t>(subOffset));
        if (status == QN_STS_SUCCESS) {
            // This first pass only reserves room, as the offsets are not known yet. Ten classic
            // entries take 2 + 10 * 12 + 4 = 126 bytes, so the data starts at subOffset + 126. The
            // data pass then fills in the offsets, deeper sub-directories included.
            status = sub->writeEntries(stream, bigEndian, bigTIFF, 0);
        }
        if (status == QN_STS_SUCCESS) {
            status = sub->writeData(stream, bigEndian, bigTIFF, alignment);
        }
        if (status != QN_STS_SUCCESS) {
            return status;
        }
        // The end must be kept before going back: the rewrite leaves the stream just behind the
        // entries, where the next sub-directory would overwrite this one's data.
        int64_t end = stream.tell();
        if (end < 0 || stream.seek(subOffset, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS) {
            return QN_STS_METADATA_BAD_IFD_WRITE;
        }
        // The same entries with their real offsets, covering the first pass byte for byte. The
        // next offset stays 0, so a sub-directory ends its own chain.
        status = sub->writeEntries(stream, bigEndian, bigTIFF, 0);
        if (status != QN_STS_SUCCESS) {
            return status;
        }
        if (stream.seek(end, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS) {
            return QN_STS_METADATA_BAD_IFD_WRITE;
        }
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
