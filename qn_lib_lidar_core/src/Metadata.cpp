/*
 * Keeps an ordered list of records whose key, description and value are separate heap blocks owned
 * by the list. Records enter by deep copy through add() or from a big-endian stream through
 * read(), which tracks the bytes left so that stored lengths cannot exceed the body. Record has no
 * destructor: the vector moves bare pointers around, and blocks are released by explicit free()
 * calls. Code that fills a record must therefore free it if anything throws before the vector
 * holds it. Getters hand out pointers into the list's own blocks.
 */
#include "Metadata.h"

#include <algorithm>
#include <cstring>

#include "Stream.h"

namespace Quenlo {

namespace {

constexpr int32_t kMetadataRead = LIDAR_METADATA_READ;
constexpr int32_t kMetadataArgument = LIDAR_BAD_ARGUMENT;

// The smallest stored record: three empty length-prefixed blocks and the type.
constexpr int64_t kMinRecordBytes = 4 + 4 + 2 + 4;

void* copyOf(const void* data, size_t bytes) {
    void* block = XALLOC(bytes);
    if (bytes) std::memcpy(block, data, bytes);
    return block;
}

// Converts between the file's big-endian doubles and a little-endian host by reversing each 8-byte
// word in place. With a count of 0 the pointer is not touched, so it may be null.
void reverseValues(void* values, size_t count) {
    uint64_t* words = static_cast<uint64_t*>(values);
    for (size_t i = 0; i < count; ++i) {
        uint64_t word;
        std::memcpy(&word, words + i, 8);
        word = __builtin_bswap64(word);
        std::memcpy(words + i, &word, 8);
    }
}

// Byte budget of a body being read.
struct Budget {
    int64_t left;
};

// Reads one length-prefixed block, or none for length 0. The block gets a NUL after its stored
// bytes, so a text stored without its own stays whole and is never read past.
char* loadChunk(StreamReader& reader, Budget& budget, const char* name, uint32_t& length) {
    if (reader.get(length) != 4) throw QN_ERROR(kMetadataRead)("bad read -- %s length", name);
    budget.left -= 4;
    if (length == 0) return nullptr;
    // Compared before allocating, so a corrupt length cannot ask for a huge block. With 10 bytes
    // left, a length of 11 is refused.
    if (int64_t(length) > budget.left) throw QN_ERROR(kMetadataRead)("bad read -- %s data", name);
    char* block = static_cast<char*>(XALLOC(size_t(length) + 1));
    if (reader.read(block, length) != length) {
        // The caller has not received the block yet, so its own cleanup could not free it.
        XDEALLOC(block);
        throw QN_ERROR(kMetadataRead)("bad read -- %s data", name);
    }
    block[length] = '\0';
    budget.left -= length;
    return block;
}

}  // namespace

size_t Metadata::Record::byteLength() const {
    // An array counts values: 3 doubles take 24 bytes. For the other types the length is already
    // in bytes.
    return type == METADATA_DATATYPE_REAL_ARRAY ? length * 8 : length;
}

void Metadata::Record::free() {
    XDEALLOC(key);
    XDEALLOC(description);
    XDEALLOC(value);
    key = description = nullptr;
    value = nullptr;
}

Metadata::~Metadata() { remove(); }

void Metadata::add(const char* key, const char* description, MetadataDataType type,
                   const void* value, size_t length) {
    if (!key || !*key) throw QN_ERROR(kMetadataArgument)("metadata key not given");
    if (!value) throw QN_ERROR(kMetadataArgument)("metadata value not given");
    Record record;
    record.type = type;
    // The caller's length is ignored for text: "abc" is stored with length 4, its NUL included.
    record.length = type == METADATA_DATATYPE_STRING
                        ? std::strlen(static_cast<const char*>(value)) + 1
                        : length;
    try {
        record.key = STRDUP(key);
        if (description && *description) record.description = STRDUP(description);
        record.value = copyOf(value, record.byteLength());
        m_records.push_back(record);
    } catch (...) {
        // Covers a failure in a later copy or in growing the vector; fields not yet filled are
        // still null.
        record.free();
        throw;
    }
}

void Metadata::add(const Metadata& other) {
    for (const Record& from : other.m_records) {
        Record record = from;
        // The struct copy shares the source's pointers. They are cleared before the first
        // allocation so that the cleanup below cannot free blocks belonging to `other`. If a
        // record fails, those appended before it stay.
        record.key = record.description = nullptr;
        record.value = nullptr;
        try {
            record.key = STRDUP(from.key);
            record.description = STRDUP(from.description);
            record.value = copyOf(from.value, from.byteLength());
            m_records.push_back(record);
        } catch (...) {
            record.free();
            throw;
        }
    }
}

// The public method's name is passed in so that the error names the call that was given the bad
// index.
const Metadata::Record& Metadata::at(size_t index, const char* function) const {
    if (index >= m_records.size())
        throw Error(__FILE__, function, __LINE__, kMetadataArgument)("bad index");
    return m_records[index];
}

// The pointers stay valid until the record is removed or the list is destroyed. Adding or sorting
// moves records, not the blocks they point to.
void Metadata::get(size_t index, const char*& key, const char*& description, MetadataDataType& type,
                   const void*& value, size_t& length) const {
    const Record& record = at(index, "get");
    key = record.key;
    description = record.description;
    type = record.type;
    value = record.value;
    length = record.length;
}

const char* Metadata::getKey(size_t index) const { return at(index, "getKey").key; }

const char* Metadata::getDescription(size_t index) const {
    return at(index, "getDescription").description;
}

MetadataDataType Metadata::getDataType(size_t index) const { return at(index, "getDataType").type; }

const void* Metadata::getValue(size_t index) const { return at(index, "getValue").value; }

size_t Metadata::getValueLength(size_t index) const { return at(index, "getValueLength").length; }

bool Metadata::get(const char* key, const char*& description, MetadataDataType& type,
                   const void*& value, size_t& length) const {
    const int64_t index = getKeyIndex(key);
    if (index < 0) return false;
    const Record& record = m_records[size_t(index)];
    description = record.description;
    type = record.type;
    value = record.value;
    length = record.length;
    return true;
}

// Scans from the front, so the first of several equal keys wins. Gives -1 for a null key or no
// match, and passes over records stored without a key.
int64_t Metadata::getKeyIndex(const char* key) const {
    if (!key) return -1;
    for (size_t i = 0; i < m_records.size(); ++i)
        if (m_records[i].key && std::strcmp(m_records[i].key, key) == 0) return int64_t(i);
    return -1;
}

void Metadata::remove(size_t index) {
    // Called for its bounds check alone, which throws before anything is changed.
    at(index, "remove");
    // Must come before the erase, which drops the pointers without releasing their blocks.
    m_records[index].free();
    m_records.erase(m_records.begin() + std::ptrdiff_t(index));
}

// Removes just the first match, so a duplicate key can still be found afterwards; an absent key is
// ignored.
void Metadata::remove(const char* key) {
    const int64_t index = getKeyIndex(key);
    if (index >= 0) remove(size_t(index));
}

void Metadata::remove() {
    for (Record& record : m_records) record.free();
    m_records.clear();
}

// A missing key sorts as empty text, ahead of the others. Records with equal keys may end up in
// either order, as std::sort is not stable.
void Metadata::sort() {
    std::sort(m_records.begin(), m_records.end(), [](const Record& a, const Record& b) {
        return std::strcmp(a.key ? a.key : "", b.key ? b.key : "") < 0;
    });
}

void Metadata::read(StreamReader& reader) { read(reader, INT64_MAX); }

void Metadata::read(StreamReader& reader, int64_t length) {
    // A stated length past the end of the data bounds nothing.
    Budget budget{std::min(length, reader.getIO()->size() - reader.tell())};
    uint32_t version;
    if (reader.get(version) != 4) throw QN_ERROR(kMetadataRead)("bad read -- version");
    if (version != 0) throw QN_ERROR(kMetadataRead)("unsupported version");
    uint32_t count;
    if (reader.get(count) != 4) throw QN_ERROR(kMetadataRead)("bad read -- numRecords");
    budget.left -= 8;
    // Each record needs at least 14 bytes, so a 50-byte body, with 42 left after the version and
    // count, can hold at most 3. A larger count is refused before the loop starts.
    if (budget.left < 0 || int64_t(count) > budget.left / kMinRecordBytes)
        throw QN_ERROR(kMetadataRead)("bad read -- numRecords");
    for (uint32_t i = 0; i < count; ++i) {
        Record record;
        try {
            uint32_t keyLength, descriptionLength, valueLength;
            record.key = loadChunk(reader, budget, "key", keyLength);
            record.description = loadChunk(reader, budget, "description", descriptionLength);
            uint16_t type;
            if (reader.get(type) != 2) throw QN_ERROR(kMetadataRead)("bad read -- datatype");
            budget.left -= 2;
            record.type = MetadataDataType(type);
            record.value = loadChunk(reader, budget, "value", valueLength);
            record.length = valueLength;
            if (record.type == METADATA_DATATYPE_REAL_ARRAY) {
                // The stored length is in bytes while the record counts values: 24 bytes become 3.
                // Bytes beyond the last whole value are not counted, so 20 bytes give 2 values.
                record.length = valueLength / 8;
                reverseValues(record.value, record.length);
            }
            m_records.push_back(record);
        } catch (...) {
            // Frees the partly read record; those completed before it remain in the list.
            record.free();
            throw;
        }
    }
}

// A record of an unlisted type prints its heading line alone.
void Metadata::dump(FILE* file) const {
    for (const Record& record : m_records) {
        const char* key = record.key ? record.key : "";
        if (record.description)
            std::fprintf(file, "   %s (%s):\n", key, record.description);
        else
            std::fprintf(file, "   %s:\n", key);
        if (record.type == METADATA_DATATYPE_REAL_ARRAY) {
            std::fprintf(file, "      {");
            const uint8_t* bytes = static_cast<const uint8_t*>(record.value);
            for (size_t i = 0; i < record.length; ++i) {
                double value;
                std::memcpy(&value, bytes + 8 * i, 8);
                std::fprintf(file, " %f", value);
            }
            std::fprintf(file, " }\n");
        } else if (record.type == METADATA_DATATYPE_BLOB) {
            std::fprintf(file, "      (blob of %lu bytes)\n",
                         static_cast<unsigned long>(record.length));
        } else if (record.type == METADATA_DATATYPE_STRING) {
            // Printing relies on the terminator that add() copies with the text and loadChunk()
            // appends to what it reads.
            std::fprintf(file, "      '%s'\n",
                         record.value ? static_cast<const char*>(record.value) : "");
        }
    }
}

}  // namespace Quenlo
