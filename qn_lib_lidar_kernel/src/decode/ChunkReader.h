#pragma once

// The chunk readers of a LiDAR file. BaseChunkReader reads the file header, chunk headers and
// the chunks every generation of the format shares (metadata, WKT, class-id names, extended
// channel names); WaveletChunkReader the wavelet header, the spatial index and subband chunks.
// Each chunk's failures carry that chunk's code.

#include <cstddef>
#include <cstdint>

#include "ChannelInfo.h"
#include "ChunkHeader.h"
#include "FileIO.h"
#include "RTree.h"
#include "Stream.h"

namespace Quenlo {

class Metadata;

class BaseChunkReader {
public:
    static constexpr size_t kBufferSize = 4096;
    static constexpr size_t kFileHeaderSize = 16;

    explicit BaseChunkReader(StreamReader& reader) : m_reader(reader) {}

    // Checks the 16-byte file header, stores bytes 4 to 7 in `version`, returns the byte count
    // that follows.
    static int64_t readMagic(StreamReader& reader, uint8_t version[4]);

    // Reads a chunk header and charges it against `remaining`, the bytes left in the enclosing
    // chunk. Returns the id.
    uint32_t readChunkHeader(ChunkHeader& header, int64_t& remaining, int32_t code);
    uint32_t readChunkHeader(ChunkHeader& header, int64_t& remaining, uint32_t expectedId,
                             int32_t code);

    void skip(int64_t n) { m_reader.seek(n, Stream::CURRENT); }

    // Remembers where the metadata lie and skips them.
    void readMetadata(int64_t length, IO::Location& location);
    static void readMetadata(const IO::Location& location, Metadata& metadata);

    // The caller owns the text (XDEALLOC); null when none is stored.
    void readWKT(int64_t length, char*& wkt);
    // A new array of `count` owned strings, null entries for empty ones.
    void readClassNames(int64_t length, char**& names, size_t& count);
    void readExtendedHeader(int64_t length, size_t channelCount,
                            WaveletDecoderChannelInfo* channels);

    static void freeClassNames(char** names, size_t count);

protected:
    // One u32-length string of at most `left` bytes after its length; returns the bytes used.
    int64_t readString(char*& out, int32_t code, const char* what, int64_t left);

    StreamReader& m_reader;
};

class WaveletChunkReader : public BaseChunkReader {
public:
    // Levels past this shift a point count by 64 or more.
    static constexpr uint16_t kMaxLevels = 63;
    // The smallest subband chunk: its header and the version, channel and subband fields.
    static constexpr int64_t kMinSubbandChunk = ChunkHeader::kSize + 5;

    explicit WaveletChunkReader(StreamReader& reader) : BaseChunkReader(reader) {}

    // `groupLeft` is what the group holds after this chunk: the C x S subband chunks must fit.
    // The caller owns `channels` (delete[]).
    void readHeader(int64_t length, int64_t groupLeft, int64_t& numPoints, size_t& numSubbands,
                    size_t& numChannels, WaveletDecoderChannelInfo*& channels);
    void readIndex(int64_t length, size_t& pointsPerBlock, ObjectPtr<RTree>& tree);
    void readSubband(int64_t length, size_t channel, size_t subband, IO::Location& headers,
                     IO::Location& data);
};

}  // namespace Quenlo
