#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "Base.h"

namespace Quenlo {

class StreamReader;
class StreamWriter;

// Type of a metadata value (a 16-bit number in files).
enum MetadataDataType : uint32_t {
    METADATA_DATATYPE_STRING = 1,      // NUL-terminated text; the length counts the NUL
    METADATA_DATATYPE_BLOB = 2,        // raw bytes; the length is the byte count
    METADATA_DATATYPE_REAL_ARRAY = 3,  // float64 values; the length is the value count
};

// An ordered list of keyed records (text, blob or float64 array, with an optional description),
// read from and written as the body of a LiDAR file's metadata chunk. Keys need not be unique:
// a lookup by key takes the first record with that key.
class Metadata {
public:
    Metadata() = default;
    Metadata(const Metadata&) = delete;
    Metadata& operator=(const Metadata&) = delete;
    ~Metadata();

    // Appends a copy. For text the length is the text's own plus its NUL; for an array it counts
    // values. An empty description is stored as none.
    void add(const char* key, const char* description, MetadataDataType type, const void* value,
             size_t length);
    void add(const Metadata& other);

    size_t getNumRecords() const { return m_records.size(); }
    void get(size_t index, const char*& key, const char*& description, MetadataDataType& type,
             const void*& value, size_t& length) const;
    const char* getKey(size_t index) const;
    const char* getDescription(size_t index) const;
    MetadataDataType getDataType(size_t index) const;
    const void* getValue(size_t index) const;
    size_t getValueLength(size_t index) const;

    bool has(const char* key) const { return getKeyIndex(key) >= 0; }
    // Fills the outputs from the first record with `key`; false (outputs untouched) when none.
    bool get(const char* key, const char*& description, MetadataDataType& type, const void*& value,
             size_t& length) const;
    int64_t getKeyIndex(const char* key) const;

    void remove(size_t index);
    void remove(const char* key);
    void remove();
    // Orders the records by key, byte-wise.
    void sort();

    // Appends the records of a metadata chunk body of `length` bytes read from the reader's
    // position. Every stored length is checked against the bytes left before anything is
    // allocated. The first form bounds the body by the end of the reader's IO.
    void read(StreamReader& reader);
    void read(StreamReader& reader, int64_t length);
    // Writes the list as a metadata chunk body at the writer's position.
    void write(StreamWriter& writer) const;
    void dump(FILE* file) const;

private:
    struct Record {
        char* key = nullptr;
        char* description = nullptr;
        MetadataDataType type = METADATA_DATATYPE_BLOB;
        size_t length = 0;
        void* value = nullptr;
        size_t byteLength() const;
        void free();
    };
    const Record& at(size_t index, const char* function) const;

    std::vector<Record> m_records;
};

}  // namespace Quenlo
