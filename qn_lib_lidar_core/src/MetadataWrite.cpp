/*
 * Writes the metadata list as a version, a record count and then each record's key, description,
 * type and value, the layout that Metadata::read() takes back. Blocks are length-prefixed, and a
 * short write throws at once, leaving what was already written in place.
 */
#include <cstring>
#include <vector>

#include "Metadata.h"
#include "Stream.h"

namespace Quenlo {

namespace {

constexpr int32_t kMetadataWrite = LIDAR_METADATA_WRITE;

void saveChunk(StreamWriter& writer, const char* name, const void* data, uint32_t length) {
    if (writer.put(length) != 4) throw QN_ERROR(kMetadataWrite)("bad write -- %s length", name);
    if (length && writer.write(data, length) != length)
        throw QN_ERROR(kMetadataWrite)("bad write -- %s data", name);
}

void saveText(StreamWriter& writer, const char* name, const char* text) {
    // Null and empty text both become length 0 with no data, which reads back as null. Otherwise
    // the NUL is counted, so "abc" is stored as length 4.
    const uint32_t length = text && *text ? uint32_t(std::strlen(text) + 1) : 0;
    saveChunk(writer, name, text, length);
}

}  // namespace

void Metadata::write(StreamWriter& writer) const {
    if (writer.put(uint32_t(0)) != 4) throw QN_ERROR(kMetadataWrite)("bad write -- version");
    if (writer.put(uint32_t(m_records.size())) != 4)
        throw QN_ERROR(kMetadataWrite)("bad write -- numRecords");
    std::vector<uint64_t> swapped;
    for (const Record& record : m_records) {
        saveText(writer, "key", record.key);
        saveText(writer, "description", record.description);
        if (writer.put(uint16_t(record.type)) != 2)
            throw QN_ERROR(kMetadataWrite)("bad write -- datatype");
        const uint32_t bytes = uint32_t(record.byteLength());
        if (record.type != METADATA_DATATYPE_REAL_ARRAY) {
            saveChunk(writer, "value", record.value, bytes);
            continue;
        }
        // Each value big-endian, from a copy so the list keeps its own order.
        swapped.resize(record.length);
        // Skipped for an empty array, whose value pointer may be null after a read.
        if (record.length) std::memcpy(swapped.data(), record.value, bytes);
        // The resize above leaves exactly this record's values, so nothing from a longer earlier
        // array is swapped or written.
        for (uint64_t& word : swapped) word = __builtin_bswap64(word);
        saveChunk(writer, "value", swapped.data(), bytes);
    }
}

}  // namespace Quenlo
