#include "QNIIFD.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "QNIOStreamInf.h"
#include "QNUtilException.h"

namespace Quenlo {

// State shared by the reads of one directory tree. Every entry record and value byte taken from
// the stream is charged to a budget of twice the stream's length, so a hostile file whose entries
// all point at the same large block cannot make us allocate without bound. Every directory
// offset is read at most once and nesting is capped, so pointer loops end.
struct QNIIFD::ReadContext {
    uint64_t streamLength = 0;
    uint64_t budget = 0;
    int depth = 0;
    std::vector<uint64_t> visited;

    bool charge(uint64_t bytes) {
        if (bytes > budget) {
            return false;
        }
        budget -= bytes;
        return true;
    }
};

namespace {

// Primary directory, EXIF, interoperability: two levels below the primary are all a TIFF file
// uses; the cap leaves room but stops runaway chains.
constexpr int kMaxDepth = 8;
constexpr uint32_t kChunk = 1u << 20;

constexpr bool kHostBigEndian = std::endian::native == std::endian::big;

unsigned inlineCapacity(bool bigTIFF) { return bigTIFF ? 8 : 4; }
unsigned recordSize(bool bigTIFF) { return bigTIFF ? 20 : 12; }

// Unit whose bytes are reversed between byte orders.
unsigned swapUnit(unsigned type) {
    switch (type) {
        case QNIIFD::TYPE_SHORT:
        case QNIIFD::TYPE_SSHORT:
            return 2;
        case QNIIFD::TYPE_LONG:
        case QNIIFD::TYPE_SLONG:
        case QNIIFD::TYPE_RATIONAL:
        case QNIIFD::TYPE_SRATIONAL:
        case QNIIFD::TYPE_FLOAT:
        case QNIIFD::TYPE_IFD:
            return 4;
        case QNIIFD::TYPE_DOUBLE:
        case QNIIFD::TYPE_LONG8:
        case QNIIFD::TYPE_SLONG8:
        case QNIIFD::TYPE_IFD8:
            return 8;
        default:
            return 1;
    }
}

void swapUnits(uint8_t* data, uint64_t bytes, unsigned unit) {
    if (unit < 2) {
        return;
    }
    for (uint64_t i = 0; i + unit <= bytes; i += unit) {
        std::reverse(data + i, data + i + unit);
    }
}

bool needsSwap(bool bigEndian) { return bigEndian != kHostBigEndian; }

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

// Reads an unsigned number of `width` bytes in the file's byte order.
bool readNumber(QNIOStreamInf& stream, bool bigEndian, unsigned width, uint64_t& value) {
    uint8_t bytes[8];
    if (stream.read(bytes, width) != width) {
        return false;
    }
    value = 0;
    for (unsigned i = 0; i < width; ++i) {
        unsigned shift = 8 * (bigEndian ? width - 1 - i : i);
        value |= static_cast<uint64_t>(bytes[i]) << shift;
    }
    return true;
}

bool writeNumber(QNIOStreamInf& stream, bool bigEndian, unsigned width, uint64_t value) {
    uint8_t bytes[8];
    for (unsigned i = 0; i < width; ++i) {
        unsigned shift = 8 * (bigEndian ? width - 1 - i : i);
        bytes[i] = static_cast<uint8_t>(value >> shift);
    }
    return stream.write(bytes, width) == width;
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

QNStatus makeContext(QNIOStreamInf& stream, QNIIFD::ReadContext& context) {
    if (!streamLength(stream, context.streamLength)) {
        return QN_STS_METADATA_BAD_IFD_READ;
    }
    context.budget = context.streamLength > std::numeric_limits<uint64_t>::max() / 2
                         ? std::numeric_limits<uint64_t>::max()
                         : 2 * context.streamLength;
    return QN_STS_SUCCESS;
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

template <typename T>
T valueAt(const uint8_t* data, uint64_t index) {
    T value;
    std::memcpy(&value, data + index * sizeof(T), sizeof(T));
    return value;
}

bool isPointerTag(unsigned tag) {
    return tag == QNIIFD::TAG_EXIF_IFD || tag == QNIIFD::TAG_GPS_IFD ||
           tag == QNIIFD::TAG_INTEROPERABILITY_IFD;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Entry

QNIIFD::Entry::Entry() = default;

QNIIFD::Entry::Entry(uint16_t tag, uint16_t type, uint64_t count, const void* data)
    : tag_(tag), type_(type) {
    if (allocate(count) != QN_STS_SUCCESS) {
        throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    }
    if (data != nullptr && data_ != nullptr) {
        std::memcpy(data_, data, getDataBytes());
    }
}

QNIIFD::Entry::~Entry() { release(); }

void QNIIFD::Entry::release() {
    std::free(data_);
    data_ = nullptr;
}

// Sizes the block for `count` values plus one zero byte; count and block always agree after it.
QNStatus QNIIFD::Entry::allocate(uint64_t count) {
    release();
    count_ = 0;
    unsigned size = typeBytes(type_);
    if (count == 0 || size == 0) {
        count_ = count;
        return QN_STS_SUCCESS;
    }
    if (count > (std::numeric_limits<size_t>::max() - 1) / size) {
        return QN_STS_OUT_OF_MEMORY;
    }
    data_ = static_cast<uint8_t*>(std::calloc(count * size + 1, 1));
    if (data_ == nullptr) {
        return QN_STS_OUT_OF_MEMORY;
    }
    count_ = count;
    return QN_STS_SUCCESS;
}

QNStatus QNIIFD::Entry::init(const Entry& other) {
    if (&other == this) {
        return QN_STS_SUCCESS;
    }
    tag_ = other.tag_;
    type_ = other.type_;
    dataOffset_ = 0;
    QNStatus status = allocate(other.count_);
    if (status != QN_STS_SUCCESS) {
        return status;
    }
    if (data_ != nullptr && other.data_ != nullptr) {
        std::memcpy(data_, other.data_, getDataBytes());
    }
    subIFD_.reset();
    if (other.subIFD_) {
        std::unique_ptr<QNIIFD> copy(new (std::nothrow) QNIIFD);
        if (!copy) {
            return QN_STS_OUT_OF_MEMORY;
        }
        status = copy->init(*other.subIFD_);
        if (status != QN_STS_SUCCESS) {
            return status;
        }
        subIFD_ = std::move(copy);
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIIFD::Entry::grow(uint64_t n) {
    unsigned size = typeBytes(type_);
    if (size == 0) {
        return QN_STS_SUCCESS;
    }
    if (n == 0) {
        release();
        return QN_STS_SUCCESS;
    }
    if (n > (std::numeric_limits<size_t>::max() - 1) / size) {
        return QN_STS_OUT_OF_MEMORY;
    }
    uint64_t oldBytes = data_ != nullptr ? getDataBytes() : 0;
    uint64_t newBytes = n * size;
    auto* block = static_cast<uint8_t*>(std::realloc(data_, newBytes + 1));
    if (block == nullptr) {
        return QN_STS_OUT_OF_MEMORY;
    }
    if (newBytes > oldBytes) {
        std::memset(block + oldBytes, 0, newBytes - oldBytes);
    }
    block[newBytes] = 0;
    data_ = block;
    return QN_STS_SUCCESS;
}

void QNIIFD::Entry::setSubIFD(QNIIFD* ifd) { subIFD_.reset(ifd); }

uint64_t QNIIFD::Entry::getDataBytes() const {
    unsigned size = typeBytes(type_);
    if (size != 0 && count_ > std::numeric_limits<uint64_t>::max() / size) {
        return std::numeric_limits<uint64_t>::max();
    }
    return count_ * size;
}

uint64_t QNIIFD::Entry::getSize(bool bigTIFF) const {
    uint64_t bytes = getDataBytes();
    uint64_t size = recordSize(bigTIFF);
    return bytes > inlineCapacity(bigTIFF) ? size + bytes : size;
}

double QNIIFD::Entry::getValueAsDouble(uint64_t i) const {
    if (i >= count_ || data_ == nullptr) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    switch (type_) {
        case TYPE_BYTE:
            return valueAt<uint8_t>(data_, i);
        case TYPE_SHORT:
            return valueAt<uint16_t>(data_, i);
        case TYPE_LONG:
        case TYPE_IFD:
            return valueAt<uint32_t>(data_, i);
        case TYPE_LONG8:
        case TYPE_IFD8:
            return static_cast<double>(valueAt<uint64_t>(data_, i));
        case TYPE_SBYTE:
            return valueAt<int8_t>(data_, i);
        case TYPE_SSHORT:
            return valueAt<int16_t>(data_, i);
        case TYPE_SLONG:
            return valueAt<int32_t>(data_, i);
        case TYPE_SLONG8:
            return static_cast<double>(valueAt<int64_t>(data_, i));
        case TYPE_RATIONAL:
            return static_cast<double>(valueAt<uint32_t>(data_, 2 * i)) /
                   valueAt<uint32_t>(data_, 2 * i + 1);
        case TYPE_SRATIONAL:
            return static_cast<double>(valueAt<int32_t>(data_, 2 * i)) /
                   valueAt<int32_t>(data_, 2 * i + 1);
        case TYPE_FLOAT:
            return valueAt<float>(data_, i);
        case TYPE_DOUBLE:
            return valueAt<double>(data_, i);
        default:
            return std::numeric_limits<double>::quiet_NaN();
    }
}

QNStatus QNIIFD::Entry::readEntryAndData(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                                         int32_t base) {
    ReadContext context;
    QNStatus status = makeContext(stream, context);
    if (status != QN_STS_SUCCESS) {
        return status;
    }
    return readEntryAndData(stream, bigEndian, bigTIFF, base, context);
}

QNStatus QNIIFD::Entry::readEntryAndData(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                                         int32_t base, ReadContext& context) {
    uint64_t tag = 0;
    uint64_t type = 0;
    uint64_t count = 0;
    if (!readNumber(stream, bigEndian, 2, tag) || !readNumber(stream, bigEndian, 2, type) ||
        !readNumber(stream, bigEndian, bigTIFF ? 8 : 4, count)) {
        return QN_STS_METADATA_BAD_IFD_READ;
    }
    int64_t afterCount = stream.tell();
    if (afterCount < 0) {
        return QN_STS_METADATA_BAD_IFD_READ;
    }
    release();
    subIFD_.reset();
    tag_ = static_cast<uint16_t>(tag);
    type_ = static_cast<uint16_t>(type);
    count_ = 0;

    // The size of the values is checked against the stream before anything is allocated.
    unsigned size = typeBytes(type_);
    if (size != 0 && count > context.streamLength / size) {
        return QN_STS_METADATA_BAD_IFD_READ;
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
            return QN_STS_METADATA_BAD_IFD_READ;
        }
    }
    QNStatus status = allocate(count);
    if (status != QN_STS_SUCCESS) {
        return status;
    }
    status = readData(stream, bigEndian, bigTIFF, base, context);
    if (status != QN_STS_SUCCESS) {
        return status;
    }
    if (stream.seek(afterCount + capacity, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS) {
        return QN_STS_METADATA_BAD_IFD_READ;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIIFD::Entry::readData(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                                 int32_t base) {
    ReadContext context;
    QNStatus status = makeContext(stream, context);
    if (status != QN_STS_SUCCESS) {
        return status;
    }
    return readData(stream, bigEndian, bigTIFF, base, context);
}

QNStatus QNIIFD::Entry::readData(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF, int32_t base,
                                 ReadContext& context) {
    uint64_t bytes = getDataBytes();
    if (bytes > 0) {
        int64_t position = stream.tell();
        if (position < 0 || !fits(static_cast<uint64_t>(position), bytes, context.streamLength) ||
            !context.charge(bytes)) {
            return QN_STS_METADATA_BAD_IFD_READ;
        }
        if (data_ == nullptr) {
            QNStatus status = allocate(count_);
            if (status != QN_STS_SUCCESS) {
                return status;
            }
        }
        if (!readBytes(stream, data_, bytes)) {
            return QN_STS_METADATA_BAD_IFD_READ;
        }
        if (needsSwap(bigEndian)) {
            swapUnits(data_, bytes, swapUnit(type_));
        }
    }
    if (isPointerTag(tag_)) {
        return readSubIFD(stream, bigEndian, bigTIFF, base, context);
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIIFD::Entry::readSubIFD(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                                   int32_t base, ReadContext& context) {
    uint64_t offset = 0;
    if ((type_ == TYPE_LONG || type_ == TYPE_IFD) && count_ == 1) {
        offset = valueAt<uint32_t>(data_, 0);
    } else if ((type_ == TYPE_LONG8 || type_ == TYPE_IFD8) && count_ == 1) {
        offset = valueAt<uint64_t>(data_, 0);
    } else {
        return QN_STS_METADATA_BAD_IFD_READ;
    }
    uint64_t position = 0;
    if (!absolutePosition(base, offset, position)) {
        return QN_STS_METADATA_BAD_IFD_READ;
    }
    std::unique_ptr<QNIIFD> sub(new (std::nothrow) QNIIFD);
    if (!sub) {
        return QN_STS_OUT_OF_MEMORY;
    }
    QNStatus status =
        sub->readEntries(position, stream, bigEndian, bigTIFF, base, nullptr, context);
    subIFD_ = std::move(sub);
    return status;
}

QNStatus QNIIFD::Entry::writeEntry(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF) const {
    unsigned capacity = inlineCapacity(bigTIFF);
    unsigned countWidth = bigTIFF ? 8 : 4;
    if (!bigTIFF && count_ > std::numeric_limits<uint32_t>::max()) {
        return QN_STS_METADATA_BAD_IFD_WRITE;
    }
    if (!writeNumber(stream, bigEndian, 2, tag_) || !writeNumber(stream, bigEndian, 2, type_) ||
        !writeNumber(stream, bigEndian, countWidth, count_)) {
        return QN_STS_METADATA_BAD_IFD_WRITE;
    }
    uint64_t bytes = getDataBytes();
    if (bytes > capacity) {
        if (!bigTIFF && dataOffset_ > std::numeric_limits<uint32_t>::max()) {
            return QN_STS_METADATA_BAD_IFD_WRITE;
        }
        return writeNumber(stream, bigEndian, capacity, dataOffset_)
                   ? QN_STS_SUCCESS
                   : QN_STS_METADATA_BAD_IFD_WRITE;
    }
    uint8_t field[8] = {};
    if (bytes > 0 && data_ != nullptr) {
        std::memcpy(field, data_, bytes);
        if (needsSwap(bigEndian)) {
            swapUnits(field, bytes, swapUnit(type_));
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
    if (alignment > 8 || data_ == nullptr) {
        return QN_STS_METADATA_BAD_IFD_WRITE;
    }
    int64_t position = stream.tell();
    if (position < 0) {
        return QN_STS_METADATA_BAD_IFD_WRITE;
    }
    dataOffset_ = static_cast<uint64_t>(position);
    if (!needsSwap(bigEndian) || swapUnit(type_) < 2) {
        if (!writeBytes(stream, data_, bytes)) {
            return QN_STS_METADATA_BAD_IFD_WRITE;
        }
    } else {
        // Swapped through a scratch block so the held values stay in the machine's order.
        constexpr uint64_t kScratch = 64 * 1024;
        std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[kScratch]);
        if (!scratch) {
            return QN_STS_OUT_OF_MEMORY;
        }
        unsigned unit = swapUnit(type_);
        for (uint64_t done = 0; done < bytes;) {
            uint64_t n = std::min(kScratch, bytes - done);
            std::memcpy(scratch.get(), data_ + done, n);
            swapUnits(scratch.get(), n, unit);
            if (!writeBytes(stream, scratch.get(), n)) {
                return QN_STS_METADATA_BAD_IFD_WRITE;
            }
            done += n;
        }
    }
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
    if (count_ != 1 || data_ == nullptr) {
        return QN_STS_METADATA_BAD_IFD_WRITE;
    }
    if (type_ == TYPE_LONG || type_ == TYPE_IFD) {
        if (offset > std::numeric_limits<uint32_t>::max()) {
            return QN_STS_METADATA_BAD_IFD_WRITE;
        }
        uint32_t value = static_cast<uint32_t>(offset);
        std::memcpy(data_, &value, sizeof value);
        return QN_STS_SUCCESS;
    }
    if (type_ == TYPE_LONG8 || type_ == TYPE_IFD8) {
        std::memcpy(data_, &offset, sizeof offset);
        return QN_STS_SUCCESS;
    }
    return QN_STS_METADATA_BAD_IFD_WRITE;
}

void QNIIFD::Entry::dump(FILE* file, int depth, TagNameFunction tagName) const {
    for (int i = 0; i < depth; ++i) {
        std::fputs("   ", file);
    }
    const char* name = tagName != nullptr ? tagName(tag_) : nullptr;
    if (name != nullptr) {
        std::fputs(name, file);
    } else {
        std::fprintf(file, "%d", tag_);
    }
    std::fprintf(file, " (%s): count = %llu => { ", typeName(type_),
                 static_cast<unsigned long long>(count_));
    uint64_t n = data_ != nullptr ? count_ : 0;
    for (uint64_t i = 0; i < n; ++i) {
        switch (type_) {
            case TYPE_BYTE:
                std::fprintf(file, "%u, ", valueAt<uint8_t>(data_, i));
                break;
            case TYPE_SHORT:
                std::fprintf(file, "%u, ", valueAt<uint16_t>(data_, i));
                break;
            case TYPE_LONG:
                std::fprintf(file, "%u, ", valueAt<uint32_t>(data_, i));
                break;
            case TYPE_RATIONAL:
                std::fprintf(file, "%u/%u, ", valueAt<uint32_t>(data_, 2 * i),
                             valueAt<uint32_t>(data_, 2 * i + 1));
                break;
            case TYPE_SBYTE:
                std::fprintf(file, "%d, ", valueAt<int8_t>(data_, i));
                break;
            case TYPE_SSHORT:
                std::fprintf(file, "%d, ", valueAt<int16_t>(data_, i));
                break;
            case TYPE_SLONG:
                std::fprintf(file, "%d, ", valueAt<int32_t>(data_, i));
                break;
            case TYPE_SRATIONAL:
                std::fprintf(file, "%d/%d, ", valueAt<int32_t>(data_, 2 * i),
                             valueAt<int32_t>(data_, 2 * i + 1));
                break;
            case TYPE_FLOAT:
                std::fprintf(file, "%f, ", valueAt<float>(data_, i));
                break;
            case TYPE_DOUBLE:
                std::fprintf(file, "%f, ", valueAt<double>(data_, i));
                break;
            case TYPE_LONG8:
                std::fprintf(file, "%llu, ",
                             static_cast<unsigned long long>(valueAt<uint64_t>(data_, i)));
                break;
            case TYPE_SLONG8:
                std::fprintf(file, "%lld, ", static_cast<long long>(valueAt<int64_t>(data_, i)));
                break;
            case TYPE_UNDEFINED:
                std::fprintf(file, "%02x", data_[i]);
                break;
            case TYPE_ASCII:
                if (std::isprint(data_[i])) {
                    std::fputc(data_[i], file);
                } else {
                    std::fprintf(file, "\\x%02x", data_[i]);
                }
                break;
            default:
                i = n;
                break;
        }
    }
    std::fputs(" }\n", file);
    if (subIFD_) {
        TagNameFunction subName = tagName;
        if (tag_ == TAG_EXIF_IFD) {
            subName = exifTagToName;
        } else if (tag_ == TAG_GPS_IFD) {
            subName = gpsTagToName;
        } else if (tag_ == TAG_INTEROPERABILITY_IFD) {
            subName = interoperabilityTagToName;
        }
        subIFD_->dump(file, depth + 1, subName);
    }
}

// ---------------------------------------------------------------------------------------------
// Directory

QNIIFD::QNIIFD() = default;
QNIIFD::~QNIIFD() = default;

QNStatus QNIIFD::init(const QNIIFD& other) {
    if (&other == this) {
        return QN_STS_SUCCESS;
    }
    try {
        entries_.reserve(entries_.size() + other.entries_.size());
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    for (const auto& entry : other.entries_) {
        QNStatus status = copyAndAddEntry(entry.get());
        if (status != QN_STS_SUCCESS) {
            return status;
        }
    }
    return QN_STS_SUCCESS;
}

QNIIFD::Entry* QNIIFD::getEntry(size_t index) {
    return index < entries_.size() ? entries_[index].get() : nullptr;
}

const QNIIFD::Entry* QNIIFD::getEntry(size_t index) const {
    return index < entries_.size() ? entries_[index].get() : nullptr;
}

QNIIFD::Entry* QNIIFD::findEntry(unsigned tag) {
    for (auto& entry : entries_) {
        if (entry->tag_ == tag) {
            return entry.get();
        }
    }
    return nullptr;
}

const QNIIFD::Entry* QNIIFD::findEntry(unsigned tag) const {
    return const_cast<QNIIFD*>(this)->findEntry(tag);
}

QNStatus QNIIFD::insert(std::unique_ptr<Entry> entry) {
    auto it = std::lower_bound(
        entries_.begin(), entries_.end(), entry->tag_,
        [](const std::unique_ptr<Entry>& e, uint16_t tag) { return e->tag_ < tag; });
    if (it != entries_.end() && (*it)->tag_ == entry->tag_) {
        *it = std::move(entry);
        return QN_STS_SUCCESS;
    }
    try {
        entries_.insert(it, std::move(entry));
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIIFD::addEntry(Entry* entry) {
    if (entry == nullptr) {
        return QN_STS_SUCCESS;
    }
    return insert(std::unique_ptr<Entry>(entry));
}

QNStatus QNIIFD::copyAndAddEntry(const Entry* entry) {
    if (entry == nullptr) {
        return QN_STS_SUCCESS;
    }
    std::unique_ptr<Entry> copy(new (std::nothrow) Entry);
    if (!copy) {
        return QN_STS_OUT_OF_MEMORY;
    }
    QNStatus status = copy->init(*entry);
    if (status != QN_STS_SUCCESS) {
        return status;
    }
    return insert(std::move(copy));
}

void QNIIFD::removeEntry(unsigned tag) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [tag](const std::unique_ptr<Entry>& e) { return e->tag_ == tag; });
    if (it != entries_.end()) {
        entries_.erase(it);
    }
}

QNStatus QNIIFD::readHeader(QNIOStreamInf& stream, bool& bigEndian, bool& bigTIFF,
                            uint64_t& firstOffset) {
    uint8_t mark[2];
    if (stream.read(mark, 2) != 2) {
        return QN_STS_METADATA_BAD_IFD_READ;
    }
    if (mark[0] != mark[1] || (mark[0] != 'M' && mark[0] != 'I')) {
        return QN_STS_FAILURE;
    }
    bool big = mark[0] == 'M';
    uint64_t version = 0;
    if (!readNumber(stream, big, 2, version) || (version != 42 && version != 43)) {
        return QN_STS_METADATA_BAD_IFD_READ;
    }
    bool isBigTIFF = version == 43;
    if (isBigTIFF) {
        uint64_t offsetSize = 0;
        uint64_t reserved = 0;
        if (!readNumber(stream, big, 2, offsetSize) || !readNumber(stream, big, 2, reserved) ||
            offsetSize != 8 || reserved != 0) {
            return QN_STS_METADATA_BAD_IFD_READ;
        }
    }
    uint64_t offset = 0;
    if (!readNumber(stream, big, isBigTIFF ? 8 : 4, offset)) {
        return QN_STS_METADATA_BAD_IFD_READ;
    }
    bigEndian = big;
    bigTIFF = isBigTIFF;
    firstOffset = offset;
    return QN_STS_SUCCESS;
}

QNStatus QNIIFD::readEntries(uint64_t offset, QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                             int32_t base) {
    ReadContext context;
    QNStatus status = makeContext(stream, context);
    if (status != QN_STS_SUCCESS) {
        return status;
    }
    return readEntries(offset, stream, bigEndian, bigTIFF, base, nullptr, context);
}

QNStatus QNIIFD::readEntries(uint64_t offset, QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                             int32_t base, uint64_t& nextOffset) {
    ReadContext context;
    QNStatus status = makeContext(stream, context);
    if (status != QN_STS_SUCCESS) {
        return status;
    }
    return readEntries(offset, stream, bigEndian, bigTIFF, base, &nextOffset, context);
}

QNStatus QNIIFD::readEntries(uint64_t offset, QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                             int32_t base, uint64_t* nextOffset, ReadContext& context) {
    // A directory met a second time, or nested too deep, is a pointer loop.
    if (context.depth >= kMaxDepth || std::find(context.visited.begin(), context.visited.end(),
                                                offset) != context.visited.end()) {
        return QN_STS_METADATA_BAD_IFD_READ;
    }
    try {
        context.visited.push_back(offset);
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    unsigned countWidth = bigTIFF ? 8 : 2;
    unsigned offsetWidth = bigTIFF ? 8 : 4;
    uint64_t count = 0;
    if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
        stream.seek(static_cast<int64_t>(offset), QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS ||
        !readNumber(stream, bigEndian, countWidth, count)) {
        return QN_STS_METADATA_BAD_IFD_READ;
    }
    if (count == 0) {
        if (nextOffset != nullptr) {
            *nextOffset = 0;
        }
        return QN_STS_SUCCESS;
    }
    // The records must lie inside the stream, and are charged like values.
    uint64_t recordsAt = offset + countWidth;
    if (count > context.streamLength / recordSize(bigTIFF) ||
        !fits(recordsAt, count * recordSize(bigTIFF), context.streamLength) ||
        !context.charge(count * recordSize(bigTIFF))) {
        return QN_STS_METADATA_BAD_IFD_READ;
    }
    ++context.depth;
    QNStatus status = QN_STS_SUCCESS;
    for (uint64_t i = 0; i < count && status == QN_STS_SUCCESS; ++i) {
        std::unique_ptr<Entry> entry(new (std::nothrow) Entry);
        if (!entry) {
            status = QN_STS_OUT_OF_MEMORY;
            break;
        }
        status = entry->readEntryAndData(stream, bigEndian, bigTIFF, base, context);
        if (status == QN_STS_SUCCESS) {
            status = insert(std::move(entry));
        }
    }
    --context.depth;
    if (status != QN_STS_SUCCESS) {
        return status;
    }
    if (nextOffset != nullptr && !readNumber(stream, bigEndian, offsetWidth, *nextOffset)) {
        return QN_STS_METADATA_BAD_IFD_READ;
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
    if (!bigTIFF && (entries_.size() > std::numeric_limits<uint16_t>::max() ||
                     nextOffset > std::numeric_limits<uint32_t>::max())) {
        return QN_STS_METADATA_BAD_IFD_WRITE;
    }
    if (!writeNumber(stream, bigEndian, bigTIFF ? 8 : 2, entries_.size())) {
        return QN_STS_METADATA_BAD_IFD_WRITE;
    }
    for (const auto& entry : entries_) {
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
    for (auto& entry : entries_) {
        QNStatus status = entry->writeData(stream, bigEndian, bigTIFF, alignment);
        if (status != QN_STS_SUCCESS) {
            return status;
        }
    }
    for (auto& entry : entries_) {
        QNIIFD* sub = entry->subIFD_.get();
        if (sub == nullptr) {
            continue;
        }
        // In a classic directory an 8-byte pointer would stand out of line, already written
        // with its old value, so the offset could never reach the file.
        if (!bigTIFF && (entry->type_ == TYPE_LONG8 || entry->type_ == TYPE_IFD8)) {
            return QN_STS_METADATA_BAD_IFD_WRITE;
        }
        int64_t subOffset = stream.tell();
        if (subOffset < 0) {
            return QN_STS_METADATA_BAD_IFD_WRITE;
        }
        QNStatus status = entry->setPointerValue(static_cast<uint64_t>(subOffset));
        if (status == QN_STS_SUCCESS) {
            status = sub->writeEntries(stream, bigEndian, bigTIFF, 0);
        }
        if (status == QN_STS_SUCCESS) {
            status = sub->writeData(stream, bigEndian, bigTIFF, alignment);
        }
        if (status != QN_STS_SUCCESS) {
            return status;
        }
        int64_t end = stream.tell();
        if (end < 0 || stream.seek(subOffset, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS) {
            return QN_STS_METADATA_BAD_IFD_WRITE;
        }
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

void QNIIFD::dump(FILE* file) const { dump(file, 1, tiffTagToName); }

void QNIIFD::dump(FILE* file, int depth, TagNameFunction tagName) const {
    for (const auto& entry : entries_) {
        entry->dump(file, depth, tagName);
    }
}

unsigned QNIIFD::typeBytes(unsigned type) {
    switch (type) {
        case TYPE_BYTE:
        case TYPE_ASCII:
        case TYPE_SBYTE:
        case TYPE_UNDEFINED:
            return 1;
        case TYPE_SHORT:
        case TYPE_SSHORT:
            return 2;
        case TYPE_LONG:
        case TYPE_SLONG:
        case TYPE_FLOAT:
        case TYPE_IFD:
            return 4;
        case TYPE_RATIONAL:
        case TYPE_SRATIONAL:
        case TYPE_DOUBLE:
        case TYPE_LONG8:
        case TYPE_SLONG8:
        case TYPE_IFD8:
            return 8;
        default:
            return 0;
    }
}

const char* QNIIFD::typeName(unsigned type) {
    static const char* const names[] = {"UNKNOWN",   "Byte",  "ASCII",     "Short",  "Long",
                                        "Rational",  "SByte", "Undefined", "SShort", "SLong",
                                        "SRational", "Float", "Double",    "IFD",    "UNKNOWN",
                                        "UNKNOWN",   "Long8", "SLong8",    "IFD8"};
    return type < sizeof names / sizeof names[0] ? names[type] : "UNKNOWN";
}

}  // namespace Quenlo
