#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "QNIIFD.h"
#include "QNIIFDLayout.h"
#include "QNIOByteOrder.h"
#include "QNIOStreamInf.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

using namespace QNIIFDLayout;

// the stream is charged to a budget of twice the stream's length, so a hostile file whose entries
// all point at the same large block cannot make us allocate without bound. Every directory
// offset is read at most once and nesting is capped, so pointer loops end.
//
// An entry that cannot be read (values past the end, a pointer of the wrong form, a
// sub-directory that cannot be read) is dropped and the others are kept, as a directory cut
// short keeps the records inside the stream; only running out of memory or of the budget ends
// the whole read.
struct QNIIFD::ReadContext {
    uint64_t streamLength = 0;
    uint64_t budget = 0;
    int depth = 0;
    std::vector<uint64_t> visited;
    bool budgetSpent = false;
    // Names of the tags of the directory being read.
    TagNameFunction names = tiffTagToName;
    // Where the last refusal happened, for the status context; a tag of -1 names none.
    uint64_t failOffset = 0;
    int failTag = -1;
    TagNameFunction failNames = nullptr;

    bool charge(uint64_t bytes) {
        if (bytes > budget) {
            budgetSpent = true;
            return false;
        }
        budget -= bytes;
        return true;
    }

    QNStatus fail(QNStatus status, uint64_t offset, int tag = -1) {
        failOffset = offset;
        failTag = tag;
        failNames = names;
        return status;
    }

    // Failures after which nothing more is read.
    bool fatal(QNStatus status) const { return status == QN_STS_OUT_OF_MEMORY || budgetSpent; }
};

namespace {

// Primary directory, EXIF, interoperability: two levels below the primary are all a TIFF file
// uses; the cap leaves room but stops runaway chains.
constexpr int kMaxDepth = 8;

bool readBytes(QNIOStreamInf& stream, void* buffer, uint64_t bytes) {
    auto* out = static_cast<uint8_t*>(buffer);
    while (bytes > 0) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, kChunk));
        if (stream.read(out, n) != n) {
            return false;
        }
        out += n;
        bytes -= n;
    }
    return true;
}

bool readNumber(QNIOStreamInf& stream, bool bigEndian, unsigned width, uint64_t& value) {
    return QNIOByteOrder::readUnsigned(stream, bigEndian, width, value);
}

// The stream's length; the position is kept.
bool streamLength(QNIOStreamInf& stream, uint64_t& length) {
    int64_t position = stream.tell();
    if (position < 0 || stream.seek(0, QN_IO_SEEK_DIR_END) != QN_STS_SUCCESS) {
        return false;
    }
    int64_t end = stream.tell();
    if (stream.seek(position, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS || end < 0) {
        return false;
    }
    length = static_cast<uint64_t>(end);
    return true;
}

// True when `bytes` bytes starting at `position` lie inside a stream of `length` bytes.
bool fits(uint64_t position, uint64_t bytes, uint64_t length) {
    return bytes <= length && position <= length - bytes;
}

// The absolute position of an offset counted from `base`; false when it falls before the start.
bool absolutePosition(int32_t base, uint64_t offset, uint64_t& position) {
    if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 2)) {
        return false;
    }
    int64_t p = static_cast<int64_t>(offset) + base;
    if (p < 0) {
        return false;
    }
    position = static_cast<uint64_t>(p);
    return true;
}

// Opens the thread's report for a refused read with where it happened as its context.
QNStatus report(QNStatus status, const QNIIFD::ReadContext& context) {
    if (status == QN_STS_SUCCESS) {
        return status;
    }
    char text[160];
    int n = std::snprintf(text, sizeof text, "offset %llu",
                          static_cast<unsigned long long>(context.failOffset));
    if (context.failTag >= 0 && n > 0 && static_cast<size_t>(n) < sizeof text) {
        const char* name =
            context.failNames != nullptr ? context.failNames(context.failTag) : nullptr;
        if (name != nullptr) {
            std::snprintf(text + n, sizeof text - n, ", tag %s", name);
        } else {
            std::snprintf(text + n, sizeof text - n, ", tag %d", context.failTag);
        }
    }
    return QNUtilStatusData::reportContext(status, text);
}

QNStatus makeContext(QNIOStreamInf& stream, QNIIFD::ReadContext& context) {
    if (!streamLength(stream, context.streamLength)) {
        return context.fail(QN_STS_METADATA_BAD_IFD_READ, 0);
    }
    context.budget = context.streamLength > std::numeric_limits<uint64_t>::max() / 2
                         ? std::numeric_limits<uint64_t>::max()
                         : 2 * context.streamLength;
    return QN_STS_SUCCESS;
}

// A public read: one tree's bookkeeping, and the thread's report opened on a refusal.
template <typename Read>
QNStatus readReported(QNIOStreamInf& stream, const Read& read) {
    QNIIFD::ReadContext context;
    QNStatus status = makeContext(stream, context);
    if (status == QN_STS_SUCCESS) {
        status = read(context);
    }
    return report(status, context);
}

}  // namespace

QNStatus QNIIFD::Entry::readEntryAndData(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                                         int32_t base) {
    return readReported(stream, [&](ReadContext& context) {
        return readEntryAndData(stream, bigEndian, bigTIFF, base, context);
    });
}

QNStatus QNIIFD::Entry::readEntryAndData(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                                         int32_t base, ReadContext& context) {
    const int64_t recordAt = stream.tell();
    const uint64_t where = recordAt < 0 ? 0 : static_cast<uint64_t>(recordAt);
    uint64_t tag = 0;
    uint64_t type = 0;
    uint64_t count = 0;
    if (!readNumber(stream, bigEndian, 2, tag)) {
        return context.fail(QN_STS_METADATA_BAD_IFD_READ, where);
    }
    if (!readNumber(stream, bigEndian, 2, type) ||
        !readNumber(stream, bigEndian, bigTIFF ? 8 : 4, count)) {
        return context.fail(QN_STS_METADATA_BAD_IFD_READ, where, static_cast<int>(tag));
    }
    int64_t afterCount = stream.tell();
    if (afterCount < 0) {
        return context.fail(QN_STS_METADATA_BAD_IFD_READ, where, static_cast<int>(tag));
    }
    release();
    m_subIFD.reset();
    m_tag = static_cast<uint16_t>(tag);
    m_type = static_cast<uint16_t>(type);
    m_count = 0;

    // The size of the values is checked against the stream before anything is allocated.
    unsigned size = typeBytes(m_type);
    if (size != 0 && count > context.streamLength / size) {
        return context.fail(QN_STS_METADATA_BAD_IFD_READ, where, m_tag);
    }
    uint64_t bytes = count * size;
    unsigned capacity = inlineCapacity(bigTIFF);
    if (bytes > capacity) {
        uint64_t offset = 0;
        uint64_t position = 0;
        if (!readNumber(stream, bigEndian, bigTIFF ? 8 : 4, offset) ||
            !absolutePosition(base, offset, position) ||
            !fits(position, bytes, context.streamLength) ||
            stream.seek(static_cast<int64_t>(position), QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS) {
            return context.fail(QN_STS_METADATA_BAD_IFD_READ, where, m_tag);
        }
    }
    QNStatus status = allocate(count);
    if (status != QN_STS_SUCCESS) {
        return context.fail(status, where, m_tag);
    }
    status = readData(stream, bigEndian, bigTIFF, base, context);
    if (status != QN_STS_SUCCESS) {
        return status;
    }
    if (stream.seek(afterCount + capacity, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS) {
        return context.fail(QN_STS_METADATA_BAD_IFD_READ, where, m_tag);
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIIFD::Entry::readData(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                                 int32_t base) {
    return readReported(stream, [&](ReadContext& context) {
        return readData(stream, bigEndian, bigTIFF, base, context);
    });
}

QNStatus QNIIFD::Entry::readData(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF, int32_t base,
                                 ReadContext& context) {
    uint64_t bytes = getDataBytes();
    if (bytes > 0) {
        int64_t position = stream.tell();
        const uint64_t where = position < 0 ? 0 : static_cast<uint64_t>(position);
        if (position < 0 || !fits(where, bytes, context.streamLength) || !context.charge(bytes)) {
            return context.fail(QN_STS_METADATA_BAD_IFD_READ, where, m_tag);
        }
        if (m_data == nullptr) {
            QNStatus status = allocate(m_count);
            if (status != QN_STS_SUCCESS) {
                return context.fail(status, where, m_tag);
            }
        }
        if (!readBytes(stream, m_data, bytes)) {
            return context.fail(QN_STS_METADATA_BAD_IFD_READ, where, m_tag);
        }
        if (QNIOByteOrder::needsSwap(bigEndian)) {
            QNIOByteOrder::swapUnits(m_data, bytes, swapUnit(m_type));
        }
    }
    if (isPointerTag(m_tag)) {
        return readSubIFD(stream, bigEndian, bigTIFF, base, context);
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIIFD::Entry::readSubIFD(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                                   int32_t base, ReadContext& context) {
    uint64_t offset = 0;
    if ((m_type == TYPE_LONG || m_type == TYPE_IFD) && m_count == 1) {
        offset = valueAt<uint32_t>(m_data, 0);
    } else if ((m_type == TYPE_LONG8 || m_type == TYPE_IFD8) && m_count == 1) {
        offset = valueAt<uint64_t>(m_data, 0);
    } else {
        const int64_t at = stream.tell();
        return context.fail(QN_STS_METADATA_BAD_IFD_READ, at < 0 ? 0 : static_cast<uint64_t>(at),
                            m_tag);
    }
    uint64_t position = 0;
    if (!absolutePosition(base, offset, position)) {
        return context.fail(QN_STS_METADATA_BAD_IFD_READ, offset, m_tag);
    }
    std::unique_ptr<QNIIFD> sub(new (std::nothrow) QNIIFD);
    if (!sub) {
        return context.fail(QN_STS_OUT_OF_MEMORY, position, m_tag);
    }
    const TagNameFunction outer = context.names;
    if (m_tag == TAG_EXIF_IFD) {
        context.names = exifTagToName;
    } else if (m_tag == TAG_GPS_IFD) {
        context.names = gpsTagToName;
    } else {
        context.names = interoperabilityTagToName;
    }
    QNStatus status =
        sub->readEntries(position, stream, bigEndian, bigTIFF, base, nullptr, context);
    context.names = outer;
    m_subIFD = std::move(sub);
    return status;
}

QNStatus QNIIFD::readHeader(QNIOStreamInf& stream, bool& bigEndian, bool& bigTIFF,
                            uint64_t& firstOffset) {
    ReadContext context;
    const int64_t start = stream.tell();
    context.failOffset = start < 0 ? 0 : static_cast<uint64_t>(start);
    uint8_t mark[2];
    if (stream.read(mark, 2) != 2) {
        return report(QN_STS_METADATA_BAD_IFD_READ, context);
    }
    if (mark[0] != mark[1] || (mark[0] != 'M' && mark[0] != 'I')) {
        return report(QN_STS_FAILURE, context);
    }
    bool big = mark[0] == 'M';
    uint64_t version = 0;
    if (!readNumber(stream, big, 2, version) || (version != 42 && version != 43)) {
        return report(QN_STS_METADATA_BAD_IFD_READ, context);
    }
    bool isBigTIFF = version == 43;
    if (isBigTIFF) {
        uint64_t offsetSize = 0;
        uint64_t reserved = 0;
        if (!readNumber(stream, big, 2, offsetSize) || !readNumber(stream, big, 2, reserved) ||
            offsetSize != 8 || reserved != 0) {
            return report(QN_STS_METADATA_BAD_IFD_READ, context);
        }
    }
    uint64_t offset = 0;
    if (!readNumber(stream, big, isBigTIFF ? 8 : 4, offset)) {
        return report(QN_STS_METADATA_BAD_IFD_READ, context);
    }
    bigEndian = big;
    bigTIFF = isBigTIFF;
    firstOffset = offset;
    return QN_STS_SUCCESS;
}

QNStatus QNIIFD::readEntries(uint64_t offset, QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                             int32_t base) {
    return readReported(stream, [&](ReadContext& context) {
        return readEntries(offset, stream, bigEndian, bigTIFF, base, nullptr, context);
    });
}

QNStatus QNIIFD::readEntries(uint64_t offset, QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                             int32_t base, uint64_t& nextOffset) {
    return readReported(stream, [&](ReadContext& context) {
        return readEntries(offset, stream, bigEndian, bigTIFF, base, &nextOffset, context);
    });
}

QNStatus QNIIFD::readEntries(uint64_t offset, QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                             int32_t base, uint64_t* nextOffset, ReadContext& context) {
    // A directory met a second time, or nested too deep, is a pointer loop.
    if (context.depth >= kMaxDepth || std::find(context.visited.begin(), context.visited.end(),
                                                offset) != context.visited.end()) {
        return context.fail(QN_STS_METADATA_BAD_IFD_READ, offset);
    }
    try {
        context.visited.push_back(offset);
    } catch (const std::bad_alloc&) {
        return context.fail(QN_STS_OUT_OF_MEMORY, offset);
    }
    const unsigned countWidth = bigTIFF ? 8 : 2;
    const unsigned offsetWidth = bigTIFF ? 8 : 4;
    const unsigned record = recordSize(bigTIFF);
    uint64_t count = 0;
    if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
        stream.seek(static_cast<int64_t>(offset), QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS ||
        !readNumber(stream, bigEndian, countWidth, count)) {
        return context.fail(QN_STS_METADATA_BAD_IFD_READ, offset);
    }
    if (nextOffset != nullptr) {
        *nextOffset = 0;
    }
    if (count == 0) {
        return QN_STS_SUCCESS;
    }
    // A directory cut short keeps the records inside the stream; they are charged like values.
    const uint64_t recordsAt = offset + countWidth;
    const uint64_t inside =
        recordsAt < context.streamLength ? (context.streamLength - recordsAt) / record : 0;
    const uint64_t readable = std::min(count, inside);
    if (readable == 0 || !context.charge(readable * record)) {
        return context.fail(QN_STS_METADATA_BAD_IFD_READ, offset);
    }
    ++context.depth;
    QNStatus status = QN_STS_SUCCESS;
    // Appended as read and put in tag order once: a directory out of order costs no more.
    std::vector<std::unique_ptr<Entry>> read;
    for (uint64_t i = 0; i < readable; ++i) {
        const uint64_t recordAt = recordsAt + i * record;
        if (stream.seek(static_cast<int64_t>(recordAt), QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS) {
            status = context.fail(QN_STS_METADATA_BAD_IFD_READ, recordAt);
            break;
        }
        std::unique_ptr<Entry> entry(new (std::nothrow) Entry);
        if (!entry) {
            status = context.fail(QN_STS_OUT_OF_MEMORY, recordAt);
            break;
        }
        status = entry->readEntryAndData(stream, bigEndian, bigTIFF, base, context);
        if (status == QN_STS_SUCCESS) {
            try {
                read.push_back(std::move(entry));
            } catch (const std::bad_alloc&) {
                status = context.fail(QN_STS_OUT_OF_MEMORY, recordAt);
                break;
            }
        } else if (context.fatal(status)) {
            break;
        } else {
            // One broken entry costs only itself.
            status = QN_STS_SUCCESS;
        }
    }
    --context.depth;
    // Entries read before a failure stay.
    const QNStatus placed = place(read);
    if (status == QN_STS_SUCCESS && placed != QN_STS_SUCCESS) {
        status = context.fail(placed, offset);
    }
    if (status != QN_STS_SUCCESS) {
        return status;
    }
    // The next offset follows the last record; a directory cut short has none.
    if (nextOffset != nullptr && readable == count) {
        uint64_t next = 0;
        if (stream.seek(static_cast<int64_t>(recordsAt + count * record), QN_IO_SEEK_DIR_BEG) ==
                QN_STS_SUCCESS &&
            readNumber(stream, bigEndian, offsetWidth, next)) {
            *nextOffset = next;
        }
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIIFD::readFirstIFD(QNIOStreamInf& stream) {
    bool bigEndian = false;
    bool bigTIFF = false;
    uint64_t firstOffset = 0;
    QNStatus status = readHeader(stream, bigEndian, bigTIFF, firstOffset);
    if (status != QN_STS_SUCCESS) {
        return status;
    }
    return readEntries(firstOffset, stream, bigEndian, bigTIFF, 0);
}

}  // namespace Quenlo
