/*
 * Walks the chunks of a file on one forward stream, m_reader. readMagic comes first, then
 * readChunkHeader before each body, charging the chunk to the bytes left in its parent; the body
 * readers expect the stream just past that header. Small chunks are parsed at once, while metadata
 * and subbands are only recorded as locations and skipped, to be read later. Stored counts and
 * lengths are compared with the bytes available before memory is allocated from them.
 */
#include "ChunkReader.h"

#include <cstring>
#include <memory>

#include "Metadata.h"

namespace Quenlo {

int64_t BaseChunkReader::readMagic(StreamReader& reader, uint8_t version[4]) {
    uint8_t head[8];
    if (reader.read(head, 8) != 8) throw QN_ERROR(LIDAR_FILE_HEADER)("bad read -- file header");
    if (std::memcmp(head, "ombx", 4) != 0) throw QN_ERROR(LIDAR_UNSUPPORTED)("not a Ombrix file");
    if (head[4] != 4) throw QN_ERROR(LIDAR_UNSUPPORTED)("not a LiDAR file");
    // Bytes 5 to 7 must read 0, 0 and 1 to 4; together with byte 4 they are what the caller gets
    // as the version.
    if (head[5] != 0 || head[6] != 0 || head[7] < 1 || head[7] > 4)
        throw QN_ERROR(LIDAR_UNSUPPORTED)("unsupported version");
    std::memcpy(version, head + 4, 4);
    uint64_t length;
    if (reader.get(length) != 8) throw QN_ERROR(LIDAR_FILE_HEADER)("bad read -- file length");
    // The count becomes a signed budget, so a value above INT64_MAX is capped rather than turned
    // negative.
    return length > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(length);
}

// Header and body are both charged here, before the body is read. On return `remaining` therefore
// counts what follows this chunk in its parent, while the stream still stands at the start of the
// body.
uint32_t BaseChunkReader::readChunkHeader(ChunkHeader& header, int64_t& remaining, int32_t code) {
    header.read(m_reader);
    remaining -= ChunkHeader::kSize;
    if (remaining < header.length) throw QN_ERROR(code)("chunk length error");
    remaining -= header.length;
    return header.id;
}

uint32_t BaseChunkReader::readChunkHeader(ChunkHeader& header, int64_t& remaining,
                                          uint32_t expectedId, int32_t code) {
    // The id is compared after the header has been read and charged, so a mismatch cannot be
    // retried with another id.
    if (readChunkHeader(header, remaining, code) != expectedId)
        throw QN_ERROR(code)("bad chunk order");
    return header.id;
}

void BaseChunkReader::readMetadata(int64_t length, IO::Location& location) {
    // The position has to be taken before skip moves the stream past the body.
    location.set(m_reader.getIO(), m_reader.tell(), length);
    skip(length);
}

void BaseChunkReader::readMetadata(const IO::Location& location, Metadata& metadata) {
    // An unset or empty location leaves the metadata object as it was.
    if (!location.getIO() || location.getLength() <= 0) return;
    StreamReader reader;
    reader.init(location, kBufferSize);
    try {
        metadata.read(reader, location.getLength());
    } catch (...) {
        // The local stream is closed on failure too, and the error goes on to the caller
        // unchanged.
        reader.close();
        throw;
    }
    reader.close();
}

// `left` includes the 4 bytes of the length field: with left = 20 the longest text accepted is 16
// bytes. The return value counts those 4 bytes as well, so callers can subtract it from `left`
// directly. `out` stays null on every throw and for a stored length of 0.
int64_t BaseChunkReader::readString(char*& out, int32_t code, const char* what, int64_t left) {
    out = nullptr;
    uint32_t length;
    if (m_reader.get(length) != 4) throw QN_ERROR(code)("bad read -- %s length", what);
    if (length == 0) return 4;
    // Checked before the allocation: a stored length is no promise of bytes.
    if (int64_t(length) > left - 4) throw QN_ERROR(code)("bad read -- %s data", what);
    char* text = static_cast<char*>(XALLOC(length));
    if (m_reader.read(text, length) != length) {
        XDEALLOC(text);
        throw QN_ERROR(code)("bad read -- %s data", what);
    }
    // The stored length covers the terminator, so the last byte is overwritten, not appended: 4
    // stored bytes hold 3 characters. This ends the string even if the file did not.
    text[length - 1] = '\0';
    out = text;
    return 4 + int64_t(length);
}

void BaseChunkReader::readWKT(int64_t length, char*& wkt) {
    wkt = nullptr;
    uint8_t version;
    if (m_reader.get(version) != 1) throw QN_ERROR(LIDAR_WKT_CHUNK)("bad read -- version");
    if (version != 1) throw QN_ERROR(LIDAR_UNSUPPORTED)("unsupported wkt version");
    char* text;
    const int64_t used = readString(text, LIDAR_WKT_CHUNK, "wkt", length - 1);
    // The version byte and the string must fill the chunk exactly: 6 bytes of text need a length
    // of 1 + 4 + 6 = 11. `wkt` is assigned only after this check, so a failure leaves it null.
    if (length != 1 + used) {
        XDEALLOC(text);
        throw QN_ERROR(LIDAR_WKT_CHUNK)("wkt chunk is the wrong size");
    }
    wkt = text;
}

// `count` must be the number of entries the array was made with; a null array is accepted and
// ignored.
void BaseChunkReader::freeClassNames(char** names, size_t count) {
    if (!names) return;
    for (size_t i = 0; i < count; ++i) XDEALLOC(names[i]);
    XDEALLOC(names);
}

void BaseChunkReader::readClassNames(int64_t length, char**& names, size_t& count) {
    names = nullptr;
    count = 0;
    uint8_t version;
    if (m_reader.get(version) != 1) throw QN_ERROR(LIDAR_CLASS_NAMES_CHUNK)("bad read -- version");
    if (version != 1) throw QN_ERROR(LIDAR_UNSUPPORTED)("unsupported class names version");
    uint32_t stored;
    if (m_reader.get(stored) != 4) throw QN_ERROR(LIDAR_CLASS_NAMES_CHUNK)("bad read -- count");
    // Every name takes at least its 4-byte length.
    int64_t left = length - 5;
    // Two names, one of 3 bytes and one empty, need a length of 5 + 7 + 4 = 16: left starts at 11,
    // which allows at most 2 names, then drops to 4 and to 0.
    if (left < 0 || int64_t(stored) > left / 4)
        throw QN_ERROR(LIDAR_CLASS_NAMES_CHUNK)("bad read -- name data");
    char** array = static_cast<char**>(XALLOC(sizeof(char*) * (stored ? stored : 1)));
    // Cleanup after a failed read walks all the entries, so those not yet reached must be null.
    std::memset(array, 0, sizeof(char*) * (stored ? stored : 1));
    try {
        for (uint32_t i = 0; i < stored; ++i)
            left -= readString(array[i], LIDAR_CLASS_NAMES_CHUNK, "name", left);
        // An empty name takes 4 bytes even when fewer are left, which drives `left` below zero;
        // testing for anything but 0 catches that as well as surplus bytes.
        if (left != 0)
            throw QN_ERROR(LIDAR_CLASS_NAMES_CHUNK)("class names chunk is the wrong size");
    } catch (...) {
        freeClassNames(array, stored);
        throw;
    }
    names = array;
    count = stored;
}

void BaseChunkReader::readExtendedHeader(int64_t, size_t channelCount,
                                         WaveletDecoderChannelInfo* channels) {
    uint8_t version;
    if (m_reader.get(version) != 1)
        throw QN_ERROR(LIDAR_EXTENDED_VERSION)("bad read -- extened header version");
    if (version != 1) throw QN_ERROR(LIDAR_UNSUPPORTED)("unsupported extended header version");
    // No channel count is read from this chunk, so the caller must supply it along with an array
    // of at least that many entries.
    for (size_t i = 0; i < channelCount; ++i)
        channels[i].loadExtended(m_reader, LIDAR_EXTENDED_CHUNK);
}

void WaveletChunkReader::readHeader(int64_t, int64_t groupLeft, int64_t& numPoints,
                                    size_t& numSubbands, size_t& numChannels,
                                    WaveletDecoderChannelInfo*& channels) {
    channels = nullptr;
    uint8_t version;
    if (m_reader.get(version) != 1)
        throw QN_ERROR(LIDAR_HEADER_CHUNK)("bad read -- header version");
    if (version != 1 && version != 2)
        throw QN_ERROR(LIDAR_UNSUPPORTED)("unsupported header version");
    uint64_t points;
    uint16_t levels, count;
    if (m_reader.get(points) != 8 || m_reader.get(levels) != 2 || m_reader.get(count) != 2)
        throw QN_ERROR(LIDAR_HEADER_CHUNK)("bad read -- wavelet header");
    // All checked before anything is allocated from them.
    if (levels > kMaxLevels || points > uint64_t(INT64_MAX) ||
        uint64_t(count) * (levels + 1u) >
            uint64_t(std::max<int64_t>(groupLeft, 0)) / uint64_t(kMinSubbandChunk))
        throw QN_ERROR(LIDAR_HEADER_CHUNK)("bad wavelet header");
    // The array stays owned here until every channel has loaded, so a throw frees it and leaves
    // the outputs unset, apart from the null `channels`.
    std::unique_ptr<WaveletDecoderChannelInfo[]> array(new WaveletDecoderChannelInfo[count]);
    for (uint16_t c = 0; c < count; ++c) array[c].load(m_reader, LIDAR_HEADER_CHUNK);
    numPoints = int64_t(points);
    numSubbands = size_t(levels) + 1;
    numChannels = count;
    channels = array.release();
}

void WaveletChunkReader::readIndex(int64_t length, size_t& pointsPerBlock, ObjectPtr<RTree>& tree) {
    tree.reset();
    uint8_t version;
    if (m_reader.get(version) != 1) throw QN_ERROR(LIDAR_INDEX_CHUNK)("bad read -- header version");
    if (version == 0 || version > 2) throw QN_ERROR(LIDAR_UNSUPPORTED)("unsupported index version");
    uint32_t perBlock;
    if (m_reader.get(perBlock) != 4) throw QN_ERROR(LIDAR_INDEX_CHUNK)("bad read -- index header");
    pointsPerBlock = perBlock;
    // Version 1 loads the tree into memory and version 2 sets up a disk tree; both get the length
    // less the 5 bytes of version and block size. `tree` is filled only once that call returns, so
    // a throw leaves it empty.
    if (version == 1) {
        ObjectPtr<MemoryRTree> memory(MemoryRTree::create());
        memory->load(m_reader, length - 5);
        tree.reset(memory.release());
    } else {
        ObjectPtr<DiskRTree> disk(DiskRTree::create());
        disk->init(m_reader, length - 5);
        tree.reset(disk.release());
    }
}

void WaveletChunkReader::readSubband(int64_t length, size_t channel, size_t subband,
                                     IO::Location& headers, IO::Location& data) {
    uint8_t version;
    if (m_reader.get(version) != 1)
        throw QN_ERROR(LIDAR_SUBBAND_CHUNK)("bad read -- header version");
    if (version == 0 || version > 3)
        throw QN_ERROR(LIDAR_UNSUPPORTED)("unsupported subband version");
    uint16_t storedChannel, storedSubband;
    if (m_reader.get(storedChannel) != 2 || m_reader.get(storedSubband) != 2)
        throw QN_ERROR(LIDAR_SUBBAND_CHUNK)("bad read -- subband header");
    // The stored numbers must match the ones the caller expects next, since the subbands are told
    // apart by their order.
    if (storedChannel != channel) throw QN_ERROR(LIDAR_SUBBAND_CHUNK)("bad channel order");
    if (storedSubband != subband) throw QN_ERROR(LIDAR_SUBBAND_CHUNK)("bad subband order");
    IO* io = m_reader.getIO();
    // Version 1 has no separate subblock headers: everything after the 5 fixed bytes is data, and
    // the header location is set empty.
    if (version == 1) {
        if (length < 5) throw QN_ERROR(LIDAR_SUBBAND_CHUNK)("chunk length error");
        data.set(io, m_reader.tell(), length - 5);
        headers.set(nullptr, 0, 0);
        skip(length - 5);
        return;
    }
    uint64_t dataBytes, headerBytes;
    if (m_reader.get(dataBytes) != 8 || m_reader.get(headerBytes) != 8)
        throw QN_ERROR(LIDAR_SUBBAND_CHUNK)("bad read -- subband lengths");
    // Both parts must lie inside the chunk, or the decoders would read other chunks as theirs.
    const uint64_t body = length < 21 ? 0 : uint64_t(length - 21);
    // Comparing headerBytes with body - dataBytes avoids a sum that could wrap; dataBytes is
    // tested first so the difference cannot wrap either.
    if (length < 21 || dataBytes > body || headerBytes > body - dataBytes)
        throw QN_ERROR(LIDAR_SUBBAND_CHUNK)("bad read -- subband lengths");
    const int64_t position = m_reader.tell();
    data.set(io, position, int64_t(dataBytes));
    // The headers follow the data: with length 121, 80 data bytes and 20 header bytes fill the
    // body of 100, and the headers start 80 bytes after `position`.
    headers.set(io, position + int64_t(dataBytes), int64_t(headerBytes));
    // Skips by the chunk length, not by the two parts, so the stream reaches the next chunk even
    // if they do not fill the body.
    skip(length - 21);
}

}  // namespace Quenlo
