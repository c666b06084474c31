/*
 * Keeps a TIFF directory in memory as a list of entries sorted by tag, one entry per tag. Each
 * entry owns a block with its values in host form and may own a sub-directory, so copying and
 * dumping recurse through the tree. Entries arrive singly through insert or in a batch through
 * place; both keep the order, and a newcomer replaces a held entry of its tag. Most failures come
 * back as a status, but the filling constructor of an entry throws.
 */
#include "QNIIFD.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "QNIIFDLayout.h"
#include "QNUtilException.h"

namespace Quenlo {

using namespace QNIIFDLayout;

// ---------------------------------------------------------------------------------------------
// Entry

QNIIFD::Entry::Entry() = default;

QNIIFD::Entry::Entry(uint16_t tag, uint16_t type, uint64_t count, const void* data)
    : m_tag(tag), m_type(type) {
    // A constructor has no status to return, so a failed allocation is thrown. With null data the
    // values stay zero, as the block comes cleared.
    if (allocate(count) != QN_STS_SUCCESS) {
        throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    }
    if (data != nullptr && m_data != nullptr) {
        std::memcpy(m_data, data, getDataBytes());
    }
}

QNIIFD::Entry::~Entry() { release(); }

void QNIIFD::Entry::release() {
    std::free(m_data);
    m_data = nullptr;
}

// Sizes the block for `count` values plus one zero byte; count and block always agree after it.
QNStatus QNIIFD::Entry::allocate(uint64_t count) {
    release();
    m_count = 0;
    unsigned size = typeBytes(m_type);
    // An unknown type has no value size, so the count is kept without a block. Code that reads
    // values therefore has to test m_data and not just the count.
    if (count == 0 || size == 0) {
        m_count = count;
        return QN_STS_SUCCESS;
    }
    // The limit leaves room for the extra byte, so count * size + 1 cannot wrap around.
    if (count > (std::numeric_limits<size_t>::max() - 1) / size) {
        return QN_STS_OUT_OF_MEMORY;
    }
    m_data = static_cast<uint8_t*>(std::calloc(count * size + 1, 1));
    if (m_data == nullptr) {
        return QN_STS_OUT_OF_MEMORY;
    }
    m_count = count;
    return QN_STS_SUCCESS;
}

// Makes a deep copy, sub-directory included. On failure the entry is left partly changed: it has
// the new tag and type, but perhaps no values or no sub-directory.
QNStatus QNIIFD::Entry::init(const Entry& other) {
    if (&other == this) {
        return QN_STS_SUCCESS;
    }
    m_tag = other.m_tag;
    m_type = other.m_type;
    // An offset describes where the source's values lie in a file, which means nothing for the
    // copy.
    m_dataOffset = 0;
    QNStatus status = allocate(other.m_count);
    if (status != QN_STS_SUCCESS) {
        return status;
    }
    if (m_data != nullptr && other.m_data != nullptr) {
        std::memcpy(m_data, other.m_data, getDataBytes());
    }
    m_subIFD.reset();
    if (other.m_subIFD) {
        // The copy is built aside and attached only when complete, so a failure leaves no
        // half-filled sub-directory behind.
        std::unique_ptr<QNIIFD> copy(new (std::nothrow) QNIIFD);
        if (!copy) {
            return QN_STS_OUT_OF_MEMORY;
        }
        status = copy->init(*other.m_subIFD);
        if (status != QN_STS_SUCCESS) {
            return status;
        }
        m_subIFD = std::move(copy);
    }
    return QN_STS_SUCCESS;
}

// Resizes the block and keeps the values, but leaves m_count to the caller. On entry m_count must
// still be the old count, as the old size is worked out from it. If memory runs out, the old block
// stays valid.
QNStatus QNIIFD::Entry::grow(uint64_t n) {
    unsigned size = typeBytes(m_type);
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
    uint64_t oldBytes = m_data != nullptr ? getDataBytes() : 0;
    uint64_t newBytes = n * size;
    auto* block = static_cast<uint8_t*>(std::realloc(m_data, newBytes + 1));
    if (block == nullptr) {
        return QN_STS_OUT_OF_MEMORY;
    }
    // Two SHORTs grown to five go from 4 to 10 bytes: bytes 4 to 9 are cleared here and byte 10
    // becomes the closing zero below.
    if (newBytes > oldBytes) {
        std::memset(block + oldBytes, 0, newBytes - oldBytes);
    }
    block[newBytes] = 0;
    m_data = block;
    return QN_STS_SUCCESS;
}

// Takes ownership of ifd and deletes the sub-directory held before.
void QNIIFD::Entry::setSubIFD(QNIIFD* ifd) { m_subIFD.reset(ifd); }

uint64_t QNIIFD::Entry::getDataBytes() const {
    unsigned size = typeBytes(m_type);
    // A product too large for 64 bits is reported as the maximum, so it compares as too big and
    // never as a small wrapped number.
    if (size != 0 && m_count > std::numeric_limits<uint64_t>::max() / size) {
        return std::numeric_limits<uint64_t>::max();
    }
    return m_count * size;
}

// Values count only when they do not fit into the record itself. In classic TIFF, with records of
// 12 bytes that hold 4 inline, three DOUBLEs need 12 + 24 = 36 bytes and two SHORTs only 12. A
// sub-directory is not included.
uint64_t QNIIFD::Entry::getSize(bool bigTIFF) const {
    uint64_t bytes = getDataBytes();
    uint64_t size = recordSize(bigTIFF);
    return bytes > inlineCapacity(bigTIFF) ? size + bytes : size;
}

// Gives NaN instead of an error for a bad index, a missing block, or types such as ASCII and
// UNDEFINED. Large 64-bit integers are rounded to the nearest double.
double QNIIFD::Entry::getValueAsDouble(uint64_t i) const {
    if (i >= m_count || m_data == nullptr) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    switch (m_type) {
        case TYPE_BYTE:
            return valueAt<uint8_t>(m_data, i);
        case TYPE_SHORT:
            return valueAt<uint16_t>(m_data, i);
        case TYPE_LONG:
        case TYPE_IFD:
            return valueAt<uint32_t>(m_data, i);
        case TYPE_LONG8:
        case TYPE_IFD8:
            return static_cast<double>(valueAt<uint64_t>(m_data, i));
        case TYPE_SBYTE:
            return valueAt<int8_t>(m_data, i);
        case TYPE_SSHORT:
            return valueAt<int16_t>(m_data, i);
        case TYPE_SLONG:
            return valueAt<int32_t>(m_data, i);
        case TYPE_SLONG8:
            return static_cast<double>(valueAt<int64_t>(m_data, i));
        case TYPE_RATIONAL:
            // Each value is a pair of 32-bit words, so value 1 sits in words 2 and 3. The division
            // is done in double, so a zero denominator gives infinity or NaN and does not trap.
            return static_cast<double>(valueAt<uint32_t>(m_data, 2 * i)) /
                   valueAt<uint32_t>(m_data, 2 * i + 1);
        case TYPE_SRATIONAL:
            return static_cast<double>(valueAt<int32_t>(m_data, 2 * i)) /
                   valueAt<int32_t>(m_data, 2 * i + 1);
        case TYPE_FLOAT:
            return valueAt<float>(m_data, i);
        case TYPE_DOUBLE:
            return valueAt<double>(m_data, i);
        default:
            return std::numeric_limits<double>::quiet_NaN();
    }
}

void QNIIFD::Entry::dump(FILE* file, int depth, TagNameFunction tagName) const {
    for (int i = 0; i < depth; ++i) {
        std::fputs("   ", file);
    }
    const char* name = tagName != nullptr ? tagName(m_tag) : nullptr;
    if (name != nullptr) {
        std::fputs(name, file);
    } else {
        std::fprintf(file, "%d", m_tag);
    }
    std::fprintf(file, " (%s): count = %llu => { ", typeName(m_type),
                 static_cast<unsigned long long>(m_count));
    // An entry may have a count without a block; it then prints its count and empty braces.
    uint64_t n = m_data != nullptr ? m_count : 0;
    for (uint64_t i = 0; i < n; ++i) {
        switch (m_type) {
            case TYPE_BYTE:
                std::fprintf(file, "%u, ", valueAt<uint8_t>(m_data, i));
                break;
            case TYPE_SHORT:
                std::fprintf(file, "%u, ", valueAt<uint16_t>(m_data, i));
                break;
            case TYPE_LONG:
                std::fprintf(file, "%u, ", valueAt<uint32_t>(m_data, i));
                break;
            case TYPE_RATIONAL:
                std::fprintf(file, "%u/%u, ", valueAt<uint32_t>(m_data, 2 * i),
                             valueAt<uint32_t>(m_data, 2 * i + 1));
                break;
            case TYPE_SBYTE:
                std::fprintf(file, "%d, ", valueAt<int8_t>(m_data, i));
                break;
            case TYPE_SSHORT:
                std::fprintf(file, "%d, ", valueAt<int16_t>(m_data, i));
                break;
            case TYPE_SLONG:
                std::fprintf(file, "%d, ", valueAt<int32_t>(m_data, i));
                break;
            case TYPE_SRATIONAL:
                std::fprintf(file, "%d/%d, ", valueAt<int32_t>(m_data, 2 * i),
                             valueAt<int32_t>(m_data, 2 * i + 1));
                break;
            case TYPE_FLOAT:
                std::fprintf(file, "%f, ", valueAt<float>(m_data, i));
                break;
            case TYPE_DOUBLE:
                std::fprintf(file, "%f, ", valueAt<double>(m_data, i));
                break;
            case TYPE_LONG8:
                std::fprintf(file, "%llu, ",
                             static_cast<unsigned long long>(valueAt<uint64_t>(m_data, i)));
                break;
            case TYPE_SLONG8:
                std::fprintf(file, "%lld, ", static_cast<long long>(valueAt<int64_t>(m_data, i)));
                break;
            case TYPE_UNDEFINED:
                std::fprintf(file, "%02x", m_data[i]);
                break;
            case TYPE_ASCII:
                // Bytes that do not print appear in hex, so the closing zero of a text shows as
                // \x00.
                if (std::isprint(m_data[i])) {
                    std::fputc(m_data[i], file);
                } else {
                    std::fprintf(file, "\\x%02x", m_data[i]);
                }
                break;
            default:
                // Types without a format of their own end the loop at once, rather than running
                // through a possibly huge count.
                i = n;
                break;
        }
    }
    std::fputs(" }\n", file);
    if (m_subIFD) {
        // Tag numbers mean different things in different directories, so the three known kinds get
        // their own name table, and any other sub-directory inherits the current one.
        TagNameFunction subName = tagName;
        if (m_tag == TAG_EXIF_IFD) {
            subName = exifTagToName;
        } else if (m_tag == TAG_GPS_IFD) {
            subName = gpsTagToName;
        } else if (m_tag == TAG_INTEROPERABILITY_IFD) {
            subName = interoperabilityTagToName;
        }
        m_subIFD->dump(file, depth + 1, subName);
    }
}

// ---------------------------------------------------------------------------------------------
// Directory

QNIIFD::QNIIFD() = default;
QNIIFD::~QNIIFD() = default;

// Adds to what is already held instead of replacing it: entries with other tags stay and equal
// tags are overwritten. After a failure the entries copied so far remain.
QNStatus QNIIFD::init(const QNIIFD& other) {
    if (&other == this) {
        return QN_STS_SUCCESS;
    }
    try {
        m_entries.reserve(m_entries.size() + other.m_entries.size());
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    for (const auto& entry : other.m_entries) {
        QNStatus status = copyAndAddEntry(entry.get());
        if (status != QN_STS_SUCCESS) {
            return status;
        }
    }
    return QN_STS_SUCCESS;
}

QNIIFD::Entry* QNIIFD::getEntry(size_t index) {
    return index < m_entries.size() ? m_entries[index].get() : nullptr;
}

const QNIIFD::Entry* QNIIFD::getEntry(size_t index) const {
    return index < m_entries.size() ? m_entries[index].get() : nullptr;
}

QNIIFD::Entry* QNIIFD::findEntry(unsigned tag) {
    for (auto& entry : m_entries) {
        if (entry->m_tag == tag) {
            return entry.get();
        }
    }
    return nullptr;
}

const QNIIFD::Entry* QNIIFD::findEntry(unsigned tag) const {
    // The cast is sound because the other overload only searches and changes nothing.
    return const_cast<QNIIFD*>(this)->findEntry(tag);
}

namespace {

// Tag comparisons and entry moves made placing entries, on this thread.
thread_local uint64_t t_placementSteps = 0;

}  // namespace

// The total runs on for the life of the thread and is never reset, so the cost of one operation is
// the difference between two readings. Only place adds to it.
uint64_t QNIIFD::placementSteps() { return t_placementSteps; }

// Merges a batch in one pass instead of shifting the list for each entry. With 256, 273, 282 held
// and 273a, 259, 273b given, the result is 256, 259, 273b, 282. The held list must be sorted and
// no given pointer may be null.
QNStatus QNIIFD::place(std::vector<std::unique_ptr<Entry>>& entries) {
    try {
        // The entries' tags with their places sorted once; of entries with one tag the last
        // given wins.
        std::vector<std::pair<uint16_t, uint32_t>> order(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) order[i] = {entries[i]->m_tag, uint32_t(i)};
        // Pairs compare by tag and then by position, so entries with equal tags stay in the order
        // given and the last of them is handled last.
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
            ++t_placementSteps;
            return a < b;
        });
        std::vector<std::unique_ptr<Entry>> sorted;
        // This is the last step that can run out of memory. No entry has moved yet, so a failure
        // leaves both lists as they were, and the pushes below never reallocate.
        sorted.reserve(m_entries.size() + entries.size());
        auto held = m_entries.begin();
        for (const auto& [tag, at] : order) {
            while (held != m_entries.end() && (*held)->m_tag < tag) {
                ++t_placementSteps;
                sorted.push_back(std::move(*held++));
            }
            // A held entry of the tag, or an earlier one given, is replaced.
            if (held != m_entries.end() && (*held)->m_tag == tag) ++held;
            // The back has this tag only when an earlier entry of the same batch was just placed.
            if (!sorted.empty() && sorted.back()->m_tag == tag) sorted.pop_back();
            ++t_placementSteps;
            sorted.push_back(std::move(entries[at]));
        }
        for (; held != m_entries.end(); ++held) {
            ++t_placementSteps;
            sorted.push_back(std::move(*held));
        }
        m_entries.swap(sorted);
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    // Every pointer in the caller's list has been moved out and is null by now.
    entries.clear();
    return QN_STS_SUCCESS;
}

// Binary search finds the place, which relies on the list being sorted. Replacing an entry deletes
// the old one, so pointers obtained earlier for that tag become invalid.
QNStatus QNIIFD::insert(std::unique_ptr<Entry> entry) {
    auto it = std::lower_bound(
        m_entries.begin(), m_entries.end(), entry->m_tag,
        [](const std::unique_ptr<Entry>& e, uint16_t tag) { return e->m_tag < tag; });
    if (it != m_entries.end() && (*it)->m_tag == entry->m_tag) {
        *it = std::move(entry);
        return QN_STS_SUCCESS;
    }
    try {
        m_entries.insert(it, std::move(entry));
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    return QN_STS_SUCCESS;
}

// Ownership passes at the call, so the entry is freed even when the insertion fails, and the
// caller must not delete it. Null is accepted and does nothing.
QNStatus QNIIFD::addEntry(Entry* entry) {
    if (entry == nullptr) {
        return QN_STS_SUCCESS;
    }
    return insert(std::unique_ptr<Entry>(entry));
}

// The caller keeps its entry. The copy is finished before it is inserted, so a failed copy leaves
// the directory unchanged.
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

// Deletes the entry together with its values and sub-directory; a tag that is not present is
// ignored.
void QNIIFD::removeEntry(unsigned tag) {
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [tag](const std::unique_ptr<Entry>& e) { return e->m_tag == tag; });
    if (it != m_entries.end()) {
        m_entries.erase(it);
    }
}

void QNIIFD::dump(FILE* file) const { dump(file, 1, tiffTagToName); }

void QNIIFD::dump(FILE* file, int depth, TagNameFunction tagName) const {
    for (const auto& entry : m_entries) {
        entry->dump(file, depth, tagName);
    }
}

// Zero marks an unknown type, and allocate, grow and getDataBytes all depend on that. A RATIONAL
// counts as one value of 8 bytes although it is a pair.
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
    // The position in the table is the TIFF type code, so the unused codes 14 and 15 need their
    // fillers to keep Long8 at 16.
    static const char* const names[] = {"UNKNOWN",   "Byte",  "ASCII",     "Short",  "Long",
                                        "Rational",  "SByte", "Undefined", "SShort", "SLong",
                                        "SRational", "Float", "Double",    "IFD",    "UNKNOWN",
                                        "UNKNOWN",   "Long8", "SLong8",    "IFD8"};
    return type < sizeof names / sizeof names[0] ? names[type] : "UNKNOWN";
}

}  // namespace Quenlo
