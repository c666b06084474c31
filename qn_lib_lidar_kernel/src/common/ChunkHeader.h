#pragma once

// The 12-byte head of every chunk of a LiDAR file: u32 id, u64 length of the body after it.

#include <cstdint>

#include "FileIO.h"

namespace Quenlo {

class StreamReader;
class StreamWriter;

enum LidarKernelErrorCode : int32_t {
    LIDAR_CHUNK_READ = 40201,         // chunk header read; also an unknown kernel data type
    LIDAR_CHUNK_WRITE = 40202,        // chunk header write
    LIDAR_HEADER_CHUNK = 40203,       // wavelet header chunk
    LIDAR_INDEX_CHUNK = 40205,        // spatial index chunk
    LIDAR_SUBBAND_CHUNK = 40207,      // subband chunks and subblock data
    LIDAR_FILE_HEADER = 40209,        // file header and group chunk
    LIDAR_UNSUPPORTED = 40211,        // unsupported magic or version
    LIDAR_METADATA_CHUNK = 40212,     // metadata chunk header
    LIDAR_WKT_CHUNK = 40214,          // WKT chunk
    LIDAR_CLASS_NAMES_CHUNK = 40216,  // class-id names chunk
    LIDAR_KERNEL_TYPE = 40218,        // bad kernel data type
    LIDAR_EXTENDED_CHUNK = 40219,     // extended header chunk
    LIDAR_EXTENDED_VERSION = 40220,   // extended header version
    LIDAR_INFLATE = 40230             // deflate stream failures
};

enum LidarChunkId : uint32_t {
    CHUNK_GROUP = 1,
    CHUNK_HEADER = 2,
    CHUNK_INDEX = 3,
    CHUNK_SUBBAND = 4,
    CHUNK_METADATA = 5,
    CHUNK_WKT = 6,
    CHUNK_CLASS_NAMES = 7,
    CHUNK_EXTENDED = 8
};

class ChunkHeader {
public:
    static constexpr int64_t kSize = 12;

    explicit ChunkHeader(uint32_t id = 0) : id(id) {}

    // Records the stream position as the start, reads id and length; returns 12.
    int64_t read(StreamReader& reader);
    // rewrite false: records the start and writes id and length. rewrite true: the length
    // becomes what was written since the start, the header is written again in place.
    int64_t write(StreamWriter& writer, bool rewrite);
    // The whole chunk, header included.
    void save(IO* io, IO::Location& location) const;

    uint32_t id;
    int64_t start = 0;
    int64_t length = 0;
};

}  // namespace Quenlo
